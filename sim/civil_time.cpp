/*
 * Maps steady-clock zero to local civil seconds, clamping second 60 to 59 before the conversion.
 */
#include "sim/civil_time.h"

#include <algorithm>

#include "tarvo/platform/clock.h"

namespace tarvo::sim {

int64_t LocalCivilSecondsAtSteadyZero() {
  CivilTime local = LocalNow();
  local.second = std::min(local.second, 59);
  return CivilSeconds(local) - platform::SteadyClock::Instance().Now() / 1000;
}

}  // namespace tarvo::sim
