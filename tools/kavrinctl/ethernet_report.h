#pragma once
// What `kavrinctl connect` tells of each Ethernet controller before it
// disconnects: online or not, the report it gave (versions, type, MAC) and
// its online map.

#include <string>

#include "kavrin/interfaces.h"

namespace kavrinctl {

// One line per controller of every Ethernet sub-network (UDP or TCP), each
// read through the network (HWQMDeviceOptByAddr, Get_QME_MMOnline); "" when the
// site has none.
std::string EthernetControllersReport(kavrin::ITarvoSCA& driver);

}  // namespace kavrinctl
