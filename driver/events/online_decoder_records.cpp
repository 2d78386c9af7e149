// Online decoding: classic and extended event records and the object events
// (inputs, partitions, outputs, the controller, doors) both forms share.

#include <mutex>

#include "driver/events/online_decoder_impl.h"

namespace kavrin::events::decoding {

using states::ApplyControllerEvent;

// ---------------------------------------------------------------- object events

namespace {

// These overloads let OutputEvent's template pick the right watch from the item type (output or
// output group).
IconWatch Watch(TQMDevice& d, TOut& output) { return IconWatch::Output(d, output); }
IconWatch Watch(TQMDevice& d, TOutGroup& group) { return IconWatch::OutputGroup(d, group); }

}  // namespace

// An unmapped code returns false and reports nothing. An input number with no configured input is
// still reported, with kUnknownDeviceState and no state report. The watch is taken before the
// state is set, so ReportIfMoved compares the state before and after. The caller holds the state
// lock.
bool Decoder::InputEvent(TQMDevice& d, int number, int raw_code, std::optional<uint8_t> state_byte,
                         const tarvo::CivilTime& t, bool old) {
  const auto code = InputEventMessage(raw_code);
  if (!code) return false;
  TInput* in = d.Locked().inputs.ItemByAddr(static_cast<int16_t>(number));
  int32_t icon = states::kUnknownDeviceState;
  std::optional<IconWatch> watch;
  if (in) {
    watch = IconWatch::Input(d, *in, ChangedOnce::Counts);
    // A state byte, when given, wins over the state implied by the event code.
    in->zone_state =
        state_byte ? states::ZoneStateFromByte(*state_byte) : states::ZoneStateFromEvent(*code);
    icon = ZoneIcon(d, in->zone_state);
  }
  Call(d.addr(), tpZone, number, *code, 0, 0, t, old, icon);
  ReportIfMoved(watch);
  return true;
}

// Unlike InputEvent, the partition's state changes only when a state byte comes with the record.
// Without one, the icon shows the stored state.
void Decoder::PartitionEvent(TQMDevice& d, int number, int raw_code,
                             std::optional<uint8_t> state_byte, const tarvo::CivilTime& t,
                             bool old) {
  const auto code = PartitionEventMessage(raw_code);
  if (!code) return;
  TPart* p = d.Locked().parts.ItemByAddr(static_cast<int16_t>(number));
  int32_t icon = states::kUnknownDeviceState;
  std::optional<IconWatch> watch;
  if (p) {
    watch = IconWatch::Partition(d, *p);
    if (state_byte) p->state = states::ZoneStateFromByte(*state_byte);
    icon = ZoneIcon(d, p->state);
  }
  Call(d.addr(), tpPart, number, *code, 0, 0, t, old, icon);
  ReportIfMoved(watch);
}

template <class Item>
void Decoder::OutputEvent(TQMDevice& d, SubdeviceList<Item>& list, int16_t type, int number,
                          int raw_code, const tarvo::CivilTime& t, bool old) {
  const auto code = OutputEventMessage(raw_code);
  if (!code) return;
  Item* o = list.ItemByAddr(static_cast<int16_t>(number));
  int32_t icon = states::kUnknownDeviceState;
  std::optional<IconWatch> watch;
  if (o) {
    watch = Watch(d, *o);
    // Output records carry no state byte, so the new on value is derived from the old one and the
    // event code.
    o->on = states::OutputStateAfterEvent(o->on, *code);
    icon = OutputIcon(d, o->on);
  }
  Call(d.addr(), type, number, *code, 0, 0, t, old, icon);
  ReportIfMoved(watch);
}

void Decoder::ControllerEvent(const Target& target, int raw_code, std::optional<uint8_t> state_byte,
                              const tarvo::CivilTime& t, bool old) {
  const auto code = ControllerEventMessage(raw_code);
  if (!code) return;
  TQMDevice& d = *target.device;
  const auto watch = IconWatch::Controller(d, Link(target), ChangedOnce::Counts);
  // How the event changes the controller state depends on the network's AckMode.
  ApplyControllerEvent(d.Locked().state, *code, state_byte, props_.AckMode);
  Call(d.addr(), tpCU, 0, *code, 0, 0, t, old, ControllerIcon(target));
  ReportIfMoved(watch);
}

void Decoder::DoorCodeEvent(TQMDevice& d, TDoor* door, std::optional<int32_t> code, uint64_t card,
                            uint64_t pin, const tarvo::CivilTime& t, bool old,
                            std::optional<uint8_t> state_byte) {
  // A missing door, such as an empty slot, or an unmapped code drops the event with no
  // bookkeeping.
  if (!door || !code) return;
  const auto watch = IconWatch::Door(d, *door, ChangedOnce::Counts);
  ApplyDoor(d, *door, *code, card, ToAutomationDate(t), old, state_byte);
  Call(d.addr(), tpDoor, door->addr(), *code, card, pin, t, old, DoorIconLocked(d, *door));
  ReportIfMoved(watch);
}

// ---------------------------------------------------------------- classic records

void Decoder::Classic(Bytes m) {
  const auto r = ReadClassicRecord(m);
  if (!r) return Malformed(m, "classic event record");
  // Classes 0 to 7 carry no event and are ignored.
  if ((r->event_class & 0xF8) == 0) return;
  const auto target = FindEnabled(net_, r->address);
  if (!target) return;
  const tarvo::CivilTime t =
      ControllerEventTime(r->month, r->day, r->hour, r->minute, r->second, env_.now);
  const com::DATE time = ToAutomationDate(t);
  TQMDevice& d = *target->device;
  // The lock covers the decoding and the last_classic note, so a later PIN event sees this
  // record's card and time.
  std::lock_guard lock(d.state_lock());
  const uint64_t card =
      r->event_class == 0xF8 ? ObjectEvent(*target, *r, t, time) : CardClassEvent(d, *r, t, time);
  // Every classic record overwrites last_classic, including object events. A second PIN after one
  // card therefore finds class 0xF8 and gets no card.
  d.Locked().last_classic = {true, r->event_class, card, time};
}

// Subjects map by range: 0–20 are inputs 1–21, and only subjects below 15 pass a state byte. 24–31
// are partitions 1–8. In 0x20–0x3F, the low five bits 0–17 are outputs 1–18 and 18–31 are output
// groups 1–14. 0x48–0x4F are arm events of readers 1–4. 0x50–0x5F are door events of slots 0–3.
// 255 is the controller. Any other subject, such as 21–23, does nothing and returns 0.
uint64_t Decoder::ObjectEvent(const Target& target, const ClassicRecord& r,
                              const tarvo::CivilTime& t, com::DATE time) {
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
    DoorCodeEvent(d, DoorSlots(d)[static_cast<size_t>(s & 3)], DoorObjectEventMessage(r.code), 0, 0,
                  t, old, r.state);
  } else if (s == 255) {
    // Codes 3 or 5 with param1 equal to 1 clear the PC counters and note the controller's address
    // before the controller event itself is applied.
    if ((r.code == 3 || r.code == 5) && r.param1 == 1) {
      rt.pc_counters = {};
      out_.counters_reset.push_back(d.addr());
    }
    ControllerEvent(target, r.code, r.state, t, old);
  }
  return 0;
}

