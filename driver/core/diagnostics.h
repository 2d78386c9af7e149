#pragma once
// Diagnostics of the driver: text log files and diagnostic events for the
// host's logger.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

// Type words of diagnostic events: "Info", "Warning", "Error", "Debug".
enum class EventType : int { Info = 0, Warning = 1, Error = 2, Debug = 3 };
const char* EventTypeWord(EventType type);

// The source named in events raised by interface members.
inline constexpr std::string_view kLibrarySource = "Kavrin.dll";

// Sends a diagnostic event to the host's logger. Never throws and never
// blocks for long; without a logger the event is dropped.
void SendEvent(std::string_view source, std::string_view text, EventType type);

// Where events go. The default delivers to the host's logger; tests capture.
using EventSink = std::function<void(std::string_view source, std::string_view text, EventType)>;
// Installs a sink (empty restores the default) and returns the previous one.
EventSink SetEventSink(EventSink sink);

// The log directory of a driver object: LogPath, plus the server id when it
// is not 0.
std::filesystem::path LogDirectory(int32_t srv_id);

// Appends one time-stamped line to a log file when logging is enabled.
// Failures are reported as diagnostic events, never thrown.
void WriteLog(std::string_view file_name, int32_t srv_id, std::string_view text);

// Appends one block to a log file when logging is enabled: the header line
// "----- dd.mm.yyyy hh:nn:ss.zzz (n)" followed by the n lines as they are.
// Throws on a write failure, so the writer can report it under its own name.
void WriteLogBlock(std::string_view file_name, int32_t srv_id,
                   const std::vector<std::string>& lines);

// The suffix of a buffered log line: " (dd.mm.yyyy hh:nn:ss.<ms>)".
std::string BufferedLineSuffix();

// Two upper-case hexadecimal digits and one blank per byte.
std::string HexDump(const uint8_t* data, size_t size);

// File names written by the driver object itself.
inline constexpr std::string_view kControlLog = "tarvoSCAControl.log";
// Selected errors of the driver.
inline constexpr std::string_view kExceptionLog = "__KavrinDllExcept.log";

}  // namespace kavrin
