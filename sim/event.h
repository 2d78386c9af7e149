#pragma once
// Things that happen at an emulated site: what scripts, tests and the random
// stream make the emulated devices do and report.
//
// Text form (site scripts, the tests' shorthand), the controller address
// being given separately:
//   passage DOOR in|out [CARD]    a card passage at a door
//   granted READER [CARD]         access granted at a reader
//   denied READER [CARD]          access refused at a reader (level violated)
//   forced DOOR | held DOOR       door forced open / held open too long
//   opened DOOR | closed DOOR     door sensor opens / closes
//   input N CODE                  input event: the controller's code 1 … 12
//                                 or its name (break, short, normal,
//                                 notready, armed, trouble, retention,
//                                 guardfault, disarmed, delay, delaynotready,
//                                 alarmdelay)
//   output N on|off
//   partition N CODE STATE        partition event of the controller
//   extended KIND N CODE STATE [PARTITION PSTATE]
//                                 an extended record (KIND: input, reader,
//                                 door, output, group, partition, controller)
//   case open|closed, power fail|ok
//   offline | online              the controller leaves / rejoins the line
//   qn CODE                       a network-controller event record
//   qnpartition PARTID CODE STATE [CARD]
//   qnaccess CLASS CONTROLLER READER [CARD]
//   raw HEX…                      a controller message exactly as given

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/records.h"

namespace tarvo::sim {

enum class EventKind : uint8_t {
  kPassage,
  kGranted,
  kDenied,
  kForced,
  kHeld,
  kOpened,
  kClosed,
  kInput,
  kOutput,
  kPartition,
  kExtended,
  kCaseOpen,
  kCaseClosed,
  kPowerFail,
  kPowerOk,
  kOffline,
  kOnline,
  kQnEvent,
  kQnPartition,
  kQnAccess,
  kRaw,
};

struct Event {
  EventKind kind = EventKind::kPassage;
  int device = 1;     // door, reader, input, output, partition number
  bool exit = false;  // passage direction
  uint32_t card = 0;  // 24-bit card code (QN records: up to 48 bits)
  uint64_t qn_card = 0;
  int code = 0;                               // input / partition / QN / extended event code
  int state = -1;                             // explicit state (-1: none)
  SubjectKind subject = SubjectKind::kInput;  // extended records
  int partition = 255;                        // extended records
  int partition_state = 0;
  uint32_t part_id = 0;     // QN partition records
  int controller = 0;       // QN access records
  uint8_t event_class = 0;  // QN access records
  Bytes raw;
};

// Parses the text form; nullopt with `error` set when it does not read.
std::optional<Event> ParseEvent(std::string_view text, std::string* error = nullptr);

// Raw controller input codes by name (break = 1 … alarmdelay = 12).
std::optional<int> InputCodeByName(std::string_view name);

// Whether the event concerns the network controller rather than a line
// controller.
constexpr bool IsQnEvent(EventKind k) {
  return k == EventKind::kQnEvent || k == EventKind::kQnPartition || k == EventKind::kQnAccess;
}

}  // namespace tarvo::sim
