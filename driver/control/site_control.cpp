/*
 * Carries out operator control actions on one network's controllers, doors, outputs, zones,
 * partitions and readers. Each entry point first checks that the target controller is enabled and
 * reported online. It then looks the target up while holding the device's state lock, releases the
 * lock, builds a plan from plain values and sends it through SendPlan. Any state the plan says to
 * remember is written back under the lock only after every command was taken, so a refused command
 * leaves the model untouched. The network controller at address 0 is driven through the link's own
 * operations rather than command strings.
 */
#include "driver/control/site_control.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "driver/model/device_states.h"
#include "driver/model/network_controller_ops.h"
#include "driver/model/network_links.h"
#include "driver/model/qm_device.h"

namespace kavrin::control {
namespace {

// The controller exists, is in service and the link reports it reachable;
// empty otherwise. Asks the link, so it runs without the state lock.
com::ComPtr<TQMDevice> ControllerInService(TQMNet& net, int16_t qm_addr) {
  auto device = FindController(*net.Anchor(), qm_addr);
  // A missing, disabled or unreachable controller gives an empty pointer, which every caller
  // treats as failure.
  if (!device || !device->enabled() || !device->LinkReportsOnline()) return {};
  return device;
}

// Under the state lock: the door's reader for confirmations — the entry
// reader when it is in use, else the exit reader when it is.
std::optional<ConfirmReader> ConfirmReaderLocked(TQMDevice& device, TDoor& door) {
  for (const int16_t addr : {door.Locked().entry_reader, door.Locked().exit_reader}) {
    // Address 0 means the door has no reader in that direction.
    if (addr == 0) continue;
    TReader* reader = device.readers().LockedByAddr(addr);
    // A reader address with no object, or one whose RdrUsed option is off, is passed over, so the
    // exit reader can still be chosen.
    if (!reader || reader->options().RdrUsed == com::VARIANT_FALSE) continue;
    return ConfirmReader{reader->addr(), reader->Locked().waiting_card};
  }
  return std::nullopt;
}

bool IsNetworkControllerLine(const NetworkProperties& p) { return p.IsQMNet && !p.IsQMESubNet; }

}  // namespace

// Commands before a refused one have already gone out and are not undone. An empty plan counts as
// failure, so callers answer false.
bool SendPlan(TQMNet& net, const ControlPlan& plan) {
  if (plan.empty()) return false;
  for (const CommandString& c : plan.commands)
    if (!net.SendCommand(c)) return false;
  return true;
}

bool ControlPassage(TQMNet& net, int16_t qm_addr, int16_t door_no, int16_t door_type, int action,
                    bool long_card) {
  const auto device = ControllerInService(net, qm_addr);
  if (!device) return false;

  // Held as a reference-counted pointer so the door object stays alive after the lock is dropped
  // and can take the remembered state at the end.
  com::ComPtr<TDoor> door;
  PassageTarget target;
  {
    std::lock_guard lock(device->state_lock());
    door = com::ComPtr<TDoor>(device->doors().LockedByAddr(door_no));
    // A door whose type differs from the one the member controls counts as not found.
    if (!door || door->type() != door_type) return false;
    std::vector<DoorSlot> slots;
    // Doors are listed in the controller's own order, which PassageChannelOf relies on to work out
    // the channel.
    for (const auto& d : device->doors().LockedItems()) slots.push_back({d->addr(), d->type()});
    target.qm_addr = static_cast<uint16_t>(qm_addr);
    target.door_type = door_type;
    target.channel = PassageChannelOf(slots, door_no);
    target.reader = ConfirmReaderLocked(*device, *door);
    target.long_card = long_card;
  }

  PassagePlan plan;
  // A door_type other than these three leaves the plan empty, so SendPlan answers false.
  if (door_type == tpDoor) plan = PlanDoor(target, action);
  if (door_type == tpGate) plan = PlanGate(target, action);
  if (door_type == tpTurnstation) plan = PlanTurnstile(target, action);
  if (!SendPlan(net, plan)) return false;
  // Reached only when every command was taken; the lock is taken again because it was dropped for
  // sending.
  if (plan.remember) {
    std::lock_guard lock(device->state_lock());
    door->Locked().control_state = *plan.remember;
  }
  return true;
}

ControlResult ControlOutput(TQMNet& net, int16_t qm_addr, const OutputRequest& r) {
  ControlResult result;
  // Unlike the other entry points, outputs also need the network itself enabled.
  if (!net.Properties().Enabled) return result;
  const auto device = ControllerInService(net, qm_addr);
  if (!device) return result;
  {
    std::lock_guard lock(device->state_lock());
    const auto& rt = device->Locked();
    // Group numbers and output numbers are looked up in separate lists of the controller's runtime
    // state.
    const bool described = r.group ? rt.out_groups.ItemByAddr(r.out_no) != nullptr
                                   : rt.outs.ItemByAddr(r.out_no) != nullptr;
    if (!described) return result;
  }
  const OutputPlan plan =
      PlanOutput(static_cast<uint16_t>(qm_addr), r.out_no, r.group, r.action, r.formula);
  if (!SendPlan(net, plan)) return result;
  result.sent = true;

  std::lock_guard lock(device->state_lock());
  auto& rt = device->Locked();
  // The output may have been replaced meanwhile; its new object takes the state.
  uint8_t& on = r.group ? rt.out_groups.FindOrAdd(r.out_no).on : rt.outs.FindOrAdd(r.out_no).on;
  // With no new state the stored on-state is kept, but a report is still produced from it.
  if (plan.new_state) on = *plan.new_state;
  // The report carries the icon worked out from the on-state and the controller's offline flag,
  // tagged as a group or an output.
  result.reports.push_back({net.addr(), device->addr(), r.group ? int16_t{tpGroup} : int16_t{tpOut},
                            r.out_no,
                            static_cast<int16_t>(states::OutputIcon(on, rt.state.offline)), 0});
  return result;
}

bool ControlZone(TQMNet& net, int16_t qm_addr, int16_t zone, int action, int parameter) {
  const auto device = ControllerInService(net, qm_addr);
  if (!device) return false;
  {
    std::lock_guard lock(device->state_lock());
    // A zone not among the controller's inputs is refused before anything is sent.
    if (!device->Locked().inputs.ItemByAddr(zone)) return false;
  }
  return SendPlan(
      net, PlanZone(static_cast<uint16_t>(qm_addr), device->qm_type(), zone, action, parameter));
}

bool ControlPartition(TQMNet& net, int16_t qm_addr, int16_t part_addr, int action) {
  // These addresses name the network controller's partitions rather than a controller, so no
  // in-service check applies.
  if (qm_addr == 0 || qm_addr == 255) {
    if (!IsNetworkControllerLine(net.Properties())) return false;
    std::vector<TQNPart> partitions;
    {
      // The partition list is copied under the network's state lock, so the plan is built from a
      // snapshot with no lock held.
      std::lock_guard lock(net.Anchor()->state);
      const auto items = net.Anchor()->qn_parts.Items();
      partitions.assign(items.begin(), items.end());
    }
    return SendPlan(net, PlanNetworkPartition(partitions, qm_addr, part_addr, action));
  }
  const auto device = ControllerInService(net, qm_addr);
  if (!device) return false;
  {
    std::lock_guard lock(device->state_lock());
    if (!device->Locked().parts.ItemByAddr(part_addr)) return false;
  }
  return SendPlan(
      net, PlanPartition(static_cast<uint16_t>(qm_addr), device->qm_type(), part_addr, action));
}

bool ControlReader(TQMNet& net, int16_t qm_addr, int16_t reader, int action, int parameter) {
  const auto device = ControllerInService(net, qm_addr);
  if (!device) return false;
  {
    std::lock_guard lock(device->state_lock());
    if (!device->readers().LockedByAddr(reader)) return false;
  }
  return SendPlan(net, PlanReader(static_cast<uint16_t>(qm_addr), reader, action, parameter));
}

bool ControlController(TQMNet& net, int16_t qm_addr, int action, int32_t parameter) {
  const NetworkProperties props = net.Properties();
  if (qm_addr == static_cast<int16_t>(command::kBroadcastAddress)) {
    // A broadcast needs the set-baud action, an enabled network and at least one enabled
    // controller.
    if (action != tarvo_cc_SetBaud || !props.Enabled) return false;
    const auto roster = net.Controllers();
    if (!roster || roster->EnabledControllers().empty()) return false;
    return SendPlan(net, PlanBroadcastBaudRate(action, parameter));
  }
  if (qm_addr == 0) {
    if (!IsNetworkControllerLine(props) || !props.Enabled) return false;
    const auto link = net.Link();
    if (!link || !link->IsOnline()) return false;
    // Only a link implementing NetworkControllerOps can reset, clear or re-rate the network
    // controller; any other link answers false.
    auto* qn = dynamic_cast<NetworkControllerOps*>(link.get());
    if (!qn) return false;
    switch (PlanNetworkController(action, parameter)) {
      case NetworkControllerAction::Reset:
        return qn->ResetNetworkController();
      case NetworkControllerAction::Clear:
        return qn->ClearNetworkController();
      case NetworkControllerAction::SetBaudRate: {
        NetworkProperties changed = props;
        changed.BaudRate = static_cast<uint32_t>(parameter);
        // The line is switched first; when that fails, the stored rate is left as it was.
        if (!qn->ChangeLineParameters(LineParametersOf(changed, net.DeviceMask()))) return false;
        // The network keeps the rate its line now runs at.
        return net.put_BaudRate(changed.BaudRate) == com::S_OK;
      }
      case NetworkControllerAction::None:
        return false;
    }
    return false;
  }
  // Controller addresses outside 1 ... 63 are refused here.
  if (qm_addr < 1 || qm_addr > 63) return false;
  if (!ControllerInService(net, qm_addr)) return false;
  return SendPlan(net, PlanController(static_cast<uint16_t>(qm_addr), action, parameter));
}

// Builds a bit mask of controllers with any initialization-error flag set, holding the network's
// state lock throughout. For example, a controller at address 3 with one flag set sets bit 2,
// value 4.
uint64_t ControllersWithInitError(TQMNet& net) {
  uint64_t set = 0;
  std::lock_guard lock(net.Anchor()->state);
  const auto controllers = LockedControllers(*net.Anchor());
  if (!controllers) return 0;
  for (const auto& device : controllers->Devices()) {
    const int16_t a = device->addr();
    // Addresses outside 1 ... 64 have no bit in a 64-bit mask and are skipped.
    if (a < 1 || a > 64) continue;
    const auto& e = device->Locked().init_err;
    if (std::any_of(e.begin(), e.end(), [](bool b) { return b; })) set |= uint64_t{1} << (a - 1);
  }
  return set;
}

}  // namespace kavrin::control
