/*
 * Turns one controller's doors into its anti-passback zones 1 ... 4, APBErr and channel flags, and
 * decides on its own whether a controller takes 3 or 4 zones. ControllerZoneList orders the zones.
 * AssignControllerZones checks that list against the option format and capability and copies it
 * into the assignment. For the new format only, it then gives each door's passage channels, from
 * the command builders, a flag built from its zones' positions in the list.
 */
#include "driver/model/apb_assignment.h"

#include <algorithm>

#include "driver/command/command_builders.h"

namespace kavrin {
namespace {

int PositionIn(const std::vector<int16_t>& list, int16_t zone) {
  const auto it = std::find(list.begin(), list.end(), zone);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void AddOnce(std::vector<int16_t>& list, int16_t zone) {
  if (PositionIn(list, zone) < 0) list.push_back(zone);
}

bool BothZones(const ApbDoor& d) { return d.entry_zone != 0 && d.exit_zone != 0; }

// A door's flag byte: 1, its entry zone's position in bits 1 and 3, its exit
// zone's in bits 2 and 4; 0 when one of them is not in the list.
uint8_t ChannelFlag(const ApbDoor& d, const std::vector<int16_t>& list) {
  // Example: entry zone at position 2 and exit zone at position 1 give 1 | 0 | 8 | 4 | 0 = 13;
  // positions above 3 do not fit the two bits each zone has, so the door gets 0.
  const int p = PositionIn(list, d.entry_zone);
  const int q = PositionIn(list, d.exit_zone);
  if (p < 0 || q < 0 || p > 3 || q > 3) return 0;
  return static_cast<uint8_t>(1 | (p & 1) << 1 | (p >> 1) << 3 | (q & 1) << 2 | (q >> 1) << 4);
}

}  // namespace

std::vector<int16_t> ControllerZoneList(const std::vector<ApbDoor>& doors) {
  std::vector<int16_t> list;
  for (const ApbDoor& d : doors) {
    if (!BothZones(d)) continue;
    list.push_back(d.entry_zone);
    break;
  }
  // No door has both zones set: the list stays empty and the controller gets no zones and no
  // APBErr.
  if (list.empty()) return list;
  for (const ApbDoor& d : doors) {
    if (!BothZones(d) || d.exit_zone == list.front()) continue;
    list.push_back(d.exit_zone);
    break;
  }
  for (const ApbDoor& d : doors) {
    if (!BothZones(d)) continue;
    AddOnce(list, d.entry_zone);
    AddOnce(list, d.exit_zone);
  }
  // A single zone, e.g. from one door with entry and exit 3, gives [3, 3].
  if (list.size() == 1) list.push_back(list.front());
  return list;
}

ApbControllerResult AssignControllerZones(const ApbController& c) {
  ApbControllerResult result;
  result.assignment.four_zone_capable = c.four_zone_capable;
  const std::vector<int16_t> list = ControllerZoneList(c.doors);
  if (list.size() < 2) return result;
  // Old format with two zones: a door whose set entry is not list[0] or whose set exit is not
  // list[1], e.g. entry 7 and exit 5 against [5, 7], sets APBErr.
  if (list.size() == 2) {
    if (!c.new_format)
      for (const ApbDoor& d : c.doors)
        if ((d.entry_zone != 0 && d.entry_zone != list[0]) ||
            (d.exit_zone != 0 && d.exit_zone != list[1]))
          result.apb_err = true;
  } else {
    result.apb_err = list.size() > 4 || !c.four_zone_capable;
  }
  if (result.apb_err) return result;
  for (size_t k = 0; k < list.size() && k < 4; ++k) result.assignment.zones[k] = list[k];
  if (!c.new_format) return result;

  std::vector<int> types;
  types.reserve(c.doors.size());
  for (const ApbDoor& d : c.doors) types.push_back(d.type);
  const std::vector<int> channels = command::AssignPassageChannels(types);
  for (size_t i = 0; i < c.doors.size(); ++i) {
    const int first = channels[i];
    if (first < 1 || first > 4) continue;
    // A turnstile takes its first channel and the next one, capped at 4: a first channel of 4
    // gives channel 4 only.
    const int count = c.doors[i].type == tpTurnstation ? 2 : 1;
    for (int ch = first; ch < first + count && ch <= 4; ++ch)
      result.assignment.channel_flags[static_cast<size_t>(ch - 1)] = ChannelFlag(c.doors[i], list);
  }
  return result;
}

bool FourZoneCapable(int16_t qm_type, int32_t version, ApbLine line, int16_t network_version,
                     int32_t qme_version) {
  if (version < 578 || qm_type < 0 || qm_type > 3) return false;
  switch (line) {
    case ApbLine::NetworkController:
      return network_version > 522;
    case ApbLine::EthernetSubnet:
      return qme_version > 514;
    case ApbLine::Serial:
      return true;
  }
  return false;
}

}  // namespace kavrin
