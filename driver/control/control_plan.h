#pragma once
// Device control decisions: which command strings an operator's action turns
// into, and what the driver remembers about the device once they are sent.
//
// Pure: plain facts about the target in, a plan out. No model objects, no
// locks, no link. The driver object's members look the target up, run the
// plan through the network's send-now operation and apply the plan's state
// change only when every command was taken.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/model/qn_parts.h"

namespace kavrin::control {

using command::CommandString;

// What an action comes to. `commands` empty means nothing is sent and the
// call answers false.
struct ControlPlan {
  std::vector<CommandString> commands;
  bool empty() const { return commands.empty(); }
};

// ---------------------------------------------------------------- passages

// The reader a door, gate or turnstile confirms or denies a passage on, and
// the card it holds from its last request for confirmation.
struct ConfirmReader {
  int index = 0;  // 1 ... 4
  uint64_t waiting_card = 0;
};

// What a door, gate or turnstile action needs to know about its target.
struct PassageTarget {
  uint16_t qm_addr = 0;
  int16_t door_type = 0;  // tpDoor, tpGate, tpTurnstation
  // Passage channel 1 ... 4 (a turnstile's entry direction), or
  // command::kNoPassageChannel when the controller had none left for it.
  int channel = command::kNoPassageChannel;
  // The entry reader when it exists and is enabled, else the exit reader
  // under the same condition; none when neither.
  std::optional<ConfirmReader> reader;
  // The driver's card-size code is above 3: command 39 carries 6 bytes.
  bool long_card = false;
};

struct PassagePlan : ControlPlan {
  // The control state the door remembers once the commands are sent.
  std::optional<int16_t> remember;
};

// ControlDoor (door type 3), ControlGate (type 4), ControlTurn (type 22).
// A target of another type, an action outside the table, a door without a
// passage channel or a confirmation without a usable reader plans nothing.
PassagePlan PlanDoor(const PassageTarget& target, int action);
PassagePlan PlanGate(const PassageTarget& target, int action);
PassagePlan PlanTurnstile(const PassageTarget& target, int action);

// The passage channel of door `door_addr` among the controller's doors
// (types in list order, with their addresses); kNoPassageChannel when the
// door is not among them or got no channel.
struct DoorSlot {
  int16_t addr = 0;
  int16_t type = 0;
};
int PassageChannelOf(std::span<const DoorSlot> doors, int16_t door_addr);

// ---------------------------------------------------------------- outputs

// Limits of controllable outputs and output groups.
inline constexpr int kMaxOutputs = 18;
inline constexpr int kMaxOutputGroups = 12;

struct OutputPlan : ControlPlan {
  // The output's (or group's) on-state after the command; none: unchanged.
  std::optional<uint8_t> new_state;
};

// ControlOut: output `out_no` (1 ... 18), or output group `out_no`
// (1 ... 12, addressed as output out_no + 18) when `group`.
OutputPlan PlanOutput(uint16_t qm_addr, int out_no, bool group, int action,
                      const command::OutputFormula& formula);

// ---------------------------------------------------------------- zones, partitions

// Controllers of this type take zone and partition control as extended
// sub-codes 20 and 21.
inline constexpr int16_t kExtendedZoneControllerType = 10;

// ControlZone: zones 1 ... 21 (1 ... 255 on a tpKA2 controller).
ControlPlan PlanZone(uint16_t qm_addr, int16_t qm_type, int zone, int action, int parameter);
// ControlPart on a line controller: partitions 1 ... 8 (1 ... 255 on tpKA2).
ControlPlan PlanPartition(uint16_t qm_addr, int16_t qm_type, int partition, int action);

// ControlPart with controller address 0 (partition by number) or 255 (by
// identifier) on a network controller line: command 0 with the partition's
// identifier, or nothing when no partition matches.
ControlPlan PlanNetworkPartition(std::span<const TQNPart> partitions, int16_t qm_addr,
                                 int part_addr, int action);

// ---------------------------------------------------------------- readers

// ControlReader: actions 0 ... 3 with the low byte of the parameter.
ControlPlan PlanReader(uint16_t qm_addr, int reader, int action, int parameter);

// ---------------------------------------------------------------- controllers

// The rates a controller line may be switched to.
bool IsLineBaudRate(int32_t rate);

// ControlQM for a controller 1 ... 63.
ControlPlan PlanController(uint16_t qm_addr, int action, int32_t parameter);
// ControlQM with the broadcast address: only the set-baud action.
ControlPlan PlanBroadcastBaudRate(int action, int32_t parameter);

// What ControlQM asks of the network controller itself (address 0).
enum class NetworkControllerAction { None, Reset, Clear, SetBaudRate };
NetworkControllerAction PlanNetworkController(int action, int32_t parameter);

}  // namespace kavrin::control
