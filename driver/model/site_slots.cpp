/*
 * Builds the configuration derivation's slots from a snapshot of the networks. Each network gets
 * one slot, with one controller entry per device in its roster. The networks and devices are held
 * here so the pointers stored in the slots stay valid.
 */
#include "driver/model/site_slots.h"

#include <mutex>

#include "driver/command/hardware_commands.h"

namespace kavrin {

SiteConfigSlots::SiteConfigSlots(const NetworkList& networks) : networks_(networks.Snapshot()) {
  for (const auto& net : networks_) {
    config::NetworkSlot slot{net->addr(), &net->Anchor()->config, {}};
    std::shared_ptr<ControllerRoster> set;
    {
      // Only the roster pointer is taken under the state lock; its devices are walked after the
      // lock is released.
      std::lock_guard lock(net->Anchor()->state);
      set = LockedControllers(*net->Anchor());
    }
    if (set) {
      for (const auto& device : set->Devices()) {
        devices_.push_back(device);
        const bool new_format =
            command::NewConfigurationFormat(device->qm_type(), device->options().opt.Version);
        slot.controllers.push_back({device->addr(), new_format, &device->Config()});
      }
    }
    slots_.push_back(std::move(slot));
  }
}

}  // namespace kavrin
