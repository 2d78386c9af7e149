#pragma once
// A partition of the network controller as the host describes it.

#include <cstdint>

namespace kavrin {

// Its identifier, its number, and the controller address byte: 0 for the
// network controller's own partition, 255 for a partition group, otherwise
// the controller that owns it.
struct QnPartitionEntry {
  int32_t part_id = 0;
  int32_t part_no = 0;
  uint8_t qm_addr = 0;
  bool operator==(const QnPartitionEntry&) const = default;
};

}  // namespace kavrin
