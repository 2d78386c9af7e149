#pragma once
// The links of a driver object's site: NetworkSiteLinks over its networks,
// opened with the driver's current values.

#include <memory>

#include "driver/model/link_factory.h"
#include "driver/model/site_links.h"

namespace kavrin {

class TTarvoSCA;

// The links live inside `driver` (which installs them) and read its values
// at each Connect: SrvID, Pass, BaseUDPAddr, PingTimeOut, and the UDP debug
// mode, debug address and log switches of the settings just reloaded.
std::unique_ptr<SiteLinks> MakeSiteLinks(TTarvoSCA& driver, std::unique_ptr<LinkFactory> factory);

}  // namespace kavrin
