#pragma once
// Dates and times of online events. Controllers send month, day, hour,
// minute and second without a year; network controllers send the year too.
// Both forms fall back to the current time when a field is out of range, so
// a damaged record is still reported, at the time it arrived.

#include <cstdint>

#include "com/com.h"
#include "driver/base/local_time.h"

namespace kavrin::events {

struct EventTime {
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const EventTime&) const = default;
};

EventTime FromLocalTime(const LocalTime& now);

// A controller record's fields (GetDateTimeFromMessage): the year is the
// current one, one less for a December record read in January. A day outside
// 1 ... 31, a month outside 1 ... 12, an hour above 23, a minute or second of
// 60 or more, and exactly 1 January 00:00:00 (what a controller with a lost
// clock sends) give `now`.
EventTime ControllerEventTime(int month, int day, int hour, int minute, int second,
                              const LocalTime& now);

// A network controller record's fields (year − 2000 in `year_offset`); any
// field out of range gives `now`.
EventTime QnEventTime(int day, int month, int year_offset, int hour, int minute, int second,
                      const LocalTime& now);

// The automation date of an event time (0 when it names no calendar date,
// e.g. 31 February).
com::DATE ToAutomationDate(const EventTime& t);

}  // namespace kavrin::events
