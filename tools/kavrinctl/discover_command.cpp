/*
 * Searches the network controllers over UDP and prints one line per distinct answer, then a count.
 * RunDiscover checks the addresses and can describe a site first. It then attaches a callback sink
 * that turns each OnUDPSearch4 record into a line through DiscoveredLine, connects, and retries
 * the search until the driver accepts it. TargetSettings points KAVRIN_SETTINGS at a temporary
 * copy of the settings with new DiscoveryTargets for the whole run and restores the variable on
 * return. The set of lines and stdout are shared with the driver's callback and guarded by one
 * mutex.
 */
#include "discover_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "site_command.h"
#include "tarvo/ini_file.h"
#include "tarvo/ipv4.h"

namespace kavrinctl {
namespace {

// The INI section whose DiscoveryTargets key TargetSettings replaces.
constexpr const char* kSettingsSection = "Common Settings";

// Reads a callback argument as an unsigned decimal; text that is not a number yields 0.
uint64_t Number(const hostkit::CallbackRecord& r, const char* arg) {
  return std::strtoull(r.Arg(arg).c_str(), nullptr, 10);
}

// Formats the low six bytes, lowest byte first: 0x665544332211 gives "11:22:33:44:55:66". The
// buffer holds the 17 characters and the terminator.
std::string Mac(uint64_t mac) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(mac & 0xFF),
                static_cast<unsigned>((mac >> 8) & 0xFF), static_cast<unsigned>((mac >> 16) & 0xFF),
                static_cast<unsigned>((mac >> 24) & 0xFF),
                static_cast<unsigned>((mac >> 32) & 0xFF),
                static_cast<unsigned>((mac >> 40) & 0xFF));
  return buf;
}

// The high byte is the major number and the low byte a two-digit minor: 0x020A gives "2.10" and
// 0x0205 gives "2.05".
std::string Version(uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%02u", static_cast<unsigned>((v >> 8) & 0xFF),
                static_cast<unsigned>(v & 0xFF));
  return buf;
}

std::string Ip(uint64_t v) { return tarvo::FormatIPv4(static_cast<uint32_t>(v)); }

