#include "sim/civil_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "tarvo/platform/clock.h"

namespace tarvo::sim {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

year_month_day Ymd(const CivilTime& t) {
  return year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                        day{static_cast<unsigned>(t.day)}};
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t CivilSeconds(const CivilTime& t) {
  const int64_t d = sys_days{Ymd(t)}.time_since_epoch().count();
  return d * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t d = FloorDiv(seconds, 86400);
  const int64_t rest = seconds - d * 86400;
  const year_month_day ymd{sys_days{days{d}}};
  CivilTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

int DayOfWeekSunday1(const CivilTime& t) {
  return static_cast<int>(std::chrono::weekday{sys_days{Ymd(t)}}.c_encoding()) + 1;
}

bool IsValidCivilTime(const CivilTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && Ymd(t).ok() && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int64_t LocalCivilSecondsAtSteadyZero() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const int64_t civil = CivilSeconds({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                      local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)});
  return civil - platform::SteadyClock::Instance().Now() / 1000;
}

}  // namespace tarvo::sim
