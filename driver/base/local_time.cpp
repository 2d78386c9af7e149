/*
 * Each function prints the fields of a CivilTime with snprintf into a stack buffer, day before
 * month before year and every field zero-padded to its width, and returns the text as a
 * std::string.
 */
#include "driver/base/local_time.h"

#include <cstdio>

namespace kavrin {

std::string LogStamp(const tarvo::CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d.%03d", t.day, t.month, t.year,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

std::string DateAndTime(const tarvo::CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour,
                t.minute, t.second);
  return buf;
}

std::string LongTime(const tarvo::CivilTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

}  // namespace kavrin
