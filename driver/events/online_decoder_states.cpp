// Online decoding: controllers' state answers (125, 126, 127 and the object
// states of KA2 controllers) and connection changes.

#include <mutex>

#include "driver/events/online_decoder_impl.h"

namespace kavrin::events::decoding {

using states::ApplyControllerEvent;

// ---------------------------------------------------------------- connection changes

void Decoder::Connection(Bytes m) {
  const auto change = ReadConnectionChange(m);
  if (!change) return Malformed(m, "connection message");
  // The controller address is byte 2 of the message.
  const int addr = m[2];
  const auto target = FindEnabled(net_, addr);
  if (!target) return;
  TQMDevice& d = *target->device;
  int32_t icon = 0;
  std::optional<IconWatch> watch;
  {
    // The watch, the applied change and the icon are taken under one lock hold. The lock is
    // released before SetControllerOffline and taken again for the report.
    std::lock_guard lock(d.state_lock());
    watch = IconWatch::Controller(d, Link(*target), ChangedOnce::Counts);
    ApplyControllerEvent(d.Locked().state, change->code, std::nullopt, props_.AckMode);
    icon = ControllerIcon(*target);
  }
  // The call is stamped with env_.now cut to whole seconds.
  Call(addr, tpCU, 0, change->code, 0, 0, WholeSeconds(env_.now), false, icon);
  out_.online_changes.push_back({net_addr_, static_cast<int16_t>(addr), change->online});
  OnlineChange marked;
  // Only PanDisconnect and PanConnect change the offline mark. For any other code, marked stays
  // empty, with no subdevice reports and no state query.
  if (change->code == tarvo_msg_PanDisconnect || change->code == tarvo_msg_PanConnect)
    marked = SetControllerOffline(net_, static_cast<int16_t>(addr),
                                  change->code == tarvo_msg_PanDisconnect);
  // The controller's own report reflects the offline mark too, and comes
  // before its subdevices'.
  {
    std::lock_guard lock(d.state_lock());
    ReportIfMoved(*watch);
  }
  for (const DevStateReport& r : marked.reports) out_.calls.emplace_back(r);
  if (marked.query_states) out_.query_states.push_back(static_cast<int16_t>(addr));
}

// ---------------------------------------------------------------- state answers

void Decoder::StateAnswer(Bytes m) {
  // Byte 2 names the controller and byte 8 the kind of answer. A short 125 or 126 answer is logged
  // as malformed. 127 answers from non-KA2 controllers and unknown kinds are ignored.
  const auto target = FindEnabled(net_, m[2]);
  if (!target) return;
  TQMDevice& d = *target->device;
  switch (m[8]) {
    case kAllStatesAnswer:
      if (const auto a = ReadAllStates(m)) return AllStates(d, *a);
      return Malformed(m, "state answer 125");
    case kDeviceStatesAnswer:
      if (const auto a = ReadDeviceStates(m)) return DeviceStates(*target, *a);
      return Malformed(m, "state answer 126");
    case kObjectStatesAnswer:
      if (d.qm_type() != tpKA2) return;
      if (const auto a = ReadObjectStates(m)) return ObjectStates(d, *a);
      return;  // other object kinds, or too short
    case kCountersAnswer:
      if (const auto a = ReadCounters(m))
        out_.counters.push_back({net_addr_, d.addr(), a->counters, a->lost_configuration});
      return;
    default:
      return;
  }
}

// Entry i of each list is subdevice address i. Inputs, partitions and doors report only when the
// value changes; outputs report every time. Every door stores the value, but only tpDoor doors
// report.
void Decoder::AllStates(TQMDevice& d, const AllStatesAnswer& a) {
  std::lock_guard lock(d.state_lock());
  auto& rt = d.Locked();
  for (int i = 1; i <= static_cast<int>(a.inputs.size()); ++i) {
    TInput* in = rt.inputs.ItemByAddr(static_cast<int16_t>(i));
    const uint8_t v = a.inputs[static_cast<size_t>(i - 1)];
    if (!in || in->zone_state == v) continue;
    in->zone_state = v;
    Report(d.addr(), tpZone, i, ZoneIcon(d, v), v);
  }
  for (int i = 1; i <= static_cast<int>(a.partitions.size()); ++i) {
    TPart* p = rt.parts.ItemByAddr(static_cast<int16_t>(i));
    const uint8_t v = a.partitions[static_cast<size_t>(i - 1)];
    if (!p || p->state == v) continue;
    p->state = v;
    Report(d.addr(), tpPart, i, ZoneIcon(d, v), v);
  }
  for (int i = 1; i <= static_cast<int>(a.doors.size()); ++i) {
    TDoor* door = d.doors().LockedByAddr(static_cast<int16_t>(i));
    const uint8_t v = a.doors[static_cast<size_t>(i - 1)];
    if (!door || door->Locked().state.zone == v) continue;
    door->Locked().state.zone = v;
    if (door->type() == tpDoor) Report(d.addr(), tpDoor, i, DoorIconLocked(d, *door), v);
  }
  for (int i = 1; i <= static_cast<int>(a.outputs.size()); ++i) {
    TOut* o = rt.outs.ItemByAddr(static_cast<int16_t>(i));
    if (!o) continue;
    o->on = a.outputs[static_cast<size_t>(i - 1)] ? 1 : 0;
    Report(d.addr(), tpOut, i, OutputIcon(d, o->on), 0);
  }
}

void Decoder::DeviceStates(const Target& target, const DeviceStatesAnswer& a) {
  TQMDevice& d = *target.device;
  std::lock_guard lock(d.state_lock());
  auto& rt = d.Locked();
  // Watches on the controller and every door are taken before any state byte is applied, so each
  // report below reflects the whole answer.
  const auto controller = IconWatch::Controller(d, Link(target), ChangedOnce::Counts);
  std::vector<IconWatch> doors;
  for (const auto& door : d.doors().LockedItems())
    doors.push_back(IconWatch::Door(d, *door, ChangedOnce::Counts));

  states::ApplyControllerStateByte(rt.state, a.controller);
  const auto slots = DoorSlots(d);
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    TDoor* door = slots[slot];
    // A turnstile fills two adjacent slots and takes both channel bytes at its first slot. With
    // slots {A, T, T, B}, T gets channels 1 and 2, and slot 2 is skipped.
    if (!door || (slot > 0 && slots[slot - 1] == door)) continue;  // a turnstile's second slot
    std::optional<uint8_t> second;
    if (door->type() == tpTurnstation && slot + 1 < slots.size()) second = a.channels[slot + 1];
    states::ApplyDoorStateBytes(door->Locked().state, door->type(), a.channels[slot], second);
  }

