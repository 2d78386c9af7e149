#include <gtest/gtest.h>

#include <set>

#include "com/runtime.h"
#include "driver/model/device_states.h"

namespace {

using namespace kavrin;
using namespace kavrin::states;

com::DATE At(int hour, int minute, int second, int day = 14) {
  return *com::EncodeDate({2025, 3, day, hour, minute, second, 0});
}

constexpr uint64_t kCard = 0x1234567;
constexpr uint64_t kOther = 0x7654321;

TEST(DoorHistory, EntryAndExitSets) {
  std::set<int32_t> entry, exit;
  for (int32_t c = 12; c <= 33; ++c) entry.insert(c);
  for (int32_t c : {56, 58, 60, 62, 64, 66, 75, 81, 83, 115, 117, 123, 142, 144, 146, 148})
    entry.insert(c);
  for (int32_t c = 34; c <= 55; ++c) exit.insert(c);
  for (int32_t c : {57, 59, 61, 63, 65, 67, 76, 82, 99, 116, 118, 124, 143, 145, 147, 149})
    exit.insert(c);
  for (int32_t code = -3; code < 400; ++code) {
    const auto d = HistoryDirectionOf(code);
    if (entry.count(code))
      EXPECT_EQ(d, PassageDirection::Entry) << code;
    else if (exit.count(code))
      EXPECT_EQ(d, PassageDirection::Exit) << code;
    else
      EXPECT_FALSE(d.has_value()) << code;
  }
}

TEST(DoorHistory, RecordingShiftsThreeSlotsPerDirectionAndAge) {
  DoorHistories h;
  EXPECT_EQ(h.History(PassageDirection::Entry, false)[0].code, -1);
  h.Record(14, kCard, At(10, 0, 0), false);
  h.Record(56, kCard, At(10, 0, 1), false);
  h.Record(62, kCard, At(10, 0, 2), false);
  h.Record(12, kCard, At(10, 0, 3), false);  // the 14 falls out
  h.Record(34, kCard, At(10, 0, 4), true);   // old exit
  h.Record(1, kCard, At(10, 0, 5), false);   // a passage is not recorded
  h.Record(20, 0, At(10, 0, 6), false);      // no card: not recorded
  const TEventHistory& live_in = h.History(PassageDirection::Entry, false);
  EXPECT_EQ(live_in[0].code, 12);
  EXPECT_EQ(live_in[1].code, 62);
  EXPECT_EQ(live_in[2].code, 56);
  EXPECT_EQ(h.History(PassageDirection::Exit, true)[0].code, 34);
  EXPECT_EQ(h.History(PassageDirection::Exit, false)[0].code, -1);
  EXPECT_EQ(h.History(PassageDirection::Entry, true)[0].code, -1);
}

TEST(TimeOfDay, SecondsAfterAndMidnight) {
  EXPECT_EQ(SecondsAfter(At(10, 0, 59), At(10, 0, 0)), 59);
  EXPECT_EQ(SecondsAfter(At(10, 1, 0), At(10, 0, 0)), 60);
  EXPECT_EQ(SecondsAfter(At(10, 0, 0), At(10, 0, 0)), 0);
  EXPECT_FALSE(SecondsAfter(At(9, 59, 59), At(10, 0, 0)));       // earlier in the day
  EXPECT_FALSE(SecondsAfter(At(0, 0, 0), At(23, 59, 30)));       // midnight
  EXPECT_FALSE(SecondsAfter(At(0, 0, 10), At(0, 0, 0)));         // midnight
  EXPECT_FALSE(SecondsAfter(At(0, 0, 10), At(23, 59, 55, 13)));  // across midnight
  // Only the time of day counts, not the date.
  EXPECT_EQ(SecondsAfter(At(10, 0, 30, 15), At(10, 0, 0, 14)), 30);
  EXPECT_TRUE(SameSecond(At(10, 0, 0, 14), At(10, 0, 0, 20)));
  EXPECT_FALSE(SameSecond(At(10, 0, 0), At(10, 0, 1)));
}

struct Rec {
  int32_t code;
  uint64_t card;
  com::DATE time;
};

int32_t Refine(std::initializer_list<Rec> oldest_first, int32_t passage, uint64_t card, com::DATE t,
               bool old_event = false) {
  DoorHistories h;
  for (const Rec& r : oldest_first) h.Record(r.code, r.card, r.time, old_event);
  return h.RefinePassage(passage, card, t, old_event);
}

TEST(PassageRefinement, NewestRefusalInTheSameSecond) {
  EXPECT_EQ(Refine({{14, kCard, At(8, 0, 0)}}, 1, kCard, At(8, 0, 0)), 119);
  EXPECT_EQ(Refine({{12, kCard, At(8, 0, 0)}}, 1, kCard, At(8, 0, 0)), 121);
  EXPECT_EQ(Refine({{36, kCard, At(8, 0, 0)}}, 3, kCard, At(8, 0, 0)), 120);
  EXPECT_EQ(Refine({{34, kCard, At(8, 0, 0)}}, 3, kCard, At(8, 0, 0)), 122);
  EXPECT_EQ(Refine({{14, kCard, At(8, 0, 0)}}, 1, kCard, At(8, 0, 1)), 1);   // next second
  EXPECT_EQ(Refine({{14, kOther, At(8, 0, 0)}}, 1, kCard, At(8, 0, 0)), 1);  // another card
  EXPECT_EQ(Refine({{36, kCard, At(8, 0, 0)}}, 1, kCard, At(8, 0, 0)), 1);   // other direction
}

// A time-zone refusal and an allowed access in the same second, then the
// passage: reported as a passage with a time-zone violation.
TEST(PassageRefinement, RefusalThenAllowedThenPassage_59sVs60s) {
  const com::DATE t0 = At(8, 0, 0);
  EXPECT_EQ(Refine({{14, kCard, t0}, {56, kCard, t0}}, 1, kCard, At(8, 0, 10)), 119);
  EXPECT_EQ(Refine({{12, kCard, t0}, {56, kCard, t0}}, 1, kCard, At(8, 0, 59)), 121);
  EXPECT_EQ(Refine({{12, kCard, t0}, {56, kCard, t0}}, 1, kCard, At(8, 1, 0)), 1);
  EXPECT_EQ(Refine({{36, kCard, t0}, {57, kCard, t0}}, 3, kCard, At(8, 0, 59)), 120);
  // Refusal and allowance in different seconds.
  EXPECT_EQ(Refine({{14, kCard, t0}, {56, kCard, At(8, 0, 1)}}, 1, kCard, At(8, 0, 10)), 1);
  // The previous record of another card.
  EXPECT_EQ(Refine({{14, kOther, t0}, {56, kCard, t0}}, 1, kCard, At(8, 0, 10)), 1);
}

TEST(PassageRefinement, RefusalThenConfirmed) {
  EXPECT_EQ(Refine({{14, kCard, At(8, 0, 0)}, {62, kCard, At(8, 0, 59)}}, 1, kCard, At(8, 1, 58)),
            119);
  EXPECT_EQ(Refine({{14, kCard, At(8, 0, 0)}, {62, kCard, At(8, 1, 0)}}, 1, kCard, At(8, 1, 10)),
            1);  // confirmation 60 s after the refusal
  EXPECT_EQ(Refine({{34, kCard, At(8, 0, 0)}, {63, kCard, At(8, 0, 30)}}, 3, kCard, At(8, 1, 30)),
            3);  // passage 60 s after the confirmation
  EXPECT_EQ(Refine({{34, kCard, At(8, 0, 0)}, {63, kCard, At(8, 0, 30)}}, 3, kCard, At(8, 1, 29)),
            122);
}

TEST(PassageRefinement, RefusalConfirmedAllowedThenPassage) {
  const com::DATE t0 = At(8, 0, 0), t1 = At(8, 0, 40);
  EXPECT_EQ(Refine({{14, kCard, t0}, {62, kCard, t1}, {56, kCard, t1}}, 1, kCard, At(8, 1, 39)),
            119);
  EXPECT_EQ(Refine({{12, kCard, t0}, {62, kCard, t1}, {56, kCard, t1}}, 1, kCard, At(8, 1, 40)),
            1);  // passage 60 s after the allowance
  EXPECT_EQ(Refine({{12, kCard, t0}, {62, kCard, At(8, 1, 0)}, {56, kCard, At(8, 1, 0)}}, 1, kCard,
                   At(8, 1, 5)),
            1);  // confirmation 60 s after the refusal
  EXPECT_EQ(
      Refine({{12, kCard, t0}, {62, kCard, t1}, {56, kCard, At(8, 0, 41)}}, 1, kCard, At(8, 0, 50)),
      1);  // confirmation and allowance in different seconds
  // The third record need not carry the card: only the two newest are checked.
  EXPECT_EQ(Refine({{12, kOther, t0}, {62, kCard, t1}, {56, kCard, t1}}, 1, kCard, At(8, 0, 50)),
            121);
}

TEST(PassageRefinement, MidnightNeverCountsAsSecondsAfter) {
  const com::DATE midnight = At(0, 0, 0);
  EXPECT_EQ(Refine({{14, kCard, midnight}, {56, kCard, midnight}}, 1, kCard, At(0, 0, 5)), 1);
  // Across midnight: the later time of day is earlier.
  EXPECT_EQ(Refine({{14, kCard, At(23, 59, 50, 13)}, {56, kCard, At(23, 59, 50, 13)}}, 1, kCard,
                   At(0, 0, 5, 14)),
            1);
  // A refusal exactly at midnight in the same second as the passage.
  EXPECT_EQ(Refine({{14, kCard, midnight}}, 1, kCard, midnight), 119);
}

TEST(PassageRefinement, LiveAndOldHistoriesAreSeparate) {
  DoorHistories h;
  h.Record(14, kCard, At(8, 0, 0), true);
  EXPECT_EQ(h.RefinePassage(1, kCard, At(8, 0, 0), false), 1);
  EXPECT_EQ(h.RefinePassage(1, kCard, At(8, 0, 0), true), 119);
  EXPECT_EQ(h.RefinePassage(2, kCard, At(8, 0, 0), true), 2);  // not a passage
}

}  // namespace
