/*
 * Delivers diagnostic events to the host logger over a Unix stream socket. SendToHostLogger builds
 * a LogEvent XML command with every text field escaped, frames it with an 8-byte header whose
 * bytes 4 to 7 hold the length, and hands it to a per-thread LoggerConnection. The connection is
 * kept open between records, verified by the peer's user id before anything is written, and
 * replaced once when a write on a reused connection fails.
 */
#include "driver/base/logger_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/base/local_time.h"
#include "driver/base/settings.h"

namespace kavrin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s` that encodes
// a character XML allows, or 0.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check in cont makes a sequence cut off by the end of the text invalid.
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const uint32_t cp = (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    // Rejects overlong forms (below 0x800), UTF-16 surrogates and the two noncharacters XML
    // excludes.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const uint32_t cp =
        (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
    // Rejects overlong forms and values past the Unicode range, e.g. F4 90 80 80 decodes to
    // 0x110000.
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

void SleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

const std::string& ProcessDefaultSocketPath() {
  // The environment of a running host does not change; read it once.
  static const std::string path =
      DefaultLoggerSocketPath(std::getenv("XDG_RUNTIME_DIR"), ::geteuid());
  return path;
}

}  // namespace

std::string DefaultLoggerSocketPath(const char* xdg_runtime_dir, uid_t uid) {
  if (xdg_runtime_dir && *xdg_runtime_dir)
    return std::string(xdg_runtime_dir) + "/" + std::string(kLoggerSocketName);
  return "/tmp/" + std::string(kLoggerSocketName) + "-" + std::to_string(uid);
}

std::string LoggerSocketPath(std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  return ProcessDefaultSocketPath();
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const size_t n = Utf8SequenceLength(text);
    // Each byte that does not start a valid sequence becomes one U+FFFD and scanning resumes at
    // the next byte: 0xC3 followed by 'A' gives U+FFFD then 'A'.
    if (n == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Other control bytes, which XML 1.0 cannot carry even as references, become literal text
        // such as "\x01"; apostrophes pass through since every value sits in double quotes or
        // element content.
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out.append(text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string BuildLogEventXml(std::string_view source, EventType type, int64_t process_id,
                             std::string_view time, std::string_view message) {
  std::string xml = "<cmd code=\"LogEvent\"><logEvent source=\"";
  xml += EscapeXml(source);
  xml += "\" type=\"";
  xml += EventTypeWord(type);
  xml += "\" procId=\"";
  xml += std::to_string(process_id);
  xml += "\" time=\"";
  xml += EscapeXml(time);
  xml += "\">";
  xml += EscapeXml(message);
  xml += "</logEvent></cmd>";
  return xml;
}

std::string FrameLoggerRecord(std::string_view xml) {
  // Bytes 0 to 3 stay zero and the length follows least significant byte first: 300 bytes give 2C
  // 01 00 00.
  const auto n = static_cast<uint32_t>(xml.size());
  std::string record(8, '\0');
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  record.append(xml);
  return record;
}

// ------------------------------------------------------------- connection

LoggerConnection::LoggerConnection(LoggerConnectPolicy policy, Sleeper sleeper)
    : policy_(policy), sleeper_(sleeper ? std::move(sleeper) : Sleeper(&SleepFor)) {}

LoggerConnection::~LoggerConnection() { Close(); }

void LoggerConnection::Close() noexcept {
  // Clearing path_ too means Send never treats a closed connection as reusable.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool LoggerConnection::Connect(const std::string& path) noexcept {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address keeps a terminating NUL only when the path is shorter than sun_path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());

  int last_error = 0;
  for (int attempt = 0; attempt < policy_.attempts; ++attempt) {
    // Only an EAGAIN refusal (a full listen backlog on a non-blocking connect) pauses before the
    // next attempt; other failures retry at once, and attempts of 0 or less try nothing.
    if (last_error == EAGAIN) {
      sleeper_(policy_.pause_when_busy);
      stats_.paused += policy_.pause_when_busy;
    }
    ++stats_.connect_attempts;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Failing to create a socket at all ends the connect without further attempts.
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        !LoggerPeerAllowed(peer.uid, ::geteuid())) {
      ::close(fd);  // someone else's socket: never hand it our diagnostics
      return false;
    }
    // Writes block, but only up to the send time-out.
    const int flags = ::fcntl(fd, F_GETFL);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(policy_.send_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((policy_.send_timeout.count() % 1000) * 1000);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    path_ = path;
    ++stats_.connections;
    return true;
  }
  return false;
}

bool LoggerConnection::WriteAll(std::string_view data) noexcept {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a send time-out
    // also returns -1 and ends the write as failed.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool LoggerConnection::Send(const std::string& path, std::string_view record) noexcept {
  if (fd_ >= 0 && path_ != path) Close();
  // A failed write on a reused connection closes it and sends the whole record once more on a
  // fresh one; a failure on a fresh connection gives up.
  for (int round = 0; round < 2; ++round) {
    const bool reused = fd_ >= 0;
    if (!reused && !Connect(path)) return false;
    if (WriteAll(record)) return true;
    Close();
    if (!reused) return false;
  }
  return false;
}

void SendToHostLogger(std::string_view source, std::string_view text, EventType type) noexcept {
  try {
    // Each thread owns its connection, so sends need no locking; it stays open until the thread
    // ends.
    thread_local LoggerConnection connection;
    // The setting is read per event, so a changed LoggerSocket takes effect with the next record.
    const std::string path = LoggerSocketPath(CurrentSettings().LoggerSocket);
    const std::string record = FrameLoggerRecord(
        BuildLogEventXml(source, type, ::getpid(), LongTime(tarvo::LocalNow()), text));
    connection.Send(path, record);
  } catch (...) {
    // Diagnostics never disturb the activity that reports them.
  }
}

}  // namespace kavrin
