#include "driver/events/online_decoder.h"

#include <array>
#include <mutex>
#include <optional>

#include "driver/command/command_builders.h"
#include "driver/events/card_numbers.h"
#include "driver/events/event_codes.h"
#include "driver/events/event_time.h"
#include "driver/events/message_fields.h"
#include "driver/model/device_states.h"
#include "driver/model/network_topology.h"
#include "driver/model/qm_device.h"

namespace kavrin::events {
namespace {

using states::ApplyControllerEvent;

constexpr int kMaxControllerAddr = 63;

// A controller the message names, with what its icon needs of the link
// (asked before the state lock is taken).
struct Target {
  com::ComPtr<TQMDevice> device;
  bool reachable = false;
};

std::optional<Target> FindEnabled(TQMNet& net, int addr) {
  if (addr < 1 || addr > kMaxControllerAddr) return std::nullopt;
  com::ComPtr<TQMDevice> device;
  {
    std::lock_guard lock(net.Anchor()->state);
    const auto set = LockedControllers(*net.Anchor());
    device = com::ComPtr<TQMDevice>(set ? set->ByAddr(static_cast<int16_t>(addr)) : nullptr);
  }
  if (!device || !device->enabled()) return std::nullopt;
  const bool reachable = device->LinkReportsOnline();
  return Target{device, reachable};
}

bool IsPanelType(int16_t qm_type) {
  return qm_type == tpTP1 || qm_type == tpTQV || qm_type == tpTP2;
}

// The doors in the controller's four passage channels (slots 0 ... 3); a
// turnstile fills two. With the state lock held.
std::array<TDoor*, 4> DoorSlots(TQMDevice& device) {
  std::array<TDoor*, 4> slots{};
  const auto& doors = device.doors().LockedItems();
  std::vector<int> types;
  types.reserve(doors.size());
  for (const auto& d : doors) types.push_back(d->type());
  const std::vector<int> channels = command::AssignPassageChannels(types);
  for (size_t i = 0; i < doors.size(); ++i) {
    const int c = channels[i];
    if (c < 1 || c > 4) continue;
    slots[static_cast<size_t>(c - 1)] = doors[i].get();
    if (doors[i]->type() == tpTurnstation && c < 4) slots[static_cast<size_t>(c)] = doors[i].get();
  }
  return slots;
}

// One decoding of one message on one network.
class Decoder {
 public:
  Decoder(TQMNet& net, const DecodeEnvironment& env, DecodeOutcome& out)
      : net_(net), env_(env), out_(out), props_(net.Properties()), net_addr_(net.addr()) {
    link_online_ = net.LinkOnline();
    ethernet_subnet_ = IsEthernetSubNet(net.Traits());
    tables_ = {env.card_size_code, props_.CardSize, env.cards.get(), env.ops_users.get()};
  }

  void Run(Bytes m) {
    switch (ClassifyMessage(m)) {
      case MessageKind::QnEvent:
        return QnEvent(m);
      case MessageKind::QnRecord:
        return QnRecordMessage(m);
      case MessageKind::PartitionStates:
        return PartitionStates(m);
      case MessageKind::StateAnswer:
        return StateAnswer(m);
      case MessageKind::Extended:
        return Extended(m);
      case MessageKind::Classic:
        return Classic(m);
      case MessageKind::Connection:
        return Connection(m);
      case MessageKind::Unknown:
        return;
    }
  }

 private:
  // ------------------------------------------------------------ helpers

  void Malformed(Bytes m, const char* form) {
    out_.errors.push_back("DecodeOnlineMessage: " + std::to_string(m.size()) +
                          "-byte message too short for a " + form);
  }

  void Call(int16_t net, int qm, int16_t type, int dev, int32_t code, uint64_t card, uint64_t pin,
            const tarvo::CivilTime& t, bool old, int32_t state) {
    out_.calls.emplace_back(TTarvoMessage{
        net, static_cast<int16_t>(qm), type, static_cast<int16_t>(dev), code, card, pin,
        static_cast<int16_t>(t.year), static_cast<int16_t>(t.month), static_cast<int16_t>(t.day),
        static_cast<int16_t>(t.hour), static_cast<int16_t>(t.minute),
        static_cast<int16_t>(t.second), old, static_cast<int16_t>(state)});
  }
  void Call(int qm, int16_t type, int dev, int32_t code, uint64_t card, uint64_t pin,
            const tarvo::CivilTime& t, bool old, int32_t state) {
    Call(net_addr_, qm, type, dev, code, card, pin, t, old, state);
  }

