#pragma once
// A civil date and time: the fields of a wall clock, without a time zone.
// The one date-time value of the suite, with the calendar arithmetic every
// part uses (proleptic Gregorian calendar, days and seconds counted from
// 1 January 1970). A date alone is a CivilTime at midnight.

#include <chrono>
#include <compare>
#include <cstdint>

namespace tarvo {

struct CivilTime {
  int year = 0;   // full year, e.g. 2025
  int month = 0;  // 1 … 12
  int day = 0;    // 1 … 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  // Chronological for valid times.
  friend auto operator<=>(const CivilTime&, const CivilTime&) = default;
};

constexpr bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// 28 … 31; 0 for a month outside 1 … 12.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1 January 1970 of a date. Pure arithmetic: a date outside the
// calendar gives a number, never an error.
constexpr int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = int64_t{year} - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t m = month;
  const int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}
constexpr int64_t DaysFromCivil(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day);
}

// The date (at midnight) `days` days after 1 January 1970.
constexpr CivilTime CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// Seconds since 1 January 1970 00:00:00 (milliseconds dropped), and back.
constexpr int64_t CivilSeconds(const CivilTime& t) {
  return DaysFromCivil(t) * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}
constexpr CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t rest = seconds - days * 86400;
  CivilTime t = CivilFromDays(days);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// The date of a time, at midnight.
constexpr CivilTime DateOf(const CivilTime& t) { return {t.year, t.month, t.day}; }

// 1 = Monday … 7 = Sunday.
constexpr int DayOfWeekMonday1(const CivilTime& t) {
  const int64_t days = DaysFromCivil(t);
  // 1 January 1970 was a Thursday (4).
  return static_cast<int>(((days % 7 + 7) % 7 + 3) % 7) + 1;
}
// 1 = Sunday … 7 = Saturday.
constexpr int DayOfWeekSunday1(const CivilTime& t) { return DayOfWeekMonday1(t) % 7 + 1; }

// Whether the date names a real day (day within its month).
constexpr bool IsValidDate(const CivilTime& t) {
  return t.day >= 1 && t.day <= DaysInMonth(t.year, t.month);
}
// A real day, and a time of day with every field in range.
constexpr bool IsValidCivilTime(const CivilTime& t) {
  return IsValidDate(t) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

// The local wall-clock time of `when`, with its milliseconds.
CivilTime LocalTimeOf(std::chrono::system_clock::time_point when);
// The local wall-clock time now.
CivilTime LocalNow();

}  // namespace tarvo
