#pragma once
// A network controller's partitions (TQNParts): its own partitions, its
// partition groups and the controllers' partitions it knows by identifier.
// The network holds them in its shared block, under the state lock; the
// event decoder keeps each one's icon state there.

#include <cstdint>
#include <span>
#include <vector>

#include "kavrin/records.h"

namespace kavrin {

struct TQNPart {
  uint32_t PartID = 0;
  int32_t PartNo = 0;
  // 0: the network controller's own partition; 255: a partition group;
  // otherwise the controller that owns the partition.
  uint8_t qm_addr = 0;
  uint8_t qm_part_addr = 0;  // the controller's partition address (0 unless owned)
  int16_t PartAddr = 0;
  int32_t icon = 0;  // set by the event decoder

  bool group() const { return qm_addr == 255; }
  bool owned_by_controller() const { return qm_addr != 0 && qm_addr != 255; }

  static TQNPart FromRecord(const TQNPartData& r);
};

class TQNParts {
 public:
  TQNParts() = default;
  explicit TQNParts(std::vector<TQNPart> items) : items_(std::move(items)) {}

  size_t Count() const { return items_.size(); }
  std::span<const TQNPart> Items() const { return items_; }
  // The partition with that identifier (the first in list order), or null.
  TQNPart* ByPartID(uint32_t part_id);
  // Its position, −1 when missing.
  int32_t IndexOf(uint32_t part_id) const;
  // Among the partitions no controller owns: the one with that address and
  // group flag, or null.
  TQNPart* ByAddr(int16_t part_addr, bool group);

 private:
  std::vector<TQNPart> items_;
};

}  // namespace kavrin
