#pragma once
// What Connect and Disconnect do to the links of a site. The driver object
// drives the links only through this seam, in the order its lifecycle fixes;
// NetworkSiteLinks (driver/model/network_links.h) is the implementation over
// the site's networks.

#include <cstdint>

namespace kavrin {

class SiteLinks {
 public:
  virtual ~SiteLinks() = default;
  // Connect: hand the links the suspended flag, open every link the site
  // needs, start the automatic discovery. Throws on failure, after which
  // Close is still safe to call.
  virtual void Open(bool suspended) = 0;
  // Disconnect: tell every link thread to stop (without waiting).
  virtual void SignalStop() = 0;
  // Write every buffered link and network log.
  virtual void FlushLogs() = 0;
  // Disconnect: close and free every link; safe after a partial Open.
  virtual void Close() = 0;
  virtual void SetSuspended(bool suspended) = 0;
  // True while any link runs an initialization or firmware download.
  virtual bool InInitProcess() = 0;
  // The host's discoveries of network controllers (a broadcast, or one by
  // its address, first octet lowest); false when they cannot start.
  virtual bool StartQnSearch() { return false; }
  virtual bool StartQnSearchByIP(uint32_t) { return false; }
  // The network controllers' download (TcpLinkList).
  virtual bool StartFirmwareDownload(int16_t, std::shared_ptr<const std::vector<uint8_t>>, int,
                                     uint16_t) {
    return false;
  }
  virtual void BreakNetworkDownload() {}
};

}  // namespace kavrin
