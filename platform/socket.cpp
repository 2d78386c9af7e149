/*
 * Implements the IPv4 socket wrappers on non-blocking, close-on-exec sockets, bounding each wait
 * by one poll helper with a millisecond time-out. Addresses and ports are host order at the
 * interface and converted in MakeAddress. A TcpStream starts in kFailed, goes to kInProgress or
 * kConnected through StartConnect, and settles through PollConnect; any failure closes its
 * descriptor. TcpListener and UdpSocket bind in their constructors, throw std::system_error on
 * failure and read back the port the kernel actually bound.
 */
#include "tarvo/platform/socket.h"

#include "tarvo/ipv4.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace tarvo::platform {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

int NewSocket(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  return fd;
}

// Waits for `events` on fd; returns >0 ready, 0 timed out, <0 error.
int WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative time-out becomes 0, an immediate check, rather than poll's endless wait; EINTR
    // restarts the wait with the full time-out.
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

uint16_t BoundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Returns 0 when the address cannot be read.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  const auto wire = tarvo::ParseIPv4(text);
  if (!wire) return std::nullopt;
  return __builtin_bswap32(*wire);
}

std::string FormatIPv4(uint32_t host_order) {
  return tarvo::FormatIPv4(__builtin_bswap32(host_order));
}

void Fd::Reset(int fd) {
  // The old descriptor is closed before the new one is adopted; Reset() with no argument just
  // leaves the Fd empty.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void TcpStream::StartConnect(uint32_t address, uint16_t port) {
  // Any previous connection is dropped first; NewSocket throws if no socket can be made, and a
  // failed TCP_NODELAY is ignored.
  Close();
  fd_ = Fd(NewSocket(SOCK_STREAM));
  const int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in sa = MakeAddress(address, port);
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    state_ = ConnectState::kConnected;
  } else if (errno == EINPROGRESS) {
    // The non-blocking connect is pending; PollConnect completes it.
    state_ = ConnectState::kInProgress;
  } else {
    last_error_ = errno;
    state_ = ConnectState::kFailed;
    fd_.Reset();
  }
}

ConnectState TcpStream::PollConnect(int timeout_ms) {
  // Connected and failed streams return their state without waiting.
  if (state_ != ConnectState::kInProgress) return state_;
  const int r = WaitFor(fd_.get(), POLLOUT, timeout_ms);
  if (r == 0) return state_;
  int err = 0;
  socklen_t len = sizeof err;
  // Writability only says the connect finished; SO_ERROR tells whether it succeeded, with errno as
  // the error when getsockopt itself fails.
  if (r < 0 || ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    last_error_ = err ? err : errno;
    state_ = ConnectState::kFailed;
    fd_.Reset();
    return state_;
  }
  state_ = ConnectState::kConnected;
  return state_;
}

IoResult TcpStream::SendAll(std::span<const uint8_t> data, int timeout_ms) {
  if (!connected()) return {IoStatus::kClosed};
  // One deadline covers every wait for room, so timeout_ms bounds the whole call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd_.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || WaitFor(fd_.get(), POLLOUT, static_cast<int>(left)) <= 0)
        return {IoStatus::kWouldBlock, done};
      continue;
    }
    last_error_ = errno;
    return {IoStatus::kError, done, errno};
  }
  return {IoStatus::kOk, done};
}

IoResult TcpStream::Receive(std::span<uint8_t> buf, int timeout_ms) {
  if (!connected()) return {IoStatus::kClosed};
  const int r = WaitFor(fd_.get(), POLLIN, timeout_ms);
  if (r == 0) return {IoStatus::kWouldBlock};
  if (r < 0) return {IoStatus::kError, 0, errno};
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n > 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    // Zero bytes from recv means the peer closed the connection.
    if (n == 0) return {IoStatus::kClosed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock};
    last_error_ = errno;
    return {IoStatus::kError, 0, errno};
  }
}

// A closed stream reads as kFailed, the same as one never connected, so connected() is false.
void TcpStream::Close() {
  fd_.Reset();
  state_ = ConnectState::kFailed;
}

TcpListener::TcpListener(uint32_t address, uint16_t port) : fd_(NewSocket(SOCK_STREAM)) {
  const int one = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in sa = MakeAddress(address, port);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "bind " + FormatIPv4(address) + ":" + std::to_string(port));
  if (::listen(fd_.get(), 16) != 0)
    throw std::system_error(errno, std::generic_category(), "listen");
  // Reading the bound port back makes port 0 report the one the kernel picked.
  port_ = BoundPort(fd_.get());
}

std::optional<TcpStream> TcpListener::Accept(int timeout_ms) {
  if (WaitFor(fd_.get(), POLLIN, timeout_ms) <= 0) return std::nullopt;
  // The accepted socket is non-blocking and close-on-exec at once; a failed accept after readiness
  // returns empty.
  const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpStream(Fd(fd));
}

UdpSocket::UdpSocket(uint32_t address, uint16_t port, bool allow_broadcast, bool reuse_address)
    : fd_(NewSocket(SOCK_DGRAM)) {
  const int one = 1;
  // Address reuse is on by default, which lets several sockets share a port.
  if (reuse_address) ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (allow_broadcast) ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  const sockaddr_in sa = MakeAddress(address, port);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "bind " + FormatIPv4(address) + ":" + std::to_string(port));
  port_ = BoundPort(fd_.get());
}

IoResult UdpSocket::SendTo(std::span<const uint8_t> data, uint32_t address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  for (;;) {
    const ssize_t n = ::sendto(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock};
    return {IoStatus::kError, 0, errno};
  }
}

std::optional<Datagram> UdpSocket::ReceiveFrom(std::span<uint8_t> buf, int timeout_ms) {
  if (WaitFor(fd_.get(), POLLIN, timeout_ms) <= 0) return std::nullopt;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  for (;;) {
    // With MSG_TRUNC, recvfrom returns the datagram's full length even when the buffer holds less.
    const ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A datagram larger than the buffer is reported with its real size;
    // callers drop it rather than read a truncated one.
    return Datagram{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port), static_cast<size_t>(n)};
  }
}

}  // namespace tarvo::platform
