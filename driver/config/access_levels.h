#pragma once
// Access levels (which readers a card may use, and when) and personal
// profiles (per-controller card options). Both are found by number and their
// items by address through hash indexes: a level may name thousands of
// readers, and loads look each item up.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "driver/base/host_array.h"
#include "kavrin/records.h"

namespace kavrin::config {

struct TAcclevItem {
  int16_t RdrAddr = 0;
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  int16_t TimeBlockNo = 0;
  bool operator==(const TAcclevItem&) const = default;
};

class TAccessLevel {
 public:
  explicit TAccessLevel(int16_t number) : number_(number) {}

  int16_t Number() const { return number_; }
  size_t Count() const { return items_.size(); }
  std::span<const TAcclevItem> Items() const { return items_; }

  // The item for this reader of this controller, or none.
  const TAcclevItem* FindItem(int16_t rdr, int16_t net, int16_t qm) const;
  // Replaces the time block of the item for the same reader, network and
  // controller, or appends the item.
  void SetItem(const TAcclevItem& item);
  // Removes the item for that reader; false when absent.
  bool RemoveItem(int16_t rdr, int16_t net, int16_t qm);

 private:
  static uint64_t Key(int16_t rdr, int16_t net, int16_t qm) {
    return uint64_t(uint16_t(rdr)) | uint64_t(uint16_t(net)) << 16 | uint64_t(uint16_t(qm)) << 32;
  }
  int16_t number_;
  std::vector<TAcclevItem> items_;
  std::unordered_map<uint64_t, uint32_t> index_;  // reader key -> position
};

// Access levels in the order they were first named, found by number.
class TAccessLevels {
 public:
  size_t Count() const { return levels_.size(); }
  std::span<const TAccessLevel> Items() const { return levels_; }
  const TAccessLevel* GetItems(int64_t index) const;

  // Pointers stay valid until a level is created or deleted.
  const TAccessLevel* GetItemByNumber(int16_t number) const;
  TAccessLevel* GetItemByNumber(int16_t number);
  TAccessLevel& FindOrCreate(int16_t number);
  bool Delete(int16_t number);
  void Clear();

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

 private:
  void Reindex();
  std::vector<TAccessLevel> levels_;
  std::unordered_map<int16_t, size_t> index_;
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

class TPersonalProfile {
 public:
  explicit TPersonalProfile(int32_t id) : id_(id) {}

  int32_t ID() const { return id_; }
  size_t Count() const { return items_.size(); }
  std::span<const TPersonalProfileItem> Items() const { return items_; }

  const TPersonalProfileItem* FindItem(int16_t net, int16_t qm) const;
  TPersonalProfileItem& FindOrCreateItem(int16_t net, int16_t qm);
  // The item of network -1 and controller -1: the profile's default.
  const TPersonalProfileItem* DefaultItem() const { return FindItem(-1, -1); }
  void Clear();

 private:
  static uint32_t Key(int16_t net, int16_t qm) {
    return uint32_t(uint16_t(net)) << 16 | uint16_t(qm);
  }
  int32_t id_;
  std::vector<TPersonalProfileItem> items_;
  std::unordered_map<uint32_t, uint32_t> index_;
};

// Personal profiles in the order they were first named. Copies are deep.
class TPersonalProfiles {
 public:
  size_t Count() const { return profiles_.size(); }
  std::span<const TPersonalProfile> Items() const { return profiles_; }
  const TPersonalProfile* GetItems(int64_t index) const;

  const TPersonalProfile* Find(int32_t id) const;
  TPersonalProfile* Find(int32_t id);
  TPersonalProfile& FindOrCreate(int32_t id);
  bool Delete(int32_t id);
  void Clear();

  // The record's profile is found or created, and its item for (QMNetAddr,
  // QMAddr) found or created and overwritten.
  void AddItem(const TPPItemData& record);
  // Adds the records' items without clearing.
  void Merge(const HostArray<TPPItemData>& records);
  // Clears, then merges.
  void Load(const HostArray<TPPItemData>& records);

 private:
  void Reindex();
  std::vector<TPersonalProfile> profiles_;
  std::unordered_map<int32_t, size_t> index_;
};

}  // namespace kavrin::config
