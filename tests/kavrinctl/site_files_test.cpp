// Files a site file names: read from the site file's folder, regular files
// only and up to a size, so no name can exhaust memory or block the loader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "com/comptr.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "kavrinctl/referenced_file.h"
#include "kavrinctl/site_command.h"

namespace {

namespace fs = std::filesystem;
using kavrinctl::kMaxReferencedFileBytes;
using kavrinctl::ReadReferencedFile;

// A site folder with a site file, a cards list, and the hostile neighbours
// a site file could name.
class SiteFolder {
 public:
  SiteFolder() {
    dir_ = fs::temp_directory_path() /
           ("kavrinctl-site-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_ / "lists");
    Write("cards.csv", "1001, 1\n1002, 2, 4711\n");
    Write("lists/more.csv", "7, 1\n");
    fs::create_symlink("/dev/zero", dir_ / "zero");
    EXPECT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // Sparse: one byte past the limit without taking the space.
    std::ofstream(dir_ / "huge.csv").close();
    fs::resize_file(dir_ / "huge.csv", kMaxReferencedFileBytes + 1);
  }
  ~SiteFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
  }
  fs::path site() const { return dir_ / "site.ini"; }
  const fs::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

TEST(ReferencedFile, ReadsRegularFilesBesideTheSiteFile) {
  const SiteFolder folder;
  EXPECT_EQ(ReadReferencedFile(folder.site(), "cards.csv"), "1001, 1\n1002, 2, 4711\n");
  EXPECT_EQ(ReadReferencedFile(folder.site(), "lists/more.csv"), "7, 1\n");
  EXPECT_EQ(ReadReferencedFile(folder.site(), "cards.csv", 22), "1001, 1\n1002, 2, 4711\n");
}

TEST(ReferencedFile, RefusesWhatIsNoRegularFileOfAFittingSize) {
  const SiteFolder folder;
  struct Case {
    std::string name;
    std::uintmax_t limit;
    std::string error;  // a part of the message
  };
  const Case cases[] = {
      {"", kMaxReferencedFileBytes, "no file named"},
      {"/dev/zero", kMaxReferencedFileBytes, "is not relative to the site file's folder"},
      {(folder.dir() / "cards.csv").string(), kMaxReferencedFileBytes, "is not relative"},
      {"missing.csv", kMaxReferencedFileBytes, "cannot read"},
      {"lists", kMaxReferencedFileBytes, "not a regular file"},
      {"zero", kMaxReferencedFileBytes, "not a regular file"},
      {"pipe", kMaxReferencedFileBytes, "not a regular file"},  // would block a reader
      {"huge.csv", kMaxReferencedFileBytes, "larger than 67108864 bytes"},
      {"cards.csv", 21, "larger than 21 bytes"},
  };
  for (const Case& c : cases) {
    try {
      (void)ReadReferencedFile(folder.site(), c.name, c.limit);
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// `kavrinctl site` on a site whose [Config] names a cards file.
class SiteCommand : public ::testing::Test {
 protected:
  // The exit code and what went to standard error.
  std::pair<int, std::string> Describe(const std::string& cards) {
    folder_.Write("site.ini",
                  "[Network 1]\nIsQMNet=1\n\n[Controller 1.2]\nDoors=1\n\n"
                  "[Config]\nCards=" +
                      cards + "\n");
    auto driver = com::ComPtr<kavrin::ITarvoSCA>::Attach(
        static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = kavrinctl::DescribeSite(driver, folder_.site());
    (void)::testing::internal::GetCapturedStdout();
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  DriverSandbox sandbox_;
  SiteFolder folder_;
};

TEST_F(SiteCommand, LoadsTheCardsFileBesideTheSite) {
  EXPECT_EQ(Describe("cards.csv"), (std::pair<int, std::string>{0, ""}));
}

TEST_F(SiteCommand, RefusesCardsFilesThatAreNoFittingRegularFile) {
  for (const std::string name : {"zero", "pipe", "huge.csv", "/dev/zero"}) {
    const auto [code, error] = Describe(name);
    EXPECT_EQ(code, 1) << name;
    EXPECT_NE(error.find("[Config] Cards: "), std::string::npos) << name << ": " << error;
  }
}

}  // namespace
