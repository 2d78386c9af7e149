#pragma once
// The smaller configuration lists: anti-passback zones, intrusion-alarm
// groups, the per-controller interlocks, formulas and PIN codes, and the
// network controllers' own intrusion-alarm tables.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/config/keyed_list.h"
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
  int32_t Index = 255;  // global index; 255 = local to its network
  // Bit a for every controller a whose zone 1 or 2 this is; bit 0 when
  // the zone has a global index.
  uint64_t Controllers = 0;
  std::vector<TAPBZoneItem> Items;
};

class TAPBZones : public KeyedList<KeyedBy<"TAPBZones", &TAPBZone::ZoneNo>> {
 public:
  // Adds the record's door to its zone (created on demand).
  void Add(const TAPBZoneData& record);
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

class TOPSGroups : public KeyedList<KeyedBy<"TOPSGroups", &TOPSGroup::ID>> {
 public:
  // A record is kept when its group and network are non-zero and it names a
  // controller and partition (both non-zero) or a partition identifier.
  void AddItem(const TOPSGroupItemData2& record);
  // Clears, then adds every record. The first layout has no partition
  // identifier and reads as the second with identifier 0.
  void _LoadAll(const HostArray<TOPSGroupItemData2>& records);
  void _LoadAll(const HostArray<TOPSGroupItemData>& records);
};

// ---------------------------------------------------------------- per-controller lists

struct TInterlock {
  int32_t ID = 0;  // 1, 2, ... within the controller's list
  TInterlockData Data{};
};

class TInterlocks : public KeyedList<KeyedBy<"TInterlocks", &TInterlock::ID>> {
 public:
  // Appends with the next running identifier; a negative ActTime becomes 0.
  const TInterlock& Add(const TInterlockData& record);
};

struct TOutFormula {
  TOutformulaData Data{};
  int16_t Addr() const { return Data.Addr; }
};

class TOutFormulas : public KeyedList<KeyedBy<"TOutFormulas", &TOutFormula::Addr>> {
 public:
  const TOutFormula* FindByAddr(int16_t addr) const { return Find(addr); }
  // Keeps a formula only for outputs 1 ... 32 (a later record for the same
  // output replaces the earlier one) and normalises its values:
  // Latency and ActHalfCycle of 100 or more become 0, InActHalfCycle and
  // RepeatCount of 100 or more become 1, a MeasureUnit outside 1 ... 5
  // becomes 1. Returns whether it was kept.
  bool Add(const TOutformulaData& record);
};

inline constexpr int16_t kMaxLogFormulaAddr = 127;
inline constexpr int16_t kPinSlots = 16;

struct TLogFormula {
  TLogformulaData Data{};
  int32_t ID() const { return Data.ID; }
};

class TLogFormulas : public KeyedList<KeyedBy<"TLogFormulas", &TLogFormula::ID>> {
 public:
  const TLogFormula* FindByID(int32_t id) const { return Find(id); }
  // Keeps a formula only for Addr 1 ... 127 (0 and 128 would read as
  // delete-all on the controller); a later record with the same identifier
  // replaces the earlier one. Returns whether it was kept.
  bool Add(const TLogformulaData& record);
};

struct TPinCode {
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  int16_t PinAddr = 0;
  uint64_t PinValue = 0;
};

class TPinCodes : public KeyedList<KeyedBy<"TPinCodes", &TPinCode::PinAddr>> {
 public:
  const TPinCode* FindByAddr(int16_t pin_addr) const { return Find(pin_addr); }
  // Keeps a code only for slots 1 ... 16, the ones a controller has; a later
  // record for the slot replaces the earlier one. Returns whether it was kept.
  bool Add(const TPincodeData& r);
};

// ---------------------------------------------------------------- network-controller tables

// A reader that arms and disarms partitions through the network controller.
struct TQNControlReader {
  uint8_t QMAddr = 0;   // controller of the reader
  uint8_t RdrAddr = 0;  // reader index + 1
  std::vector<int32_t> PartIDs;
};

// Found by (controller, reader).
using QNControlReaderTraits =
    KeyedByFields<"TQNControlReaders", &TQNControlReader::QMAddr, &TQNControlReader::RdrAddr>;

class TQNControlReaders : public KeyedList<QNControlReaderTraits> {
 public:
  const TQNControlReader* Find(uint8_t qm, uint8_t rdr) const {
    return KeyedList::Find(QNControlReaderTraits::KeyOf(qm, rdr));
  }
  TQNControlReader& FindOrCreate(uint8_t qm, uint8_t rdr) {
    return KeyedList::FindOrCreate(QNControlReaderTraits::KeyOf(qm, rdr));
  }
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

class TQNPartGroups : public KeyedList<KeyedBy<"TQNPartGroups", &TQNPartGroup::ID>> {
 public:
  // Bit i for every group i (up to 2047) that contains the partition; pages =
  // index of the last such group div 128 + 1, 0 when none.
  PartitionBitmap GroupsOf(int32_t part_id) const;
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

// Found by (controller, output).
using QNPCNOutTraits = KeyedByFields<"TQNPCNOuts", &TQNPCNOut::QMAddr, &TQNPCNOut::OutAddr>;

class TQNPCNOuts : public KeyedList<QNPCNOutTraits> {
 public:
  const TQNPCNOut* Find(uint8_t qm, uint8_t out) const {
    return KeyedList::Find(QNPCNOutTraits::KeyOf(qm, out));
  }
  TQNPCNOut* Find(uint8_t qm, uint8_t out) {
    return KeyedList::Find(QNPCNOutTraits::KeyOf(qm, out));
  }
  TQNPCNOut& FindOrCreate(uint8_t qm, uint8_t out) {
    return KeyedList::FindOrCreate(QNPCNOutTraits::KeyOf(qm, out));
  }
  // Bit i for every output i among the first 128 that the partition
  // controls; pages = (number of outputs - 1) div 128 + 1.
  PartitionBitmap OutputsOf(int32_t part_id) const;
};

// A zone of a controller that belongs to a network-controller partition.
struct TQNPartItem {
  int32_t PartID = 0;
  int16_t QMAddr = 0;
  int16_t ZoneAddr = 0;
};
// In the host's order.
using TQNPartItems = std::vector<TQNPartItem>;

struct TQNIndControlDev {
  int16_t DevNo = 0;
  int16_t DevType = 0;
  std::vector<int32_t> PartIDs{};
};

class TQNIndControlDevs : public KeyedList<KeyedBy<"TQNIndControlDevs", &TQNIndControlDev::DevNo>> {
 public:
  // For every device number n below 128: byte 2n = its type, byte 2n + 1 =
  // its number of partitions.
  std::array<uint8_t, 256> IndicationTable() const;
};

}  // namespace kavrin::config
