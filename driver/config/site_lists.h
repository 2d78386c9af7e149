#pragma once
// The smaller configuration lists: anti-passback zones, intrusion-alarm
// groups, the per-controller interlocks, formulas and PIN codes, and the
// network controllers' own intrusion-alarm tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "driver/base/host_array.h"
#include "kavrin/records.h"

namespace kavrin::config {

// ---------------------------------------------------------------- anti-passback zones

struct TAPBZoneItem {
  int16_t DoorAddr = 0;
  int16_t QMAddr = 0;
  int16_t QMNetAddr = 0;
  bool IsIntZone = false;
};

struct TAPBZone {
  explicit TAPBZone(int16_t zone_no) : ZoneNo(zone_no) {}
  int16_t ZoneNo;
  int32_t Index = 255;
  std::vector<TAPBZoneItem> Items;
};

class TAPBZones {
 public:
  size_t Count() const { return zones_.size(); }
  std::span<const TAPBZone> Items() const { return zones_; }
  const TAPBZone* GetItems(int64_t index) const;
  const TAPBZone* Find(int16_t zone_no) const;
  TAPBZone& FindOrCreate(int16_t zone_no);
  // Adds the record's door to its zone (created on demand).
  void Add(const TAPBZoneData& record);
  void Clear();

 private:
  std::vector<TAPBZone> zones_;
  std::unordered_map<int16_t, size_t> index_;
};

// ---------------------------------------------------------------- intrusion-alarm groups

struct TOPSGroupItem {
  int16_t PartAddr = 0;
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  bool CanArm = false;
  bool CanDisarm = false;
  int32_t PartID = 0;

  // The same partition: same network and either the same non-zero
  // controller and partition address or the same non-zero identifier.
  bool SamePartition(const TOPSGroupItem& o) const;
  bool operator==(const TOPSGroupItem&) const = default;
};

class TOPSGroup {
 public:
  explicit TOPSGroup(int32_t id) : id_(id) {}
  int32_t ID() const { return id_; }
  size_t Count() const { return items_.size(); }
  std::span<const TOPSGroupItem> Items() const { return items_; }
  // Replaces CanArm and CanDisarm of the item for the same partition, or
  // appends the item.
  void SetItem(const TOPSGroupItem& item);
  // Whether an item names this controller.
  bool Mentions(int16_t net, int16_t qm) const;
  void Clear() { items_.clear(); }

 private:
  int32_t id_;
  std::vector<TOPSGroupItem> items_;
};

class TOPSGroups {
 public:
  size_t Count() const { return groups_.size(); }
  std::span<const TOPSGroup> Items() const { return groups_; }
  const TOPSGroup* GetItems(int64_t index) const;
  const TOPSGroup* Find(int32_t id) const;
  TOPSGroup& FindOrCreate(int32_t id);
  bool Delete(int32_t id);
  void Clear();

  // A record is kept when its group and network are non-zero and it names a
  // controller and partition (both non-zero) or a partition identifier.
  void AddItem(const TOPSGroupItemData2& record);
  // Clears, then adds every record. The first layout has no partition
  // identifier and reads as the second with identifier 0.
  void _LoadAll(const HostArray<TOPSGroupItemData2>& records);
  void _LoadAll(const HostArray<TOPSGroupItemData>& records);

 private:
  void Reindex();
  std::vector<TOPSGroup> groups_;
  std::unordered_map<int32_t, size_t> index_;
};

// ---------------------------------------------------------------- per-controller lists

struct TInterlock {
  int32_t ID = 0;  // 1, 2, ... within the controller's list
  TInterlockData Data{};
};

class TInterlocks {
 public:
  size_t Count() const { return items_.size(); }
  std::span<const TInterlock> Items() const { return items_; }
  const TInterlock* GetItems(int64_t index) const;
  const TInterlock* Find(int32_t id) const;
  // Appends with the next running identifier; a negative ActTime becomes 0.
  const TInterlock& Add(const TInterlockData& record);
  void Clear() { items_.clear(); }

 private:
  std::vector<TInterlock> items_;
};

struct TOutFormula {
  TOutformulaData Data{};
};

class TOutFormulas {
 public:
  size_t Count() const { return items_.size(); }
  std::span<const TOutFormula> Items() const { return items_; }
  const TOutFormula* GetItems(int64_t index) const;
  const TOutFormula* FindByAddr(int16_t addr) const;
  // Keeps a formula only for outputs 1 ... 32 and normalises its values:
  // Latency and ActHalfCycle of 100 or more become 0, InActHalfCycle and
  // RepeatCount of 100 or more become 1, a MeasureUnit outside 1 ... 5
  // becomes 1. Returns whether it was kept.
  bool Add(const TOutformulaData& record);
  void Clear() { items_.clear(); }

