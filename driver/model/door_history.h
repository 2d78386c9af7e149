#pragma once
// The door histories: a door's last passage events with their cards and
// times, and the refinement of a passage that followed a refusal. Pure, like
// the rest of the device-state rules (device_states.h): time is always an
// argument.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "com/com.h"

namespace kavrin::states {

enum class PassageDirection { Entry, Exit };

// Which history a door event goes to (codes outside both sets: none).
std::optional<PassageDirection> HistoryDirectionOf(int32_t code);

struct HistoryRecord {
  int32_t code = -1;  // -1: empty slot
  uint64_t card = 0;
  com::DATE time = 0;
};

// The last three records, newest first.
class TEventHistory {
 public:
  void Record(int32_t code, uint64_t card, com::DATE time);
  const HistoryRecord& operator[](size_t i) const { return slots_[i]; }
  static constexpr size_t kDepth = 3;

 private:
  std::array<HistoryRecord, kDepth> slots_{};
};

// Seconds from `earlier` to `later` on the time of day; none when `later` is
// earlier in the day or either time is exactly midnight.
std::optional<int32_t> SecondsAfter(com::DATE later, com::DATE earlier);
bool SameSecond(com::DATE a, com::DATE b);

// The four histories of a door (entry and exit, live and old events).
class DoorHistories {
 public:
  // Records a decoded door event; events without a card and codes outside
  // the entry and exit sets are not recorded.
  void Record(int32_t code, uint64_t card, com::DATE time, bool old_event);

  // Refines a passage (code 1 entry or 3 exit) of `card` at `time` into a
  // passage with a time-zone or access-level violation when the history shows
  // one just before it; other codes are returned unchanged.
  int32_t RefinePassage(int32_t code, uint64_t card, com::DATE time, bool old_event) const;

  const TEventHistory& History(PassageDirection d, bool old_event) const;

 private:
  TEventHistory& MutableHistory(PassageDirection d, bool old_event);
  std::array<TEventHistory, 4> histories_{};
};

}  // namespace kavrin::states