  void Report(int16_t net, int qm, int16_t type, int dev, int32_t state, int32_t zone) {
    out_.calls.emplace_back(DevStateReport{net, static_cast<int16_t>(qm), type,
                                           static_cast<int16_t>(dev), static_cast<int16_t>(state),
                                           static_cast<int16_t>(zone)});
  }
  void Report(int qm, int16_t type, int dev, int32_t state, int32_t zone) {
    Report(net_addr_, qm, type, dev, state, zone);
  }

  CardResult Noted(CardResult r) {
    if (!r.error.empty()) out_.errors.push_back(r.error);
    return r;
  }

  // With the state lock held.
  int32_t ControllerIcon(const Target& t) const {
    const auto& s = t.device->Locked().state;
    return states::ControllerIcon(
        s, states::ControllerLinkView{link_online_, ethernet_subnet_, t.reachable && !s.offline});
  }
  static int32_t DoorIcon(TQMDevice& d, TDoor& door) {
    return states::DoorIcon(door.Locked().state, door.type(), d.Locked().state.offline);
  }
  static int32_t ZoneIcon(TQMDevice& d, int zone_state) {
    return states::ZoneIcon(zone_state, d.Locked().state.offline);
  }
  static int32_t OutputIcon(TQMDevice& d, int on) {
    return states::OutputIcon(on, d.Locked().state.offline);
  }

  // The door a reader belongs to and whether it is the door's exit reader.
  struct ReaderDoor {
    TReader* reader = nullptr;
    TDoor* door = nullptr;
    bool exit = false;
  };
  static ReaderDoor DoorOfReader(TQMDevice& d, int reader_addr) {
    ReaderDoor rd;
    rd.reader = d.readers().LockedByAddr(static_cast<int16_t>(reader_addr));
    if (!rd.reader) return rd;
    rd.door = d.doors().LockedByAddr(rd.reader->parent_door());
    rd.exit = rd.door && rd.door->Locked().exit_reader == rd.reader->addr();
    return rd;
  }

  static void ClearWaiting(TReader* reader) {
    if (!reader) return;
    reader->Locked().waiting = false;
    reader->Locked().waiting_card = 0;
  }

  // What every door event does to the door: the readers' waiting cards,
  // its state and its passage bookkeeping.
  void ApplyDoor(TQMDevice& d, TDoor& door, int32_t code, uint64_t card, com::DATE time, bool old,
                 std::optional<uint8_t> state_byte) {
    if (ClearsWaitingCards(code)) {
      auto& links = door.Locked();
      ClearWaiting(d.readers().LockedByAddr(links.entry_reader));
      ClearWaiting(d.readers().LockedByAddr(links.exit_reader));
    }
    states::ApplyDoorEvent(door.Locked().state, door.type(), code, state_byte, std::nullopt,
                           props_.AckMode);
    door.Locked().histories.Record(code, card, time, old);
  }

  // A reader class event (classic card classes, extended reader events):
  // the code by the reader's role and the class's own effect.
  struct ReaderOutcome {
    int32_t code = 0;
    uint64_t card = 0, pin = 0;
  };
  ReaderOutcome ReaderEvent(const ReaderClassRow& row, const ReaderDoor& rd, uint64_t card,
                            uint32_t code24) {
    ReaderOutcome o{rd.exit ? row.exit : row.entry, card, 0};
    const auto alternative = [&] { o.code = rd.exit ? row.alt_exit : row.alt_entry; };
    switch (row.effect) {
      case ReaderClassEffect::CardKnownOrNot:
        if (!CardKnown(card, tables_)) alternative();
        break;
      case ReaderClassEffect::PinCode:
        o.pin = PinFromCode(code24, props_.CardSize);
        o.card = 0;
        break;
      case ReaderClassEffect::Retention:
        if (rd.reader && rd.reader->retention_mode() && !rd.reader->Locked().retention)
          alternative();
        break;
      default:
        break;
    }
    return o;
  }
  static void ReaderAfterEvent(const ReaderClassRow& row, const ReaderDoor& rd, uint64_t card) {
    if (!rd.reader) return;
    if (row.effect == ReaderClassEffect::RememberWaiting) {
      rd.reader->Locked().waiting = true;
      rd.reader->Locked().waiting_card = card;
    } else if (row.effect == ReaderClassEffect::ClearWaiting) {
      ClearWaiting(rd.reader);
    }
  }

