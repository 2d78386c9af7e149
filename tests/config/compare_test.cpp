/*
 * Checks the card, time-block, access-level, profile and OPS-group comparisons that decide whether
 * two versions of a record differ, and what each writes to an optional DiffLog sink. The card
 * tests fix "today" through a clock so the begin-date rule can be traced case by case. The other
 * tests build pairs that differ in one field or only in item order, and the log tests compare the
 * sink's lines word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/runtime.h"
#include "driver/config/compare.h"

namespace {

using namespace kavrin;
using namespace kavrin::config;

// Collects every (log name, line) pair a comparison reports; the sink captures this, so the Lines
// must outlive each call that uses it.
struct Lines {
  std::vector<std::pair<std::string, std::string>> lines;
  DiffLog sink() {
    return [this](std::string_view f, std::string_view l) { lines.emplace_back(f, l); };
  }
};

// Card number and end date are fixed, so two cards built here differ only in their begin date.
TCard CardWith(int16_t by, int16_t bm, int16_t bd) {
  TCard c;
  c.CardNo = 1000;
  c.BeginYear = by;
  c.BeginMonth = bm;
  c.BeginDay = bd;
  c.EndYear = 2030;
  c.EndMonth = 1;
  c.EndDay = 1;
  return c;
}

// "Today" comes from an injected clock, never from the computer's.
const Clock kMarch15 = [] { return *com::EncodeDate({2025, 3, 15, 13, 30, 0, 0}); };

TEST(CompareCards, BeginDatesCountOnlyWhileNotBothInThePast) {
  // Taking only the date of the decoded instant drops the 13:30 time of day, leaving 2025-03-15.
  const tarvo::CivilTime today = tarvo::DateOf(com::DecodeDate(kMarch15()));
  EXPECT_EQ(today, (tarvo::CivilTime{2025, 3, 15}));
  struct Case {
    TCard a, b;
    bool differ;
  };
  const Case cases[] = {
      {CardWith(2025, 3, 1), CardWith(2025, 3, 14), false},  // both before today
      {CardWith(2025, 3, 1), CardWith(2025, 3, 15), true},   // today is not the past
      {CardWith(2025, 3, 16), CardWith(2025, 3, 17), true},  // both ahead
      {CardWith(2025, 3, 16), CardWith(2025, 3, 16), false},
      {CardWith(0, 0, 0), CardWith(2025, 3, 1), true},      // no date is not the past
      {CardWith(2024, 2, 30), CardWith(2025, 3, 1), true},  // invalid date
  };
  // Begin dates count only when not both lie before today: 2025-03-01 and 2025-03-14 are both past
  // and so equal, while an unset (0) or invalid (February 30) date is never past, so those pairs
  // differ.
  for (const Case& c : cases) EXPECT_EQ(CardsDiffer(&c.a, &c.b, today), c.differ);
  const TCard other_day = CardWith(2025, 3, 1);
  // A begin date equal to today is not in the past.
  EXPECT_FALSE(BeginDateInPast(CardWith(2025, 3, 15), today));
  EXPECT_TRUE(BeginDateInPast(other_day, today));
}

TEST(CompareCards, EveryOtherFieldAndMissingCards) {
  const tarvo::CivilTime today{2025, 3, 15};
  const TCard base = CardWith(2020, 1, 1);
  // Copies the base card, changes the copy and compares; the base begins 2020-01-01, already past,
  // so only the changed field can make the cards differ.
  auto differs = [&](auto change) {
    TCard b = base;
    change(b);
    return CardsDiffer(&base, &b, today);
  };
  EXPECT_TRUE(differs([](TCard& c) { c.CardNo++; }));
  EXPECT_TRUE(differs([](TCard& c) { c.PinCode = 5; }));
  EXPECT_TRUE(differs([](TCard& c) { c.NoAPB = -1; }));
  EXPECT_TRUE(differs([](TCard& c) { c.IsTempCard = -1; }));
  EXPECT_TRUE(differs([](TCard& c) { c.EndDay = 2; }));
  EXPECT_TRUE(differs([](TCard& c) { c.EndMonth = 2; }));
  EXPECT_TRUE(differs([](TCard& c) { c.EndYear = 2031; }));
  EXPECT_TRUE(differs([](TCard& c) { c.AccLevNo = 2; }));
  EXPECT_TRUE(differs([](TCard& c) { c.ProfID = 2; }));
  EXPECT_TRUE(differs([](TCard& c) { c.PassID = 2; }));
  // The Changed flag takes no part in the comparison.
  EXPECT_FALSE(differs([](TCard& c) { c.Changed = true; }));
  TCard temp = base;
  temp.IsTempCard = 1;
  TCard temp2 = base;
  temp2.IsTempCard = -1;
  EXPECT_FALSE(CardsDiffer(&temp, &temp2, today));  // by truth

  Lines log;
  // A missing card on either side differs and writes one line; two missing cards are equal and
  // write nothing, which is why the log ends with six lines.
  EXPECT_TRUE(CardsDiffer(nullptr, &base, today, log.sink()));
  EXPECT_TRUE(CardsDiffer(&base, nullptr, today, log.sink()));
  EXPECT_FALSE(CardsDiffer(nullptr, nullptr, today, log.sink()));
  TCard a = base;
  a.PinCode = 987654;
  TCard b = a;
  b.AccLevNo = 7;
  // A real difference writes two lines, the second card's fields first and then the first card's.
  EXPECT_TRUE(CardsDiffer(&a, &b, today, log.sink()));
  b.PinCode = 123;  // a new PIN alone differs, and neither value is written
  EXPECT_TRUE(CardsDiffer(&a, &b, today, log.sink()));
  ASSERT_EQ(log.lines.size(), 6u);
  EXPECT_EQ(log.lines[0].first, kCardDiffLog);
  EXPECT_EQ(log.lines[0].second, "Card2 <> Card1 = nil");
  EXPECT_EQ(log.lines[1].second, "Card1 <> Card2 = nil");
  // The PIN is masked like a secret byte of a traffic dump.
  EXPECT_EQ(log.lines[2].second, "Card2 <> Card1: 1000 ** 0 0 1 1 2020 1 1 2030 7 0 0");
  EXPECT_EQ(log.lines[3].second, "Card1 <> Card2: 1000 ** 0 0 1 1 2020 1 1 2030 0 0 0");
  for (const auto& [file, line] : log.lines) {
    EXPECT_EQ(line.find("987654"), std::string::npos) << line;
    EXPECT_EQ(line.find(" 123 "), std::string::npos) << line;
  }
}

TEST(CompareTimeBlocks, IntervalsAsSets) {
  TTimeInterval i1, i2;
  i1.BeginHour = 8;
  i2.BeginHour = 9;
  TTimeBlock a(1), b(1);
  a.AddInterval(i1);
  a.AddInterval(i2);
  b.AddInterval(i2);
  // Intervals compare as a set: order does not matter, but the count and every field do, Holiday2
  // included.
  EXPECT_TRUE(TimeBlocksDiffer(&a, &b));
  b.AddInterval(i1);  // other order, same intervals
  EXPECT_FALSE(TimeBlocksDiffer(&a, &b));
  EXPECT_TRUE(TimeBlocksDiffer(&a, nullptr));
  EXPECT_FALSE(TimeBlocksDiffer(nullptr, nullptr));
  TTimeBlock c(1);
  c.AddInterval(i1);
  TTimeInterval i3 = i2;
  i3.Holiday2 = true;
  c.AddInterval(i3);
  EXPECT_TRUE(TimeBlocksDiffer(&a, &c));
}

TEST(CompareAccessLevels, ItemsAndLog) {
  TAccessLevel a(4), b(4);
  a.SetItem({1, 1, 1, 3});
  a.SetItem({2, 1, 1, 3});
  b.SetItem({2, 1, 1, 3});
  b.SetItem({1, 1, 1, 3});
  // Items match regardless of insertion order; giving reader 1 block 5 instead of 3 keeps both
  // counts at 2, so the log line, which shows only number and count, looks alike on both sides.
  EXPECT_FALSE(AccessLevelsDiffer(&a, &b));
  b.SetItem({1, 1, 1, 5});  // other block for the same reader
  Lines log;
  EXPECT_TRUE(AccessLevelsDiffer(&a, &b, log.sink()));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, kAccLevDiffLog);
  EXPECT_EQ(log.lines[0].second, "DiffAccLevs - al1 - AlNo: 4 Count: 2 <> al2 - AlNo: 4 Count: 2");
  b.RemoveItem(1, 1, 1);
  // Removing an item also makes the levels differ.
  EXPECT_TRUE(AccessLevelsDiffer(&a, &b));
}

TEST(CompareProfiles, ItemsAndLogLines) {
  TPersonalProfile a(9), b(9);
  a.FindOrCreateItem(1, 2).PinCodeOnly = true;
  b.FindOrCreateItem(1, 2).PinCodeOnly = true;
  EXPECT_FALSE(ProfilesDiffer(&a, &b));
  Lines log;
  // Each missing side writes one line naming the present profile's number.
  EXPECT_TRUE(ProfilesDiffer(nullptr, &b, log.sink()));
  EXPECT_TRUE(ProfilesDiffer(&a, nullptr, log.sink()));
  b.FindOrCreateItem(1, 2).Action = 3;
  // A changed Action writes the two differing items side by side, and an added item then writes
  // the count line.
  EXPECT_TRUE(ProfilesDiffer(&a, &b, log.sink()));
  b.FindOrCreateItem(1, 3);
  EXPECT_TRUE(ProfilesDiffer(&a, &b, log.sink()));
  const std::vector<std::string> expected{
      "PP1 = nil, PP2 (9) <> nil", "PP1 (9) <> nil, PP2 = nil", "PP1 9 <> PP2 9",
      "PP1 Item 0: 2 1 1 0 0 0 0 0 0 0 <> PP2 Item 0: 2 1 1 0 0 0 0 0 0 3",
      "PP1 Count: 1 <> PP2 Count: 2"};
  ASSERT_EQ(log.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.lines[i].first, kProfileDiffLog);
    EXPECT_EQ(log.lines[i].second, expected[i]);
  }
}

TEST(CompareOPSGroups, ItemsByPartitionAndRights) {
  TOPSGroup a(1), b(1);
  a.SetItem({3, 1, 2, true, false, 0});
  b.SetItem({3, 1, 2, true, false, 0});
  EXPECT_FALSE(OPSGroupsDiffer(&a, &b));
  b.SetItem({3, 1, 2, true, true, 0});  // disarm right changed
  EXPECT_TRUE(OPSGroupsDiffer(&a, &b));
  TOPSGroup c(1);
  // With partition 0, these items differ by their last field alone, 44 against 45.
  c.SetItem({0, 1, 0, true, false, 44});
  TOPSGroup d(1);
  d.SetItem({0, 1, 0, true, false, 45});
  EXPECT_TRUE(OPSGroupsDiffer(&c, &d));
  EXPECT_TRUE(OPSGroupsDiffer(&c, nullptr));
}

}  // namespace
