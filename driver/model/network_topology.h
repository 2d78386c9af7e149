#pragma once
// How the networks of a site relate and which link each gets at Connect.
// Pure functions over plain values: the driver's networks and kavrinctl's
// site listing decide the same way.

#include <cstdint>
#include <span>
#include <vector>

#include "driver/model/link_kind.h"
#include "kavrin/enums.h"

namespace kavrin {

// What the decisions read of one network.
struct NetworkTraits {
  int16_t addr = 0;
  bool enabled = true;
  bool is_qm_net = false;
  bool is_qme_subnet = false;
  int16_t vx_protocol = vxpUDP;
  int16_t subnet_no = 0;
  int16_t master_addr = -1;
  bool has_controllers = false;  // any enabled controller: the device mask is not empty
};

// A group of Ethernet controllers (as opposed to a serial line or a network
// controller line).
constexpr bool IsEthernetSubNet(const NetworkTraits& n) { return n.is_qm_net && n.is_qme_subnet; }

// The transport the network's properties select, Enabled aside:
//   IsQMNet false                        serial line
//   IsQMNet, not IsQMESubNet             TCP link to its network controller
//   Ethernet sub-network, vxpQNUDP       sub-link on the master's network controller
//   Ethernet sub-network, any other      UDP link (TCP mode for vxpTCP)
constexpr LinkKind SelectedTransport(const NetworkTraits& n) {
  if (!n.is_qm_net) return LinkKind::Serial;
  if (!n.is_qme_subnet) return LinkKind::Tcp;
  if (n.vx_protocol == vxpQNUDP) return LinkKind::QnSubLink;
  return LinkKind::Udp;
}

// A disabled network gets no link, whatever its transport.
constexpr LinkKind ChooseLinkKind(const NetworkTraits& n) {
  return n.enabled ? SelectedTransport(n) : LinkKind::None;
}

// UDP port of an Ethernet sub-network: two ports per sub-network from the
// base, sub-network 1 first; a number outside 1 ... 254 takes the last pair.
// The sum wraps like the 16-bit port it is.
constexpr uint16_t EthernetSubNetPort(uint16_t base_udp_addr, int16_t subnet_no) {
  const int offset = (subnet_no >= 1 && subnet_no <= 254) ? 2 * (subnet_no - 1) : 508;
  return static_cast<uint16_t>(base_udp_addr + offset);
}

// Master and slave of each network, as positions in the list (-1: none).
// Only a network with IsQMESubNet set takes a master: the first network
// in list order whose Addr equals its MasterQMNetAddr. A network naming
// itself, and every network on a cycle of networks naming each other, gets
// none. A master's slave is the last network in list order that has it as
// master.
struct MasterRelations {
  std::vector<int> master;
  std::vector<int> slave;
};

inline MasterRelations ResolveMasters(std::span<const NetworkTraits> nets) {
  const int n = static_cast<int>(nets.size());
  std::vector<int> named(n, -1);
  for (int i = 0; i < n; ++i) {
    if (!nets[i].is_qme_subnet) continue;
    for (int j = 0; j < n; ++j) {
      if (nets[j].addr == nets[i].master_addr) {
        if (j != i) named[i] = j;
        break;
      }
    }
  }
  // Each network names at most one other: walk each chain once and cut the
  // cycles it closes.
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(n, kUnseen);
  std::vector<bool> on_cycle(n, false);
  std::vector<int> path;
  for (int start = 0; start < n; ++start) {
    path.clear();
    int at = start;
    while (at >= 0 && state[at] == kUnseen) {
      state[at] = kOnPath;
      path.push_back(at);
      at = named[at];
    }
    if (at >= 0 && state[at] == kOnPath) {
      bool in_cycle = false;
      for (int p : path) {
        if (p == at) in_cycle = true;
        if (in_cycle) on_cycle[p] = true;
      }
    }
    for (int p : path) state[p] = kDone;
  }
  MasterRelations r{std::vector<int>(n, -1), std::vector<int>(n, -1)};
  for (int i = 0; i < n; ++i) {
    if (named[i] < 0 || on_cycle[i]) continue;
    r.master[i] = named[i];
    r.slave[named[i]] = i;
  }
  return r;
}

// Why a network gets no link at Connect.
enum class NoLinkReason {
  None,                  // it gets one
  Disabled,              // Enabled is false
  NoMaster,              // a vxpQNUDP sub-network without a master network
  MasterWithoutTcpLink,  // its master gets no network-controller link
  NoControllers,         // a UDP sub-network without enabled controllers
};

constexpr const char* NoLinkReasonText(NoLinkReason r) {
  switch (r) {
    case NoLinkReason::None:
      return "";
    case NoLinkReason::Disabled:
      return "disabled";
    case NoLinkReason::NoMaster:
      return "no master network";
    case NoLinkReason::MasterWithoutTcpLink:
      return "master has no network-controller link";
    case NoLinkReason::NoControllers:
      return "no enabled controllers";
  }
  return "";
}

struct LinkPlan {
  LinkKind selected = LinkKind::None;  // the transport the properties select
  LinkKind kind = LinkKind::None;      // what the network gets at Connect
  NoLinkReason reason = NoLinkReason::None;
  int master = -1;        // position of the master network
  uint16_t udp_port = 0;  // Ethernet sub-networks
};

// The link every network gets at Connect, in list order.
inline std::vector<LinkPlan> PlanLinks(std::span<const NetworkTraits> nets,
                                       uint16_t base_udp_addr) {
  const MasterRelations relations = ResolveMasters(nets);
  std::vector<LinkPlan> plans(nets.size());
  for (size_t i = 0; i < nets.size(); ++i) {
    const NetworkTraits& net = nets[i];
    LinkPlan& plan = plans[i];
    plan.selected = SelectedTransport(net);
    plan.master = relations.master[i];
    if (IsEthernetSubNet(net)) plan.udp_port = EthernetSubNetPort(base_udp_addr, net.subnet_no);
    plan.kind = ChooseLinkKind(net);
    if (plan.kind == LinkKind::None) {
      plan.reason = NoLinkReason::Disabled;
    } else if (plan.kind == LinkKind::QnSubLink) {
      if (plan.master < 0) {
        plan.reason = NoLinkReason::NoMaster;
      } else if (ChooseLinkKind(nets[plan.master]) != LinkKind::Tcp) {
        plan.reason = NoLinkReason::MasterWithoutTcpLink;
      }
    } else if (plan.kind == LinkKind::Udp && !net.has_controllers) {
      plan.reason = NoLinkReason::NoControllers;
    }
    if (plan.reason != NoLinkReason::None) plan.kind = LinkKind::None;
  }
  return plans;
}

}  // namespace kavrin