  // ------------------------------------------------------------ network controller records

  bool HasControllers() {
    std::lock_guard lock(net_.Anchor()->state);
    const auto set = LockedControllers(*net_.Anchor());
    return set && !set->items().empty();
  }

  void QnEvent(Bytes m) {
    const auto r = ReadQnEventRecord(m);
    if (!r) return Malformed(m, "network controller event");
    const auto code = QnEventMessage(r->code);
    if (!code) return;
    if (r->code == 200 || r->code == 201) {
      if (!env_.host_has_events4 || !HasControllers()) return;
      out_.net_log.emplace_back(r->code == 200 ? "COM-порт закрыт" : "COM-порт открыт");
    }
    if (r->code == 14) net_.SetNetworkControllerState(false);
    if (r->code == 15) net_.SetNetworkControllerState(true);
    const tarvo::CivilTime t = QnEventTime(r->date, env_.now);
    Call(0, tpCU, 0, *code, 0, 0, t, false, net_.NetworkIconState());
  }

  void QnRecordMessage(Bytes m) {
    const auto r = ReadQnRecord(m);
    if (!r) return Malformed(m, "network controller record");
    if (r->partition) QnPartition(*r->partition);
    if (r->access) QnAccess(*r->access);
  }

  tarvo::CivilTime TimeOf(const tarvo::CivilTime& fields) const {
    return QnEventTime(fields, env_.now);
  }

  void QnPartition(const QnPartitionRecord& r) {
    const uint64_t card = Noted(WidenQnCard(r.card, tables_)).card;
    const tarvo::CivilTime t = TimeOf(r.date);
    TQNPart part;
    {
      std::lock_guard lock(net_.Anchor()->state);
      TQNPart* found = net_.Anchor()->qn_parts.ByPartID(r.part_id);
      if (!found) return;
      if (!found->owned_by_controller()) found->icon = QnPartitionIcon(r.state);
      part = *found;
    }
    if (part.owned_by_controller()) {
      const auto target = FindEnabled(net_, part.qm_addr);
      if (!target) return;
      TQMDevice& d = *target->device;
      std::lock_guard lock(d.state_lock());
      const TPart* p = d.Locked().parts.ItemByAddr(part.qm_part_addr);
      if (!p) return;
      if (const auto code = QnPartitionEventMessage(r.code, true))
        Call(d.addr(), tpPart, p->addr, *code, card, 0, t, false, ZoneIcon(d, p->state));
      return;
    }
    const int16_t type = part.group() ? tpPartGroup : tpPart;
    if (const auto code = QnPartitionEventMessage(r.code, false))
      Call(0, type, part.PartAddr, *code, card, 0, t, false, part.icon);
    else if (r.code == 0)
      Report(0, type, part.PartAddr, part.icon, 0);
  }

  void QnAccess(const QnAccessRecord& r) {
    const auto codes = QnAccessMessage(r.event_class);
    if (!codes) return;
    // Bit 6 names a controller of the Ethernet sub-network this network
    // controller carries; the report then names that sub-network.
    com::ComPtr<TQMNet> slave;
    TQMNet* net = &net_;
    int addr = r.controller;
    if (addr & 0x40) {
      slave = net_.Slave();
      if (!slave) return;
      net = slave.get();
      addr &= ~0x40;
    }
    const auto target = FindEnabled(*net, addr);
    if (!target) return;
    const int16_t net_addr = net->addr();
    const uint64_t card = Noted(WidenQnCard(r.card, tables_)).card;
    const tarvo::CivilTime t = TimeOf(r.date);
    TQMDevice& d = *target->device;
    if (IsPanelType(d.qm_type()))
      return Call(net_addr, addr, tpCU, addr, codes->panel, card, 0, t, false, 0);
    std::lock_guard lock(d.state_lock());
    const ReaderDoor rd = DoorOfReader(d, r.reader);
    if (!rd.door) return;
    Call(net_addr, addr, tpDoor, rd.door->addr(), rd.exit ? codes->exit : codes->entry, card, 0, t,
         false, DoorIcon(d, *rd.door));
  }