 private:
  std::vector<TOutFormula> items_;
};

struct TLogFormula {
  TLogformulaData Data{};
};

class TLogFormulas {
 public:
  size_t Count() const { return items_.size(); }
  std::span<const TLogFormula> Items() const { return items_; }
  const TLogFormula* GetItems(int64_t index) const;
  const TLogFormula* FindByID(int32_t id) const;
  void Add(const TLogformulaData& record) { items_.push_back({record}); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TLogFormula> items_;
};

struct TPinCode {
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  int16_t PinAddr = 0;
  uint64_t PinValue = 0;
};

class TPinCodes {
 public:
  size_t Count() const { return items_.size(); }
  std::span<const TPinCode> Items() const { return items_; }
  const TPinCode* GetItems(int64_t index) const;
  const TPinCode* FindByAddr(int16_t pin_addr) const;
  void Add(const TPincodeData& r) {
    items_.push_back({r.QMNetAddr, r.QMAddr, r.PinAddr, r.PinValue});
  }
  void Clear() { items_.clear(); }

 private:
  std::vector<TPinCode> items_;
};

// ---------------------------------------------------------------- network-controller tables

// A reader that arms and disarms partitions through the network controller.
struct TQNControlReader {
  uint8_t QMAddr = 0;   // controller of the reader
  uint8_t RdrAddr = 0;  // reader index + 1
  std::vector<int32_t> PartIDs;
};

class TQNControlReaders {
 public:
  size_t Count() const { return items_.size(); }
  std::span<const TQNControlReader> Items() const { return items_; }
  const TQNControlReader* Find(uint8_t qm, uint8_t rdr) const;
  TQNControlReader& FindOrCreate(uint8_t qm, uint8_t rdr);
  void Clear() { items_.clear(); }

 private:
  std::vector<TQNControlReader> items_;
};

// 256 bytes of bits (bit i mod 8 of byte i div 8) and the number of 128-bit
// pages in use.
struct PartitionBitmap {
  std::array<uint8_t, 256> bits{};
  int32_t pages = 0;
};

struct TQNPartGroupItem {
  int32_t PartID = 0;
};

struct TQNPartGroup {
  explicit TQNPartGroup(int32_t id) : ID(id) {}
  int32_t ID;
  std::vector<TQNPartGroupItem> Items;
  bool Contains(int32_t part_id) const;
};

class TQNPartGroups {
 public:
  size_t Count() const { return groups_.size(); }
  std::span<const TQNPartGroup> Items() const { return groups_; }
  const TQNPartGroup* Find(int32_t id) const;
  TQNPartGroup& FindOrCreate(int32_t id);
  void Clear() { groups_.clear(); }
  // Bit i for every group i (up to 2047) that contains the partition; pages =
  // index of the last such group div 128 + 1, 0 when none.
  PartitionBitmap GroupsOf(int32_t part_id) const;

 private:
  std::vector<TQNPartGroup> groups_;
};

struct TQNPCNOutItem {
  int32_t PartID = 0;
};

// An output switched by the state of partitions.
struct TQNPCNOut {
  uint8_t QMAddr = 0;
  uint8_t OutAddr = 0;
  int16_t ControlProgramNo = 0;
  int16_t Latency = 0;
  int16_t ActHalfCycle = 0;
  int16_t InActHalfCycle = 0;
  int32_t RepeatCount = 0;
  int16_t MeasureUnit = 0;
  std::vector<TQNPCNOutItem> Items;
  bool Controls(int32_t part_id) const;
};

class TQNPCNOuts {
 public:
  size_t Count() const { return outs_.size(); }
  std::span<const TQNPCNOut> Items() const { return outs_; }
  const TQNPCNOut* Find(uint8_t qm, uint8_t out) const;
  TQNPCNOut& FindOrCreate(uint8_t qm, uint8_t out);
  void Clear() { outs_.clear(); }
  // Bit i for every output i among the first 128 that the partition
  // controls; pages = (number of outputs - 1) div 128 + 1.
  PartitionBitmap OutputsOf(int32_t part_id) const;

 private:
  std::vector<TQNPCNOut> outs_;
};

struct TQNIndControlDev {
  int16_t DevNo = 0;
  int16_t DevType = 0;
  std::vector<int32_t> PartIDs;
};

class TQNIndControlDevs {
 public:
  size_t Count() const { return devs_.size(); }
  std::span<const TQNIndControlDev> Items() const { return devs_; }
  const TQNIndControlDev* Find(int16_t dev_no) const;
  TQNIndControlDev& FindOrCreate(int16_t dev_no);
  void Clear() { devs_.clear(); }
  // For every device number n below 128: byte 2n = its type, byte 2n + 1 =
  // its number of partitions.
  std::array<uint8_t, 256> IndicationTable() const;

 private:
  std::vector<TQNIndControlDev> devs_;
};

}  // namespace kavrin::config
