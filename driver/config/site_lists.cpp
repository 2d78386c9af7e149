/*
 * Applies the record rules of the smaller configuration lists. Each Add or AddItem filters
 * out-of-range records and normalises fields. The formula and PIN lists then replace the entry
 * with the same key or append one, while interlocks and zone doors are always appended. Partition
 * groups and intrusion-alarm groups merge items into existing groups. The bitmap and
 * indication-table methods turn the network controller's tables into fixed-size byte arrays.
 */
#include "driver/config/site_lists.h"

#include <algorithm>

namespace kavrin::config {

// ---------------------------------------------------------------- APB zones

void TAPBZones::Add(const TAPBZoneData& r) {
  // The zone is created on first use; doors are appended in record order with no duplicate check.
  FindOrCreate(r.ZoneNo).Items.push_back(
      {r.DoorAddr, r.QMAddr, r.QMNetAddr, com::FromVariantBool(r.IsIntZone)});
}

// ---------------------------------------------------------------- OPS groups

bool TOPSGroupItem::SamePartition(const TOPSGroupItem& o) const {
  if (QMNetAddr != o.QMNetAddr) return false;
  // Both address parts must be non-zero to count. Example on network 1: (QMAddr 2, PartAddr 3,
  // PartID 0) matches (2, 3, 9), and (0, 3, 9) matches (0, 4, 9) only through PartID 9.
  if (QMAddr != 0 && PartAddr != 0 && QMAddr == o.QMAddr && PartAddr == o.PartAddr) return true;
  return PartID != 0 && PartID == o.PartID;
}

void TOPSGroup::SetItem(const TOPSGroupItem& item) {
  for (TOPSGroupItem& existing : items_)
    if (existing.SamePartition(item)) {
      // Only the permissions change; the first item's addresses and PartID stay as they were.
      existing.CanArm = item.CanArm;
      existing.CanDisarm = item.CanDisarm;
      return;
    }
  items_.push_back(item);
}

bool TOPSGroup::Mentions(int16_t net, int16_t qm) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const TOPSGroupItem& i) { return i.QMNetAddr == net && i.QMAddr == qm; });
}

void TOPSGroups::AddItem(const TOPSGroupItemData2& r) {
  // Group ID 0 and network 0 are refused outright.
  if (r.ID == 0 || r.QMNetAddr == 0) return;
  if (!((r.QMAddr != 0 && r.PartAddr != 0) || r.PartID != 0)) return;
  FindOrCreate(r.ID).SetItem({r.PartAddr, r.QMNetAddr, r.QMAddr, com::FromVariantBool(r.CanArm),
                              com::FromVariantBool(r.CanDisarm), r.PartID});
}

void TOPSGroups::_LoadAll(const HostArray<TOPSGroupItemData2>& records) {
  Clear();
  for (const TOPSGroupItemData2 r : records) AddItem(r);
}

void TOPSGroups::_LoadAll(const HostArray<TOPSGroupItemData>& records) {
  Clear();
  // The first layout has no PartID, so its records are kept only when both QMAddr and PartAddr are
  // non-zero.
  for (const TOPSGroupItemData r : records)
    AddItem({r.ID, r.QMNetAddr, r.QMAddr, r.PartAddr, 0, r.CanArm, r.CanDisarm});
}

// ---------------------------------------------------------------- interlocks, formulas, PINs

const TInterlock& TInterlocks::Add(const TInterlockData& record) {
  // The identifier comes from the current count: the first interlock after Clear gets 1, the next
  // 2.
  TInterlock item{static_cast<int32_t>(Count()) + 1, record};
  if (item.Data.ActTime < 0) item.Data.ActTime = 0;
  return Append(item);
}

bool TOutFormulas::Add(const TOutformulaData& record) {
  if (record.Addr < 1 || record.Addr > 32) return false;
  TOutformulaData d = record;
  if (d.Latency >= 100) d.Latency = 0;
  if (d.ActHalfCycle >= 100) d.ActHalfCycle = 0;
  if (d.InActHalfCycle >= 100) d.InActHalfCycle = 1;
  if (d.RepeatCount >= 100) d.RepeatCount = 1;
  if (d.MeasureUnit < 1 || d.MeasureUnit > 5) d.MeasureUnit = 1;
  if (TOutFormula* same = Find(d.Addr))
    same->Data = d;  // a later record for the output wins
  else
    Append({d});
  return true;
}

bool TLogFormulas::Add(const TLogformulaData& record) {
  if (record.Addr < 1 || record.Addr > kMaxLogFormulaAddr) return false;
  // Keyed by ID while Addr is only range-checked, so two records with different IDs for the same
  // Addr both stay.
  if (TLogFormula* same = Find(record.ID))
    same->Data = record;
  else
    Append({record});
  return true;
}

bool TPinCodes::Add(const TPincodeData& r) {
  if (r.PinAddr < 1 || r.PinAddr > kPinSlots) return false;
  // The stored code keeps the record's network and controller addresses but is keyed by slot
  // alone.
  const TPinCode pin{r.QMNetAddr, r.QMAddr, r.PinAddr, r.PinValue};
  if (TPinCode* same = Find(r.PinAddr))
    *same = pin;
  else
    Append(pin);
  return true;
}

// ---------------------------------------------------------------- network-controller tables

bool TQNPartGroup::Contains(int32_t part_id) const {
  return std::any_of(Items.begin(), Items.end(),
                     [&](const TQNPartGroupItem& i) { return i.PartID == part_id; });
}

PartitionBitmap TQNPartGroups::GroupsOf(int32_t part_id) const {
  PartitionBitmap m;
  // 256 bytes hold 2048 bits, so groups past index 2047 are ignored.
  const size_t limit = std::min(Count(), m.bits.size() * 8);
  for (size_t i = 0; i < limit; ++i)
    if (Items()[i].Contains(part_id)) {
      m.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      // Rewritten on each hit; since i rises, the last hit decides. Example: hits at 5 and 130 set
      // byte 0 bit 5 and byte 16 bit 2, and pages = 130/128 + 1 = 2.
      m.pages = static_cast<int32_t>(i / 128) + 1;
    }
  return m;
}

bool TQNPCNOut::Controls(int32_t part_id) const {
  return std::any_of(Items.begin(), Items.end(),
                     [&](const TQNPCNOutItem& i) { return i.PartID == part_id; });
}

PartitionBitmap TQNPCNOuts::OutputsOf(int32_t part_id) const {
  PartitionBitmap m;
  // Only the first 128 outputs get bits, yet pages follows the full count: 200 outputs give
  // 199/128 + 1 = 2.
  const size_t limit = std::min<size_t>(Count(), 128);
  for (size_t i = 0; i < limit; ++i)
    if (Items()[i].Controls(part_id)) m.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  // Integer division truncates toward zero, so no outputs still give 1.
  m.pages = (static_cast<int32_t>(Count()) - 1) / 128 + 1;
  return m;
}

std::array<uint8_t, 256> TQNIndControlDevs::IndicationTable() const {
  std::array<uint8_t, 256> table{};
  for (const TQNIndControlDev& d : Items()) {
    // Device numbers outside 0...127 would overrun the 256-byte table and are skipped. The
    // partition count is cut to one byte.
    if (d.DevNo < 0 || d.DevNo >= 128) continue;
    table[2 * static_cast<size_t>(d.DevNo)] = static_cast<uint8_t>(d.DevType);
    table[2 * static_cast<size_t>(d.DevNo) + 1] = static_cast<uint8_t>(d.PartIDs.size());
  }
  return table;
}

}  // namespace kavrin::config
