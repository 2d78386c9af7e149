#pragma once
// THWInitCmdList: the initialization list a link is working through. Its
// items are the command lists of single controllers (or of a whole network),
// sent one after the other; the position runs over all commands of all
// items, and when it leaves an item the link reports the end of that item's
// list.

#include <cstdint>
#include <span>
#include <vector>

#include "driver/cmdlists/cmd_lists.h"
#include "driver/command/command_block.h"

namespace kavrin {

struct THWInitCmdListItem {
  uint8_t QMAddr = 0;
  uint16_t Options = 0;  // initialization options; 8 marks an update list, 16 a repeated one
  int32_t CmdListID = 0;
  uint64_t DevMask = 0;
  CommandBlock Commands;
};

class THWInitCmdList {
 public:
  // Options bit 3 (update list) keeps only bits 3 and 4.
  static uint16_t NormalizeOptions(uint16_t options) {
    return (options & 0x08) ? static_cast<uint16_t>(options & 0x18) : options;
  }

  // Appends an item. An item without commands is not added (false): there
  // is nothing to send, so its owner finishes that list at once.
  bool Add(uint8_t qm_addr, uint16_t options, int32_t cmd_list_id, CommandBlock commands);
  bool Add(uint8_t qm_addr, uint16_t options, int32_t cmd_list_id, CommandBlock commands,
           uint64_t dev_mask);

  size_t Count() const { return items_.size(); }
  const THWInitCmdListItem& Items(size_t index) const { return items_.at(index); }

  // Total commands of all items.
  size_t GetCmdCount() const { return cmd_count_; }
  size_t Position() const { return position_; }

  // Finds the item and the index inside it for the current position; null
  // past the end.
  const THWInitCmdListItem* RefreshCurrentItem();
  // The command at the current position; empty past the end.
  std::span<const uint8_t> GetCurrentInitCmd() const;
  // Advances the position (never beyond the count); returns the item just
  // left when the current item changed, else null.
  const THWInitCmdListItem* Next();
  // True when every item's options word has bit 4 (0x10) set.
  bool AllMarked() const;
  void Clear();

 private:
  std::vector<THWInitCmdListItem> items_;
  size_t cmd_count_ = 0;
  size_t position_ = 0;
  size_t item_ = 0;   // current item
  size_t index_ = 0;  // command inside it
};

}  // namespace kavrin
