#pragma once
// The transports a network can be reached through.

namespace kavrin {

enum class LinkKind {
  None,       // no link
  Serial,     // a line of controllers on a serial port of this computer
  Tcp,        // the TCP link to a network controller
  QnSubLink,  // an Ethernet sub-network carried by its master's network controller
  Udp,        // the UDP (or TCP-mode) link to the Ethernet controllers of a sub-network
};

constexpr const char* LinkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::None:
      return "none";
    case LinkKind::Serial:
      return "serial";
    case LinkKind::Tcp:
      return "tcp";
    case LinkKind::QnSubLink:
      return "qn-sublink";
    case LinkKind::Udp:
      return "udp";
  }
  return "none";
}

}  // namespace kavrin
