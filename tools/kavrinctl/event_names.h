#pragma once
// Readable names for the codes in the driver's callbacks: the type library's
// member names without their prefixes.

#include <cstdint>
#include <string>

namespace kavrinctl {

// The name of an OnMessage code for that device type ("DrEntrance",
// "PanConnect", ...), "?" when the code has none.
std::string EventName(int16_t dev_type, int32_t code);
// "Door", "CU", "Zone", ...; "?" for an unknown type.
std::string DeviceTypeName(int16_t dev_type);
// "Normal", "Alarm", ...; "?" for a state without a name.
std::string IconStateName(int32_t state);

}  // namespace kavrinctl
