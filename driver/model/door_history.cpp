/*
 * Sorts door event codes into an entry history and an exit history. Each history keeps a door's
 * last three carded events. Those records let a plain passage become a passage with a time-zone or
 * access-level violation. For RefinePassage to see an event, DoorHistories::Record must have been
 * given it; both methods pick one of four histories by direction and by live or old event. Times
 * are compared by time of day only, so records from different dates can match.
 */
#include "driver/model/door_history.h"

#include "com/runtime.h"
#include "kavrin/enums.h"

namespace kavrin::states {
namespace {

// 0: not recorded, 1: entry history, 2: exit history; indexed by code.
constexpr std::array<uint8_t, 150> BuildHistorySets() {
  // Every code left unset stays 0 (not recorded); codes 150 and above fall outside the table
  // entirely.
  std::array<uint8_t, 150> t{};
  for (int c = 12; c <= 33; ++c) t[c] = 1;
  for (int c : {56, 58, 60, 62, 64, 66, 75, 81, 83, 115, 117, 123, 142, 144, 146, 148}) t[c] = 1;
  for (int c = 34; c <= 55; ++c) t[c] = 2;
  for (int c : {57, 59, 61, 63, 65, 67, 76, 82, 99, 116, 118, 124, 143, 145, 147, 149}) t[c] = 2;
  return t;
}
constexpr auto kHistorySets = BuildHistorySets();

// Seconds since midnight, plus a flag for the instant exactly 00:00:00.000, which SecondsAfter
// refuses to measure from or to.
struct TimeOfDay {
  int32_t seconds;
  bool midnight;
};
TimeOfDay TimeOfDayOf(com::DATE d) {
  const tarvo::CivilTime p = com::DecodeDate(d);
  const int32_t s = (p.hour * 60 + p.minute) * 60 + p.second;
  return {s, s == 0 && p.millisecond == 0};
}

}  // namespace

// A negative code or one of 150 or more gives no direction instead of indexing past the table.
std::optional<PassageDirection> HistoryDirectionOf(int32_t code) {
  if (code < 0 || static_cast<size_t>(code) >= kHistorySets.size()) return std::nullopt;
  switch (kHistorySets[static_cast<size_t>(code)]) {
    case 1:
      return PassageDirection::Entry;
    case 2:
      return PassageDirection::Exit;
    default:
      return std::nullopt;
  }
}

// Shifts the slots so slot 0 is newest; the record in slot 2 is dropped, and slots never written
// keep code -1 and card 0.
void TEventHistory::Record(int32_t code, uint64_t card, com::DATE time) {
  slots_[2] = slots_[1];
  slots_[1] = slots_[0];
  slots_[0] = {code, card, time};
}

// Example: later 10:00:30 and earlier 10:00:05 give 25; later 09:59:00 gives none, so no wrap past
// midnight is counted.
std::optional<int32_t> SecondsAfter(com::DATE later, com::DATE earlier) {
  const TimeOfDay l = TimeOfDayOf(later), e = TimeOfDayOf(earlier);
  if (l.midnight || e.midnight || l.seconds < e.seconds) return std::nullopt;
  return l.seconds - e.seconds;
}

// Milliseconds and the date are ignored, so 10:00:05.100 and 10:00:05.900 on any two days count as
// the same second.
bool SameSecond(com::DATE a, com::DATE b) {
  return TimeOfDayOf(a).seconds == TimeOfDayOf(b).seconds;
}

// Slots are 0 entry live, 1 entry old, 2 exit live, 3 exit old; History uses the same layout.
TEventHistory& DoorHistories::MutableHistory(PassageDirection d, bool old_event) {
  return histories_[(d == PassageDirection::Exit ? 2 : 0) + (old_event ? 1 : 0)];
}
const TEventHistory& DoorHistories::History(PassageDirection d, bool old_event) const {
  return histories_[(d == PassageDirection::Exit ? 2 : 0) + (old_event ? 1 : 0)];
}

void DoorHistories::Record(int32_t code, uint64_t card, com::DATE time, bool old_event) {
  // A card of 0 means no card, and an empty slot also holds card 0, so such events would make
  // false matches.
  if (card == 0) return;
  if (const auto d = HistoryDirectionOf(code))
    MutableHistory(*d, old_event).Record(code, card, time);
}

int32_t DoorHistories::RefinePassage(int32_t code, uint64_t card, com::DATE time,
                                     bool old_event) const {
  // Only the two plain passage codes are refined; everything else, including codes that are
  // already refined, is returned unchanged.
  if (code != tarvo_msg_DrEntrance && code != tarvo_msg_DrOut) return code;
  const bool exit = code == tarvo_msg_DrOut;
  const int32_t tz_refused = exit ? tarvo_msg_DrOutTZViolate : tarvo_msg_DrInTZViolate;
  const int32_t al_refused = exit ? tarvo_msg_DrOutALViolate : tarvo_msg_DrInALViolate;
  const int32_t allowed = exit ? tarvo_msg_DrOutAllowAccess : tarvo_msg_DrInAllowAccess;
  const int32_t confirmed = exit ? tarvo_msg_DrOutConfirmed : tarvo_msg_DrInConfirmed;
  // The passage that followed a refusal: which refusal decides the code.
  auto refined = [&](int32_t refusal) -> int32_t {
    // Returns 0 for any record that is not a refusal in this direction, and every caller treats 0
    // as no match.
    if (refusal == tz_refused)
      return exit ? tarvo_msg_DrOutWithTZViol : tarvo_msg_DrEntranceWithTZViol;
    if (refusal == al_refused)
      return exit ? tarvo_msg_DrOutWithALViol : tarvo_msg_DrEntranceWithALViol;
    return 0;
  };
  // An ordering that fails, or a midnight time, counts as not under a minute.
  auto under_a_minute = [](com::DATE later, com::DATE earlier) {
    const auto s = SecondsAfter(later, earlier);
    return s && *s < 60;
  };

  const TEventHistory& h =
      History(exit ? PassageDirection::Exit : PassageDirection::Entry, old_event);
  const HistoryRecord &newest = h[0], &previous = h[1], &third = h[2];

  // A refusal for this card in the very same second as the passage refines it outright.
  if (newest.card == card && SameSecond(newest.time, time))
    if (const int32_t r = refined(newest.code)) return r;

  // The remaining patterns need the two newest records to carry this card; the third record's card
  // is not compared.
  if (newest.card == card && previous.card == card) {
    // Refusal, then confirmed, then allowed in the same second as confirmed. Example: refusal
    // 10:00:05, confirmed and allowed 10:00:20, passage 10:00:50 gives 15 s and 30 s, both under
    // 60, so refined.
    if (newest.code == allowed && previous.code == confirmed) {
      const int32_t r = refined(third.code);
      if (r && SameSecond(previous.time, newest.time) && under_a_minute(time, newest.time) &&
          under_a_minute(previous.time, third.time))
        return r;
    } else if (newest.code == allowed) {
      // Refusal then allowed in the same second, with the passage less than 60 s later.
      const int32_t r = refined(previous.code);
      if (r && SameSecond(previous.time, newest.time) && under_a_minute(time, newest.time))
        return r;
    } else if (newest.code == confirmed) {
      // Refusal then confirmed, each step less than 60 s apart; no same-second condition here.
      const int32_t r = refined(previous.code);
      if (r && under_a_minute(time, newest.time) && under_a_minute(newest.time, previous.time))
        return r;
    }
  }
  // No pattern matched: the passage keeps its plain code.
  return code;
}

}  // namespace kavrin::states
