#pragma once
// kavrinctl hwversions: the firmware versions the driver supports, one line
// per hardware type, as GetSupportedHWVersions gives them.

#include <string>

#include "com/comptr.h"
#include "kavrin/interfaces.h"

namespace kavrinctl {

// "hwt_SX    10: 525 (2.13), 526 (2.14), …" for every type the driver names;
// a driver without the member gives one line saying so.
std::string HardwareVersionsText(const com::ComPtr<kavrin::ITarvoSCA>& driver);

}  // namespace kavrinctl
