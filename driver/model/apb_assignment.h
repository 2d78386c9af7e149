#pragma once
// The anti-passback arrangement of a site, worked out from the driver's
// zones and the doors of every controller: per door its two zone numbers,
// per controller its zones 1 ... 4, channel flags and APBErr, per network
// zone its global index and controller set. The functions here are pure;
// ReplaceAPBZones (hardware_options.h) gathers their input and installs
// their result.

#include <array>
#include <cstdint>
#include <vector>

#include "driver/model/qm_device.h"

namespace kavrin {

// What the assignment needs of one door.
struct ApbDoor {
  int16_t addr = 0;
  int16_t type = 0;
  int16_t entry_zone = 0;  // external side
  int16_t exit_zone = 0;   // internal side
};

struct ApbController {
  bool new_format = false;         // the new option format (channels and flags)
  bool four_zone_capable = false;  // takes 3 or 4 zones
  std::vector<ApbDoor> doors;      // in door order
};

struct ApbControllerResult {
  ApbAssignment assignment;
  bool apb_err = false;
};

// The controller's zone list: from its doors with both zones set, in door
// order, the first door's entry zone, then the first exit zone that differs
// from it, then every entry and exit zone not yet listed; a single zone is
// doubled.
std::vector<int16_t> ControllerZoneList(const std::vector<ApbDoor>& doors);

// Zones, APBErr and channel flags of one controller.
ApbControllerResult AssignControllerZones(const ApbController& controller);

// Whether a controller takes 3 or 4 zones: firmware 578 or later on a type
// 0 ... 3, on a network-controller line whose firmware is above 522 or on an
// Ethernet sub-network with an Ethernet module above 514 (a serial line asks
// nothing more).
enum class ApbLine { Serial, NetworkController, EthernetSubnet };
bool FourZoneCapable(int16_t qm_type, int32_t version, ApbLine line, int16_t network_version,
                     int32_t qme_version);

// Global indices have slots 0 ... 63 in the network controller's table.
inline constexpr int32_t kMaxGlobalApbZones = 64;
inline constexpr int32_t kNoGlobalIndex = 255;

}  // namespace kavrin