uint64_t Decoder::CardClassEvent(TQMDevice& d, const ClassicRecord& r, const tarvo::CivilTime& t,
                                 com::DATE time) {
  // The card is decoded from the 24-bit code before the class is looked at. Any decoding error is
  // noted, and the card is still returned and stored in last_classic.
  uint64_t card = Noted(CardFromCode(r.Code24(), r.card_extension, tables_)).card;
  const int c = r.event_class;
  const bool old = r.old_event;
  if (IsDoorClass(c)) {
    // For door classes, bits 1–2 pick the slot and bit 0 marks an exit. For example, class 0x0B is
    // slot 1, exit.
    TDoor* door = DoorSlots(d)[static_cast<size_t>((c >> 1) & 3)];
    const bool exit = c & 1;
    int32_t code = 0;
    switch (c & 0xF8) {
      case 0x08:
        // An exit with zero code, subject and param1 is a knob exit with no card. Otherwise the
        // door's passage history refines the passage code. With no door in the slot, the code
        // stays 0 and DoorCodeEvent drops the event.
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
  // Reader classes name readers 1–4 by their low two bits. An unknown class or a reader with no
  // door returns the card without reporting anything.
  const ReaderDoor rd = DoorOfReader(d, (c & 3) + 1);
  if (!row || !rd.door) return card;
  const ReaderOutcome o = ReaderEvent(*row, rd, card, r.Code24());
  DoorCodeEvent(d, rd.door, o.code, o.card, o.pin, t, old, std::nullopt);
  // The class's after-effect runs only after the door event has been applied and reported.
  ReaderAfterEvent(*row, rd, o.card);
  return o.card;
}

// ---------------------------------------------------------------- extended records

void Decoder::Extended(Bytes m) {
  const auto r = ReadExtendedRecord(m);
  if (!r) return Malformed(m, "extended event record");
  // Only subject kinds 1 to 7 are decoded; other kinds are ignored.
  if (r->subject_kind < 1 || r->subject_kind > 7) return;
  // Subject 32768 has no device address the host can be given.
  const auto kind = static_cast<ExtendedSubject>(r->subject_kind);
  // Numbers above INT16_MAX would not fit the 16-bit device address, so they are logged and
  // dropped. A Controller subject is kept, because its number is not used as an address.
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
      // Partition 255 is skipped. Any other partition has its state set and reported before the
      // input event.
      if (r->partition != 255) ExtendedInputPartition(d, *r);
      InputEvent(d, n, r->code, r->state, t, old);
      break;
    case ExtendedSubject::Reader: {
      // Only reader codes 3 to 28 map to a reader class. Extended reader events carry no card, so
      // the card and the 24-bit code are passed as 0.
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
      // Passage codes are refined through the door's history with no card, stamped with the
      // record's time.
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

// Unlike PartitionEvent, this always reports, with no watch. The partition's raw state goes in the
// zone field.
void Decoder::ExtendedInputPartition(TQMDevice& d, const ExtendedRecord& r) {
  TPart* p = d.Locked().parts.ItemByAddr(static_cast<int16_t>(r.partition));
  if (!p) return;
  p->state = states::ZoneStateFromByte(r.partition_state);
  Report(d.addr(), tpPart, p->addr, ZoneIcon(d, p->state), p->state);
}

}  // namespace kavrin::events::decoding
