#pragma once
// Pinging without raw sockets: an unprivileged ICMP echo socket
// (SOCK_DGRAM, IPPROTO_ICMP), which Linux allows only to the groups in
// net.ipv4.ping_group_range. Non-blocking; the caller polls fd().

#include <cstdint>
#include <optional>

#include "tarvo/platform/socket.h"

namespace tarvo::platform {

class IcmpEchoSocket {
 public:
  // Empty where the system does not allow this process such a socket.
  static std::optional<IcmpEchoSocket> Open();

  // An echo request carrying 32 bytes of 0xFF to `address` (host order).
  bool SendEcho(uint32_t address, uint16_t sequence);
  // The source (host order) of an echo reply waiting; empty when none is.
  std::optional<uint32_t> ReceiveReply();
  int fd() const { return fd_.get(); }

 private:
  explicit IcmpEchoSocket(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace tarvo::platform
