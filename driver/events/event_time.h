#pragma once
// Dates and times of online events, to the second. Controllers send month,
// day, hour, minute and second without a year; network controllers send the
// year too. Both forms fall back to the current time when a field is out of
// range, so a damaged record is still reported, at the time it arrived.

#include "com/com.h"
#include "tarvo/civil_time.h"

namespace kavrin::events {

// `now` without its milliseconds: an event reported at the time it arrived.
tarvo::CivilTime WholeSeconds(const tarvo::CivilTime& now);

// A controller record's fields (GetDateTimeFromMessage): the year is the
// current one, one less for a December record read in January. A day outside
// 1 ... 31, a month outside 1 ... 12, an hour above 23, a minute or second of
// 60 or more, and exactly 1 January 00:00:00 (what a controller with a lost
// clock sends) give `now`.
tarvo::CivilTime ControllerEventTime(int month, int day, int hour, int minute, int second,
                                     const tarvo::CivilTime& now);

// A network controller record's fields (the year as sent, 2000 + its two
// digits); any field out of range gives `now`.
tarvo::CivilTime QnEventTime(const tarvo::CivilTime& fields, const tarvo::CivilTime& now);

// The automation date of an event time (0 when it names no calendar date,
// e.g. 31 February).
com::DATE ToAutomationDate(const tarvo::CivilTime& t);

}  // namespace kavrin::events
