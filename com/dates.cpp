#include <chrono>
#include <cmath>

#include "com/runtime.h"

namespace com {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

constexpr sys_days kEpoch = sys_days{year{1899} / 12 / 30};
constexpr double kMsPerDay = 86400000.0;

}  // namespace

std::optional<DATE> EncodeDate(const DateTimeParts& p) {
  const year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)},
                           day{static_cast<unsigned>(p.day)}};
  if (p.month < 1 || p.month > 12 || p.day < 1 || !ymd.ok()) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  const double days = static_cast<double>((sys_days{ymd} - kEpoch).count());
  const double fraction = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  // Before the epoch the fraction counts away from zero, as automation dates do.
  return days >= 0 ? days + fraction / kMsPerDay : days - fraction / kMsPerDay;
}

DateTimeParts DecodeDate(DATE d) {
  const double whole = std::trunc(d);
  long long ms = std::llround(std::fabs(d - whole) * kMsPerDay);
  long long days = static_cast<long long>(whole);
  if (ms >= 86400000LL) {  // rounding reached the next day
    ms -= 86400000LL;
    days += d >= 0 ? 1 : -1;
  }
  const year_month_day ymd{kEpoch + std::chrono::days{days}};
  DateTimeParts p{};
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

}  // namespace com
