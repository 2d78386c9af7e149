#include "driver/events/event_time.h"

#include "com/runtime.h"

namespace kavrin::events {
namespace {

EventTime Make(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<int16_t>(year), static_cast<int16_t>(month),  static_cast<int16_t>(day),
          static_cast<int16_t>(hour), static_cast<int16_t>(minute), static_cast<int16_t>(second)};
}

bool FieldsInRange(int month, int day, int hour, int minute, int second) {
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

EventTime FromLocalTime(const LocalTime& now) {
  return Make(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

EventTime ControllerEventTime(int month, int day, int hour, int minute, int second,
                              const LocalTime& now) {
  if (!FieldsInRange(month, day, hour, minute, second)) return FromLocalTime(now);
  if (month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0) return FromLocalTime(now);
  const int year = month == 12 && now.month == 1 ? now.year - 1 : now.year;
  return Make(year, month, day, hour, minute, second);
}

EventTime QnEventTime(int day, int month, int year_offset, int hour, int minute, int second,
                      const LocalTime& now) {
  if (!FieldsInRange(month, day, hour, minute, second)) return FromLocalTime(now);
  return Make(2000 + year_offset, month, day, hour, minute, second);
}

com::DATE ToAutomationDate(const EventTime& t) {
  return com::EncodeDate({t.year, t.month, t.day, t.hour, t.minute, t.second, 0}).value_or(0.0);
}

}  // namespace kavrin::events
