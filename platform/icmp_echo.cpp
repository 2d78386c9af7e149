/*
 * Sends ICMP echo requests and reads replies through a non-blocking, close-on-exec ICMP datagram
 * socket, addressing peers in host byte order at the interface and converting with htonl and
 * ntohl.
 */
#include "tarvo/platform/icmp_echo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tarvo::platform {

namespace {
constexpr std::size_t kEchoPayload = 32;
}  // namespace

std::optional<IcmpEchoSocket> IcmpEchoSocket::Open() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.valid()) return std::nullopt;
  return IcmpEchoSocket(std::move(fd));
}

bool IcmpEchoSocket::SendEcho(uint32_t address, uint16_t sequence) {
  std::array<uint8_t, sizeof(icmphdr) + kEchoPayload> packet{};
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(sequence);  // the kernel sets the id and checksum
  std::memcpy(packet.data(), &header, sizeof header);
  // The 32-byte payload is all 0xFF; the header's id and checksum stay zero here.
  std::memset(packet.data() + sizeof header, 0xFF, kEchoPayload);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  for (;;) {
    const ssize_t n = ::sendto(fd_.get(), packet.data(), packet.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0 && errno == EINTR) continue;
    // A short send counts as failure, as does any error other than EINTR.
    return n == static_cast<ssize_t>(packet.size());
  }
}

std::optional<uint32_t> IcmpEchoSocket::ReceiveReply() {
  std::array<uint8_t, 512> buf{};
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && errno == EINTR) continue;
    // On this non-blocking socket an empty queue gives EAGAIN, so n is negative and the call
    // returns empty; a datagram shorter than the header does too.
    if (n < static_cast<ssize_t>(sizeof(icmphdr))) return std::nullopt;
    icmphdr header{};
    std::memcpy(&header, buf.data(), sizeof header);
    // Datagrams that are not echo replies are skipped and the loop reads the next one.
    if (header.type != ICMP_ECHOREPLY || header.code != 0) continue;
    return ntohl(from.sin_addr.s_addr);
  }
}

}  // namespace tarvo::platform
