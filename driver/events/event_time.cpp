/*
 * Turns the date fields of controller and network controller records into event times.
 * Out-of-range fields fall back to the arrival time with its milliseconds dropped, and the result
 * converts to an automation date.
 */
#include "driver/events/event_time.h"

#include "com/runtime.h"

namespace kavrin::events {
namespace {

bool FieldsInRange(int month, int day, int hour, int minute, int second) {
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

tarvo::CivilTime WholeSeconds(const tarvo::CivilTime& now) {
  tarvo::CivilTime t = now;
  t.millisecond = 0;
  return t;
}

tarvo::CivilTime ControllerEventTime(int month, int day, int hour, int minute, int second,
                                     const tarvo::CivilTime& now) {
  if (!FieldsInRange(month, day, hour, minute, second)) return WholeSeconds(now);
  if (month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0) return WholeSeconds(now);
  // A December record read in January belongs to the year before: month 12 with now in January of
  // year Y gives Y − 1. Every other month takes the current year.
  const int year = month == 12 && now.month == 1 ? now.year - 1 : now.year;
  return {year, month, day, hour, minute, second};
}

tarvo::CivilTime QnEventTime(const tarvo::CivilTime& fields, const tarvo::CivilTime& now) {
  const tarvo::CivilTime& f = fields;
  // The network controller's year is not range-checked, only its other five fields.
  if (!FieldsInRange(f.month, f.day, f.hour, f.minute, f.second)) return WholeSeconds(now);
  return WholeSeconds(f);
}

com::DATE ToAutomationDate(const tarvo::CivilTime& t) {
  // EncodeDate gives nothing for a day the calendar lacks, and that becomes 0.
  return com::EncodeDate(WholeSeconds(t)).value_or(0.0);
}

}  // namespace kavrin::events
