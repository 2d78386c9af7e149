#include "driver/config/access_levels.h"

#include "driver/config/config_log.h"

namespace kavrin::config {

// ---------------------------------------------------------------- TAccessLevel

const TAcclevItem* TAccessLevel::FindItem(int16_t rdr, int16_t net, int16_t qm) const {
  const auto it = index_.find(Key(rdr, net, qm));
  return it == index_.end() ? nullptr : &items_[it->second];
}

void TAccessLevel::SetItem(const TAcclevItem& item) {
  const auto [it, inserted] = index_.try_emplace(Key(item.RdrAddr, item.QMNetAddr, item.QMAddr),
                                                 static_cast<uint32_t>(items_.size()));
  if (inserted)
    items_.push_back(item);
  else
    items_[it->second].TimeBlockNo = item.TimeBlockNo;
}

bool TAccessLevel::RemoveItem(int16_t rdr, int16_t net, int16_t qm) {
  const auto it = index_.find(Key(rdr, net, qm));
  if (it == index_.end()) return false;
  const uint32_t pos = it->second;
  index_.erase(it);
  items_.erase(items_.begin() + pos);
  // Items keep their order; the ones behind the gap move up by one.
  for (auto& [key, p] : index_)
    if (p > pos) --p;
  return true;
}

// ---------------------------------------------------------------- TAccessLevels

const TAccessLevel* TAccessLevels::GetItems(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= levels_.size()) {
    LogIndexError("TAccessLevels.GetItems", index, levels_.size());
    return nullptr;
  }
  return &levels_[static_cast<size_t>(index)];
}

const TAccessLevel* TAccessLevels::GetItemByNumber(int16_t number) const {
  const auto it = index_.find(number);
  return it == index_.end() ? nullptr : &levels_[it->second];
}

TAccessLevel* TAccessLevels::GetItemByNumber(int16_t number) {
  const auto it = index_.find(number);
  return it == index_.end() ? nullptr : &levels_[it->second];
}

TAccessLevel& TAccessLevels::FindOrCreate(int16_t number) {
  const auto [it, inserted] = index_.try_emplace(number, levels_.size());
  if (inserted) levels_.emplace_back(number);
  return levels_[it->second];
}

bool TAccessLevels::Delete(int16_t number) {
  const auto it = index_.find(number);
  if (it == index_.end()) return false;
  levels_.erase(levels_.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
  return true;
}

void TAccessLevels::Clear() {
  levels_.clear();
  index_.clear();
}

void TAccessLevels::Reindex() {
  index_.clear();
  for (size_t i = 0; i < levels_.size(); ++i) index_[levels_[i].Number()] = i;
}

void TAccessLevels::AddItem(const TAccLevItemData& r) {
  if (r.Number == 0 || r.RdrAddr == 0 || r.QMNetAddr == 0 || r.QMAddr == 0 || r.TimeBlockNo == 0)
    return;
  FindOrCreate(r.Number).SetItem({r.RdrAddr, r.QMNetAddr, r.QMAddr, r.TimeBlockNo});
}

void TAccessLevels::AddItems(const HostArray<TAccLevItemData>& records) {
  for (const TAccLevItemData r : records) AddItem(r);
}

void TAccessLevels::Load(const HostArray<TAccLevItemData>& records) {
  Clear();
  AddItems(records);
}

bool TAccessLevels::DeleteItem(int16_t level, int16_t rdr, int16_t net, int16_t qm) {
  TAccessLevel* l = GetItemByNumber(level);
  if (!l || !l->RemoveItem(rdr, net, qm)) return false;
  if (l->Count() == 0) Delete(level);
  return true;
}

// ---------------------------------------------------------------- profiles

void TPersonalProfileItem::Assign(const TPPItemData& r) {
  QMAddr = r.QMAddr;
  QMNetAddr = r.QMNetAddr;
  PinCodeOnly = com::FromVariantBool(r.PinCodeOnly);
  ProxOnly = com::FromVariantBool(r.ProxOnly);
  PassInRestrict = com::FromVariantBool(r.PassInRestrict);
  ROnGuard = com::FromVariantBool(r.ROnGuard);
  ROffGuard = com::FromVariantBool(r.ROffGuard);
  NoAccess = com::FromVariantBool(r.NoAccess);
  ROptions = r.ROptions;
  Action = r.Action;
}

const TPersonalProfileItem* TPersonalProfile::FindItem(int16_t net, int16_t qm) const {
  const auto it = index_.find(Key(net, qm));
  return it == index_.end() ? nullptr : &items_[it->second];
}

TPersonalProfileItem& TPersonalProfile::FindOrCreateItem(int16_t net, int16_t qm) {
  const auto [it, inserted] =
      index_.try_emplace(Key(net, qm), static_cast<uint32_t>(items_.size()));
  if (inserted) {
    TPersonalProfileItem item;
    item.QMNetAddr = net;
    item.QMAddr = qm;
    items_.push_back(item);
  }
  return items_[it->second];
}

void TPersonalProfile::Clear() {
  items_.clear();
  index_.clear();
}

const TPersonalProfile* TPersonalProfiles::GetItems(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= profiles_.size()) {
    LogIndexError("TPersonalProfiles.GetItems", index, profiles_.size());
    return nullptr;
  }
  return &profiles_[static_cast<size_t>(index)];
}

const TPersonalProfile* TPersonalProfiles::Find(int32_t id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : &profiles_[it->second];
}

TPersonalProfile* TPersonalProfiles::Find(int32_t id) {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : &profiles_[it->second];
}

TPersonalProfile& TPersonalProfiles::FindOrCreate(int32_t id) {
  const auto [it, inserted] = index_.try_emplace(id, profiles_.size());
  if (inserted) profiles_.emplace_back(id);
  return profiles_[it->second];
}

bool TPersonalProfiles::Delete(int32_t id) {
  const auto it = index_.find(id);
  if (it == index_.end()) return false;
  profiles_.erase(profiles_.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
  return true;
}

void TPersonalProfiles::Clear() {
  profiles_.clear();
  index_.clear();
}

void TPersonalProfiles::Reindex() {
  index_.clear();
  for (size_t i = 0; i < profiles_.size(); ++i) index_[profiles_[i].ID()] = i;
}

void TPersonalProfiles::AddItem(const TPPItemData& r) {
  FindOrCreate(r.PersProfId).FindOrCreateItem(r.QMNetAddr, r.QMAddr).Assign(r);
}

void TPersonalProfiles::Merge(const HostArray<TPPItemData>& records) {
  for (const TPPItemData r : records) AddItem(r);
}

void TPersonalProfiles::Load(const HostArray<TPPItemData>& records) {
  Clear();
  Merge(records);
}

}  // namespace kavrin::config
