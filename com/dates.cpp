#include <cmath>

#include "com/runtime.h"

namespace com {
namespace {

// 30 December 1899, day 0 of automation dates.
constexpr int64_t kEpochDays = tarvo::DaysFromCivil(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

}  // namespace

std::optional<DATE> EncodeDate(const tarvo::CivilTime& t) {
  if (!tarvo::IsValidCivilTime(t)) return std::nullopt;
  const double days = static_cast<double>(tarvo::DaysFromCivil(t) - kEpochDays);
  const double fraction = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
  // Before the epoch the fraction counts away from zero, as automation dates do.
  return days >= 0 ? days + fraction / kMsPerDay : days - fraction / kMsPerDay;
}

tarvo::CivilTime DecodeDate(DATE d) {
  const double whole = std::trunc(d);
  long long ms = std::llround(std::fabs(d - whole) * kMsPerDay);
  long long days = static_cast<long long>(whole);
  if (ms >= 86400000LL) {  // rounding reached the next day
    ms -= 86400000LL;
    days += d >= 0 ? 1 : -1;
  }
  tarvo::CivilTime t = tarvo::CivilFromDays(kEpochDays + days);
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

}  // namespace com
