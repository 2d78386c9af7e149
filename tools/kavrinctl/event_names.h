#pragma once
// Readable names for the codes in the driver's callbacks.

#include <cstdint>

namespace kavrinctl {

// The name of an OnMessage code for that device type ("DrEntrance",
// "PanConnect", ...), "?" when the code has none.
const char* EventName(int16_t dev_type, int32_t code);
// "Door", "CU", "Zone", ...; "?" for an unknown type.
const char* DeviceTypeName(int16_t dev_type);
// "Normal", "Alarm", ...; "?" for a state without a name.
const char* IconStateName(int32_t state);

}  // namespace kavrinctl
