#pragma once
// The local wall-clock time broken into its parts, and the text forms the
// driver's logs and diagnostic records use. Formatting takes the time as an
// argument so tests can fix it.

#include <cstdint>
#include <string>

namespace kavrin {

struct LocalTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  static LocalTime Now();
};

// "dd.mm.yyyy hh:nn:ss.zzz" (log lines and block headers).
std::string LogStamp(const LocalTime& t);
// "dd.mm.yyyy hh:nn:ss" (the short date and long time of buffered lines).
std::string DateAndTime(const LocalTime& t);
// "hh:nn:ss" (the long time of diagnostic records).
std::string LongTime(const LocalTime& t);

}  // namespace kavrin
