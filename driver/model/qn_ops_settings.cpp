/*
 * Host records for the network controllers' alarm settings are loaded in two phases. First they
 * are sorted, with no lock held, into one PlannedNetwork per network, keyed by network number, and
 * records that cannot be placed are logged and skipped. Then every network's tables and partitions
 * are swapped in under the configuration lock and that network's state lock.
 * LockedIsQNControlReader reads the control-reader tables those loads fill, and for an Ethernet
 * sub-network it uses its master's table.
 */
#include "driver/model/qn_ops_settings.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/config/site_config.h"
#include "driver/model/option_replacement.h"
#include "driver/model/qm_nets.h"

namespace kavrin {
namespace {

// One network's new tables.
struct PlannedNetwork {
  // Holding the ComPtr keeps the network alive from the snapshot until the swap.
  com::ComPtr<TQMNet> net;
  std::vector<TQNPart> parts;
  config::TQNPartItems part_items;
  config::TQNControlReaders control_readers;
  config::TQNPartGroups part_groups;
  config::TQNPCNOuts pcn_outs;
  config::TQNIndControlDevs ind_devs;
};

// The range check comes before narrowing to uint8_t, so a value such as 256 is rejected instead of
// wrapping to 0.
bool Byte(int32_t v) { return v >= 0 && v <= 255; }

std::string Unknown(int16_t net) { return "network " + std::to_string(net) + " does not exist"; }

}  // namespace

void LoadQNOPSSettings(NetworkList& list, std::mutex& config_lock, const QNOPSArrays& a,
                       const char* member) {
  std::vector<PlannedNetwork> planned;
  std::unordered_map<int16_t, size_t> by_addr;  // first network of a number
  for (const auto& net : list.Snapshot()) {
    // try_emplace keeps the first network with a given number. A later duplicate gets no records,
    // but its tables are still swapped and so end up empty.
    by_addr.try_emplace(net->addr(), planned.size());
    planned.push_back({net, {}, {}, {}, {}, {}, {}});
  }
  // Every record goes to `place` with its network's plan, or is skipped.
  const auto each = [&](const auto& records, const char* array, auto network_of, auto place) {
    const std::string where = std::string(member) + ": " + array;
    for (size_t i = 0; i < records.size(); ++i) {
      const auto r = records[i];
      const int16_t net = network_of(r);
      const auto it = by_addr.find(net);
      // place returns an empty string on success, otherwise the reason, which is logged with the
      // record's index.
      const std::string why = it == by_addr.end() ? Unknown(net) : place(planned[it->second], r);
      if (!why.empty()) LogSkipped(where.c_str(), i, why);
    }
  };
  const auto qn = [](const auto& r) { return r.QNAddr; };
  const auto qm_net = [](const auto& r) { return r.QMNetAddr; };

  each(a.parts, "partitions", qn, [](PlannedNetwork& p, const TQNPartData& r) {
    p.parts.push_back(TQNPart::FromRecord(r));
    return std::string();
  });
  each(a.part_items, "partition items", qn, [](PlannedNetwork& p, const TQNPartItemData& r) {
    p.part_items.push_back({r.PartID, r.QMAddr, r.ZoneAddr});
    return std::string();
  });
  each(a.control_readers, "control readers", qn,
       [](PlannedNetwork& p, const TQNControlReaderData& r) -> std::string {
         // A record with RdrAddr 300 is skipped with this reason, and no reader entry is created
         // for it.
         if (!Byte(r.RdrQMAddr) || !Byte(r.RdrAddr)) return "reader address out of range";
         p.control_readers
             .FindOrCreate(static_cast<uint8_t>(r.RdrQMAddr), static_cast<uint8_t>(r.RdrAddr))
             .PartIDs.push_back(+r.PartID);
         return {};
       });
  each(a.part_group_items, "partition group items", qm_net,
       [](PlannedNetwork& p, const TQNPartGroupItemData& r) {
         p.part_groups.FindOrCreate(r.PartGroupID).Items.push_back({r.PartID});
         return std::string();
       });
  each(a.pcn_outs, "partition outputs", qm_net,
       [](PlannedNetwork& p, const TQNPCNData& r) -> std::string {
         if (!Byte(r.QMAddr) || !Byte(r.OutAddr)) return "output address out of range";
         config::TQNPCNOut& o = p.pcn_outs.FindOrCreate(static_cast<uint8_t>(r.QMAddr),
                                                        static_cast<uint8_t>(r.OutAddr));
         o.ControlProgramNo = r.ControlProgramNo;
         o.Latency = r.Latency;
         o.ActHalfCycle = r.ActHalfCycle;
         o.InActHalfCycle = r.InActHalfCycle;
         o.RepeatCount = r.RepeatCount;
         o.MeasureUnit = r.MeasureUnit;
         return {};
       });
  // This pass must follow the partition-output pass, because items only attach to outputs created
  // there. An item naming an output that is absent or out of range is skipped.
  each(a.pcn_items, "partition output items", qm_net,
       [](PlannedNetwork& p, const TQNPCNItemData& r) -> std::string {
         config::TQNPCNOut* o =
             Byte(r.QMAddr) && Byte(r.OutAddr)
                 ? p.pcn_outs.Find(static_cast<uint8_t>(r.QMAddr), static_cast<uint8_t>(r.OutAddr))
                 : nullptr;
         if (!o)
           return "no partition output " + std::to_string(r.QMAddr) + "." +
                  std::to_string(r.OutAddr);
         o->Items.push_back({r.PartID});
         return {};
       });
  each(a.ind_devs, "indication devices", qm_net,
       [](PlannedNetwork& p, const TQNIndDevData& r) -> std::string {
         if (r.QMAddr < 0 || r.QMAddr > kMaxIndicationDeviceNo)
           return "device number " + std::to_string(r.QMAddr) + " out of range";
         config::TQNIndControlDev& d = p.ind_devs.FindOrCreate(r.QMAddr);
         d.DevType = r.IndDevType;
         // An IndDevCount of 100 gives 64 zeroed entries, and -3 gives none, so every item of that
         // device is then rejected as out of range.
         d.PartIDs.assign(
             static_cast<size_t>(std::clamp<int16_t>(r.IndDevCount, 0, kMaxIndicationEntries)), 0);
         return {};
       });
  // This pass follows the device pass for the same reason the partition-output items follow their
  // outputs.
  each(a.ind_dev_items, "indication device items", qm_net,
       [](PlannedNetwork& p, const TQNIndDevItemData& r) -> std::string {
         config::TQNIndControlDev* d = p.ind_devs.Find(r.QMAddr);
         if (!d) return "no indication device " + std::to_string(r.QMAddr);
         // IndNo k fills entry k - 1. With 8 entries, IndNo 1 to 8 are accepted and 0 or 9 are
         // skipped.
         if (r.IndNo < 1 || static_cast<size_t>(r.IndNo) > d->PartIDs.size())
           return "indicator " + std::to_string(r.IndNo) + " out of range";
         d->PartIDs[static_cast<size_t>(r.IndNo - 1)] = r.PartID;
         return {};
       });

  // The configuration lock is taken only for the swaps. planned is destroyed after this guard, so
  // the old tables swapped into it are freed with the lock already released.
  std::lock_guard config(config_lock);
  for (PlannedNetwork& p : planned) {
    config::NetworkConfig& c = p.net->Anchor()->config;
    std::swap(c.PartItems, p.part_items);
    std::swap(c.ControlReaders, p.control_readers);
    std::swap(c.PartGroups, p.part_groups);
    std::swap(c.PCNOuts, p.pcn_outs);
    std::swap(c.IndControlDevs, p.ind_devs);
    // The state lock is nested inside the configuration lock, so the order is configuration first,
    // then state.
    std::lock_guard lock(p.net->Anchor()->state);
    TQNParts& current = p.net->Anchor()->qn_parts;
    std::unordered_map<uint32_t, int32_t> icons;
    // A new partition whose PartID existed before takes over the old icon state. For a duplicated
    // old PartID, the first one's icon is used.
    for (const TQNPart& old : current.Items()) icons.try_emplace(old.PartID, old.icon);
    for (TQNPart& part : p.parts)
      if (const auto it = icons.find(part.PartID); it != icons.end()) part.icon = it->second;
    TQNParts next(std::move(p.parts));
    std::swap(current, next);
  }
}

bool LockedIsQNControlReader(const TQMNet& net, int16_t qm_addr, int16_t reader_addr) {
  // Numbers outside a byte can never be in the table, which is keyed by uint8_t.
  if (qm_addr < 0 || qm_addr > 255 || reader_addr < 0 || reader_addr > 255) return false;
  const NetworkProperties props = net.Properties();
  if (!props.IsQMNet) return false;
  const TQMNet* holder = &net;
  uint8_t qm = static_cast<uint8_t>(qm_addr);
  com::ComPtr<TQMNet> master;
  if (props.IsQMESubNet) {
    master = net.Master();
    if (!master) return false;
    const NetworkProperties m = master->Properties();
    // The master must itself be a network-controller line and not another sub-network, so only one
    // level is followed.
    if (!m.IsQMNet || m.IsQMESubNet) return false;
    holder = master.get();
    // For example, controller 5 is looked up as 0x45 (69) in the master's table.
    qm ^= 0x40;
  }
  return holder->Anchor()->config.ControlReaders.Find(qm, static_cast<uint8_t>(reader_addr)) !=
         nullptr;
}

}  // namespace kavrin
