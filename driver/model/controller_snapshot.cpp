/*
 * Copies one network's and one controller's model state into the command layer's plain snapshot
 * structures. SnapshotController first reads the device's options, runtime lists and zone
 * assignment under the network's state lock, nested inside the configuration lock. Then, with only
 * the configuration lock held, it resolves network-controller readers, turns zone numbers into
 * slots from the network's zone configuration, and copies the controller's configuration lists.
 * Second-generation partition records are handed over as first-generation records plus their full
 * 256-bit zone set.
 */
#include "driver/model/controller_snapshot.h"

#include "driver/command/automation_commands.h"
#include "driver/model/qn_ops_settings.h"

namespace kavrin {
namespace {

using command::Bits256;

// Copies the opt member of each item, in the order ForEach visits them.
template <class T, class Item>
std::vector<T> OptionsOf(const SubdeviceList<Item>& list) {
  std::vector<T> out;
  out.reserve(list.Count());
  list.ForEach([&](const Item& item) { out.push_back(item.opt); });
  return out;
}

template <class Record>
Bits256 ZoneSetOf(const Record& r) {
  return {r.AZones0, r.AZones1, r.AZones2, r.AZones3};
}

// The first generation's 32-bit zone field, read by controllers other than
// type 10: the low word of the 256-bit set.
template <class Record>
int32_t LowZones(const Record& r) {
  // Whatever lies above bit 31 is dropped, and a set bit 31 makes the result negative.
  return static_cast<int32_t>(static_cast<uint32_t>(r.AZones0));
}

// A second-generation partition record, given as the first-generation record (fields copied one by
// one, zones cut to 32 bits) plus its full zone set.
command::PartitionSnapshot PartitionOf(const TPartOpt2& r) {
  TPartOpt o{};
  o.QMNetAddr = r.QMNetAddr, o.QMAddr = r.QMAddr, o.Addr = r.Addr;
  o.Zones = LowZones(r);
  o.Doors = r.Doors;
  o.GuardProx = r.GuardProx, o.GuardPinOnly = r.GuardPinOnly, o.GuardPinProx = r.GuardPinProx;
  o.GuardFromPC = r.GuardFromPC;
  o.ControlReaders = r.ControlReaders;
  o.AutoArmAfterOut = r.AutoArmAfterOut, o.AutoDisarmAfterEntrance = r.AutoDisarmAfterEntrance;
  o.NeedAllZonesReady = r.NeedAllZonesReady, o.MonitoringEvents = r.MonitoringEvents;
  o.PinCodeArm = r.PinCodeArm, o.PinCodeDisarm = r.PinCodeDisarm;
  o.LastUserAutoArm = r.LastUserAutoArm;
  return {o, ZoneSetOf(r)};
}

command::PartitionOutputSnapshot PartitionOutputOf(const TPCNOpt2& r) {
  TPCNOpt o{};
  o.QMNetAddr = r.QMNetAddr, o.QMAddr = r.QMAddr, o.Addr = r.Addr;
  o.Zones = LowZones(r);
  o.Doors = r.Doors;
  o.ControlOutNo = r.ControlOutNo, o.ControlProgramNo = r.ControlProgramNo;
  o.Latency = r.Latency, o.ActHalfCycle = r.ActHalfCycle, o.InActHalfCycle = r.InActHalfCycle;
  o.RepeatCount = r.RepeatCount;
  o.MeasureUnit = r.MeasureUnit;
  return {o, ZoneSetOf(r)};
}

// Zone slot k: its global index and controller set come from the network's
// zone of that number; a number the network has no zone for has neither.
command::ApbZoneSlot ZoneSlotOf(int16_t number, const config::TAPBZones& zones) {
  command::ApbZoneSlot slot;
  // Zero or a negative number leaves the whole slot at its defaults.
  if (number <= 0) return slot;
  slot.number = static_cast<uint16_t>(number);
  if (const config::TAPBZone* zone = zones.Find(number)) {
    slot.global_index = static_cast<uint8_t>(zone->Index);
    slot.controller_set = zone->Controllers;
  }
  return slot;
}

// Arm and disarm sets per group, from the items that name this controller.
std::unordered_map<int32_t, command::OpsPartitionSets> OpsGroupsOf(
    const std::vector<config::TOPSGroup>& groups, int16_t net, int16_t qm) {
  std::unordered_map<int32_t, command::OpsPartitionSets> out;
  for (const config::TOPSGroup& group : groups) {
    // operator[] makes an entry for every group, so a group with no item naming this controller
    // still appears, holding the sets it starts with.
    command::OpsPartitionSets& sets = out[group.ID()];
    for (const config::TOPSGroupItem& item : group.Items())
      if (item.QMNetAddr == net && item.QMAddr == qm)
        command::GrantOpsPartition(sets, item.PartAddr, item.CanArm, item.CanDisarm);
  }
  return out;
}

template <class Item, class List, class F>
std::vector<Item> Mapped(const List& list, F&& f) {
  std::vector<Item> out;
  out.reserve(list.Count());
  for (const auto& item : list.Items()) out.push_back(f(item));
  return out;
}

}  // namespace

command::CardsByPassId IndexCardsByPassId(const config::TCards& cards) {
  command::CardsByPassId index;
  index.reserve(cards.Count());
  // The first card of a PassID wins, as a linear search would find it.
  for (const config::TCard& card : cards.Items()) index.emplace(card.PassID, card.CardNo);
  return index;
}

command::NetworkSnapshot SnapshotNetwork(const TQMNet& net, bool use_sites,
                                         const command::CardsByPassId* cards) {
  const NetworkProperties p = net.Properties();
  command::NetworkSnapshot n;
  n.use_sites = use_sites;
  // Any value other than VARIANT_FALSE counts as set.
  n.check_apb_fault = p.CheckAPBFault != com::VARIANT_FALSE;
  n.enhanced_apb = p.EnhancedAPB;
  n.long_card_capable = net.CardSize6Capable();
  n.cards = cards;
  return n;
}

std::optional<command::ControllerSnapshot> SnapshotController(TQMNet& net, std::mutex& config_lock,
                                                              int16_t qm_addr) {
  command::ControllerSnapshot s;
  s.address = static_cast<uint16_t>(qm_addr);
  const int16_t net_addr = net.Properties().Addr;
  const auto& anchor = net.Anchor();

  // Stays held to the end of the function, over both the locked block and the reads after it.
  std::lock_guard config(config_lock);
  com::ComPtr<TQMDevice> device;
  std::array<int16_t, 4> zone_numbers{};
  {
    std::lock_guard lock(anchor->state);
    const auto roster = LockedControllers(*anchor);
    // The ComPtr keeps the device reachable after the block, where its configuration is read with
    // the state lock released.
    device = com::ComPtr<TQMDevice>(roster ? roster->ByAddr(qm_addr) : nullptr);
    // No roster, or no controller of that address; the guards release both locks.
    if (!device) return std::nullopt;
    const ControllerOptions& options = device->options();
    s.options = options.opt;
    s.type = options.opt.QMType;
    s.version = options.opt.Version;
    s.capability_bits = options.capability_bits;
    auto& rt = device->Locked();
    s.two_way_passage = rt.two_way_passage;
    s.four_zone_capable = rt.apb.four_zone_capable;
    // Only the numbers are copied here; they become slots after the block, from the network's zone
    // configuration.
    zone_numbers = rt.apb.zones;
    s.channel_flags = rt.apb.channel_flags;
    for (const auto& door : device->doors().LockedItems()) s.doors.push_back(door->options());
    for (const auto& reader : device->readers().LockedItems())
      s.readers.push_back({reader->options(), false});
    s.inputs = OptionsOf<TInputOpt2>(rt.inputs);
    s.outputs = OptionsOf<TOutOpt>(rt.outs);
    s.groups = OptionsOf<TOutGroupOpt>(rt.out_groups);
    rt.parts.ForEach([&](const TPart& part) { s.partitions.push_back(PartitionOf(part.opt)); });
    for (const TPCNOpt2& r : rt.pcn_outs) s.partition_outputs.push_back(PartitionOutputOf(r));
    s.indication_modules = rt.ind_modules;
  }
  // The configuration lock alone guards what follows.
  for (command::ReaderSnapshot& r : s.readers)
    r.qn_control_reader = LockedIsQNControlReader(net, qm_addr, r.options.Addr);
  // Example: zone numbers {5, 0, 0, 0} give slot 0 with number 5 and, when the network has a zone
  // 5, that zone's index and controller set; slots 1 ... 3 stay empty.
  for (size_t k = 0; k < zone_numbers.size(); ++k)
    s.zones[k] = ZoneSlotOf(zone_numbers[k], anchor->config.APBZones);
  const config::ControllerConfig& c = device->Config();
  s.interlocks = Mapped<TInterlockData>(c.Interlocks, [](const auto& i) { return i.Data; });
  s.output_formulas = Mapped<TOutformulaData>(c.OutFormulas, [](const auto& f) { return f.Data; });
  s.logic_formulas = Mapped<TLogformulaData>(c.LogFormulas, [](const auto& f) { return f.Data; });
  s.pin_codes = Mapped<TPincodeData>(c.PinCodes, [](const config::TPinCode& p) {
    return TPincodeData{p.QMNetAddr, p.QMAddr, p.PinAddr, p.PinValue};
  });
  // Uses the network address read before any lock was taken.
  s.ops_groups = OpsGroupsOf(c.OPSGroups, net_addr, qm_addr);
  return s;
}

}  // namespace kavrin
