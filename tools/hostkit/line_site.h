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
};

// Adds network `net` as a network-controller line at `ip` (host byte order)
// with these controllers. Throws std::runtime_error naming the member that
// failed.
void DescribeLine(kavrin::ITarvoSCA& driver, int16_t net, uint32_t ip,
                  const std::vector<ControllerSketch>& controllers);

}  // namespace hostkit
