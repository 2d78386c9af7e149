#include "driver/model/controller_snapshot.h"

#include "driver/model/qn_ops_settings.h"

namespace kavrin {
namespace {

template <class T, class Item>
std::vector<T> OptionsOf(const SubdeviceList<Item>& list) {
  std::vector<T> out;
  out.reserve(list.Count());
  list.ForEach([&](const Item& item) { out.push_back(item.opt); });
  return out;
}

template <class List>
auto Copy(const List& list) {
  const auto items = list.Items();
  return std::vector<typename List::Item>(items.begin(), items.end());
}

}  // namespace

std::optional<ControllerSnapshot> SnapshotController(TQMNet& net, std::mutex& config_lock,
                                                     int16_t qm_addr) {
  ControllerSnapshot s;
  s.network = net.Properties();
  s.network_has_master = s.network.IsQMESubNet && net.Master();
  const auto& anchor = net.Anchor();

  std::lock_guard config(config_lock);
  com::ComPtr<TQMDevice> device;
  std::vector<int16_t> reader_addrs;
  {
    std::lock_guard lock(anchor->state);
    const auto roster = LockedControllers(*anchor);
    device = com::ComPtr<TQMDevice>(roster ? roster->ByAddr(qm_addr) : nullptr);
    if (!device) return std::nullopt;
    s.options = device->options();
    auto& rt = device->Locked();
    s.two_way_passage = rt.two_way_passage;
    s.apb_err = rt.apb_err;
    s.apb = rt.apb;
    for (const auto& door : device->doors().LockedItems()) {
      const auto& d = door->Locked();
      s.doors.push_back(
          {door->options(), d.entry_reader, d.exit_reader, d.entry_zone, d.exit_zone});
    }
    for (const auto& reader : device->readers().LockedItems())
      s.readers.push_back({reader->options(), false});
    s.inputs = OptionsOf<TInputOpt2>(rt.inputs);
    s.outs = OptionsOf<TOutOpt>(rt.outs);
    s.groups = OptionsOf<TOutGroupOpt>(rt.out_groups);
    s.partitions = OptionsOf<TPartOpt2>(rt.parts);
    s.partition_outputs = rt.pcn_outs;
    s.indication_modules = rt.ind_modules;
  }
  // The configuration lock alone guards what follows.
  for (ReaderSnapshot& r : s.readers)
    r.qn_control_reader = LockedIsQNControlReader(net, qm_addr, r.opt.Addr);
  const config::ControllerConfig& c = device->Config();
  s.interlocks = Copy(c.Interlocks);
  s.out_formulas = Copy(c.OutFormulas);
  s.log_formulas = Copy(c.LogFormulas);
  s.pin_codes = Copy(c.PinCodes);
  s.ops_groups = c.OPSGroups;
  s.ia_blocks = c.IABlocks;
  s.network_zones = Copy(anchor->config.APBZones);
  return s;
}

}  // namespace kavrin
