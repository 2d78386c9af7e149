/*
 * Routes diagnostic events to an installable sink or the host logger, and writes log files into
 * the log directory of a server id. Each file write checks the name, takes the process-wide
 * log-file lock, creates missing directories, rotates the file if needed and appends, then reports
 * a rotation failure after the lock is released. WriteLog and the formatting overloads turn every
 * failure into an event, while WriteLogBlock lets append failures reach its caller. Settings are
 * read through CurrentSettings on each write, so a change takes effect from the next write.
 */
#include "driver/base/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "driver/base/log_rotation.h"
#include "driver/base/logger_client.h"
#include "driver/base/settings.h"

namespace kavrin {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
EventSink& Sink() {
  static EventSink sink;
  return sink;
}

// One lock serializes every log-file write of the process.
std::mutex& LogFileMutex() {
  static std::mutex m;
  return m;
}

void CreateLogDirectories(const std::filesystem::path& dir) {
  // Logs may carry site details: directories the driver creates are for
  // owner and group only. The mode goes to each mkdir; the process umask is
  // shared with the host's threads and is never touched.
  std::filesystem::path made;
  // Each component is made in turn, from the root for an absolute path; EEXIST lets existing parts
  // pass, and a component that is a file makes the next mkdir fail.
  for (const auto& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0750) == 0 || errno == EEXIST) continue;
    const std::error_code ec(errno, std::generic_category());
    throw std::filesystem::filesystem_error("create log directory", made, ec);
  }
  std::error_code ec;
  // mkdir also returns EEXIST when the last component is a non-directory, so this check turns that
  // case into not_a_directory.
  if (!std::filesystem::is_directory(dir, ec))
    throw std::filesystem::filesystem_error("create log directory", dir,
                                            std::make_error_code(std::errc::not_a_directory));
}

void AppendToFile(const std::filesystem::path& file, std::string_view data) {
  // 0640 applies only on creation, reduced by the umask; O_APPEND places each write at the current
  // end of the file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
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

// A log file name is a plain name inside the log directory.
void CheckFileName(std::string_view file_name) {
  // So "a.log" passes while "", "sub/a.log", "../x", "." and ".." throw invalid_argument, and
  // every log stays inside its directory.
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." ||
      file_name == "..")
    throw std::invalid_argument("invalid log file name '" + std::string(file_name) + "'");
}

std::filesystem::path DirectoryFor(const DriverSettings& s, int32_t srv_id) {
  std::filesystem::path dir = s.LogPath;
  // Server 0 writes into LogPath itself; server 5 writes into LogPath/5.
  if (srv_id != 0) dir /= std::to_string(srv_id);
  return dir;
}

// Rotates and appends under the log-file lock. A failed rotation does not
// lose the text: it is appended to the live file and the failure returned,
// to be reported once the lock is released.
std::optional<std::string> AppendToLog(const DriverSettings& s, std::string_view file_name,
                                       int32_t srv_id, std::string_view data) {
  // Name checking and path building happen before the lock; directory creation, rotation and
  // append happen under it, so no other writer appends between this rotation and this append.
  CheckFileName(file_name);
  const std::filesystem::path dir = DirectoryFor(s, srv_id);
  const std::filesystem::path file = dir / std::filesystem::path(file_name);
  std::optional<std::string> rotation_error;
  std::lock_guard lock(LogFileMutex());
  CreateLogDirectories(dir);
  try {
    // A rotation failure is kept as text, and the append still goes to the live file.
    RotateLogIfNeeded(file, LogSizeLimitBytes(s.LogSizeLimit), s.DeleteOldLogs);
  } catch (const std::exception& e) {
    rotation_error = e.what();
  }
  AppendToFile(file, data);
  // The lock_guard is released on return, so the caller reports the error with no lock held.
  return rotation_error;
}

void ReportRotationError(const std::optional<std::string>& error) {
  if (error) SendEvent(kCommonSource, "TarvoWriteLog: " + *error, EventType::Error);
}

}  // namespace

const char* EventTypeWord(EventType type) {
  switch (type) {
    case EventType::Info:
      return "Info";
    case EventType::Warning:
      return "Warning";
    case EventType::Error:
      return "Error";
    case EventType::Debug:
      return "Debug";
  }
  // Reached only for a value outside the enumerators, e.g. static_cast<EventType>(7).
  return "Debug";
}

