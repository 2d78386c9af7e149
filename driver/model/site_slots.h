#pragma once
// The site as the configuration derivation sees it: every network's and
// every controller's configuration slot, with references that keep them
// alive while the derivation runs (the controllers may be replaced
// meanwhile; the derivation then fills objects that are already gone from
// the site, which is harmless).

#include <vector>

#include "driver/config/site_config.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_nets.h"

namespace kavrin {

class SiteConfigSlots {
 public:
  explicit SiteConfigSlots(const NetworkList& networks);
  config::SiteView view() const { return slots_; }

 private:
  std::vector<com::ComPtr<TQMNet>> networks_;
  std::vector<com::ComPtr<TQMDevice>> devices_;
  std::vector<config::NetworkSlot> slots_;
};

}  // namespace kavrin
