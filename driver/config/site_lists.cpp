#include "driver/config/site_lists.h"

#include <algorithm>

#include "driver/config/config_log.h"

namespace kavrin::config {
namespace {

template <class T>
const T* ItemAt(std::span<const T> items, int64_t index, const char* qualified) {
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) {
    LogIndexError(qualified, index, items.size());
    return nullptr;
  }
  return &items[static_cast<size_t>(index)];
}

template <class Range, class Pred>
auto FirstWhere(Range& range, Pred pred) -> decltype(&*range.begin()) {
  const auto it = std::find_if(range.begin(), range.end(), pred);
  return it == range.end() ? nullptr : &*it;
}

}  // namespace

// ---------------------------------------------------------------- APB zones

const TAPBZone* TAPBZones::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TAPBZones.GetItems");
}

const TAPBZone* TAPBZones::Find(int16_t zone_no) const {
  const auto it = index_.find(zone_no);
  return it == index_.end() ? nullptr : &zones_[it->second];
}

TAPBZone& TAPBZones::FindOrCreate(int16_t zone_no) {
  const auto [it, inserted] = index_.try_emplace(zone_no, zones_.size());
  if (inserted) zones_.emplace_back(zone_no);
  return zones_[it->second];
}

void TAPBZones::Add(const TAPBZoneData& r) {
  FindOrCreate(r.ZoneNo).Items.push_back(
      {r.DoorAddr, r.QMAddr, r.QMNetAddr, com::FromVariantBool(r.IsIntZone)});
}

void TAPBZones::Clear() {
  zones_.clear();
  index_.clear();
}

// ---------------------------------------------------------------- OPS groups

bool TOPSGroupItem::SamePartition(const TOPSGroupItem& o) const {
  if (QMNetAddr != o.QMNetAddr) return false;
  if (QMAddr != 0 && PartAddr != 0 && QMAddr == o.QMAddr && PartAddr == o.PartAddr) return true;
  return PartID != 0 && PartID == o.PartID;
}

void TOPSGroup::SetItem(const TOPSGroupItem& item) {
  for (TOPSGroupItem& existing : items_)
    if (existing.SamePartition(item)) {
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

const TOPSGroup* TOPSGroups::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TOPSGroups.GetItems");
}

const TOPSGroup* TOPSGroups::Find(int32_t id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : &groups_[it->second];
}

TOPSGroup& TOPSGroups::FindOrCreate(int32_t id) {
  const auto [it, inserted] = index_.try_emplace(id, groups_.size());
  if (inserted) groups_.emplace_back(id);
  return groups_[it->second];
}

bool TOPSGroups::Delete(int32_t id) {
  const auto it = index_.find(id);
  if (it == index_.end()) return false;
  groups_.erase(groups_.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
  return true;
}

void TOPSGroups::Clear() {
  groups_.clear();
  index_.clear();
}

void TOPSGroups::Reindex() {
  index_.clear();
  for (size_t i = 0; i < groups_.size(); ++i) index_[groups_[i].ID()] = i;
}

void TOPSGroups::AddItem(const TOPSGroupItemData2& r) {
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
  for (const TOPSGroupItemData r : records)
    AddItem({r.ID, r.QMNetAddr, r.QMAddr, r.PartAddr, 0, r.CanArm, r.CanDisarm});
}

// ---------------------------------------------------------------- interlocks, formulas, PINs

const TInterlock* TInterlocks::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TInterlocks.GetItems");
}

const TInterlock* TInterlocks::Find(int32_t id) const {
  return FirstWhere(items_, [&](const TInterlock& i) { return i.ID == id; });
}

const TInterlock& TInterlocks::Add(const TInterlockData& record) {
  TInterlock item{static_cast<int32_t>(items_.size()) + 1, record};
  if (item.Data.ActTime < 0) item.Data.ActTime = 0;
  items_.push_back(item);
  return items_.back();
}

const TOutFormula* TOutFormulas::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TOutFormulas.GetItems");
}

const TOutFormula* TOutFormulas::FindByAddr(int16_t addr) const {
  return FirstWhere(items_, [&](const TOutFormula& f) { return f.Data.Addr == addr; });
}

bool TOutFormulas::Add(const TOutformulaData& record) {
  if (record.Addr < 1 || record.Addr > 32) return false;
  TOutformulaData d = record;
  if (d.Latency >= 100) d.Latency = 0;
  if (d.ActHalfCycle >= 100) d.ActHalfCycle = 0;
  if (d.InActHalfCycle >= 100) d.InActHalfCycle = 1;
  if (d.RepeatCount >= 100) d.RepeatCount = 1;
  if (d.MeasureUnit < 1 || d.MeasureUnit > 5) d.MeasureUnit = 1;
  items_.push_back({d});
  return true;
}

