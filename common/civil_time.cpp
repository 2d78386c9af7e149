#include "tarvo/civil_time.h"

#include <ctime>

namespace tarvo {

// Splits a system clock time into local calendar fields using localtime_r, taking the milliseconds
// from the time point itself.
CivilTime LocalTimeOf(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

CivilTime LocalNow() { return LocalTimeOf(std::chrono::system_clock::now()); }

}  // namespace tarvo
