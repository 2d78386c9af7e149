/*
 * Writes the driver's text logs and forwards diagnostic events to a replaceable sink. Events go
 * through one process-wide sink guarded by its own mutex. Log writes build their text first and
 * then, under a separate process-wide lock, create the directory and append with plain POSIX
 * calls. WriteLog turns any failure into an Error event, while WriteLogBlock lets failures reach
 * its caller.
 */
#include "driver/core/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include "driver/core/settings.h"

namespace kavrin {
namespace {

// Function-local statics are created on first use, so events sent during static initialization
// still find the mutex and sink.
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
// Starts empty, so events are dropped until a sink is installed.
EventSink& Sink() {
  static EventSink sink;
  return sink;
}

// One lock serializes every log-file write of the process.
std::mutex& LogFileMutex() {
  static std::mutex m;
  return m;
}

// The current local time as "dd.mm.yyyy hh:nn:ss." plus the milliseconds,
// three digits wide or as a plain number.
std::string TimeStamp(bool padded_ms = true) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the same time point as the seconds, so both parts agree. At 7 ms
  // the padded form ends ".007" and the plain one ".7".
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(
      buf, sizeof buf,
      padded_ms ? "%02d.%02d.%04d %02d:%02d:%02d.%03d" : "%02d.%02d.%04d %02d:%02d:%02d.%d",
      tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
      static_cast<int>(ms));
  return buf;
}

void CreateLogDirectories(const std::filesystem::path& dir) {
  // Logs may carry site details: readable by owner and group only.
  const mode_t old = ::umask(027);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::umask(old);
  // Errors are collected through error_code so that the umask is restored before throwing.
  if (ec) throw std::filesystem::filesystem_error("create log directory", dir, ec);
}

void AppendToFile(const std::filesystem::path& file, std::string_view data) {
  // O_APPEND puts each write at the current end of the file. Mode 0640 applies only when the file
  // is created, further narrowed by the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried, and a short write continues from where it
    // stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "write " + file.string());
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

const char* EventTypeWord(EventType type) {
  switch (type) {
    case EventType::Info: return "Info";
    case EventType::Warning: return "Warning";
    case EventType::Error: return "Error";
    case EventType::Debug: return "Debug";
  }
  // Reached only by values outside the enumeration.
  return "Debug";
}

EventSink SetEventSink(EventSink sink) {
  std::lock_guard lock(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

void SendEvent(std::string_view source, std::string_view text, EventType type) {
  try {
    EventSink sink;
    {
      std::lock_guard lock(SinkMutex());
      // The sink is copied and then called after the lock is dropped. A sink that calls
      // SetEventSink therefore does not deadlock, and a slow sink does not hold up other senders.
      sink = Sink();
    }
    if (sink) sink(source, text, type);
  } catch (...) {
    // Diagnostics never disturb the activity that reports them.
  }
}

std::filesystem::path LogDirectory(int32_t srv_id) {
  std::filesystem::path dir = CurrentSettings().LogPath;
  // For example, server id 17 gives LogPath/17, while 0 gives LogPath itself.
  if (srv_id != 0) dir /= std::to_string(srv_id);
  return dir;
}

void WriteLog(std::string_view file_name, int32_t srv_id, std::string_view text) {
  const DriverSettings s = CurrentSettings();
  if (!s.EnableLog) return;
  try {
    std::filesystem::path dir = s.LogPath;
    if (srv_id != 0) dir /= std::to_string(srv_id);
    std::string line = "[" + TimeStamp() + "] ";
    line.append(text);
    line += '\n';
    // The lock covers both directory creation and the append, so lines from different threads of
    // the process do not interleave.
    std::lock_guard lock(LogFileMutex());
    CreateLogDirectories(dir);
    AppendToFile(dir / std::filesystem::path(file_name), line);
  } catch (const std::exception& e) {
    SendEvent("unTarvoCommon", std::string("TarvoWriteLog: ") + e.what(), EventType::Error);
  }
}

void WriteLogBlock(std::string_view file_name, int32_t srv_id,
                   const std::vector<std::string>& lines) {
  const DriverSettings s = CurrentSettings();
  // An empty list writes nothing, not even the header.
  if (!s.EnableLog || lines.empty()) return;
  std::filesystem::path dir = s.LogPath;
  if (srv_id != 0) dir /= std::to_string(srv_id);
  std::string block = "----- " + TimeStamp() + " (" + std::to_string(lines.size()) + ")\n";
  for (const std::string& line : lines) {
    block += line;
    block += '\n';
  }
  std::lock_guard lock(LogFileMutex());
  CreateLogDirectories(dir);
  AppendToFile(dir / std::filesystem::path(file_name), block);
}

std::string BufferedLineSuffix() { return " (" + TimeStamp(false) + ")"; }

std::string HexDump(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string dump;
  dump.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    dump += kDigits[data[i] >> 4];
    dump += kDigits[data[i] & 0x0F];
    dump += ' ';
  }
  return dump;
}

}  // namespace kavrin
