#pragma once
// Diagnostics of the driver: text log files and diagnostic events for the
// host's logger.
//
// Log files live in the log directory of the writing driver object (LogPath,
// plus the server id when it is not 0). Every write of the process goes
// through one log-file lock and opens, appends and closes its file, rotating
// it first when it has grown past LogSizeLimit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/base/local_time.h"
#include "driver/base/log_format.h"

namespace kavrin {

// Type words of diagnostic events: "Info", "Warning", "Error", "Debug".
enum class EventType : int { Info = 0, Warning = 1, Error = 2, Debug = 3 };
const char* EventTypeWord(EventType type);

// The source named in events raised by interface members.
inline constexpr std::string_view kLibrarySource = "Kavrin.dll";
// The source named in events raised by the logging helpers themselves.
inline constexpr std::string_view kCommonSource = "unTarvoCommon";

// Sends a diagnostic event to the host's logger. Never throws and never
// blocks for long; without a logger the event is dropped.
void SendEvent(std::string_view source, std::string_view text, EventType type);

// Where events go. The default delivers to the host's logger socket
// (driver/core/logger_client.h); tests capture.
using EventSink = std::function<void(std::string_view source, std::string_view text, EventType)>;
// Installs a sink (empty restores the default) and returns the previous one.
EventSink SetEventSink(EventSink sink);

// The log directory of a driver object: LogPath, plus the server id when it
// is not 0.
std::filesystem::path LogDirectory(int32_t srv_id);

// "[dd.mm.yyyy hh:nn:ss.zzz] " + text + line break.
std::string FormatLogLine(const tarvo::CivilTime& t, std::string_view text);
// "----- dd.mm.yyyy hh:nn:ss.zzz (n)" + line break.
std::string FormatBlockHeader(const tarvo::CivilTime& t, size_t line_count);

// Appends one time-stamped line to a log file when logging is enabled.
// Failures are reported as diagnostic events, never thrown.
void WriteLog(std::string_view file_name, int32_t srv_id, std::string_view text);

// Formats (log_format.h), then writes the line. A formatting error is sent as
// an event "TarvoWriteLog(AFileName, ASrvID, AFormatMsg, AArgs):" + text.
void WriteLogFormatArgs(std::string_view file_name, int32_t srv_id, std::string_view format,
                        std::span<const LogArg> args);
// The same for the root log directory; its error text is
// "TarvoWriteLog(AFileName, AFormatMsg, AArgs):" + text.
void WriteLogFormatArgs(std::string_view file_name, std::string_view format,
                        std::span<const LogArg> args);

template <class... Args>
void WriteLogFormat(std::string_view file_name, int32_t srv_id, std::string_view format,
                    const Args&... args) {
  const LogArg list[] = {LogArg{}, ToLogArg(args)...};
  WriteLogFormatArgs(file_name, srv_id, format, std::span<const LogArg>(list + 1, sizeof...(Args)));
}
template <class... Args>
void WriteLogFormat(std::string_view file_name, std::string_view format, const Args&... args) {
  const LogArg list[] = {LogArg{}, ToLogArg(args)...};
  WriteLogFormatArgs(file_name, format, std::span<const LogArg>(list + 1, sizeof...(Args)));
}

// Appends a block when logging is enabled: a header line with the number of
// lines, then the lines as they are. Throws on failure; the buffered logs
// report it under their own names.
void WriteLogBlock(std::string_view file_name, int32_t srv_id, std::span<const std::string> lines);

// File names of the driver's logs (relative to the log directory).
inline constexpr std::string_view kControlLog = "tarvoSCAControl.log";
inline constexpr std::string_view kExceptionLog = "__KavrinDllExcept.log";
inline constexpr std::string_view kCmdListResultsLog = "tarvoCmdListResults.log";
inline constexpr std::string_view kQMInitErrStatusLog = "tarvoQMInitErrStatus.log";
inline constexpr std::string_view kTCPListLog = "Tarvo_QMNet_Protocol.log";
inline constexpr std::string_view kMultimasterLog = "QMNet_MM_UDP.log";
std::string CmdListStepsLogName(int network);  // "tarvoCmdListSteps_%d.log"
std::string TCPLinkLogName(int network);       // "Tarvo_QNProt_%d.log"
std::string NetworkLogName(int network);       // "Tarvo_dbgInit_%d.log"

}  // namespace kavrin