const TLogFormula* TLogFormulas::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TLogFormulas.GetItems");
}

const TLogFormula* TLogFormulas::FindByID(int32_t id) const {
  return FirstWhere(items_, [&](const TLogFormula& f) { return f.Data.ID == id; });
}

const TPinCode* TPinCodes::GetItems(int64_t index) const {
  return ItemAt(Items(), index, "TPinCodes.GetItems");
}

const TPinCode* TPinCodes::FindByAddr(int16_t pin_addr) const {
  return FirstWhere(items_, [&](const TPinCode& p) { return p.PinAddr == pin_addr; });
}

// ---------------------------------------------------------------- network-controller tables

const TQNControlReader* TQNControlReaders::Find(uint8_t qm, uint8_t rdr) const {
  return FirstWhere(items_,
                    [&](const TQNControlReader& r) { return r.QMAddr == qm && r.RdrAddr == rdr; });
}

TQNControlReader& TQNControlReaders::FindOrCreate(uint8_t qm, uint8_t rdr) {
  for (TQNControlReader& r : items_)
    if (r.QMAddr == qm && r.RdrAddr == rdr) return r;
  items_.push_back({qm, rdr, {}});
  return items_.back();
}

bool TQNPartGroup::Contains(int32_t part_id) const {
  return std::any_of(Items.begin(), Items.end(),
                     [&](const TQNPartGroupItem& i) { return i.PartID == part_id; });
}

const TQNPartGroup* TQNPartGroups::Find(int32_t id) const {
  return FirstWhere(groups_, [&](const TQNPartGroup& g) { return g.ID == id; });
}

TQNPartGroup& TQNPartGroups::FindOrCreate(int32_t id) {
  for (TQNPartGroup& g : groups_)
    if (g.ID == id) return g;
  groups_.emplace_back(id);
  return groups_.back();
}

PartitionBitmap TQNPartGroups::GroupsOf(int32_t part_id) const {
  PartitionBitmap m;
  const size_t limit = std::min(groups_.size(), m.bits.size() * 8);
  for (size_t i = 0; i < limit; ++i)
    if (groups_[i].Contains(part_id)) {
      m.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      m.pages = static_cast<int32_t>(i / 128) + 1;
    }
  return m;
}

bool TQNPCNOut::Controls(int32_t part_id) const {
  return std::any_of(Items.begin(), Items.end(),
                     [&](const TQNPCNOutItem& i) { return i.PartID == part_id; });
}

const TQNPCNOut* TQNPCNOuts::Find(uint8_t qm, uint8_t out) const {
  return FirstWhere(outs_, [&](const TQNPCNOut& o) { return o.QMAddr == qm && o.OutAddr == out; });
}

TQNPCNOut& TQNPCNOuts::FindOrCreate(uint8_t qm, uint8_t out) {
  for (TQNPCNOut& o : outs_)
    if (o.QMAddr == qm && o.OutAddr == out) return o;
  TQNPCNOut o;
  o.QMAddr = qm;
  o.OutAddr = out;
  outs_.push_back(o);
  return outs_.back();
}

PartitionBitmap TQNPCNOuts::OutputsOf(int32_t part_id) const {
  PartitionBitmap m;
  const size_t limit = std::min<size_t>(outs_.size(), 128);
  for (size_t i = 0; i < limit; ++i)
    if (outs_[i].Controls(part_id)) m.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  // Integer division truncates toward zero, so no outputs still give 1.
  m.pages = (static_cast<int32_t>(outs_.size()) - 1) / 128 + 1;
  return m;
}

const TQNIndControlDev* TQNIndControlDevs::Find(int16_t dev_no) const {
  return FirstWhere(devs_, [&](const TQNIndControlDev& d) { return d.DevNo == dev_no; });
}

TQNIndControlDev& TQNIndControlDevs::FindOrCreate(int16_t dev_no) {
  for (TQNIndControlDev& d : devs_)
    if (d.DevNo == dev_no) return d;
  devs_.push_back({dev_no, 0, {}});
  return devs_.back();
}

std::array<uint8_t, 256> TQNIndControlDevs::IndicationTable() const {
  std::array<uint8_t, 256> table{};
  for (const TQNIndControlDev& d : devs_) {
    if (d.DevNo < 0 || d.DevNo >= 128) continue;
    table[2 * static_cast<size_t>(d.DevNo)] = static_cast<uint8_t>(d.DevType);
    table[2 * static_cast<size_t>(d.DevNo) + 1] = static_cast<uint8_t>(d.PartIDs.size());
  }
  return table;
}

}  // namespace kavrin::config
