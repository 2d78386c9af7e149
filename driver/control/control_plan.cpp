/*
 * Turns a control action on a door, gate, turnstile, output, zone, partition, reader or controller
 * into a plan. A plan is a list of commands built by the command layer, plus the mode to remember
 * for passages and the state to show for outputs. Each planner checks the target type and value
 * ranges first and returns an empty plan on any mismatch. Nothing here sends commands or keeps
 * state. The network-controller planner only names an action for the caller to carry out.
 */
#include "driver/control/control_plan.h"

#include <vector>

#include "kavrin/enums.h"

namespace kavrin::control {
namespace {

// Valid passage channels are 1...4.
bool HasChannel(int channel) { return channel >= 1 && channel <= 4; }

// Command 39 on the target's reader; nothing without a usable reader.
PassagePlan Confirm(const PassageTarget& t, bool confirm, int action) {
  PassagePlan plan;
  // A missing reader, or one outside 1...4, gives an empty plan, so the action is neither sent nor
  // remembered.
  if (!t.reader || t.reader->index < 1 || t.reader->index > 4) return plan;
  plan.commands.push_back(command::BuildConfirmPassage(t.qm_addr, t.reader->index, confirm,
                                                       t.reader->waiting_card, t.long_card));
  // Both confirm and deny are remembered as the action that asked for them.
  plan.remember = static_cast<int16_t>(action);
  return plan;
}

// Command 31 on `channel` with `code`. Callers check the channel first: a
// door without one (number 5) must get nothing, channel 5 being no door.
void AddPassage(PassagePlan& plan, const PassageTarget& t, int channel, int code) {
  plan.commands.push_back(command::BuildPassageControl(t.qm_addr, channel, unsigned(code)));
}

}  // namespace

PassagePlan PlanDoor(const PassageTarget& t, int action) {
  PassagePlan plan;
  // Each planner accepts only its own door type, so calling the wrong one yields an empty plan.
  if (t.door_type != tpDoor) return plan;
  switch (action) {
    case tarvo_cc_DrOpen:
    case tarvo_cc_DrLock:
    case tarvo_cc_DrNormal:
    case tarvo_cc_DrUnlock:
      if (!HasChannel(t.channel)) return plan;
      // The action value itself goes out as the command code.
      AddPassage(plan, t, t.channel, action);
      // Opening is momentary; the other actions set a lasting mode.
      if (action != tarvo_cc_DrOpen) plan.remember = static_cast<int16_t>(action);
      return plan;
    case tarvo_cc_DrConfirm:
    case tarvo_cc_DrDeny:
      return Confirm(t, action == tarvo_cc_DrConfirm, action);
    default:
      return plan;
  }
}

PassagePlan PlanGate(const PassageTarget& t, int action) {
  PassagePlan plan;
  if (t.door_type != tpGate) return plan;
  switch (action) {
    case tarvo_cc_GtOpen:
    case tarvo_cc_GtLock:
    case tarvo_cc_GtNormal:
    case tarvo_cc_GtClose:
    case tarvo_cc_GtStop:
      if (!HasChannel(t.channel)) return plan;
      AddPassage(plan, t, t.channel, action);
      if (action != tarvo_cc_GtOpen) plan.remember = static_cast<int16_t>(action);
      return plan;
    case tarvo_cc_GtConfirm:
    case tarvo_cc_GtDeny:
      return Confirm(t, action == tarvo_cc_GtConfirm, action);
    default:
      return plan;
  }
}

PassagePlan PlanTurnstile(const PassageTarget& t, int action) {
  PassagePlan plan;
  if (t.door_type != tpTurnstation) return plan;
  if (action == tarvo_cc_TsConfirm || action == tarvo_cc_TsDeny)
    return Confirm(t, action == tarvo_cc_TsConfirm, action);
  // Entry on the turnstile's first channel, exit on the one after it.
  const int entry = t.channel;
  const int exit = t.channel + 1;
  // Both channels must exist: a turnstile on channel 4 would need exit channel 5 and gets nothing.
  if (!HasChannel(entry) || !HasChannel(exit)) return plan;
  // These branches rely on the entry, exit and all-channel actions each forming a contiguous range
  // of values.
  if (action >= tarvo_cc_TsOpenInp && action <= tarvo_cc_TsUnlockInp) {
    AddPassage(plan, t, entry, action);
  } else if (action >= tarvo_cc_TsOpenOut && action <= tarvo_cc_TsUnlockOut) {
    // The exit code is the action's offset from TsOpenOut, so TsOpenOut itself sends code 0.
    AddPassage(plan, t, exit, action - tarvo_cc_TsOpenOut);
  } else if (action >= tarvo_cc_TsLockAll && action <= tarvo_cc_TsUnlockAll) {
    const int code = action - tarvo_cc_TsLockAll + 1;  // lock 1, normal 2, unlock 3
    AddPassage(plan, t, entry, code);
    AddPassage(plan, t, exit, code);
  } else {
    return plan;
  }
  // Every action from TsNormalInp upward is remembered; this depends on the enum order, and
  // actions below it are only sent.
  if (action >= tarvo_cc_TsNormalInp) plan.remember = static_cast<int16_t>(action);
  return plan;
}

// Channels are assigned over the types of all the given doors in order, so a door's channel
// depends on the doors listed before it.
int PassageChannelOf(std::span<const DoorSlot> doors, int16_t door_addr) {
  std::vector<int> types;
  types.reserve(doors.size());
  for (const DoorSlot& d : doors) types.push_back(d.type);
  const std::vector<int> channels = command::AssignPassageChannels(types);
  // The first door with the address decides; a 0 from the assignment means that door has no
  // channel.
  for (size_t i = 0; i < doors.size() && i < channels.size(); ++i)
    if (doors[i].addr == door_addr)
      return channels[i] == 0 ? command::kNoPassageChannel : channels[i];
  return command::kNoPassageChannel;
}

OutputPlan PlanOutput(uint16_t qm_addr, int out_no, bool group, int action,
                      const command::OutputFormula& formula) {
  OutputPlan plan;
  // Outputs and groups have separate limits; a group number is shifted by kOutputGroupOffset into
  // the output numbering.
  if (out_no < 1 || out_no > (group ? kMaxOutputGroups : kMaxOutputs)) return plan;
  const int output = group ? out_no + command::kOutputGroupOffset : out_no;
  switch (action) {
    case tarvo_cc_OutOff:
      plan.commands.push_back(command::BuildOutputControl(qm_addr, output, 0));
      plan.new_state = 0;
      break;
    case tarvo_cc_OutFormulaOn:
      // A formula that does not fit the command gives an empty plan with new_state untouched.
      if (!command::FitsFormulaCommand(formula)) break;
      // The controller runs the formula; the driver shows the output off
      // until the controller reports it on.
      plan.commands.push_back(command::BuildOutputByFormula(qm_addr, output, formula));
      plan.new_state = 0;
      break;
    case tarvo_cc_OutOn:
      plan.commands.push_back(command::BuildOutputControl(qm_addr, output, 2));
      plan.new_state = 1;
      break;
    case tarvo_cc_OutInvert:
      // Inverting leaves new_state at its default.
      plan.commands.push_back(command::BuildOutputControl(qm_addr, output, 3));
      break;
    default:
      break;
  }
  return plan;
}

namespace {

// Only actions 0 and 1 reach the zone, partition and network-partition builders.
bool IsArmAction(int action) { return action == 0 || action == 1; }
// tpKA2 controllers allow up to 255 zones and 255 partitions; other types allow 21 zones and 8
// partitions.
int ZoneLimit(int16_t qm_type) { return qm_type == tpKA2 ? 255 : 21; }
int PartitionLimit(int16_t qm_type) { return qm_type == tpKA2 ? 255 : 8; }

}  // namespace

ControlPlan PlanZone(uint16_t qm_addr, int16_t qm_type, int zone, int action, int parameter) {
  ControlPlan plan;
  if (!IsArmAction(action) || zone < 1 || zone > ZoneLimit(qm_type)) return plan;
  // kExtendedZoneControllerType selects the alternate builder, while the range check still uses
  // ZoneLimit.
  plan.commands.push_back(
      qm_type == kExtendedZoneControllerType
          ? command::BuildZoneControlType10(qm_addr, zone, unsigned(action), parameter)
          : command::BuildZoneControl(qm_addr, zone, unsigned(action), parameter));
  return plan;
}

ControlPlan PlanPartition(uint16_t qm_addr, int16_t qm_type, int partition, int action) {
  ControlPlan plan;
  if (!IsArmAction(action) || partition < 1 || partition > PartitionLimit(qm_type)) return plan;
  plan.commands.push_back(
      qm_type == kExtendedZoneControllerType
          ? command::BuildPartitionControlType10(qm_addr, partition, unsigned(action))
          : command::BuildPartitionControl(qm_addr, partition, unsigned(action)));
  return plan;
}

ControlPlan PlanNetworkPartition(std::span<const TQNPart> partitions, int16_t qm_addr,
                                 int part_addr, int action) {
  ControlPlan plan;
  // qm_addr 0 selects by partition number and 255 by partition identifier; any other address gives
  // nothing.
  if (!IsArmAction(action) || (qm_addr != 0 && qm_addr != 255)) return plan;
  for (const TQNPart& p : partitions) {
    const bool match =
        qm_addr == 0 ? p.PartNo == part_addr : p.PartID == static_cast<uint32_t>(part_addr);
    if (!match) continue;
    // Action 1 is passed as true and 0 as false; only the first matching partition gets a command.
    plan.commands.push_back(command::BuildNetworkPartitionControl(action == 1, p.PartID));
    break;
  }
  return plan;
}

ControlPlan PlanReader(uint16_t qm_addr, int reader, int action, int parameter) {
  ControlPlan plan;
  if (action < tarvo_cc_RdrLock || action > tarvo_cc_RdrUnRestrict) return plan;
  if (reader < 1 || reader > 4) return plan;
  plan.commands.push_back(
      command::BuildReaderControl(qm_addr, reader, unsigned(action), unsigned(parameter) & 0xFF));
  return plan;
}

bool IsLineBaudRate(int32_t rate) {
  switch (rate) {
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
      return true;
    default:
      return false;
  }
}

ControlPlan PlanController(uint16_t qm_addr, int action, int32_t parameter) {
  ControlPlan plan;
  // Addresses outside 1...63 give an empty plan; the broadcast rate change goes through
  // PlanBroadcastBaudRate.
  if (qm_addr < 1 || qm_addr > 63) return plan;
  switch (action) {
    case tarvo_cc_PanReset:
      plan.commands.push_back(command::BuildReset(qm_addr));
      break;
    case tarvo_cc_PanAPBReset:
      plan.commands.push_back(command::BuildResetAntiPassback(qm_addr));
      break;
    case tarvo_cc_PanClear:
      plan.commands.push_back(command::BuildClear(qm_addr));
      break;
    case tarvo_cc_SetBaud:
      // A rate not in IsLineBaudRate's list, such as 2400, gives an empty plan.
      if (IsLineBaudRate(parameter))
        plan.commands.push_back(command::BuildSetBaudRate(qm_addr, parameter));
      break;
    case tarvo_cc_ResetState:
      plan.commands.push_back(command::BuildResetDeviceStates(qm_addr));
      break;
    case tarvo_cc_ResetPersCounter:
      plan.commands.push_back(command::BuildResetPersonCounters(qm_addr, 0));
      break;
    default:
      break;
  }
  return plan;
}

ControlPlan PlanBroadcastBaudRate(int action, int32_t parameter) {
  ControlPlan plan;
  if (action == tarvo_cc_SetBaud && IsLineBaudRate(parameter))
    plan.commands.push_back(command::BuildSetBaudRate(command::kBroadcastAddress, parameter));
  return plan;
}

// Tells the caller what to do on the network controller; an unlisted action, or a rate outside the
// list, gives None.
NetworkControllerAction PlanNetworkController(int action, int32_t parameter) {
  switch (action) {
    case tarvo_cc_PanReset:
      return NetworkControllerAction::Reset;
    case tarvo_cc_PanClear:
      return NetworkControllerAction::Clear;
    case tarvo_cc_SetBaud:
      return IsLineBaudRate(parameter) ? NetworkControllerAction::SetBaudRate
                                       : NetworkControllerAction::None;
    default:
      return NetworkControllerAction::None;
  }
}

}  // namespace kavrin::control
