#pragma once
// The driver's process-wide settings, read from "KavrinSettings.ini".
//
// One copy per loaded library, rewritten by every driver object that reloads
// the file; readers take a snapshot, so a reload never tears a reader's view.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/qnframe/protection.h"

namespace kavrin {

struct DriverSettings {
  int32_t ChangesLifeTime = 5760;
  bool DeleteChangesFinishedErr = false;
  bool EnableLog = false;
  bool EnableTCPLog = false;
  bool EnableCommLog = false;
  bool EnableUDPLog = false;
  bool EnableDiffLog = false;
  std::string LogPath;
  int32_t LogSizeLimit = 20;
  bool DeleteOldLogs = false;
  int16_t UDP_DbgMode = 0;
  std::string UDP_DbgIPAddr = "588.371.895.997";
  int32_t PingTimeOut = 3000;
  // The local address the Ethernet sub-networks' sockets bind to.
  std::string QMEBindAddr = "0.0.0.0";
  // Where discovery broadcasts go ("a.b.c.d" separated by commas or blanks),
  // the controllers' discovery port and the local address the discovery
  // socket binds to. Loopback has no LAN broadcast: tests name a target.
  std::string DiscoveryTargets = "255.255.255.255";
  uint16_t DiscoveryPort = 4003;
  std::string DiscoveryBindAddr = "0.0.0.0";
  // The controllers' factory password unless the file names another.
  uint64_t DefaultPass = qnlink::kFactoryPass;
  // The host's logger socket; empty means the default path.
  std::string LoggerSocket;
};

// The directory of the loaded driver library.
std::filesystem::path LibraryDirectory();
// KAVRIN_SETTINGS when set, else "KavrinSettings.ini" beside the library.
std::filesystem::path SettingsFilePath();

// A copy of the current process-wide settings.
DriverSettings CurrentSettings();

// Reads the settings file into the process-wide settings and returns the
// result. A read failure keeps the logging defaults, is reported through
// `error` (empty on success) and never throws. Values the file gives but
// that cannot be used (and were replaced by their default) are described in
// `warnings`.
DriverSettings LoadIniFileData(std::string* error = nullptr,
                               std::vector<std::string>* warnings = nullptr);

// Reads settings from `file`, starting from `previous` (for the values the
// file may leave as they were). Throws on a read failure. Pure: used by
// LoadIniFileData and by tests.
DriverSettings ReadSettingsFile(const std::filesystem::path& file,
                                const std::filesystem::path& library_dir,
                                const DriverSettings& previous,
                                std::vector<std::string>* warnings = nullptr);

// Replaces the process-wide settings (tests).
void ReplaceSettingsForTesting(const DriverSettings& s);

}  // namespace kavrin
