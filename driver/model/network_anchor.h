#pragma once
// The part of a network that its controllers and their collections share
// with it: the state lock and what it guards, and the link slot. A host may
// keep a controller or a door longer than the network, so these live in a
// shared block rather than in the network object.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/config/site_config.h"
#include "driver/model/base_qm_comm.h"
#include "driver/model/controller_roster.h"
#include "driver/model/qn_parts.h"

namespace kavrin {

struct NetworkAnchor {
  // The state lock: controllers in service, their subdevice lists and every
  // raw state, flag and hardware report of the network's objects.
  std::mutex state;
  std::shared_ptr<ControllerRoster> roster;
  // The network controller's partitions and their icon states.
  TQNParts qn_parts;

  std::mutex link_mutex;
  std::shared_ptr<TBaseQMComm> link;

  // The network's configuration subset; guarded by the driver's
  // configuration lock, like every configuration container.
  config::NetworkConfig config;
};

}  // namespace kavrin
