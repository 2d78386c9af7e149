#pragma once
// The text forms of the local wall-clock time that the driver's logs and
// diagnostic records use. Formatting takes the time as an argument so tests
// can fix it; tarvo::LocalNow() gives the current one.

#include <string>

#include "tarvo/civil_time.h"

namespace kavrin {

// "dd.mm.yyyy hh:nn:ss.zzz" (log lines and block headers).
std::string LogStamp(const tarvo::CivilTime& t);
// "dd.mm.yyyy hh:nn:ss" (the short date and long time of buffered lines).
std::string DateAndTime(const tarvo::CivilTime& t);
// "hh:nn:ss" (the long time of diagnostic records).
std::string LongTime(const tarvo::CivilTime& t);

}  // namespace kavrin
