// Online decoding: the network controller's own records (events, partition and
// access records, partition states).

#include <mutex>

#include "driver/events/online_decoder_impl.h"

namespace kavrin::events::decoding {

// Takes the anchor's state lock only for this check. True when the anchor has a controller set and
// that set holds at least one device; a missing set counts as none.
bool Decoder::HasControllers() {
  std::lock_guard lock(net_.Anchor()->state);
  const auto set = LockedControllers(*net_.Anchor());
  return set && !set->Devices().empty();
}

void Decoder::QnEvent(Bytes m) {
  const auto r = ReadQnEventRecord(m);
  if (!r) return Malformed(m, "network controller event");
  // Codes with no host message are dropped without a trace.
  const auto code = QnEventMessage(r->code);
  if (!code) return;
  // For codes 200 and 201, the whole event is dropped unless the host has events4 and the network
  // has controllers. When it is kept, a network log line is written before the call.
  if (r->code == 200 || r->code == 201) {
    if (!env_.host_has_events4 || !HasControllers()) return;
    out_.net_log.emplace_back(r->code == 200 ? "COM-порт закрыт" : "COM-порт открыт");
  }
  // Only codes 14 and 15 touch the network controller's state: 15 sets it true, 14 sets it false.
  // A network state report follows only when that setter returns true.
  const bool state_changed =
      (r->code == 14 || r->code == 15) && net_.SetNetworkControllerState(r->code == 15);
  const tarvo::CivilTime t = QnEventTime(r->date, env_.now);
  // The call carries the network icon as read after the state change, so an event 15 already shows
  // the new icon.
  Call(0, tpCU, 0, *code, 0, 0, t, false, net_.NetworkIconState());
  if (state_changed) out_.calls.emplace_back(NetworkStateReport(net_));
}

// A record may carry a partition part, an access part, both or neither. The partition part is
// handled first.
void Decoder::QnRecordMessage(Bytes m) {
  const auto r = ReadQnRecord(m);
  if (!r) return Malformed(m, "network controller record");
  if (r->partition) QnPartition(*r->partition);
  if (r->access) QnAccess(*r->access);
}

tarvo::CivilTime Decoder::TimeOf(const tarvo::CivilTime& fields) const {
  return QnEventTime(fields, env_.now);
}

void Decoder::QnPartition(const QnPartitionRecord& r) {
  // A widening error goes to out_.errors, and the card it returned is used regardless.
  const uint64_t card = Noted(WidenQnCard(r.card, tables_)).card;
  const tarvo::CivilTime t = TimeOf(r.date);
  TQNPart part;
  bool icon_moved = false;
  {
    // The part is copied out under the anchor lock. The device state lock below is taken only
    // after this one is released.
    std::lock_guard lock(net_.Anchor()->state);
    TQNPart* found = net_.Anchor()->qn_parts.ByPartID(r.part_id);
    if (!found) return;
    // Only a part the network controller owns takes its icon from this record. A controller-owned
    // part shows its controller partition's state instead.
    if (!found->owned_by_controller()) {
      const int32_t icon = QnPartitionIcon(r.state);
      icon_moved = found->icon != icon;
      found->icon = icon;
    }
    part = *found;
  }
  // A controller-owned part is reported as that controller's own partition, with its zone icon,
  // and never gets a state report here.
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
  const auto code = QnPartitionEventMessage(r.code, false);
  if (code) Call(0, type, part.PartAddr, *code, card, 0, t, false, part.icon);
  // A state record (code 0) always reports, any other record when the icon moved.
  if (r.code == 0 || icon_moved) Report(0, type, part.PartAddr, part.icon, 0);
}

void Decoder::QnAccess(const QnAccessRecord& r) {
  const auto codes = QnAccessMessage(r.event_class);
  if (!codes) return;
  // Bit 6 names a controller of the Ethernet sub-network this network
  // controller carries; the report then names that sub-network.
  com::ComPtr<TQMNet> slave;
  TQMNet* net = &net_;
  int addr = r.controller;
  // Bit 6 is stripped from the address. For example, controller 0x45 is controller 5 of the slave
  // network. The ComPtr keeps the slave alive while it is used.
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
  // Panel-type controllers report against the controller itself with icon 0, without taking the
  // state lock.
  if (IsPanelType(d.qm_type()))
    return Call(net_addr, addr, tpCU, addr, codes->panel, card, 0, t, false, 0);
  std::lock_guard lock(d.state_lock());
  const ReaderDoor rd = DoorOfReader(d, r.reader);
  if (!rd.door) return;
  Call(net_addr, addr, tpDoor, rd.door->addr(), rd.exit ? codes->exit : codes->entry, card, 0, t,
       false, DoorIconLocked(d, *rd.door));
}

// The whole answer is applied under the anchor lock. Unknown IDs and controller-owned parts are
// skipped, and every other listed part is reported even when its icon did not change.
void Decoder::PartitionStates(Bytes m) {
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

}  // namespace kavrin::events::decoding
