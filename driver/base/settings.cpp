/*
 * Keeps one process-wide DriverSettings behind a mutex and fills it from the "Common Settings"
 * section of an INI file. ReadSettingsFile builds a new value from the previous one. It always
 * reads the general keys, and reads the logging keys only when EnableLog is on; otherwise
 * ResetLogging puts the logging fields back to "off". LoadIniFileData resolves the file and
 * library paths before it takes the lock, stores the result and turns any exception into an error
 * text. CurrentSettings and ReplaceSettingsForTesting use the same lock, so readers always get a
 * whole copy.
 */
#include "driver/base/settings.h"

#include <cstdlib>
#include <mutex>

#include "com/server.h"
#include "tarvo/ini_file.h"

namespace kavrin {
namespace {

constexpr const char* kSection = "Common Settings";

// A function-local static is built on first call, so the mutex and the settings exist before any
// caller uses them, whatever order the translation units are initialized in.
std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
DriverSettings& Settings() {
  static DriverSettings s;
  return s;
}

// The logging part of the settings as it is when logging is off.
void ResetLogging(DriverSettings& s) {
  // The defaults come from DriverSettings' own member initializers. Fields outside logging, such
  // as DefaultPass or the discovery values, are left untouched.
  const DriverSettings defaults;
  s.EnableLog = s.EnableTCPLog = s.EnableCommLog = s.EnableUDPLog = s.EnableDiffLog = false;
  s.DeleteOldLogs = false;
  s.LogPath.clear();
  s.LogSizeLimit = defaults.LogSizeLimit;
  s.UDP_DbgMode = defaults.UDP_DbgMode;
  s.UDP_DbgIPAddr = defaults.UDP_DbgIPAddr;
  s.PingTimeOut = defaults.PingTimeOut;
}

}  // namespace

std::filesystem::path LibraryDirectory() {
  // The address of a variable defined inside this library is handed to com::LibraryPathOf; the
  // parent of the path it returns is the directory.
  static const int anchor = 0;
  return com::LibraryPathOf(&anchor).parent_path();
}

std::filesystem::path SettingsFilePath() {
  // A set but empty KAVRIN_SETTINGS counts as unset.
  if (const char* p = std::getenv("KAVRIN_SETTINGS"); p && *p) return p;
  return LibraryDirectory() / "KavrinSettings.ini";
}

DriverSettings ReadSettingsFile(const std::filesystem::path& file,
                                const std::filesystem::path& library_dir,
                                const DriverSettings& previous,
                                std::vector<std::string>* warnings) {
  // When the file exists, every field is read or reset below. Only a missing file keeps the
  // previous values of the fields outside logging.
  DriverSettings s = previous;
  const tarvo::IniFile ini = tarvo::IniFile::Load(file);  // throws when unreadable
  if (!ini.exists()) {
    ResetLogging(s);
    return s;
  }
  s.ChangesLifeTime = static_cast<int32_t>(ini.ReadInteger(kSection, "ChangesLifeTime", 5760));
  s.DeleteChangesFinishedErr = ini.ReadBool(kSection, "DeleteChangesFinishedErr", false);
  s.EnableLog = ini.ReadBool(kSection, "EnableLog", false);
  // A missing key gives the factory password without a warning. A key that PackPassword rejects
  // also gives the factory password, with a warning.
  uint64_t pass = DriverSettings{}.DefaultPass;
  if (auto text = ini.Find(kSection, "DefaultPass"); text && !qnlink::PackPassword(*text, pass)) {
    // Kept working with the factory password, but said: a typo here locks
    // the driver out of every controller that uses the intended one.
    pass = DriverSettings{}.DefaultPass;
    if (warnings)
      warnings->push_back(
          "DefaultPass is longer than eight characters; the factory password is used");
  }
  s.DefaultPass = pass;
  s.LoggerSocket = ini.ReadString(kSection, "LoggerSocket", "");
  s.QMEBindAddr = ini.ReadString(kSection, "QMEBindAddr", "0.0.0.0");
  s.DiscoveryTargets = ini.ReadString(kSection, "DiscoveryTargets", "255.255.255.255");
  const int64_t discovery_port = ini.ReadInteger(kSection, "DiscoveryPort", 4003);
  // A port outside 1..65535, such as 0 or 70000, becomes 4003 instead of being truncated by the
  // cast.
  s.DiscoveryPort =
      discovery_port >= 1 && discovery_port <= 65535 ? static_cast<uint16_t>(discovery_port) : 4003;
  s.DiscoveryBindAddr = ini.ReadString(kSection, "DiscoveryBindAddr", "0.0.0.0");
  // With logging off, the remaining logging keys are not read at all.
  if (!s.EnableLog) {
    ResetLogging(s);
    return s;
  }
  s.EnableTCPLog = ini.ReadBool(kSection, "EnableTCPLog", false);
  s.EnableCommLog = ini.ReadBool(kSection, "EnableCommLog", false);
  s.EnableUDPLog = ini.ReadBool(kSection, "EnableUDPLog", false);
  s.EnableDiffLog = ini.ReadBool(kSection, "EnableDiffLog", false);
  // The default log directory is "TarvoLogs" beside the library.
  s.LogPath = ini.ReadString(kSection, "LogPath", (library_dir / "TarvoLogs").string());
  s.LogSizeLimit = static_cast<int32_t>(ini.ReadInteger(kSection, "LogSizeLimit", 20));
  s.DeleteOldLogs = ini.ReadBool(kSection, "DeleteOldLogs", false);
  s.UDP_DbgMode = static_cast<int16_t>(ini.ReadInteger(kSection, "UDP_DbgMode", 0));
  s.UDP_DbgIPAddr = ini.ReadString(kSection, "UDP_DbgIPAddr", "588.371.895.997");
  s.PingTimeOut = static_cast<int32_t>(ini.ReadInteger(kSection, "PingTimeOut", 3000));
  return s;
}

DriverSettings CurrentSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

DriverSettings LoadIniFileData(std::string* error, std::vector<std::string>* warnings) {
  if (error) error->clear();
  if (warnings) warnings->clear();
  const auto file = SettingsFilePath();
  const auto dir = LibraryDirectory();
  std::lock_guard lock(SettingsMutex());
  try {
    // The current settings are passed as `previous` by reference. ReadSettingsFile builds its
    // result completely before it is assigned back.
    Settings() = ReadSettingsFile(file, dir, Settings(), warnings);
  } catch (const std::exception& e) {
    // After a failure, the fields outside logging keep their values from before this call, and
    // logging is off.
    ResetLogging(Settings());
    if (error) *error = e.what();
  }
  return Settings();
}

void ReplaceSettingsForTesting(const DriverSettings& s) {
  std::lock_guard lock(SettingsMutex());
  Settings() = s;
}

}  // namespace kavrin