  void PartitionStates(Bytes m) {
    const auto items = ReadPartitionStates(m);
    if (!items) return Malformed(m, "partition-state answer");
    std::lock_guard lock(net_.Anchor()->state);
    for (const PartitionStateItem& item : *items) {
      TQNPart* part = net_.Anchor()->qn_parts.ByPartID(item.part_id);
      if (!part || part->owned_by_controller()) continue;
      part->icon = QnPartitionIcon(item.state);
      Report(0, part->group() ? tpPartGroup : tpPart, part->PartAddr, part->icon, 0);
    }
  }

  // ------------------------------------------------------------ connection changes

  void Connection(Bytes m) {
    const auto change = ReadConnectionChange(m);
    if (!change) return Malformed(m, "connection message");
    const int addr = m[2];
    const auto target = FindEnabled(net_, addr);
    if (!target) return;
    int32_t icon = 0;
    {
      std::lock_guard lock(target->device->state_lock());
      ApplyControllerEvent(target->device->Locked().state, change->code, std::nullopt,
                           props_.AckMode);
      icon = ControllerIcon(*target);
    }
    Call(addr, tpCU, 0, change->code, 0, 0, WholeSeconds(env_.now), false, icon);
    out_.online_changes.push_back({net_addr_, static_cast<int16_t>(addr), change->online});
    if (change->code != tarvo_msg_PanDisconnect && change->code != tarvo_msg_PanConnect) return;
    OnlineChange marked = SetControllerOffline(net_, static_cast<int16_t>(addr),
                                               change->code == tarvo_msg_PanDisconnect);
    for (const DevStateReport& r : marked.reports) out_.calls.emplace_back(r);
    if (marked.query_states) out_.query_states.push_back(static_cast<int16_t>(addr));
  }

  // ------------------------------------------------------------ state answers

  void StateAnswer(Bytes m) {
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

  void AllStates(TQMDevice& d, const AllStatesAnswer& a) {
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
      if (door->type() == tpDoor) Report(d.addr(), tpDoor, i, DoorIcon(d, *door), v);
    }
    for (int i = 1; i <= static_cast<int>(a.outputs.size()); ++i) {
      TOut* o = rt.outs.ItemByAddr(static_cast<int16_t>(i));
      if (!o) continue;
      o->on = a.outputs[static_cast<size_t>(i - 1)] ? 1 : 0;
      Report(d.addr(), tpOut, i, OutputIcon(d, o->on), 0);
    }
  }

  void DeviceStates(const Target& target, const DeviceStatesAnswer& a) {
    TQMDevice& d = *target.device;
    std::lock_guard lock(d.state_lock());
    auto& rt = d.Locked();
    const auto& doors = d.doors().LockedItems();
    const int32_t controller_before =
        states::PreviousStateForReport(rt.state.state_changed_once, ControllerIcon(target));
    std::vector<int32_t> doors_before;
    for (const auto& door : doors)
      doors_before.push_back(states::PreviousStateForReport(door->Locked().state.state_changed_once,
                                                            DoorIcon(d, *door)));

    states::ApplyControllerStateByte(rt.state, a.controller);
    const auto slots = DoorSlots(d);
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      TDoor* door = slots[slot];
      if (!door || (slot > 0 && slots[slot - 1] == door)) continue;  // a turnstile's second slot
      std::optional<uint8_t> second;
      if (door->type() == tpTurnstation && slot + 1 < slots.size()) second = a.channels[slot + 1];
      states::ApplyDoorStateBytes(door->Locked().state, door->type(), a.channels[slot], second);
    }

