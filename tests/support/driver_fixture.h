#pragma once
// A temporary home for one driver test: its own settings file and log
// directory, and the diagnostic events the driver sends; and a new driver
// object to put there.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "driver/base/diagnostics.h"
#include "driver/sca/tarvo_sca.h"

class DriverSandbox {
 public:
  DriverSandbox() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kavrin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    settings_ = dir_ / "KavrinSettings.ini";
    ::setenv("KAVRIN_SETTINGS", settings_.c_str(), 1);
    kavrin::SetEventSink(
        [this](std::string_view source, std::string_view text, kavrin::EventType type) {
          std::lock_guard lock(mutex_);
          events_.push_back({std::string(source), std::string(text), type});
        });
  }
  ~DriverSandbox() {
    kavrin::SetEventSink(nullptr);
    ::unsetenv("KAVRIN_SETTINGS");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  struct Event {
    std::string source, text;
    kavrin::EventType type;
  };
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void WriteSettings(const std::string& body) { std::ofstream(settings_) << body; }
  // Settings turning the text logs on, into logs() below.
  void EnableLogs() {
    WriteSettings("[Common Settings]\nEnableLog=1\nLogPath=" + logs().string() + "\n");
  }
  std::filesystem::path logs() const { return dir_ / "logs"; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& settings() const { return settings_; }

  static std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_, settings_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A driver object as the host creates one, held as the driver's own type.
inline com::ComPtr<kavrin::TTarvoSCA> NewDriver() {
  return com::ComPtr<kavrin::TTarvoSCA>::Attach(
      static_cast<kavrin::TTarvoSCA*>(static_cast<kavrin::ITarvoSCA*>(kavrin::CreateTarvoSCA())));
}
