/*
 * Fills access levels and personal profiles from host records. Each record finds or creates its
 * level or profile by number, then the item keyed by its addresses, so a repeated record updates
 * in place instead of adding a duplicate. Load clears first, while AddItems and Merge keep what is
 * already there.
 */
#include "driver/config/access_levels.h"

namespace kavrin::config {

// ---------------------------------------------------------------- TAccessLevel

void TAccessLevel::SetItem(const TAcclevItem& item) {
  // A match keeps its address fields and takes only the new time block.
  if (TAcclevItem* existing = items_.Find(AccessLevelItemTraits::KeyOf(item)))
    existing->TimeBlockNo = item.TimeBlockNo;
  else
    items_.Append(item);
}

// ---------------------------------------------------------------- TAccessLevels

void TAccessLevels::AddItem(const TAccLevItemData& r) {
  // A record with any of these five fields zero is dropped without notice, and no level is created
  // for it.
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
  // Removing the last item deletes the level, so its number no longer finds it.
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

void TPersonalProfiles::AddItem(const TPPItemData& r) {
  // A later record for the same profile and addresses overwrites every field of the earlier one.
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