EventSink SetEventSink(EventSink sink) {
  std::lock_guard lock(SinkMutex());
  // std::exchange swaps under the sink lock and hands back the old sink, so a caller can restore
  // it later.
  return std::exchange(Sink(), std::move(sink));
}

void SendEvent(std::string_view source, std::string_view text, EventType type) {
  try {
    EventSink sink;
    {
      std::lock_guard lock(SinkMutex());
      // The sink is copied under the lock and called without it, so a sink may itself call
      // SendEvent or SetEventSink; a sink replaced meanwhile still finishes this call.
      sink = Sink();
    }
    if (sink) {
      sink(source, text, type);
    } else {
      // An empty sink, the default state, sends to the host logger.
      SendToHostLogger(source, text, type);
    }
  } catch (...) {
    // Diagnostics never disturb the activity that reports them.
  }
}

std::filesystem::path LogDirectory(int32_t srv_id) {
  return DirectoryFor(CurrentSettings(), srv_id);
}

std::string FormatLogLine(const tarvo::CivilTime& t, std::string_view text) {
  std::string line = "[" + LogStamp(t) + "] ";
  line.append(text);
  line += '\n';
  return line;
}

std::string FormatBlockHeader(const tarvo::CivilTime& t, size_t line_count) {
  return "----- " + LogStamp(t) + " (" + std::to_string(line_count) + ")\n";
}

void WriteLog(std::string_view file_name, int32_t srv_id, std::string_view text) {
  const DriverSettings s = CurrentSettings();
  // With logging off nothing is formatted and no directory is created.
  if (!s.EnableLog) return;
  try {
    // Failures of the name check, directory creation and append throw out of AppendToLog and
    // become events here; a rotation error comes back as a value and is sent once the lock is
    // gone.
    ReportRotationError(AppendToLog(s, file_name, srv_id, FormatLogLine(tarvo::LocalNow(), text)));
  } catch (const std::exception& e) {
    SendEvent(kCommonSource, std::string("TarvoWriteLog: ") + e.what(), EventType::Error);
  }
}

void WriteLogFormatArgs(std::string_view file_name, int32_t srv_id, std::string_view format,
                        std::span<const LogArg> args) {
  std::string text;
  try {
    text = FormatLogText(format, args);
  } catch (const std::exception& e) {
    SendEvent(kCommonSource,
              std::string("TarvoWriteLog(AFileName, ASrvID, AFormatMsg, AArgs):") + e.what(),
              EventType::Error);
    // A formatting failure writes nothing to the log.
    return;
  }
  WriteLog(file_name, srv_id, text);
}

void WriteLogFormatArgs(std::string_view file_name, std::string_view format,
                        std::span<const LogArg> args) {
  std::string text;
  try {
    text = FormatLogText(format, args);
  } catch (const std::exception& e) {
    SendEvent(kCommonSource, std::string("TarvoWriteLog(AFileName, AFormatMsg, AArgs):") + e.what(),
              EventType::Error);
    return;
  }
  // Server id 0 selects LogPath itself.
  WriteLog(file_name, 0, text);
}

void WriteLogBlock(std::string_view file_name, int32_t srv_id, std::span<const std::string> lines) {
  const DriverSettings s = CurrentSettings();
  if (!s.EnableLog) return;
  // Example: three lines give the header "----- <stamp> (3)" followed by the three lines, each
  // with its own break, all appended under one hold of the lock.
  std::string block = FormatBlockHeader(tarvo::LocalNow(), lines.size());
  for (const std::string& line : lines) {
    block += line;
    block += '\n';
  }
  // There is no try here, so append failures reach the caller, while a rotation error is still
  // sent as an event.
  ReportRotationError(AppendToLog(s, file_name, srv_id, block));
}

std::string CmdListStepsLogName(int network) {
  // The number is not padded: network 2 gives "tarvoCmdListSteps_2.log".
  return "tarvoCmdListSteps_" + std::to_string(network) + ".log";
}
std::string TCPLinkLogName(int network) {
  return "Tarvo_QNProt_" + std::to_string(network) + ".log";
}
std::string NetworkLogName(int network) {
  return "Tarvo_dbgInit_" + std::to_string(network) + ".log";
}

}  // namespace kavrin
