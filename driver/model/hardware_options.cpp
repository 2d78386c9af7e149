/*
 * Turns host option records into per-controller subdevice lists and anti-passback zone
 * assignments, then installs them. The input/output and partition replacements work in two phases.
 * First, without device locks, they snapshot the site's controllers, check and normalize each
 * record, log each skipped one and group the rest by controller. Then, under the config lock and
 * each network's state lock in turn, they swap the plans in, carrying reported states over by
 * address. In those two replacements a controller given no records still gets a plan, so its lists
 * come out empty. The zone replacement reads doors under each network's state lock, computes
 * assignments unlocked, then installs under the same lock order.
 */
#include "driver/model/hardware_options.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/command/hardware_commands.h"
#include "driver/model/apb_assignment.h"
#include "driver/model/controller_types.h"
#include "driver/model/option_replacement.h"
#include "driver/model/qm_nets.h"

namespace kavrin {
namespace {

// Clears the top bit of a 64-bit zone word; applied to AZones3 only.
constexpr uint64_t kBit255Cleared = ~(uint64_t{1} << 63);

std::string OutOfRange(const char* kind, int32_t addr) {
  return std::string(kind) + " address " + std::to_string(addr) + " out of range";
}

// Replaces the item of the same address, or appends.
template <class T>
void ReplaceOrAppendRecord(std::vector<T>& items, const T& item) {
  // Linear search by Addr: a later record with the same address overwrites the earlier one in its
  // original position.
  for (T& existing : items)
    if (existing.Addr == item.Addr) {
      existing = item;
      return;
    }
  items.push_back(item);
}

// Takes the config lock, then every network's state lock in turn, and lets
// `swap` exchange the lists of each of the network's controllers.
template <class Swap>
void SwapOnEveryNetwork(const SiteControllers& site, std::mutex& config_lock, Swap swap) {
  // The config lock is held for the whole loop, while each network's state lock is held only for
  // that network's iteration; this order matches the install in ReplaceAPBZones.
  std::lock_guard config(config_lock);
  for (const auto& net : site.networks) {
    const auto it = site.by_network.find(net->addr());
    // Networks absent from the snapshot, or with no roster in it, are left untouched.
    if (it == site.by_network.end() || !it->second) continue;
    std::lock_guard lock(net->Anchor()->state);
    // Only the controllers still in service; a list built for one replaced
    // meanwhile is dropped.
    const auto now = LockedControllers(*net->Anchor());
    // Pointer comparison with the snapshot's roster: if the roster changed since planning, this
    // network's plans are discarded rather than installed on other controllers.
    if (now != it->second) continue;
    for (const auto& device : it->second->Devices()) swap(*device);
  }
}

// Keeps the reported state of a plain subdevice that keeps its address.
void KeepState(const TInput& old, TInput& now) {
  // Only reported state moves across; the options always come from the new record.
  now.zone_state = old.zone_state;
  now.state_changed_once = old.state_changed_once;
}
void KeepState(const TOut& old, TOut& now) { now.on = old.on; }
void KeepState(const TOutGroup& old, TOutGroup& now) { now.on = old.on; }
void KeepState(const TPart& old, TPart& now) { now.state = old.state; }

template <class T>
void SwapKeepingStates(SubdeviceList<T>& current, SubdeviceList<T>& next) {
  next.ForEach([&](T& item) {
    // Items whose address is new start with their default state; old items with no new counterpart
    // are dropped with the swap.
    if (const T* old = current.ItemByAddr(item.addr)) KeepState(*old, item);
  });
  current.Swap(next);
}

}  // namespace

// ---------------------------------------------------------------- normalization

TInputOpt2 WidenInputRecord(const TInputOpt& r) {
  // Value-initialized first, so fields that exist only in the second-generation record, such as
  // ZoneType, ArmDelay and AlarmDelay, read as 0.
  TInputOpt2 o{};
  o.QMNetAddr = r.QMNetAddr;
  o.QMAddr = r.QMAddr;
  o.Addr = r.Addr;
  o.IntegrTime = r.IntegrTime;
  o.Phystype = r.Phystype;
  o.TraceUnguardstate = r.TraceUnguardstate;
  o.FixTrouble = r.FixTrouble;
  o.NoUseMonitor = r.NoUseMonitor;
  o.AllArmed = r.AllArmed;
  o.RestoreTime = r.RestoreTime;
  return o;
}

TInputOpt2 NormalizeInputRecord(TInputOpt2 r) {
  r.RestoreTime = Within<int16_t>(r.RestoreTime, 0, 127, 0);
  r.Phystype = Within<int16_t>(r.Phystype, 0, 7, 0);
  // Only 0, 70 and 300 are accepted; any other value, for example 100, becomes 70.
  if (r.IntegrTime != 0 && r.IntegrTime != 70 && r.IntegrTime != 300) r.IntegrTime = 70;
  // Only -5 ... -1 are zeroed; other negative zone types pass through unchanged.
  if (r.ZoneType >= -5 && r.ZoneType <= -1) r.ZoneType = 0;
  r.ArmDelay = Within<int16_t>(r.ArmDelay, 0, 255, 0);
  r.AlarmDelay = Within<int16_t>(r.AlarmDelay, 0, 255, 0);
  // Clamped, unlike the fields above: 2000 becomes 1250 and -3 becomes 0.
  r.AutoArmFromAlarmDelay = std::clamp<int16_t>(r.AutoArmFromAlarmDelay, 0, 1250);
  return r;
}

TOutGroupOpt NormalizeGroupRecord(TOutGroupOpt r) {
  // 0x3FFFF keeps the low 18 bits, so a bit for output 19 or higher is dropped.
  r.Outs &= 0x3FFFF;  // outputs 1 ... 18
  return r;
}

int16_t MaxInputAddr(int16_t qm_type, bool second_generation) {
  // The 255 limit needs both a tpKA2 controller and second-generation records; first-generation
  // records keep 21 even on tpKA2.
  return second_generation && qm_type == tpKA2 ? 255 : 21;
}

int16_t MaxPartitionAddr(int16_t qm_type) { return qm_type == tpKA2 ? 255 : 8; }

namespace {

template <class Record>
void CopyPartTail(const Record& r, TPartOpt2& o) {
  // Fields common to both partition record formats; pin codes are cut to their low 16 bits.
  o.QMNetAddr = r.QMNetAddr;
  o.QMAddr = r.QMAddr;
  o.Addr = r.Addr;
  o.GuardProx = r.GuardProx;
  o.GuardPinOnly = r.GuardPinOnly;
  o.GuardPinProx = r.GuardPinProx;
  o.GuardFromPC = r.GuardFromPC;
  o.ControlReaders = r.ControlReaders;
  o.AutoArmAfterOut = r.AutoArmAfterOut;
  o.AutoDisarmAfterEntrance = r.AutoDisarmAfterEntrance;
  o.NeedAllZonesReady = r.NeedAllZonesReady;
  o.MonitoringEvents = r.MonitoringEvents;
  o.PinCodeArm = r.PinCodeArm & 0xFFFF;
  o.PinCodeDisarm = r.PinCodeDisarm & 0xFFFF;
  o.LastUserAutoArm = r.LastUserAutoArm;
}

template <class Record>
void CopyPCNTail(const Record& r, TPCNOpt2& o, int16_t qm_type) {
  o.QMNetAddr = r.QMNetAddr;
  o.QMAddr = r.QMAddr;
  o.Addr = r.Addr;
  // The upper limit depends on the controller type: 256 for tpKA2, otherwise 30; out-of-range
  // values are replaced with 0 here.
  o.ControlOutNo = Within<int16_t>(r.ControlOutNo, 1, qm_type == tpKA2 ? 256 : 30, 0);
  o.ControlProgramNo = Within<int16_t>(r.ControlProgramNo, 0, 15, 0);
  o.Latency = Within<int16_t>(r.Latency, 0, 99, 0);
  o.ActHalfCycle = Within<int16_t>(r.ActHalfCycle, 0, 99, 0);
  // The replacement value here is 1, not 0 as for the neighbouring cycle fields.
  o.InActHalfCycle = Within<int16_t>(r.InActHalfCycle, 0, 99, 1);
  // Unary plus promotes the field before clamping to 0 ... 65535.
  o.RepeatCount = std::clamp<int32_t>(+r.RepeatCount, 0, 65535);
  o.MeasureUnit = Within<int16_t>(r.MeasureUnit, 1, 5, 1);
}

}  // namespace

TPartOpt2 NormalizePartRecord(const TPartOpt& r) {
  TPartOpt2 o{};
  CopyPartTail(r, o);
  // The old format carries 15 zone bits and 4 door bits; they land in the first zone word and
  // Doors, and the other zone words stay zero.
  o.AZones0 = static_cast<uint64_t>(r.Zones & 0x7FFF);
  o.Doors = static_cast<int16_t>(r.Doors & 0x0F);
  return o;
}

TPartOpt2 NormalizePartRecord(TPartOpt2 r) {
  // The new-format record is copied whole, and CopyPartTail then masks the pin codes of that copy
  // as well.
  TPartOpt2 o = r;
  CopyPartTail(r, o);
  o.AZones3 &= kBit255Cleared;
  // New-format records never carry door bits through; Doors is forced to 0.
  o.Doors = 0;
  return o;
}

TPCNOpt2 NormalizePCNRecord(const TPCNOpt& r, int16_t qm_type) {
  TPCNOpt2 o{};
  // Same split as the partition records, plus the type-dependent output range.
  CopyPCNTail(r, o, qm_type);
  o.AZones0 = static_cast<uint64_t>(r.Zones & 0x7FFF);
  o.Doors = static_cast<int16_t>(r.Doors & 0x0F);
  return o;
}

TPCNOpt2 NormalizePCNRecord(TPCNOpt2 r, int16_t qm_type) {
  TPCNOpt2 o = r;
  CopyPCNTail(r, o, qm_type);
  o.AZones3 &= kBit255Cleared;
  o.Doors = 0;
  return o;
}

// ---------------------------------------------------------------- inputs, outputs, groups

namespace {

struct PlannedIO {
  // The strings are the names the subdevice lists are constructed with.
  TInputs inputs{"TInputs"};
  TOuts outs{"TOuts"};
  TOutGroups groups{"TOutGroups"};
};

// Every record of `records` goes to `place`, which answers why it is
// skipped (empty when kept).
template <class Record, class Place>
void PlaceAll(const HostArray<Record>& records, const char* member, const char* array,
              Place place) {
  // Each skipped record is logged with its index and the reason, under "member: array".
  const std::string where = std::string(member) + ": " + array;
  for (size_t i = 0; i < records.size(); ++i)
    if (const std::string why = place(records[i]); !why.empty()) LogSkipped(where.c_str(), i, why);
}

// The plan of the controller a record names, remembering the last one: a
// host sends a controller's records together.
template <class Planned>
class PlanFinder {
 public:
  PlanFinder(const SiteControllers& site, std::unordered_map<TQMDevice*, Planned>& planned)
      : site_(site), planned_(planned) {}
  // The controller and its plan, or null with the reason in `why`.
  std::pair<TQMDevice*, Planned*> Find(int16_t net, int16_t qm, std::string& why) {
    // A lookup happens only when the controller address changes or the last lookup failed; a
    // failure leaves device_ null, so the next call retries.
    if (!device_ || net != net_ || qm != qm_) {
      device_ = FindController(site_, net, qm, why);
      if (!device_) return {nullptr, nullptr};
      net_ = net, qm_ = qm;
      // The pointer into the map stays valid while later controllers are inserted, because
      // unordered_map never moves its elements on rehash.
      plan_ = &planned_[device_];
    }
    return {device_, plan_};
  }

