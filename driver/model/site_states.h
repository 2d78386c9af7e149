#pragma once
// Device states of the site model as the driver object answers and reports
// them: GetDevState, GetDevState2, ConfirmEvent and the controller online
// change. Every function reads what it needs of the link first, then works
// under the network's state lock, and returns the reports to deliver; the
// caller delivers them through the dispatcher once no lock is held.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "driver/model/qm_net.h"

namespace kavrin {

class TDoor;
class TQMDevice;
struct TInput;
struct TPart;
struct TOut;
struct TOutGroup;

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

// What a controller's icon needs of the link; asked before the state lock is
// taken.
struct LinkFacts {
  bool link_online = false;
  bool ethernet_subnet = false;
  bool reachable = false;  // the link reports the controller's address
};
LinkFacts AskLink(TQMNet& net, const TQMDevice& device);

// Icon states, with the state lock held. A controller counts as online when
// the link reports it reachable and its offline flag is clear.
int32_t ControllerIconLocked(TQMDevice& device, const LinkFacts& link);
int32_t DoorIconLocked(TQMDevice& device, TDoor& door);

// Whether an object's state-changed-once flag takes part in a report: while
// it is set, the state before a change counts as kFirstReadState (255), so
// the first change after it is reported whatever it is.
enum class ChangedOnce { Counts, Ignored };

// The icon state of a controller or one of its subdevices taken before a
// change, to report the state after the change when the icon moved. Used
// with the state lock held, around the change. Doors report as tpDoor with
// their zone byte, inputs and partitions with their raw state as zone
// state. Only controllers, doors and inputs keep a state-changed-once flag.
class IconWatch {
 public:
  static IconWatch Controller(TQMDevice& device, const LinkFacts& link, ChangedOnce rule);
  static IconWatch Door(TQMDevice& device, TDoor& door, ChangedOnce rule);
  static IconWatch Input(TQMDevice& device, TInput& input, ChangedOnce rule);
  static IconWatch Partition(TQMDevice& device, TPart& partition);
  static IconWatch Output(TQMDevice& device, TOut& output);
  static IconWatch OutputGroup(TQMDevice& device, TOutGroup& group);

  // The report of the icon state now, when it differs from the state before.
  std::optional<DevStateReport> Changed(int16_t net_addr) const;

 private:
  using Subject = std::variant<std::monostate, TDoor*, TInput*, TPart*, TOut*, TOutGroup*>;
  IconWatch(TQMDevice& device, Subject subject, const LinkFacts& link)
      : device_(&device), subject_(subject), link_(link) {}
  int32_t Icon() const;
  void TakeBefore(bool state_changed_once, ChangedOnce rule);

  TQMDevice* device_;
  Subject subject_;  // monostate: the controller itself
  LinkFacts link_;
  int32_t before_ = 0;
};

// The network's own icon state as reported (controller 0, tpCU, device 0).
DevStateReport NetworkStateReport(TQMNet& net);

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
