/*
 * Implements the cursor of an initialization list. Add appends non-empty items and grows the total
 * command count, and RefreshCurrentItem maps the flat position to an item and an index inside it.
 * Next moves that cursor one command on and returns the item it leaves, so the link knows which
 * list has ended.
 */
#include "driver/cmdlists/hw_init_cmd_list.h"

#include <string>

#include "driver/base/diagnostics.h"

namespace kavrin {

// The device mask comes from the address: address 3 gives bit 2, and address 0 gives
// kWholeNetMask.
bool THWInitCmdList::Add(uint8_t qm_addr, uint16_t options, int32_t cmd_list_id,
                         CommandBlock commands) {
  return Add(qm_addr, options, cmd_list_id, std::move(commands), CmdListDeviceMask(qm_addr));
}

bool THWInitCmdList::Add(uint8_t qm_addr, uint16_t options, int32_t cmd_list_id,
                         CommandBlock commands, uint64_t dev_mask) {
  if (commands.empty()) return false;
  cmd_count_ += commands.size();
  items_.push_back(
      {qm_addr, NormalizeOptions(options), cmd_list_id, dev_mask, std::move(commands)});
  // Appending never moves the position, but the item under it may now exist.
  if (item_ >= items_.size() - 1) RefreshCurrentItem();
  return true;
}

const THWInitCmdListItem* THWInitCmdList::RefreshCurrentItem() {
  // Subtracts item sizes from the position: with items of 3 and 2 commands and position 4, the
  // rest is 1 inside item 1.
  size_t rest = position_;
  for (size_t i = 0; i < items_.size(); ++i) {
    const size_t n = items_[i].Commands.size();
    if (rest < n) {
      item_ = i;
      index_ = rest;
      return &items_[i];
    }
    rest -= n;
  }
  // Past the end, item_ equals the item count, so GetCurrentInitCmd returns an empty span.
  item_ = items_.size();
  index_ = 0;
  return nullptr;
}

std::span<const uint8_t> THWInitCmdList::GetCurrentInitCmd() const {
  try {
    if (item_ >= items_.size()) return {};
    return items_[item_].Commands.at(index_);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("THWInitCmdList.GetCurrentInitCmd: ") + e.what(),
              EventType::Debug);
    return {};
  }
}

const THWInitCmdListItem* THWInitCmdList::Next() {
  // At the end the position stays put and no item is reported.
  if (position_ >= cmd_count_) return nullptr;
  const size_t left = item_;
  ++position_;
  ++index_;
  // Add refuses empty items, so the loop normally moves just one item forward.
  while (item_ < items_.size() && index_ >= items_[item_].Commands.size()) {
    ++item_;
    index_ = 0;
  }
  // On the last command of item 0 this returns item 0, and the cursor is then at item 1, index 0.
  return item_ != left ? &items_[left] : nullptr;
}

bool THWInitCmdList::AllMarked() const {
  for (const auto& item : items_)
    if ((item.Options & 0x10) == 0) return false;
  return true;
}

void THWInitCmdList::Clear() {
  items_.clear();
  cmd_count_ = position_ = item_ = index_ = 0;
}

}  // namespace kavrin
