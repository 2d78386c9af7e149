#pragma once
// Device states of the site model as the driver object answers and reports
// them: GetDevState, GetDevState2, ConfirmEvent and the controller online
// change. Every function reads what it needs of the link first, then works
// under the network's state lock, and returns the reports to deliver; the
// caller delivers them through the dispatcher once no lock is held.

#include <cstdint>
#include <vector>

#include "driver/model/qm_net.h"

namespace kavrin {

struct DevStateReport {
  int16_t net = 0;
  int16_t qm_addr = 0;
  int16_t dev_type = 0;
  int16_t dev_addr = 0;
  int16_t state = 0;
  int16_t zone_state = 0;
  bool operator==(const DevStateReport&) const = default;
};

enum class StateGeneration { First, Second };

// The icon state of one object (the network itself for controller address
// 0); kUnknownDeviceState for an object the network does not hold. The
// second generation adds 256 × the raw state of doors (zone byte), inputs
// and partitions, and answers partitions. Reading a controller, door or input
// clears its state-changed-once flag.
int16_t ReadDevState(TQMNet& net, int16_t qm_addr, int16_t dev_addr, int16_t dev_type,
                     StateGeneration generation);

// Clears the unconfirmed events of a controller (tpCU) or a door (tpDoor,
// tpGate, tpTurnstation); reports the new state when it differs from the one
// before (255 while the state-changed-once flag was set).
std::vector<DevStateReport> ConfirmDeviceEvents(TQMNet& net, int16_t qm_addr, int16_t dev_addr,
                                                int16_t dev_type);

// Brings a controller (tpCU) or a door (tpDoor, tpGate, tpTurnstation)
// back from its alarm state; reports the new icon state when it changed.
std::vector<DevStateReport> ResetAlarmState(TQMNet& net, int16_t qm_addr, int16_t dev_addr,
                                            int16_t dev_type);

struct OnlineChange {
  std::vector<DevStateReport> reports;
  // The controller came online before its first device-state answer: send
  // it the device-state and counters queries.
  bool query_states = false;
};

// Stores a controller's offline flag; a change reports every door, input,
// output, output group and partition (within the collected limits) whose
// icon state changed.
OnlineChange SetControllerOffline(TQMNet& net, int16_t qm_addr, bool offline);

}  // namespace kavrin
