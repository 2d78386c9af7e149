#pragma once
// Describes a network-controller line to the driver through its public
// members, the way a host does it: the network, its controllers, their doors
// and readers. Used by tests and benchmarks that run the driver against an
// emulated line.
//
// Doors are numbered 1 … in the order given; reader r belongs to door
// ⌈r / 2⌉, odd readers entry and even readers exit readers.

#include <cstdint>
#include <string>
#include <vector>

#include "kavrin/interfaces.h"

namespace hostkit {

struct ControllerSketch {
  int16_t addr = 1;
  int16_t type = 0;
  std::vector<int16_t> door_types;  // tpDoor, tpGate, tpTurnstation
  int16_t readers = 0;
  uint32_t ip = 0;  // an Ethernet controller's, host byte order (mask 255.255.255.0)
};

struct LineSketch {
  int16_t net = 1;
  uint32_t ip = 0;  // host byte order
  std::vector<ControllerSketch> controllers;
  // A serial line on COM<port_no> at `baud` instead, when port_no > 0.
  int16_t port_no = 0;
  uint32_t baud = 9600;
  // vxpUDP or vxpTCP: an Ethernet sub-network (no IP of its own; each
  // controller has one) with this SubNetNo.
  int16_t ethernet_protocol = -1;
  int16_t subnet_no = 1;
};

// Adds each network as a network-controller line (or a serial line, or an
// Ethernet sub-network) and hands the driver the
// controllers, doors and readers of all of them (each of those members
// replaces the whole site's list). Throws std::runtime_error naming the
// member that failed.
void DescribeLines(kavrin::ITarvoSCA& driver, const std::vector<LineSketch>& lines);

}  // namespace hostkit