    const int32_t controller_after = ControllerIcon(target);
    if (controller_after != controller_before) Report(d.addr(), tpCU, 0, controller_after, 0);
    for (size_t i = 0; i < doors.size(); ++i) {
      const int32_t after = DoorIcon(d, *doors[i]);
      if (after != doors_before[i])
        Report(d.addr(), tpDoor, doors[i]->addr(), after, doors[i]->Locked().state.zone);
    }
    rt.awaiting_first_state = false;
  }

  void ObjectStates(TQMDevice& d, const ObjectStatesAnswer& a) {
    std::lock_guard lock(d.state_lock());
    auto& rt = d.Locked();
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

  // ------------------------------------------------------------ object events

  // Inputs, partitions, outputs and output groups, shared by the classic and
  // the extended form. Returns false when the code has no message.
  bool InputEvent(TQMDevice& d, int number, int raw_code, std::optional<uint8_t> state_byte,
                  const tarvo::CivilTime& t, bool old) {
    const auto code = InputEventMessage(raw_code);
    if (!code) return false;
    TInput* in = d.Locked().inputs.ItemByAddr(static_cast<int16_t>(number));
    int32_t icon = states::kUnknownDeviceState;
    if (in) {
      in->zone_state =
          state_byte ? states::ZoneStateFromByte(*state_byte) : states::ZoneStateFromEvent(*code);
      icon = ZoneIcon(d, in->zone_state);
    }
    Call(d.addr(), tpZone, number, *code, 0, 0, t, old, icon);
    return true;
  }

  void PartitionEvent(TQMDevice& d, int number, int raw_code, std::optional<uint8_t> state_byte,
                      const tarvo::CivilTime& t, bool old) {
    const auto code = PartitionEventMessage(raw_code);
    if (!code) return;
    TPart* p = d.Locked().parts.ItemByAddr(static_cast<int16_t>(number));
    int32_t icon = states::kUnknownDeviceState;
    if (p) {
      if (state_byte) p->state = states::ZoneStateFromByte(*state_byte);
      icon = ZoneIcon(d, p->state);
    }
    Call(d.addr(), tpPart, number, *code, 0, 0, t, old, icon);
  }

  template <class Item>
  void OutputEvent(TQMDevice& d, SubdeviceList<Item>& list, int16_t type, int number, int raw_code,
                   const tarvo::CivilTime& t, bool old) {
    const auto code = OutputEventMessage(raw_code);
    if (!code) return;
    Item* o = list.ItemByAddr(static_cast<int16_t>(number));
    int32_t icon = states::kUnknownDeviceState;
    if (o) {
      o->on = states::OutputStateAfterEvent(o->on, *code);
      icon = OutputIcon(d, o->on);
    }
    Call(d.addr(), type, number, *code, 0, 0, t, old, icon);
  }

  void ControllerEvent(const Target& target, int raw_code, std::optional<uint8_t> state_byte,
                       const tarvo::CivilTime& t, bool old) {
    const auto code = ControllerEventMessage(raw_code);
    if (!code) return;
    TQMDevice& d = *target.device;
    ApplyControllerEvent(d.Locked().state, *code, state_byte, props_.AckMode);
    Call(d.addr(), tpCU, 0, *code, 0, 0, t, old, ControllerIcon(target));
  }

  void DoorCodeEvent(TQMDevice& d, TDoor* door, std::optional<int32_t> code, uint64_t card,
                     uint64_t pin, const tarvo::CivilTime& t, bool old,
                     std::optional<uint8_t> state_byte) {
    if (!door || !code) return;
    ApplyDoor(d, *door, *code, card, ToAutomationDate(t), old, state_byte);
    Call(d.addr(), tpDoor, door->addr(), *code, card, pin, t, old, DoorIcon(d, *door));
  }

  // ------------------------------------------------------------ classic records

  void Classic(Bytes m) {
    const auto r = ReadClassicRecord(m);
    if (!r) return Malformed(m, "classic event record");
    if ((r->event_class & 0xF8) == 0) return;
    const auto target = FindEnabled(net_, r->address);
    if (!target) return;
    const tarvo::CivilTime t =
        ControllerEventTime(r->month, r->day, r->hour, r->minute, r->second, env_.now);
    const com::DATE time = ToAutomationDate(t);
    TQMDevice& d = *target->device;
    std::lock_guard lock(d.state_lock());
    const uint64_t card =
        r->event_class == 0xF8 ? ObjectEvent(*target, *r, t, time) : CardClassEvent(d, *r, t, time);
    d.Locked().last_classic = {true, r->event_class, card, time};
  }

  // Class 0xF8; returns the card the event carries (a PIN entry's card).
  uint64_t ObjectEvent(const Target& target, const ClassicRecord& r, const tarvo::CivilTime& t,
                       com::DATE time) {
    TQMDevice& d = *target.device;
    auto& rt = d.Locked();
    const int s = r.subject;
    const bool old = r.old_event;
    if (s < 21) {
      InputEvent(d, s + 1, r.code, s < 15 ? r.state : std::nullopt, t, old);
    } else if (s >= 24 && s <= 31) {
      PartitionEvent(d, s - 23, r.code, r.state, t, old);
    } else if ((s & 0xE0) == 0x20) {
      const int i = s & 0x1F;
      if (i > 17)
        OutputEvent(d, rt.out_groups, tpGroup, i - 17, r.code, t, old);
      else
        OutputEvent(d, rt.outs, tpOut, i + 1, r.code, t, old);
    } else if ((s & 0xF8) == 0x48) {
      const ReaderDoor rd = DoorOfReader(d, (s & 3) + 1);
      // A PIN entered after a card: the card read in the same second.
      const auto& last = rt.last_classic;
      const uint64_t card =
          last.present && last.event_class >= 0xD0 && last.event_class <= 0xD7 && last.time == time
              ? last.card
              : 0;
      DoorCodeEvent(d, rd.door, ReaderArmEventMessage(r.code, rd.exit), card, 0, t, old,
                    std::nullopt);
      return card;
    } else if ((s & 0xF0) == 0x50) {
      DoorCodeEvent(d, DoorSlots(d)[static_cast<size_t>(s & 3)], DoorObjectEventMessage(r.code), 0,
                    0, t, old, r.state);
    } else if (s == 255) {
      if ((r.code == 3 || r.code == 5) && r.param1 == 1) {
        rt.pc_counters = {};
        out_.counters_reset.push_back(d.addr());
      }
      ControllerEvent(target, r.code, r.state, t, old);
    }
    return 0;
  }

  // Card and reader classes; returns the decoded card.
  uint64_t CardClassEvent(TQMDevice& d, const ClassicRecord& r, const tarvo::CivilTime& t,
                          com::DATE time) {
    uint64_t card = Noted(CardFromCode(r.Code24(), r.card_extension, tables_)).card;
    const int c = r.event_class;
    const bool old = r.old_event;
    if (IsDoorClass(c)) {
      TDoor* door = DoorSlots(d)[static_cast<size_t>((c >> 1) & 3)];
      const bool exit = c & 1;
      int32_t code = 0;
      switch (c & 0xF8) {
        case 0x08:
          if (exit && r.code == 0 && r.subject == 0 && r.param1 == 0) {
            code = tarvo_msg_DrOutKnobOut;
            card = 0;
          } else if (door) {
            code = door->Locked().histories.RefinePassage(
                exit ? tarvo_msg_DrOut : tarvo_msg_DrEntrance, card, time, old);
          }
          break;
        case 0x10:
          code = exit ? tarvo_msg_DrCompultOut : tarvo_msg_DrCompultIn;
          break;
        case 0xA0:
          code = exit ? tarvo_msg_DrLastExit : tarvo_msg_DrFirstEntrance;
          break;
        default:
          code = exit ? tarvo_msg_DrLastExitAccLev : tarvo_msg_DrFirstEntranceAccLev;
          break;
      }
      DoorCodeEvent(d, door, code, card, 0, t, old, std::nullopt);
      return card;
    }
    const auto row = ReaderClassMessage(c);
    const ReaderDoor rd = DoorOfReader(d, (c & 3) + 1);
    if (!row || !rd.door) return card;
    const ReaderOutcome o = ReaderEvent(*row, rd, card, r.Code24());
    DoorCodeEvent(d, rd.door, o.code, o.card, o.pin, t, old, std::nullopt);
    ReaderAfterEvent(*row, rd, o.card);
    return o.card;
  }

  // ------------------------------------------------------------ extended records

  void Extended(Bytes m) {
    const auto r = ReadExtendedRecord(m);
    if (!r) return Malformed(m, "extended event record");
    if (r->subject_kind < 1 || r->subject_kind > 7) return;
    // Subject 32768 has no device address the host can be given.
    const auto kind = static_cast<ExtendedSubject>(r->subject_kind);
    if (r->subject_number > INT16_MAX && kind != ExtendedSubject::Controller)
      return out_.net_log.push_back("DecodeOnlineMessage: extended record names subject " +
                                    std::to_string(r->subject_number) + "; dropped");
    const auto target = FindEnabled(net_, r->address);
    if (!target) return;
    const tarvo::CivilTime t =
        ControllerEventTime(r->month, r->day, r->hour, r->minute, r->second, env_.now);
    TQMDevice& d = *target->device;
    auto& rt = d.Locked();
    const int n = r->subject_number;
    const bool old = r->old_event;
    std::lock_guard lock(d.state_lock());
    switch (static_cast<ExtendedSubject>(r->subject_kind)) {
      case ExtendedSubject::Input:
        if (r->partition != 255) ExtendedInputPartition(d, *r);
        InputEvent(d, n, r->code, r->state, t, old);
        break;
      case ExtendedSubject::Reader: {
        if (r->code < 3 || r->code > 28) break;
        const auto row = ReaderClassMessage(ExtendedReaderClass(r->code));
        const ReaderDoor rd = DoorOfReader(d, n);
        if (!row || !rd.door) break;
        const ReaderOutcome o = ReaderEvent(*row, rd, 0, 0);
        DoorCodeEvent(d, rd.door, o.code, o.card, o.pin, t, old, std::nullopt);
        ReaderAfterEvent(*row, rd, o.card);
        break;
      }
      case ExtendedSubject::Door: {
        TDoor* door = d.doors().LockedByAddr(static_cast<int16_t>(n));
        auto code = ExtendedDoorEventMessage(r->code);
        if (door && code && IsExtendedPassage(r->code))
          code = door->Locked().histories.RefinePassage(*code, 0, ToAutomationDate(t), old);
        DoorCodeEvent(d, door, code, 0, 0, t, old, r->state);
        break;
      }
      case ExtendedSubject::Output:
        OutputEvent(d, rt.outs, tpOut, n, r->code, t, old);
        break;
      case ExtendedSubject::OutputGroup:
        OutputEvent(d, rt.out_groups, tpGroup, n, r->code, t, old);
        break;
      case ExtendedSubject::Partition:
        PartitionEvent(d, n, r->code, r->state, t, old);
        break;
      case ExtendedSubject::Controller:
        ControllerEvent(*target, r->code, r->state, t, old);
        break;
    }
  }

  // The partition an input event names takes its new state.
  void ExtendedInputPartition(TQMDevice& d, const ExtendedRecord& r) {
    TPart* p = d.Locked().parts.ItemByAddr(static_cast<int16_t>(r.partition));
    if (!p) return;
    p->state = states::ZoneStateFromByte(r.partition_state);
    Report(d.addr(), tpPart, p->addr, ZoneIcon(d, p->state), p->state);
  }

  TQMNet& net_;
  const DecodeEnvironment& env_;
  DecodeOutcome& out_;
  const NetworkProperties props_;
  const int16_t net_addr_;
  bool link_online_ = false;
  bool ethernet_subnet_ = false;
  CardTables tables_;
};

}  // namespace

DecodeOutcome DecodeOnlineMessage(TQMNet& net, std::span<const uint8_t> message,
                                  const DecodeEnvironment& env) {
  DecodeOutcome out;
  Decoder(net, env, out).Run(message);
  return out;
}

std::vector<uint8_t> ConnectionMessage(int16_t qm_addr, bool online) {
  return {static_cast<uint8_t>(online ? 0xAA : 0x55),
          0x00,
          static_cast<uint8_t>(qm_addr),
          0x10,
          0x7F,
          0,
          0,
          0,
          0,
          0,
          0};
}

}  // namespace kavrin::events
