#pragma once
// Fills the command layer's plain snapshots from the model, so the hardware,
// automation and anti-passback commands are encoded with no lock held.

#include <cstdint>
#include <mutex>
#include <optional>

#include "driver/command/controller_snapshot.h"
#include "driver/config/cards.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"

namespace kavrin {

// The site's cards by PassID (the first card of each), for the interlocks
// of card class. Built once per snapshot of the site and shared by every
// controller's preparation.
command::CardsByPassId IndexCardsByPassId(const config::TCards& cards);

// What the network and the driver add to each controller's commands.
// `cards` must outlive the snapshot. Takes the network's own locks only, so
// call it without the network's state lock.
command::NetworkSnapshot SnapshotNetwork(const TQMNet& net, bool use_sites,
                                         const command::CardsByPassId* cards);

// The controller `qm_addr` of `net`, or none. Takes `config_lock` (the
// driver's configuration lock), then the network's state lock.
std::optional<command::ControllerSnapshot> SnapshotController(TQMNet& net, std::mutex& config_lock,
                                                              int16_t qm_addr);

}  // namespace kavrin
