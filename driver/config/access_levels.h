#pragma once
// Access levels (which readers a card may use, and when) and personal
// profiles (per-controller card options). Both are found by number and their
// items by address through hash indexes: a level may name thousands of
// readers, and loads look each item up.

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/base/host_array.h"
#include "driver/config/keyed_list.h"
#include "kavrin/records.h"

namespace kavrin::config {

struct TAcclevItem {
  int16_t RdrAddr = 0;
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  int16_t TimeBlockNo = 0;
  bool operator==(const TAcclevItem&) const = default;
};

// An item is found by (reader, network, controller).
using AccessLevelItemTraits = KeyedByFields<"TAccessLevel", &TAcclevItem::RdrAddr,
                                            &TAcclevItem::QMNetAddr, &TAcclevItem::QMAddr>;

class TAccessLevel {
 public:
  explicit TAccessLevel(int16_t number) : number_(number) {}

  int16_t Number() const { return number_; }
  size_t Count() const { return items_.Count(); }
  std::span<const TAcclevItem> Items() const { return items_.Items(); }

  // The item for this reader of this controller, or none.
  const TAcclevItem* FindItem(int16_t rdr, int16_t net, int16_t qm) const {
    return items_.Find(AccessLevelItemTraits::KeyOf(rdr, net, qm));
  }
  // Replaces the time block of the item for the same reader, network and
  // controller, or appends the item.
  void SetItem(const TAcclevItem& item);
  // Removes the item for that reader; false when absent.
  bool RemoveItem(int16_t rdr, int16_t net, int16_t qm) {
    return items_.Delete(AccessLevelItemTraits::KeyOf(rdr, net, qm));
  }

 private:
  int16_t number_;
  KeyedList<AccessLevelItemTraits> items_;
};

// Access levels in the order they were first named, found by number.
class TAccessLevels : public KeyedList<KeyedBy<"TAccessLevels", &TAccessLevel::Number>> {
 public:
  const TAccessLevel* GetItemByNumber(int16_t number) const { return Find(number); }
  TAccessLevel* GetItemByNumber(int16_t number) { return Find(number); }

  // A record is kept only when Number, RdrAddr, QMNetAddr, QMAddr and
  // TimeBlockNo are all non-zero; its level is found or created and the item
  // set (SetItem).
  void AddItem(const TAccLevItemData& record);
  void AddItems(const HostArray<TAccLevItemData>& records);
  // Clears, then adds every record.
  void Load(const HostArray<TAccLevItemData>& records);
  // Removes the item named by (level, reader, network, controller) and the
  // level when it is left without items.
  bool DeleteItem(int16_t level, int16_t rdr, int16_t net, int16_t qm);
};

struct TPersonalProfileItem {
  int16_t QMAddr = 0;
  int16_t QMNetAddr = 0;
  bool PinCodeOnly = false;
  bool ProxOnly = false;
  bool PassInRestrict = false;
  bool ROnGuard = false;
  bool ROffGuard = false;
  bool NoAccess = false;
  int16_t ROptions = 0;
  int16_t Action = 0;

  // Takes the record's flags and values.
  void Assign(const TPPItemData& r);
  bool operator==(const TPersonalProfileItem&) const = default;
};

// An item is found by (network, controller).
using ProfileItemTraits = KeyedByFields<"TPersonalProfile", &TPersonalProfileItem::QMNetAddr,
                                        &TPersonalProfileItem::QMAddr>;

class TPersonalProfile {
 public:
  explicit TPersonalProfile(int32_t id) : id_(id) {}

  int32_t ID() const { return id_; }
  size_t Count() const { return items_.Count(); }
  std::span<const TPersonalProfileItem> Items() const { return items_.Items(); }

  const TPersonalProfileItem* FindItem(int16_t net, int16_t qm) const {
    return items_.Find(ProfileItemTraits::KeyOf(net, qm));
  }
  TPersonalProfileItem& FindOrCreateItem(int16_t net, int16_t qm) {
    return items_.FindOrCreate(ProfileItemTraits::KeyOf(net, qm));
  }
  // The item of network -1 and controller -1: the profile's default.
  const TPersonalProfileItem* DefaultItem() const { return FindItem(-1, -1); }
  void Clear() { items_.Clear(); }

 private:
  int32_t id_;
  KeyedList<ProfileItemTraits> items_;
};

// Personal profiles in the order they were first named. Copies are deep.
class TPersonalProfiles : public KeyedList<KeyedBy<"TPersonalProfiles", &TPersonalProfile::ID>> {
 public:
  // The record's profile is found or created, and its item for (QMNetAddr,
  // QMAddr) found or created and overwritten.
  void AddItem(const TPPItemData& record);
  // Adds the records' items without clearing.
  void Merge(const HostArray<TPPItemData>& records);
  // Clears, then merges.
  void Load(const HostArray<TPPItemData>& records);
};

}  // namespace kavrin::config