  ReportIfMoved(controller);
  for (const IconWatch& door : doors) ReportIfMoved(door);
  // Cleared only after the answer has been fully applied and reported.
  rt.awaiting_first_state = false;
}

void Decoder::ObjectStates(TQMDevice& d, const ObjectStatesAnswer& a) {
  std::lock_guard lock(d.state_lock());
  auto& rt = d.Locked();
  // Values cover consecutive addresses from a.first; first 5 with three values means 5, 6 and 7.
  // Kind 1 is inputs, kind 6 is partitions and any other kind is outputs. A configured item is
  // always reported.
  for (size_t k = 0; k < a.values.size(); ++k) {
    const int number = a.first + static_cast<int>(k);
    const auto addr = static_cast<int16_t>(number);
    const uint8_t v = a.values[k];
    if (a.kind == 1) {
      if (TInput* in = rt.inputs.ItemByAddr(addr)) {
        in->zone_state = v;
        Report(d.addr(), tpZone, number, ZoneIcon(d, v), v);
      }
    } else if (a.kind == 6) {
      if (TPart* p = rt.parts.ItemByAddr(addr)) {
        p->state = v;
        Report(d.addr(), tpPart, number, ZoneIcon(d, v), v);
      }
    } else if (TOut* o = rt.outs.ItemByAddr(addr)) {
      o->on = v;
      Report(d.addr(), tpOut, number, OutputIcon(d, o->on), 0);
    }
  }
}

}  // namespace kavrin::events::decoding
