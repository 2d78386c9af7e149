#pragma once
// Wall-clock time of the emulated devices: seconds on a civil (time-zone
// free) scale (tarvo::CivilSeconds), and the fields controllers put into
// their records (tarvo::CivilTime).

#include <cstdint>

#include "tarvo/civil_time.h"

namespace tarvo::sim {

// The local wall-clock time, in civil seconds, at the steady clock's zero:
// what a server shell gives its core so that core time maps to the time of
// day.
int64_t LocalCivilSecondsAtSteadyZero();

}  // namespace tarvo::sim
