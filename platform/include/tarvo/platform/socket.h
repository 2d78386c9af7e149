#pragma once
// Thin, non-blocking IPv4 sockets for the link shells and the emulator.
// Every call is bounded by a time-out; none raises SIGPIPE.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::platform {

// Dotted-quad text to an address in host byte order ("127.0.0.1" ->
// 0x7F000001), as sockets take it; nullopt for anything else. The parsing
// itself is tarvo::ParseIPv4 (tarvo/ipv4.h), whose numbers keep the first
// octet in the lowest byte as the controllers and the host carry them.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(uint32_t host_order);

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class ConnectState { kConnected, kInProgress, kFailed };
enum class IoStatus { kOk, kWouldBlock, kClosed, kError };

struct IoResult {
  IoStatus status;
  size_t bytes = 0;
  int error = 0;  // errno for kError
};

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(Fd fd) : fd_(std::move(fd)), state_(ConnectState::kConnected) {}

  // Starts a non-blocking connect to address:port (host byte order).
  void StartConnect(uint32_t address, uint16_t port);
  // Waits up to timeout_ms for a connect in progress to finish.
  ConnectState PollConnect(int timeout_ms);
  ConnectState state() const { return state_; }
  bool connected() const { return state_ == ConnectState::kConnected && fd_.valid(); }
  int last_error() const { return last_error_; }

  // Sends all bytes, waiting up to timeout_ms in total for room.
  IoResult SendAll(std::span<const uint8_t> data, int timeout_ms);
  // Waits up to timeout_ms for bytes; reads what is there (at most buf.size()).
  IoResult Receive(std::span<uint8_t> buf, int timeout_ms);
  void Close();
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  ConnectState state_ = ConnectState::kFailed;
  int last_error_ = 0;
};

class TcpListener {
 public:
  // Binds and listens on address:port (host order); port 0 picks one.
  // Throws std::system_error on failure.
  TcpListener(uint32_t address, uint16_t port);
  uint16_t port() const { return port_; }
  // Waits up to timeout_ms for a connection.
  std::optional<TcpStream> Accept(int timeout_ms);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

struct Datagram {
  uint32_t address = 0;  // host order
  uint16_t port = 0;
  size_t size = 0;
};

class UdpSocket {
 public:
  // Binds to address:port (host order); port 0 picks one. Throws
  // std::system_error on failure. Without `reuse_address` a port in use
  // fails the bind: sockets sharing a port would take each other's
  // datagrams.
  UdpSocket(uint32_t address, uint16_t port, bool allow_broadcast = false,
            bool reuse_address = true);
  uint16_t port() const { return port_; }
  IoResult SendTo(std::span<const uint8_t> data, uint32_t address, uint16_t port);
  // Waits up to timeout_ms for one datagram.
  std::optional<Datagram> ReceiveFrom(std::span<uint8_t> buf, int timeout_ms);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

}  // namespace tarvo::platform
