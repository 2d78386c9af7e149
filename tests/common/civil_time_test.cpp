/*
 * Tests the civil date and time routines in tarvo. They cover day counts from 1970-01-01 and back,
 * weekday numbering in two conventions, second counts, field validity, ordering, and the
 * conversion of a system clock point into local fields. Most checks are fixed known answers; one
 * test sweeps every day from 1600 to 2400 against std::chrono's calendar in both directions.
 */
#include "tarvo/civil_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using tarvo::CivilTime;

TEST(CivilTime, DaysFromCivilKnownAnswers) {
  EXPECT_EQ(tarvo::DaysFromCivil(1970, 1, 1), 0);
  // From 1970 to 2000 there are 30 × 365 + 7 leap days = 10957 days, then January (31) and a leap
  // February (29) add 60, giving 11017.
  EXPECT_EQ(tarvo::DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(tarvo::DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(tarvo::DaysFromCivil(1899, 12, 30), -25569);  // day 0 of automation dates
  // A static_assert needs a constant expression, so this also proves DaysFromCivil is usable at
  // compile time; 20089 days to 2025-01-01 plus 31 + 28 + 8 gives 20156.
  static_assert(tarvo::DaysFromCivil(2025, 3, 9) == 20156);
}

// The calendar agrees with the standard library's, day by day, from 1600
// to 2400 (leap centuries included), both ways.
TEST(CivilTime, DaysAndDatesAgreeWithTheStandardCalendar) {
  using namespace std::chrono;
  // Both bounds are day counts relative to 1970-01-01, so first is negative; the loop runs over
  // about 292,000 days.
  const int64_t first = sys_days{year{1600} / 1 / 1}.time_since_epoch().count();
  const int64_t last = sys_days{year{2400} / 12 / 31}.time_since_epoch().count();
  for (int64_t d = first; d <= last; ++d) {
    const year_month_day ymd{sys_days{days{d}}};
    // year_month_day's month and day convert only to unsigned, hence the double cast before
    // building the expected fields.
    const CivilTime expected{static_cast<int>(ymd.year()),
                             static_cast<int>(static_cast<unsigned>(ymd.month())),
                             static_cast<int>(static_cast<unsigned>(ymd.day()))};
    // ASSERT stops at the first mismatching day, and streaming d names it.
    ASSERT_EQ(tarvo::CivilFromDays(d), expected) << d;
    ASSERT_EQ(tarvo::DaysFromCivil(expected), d) << d;
  }
}

TEST(CivilTime, DayOfWeekBothConventions) {
  struct Case {
    CivilTime date;
    // monday1 numbers Monday 1 through Sunday 7; sunday1 numbers Sunday 1 through Saturday 7, so
    // 1970-01-01, a Thursday, is 4 and 5.
    int monday1, sunday1;
  };
  const Case cases[] = {
      {{1970, 1, 1}, 4, 5},  {{2024, 2, 29}, 4, 5},  {{2025, 6, 16}, 1, 2},
      {{2025, 6, 15}, 7, 1}, {{1969, 12, 29}, 1, 2}, {{2025, 3, 9}, 7, 1},
      {{2025, 3, 10}, 1, 2}, {{2030, 1, 1}, 2, 3},   {{2024, 5, 4}, 6, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarvo::DayOfWeekMonday1(c.date), c.monday1) << c.date.year << "-" << c.date.month;
    EXPECT_EQ(tarvo::DayOfWeekSunday1(c.date), c.sunday1) << c.date.year << "-" << c.date.month;
  }
}

TEST(CivilTime, SecondsAndFieldsRoundTrip) {
  const CivilTime t{2025, 3, 9, 14, 5, 30};
  // 20156 days × 86400 = 1741478400, plus 14 h 5 min 30 s (50730 s), gives 1741529130.
  EXPECT_EQ(tarvo::CivilSeconds(t), 1741529130);
  EXPECT_EQ(tarvo::CivilFromSeconds(1741529130), t);
  EXPECT_EQ(tarvo::CivilFromSeconds(tarvo::CivilSeconds({2024, 2, 29, 23, 59, 59}) + 1),
            (CivilTime{2024, 3, 1, 0, 0, 0}));
  // Negative second counts land on the previous day with positive time fields, not on a truncated
  // 1970-01-01.
  EXPECT_EQ(tarvo::CivilFromSeconds(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(tarvo::CivilFromSeconds(-86400), (CivilTime{1969, 12, 31, 0, 0, 0}));
  // Milliseconds are not counted.
  EXPECT_EQ(tarvo::CivilSeconds({2025, 3, 9, 14, 5, 30, 999}), 1741529130);
  EXPECT_EQ(tarvo::DateOf({2025, 3, 9, 14, 5, 30, 999}), (CivilTime{2025, 3, 9}));
}

TEST(CivilTime, Validity) {
  EXPECT_TRUE(tarvo::IsValidCivilTime({2025, 3, 9, 14, 5, 30}));
  EXPECT_TRUE(tarvo::IsValidCivilTime({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_TRUE(tarvo::IsValidDate({2000, 2, 29}));
  EXPECT_FALSE(tarvo::IsValidDate({1900, 2, 29}));
  EXPECT_FALSE(tarvo::IsValidDate(CivilTime{}));
  // Each case breaks one field: 29 February in a non-leap year, month 13, hour 24, minute 60,
  // second 60, day 0, 31 April, millisecond 1000, and a negative hour.
  for (const CivilTime bad : {CivilTime{2025, 2, 29, 0, 0, 0}, CivilTime{2025, 13, 1, 0, 0, 0},
                              CivilTime{2025, 1, 1, 24, 0, 0}, CivilTime{2025, 1, 1, 0, 60, 0},
                              CivilTime{2025, 1, 1, 0, 0, 60}, CivilTime{2025, 1, 0, 0, 0, 0},
                              CivilTime{2025, 4, 31, 0, 0, 0}, CivilTime{2025, 1, 1, 0, 0, 0, 1000},
                              CivilTime{2025, 1, 1, -1, 0, 0}})
    EXPECT_FALSE(tarvo::IsValidCivilTime(bad)) << bad.month << "/" << bad.day << " " << bad.hour;
}

TEST(CivilTime, OrderIsChronological) {
  EXPECT_LT((CivilTime{2024, 12, 31, 23, 59, 59}), (CivilTime{2025, 1, 1}));
  // Milliseconds take part in ordering even though CivilSeconds ignores them.
  EXPECT_LT((CivilTime{2025, 3, 9}), (CivilTime{2025, 3, 9, 0, 0, 0, 1}));
  EXPECT_LT((CivilTime{2025, 2, 28}), (CivilTime{2025, 3, 1}));
}

TEST(CivilTime, LocalTimeOfKeepsTheMilliseconds) {
  using namespace std::chrono;
  // This is the same instant as the known answer above, 250 ms later.
  const auto when = system_clock::time_point{seconds{1741529130} + milliseconds{250}};
  // The result depends on the machine's time zone, so only zone-independent properties are
  // checked.
  const CivilTime local = tarvo::LocalTimeOf(when);
  EXPECT_EQ(local.millisecond, 250);
  EXPECT_TRUE(tarvo::IsValidCivilTime(local));
  // Whatever the zone, the local time is within a day of the civil one.
  EXPECT_LT(std::abs(tarvo::CivilSeconds(local) - 1741529130), 86400);
}

}  // namespace