 private:
  const SiteControllers& site_;
  std::unordered_map<TQMDevice*, Planned>& planned_;
  int16_t net_ = 0, qm_ = 0;
  TQMDevice* device_ = nullptr;
  Planned* plan_ = nullptr;
};

}  // namespace

template <class InputRecord>
void ReplaceInputsOutputs(NetworkList& list, std::mutex& config_lock,
                          const HostArray<InputRecord>& inputs, const HostArray<TOutOpt>& outs,
                          const HostArray<TOutGroupOpt>& groups, const char* member) {
  // Second-generation input records allow the wider address range in MaxInputAddr.
  constexpr bool kSecond = std::is_same_v<InputRecord, TInputOpt2>;
  const SiteControllers site = CurrentControllers(list);
  std::unordered_map<TQMDevice*, PlannedIO> planned;
  // Reserves room so building the plans rarely rehashes.
  planned.reserve(site.networks.size() * 63);
  PlanFinder<PlannedIO> finder(site, planned);
  PlaceAll(inputs, member, "inputs", [&](const InputRecord r) {
    std::string why;
    const auto [d, plan] = finder.Find(r.QMNetAddr, r.QMAddr, why);
    if (!d) return why;
    // Address 0 and negative addresses are always rejected.
    if (r.Addr < 1 || r.Addr > MaxInputAddr(d->qm_type(), kSecond))
      return OutOfRange("input", r.Addr);
    // Old and new records take the same path: widened first, then normalized.
    plan->inputs.FindOrAdd(r.Addr).opt = NormalizeInputRecord(WidenInputRecord(r));
    return why;
  });
  PlaceAll(outs, member, "outputs", [&](const TOutOpt r) {
    std::string why;
    const auto [d, plan] = finder.Find(r.QMNetAddr, r.QMAddr, why);
    if (!d) return why;
    // Output records are stored as sent, with no normalization beyond the address check.
    if (r.Addr < 1 || r.Addr > kMaxOutputAddr) return OutOfRange("output", r.Addr);
    plan->outs.FindOrAdd(r.Addr).opt = r;
    return why;
  });
  PlaceAll(groups, member, "output groups", [&](const TOutGroupOpt r) {
    std::string why;
    // Wider numbers than a controller record's: out of range is unknown.
    const auto net = static_cast<int16_t>(std::clamp<int32_t>(r.QMNetAddr, INT16_MIN, INT16_MAX));
    // Example: a QMAddr of 70000 clamps to 32767 instead of wrapping to another controller's
    // address.
    const auto qm = static_cast<int16_t>(std::clamp<int32_t>(r.QMAddr, INT16_MIN, INT16_MAX));
    const auto [d, plan] = finder.Find(net, qm, why);
    if (!d) return why;
    if (r.Addr < 1 || r.Addr > kMaxGroupAddr) return OutOfRange("output group", r.Addr);
    plan->groups.FindOrAdd(r.Addr).opt = NormalizeGroupRecord(r);
    return why;
  });
  SwapOnEveryNetwork(site, config_lock, [&](TQMDevice& device) {
    // operator[] creates an empty plan for a controller that got no records, so its inputs,
    // outputs and groups are cleared.
    PlannedIO& next = planned[&device];
    auto& rt = device.Locked();
    SwapKeepingStates(rt.inputs, next.inputs);
    SwapKeepingStates(rt.outs, next.outs);
    SwapKeepingStates(rt.out_groups, next.groups);
  });
  // `planned` now holds the replaced lists; they go here, with no lock held.
}

// Explicit instantiations for the two input record formats the host can send.
template void ReplaceInputsOutputs(NetworkList&, std::mutex&, const HostArray<TInputOpt>&,
                                   const HostArray<TOutOpt>&, const HostArray<TOutGroupOpt>&,
                                   const char*);
template void ReplaceInputsOutputs(NetworkList&, std::mutex&, const HostArray<TInputOpt2>&,
                                   const HostArray<TOutOpt>&, const HostArray<TOutGroupOpt>&,
                                   const char*);

// ---------------------------------------------------------------- partitions, modules

namespace {

struct PlannedOPS {
  TParts parts{"TParts"};
  // Partition outputs and indication modules are plain vectors replaced whole, with no states
  // carried over.
  std::vector<TPCNOpt2> pcn_outs;
  std::vector<TIndModuleOpt> modules;
};

}  // namespace

template <class PartRecord, class PCNRecord>
void ReplaceOPSOptions(NetworkList& list, std::mutex& config_lock,
                       const HostArray<PartRecord>& parts, const HostArray<PCNRecord>& pcn_outs,
                       const HostArray<TIndModuleOpt>* modules, const char* member) {
  const SiteControllers site = CurrentControllers(list);
  std::unordered_map<TQMDevice*, PlannedOPS> planned;
  // This replacement looks up the controller for every record, without the PlanFinder cache.
  PlaceAll(parts, member, "partitions", [&](const PartRecord r) {
    std::string why;
    TQMDevice* d = FindController(site, r.QMNetAddr, r.QMAddr, why);
    if (!d) return why;
    if (r.Addr < 1 || r.Addr > MaxPartitionAddr(d->qm_type()))
      return OutOfRange("partition", r.Addr);
    planned[d].parts.FindOrAdd(r.Addr).opt = NormalizePartRecord(r);
    return why;
  });
  PlaceAll(pcn_outs, member, "partition outputs", [&](const PCNRecord r) {
    std::string why;
    TQMDevice* d = FindController(site, r.QMNetAddr, r.QMAddr, why);
    if (!d) return why;
    if (r.Addr < 1 || r.Addr > kMaxPartitionOutputAddr)
      return OutOfRange("partition output", r.Addr);
    // A later record for the same address replaces the earlier one, as ReplaceOrAppendRecord does.
    ReplaceOrAppendRecord(planned[d].pcn_outs, NormalizePCNRecord(r, d->qm_type()));
    return why;
  });
  // With no module array, each controller's plan keeps an empty module list, and the swap below
  // empties its indication modules.
  if (modules)
    PlaceAll(*modules, member, "indication modules", [&](const TIndModuleOpt r) {
      std::string why;
      TQMDevice* d = FindController(site, r.QMNetAddr, r.QMAddr, why);
      if (!d) return why;
      if (r.Addr < 1 || r.Addr > kMaxIndicationModuleAddr)
        return OutOfRange("indication module", r.Addr);
      ReplaceOrAppendRecord(planned[d].modules, r);
      return why;
    });
  SwapOnEveryNetwork(site, config_lock, [&](TQMDevice& device) {
    PlannedOPS& next = planned[&device];
    auto& rt = device.Locked();
    SwapKeepingStates(rt.parts, next.parts);
    // Swapped, not merged: the controller's previous lists end up in the plan and are destroyed
    // with it.
    rt.pcn_outs.swap(next.pcn_outs);
    rt.ind_modules.swap(next.modules);
  });
}

// Explicit instantiations pairing each partition record format with the matching partition-output
// format.
template void ReplaceOPSOptions(NetworkList&, std::mutex&, const HostArray<TPartOpt>&,
                                const HostArray<TPCNOpt>&, const HostArray<TIndModuleOpt>*,
                                const char*);
template void ReplaceOPSOptions(NetworkList&, std::mutex&, const HostArray<TPartOpt2>&,
                                const HostArray<TPCNOpt2>&, const HostArray<TIndModuleOpt>*,
                                const char*);

// ---------------------------------------------------------------- anti-passback zones

namespace {

uint32_t DeviceKey(int16_t net, int16_t qm) {
  // Casting to uint16_t first keeps a negative number from sign-extending into the other half; net
  // 2, qm 5 gives 0x00020005.
  return static_cast<uint32_t>(static_cast<uint16_t>(net)) << 16 | static_cast<uint16_t>(qm);
}

// One controller's doors as the assignment sees them, and what it answers.
struct ApbWork {
  com::ComPtr<TQMDevice> device;
  ApbController input;
  ApbControllerResult result;
  // Door address -> position in input.doors.
  int DoorIndex(int16_t addr) const {
    for (size_t i = 0; i < input.doors.size(); ++i)
      if (input.doors[i].addr == addr) return static_cast<int>(i);
    return -1;
  }
};

struct ApbNetwork {
  com::ComPtr<TQMNet> net;
  // Only networks with this flag count toward a zone spanning lines.
  bool counts_for_global = false;  // a network-controller line, or a sub-network with a master
  std::vector<ApbWork> controllers;
  config::TAPBZones zones;
};

ApbLine LineOf(const NetworkProperties& p) {
  // Not a network-controller line: the serial line.
  if (!p.IsQMNet) return ApbLine::Serial;
  return p.IsQMESubNet ? ApbLine::EthernetSubnet : ApbLine::NetworkController;
}

}  // namespace

void ReplaceAPBZones(NetworkList& list, config::DriverConfig& config,
                     const HostArray<TAPBZoneData>& records, const char* member) {
  // Step 1: the driver's zones.
  config::TAPBZones zones;
  for (size_t i = 0; i < records.size(); ++i) {
    const TAPBZoneData r = records[i];
    // Zone numbers outside 1 ... kMaxApbZoneNo are skipped with a log and never reach a network.
    if (r.ZoneNo < 1 || r.ZoneNo > kMaxApbZoneNo) {
      LogSkipped(member, i, "zone number " + std::to_string(r.ZoneNo) + " out of range");
      continue;
    }
    zones.Add(r);
  }

  // Step 2: every network and controller starts empty; their doors are read
  // once, under each network's state lock.
  std::vector<ApbNetwork> networks;
  // Later networks with the same number are still installed, but zone items never reach them.
  std::unordered_map<int16_t, size_t> network_of;  // first network of a number
  std::unordered_map<uint32_t, std::pair<size_t, size_t>> controller_of;
  for (const auto& net : list.Snapshot()) {
    ApbNetwork n;
    n.net = net;
    const NetworkProperties props = net->Properties();
    // A sub-network counts only when it has a master.
    n.counts_for_global =
        (props.IsQMNet && !props.IsQMESubNet) || (props.IsQMESubNet && net->Master());
    const ApbLine line = LineOf(props);
    std::lock_guard lock(net->Anchor()->state);
    // Doors are read once here under the state lock; every door starts with entry and exit zone 0.
    if (const auto roster = LockedControllers(*net->Anchor())) {
      for (const auto& device : roster->Devices()) {
        const TQMDeviceOpt3& o = device->options().opt;
        ApbWork w;
        w.device = device;
        w.input.new_format = command::NewOptionFormat(o.QMType, o.Version);
        w.input.four_zone_capable =
            FourZoneCapable(o.QMType, o.Version, line, props.VersionNo, o.QMEVersionNo);
        for (const auto& door : device->doors().LockedItems())
          w.input.doors.push_back({door->addr(), door->type(), 0, 0});
        n.controllers.push_back(std::move(w));
      }
    }
    const size_t at = networks.size();
    // Controllers are indexed only for the first network of each number, so the zone items below
    // never reach doors on a duplicate.
    if (network_of.try_emplace(net->addr(), at).second)
      for (size_t c = 0; c < n.controllers.size(); ++c)
        controller_of.try_emplace(DeviceKey(net->addr(), n.controllers[c].device->addr()), at, c);
    networks.push_back(std::move(n));
  }

  // Step 3: network copies of the zones and the doors' zone numbers.
  for (const config::TAPBZone& zone : zones.Items()) {
    for (const config::TAPBZoneItem& item : zone.Items) {
      const auto n = network_of.find(item.QMNetAddr);
      if (n == network_of.end()) continue;
      // A zone item for a known network always lands in that network's copy, even when its
      // controller or door is not found.
      networks[n->second].zones.FindOrCreate(zone.ZoneNo).Items.push_back(item);
      const auto c = controller_of.find(DeviceKey(item.QMNetAddr, item.QMAddr));
      if (c == controller_of.end()) continue;
      ApbWork& w = networks[c->second.first].controllers[c->second.second];
      // Items naming an unknown controller or door are skipped; a later zone naming the same door
      // overwrites the earlier one.
      const int door = w.DoorIndex(item.DoorAddr);
      if (door < 0) continue;
      ApbDoor& d = w.input.doors[static_cast<size_t>(door)];
      (item.IsIntZone ? d.exit_zone : d.entry_zone) = zone.ZoneNo;
    }
  }

  // Step 4: global indices, in the driver's zone order. A zone counts the
  // networks that share zones between lines; every copy takes its index.
  struct Copies {
    // Number of networks that count toward a zone spanning lines and hold a copy of the zone.
    int lines = 0;
    std::vector<config::TAPBZone*> zones;
  };
  std::unordered_map<int16_t, Copies> copies;
  for (ApbNetwork& n : networks)
    for (const config::TAPBZone& z : n.zones.Items()) {
      Copies& c = copies[z.ZoneNo];
      c.lines += n.counts_for_global ? 1 : 0;
      c.zones.push_back(n.zones.Find(z.ZoneNo));
    }
  int32_t next_index = 0;
  for (size_t i = 0; i < zones.Count(); ++i) {
    const int16_t number = zones.Items()[i].ZoneNo;
    const auto it = copies.find(number);
    // A global index is given only when at least two counting networks hold the zone. Example:
    // zone 5 on two network-controller lines takes the next free index, and an Ethernet
    // sub-network without a master adds nothing.
    if (it == copies.end() || it->second.lines < 2) continue;
    // Indices are handed out in the driver's zone order, so the zones past the limit are the ones
    // that stay local.
    if (next_index >= kMaxGlobalApbZones) {
      SendEvent(kLibrarySource,
                std::string(member) + ": zone " + std::to_string(number) +
                    " spans networks but all " + std::to_string(kMaxGlobalApbZones) +
                    " global zones are taken; it stays local",
                EventType::Warning);
      continue;
    }
    const int32_t index = next_index++;
    // The driver's zone and every network copy share the same index.
    zones.Find(number)->Index = index;
    for (config::TAPBZone* copy : it->second.zones) copy->Index = index;
  }

  // Steps 5 ... 8: per controller, then the networks' controller sets.
  for (ApbNetwork& n : networks) {
    // The assignment works only from the input gathered in step 2, so no lock is needed here.
    for (ApbWork& w : n.controllers) w.result = AssignControllerZones(w.input);
    for (const config::TAPBZone& z : n.zones.Items()) {
      config::TAPBZone* copy = n.zones.Find(z.ZoneNo);
      // Bit 0 marks a zone with a global index; bits 1 ... 63 mark controller addresses. Example:
      // a global zone assigned to controllers 3 and 7 gives 1 | 8 | 128 = 0x89.
      uint64_t set = copy->Index != kNoGlobalIndex ? 1 : 0;
      for (const ApbWork& w : n.controllers) {
        const int16_t a = w.device->addr();
        const auto& zs = w.result.assignment.zones;
        // Controllers outside 1 ... 63 cannot be represented in the 64-bit set and are left out.
        if (a >= 1 && a <= 63 && (zs[0] == z.ZoneNo || zs[1] == z.ZoneNo)) set |= uint64_t{1} << a;
      }
      copy->Controllers = set;
    }
  }

  // Install: the configuration lock, then each network's state lock.
  std::lock_guard config_lock(config.mutex);
  // The config lock is held through every network's install, so the driver's zones and the
  // networks' copies change together.
  config.apb_zones = std::move(zones);
  for (ApbNetwork& n : networks) {
    // The network's zone copy is stored before that network's state lock is taken.
    n.net->Anchor()->config.APBZones = std::move(n.zones);
    std::lock_guard lock(n.net->Anchor()->state);
    for (ApbWork& w : n.controllers) {
      auto& rt = w.device->Locked();
      rt.apb = w.result.assignment;
      rt.apb_err = w.result.apb_err;
      for (const auto& door : w.device->doors().LockedItems()) {
        // Doors are read again under the lock; a door missing from the gathered input gets zones 0
        // and 0.
        const int i = w.DoorIndex(door->addr());
        door->Locked().entry_zone = i < 0 ? 0 : w.input.doors[static_cast<size_t>(i)].entry_zone;
        door->Locked().exit_zone = i < 0 ? 0 : w.input.doors[static_cast<size_t>(i)].exit_zone;
      }
    }
  }
}

}  // namespace kavrin
