/*
 * TQNPart is built from a host partition record, and TQNParts holds partitions in record order
 * with linear lookups by identifier or by address.
 */
#include "driver/model/qn_parts.h"

namespace kavrin {

TQNPart TQNPart::FromRecord(const TQNPartData& r) {
  TQNPart p;
  p.PartID = static_cast<uint32_t>(r.PartID);
  p.PartNo = r.PartNo;
  // qm_addr must be set before the next line, because owned_by_controller() reads it.
  p.qm_addr = static_cast<uint8_t>(r.PartQMAddr);
  p.PartAddr = r.PartAddr;
  // A partition that is not owned by a controller gets qm_part_addr 0.
  p.qm_part_addr = p.owned_by_controller() ? static_cast<uint8_t>(r.PartAddr) : 0;
  return p;
}

TQNPart* TQNParts::ByPartID(uint32_t part_id) {
  const int32_t i = IndexOf(part_id);
  // An IndexOf result of -1 becomes a null pointer.
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

int32_t TQNParts::IndexOf(uint32_t part_id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].PartID == part_id) return static_cast<int32_t>(i);
  return -1;
}

TQNPart* TQNParts::ByAddr(int16_t part_addr, bool group) {
  for (TQNPart& p : items_)
    if (!p.owned_by_controller() && p.PartAddr == part_addr && p.group() == group) return &p;
  return nullptr;
}

}  // namespace kavrin
