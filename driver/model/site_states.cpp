/*
 * Computes icon states for a network's controllers and their subdevices, answers state reads, and
 * turns confirmations, alarm resets and offline changes into state reports. Each entry point first
 * finds the controller and asks the link for its facts, and only then reads or changes state under
 * the controller's state lock. A change is bracketed by an IconWatch, which records the icon
 * before the change and yields a report only if it moved. An offline change instead compares two
 * full collections of subdevice reports, taken before and after the flag is stored.
 */
#include "driver/model/site_states.h"

#include <mutex>

#include "driver/model/device_states.h"
#include "driver/model/qm_device.h"

namespace kavrin {
namespace {

// The kinds treated as doors; all three are looked up by address in the controller's door list.
bool IsDoorKind(int16_t dev_type) {
  return dev_type == tpDoor || dev_type == tpGate || dev_type == tpTurnstation;
}

// Limits of the subdevices whose states are collected.
struct Limits {
  int inputs, partitions;
};
// A tpKA2 collects inputs and partitions up to address 255, any other type only up to 21 inputs
// and 8 partitions; e.g. input 30 is collected only on a tpKA2.
Limits LimitsOf(int16_t qm_type) { return qm_type == tpKA2 ? Limits{255, 255} : Limits{21, 8}; }
constexpr int kDoorLimit = 4, kOutputLimit = 18, kGroupLimit = 12;

// Every collected subdevice's report at this moment (state lock held).
std::vector<DevStateReport> CollectLocked(TQMDevice& device, int16_t net_addr) {
  // The order is fixed (doors, inputs, outputs, output groups, partitions) and each entry is
  // filtered by address only, so two calls on the same device give equally long lists in the same
  // order whatever the offline flag.
  std::vector<DevStateReport> out;
  auto& rt = device.Locked();
  const bool offline = rt.state.offline;
  const Limits limits = LimitsOf(device.qm_type());
  auto add = [&](int16_t type, int16_t addr, int32_t icon, int32_t zone) {
    out.push_back({net_addr, device.addr(), type, addr, static_cast<int16_t>(icon),
                   static_cast<int16_t>(zone)});
  };
  for (const auto& door : device.doors().LockedItems())
    if (door->addr() >= 1 && door->addr() <= kDoorLimit)
      add(tpDoor, door->addr(), DoorIconLocked(device, *door), 0);
  rt.inputs.ForEach([&](const TInput& in) {
    if (in.addr >= 1 && in.addr <= limits.inputs)
      add(tpZone, in.addr, states::ZoneIcon(in.zone_state, offline), in.zone_state);
  });
  rt.outs.ForEach([&](const TOut& o) {
    if (o.addr >= 1 && o.addr <= kOutputLimit)
      add(tpOut, o.addr, states::OutputIcon(o.on, offline), 0);
  });
  rt.out_groups.ForEach([&](const TOutGroup& g) {
    if (g.addr >= 1 && g.addr <= kGroupLimit)
      add(tpGroup, g.addr, states::OutputIcon(g.on, offline), 0);
  });
  rt.parts.ForEach([&](const TPart& p) {
    if (p.addr >= 1 && p.addr <= limits.partitions)
      add(tpPart, p.addr, states::ZoneIcon(p.state, offline), p.state);
  });
  return out;
}

// Runs one of the changes on the controller (tpCU) or the door named, under
// the state lock, and reports the icon state when it moved.
template <class ChangeController, class ChangeDoor>
std::vector<DevStateReport> ChangeAndReport(TQMNet& net, int16_t qm_addr, int16_t dev_addr,
                                            int16_t dev_type, ChangedOnce rule,
                                            ChangeController change_controller,
                                            ChangeDoor change_door) {
  std::vector<DevStateReport> reports;
  // Other types, and a controller address the network does not hold, give an empty result.
  if (dev_type != tpCU && !IsDoorKind(dev_type)) return reports;
  const auto device = FindController(*net.Anchor(), qm_addr);
  if (!device) return reports;
  // The link is queried here, before the state lock is taken below.
  const LinkFacts facts = AskLink(net, *device);
  const int16_t net_addr = net.addr();

  std::lock_guard lock(device->state_lock());
  std::optional<DevStateReport> report;
  if (dev_type == tpCU) {
    const auto watch = IconWatch::Controller(*device, facts, rule);
    change_controller(device->Locked().state);
    report = watch.Changed(net_addr);
  } else if (TDoor* door = device->doors().LockedByAddr(dev_addr)) {
    const auto watch = IconWatch::Door(*device, *door, rule);
    change_door(door->Locked().state);
    report = watch.Changed(net_addr);
  }
  if (report) reports.push_back(*report);
  return reports;
}

}  // namespace

LinkFacts AskLink(TQMNet& net, const TQMDevice& device) {
  LinkFacts f;
  f.link_online = net.LinkOnline();
  f.ethernet_subnet = IsEthernetSubNet(net.Traits());
  // This reports only what the link says; ControllerIconLocked combines it with the controller's
  // own offline flag.
  f.reachable = device.LinkReportsOnline();
  return f;
}

int32_t ControllerIconLocked(TQMDevice& device, const LinkFacts& f) {
  const auto& s = device.Locked().state;
  return states::ControllerIcon(
      s, states::ControllerLinkView{f.link_online, f.ethernet_subnet, f.reachable && !s.offline});
}

int32_t DoorIconLocked(TQMDevice& device, TDoor& door) {
  return states::DoorIcon(door.Locked().state, door.type(), device.Locked().state.offline);
}

IconWatch IconWatch::Controller(TQMDevice& device, const LinkFacts& link, ChangedOnce rule) {
  IconWatch w(device, std::monostate{}, link);
  w.TakeBefore(device.Locked().state.state_changed_once, rule);
  return w;
}

IconWatch IconWatch::Door(TQMDevice& device, TDoor& door, ChangedOnce rule) {
  IconWatch w(device, &door, {});
  w.TakeBefore(door.Locked().state.state_changed_once, rule);
  return w;
}

IconWatch IconWatch::Input(TQMDevice& device, TInput& input, ChangedOnce rule) {
  IconWatch w(device, &input, {});
  w.TakeBefore(input.state_changed_once, rule);
  return w;
}

IconWatch IconWatch::Partition(TQMDevice& device, TPart& partition) {
  IconWatch w(device, &partition, {});
  // Partitions, outputs and output groups keep no state-changed-once flag, so false is passed and
  // the rule is Ignored.
  w.TakeBefore(false, ChangedOnce::Ignored);
  return w;
}

IconWatch IconWatch::Output(TQMDevice& device, TOut& output) {
  IconWatch w(device, &output, {});
  w.TakeBefore(false, ChangedOnce::Ignored);
  return w;
}

IconWatch IconWatch::OutputGroup(TQMDevice& device, TOutGroup& group) {
  IconWatch w(device, &group, {});
  w.TakeBefore(false, ChangedOnce::Ignored);
  return w;
}

void IconWatch::TakeBefore(bool state_changed_once, ChangedOnce rule) {
  // With Counts, PreviousStateForReport derives the before state from the state-changed-once flag
  // and the current icon, so the flag can shape whether the next change is reported; with Ignored
  // the before state is just the current icon.
  before_ = rule == ChangedOnce::Counts ? states::PreviousStateForReport(state_changed_once, Icon())
                                        : Icon();
}

int32_t IconWatch::Icon() const {
  // The offline flag is read once for the zone and output subjects; the controller and door icons
  // read it inside their own helpers.
  const bool offline = device_->Locked().state.offline;
  struct Visit {
    const IconWatch& w;
    bool offline;
    int32_t operator()(std::monostate) const { return ControllerIconLocked(*w.device_, w.link_); }
    int32_t operator()(TDoor* d) const { return DoorIconLocked(*w.device_, *d); }
    int32_t operator()(TInput* i) const { return states::ZoneIcon(i->zone_state, offline); }
    int32_t operator()(TPart* p) const { return states::ZoneIcon(p->state, offline); }
    int32_t operator()(TOut* o) const { return states::OutputIcon(o->on, offline); }
    int32_t operator()(TOutGroup* g) const { return states::OutputIcon(g->on, offline); }
  };
  return std::visit(Visit{*this, offline}, subject_);
}

std::optional<DevStateReport> IconWatch::Changed(int16_t net_addr) const {
  const int32_t after = Icon();
  // Equal icons give no report; e.g. an input whose icon goes from 2 to 5 reports tpZone, its
  // address, state 5 and its raw zone state.
  if (after == before_) return std::nullopt;
  struct Where {
    int16_t type, addr;
    int32_t zone;
  };
  struct Visit {
    // The controller itself reports as tpCU at device address 0 with zone state 0.
    Where operator()(std::monostate) const { return {tpCU, 0, 0}; }
    Where operator()(TDoor* d) const { return {tpDoor, d->addr(), d->Locked().state.zone}; }
    Where operator()(TInput* i) const { return {tpZone, i->addr, i->zone_state}; }
    Where operator()(TPart* p) const { return {tpPart, p->addr, p->state}; }
    Where operator()(TOut* o) const { return {tpOut, o->addr, 0}; }
    Where operator()(TOutGroup* g) const { return {tpGroup, g->addr, 0}; }
  };
  const Where w = std::visit(Visit{}, subject_);
  return DevStateReport{net_addr,
                        device_->addr(),
                        w.type,
                        w.addr,
                        static_cast<int16_t>(after),
                        static_cast<int16_t>(w.zone)};
}

DevStateReport NetworkStateReport(TQMNet& net) {
  return {net.addr(), 0, tpCU, 0, net.NetworkIconState(), 0};
}

int16_t ReadDevState(TQMNet& net, int16_t qm_addr, int16_t dev_addr, int16_t dev_type,
                     StateGeneration generation) {
  // Address 0 returns before any controller lookup or lock.
  if (qm_addr == 0) return net.NetworkIconState();
  const auto device = FindController(*net.Anchor(), qm_addr);
  if (!device) return states::kUnknownDeviceState;
  const LinkFacts facts = AskLink(net, *device);
  const bool second = generation == StateGeneration::Second;

  std::lock_guard lock(device->state_lock());
  auto& rt = device->Locked();
  const bool offline = rt.state.offline;
  switch (dev_type) {
    case tpCU: {
      const int32_t icon = ControllerIconLocked(*device, facts);
      // Clearing the flag means a later ConfirmDeviceEvents, which uses the Counts rule, no longer
      // sees this controller as changed.
      rt.state.state_changed_once = false;
      return static_cast<int16_t>(icon);
    }
    case tpDoor:
    case tpGate:
    // The second generation folds the door's zone byte into the answer; the first returns the bare
    // icon.
    case tpTurnstation: {
      TDoor* door = device->doors().LockedByAddr(dev_addr);
      if (!door) break;
      const int32_t icon = DoorIconLocked(*device, *door);
      door->Locked().state.state_changed_once = false;
      return second ? states::WithRawState(icon, door->Locked().state.zone)
                    : static_cast<int16_t>(icon);
    }
    case tpZone: {
      TInput* input = rt.inputs.ItemByAddr(dev_addr);
      if (!input) break;
      input->state_changed_once = false;
      const int32_t icon = states::ZoneIcon(input->zone_state, offline);
      return second ? states::WithRawState(icon, input->zone_state) : static_cast<int16_t>(icon);
    }
    // Outputs and output groups answer the same in both generations and have no flag to clear.
    case tpOut: {
      const TOut* out = rt.outs.ItemByAddr(dev_addr);
      if (!out) break;
      return static_cast<int16_t>(states::OutputIcon(out->on, offline));
    }
    case tpGroup: {
      const TOutGroup* group = rt.out_groups.ItemByAddr(dev_addr);
      if (!group) break;
      return static_cast<int16_t>(states::OutputIcon(group->on, offline));
    }
    case tpPart: {
      // Partitions are answered by the second generation only.
      const TPart* part = rt.parts.ItemByAddr(dev_addr);
      // In the first generation a partition falls through to kUnknownDeviceState.
      if (!part || !second) break;
      return states::WithRawState(states::ZoneIcon(part->state, offline), part->state);
    }
    default:
      break;
  }
  // Missing subdevices and unhandled types end here.
  return states::kUnknownDeviceState;
}

std::vector<DevStateReport> ConfirmDeviceEvents(TQMNet& net, int16_t qm_addr, int16_t dev_addr,
                                                int16_t dev_type) {
  // One generic lambda serves both the controller state and the door state, since both carry the
  // flag and the unconfirmed events.
  auto confirm = [](auto& state) {
    state.state_changed_once = false;
    state.unconfirmed.reset();
  };
  // Counts makes the flag as it was before clearing shape the before state, so a confirmation can
  // be reported without a plain icon move.
  return ChangeAndReport(net, qm_addr, dev_addr, dev_type, ChangedOnce::Counts, confirm, confirm);
}

std::vector<DevStateReport> ResetAlarmState(TQMNet& net, int16_t qm_addr, int16_t dev_addr,
                                            int16_t dev_type) {
  // Ignored: a report follows only a real icon move.
  return ChangeAndReport(net, qm_addr, dev_addr, dev_type, ChangedOnce::Ignored,
                         states::ResetControllerAlarm, states::ResetDoorAlarm);
}

OnlineChange SetControllerOffline(TQMNet& net, int16_t qm_addr, bool offline) {
  OnlineChange change;
  const auto device = FindController(*net.Anchor(), qm_addr);
  if (!device) return change;
  const int16_t net_addr = net.addr();

  std::lock_guard lock(device->state_lock());
  auto& rt = device->Locked();
  // A tpIOQM never gets the state queries.
  const bool needs_states = rt.awaiting_first_state && device->qm_type() != tpIOQM;
  if (rt.state.offline == offline) {
    // A controller starts out not marked offline, yet it has not been heard
    // from: its first connection counts as coming online, so the host
    // learns its states.
    change.query_states = !offline && needs_states;
    return change;
  }
  // The two collections differ only where the offline flag changes an icon; e.g. marking a
  // controller offline reports each collected input whose ZoneIcon changes with offline set.
  const auto before = CollectLocked(*device, net_addr);
  rt.state.offline = offline;
  const auto after = CollectLocked(*device, net_addr);
  // Both collections walk the same lists in the same order.
  for (size_t i = 0; i < after.size() && i < before.size(); ++i)
    if (after[i].state != before[i].state) change.reports.push_back(after[i]);
  // Only coming online can ask for states; going offline leaves query_states false.
  change.query_states = !offline && needs_states;
  return change;
}

}  // namespace kavrin
