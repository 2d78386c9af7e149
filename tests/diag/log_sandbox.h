/*
 * Acts as an RAII test fixture. The constructor creates a unique directory under the temp
 * directory and installs settings that point at its logs subdirectory. The destructor removes the
 * event sink, restores default settings and deletes the directory. Settings edits go through a
 * private copy that is reinstalled whole each time, so tests should change settings only through
 * Settings(). Captured events may arrive from any logging thread and are guarded by a mutex.
 */
#pragma once
// A temporary log directory with the process-wide settings pointing at it,
// and (optionally) the diagnostic events captured instead of sent.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"

class LogSandbox {
 public:
  struct Event {
    std::string source, text;
    kavrin::EventType type;
  };

  // The pid plus a per-process counter keeps directory names distinct across test processes and
  // across sandboxes in one process. The logs subdirectory is not created here, so tests can check
  // whether logging created it.
  explicit LogSandbox(bool capture_events = true) {
    // Short: the logger socket lives here too and socket paths are limited.
    dir_ = std::filesystem::temp_directory_path() /
           ("kd-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    settings_.EnableLog = true;
    settings_.LogPath = logs().string();
    kavrin::ReplaceSettingsForTesting(settings_);
    // With capture off, events go wherever the library sends them by default, which the logger
    // tests rely on.
    if (capture_events) {
      kavrin::SetEventSink(
          [this](std::string_view source, std::string_view text, kavrin::EventType type) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(source), std::string(text), type});
          });
    }
  }
  ~LogSandbox() {
    // The sink and settings are reset before the directory goes, so no later event reaches this
    // destroyed object.
    kavrin::SetEventSink(nullptr);
    kavrin::ReplaceSettingsForTesting(kavrin::DriverSettings{});
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }

  // Changes the settings; the change takes effect at once.
  template <class Edit>
  void Settings(Edit edit) {
    edit(settings_);
    kavrin::ReplaceSettingsForTesting(settings_);
  }

  // Returns a copy taken under the lock, so callers can read it while other threads keep logging.
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::filesystem::path logs() const { return dir_ / "logs"; }
  const std::filesystem::path& dir() const { return dir_; }

  // A missing file yields an empty vector, and getline strips the newlines.
  static std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // If stat fails, st stays zeroed and the result is 0.
  static mode_t Mode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  kavrin::DriverSettings settings_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};
