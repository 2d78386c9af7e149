// kavrinctl's site files: any text as the site file of `kavrinctl site`,
// described to a fresh driver object (networks, controllers, doors, readers,
// the access-control configuration and a cards list beside it) and listed.
//
// Property: a site that does not read ends with exit code 1 and a message;
// nothing escapes, nothing reads out of bounds, no file it names can block
// or exhaust the loader.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/comptr.h"
#include "driver/base/diagnostics.h"
#include "driver/sca/tarvo_sca.h"
#include "fuzz_check.h"
#include "kavrinctl/site_command.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process with the site file, a cards list beside it and
// an empty settings file for the driver.
struct Folder {
  Folder() {
    dir = fs::temp_directory_path() / ("kavrinctl-site-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "cards.csv") << "1001, 1\n1002, 2, 4711\n# a comment\n";
    std::ofstream(dir / "KavrinSettings.ini") << "[Common Settings]\nEnableLog=0\n";
    ::setenv("KAVRIN_SETTINGS", (dir / "KavrinSettings.ini").c_str(), 1);
    kavrin::SetEventSink([](std::string_view, std::string_view, kavrin::EventType) {});
    site = dir / "site.ini";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, site;
};

// Standard output and error go nowhere while the command runs.
class Silence {
 public:
  Silence() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(1);
    err_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~Silence() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_, err_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  {
    std::ofstream site(folder.site, std::ios::binary | std::ios::trunc);
    site.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto driver = com::ComPtr<kavrin::ITarvoSCA>::Attach(
      static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA()));
  int code = 0;
  {
    const Silence silence;
    code = kavrinctl::DescribeSite(driver, folder.site);
  }
  FUZZ_CHECK(code == 0 || code == 1);
  return 0;
}
