#pragma once
// The client side of the host's logger: diagnostic events as framed XML
// records over a Unix-domain stream socket.
//
// Record: 4 zero bytes, the text length as 32-bit little-endian, then the
// UTF-8 text <cmd code="LogEvent"><logEvent source=.. type=.. procId=..
// time=..>message</logEvent></cmd>.
//
// Each thread keeps its own connection (closed when the thread ends), so no
// lock guards it. Sending never raises SIGPIPE and never blocks a link thread
// for long: connecting is non-blocking with a few quick attempts, writes
// time out after a short while, and a failed write closes the connection.
// Only a logger running as the same user (or root) is accepted.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/base/diagnostics.h"

namespace kavrin {

// The socket name the host's logger listens on when the settings name none.
inline constexpr std::string_view kLoggerSocketName = "Veltran.OutLogger";

// $XDG_RUNTIME_DIR/Veltran.OutLogger, or /tmp/Veltran.OutLogger-<uid> when
// that variable is missing or empty.
std::string DefaultLoggerSocketPath(const char* xdg_runtime_dir, uid_t uid);
// The LoggerSocket setting when given, else the default for this process.
std::string LoggerSocketPath(std::string_view configured);

// Escapes text for the record: & < > " as entities; tab, line feed and
// carriage return as character references; other control characters (which
// XML 1.0 does not allow at all) as the visible text "\xNN"; byte sequences
// that are not UTF-8 as U+FFFD. The result is always well-formed XML text.
std::string EscapeXml(std::string_view text);

// The XML text of one event (all values escaped).
std::string BuildLogEventXml(std::string_view source, EventType type, int64_t process_id,
                             std::string_view time, std::string_view message);
// The framed record: 4 zero bytes, length (32-bit little-endian), text.
std::string FrameLoggerRecord(std::string_view xml);

// A logger may be served only by the same user or by root.
constexpr bool LoggerPeerAllowed(uid_t peer_uid, uid_t own_uid) {
  return peer_uid == own_uid || peer_uid == 0;
}

struct LoggerConnectPolicy {
  int attempts = 5;
  // Paused between attempts only while the logger is busy (its queue of
  // pending connections full); a missing logger fails at once.
  std::chrono::milliseconds pause_when_busy{10};
  std::chrono::milliseconds send_timeout{100};
};

// One connection to the logger. Not thread-safe: one per thread.
class LoggerConnection {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  explicit LoggerConnection(LoggerConnectPolicy policy = {}, Sleeper sleeper = nullptr);
  ~LoggerConnection();
  LoggerConnection(const LoggerConnection&) = delete;
  LoggerConnection& operator=(const LoggerConnection&) = delete;

  // Sends one record over the connection to `path`, connecting first when
  // there is none (or it leads elsewhere). A write failing on a connection
  // that had worked before (the logger restarted) is retried once over a new
  // one. Returns false when the record was dropped. Never throws.
  bool Send(const std::string& path, std::string_view record) noexcept;
  void Close() noexcept;
  bool connected() const { return fd_ >= 0; }

  struct Stats {
    int connect_attempts = 0;
    int connections = 0;
    std::chrono::milliseconds paused{0};
  };
  const Stats& stats() const { return stats_; }

 private:
  bool Connect(const std::string& path) noexcept;
  bool WriteAll(std::string_view data) noexcept;

  LoggerConnectPolicy policy_;
  Sleeper sleeper_;
  int fd_ = -1;
  std::string path_;
  Stats stats_;
};

// The default event sink: builds the record with the current time and the
// process id and sends it over the calling thread's connection.
void SendToHostLogger(std::string_view source, std::string_view text, EventType type) noexcept;

}  // namespace kavrin
