#pragma once
// Wall-clock time of the emulated devices: seconds on a civil (time-zone
// free) scale, and the fields controllers put into their records.

#include <cstdint>

namespace tarvo::sim {

struct CivilTime {
  int year = 2000;
  int month = 1;  // 1 … 12
  int day = 1;    // 1 … 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CivilTime&) const = default;
};

// Seconds since 1 January 1970 00:00:00 of a civil time, and back.
int64_t CivilSeconds(const CivilTime& t);
CivilTime CivilFromSeconds(int64_t seconds);

// 1 = Sunday … 7 = Saturday (the network controller's clock command).
int DayOfWeekSunday1(const CivilTime& t);

// Whether the fields name a real date and time (day within its month).
bool IsValidCivilTime(const CivilTime& t);

// The local wall-clock time, in civil seconds, at the steady clock's zero:
// what a server shell gives its core so that core time maps to the time of
// day.
int64_t LocalCivilSecondsAtSteadyZero();

}  // namespace tarvo::sim
