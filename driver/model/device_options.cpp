/*
 * Replaces a site's controllers, doors and readers from the host's record arrays. Each record is
 * widened to its newest generation, clamped into range and built into its object with no lock
 * held. Records naming a missing network or controller, or an address out of range, are logged as
 * skipped. Then, network by network, the new objects are swapped in under the state lock, and the
 * replaced ones are released after it. Doors and readers are matched to the controllers current
 * when the replacement starts, and door-reader links, door zones and two-way passage are carried
 * over or rebuilt during the swap.
 */
#include "driver/model/device_options.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/model/network_topology.h"
#include "driver/model/option_replacement.h"
#include "driver/model/qm_nets.h"

namespace kavrin {

// One debug event per skipped record, naming the host member, the record's index in its array and
// the reason.
void LogSkipped(const char* member, size_t index, const std::string& why) {
  SendEvent(kLibrarySource,
            std::string(member) + ": record " + std::to_string(index) + " skipped: " + why,
            EventType::Debug);
}

// Pairs each network of the list snapshot with its current roster. The shared_ptr keeps a roster
// usable after the state lock is dropped, even if a swap replaces it meanwhile; emplace keeps the
// first network of a repeated number.
SiteControllers CurrentControllers(NetworkList& list) {
  SiteControllers site;
  site.networks = list.Snapshot();
  for (const auto& net : site.networks) {
    std::shared_ptr<ControllerRoster> set;
    {
      std::lock_guard lock(net->Anchor()->state);
      set = LockedControllers(*net->Anchor());
    }
    site.by_network.emplace(net->addr(), set);
  }
  return site;
}

TQMDevice* FindController(const SiteControllers& site, int16_t net, int16_t qm, std::string& why) {
  const auto it = site.by_network.find(net);
  if (it == site.by_network.end()) {
    why = "network " + std::to_string(net) + " does not exist";
    return nullptr;
  }
  // A network whose roster pointer is null is treated like a missing controller: network 2,
  // controller 5 gives "controller 2.5 does not exist".
  TQMDevice* device = it->second ? it->second->ByAddr(qm) : nullptr;
  if (!device)
    why = "controller " + std::to_string(net) + "." + std::to_string(qm) + " does not exist";
  return device;
}

namespace {

// The fields every controller record generation starts with.
template <class Head>
void CopyControllerHead(const Head& r, TQMDeviceOpt3& o) {
  o.KeyType = r.KeyType;
  o.LocalAPBUsed = r.LocalAPBUsed;
  o.GlobalAPBUsed = r.GlobalAPBUsed;
  o.TamperUsed = r.TamperUsed;
  o.PWFailUsed = r.PWFailUsed;
  o.ReaderInterface = r.ReaderInterface;
  o.NightReset = r.NightReset;
  o.PinUsed = r.PinUsed;
  o.BaseType = r.BaseType;
  o.MaxCardCount = r.MaxCardCount;
  o.MaxCardTmCount = r.MaxCardTmCount;
  o.Version = r.Version;
  o.MMTmout = r.MMTmout;
  o.ReplyDelay = r.ReplyDelay;
  o.LockCardTime = r.LockCardTime;
  o.QMNetAddr = r.QMNetAddr;
  o.Addr = r.Addr;
  o.QMType = r.QMType;
  o.UsePINAsN1000 = r.UsePINAsN1000;
  o.ExtMemoryUsing = r.ExtMemoryUsing;
  o.EvBufCount = r.EvBufCount;
  o.ALItemCount = r.ALItemCount;
  o.TZItemCount = r.TZItemCount;
  o.CodeSize = r.CodeSize;
  o.TMAPBTime = r.TMAPBTime;
  o.UseTMAPB = r.UseTMAPB;
}

// Values for the fields the first generation lacks; DelayTime, TmOutTime, MaxErrCount,
// PauseBeforeSending and MaxSendCount match the second arguments NormalizeControllerRecord later
// passes to Positive.
TQMDeviceOpt3 ControllerDefaults() {
  TQMDeviceOpt3 o{};
  o.DelayTime = 100;
  o.TmOutTime = 300;
  o.MaxErrCount = 20;
  o.PauseBeforeSending = 15;
  o.MaxSendCount = 20;
  o.SendUDPMode = 0;
  o.Enabled = com::VARIANT_TRUE;
  return o;
}

bool ValidQMType(int16_t t) {
  // Codes 6 and 15, and anything outside 0 ... 19, are rejected; NormalizeControllerRecord turns
  // them into tpUnknown.
  return (t >= 0 && t <= 5) || (t >= 7 && t <= 14) || (t >= 16 && t <= 19);
}

// The controller of a door or reader record (addresses 1 ... 4), or none
// with the reason in `why`.
template <class Record>
TQMDevice* SubdeviceController(const SiteControllers& site, const Record& r, const char* kind,
                               std::string& why) {
  TQMDevice* device = FindController(site, r.QMNetAddr, r.QMAddr, why);
  // The address check runs only for a controller that was found; otherwise `why` keeps
  // FindController's reason.
  if (device && (r.Addr < 1 || r.Addr > 4)) {
    why = std::string(kind) + " address " + std::to_string(r.Addr) + " out of range";
    return nullptr;
  }
  return device;
}

// The new lists of a network's controllers, each swapped with the
// controller's current list in place (so it ends up holding the old one).
template <class Items>
std::vector<std::pair<TQMDevice*, Items>> ListsOf(const SiteControllers& site, TQMNet& net,
                                                  std::map<TQMDevice*, Items>& planned) {
  std::vector<std::pair<TQMDevice*, Items>> lists;
  const auto it = site.by_network.find(net.addr());
  // A network missing from the snapshot, or one without a roster, gets no lists, and its
  // controllers keep what they had.
  if (it == site.by_network.end() || !it->second) return lists;
  // planned[...] default-constructs a list for a controller that no accepted record names, so the
  // swap leaves it with an empty list and its old doors or readers are dropped.
  for (const auto& device : it->second->Devices())
    lists.emplace_back(device.get(), std::move(planned[device.get()]));
  return lists;
}

// Replaces the object of the same address, or appends.
template <class T>
void ReplaceOrAppend(std::vector<com::ComPtr<T>>& items, com::ComPtr<T> item) {
  // Example: door records 1, 2, 1 give [1, 2], where door 1 is the object of the last record.
  for (auto& existing : items)
    if (existing->addr() == item->addr()) {
      existing = std::move(item);
      return;
    }
  items.push_back(std::move(item));
}

// The skeleton of every replacement. Each record of the host's array goes to
// `place`, which normalises it and builds its object with no lock held, or
// answers why the record is skipped. Then, network by network, `prepare`
// gathers the network's new objects (no lock held) and `swap` exchanges them
// with the current ones under the network's state lock; what they replace
// is released after the lock is dropped.
template <class Record, class Place, class Prepare, class Swap>
void ReplaceOnEveryNetwork(const std::vector<com::ComPtr<TQMNet>>& networks,
                           const HostArray<Record>& records, const char* member, Place place,
                           Prepare prepare, Swap swap) {
  // Every record is placed before any network is locked; an empty reason means the record was
  // taken.
  for (size_t i = 0; i < records.size(); ++i)
    if (const std::string why = place(records[i]); !why.empty()) LogSkipped(member, i, why);
  for (const auto& net : networks) {
    // prepare runs with no lock held; its result is handed to swap and, after the swap, holds the
    // objects being replaced.
    auto next = prepare(*net);
    {
      std::lock_guard lock(net->Anchor()->state);
      swap(*net, next);
    }
    // `next` holds the replaced objects; they go here, outside the lock.
  }
}

// A network's new controllers, and what they are checked against.
struct NewControllers {
  std::shared_ptr<ControllerRoster> roster;
  bool ethernet_subnet = false;
};

}  // namespace

// ---------------------------------------------------------------- normalization

TQMDeviceOpt3 WidenControllerRecord(const TQMDeviceOpt& r) {
  // First-generation records carry only the common head; every other field keeps
  // ControllerDefaults.
  TQMDeviceOpt3 o = ControllerDefaults();
  CopyControllerHead(r, o);
  return o;
}

TQMDeviceOpt3 WidenControllerRecord(const TQMDeviceOpt2& r) {
  TQMDeviceOpt3 o = ControllerDefaults();
  CopyControllerHead(r, o);
  o.InitDevStatesAfterReset = r.InitDevStatesAfterReset;
  o.IPAddr = r.IPAddr;
  o.SubNetMask = r.SubNetMask;
  o.GatewayAddr = r.GatewayAddr;
  o.DelayTime = r.DelayTime;
  o.TmOutTime = r.TmOutTime;
  o.MaxErrCount = r.MaxErrCount;
  o.PauseBeforeSending = r.PauseBeforeSending;
  o.MaxSendCount = r.MaxSendCount;
  o.SendUDPMode = r.SendUDPMode;
  o.CheckBattery = r.CheckBattery;
  return o;
}

ControllerOptions NormalizeControllerRecord(TQMDeviceOpt3 r, ControllerRecordKind kind,
                                            bool network_enabled) {
  ControllerOptions out;
  // The kind decides what is kept: only an Opt3 record keeps its own Enabled, InitErrstatus and
  // QMEVersionNo, while older generations count as enabled with no init errors. Either way, a
  // disabled network disables the controller.
  if (kind == ControllerRecordKind::Opt3) {
    out.enabled = network_enabled && r.Enabled != com::VARIANT_FALSE;
    const auto base = static_cast<uint16_t>(r.BaseType);
    // Capability bits are bits 8 ... 10 of BaseType, read before BaseType is cut to its low byte:
    // 0x0305 gives capability 3 and memory 5, while 0x0309 gives memory 0.
    if (base != 0) out.capability_bits = static_cast<uint8_t>((base >> 8) & 0x07);
    // init_err[k] is bit k of InitErrstatus, for each of its entries.
    for (size_t bit = 0; bit < out.init_err.size(); ++bit)
      out.init_err[bit] = ((r.InitErrstatus >> bit) & 1) != 0;
  } else {
    out.enabled = network_enabled;
    r.Enabled = com::VARIANT_TRUE;
    r.InitErrstatus = 0;
    r.QMEVersionNo = 0;
  }
  r.KeyType = Within<int16_t>(r.KeyType, 0, 2, 1);
  if (r.ReaderInterface > 2) r.ReaderInterface = 0;
  // The memory type is the low byte; the high byte carries the capability
  // bits taken above.
  const auto memory = static_cast<uint8_t>(static_cast<uint16_t>(r.BaseType) & 0xFF);
  r.BaseType = static_cast<int16_t>(memory <= 7 ? memory : 0);
  r.MaxCardCount = NotNegative(r.MaxCardCount);
  r.MaxCardTmCount = NotNegative(r.MaxCardTmCount);
  r.EvBufCount = NotNegative(r.EvBufCount);
  r.ALItemCount = NotNegative(r.ALItemCount);
  r.TZItemCount = NotNegative(r.TZItemCount);
  if (r.Version < 0) r.Version = 0;
  r.MMTmout = Within<int16_t>(r.MMTmout, 0, 250, 0);
  r.ReplyDelay = Within<int16_t>(r.ReplyDelay, 0, 127, 0);
  r.LockCardTime = Within<int16_t>(r.LockCardTime, 0, 127, 0);
  r.TMAPBTime = Within<int16_t>(r.TMAPBTime, 0, 1440, 0);
  if (!ValidQMType(r.QMType)) r.QMType = tpUnknown;
  r.DelayTime = Positive<int16_t>(r.DelayTime, 100);
  r.TmOutTime = Positive<int16_t>(r.TmOutTime, 300);
  r.MaxErrCount = Positive<int16_t>(r.MaxErrCount, 20);
  r.MaxSendCount = Positive<int16_t>(r.MaxSendCount, 20);
  r.PauseBeforeSending = Positive<int16_t>(r.PauseBeforeSending, 15);
  r.SendUDPMode = Within<int16_t>(r.SendUDPMode, 0, 3, 0);
  // Enabled is rewritten from the computed value, so the stored options agree with out.enabled.
  r.Enabled = com::ToVariantBool(out.enabled);
  out.opt = r;
  return out;
}

TDoorOpt2 WidenDoorRecord(const TDoorOpt& r) {
  TDoorOpt2 o{};
  // The assertion keeps the copy inside o; fields beyond the first generation's size stay zero
  // from o{}.
  static_assert(sizeof(TDoorOpt) < sizeof(TDoorOpt2));
  std::memcpy(&o, &r, sizeof r);  // the first generation is the head of the second
  return o;
}

TDoorOpt2 NormalizeDoorRecord(TDoorOpt2 r) {
  r.LeaveRequestInp = Within<int16_t>(r.LeaveRequestInp, 1, 21, 0);
  r.DoorPin = Within<int16_t>(r.DoorPin, 1, 21, 0);
  r.DoorPin_Out = Within<int16_t>(r.DoorPin_Out, 1, 21, 0);
  r.LockCtrlOut = Within<int16_t>(r.LockCtrlOut, 1, 30, 0);
  r.LockCtrlOut_Out = Within<int16_t>(r.LockCtrlOut_Out, 1, 30, 0);
  r.DoorShuntTime = Within<int16_t>(r.DoorShuntTime, 0, 127, 0);
  r.DoorShuntTime_Out = Within<int16_t>(r.DoorShuntTime_Out, 0, 127, 0);
  r.OutLat = Within<int16_t>(r.OutLat, 0, 127, 0);
  r.OutLat_Out = Within<int16_t>(r.OutLat_Out, 0, 127, 0);
  r.OutTime = Within<int16_t>(r.OutTime, 0, 127, 0);
  r.OutTime_Out = Within<int16_t>(r.OutTime_Out, 0, 127, 0);
  r.ControlUnit = Within<int16_t>(r.ControlUnit, 0, 1, 0);
  // Any door type other than door, gate or turnstile is stored as a plain door.
  if (r.DoorType != tpDoor && r.DoorType != tpGate && r.DoorType != tpTurnstation)
    r.DoorType = tpDoor;
  return r;
}

TReaderOpt2 WidenReaderRecord(const TReaderOpt& r) {
  TReaderOpt2 o{};
  static_assert(sizeof(TReaderOpt) < sizeof(TReaderOpt2));
  std::memcpy(&o, &r, sizeof r);
  // The LED output numbers the first generation lacks are set to 31 before normalization.
  o.GreenLedOut = 31;
  o.RedLedOut = 31;
  return o;
}

TReaderOpt2 NormalizeReaderRecord(TReaderOpt2 r, int16_t qm_type) {
  r.GuardCntrlInpNo = Within<int16_t>(r.GuardCntrlInpNo, 1, 21, 0);
  r.GConfirmInp = Within<int16_t>(r.GConfirmInp, 1, 21, 0);
  r.GCancelInp = Within<int16_t>(r.GCancelInp, 1, 21, 0);
  r.SoundOut = Within<int16_t>(r.SoundOut, 1, 30, 0);
  r.GreenLedOut = Within<int16_t>(r.GreenLedOut, 1, 30, 0);
  r.RedLedOut = Within<int16_t>(r.RedLedOut, 1, 30, 0);
  r.CardLimit = Within<int16_t>(r.CardLimit, 1, 3, 1);
  r.PinProxTime = Within<int16_t>(r.PinProxTime, 0, 127, 12);
  r.BetweenCardsTime = Within<int16_t>(r.BetweenCardsTime, 0, 127, 12);
  r.GuardLatency = Within<int16_t>(r.GuardLatency, 0, 127, 3);
  r.LockCardTime = Within<int16_t>(r.LockCardTime, 0, 127, 0);
  r.GuardianRights = Within<int16_t>(r.GuardianRights, 0, 7, 0);
  r.UserOpt1 = Within<int16_t>(r.UserOpt1, 0, 3, 0);
  r.UserOpt2 = Within<int16_t>(r.UserOpt2, 0, 3, 0);
  r.UserOpt3 = Within<int16_t>(r.UserOpt3, 0, 3, 0);
  r.TmErr = Within<int16_t>(r.TmErr, 0, 10, 0);
  r.IndicationMode = Within<int16_t>(r.IndicationMode, 0, 4, 0);
  // The partition number's upper bound depends on the model: 255 on tpKA2, 8 on every other.
  r.PartNo = Within<int16_t>(r.PartNo, 1, qm_type == tpKA2 ? 255 : 8, 0);
  return r;
}

// Never on tpGrande4 or without doors, and always when the first door is a turnstile. Otherwise it
// needs exactly one door and two readers that both belong to door 1 and differ in exit role, e.g.
// an entry reader and an exit reader on door 1.
bool TwoWayPassage(int16_t qm_type, const TDoors::Items& doors, const TReaders::Items& readers) {
  if (qm_type == tpGrande4 || doors.empty()) return false;
  if (doors.front()->type() == tpTurnstation) return true;
  if (doors.size() != 1 || readers.size() != 2) return false;
  const auto& a = readers[0];
  const auto& b = readers[1];
  return a->parent_door() == 1 && b->parent_door() == 1 && a->exit_role() != b->exit_role();
}

// ---------------------------------------------------------------- controllers

template <class Record>
void ReplaceControllers(NetworkList& list, const HostArray<Record>& records, const char* member) {
  // The record type alone decides how much of the record NormalizeControllerRecord keeps.
  constexpr ControllerRecordKind kind =
      std::is_same_v<Record, TQMDeviceOpt>    ? ControllerRecordKind::Opt1
      : std::is_same_v<Record, TQMDeviceOpt2> ? ControllerRecordKind::Opt2
                                              : ControllerRecordKind::Opt3;
  const auto networks = list.Snapshot();
  // Per network: the new controllers in the order the array first names them.
  std::map<int16_t, ControllerSet::Items> planned;
  struct Network {
    TQMNet* net;
    bool enabled;
  };
  std::map<int16_t, Network> by_addr;  // the first network of a number
  for (const auto& net : networks) {
    // Every network gets an entry, so a network that no record names ends up with an empty roster
    // and loses its controllers.
    planned.emplace(net->addr(), ControllerSet::Items{});
    by_addr.emplace(net->addr(), Network{net.get(), net->Properties().Enabled});
  }
  ReplaceOnEveryNetwork(
      networks, records, member,
      [&](const Record r) -> std::string {
        const auto it = planned.find(r.QMNetAddr);
        if (it == planned.end())
          return "network " + std::to_string(r.QMNetAddr) + " does not exist";
        if (r.Addr < 1 || r.Addr > 63)
          return "controller address " + std::to_string(r.Addr) + " out of range";
        // by_addr has the same keys as planned, so the entry found above exists here.
        const Network& n = by_addr[r.QMNetAddr];
        const ControllerOptions options =
            NormalizeControllerRecord(WidenControllerRecord(r), kind, n.enabled);
        // A repeated address within a network replaces the earlier controller object in place.
        ReplaceOrAppend(it->second,
                        com::ComPtr<TQMDevice>::Attach(new TQMDevice(n.net->Anchor(), options)));
        return {};
      },
      [&](TQMNet& net) {
        // The planned list moves into a new roster; ethernet_subnet is read now, outside the lock,
        // for the joins made during the swap.
        NewControllers next{std::make_shared<ControllerSet>(std::move(planned[net.addr()])),
                            IsEthernetSubNet(net.Traits())};
        return next;
      },
      [](TQMNet& net, NewControllers& next) {
        // Each joins the network as a link's report of it would: one that
        // cannot take long cards clears the network's capability.
        for (const auto& device : next.roster->Devices()) {
          const TQMDeviceOpt3& o = device->options().opt;
          // Runs under the state lock, once per new controller, before the roster becomes current.
          net.LockedControllerJoins(o.QMType, static_cast<uint16_t>(o.Version),
                                    next.ethernet_subnet, static_cast<uint16_t>(o.QMEVersionNo));
        }
        // After the swap next.roster holds the old roster, which is released once next goes out of
        // scope outside the lock.
        net.Anchor()->roster.swap(next.roster);
      });
}

template void ReplaceControllers(NetworkList&, const HostArray<TQMDeviceOpt>&, const char*);
template void ReplaceControllers(NetworkList&, const HostArray<TQMDeviceOpt2>&, const char*);
template void ReplaceControllers(NetworkList&, const HostArray<TQMDeviceOpt3>&, const char*);

// ---------------------------------------------------------------- doors

template <class Record>
void ReplaceDoors(NetworkList& list, const HostArray<Record>& records, const char* member) {
  // Records are matched to the controllers current at this moment, through their objects.
  const SiteControllers site = CurrentControllers(list);
  std::map<TQMDevice*, TDoors::Items> planned;
  ReplaceOnEveryNetwork(
      site.networks, records, member,
      [&](const Record r) {
        std::string why;
        if (TQMDevice* device = SubdeviceController(site, r, "door", why))
          ReplaceOrAppend(planned[device], com::ComPtr<TDoor>::Attach(
                                               new TDoor(NormalizeDoorRecord(WidenDoorRecord(r)))));
        return why;
      },
      [&](TQMNet& net) { return ListsOf(site, net, planned); },
      [](TQMNet&, auto& lists) {
        for (auto& [device, doors] : lists) {
          // Door-reader links and door zones stay as they were until the
          // readers and the zones are sent again.
          for (const auto& door : doors) {
            // Links and zones come from the current door of the same address; a door with a new
            // address keeps what its constructor gave it.
            if (TDoor* before = device->doors().LockedByAddr(door->addr())) {
              door->Locked().entry_reader = before->Locked().entry_reader;
              door->Locked().exit_reader = before->Locked().exit_reader;
              door->Locked().entry_zone = before->Locked().entry_zone;
              door->Locked().exit_zone = before->Locked().exit_zone;
            }
          }
          // After the swap doors holds the old list, which is released outside the lock.
          device->doors().LockedSwap(doors);
        }
      });
}

template void ReplaceDoors(NetworkList&, const HostArray<TDoorOpt>&, const char*);
template void ReplaceDoors(NetworkList&, const HostArray<TDoorOpt2>&, const char*);

// ---------------------------------------------------------------- readers

template <class Record>
void ReplaceReaders(NetworkList& list, const HostArray<Record>& records, const char* member) {
  const SiteControllers site = CurrentControllers(list);
  std::map<TQMDevice*, TReaders::Items> planned;
  ReplaceOnEveryNetwork(
      site.networks, records, member,
      [&](const Record r) {
        std::string why;
        if (TQMDevice* device = SubdeviceController(site, r, "reader", why))
          InsertReaderOrdered(planned[device],
                              com::ComPtr<TReader>::Attach(new TReader(
                                  NormalizeReaderRecord(WidenReaderRecord(r), device->qm_type()))));
        return why;
      },
      [&](TQMNet& net) { return ListsOf(site, net, planned); },
      [](TQMNet&, auto& lists) {
        for (auto& [device, readers] : lists) {
          const TDoors::Items& doors = device->doors().LockedItems();
          // Every door's links are cleared before the new readers are read, so a door that no new
          // reader names ends with none.
          for (const auto& door : doors)
            door->Locked().entry_reader = door->Locked().exit_reader = 0;
          // A reader whose parent door is missing links nothing; of two readers with the same role
          // on one door, the later in the list wins.
          for (const auto& reader : readers) {
            if (TDoor* door = device->doors().LockedByAddr(reader->parent_door())) {
              (reader->exit_role() ? door->Locked().exit_reader : door->Locked().entry_reader) =
                  reader->addr();
            }
          }
          // Worked out from the new readers before they are swapped in, against the doors already
          // current.
          device->Locked().two_way_passage = TwoWayPassage(device->qm_type(), doors, readers);
          device->readers().LockedSwap(readers);
        }
      });
}

template void ReplaceReaders(NetworkList&, const HostArray<TReaderOpt>&, const char*);
template void ReplaceReaders(NetworkList&, const HostArray<TReaderOpt2>&, const char*);

}  // namespace kavrin
