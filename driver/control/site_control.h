#pragma once
// Device control on one network of the site: finds the target under the
// network's state lock, plans the action (control_plan.h), hands the
// commands to the network's send-now operation with no lock held, and
// applies the plan's state change only once every command was taken.
//
// The functions return what the driver object reports to the host; they
// never call the host themselves.

#include <cstdint>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/control/control_plan.h"
#include "driver/model/qm_net.h"
#include "driver/model/site_states.h"

namespace kavrin::control {

struct ControlResult {
  bool sent = false;                    // every command was taken by the link
  std::vector<DevStateReport> reports;  // state changes to report
};

// Hands the plan's commands to the network in order, stopping at the first
// one refused. True when the plan had commands and every one was taken.
bool SendPlan(TQMNet& net, const ControlPlan& plan);

// ControlDoor, ControlGate, ControlTurn: `door_type` is the type the member
// controls (tpDoor, tpGate, tpTurnstation); a door of another type is not
// found. `long_card`: the driver's card-size code is above 3.
bool ControlPassage(TQMNet& net, int16_t qm_addr, int16_t door_no, int16_t door_type, int action,
                    bool long_card);

// ControlOut (the network must be enabled as well).
struct OutputRequest {
  int16_t out_no = 0;
  int action = 0;
  bool group = false;
  command::OutputFormula formula;
};
ControlResult ControlOutput(TQMNet& net, int16_t qm_addr, const OutputRequest& request);

bool ControlZone(TQMNet& net, int16_t qm_addr, int16_t zone, int action, int parameter);
// Controller addresses 0 and 255 name the network controller's partitions.
bool ControlPartition(TQMNet& net, int16_t qm_addr, int16_t part_addr, int action);
bool ControlReader(TQMNet& net, int16_t qm_addr, int16_t reader, int action, int parameter);
// Controllers 1 ... 63, the broadcast address (set-baud only) and the
// network controller (address 0).
bool ControlController(TQMNet& net, int16_t qm_addr, int action, int32_t parameter);

// Controllers of the network with an initialization error, bit (address - 1).
uint64_t ControllersWithInitError(TQMNet& net);

}  // namespace kavrin::control