// The driver's settings with DiscoveryTargets replaced, in a file of their
// own that KAVRIN_SETTINGS names while this command runs.
class TargetSettings {
 public:
  TargetSettings(const std::filesystem::path& library, const std::vector<std::string>& targets) {
    // With no targets nothing is written and path_ stays empty, which tells the destructor to
    // leave the environment alone.
    if (targets.empty()) return;
    const char* env = std::getenv("KAVRIN_SETTINGS");
    // A set, non-empty KAVRIN_SETTINGS is the source; otherwise the source is KavrinSettings.ini
    // beside the driver library.
    const std::filesystem::path source =
        env && *env ? std::filesystem::path(env) : library.parent_path() / "KavrinSettings.ini";
    tarvo::IniFile ini = tarvo::IniFile::Load(source);
    std::string joined;
    for (const auto& t : targets) joined += (joined.empty() ? "" : ",") + t;
    ini.WriteString(kSettingsSection, "DiscoveryTargets", joined);
    // The process id keeps runs in different processes from sharing one file.
    path_ = std::filesystem::temp_directory_path() /
            ("kavrinctl-discover-" + std::to_string(::getpid()) + ".ini");
    ini.SaveAtomically(path_, 0600);
    // The previous value is kept even when it is empty, so the destructor sets it back as it was
    // instead of unsetting it.
    if (env) previous_ = env;
    ::setenv("KAVRIN_SETTINGS", path_.c_str(), 1);
  }
  // Undoes the constructor: restores or unsets the variable, then deletes the file and ignores a
  // failed removal.
  ~TargetSettings() {
    if (path_.empty()) return;
    if (previous_)
      ::setenv("KAVRIN_SETTINGS", previous_->c_str(), 1);
    else
      ::unsetenv("KAVRIN_SETTINGS");
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // A copy would restore the variable and delete the file a second time.
  TargetSettings(const TargetSettings&) = delete;
  TargetSettings& operator=(const TargetSettings&) = delete;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

}  // namespace

std::string DiscoveredLine(const hostkit::CallbackRecord& r) {
  // An empty result marks a record that is not a search answer; the sink skips it.
  if (r.name != "OnUDPSearch4") return "";
  const int16_t net = static_cast<int16_t>(std::atoi(r.Arg("QMNetAddr").c_str()));
  // Any value other than "0" counts as in the site.
  const bool in_site = r.Arg("AConnected") != "0";
  return Mac(Number(r, "MAC")) + "  " + Ip(Number(r, "IP")) + "  mask " +
         Ip(Number(r, "SubNetMask")) + "  gateway " + Ip(Number(r, "GatewayAddr")) + "  network " +
         std::to_string(net) + (in_site ? " (in the site)" : " (not in the site)") + "  version " +
         Version(Number(r, "VersionNo") & 0xFFFF) + "  hardware type " + r.Arg("AQMNetHWType") +
         "  PC interface " + Ip(Number(r, "ClientIPAddr"));
}

// Checks the options first and returns 2 on a bad address before touching the driver. It then runs
// SetEvents, Connect, the search, the wait and Disconnect in that order. Once SetEvents has
// succeeded, every exit detaches the sink.
int RunDiscover(const com::ComPtr<kavrin::ITarvoSCA>& driver, const DiscoverOptions& options,
                const std::atomic<bool>& interrupted) {
  std::optional<uint32_t> ip;
  if (options.ip) {
    ip = tarvo::ParseIPv4(*options.ip);
    if (!ip) {
      std::fprintf(stderr, "kavrinctl: --ip \"%s\" is not an IPv4 address\n", options.ip->c_str());
      return 2;
    }
  }
  for (const auto& t : options.targets)
    if (!tarvo::ParseIPv4(t)) {
      std::fprintf(stderr, "kavrinctl: --target \"%s\" is not an IPv4 address\n", t.c_str());
      return 2;
    }
  // Searching one address needs ITarvoSCA4; a broadcast search uses the base interface.
  const auto driver4 = driver.As<kavrin::ITarvoSCA4>();
  if (ip && !driver4) {
    std::fprintf(stderr, "kavrinctl: this driver cannot search one address\n");
    return 1;
  }
  if (!options.site.empty() && DescribeSite(driver, options.site) != 0) return 1;

  // One line per controller: an answer to Connect's search arriving late
  // may be heard again in the host's.
  std::mutex mutex;
  // Holds the distinct lines so far. Its size is the printed count, so two answers that differ in
  // any field count twice.
  std::set<std::string> lines;
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        const std::string line = DiscoveredLine(r);
        if (!line.empty()) {
          std::lock_guard lock(mutex);
          // A line already in the set is a repeat and is dropped without printing.
          if (!lines.insert(line).second) return com::S_OK;
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
        return com::S_OK;
      }));
  if (com::Failed(driver->SetEvents(sink.get()))) {
    std::fprintf(stderr, "kavrinctl: SetEvents failed\n");
    return 1;
  }
  // Built after SetEvents and before Connect. It lives until the function returns, so the variable
  // is restored only after Disconnect.
  const TargetSettings settings(options.library, options.targets);
  if (com::Failed(driver->Connect())) {
    std::fprintf(stderr, "kavrinctl: Connect failed\n");
    driver->SetEvents(nullptr);
    return 1;
  }
  // Connect's own search runs first; a search is refused until the
  // listener has taken that one up.
  com::VARIANT_BOOL started = com::VARIANT_FALSE;
  // Retries every 20 ms for up to 2 s, or until Ctrl-C.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (started != com::VARIANT_TRUE && !interrupted &&
         std::chrono::steady_clock::now() < give_up) {
    if (ip)
      driver4->StartQNSearchByIP(*ip, &started);
    else
      driver->StartUDPSearch(&started);
    if (started != com::VARIANT_TRUE) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int rc = 0;
  if (started != com::VARIANT_TRUE) {
    std::fprintf(stderr, "kavrinctl: the search did not start\n");
    rc = 1;
  } else {
    // Answers are collected for options.seconds, polled every 50 ms so Ctrl-C ends the wait
    // quickly.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (!interrupted && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  driver->Disconnect();
  driver->SetEvents(nullptr);
  // Taking the lock waits for any callback still printing before the count is read.
  std::lock_guard lock(mutex);
  std::printf("%zu network controller%s found\n", lines.size(), lines.size() == 1 ? "" : "s");
  return rc;
}

}  // namespace kavrinctl
