/*
 * Implements the host-visible getters of controllers, doors and readers, and the address lookups
 * the network's handlers use. Option getters read fields fixed at construction and take no lock.
 * Runtime blocks and collection item lists are read under the network anchor's state lock, and the
 * link pointer under its separate link_mutex. Collection getters take a reference inside the lock,
 * then log or hand it out after releasing it. ControllerSet members expect the caller to hold the
 * state lock already, while FindController takes the lock itself.
 */
#include "driver/model/qm_device.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/base/diagnostics.h"
#include "driver/base/guard.h"

namespace kavrin {

// Sends a debug event naming the collection and the rejected index.
void LogItemsOutOfRange(const char* collection, int32_t index, size_t) {
  SendEvent(kLibrarySource,
            std::string(collection) + ".GetItems: index " + std::to_string(index) + " out of range",
            EventType::Debug);
}

// ---------------------------------------------------------------- doors and readers

com::HRESULT TDoor::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object, {&IID_IDoor});
}

// The stored record is a newer, larger generation; only its first sizeof(TDoorOpt) bytes are
// copied, and the static_assert keeps that copy inside opt_. Options never change after
// construction, so no lock is taken.
com::HRESULT TDoor::get_Opt(TDoorOpt* Value) {
  if (!Value) return com::E_POINTER;
  // The first generation is the head of the record kept.
  static_assert(sizeof(TDoorOpt) <= sizeof(TDoorOpt2));
  std::memcpy(Value, &opt_, sizeof(TDoorOpt));
  return com::S_OK;
}

com::HRESULT TReader::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object, {&IID_IReader});
}

com::HRESULT TReader::get_Opt(TReaderOpt* Value) {
  if (!Value) return com::E_POINTER;
  static_assert(sizeof(TReaderOpt) <= sizeof(TReaderOpt2));
  std::memcpy(Value, &opt_, sizeof(TReaderOpt));
  return com::S_OK;
}

template <class Item, class ICollection, class IItem>
com::HRESULT SubdeviceCollection<Item, ICollection, IItem>::get_Count(int32_t* Value) {
  // The label is built on each call from the collection's name, so doors and readers log under
  // their own names.
  const std::string name = std::string(name_) + ".Get_Count";
  return GuardedResult(name.c_str(), Value, int32_t{0}, [&](int32_t& v) {
    // The lock keeps the size consistent with a concurrent LockedSwap of the whole list.
    std::lock_guard lock(anchor_->state);
    v = static_cast<int32_t>(items_.size());
  });
}

template <class Item, class ICollection, class IItem>
com::HRESULT SubdeviceCollection<Item, ICollection, IItem>::get_Items(int32_t Index,
                                                                      IItem** Value) {
  const std::string name = std::string(name_) + ".Get_Items";
  return GuardedResult(name.c_str(), Value, static_cast<IItem*>(nullptr), [&](IItem*& v) {
    com::ComPtr<IItem> found;
    // count is captured under the lock so the log line reports the size the index was checked
    // against.
    size_t count = 0;
    {
      std::lock_guard lock(anchor_->state);
      count = items_.size();
      // The Index >= 0 test comes first; a negative index cast to size_t would become huge rather
      // than negative.
      if (Index >= 0 && static_cast<size_t>(Index) < count)
        found = com::ComPtr<IItem>(items_[static_cast<size_t>(Index)].get());
    }
    // Logging happens after the lock is released; an out-of-range index returns without assigning
    // v.
    if (!found) {
      LogItemsOutOfRange(name_, Index, count);
      return;
    }
    v = found.Detach();
  });
}

template <class Item, class ICollection, class IItem>
com::HRESULT SubdeviceCollection<Item, ICollection, IItem>::get_ItemByAddr(int16_t Addr,
                                                                           IItem** Value) {
  const std::string name = std::string(name_) + ".Get_ItemByAddr";
  return GuardedResult(name.c_str(), Value, static_cast<IItem*>(nullptr), [&](IItem*& v) {
    com::ComPtr<IItem> found;
    {
      std::lock_guard lock(anchor_->state);
      // The reference is made inside the lock, before a concurrent LockedSwap can release the old
      // list. Unlike get_Items, a missing address is not logged; the empty pointer is detached as
      // the result.
      found = com::ComPtr<IItem>(LockedByAddr(Addr));
    }
    v = found.Detach();
  });
}

// The members are defined in this file rather than in the header, so both collections are
// instantiated here for other files to link against.
template class SubdeviceCollection<TDoor, IDoors, IDoor>;
template class SubdeviceCollection<TReader, IReaders, IReader>;

// Expects readers already in ascending address order. It finds the first reader whose address is
// at least the new one: with addresses 1, 3, 5, inserting 4 lands before 5, while inserting 3
// replaces the existing 3.
void InsertReaderOrdered(TReaders::Items& readers, com::ComPtr<TReader> reader) {
  const auto at = std::find_if(readers.begin(), readers.end(),
                               [&](const auto& r) { return r->addr() >= reader->addr(); });
  if (at != readers.end() && (*at)->addr() == reader->addr()) {
    *at = std::move(reader);
  } else {
    readers.insert(at, std::move(reader));
  }
}

// ---------------------------------------------------------------- controllers

TQMDevice::TQMDevice(std::shared_ptr<NetworkAnchor> anchor, const ControllerOptions& options)
    : anchor_(std::move(anchor)),
      options_(options),
      doors_(com::ComPtr<TDoors>::Attach(new TDoors(anchor_, "TDoors"))),
      readers_(com::ComPtr<TReaders>::Attach(new TReaders(anchor_, "TReaders"))) {
  // The runtime copy is the one get_HasInitErr and get_InitErrstatus read under the state lock.
  runtime_.init_err = options.init_err;
}

TQMDevice::~TQMDevice() = default;

com::HRESULT TQMDevice::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object, {&IID_IQMDevice, &IID_IQMDevice3});
}

bool TQMDevice::LinkReportsOnline() const {
  std::shared_ptr<TBaseQMComm> link;
  {
    // Only the shared_ptr is copied under link_mutex. The link is then queried without the lock,
    // and the copy keeps it alive even if the anchor replaces it meanwhile.
    std::lock_guard lock(anchor_->link_mutex);
    link = anchor_->link;
  }
  // No link gives false; otherwise both the link and this controller's address must report online.
  return link && link->IsOnline() && link->IsDevOnline(addr());
}

com::HRESULT TQMDevice::get_Online(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.GetOnline", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) { v = com::ToVariantBool(LinkReportsOnline()); });
}

com::HRESULT TQMDevice::get_Doors(IDoors** Value) {
  // doors_ is const for the controller's lifetime, so no lock is needed to hand it out; only its
  // item list is swapped.
  return GuardedResult("TQMDevice.Get_Doors", Value, static_cast<IDoors*>(nullptr),
                       [&](IDoors*& v) { v = com::ComPtr<IDoors>(doors_.get()).Detach(); });
}

com::HRESULT TQMDevice::get_Readers(IReaders** Value) {
  return GuardedResult("TQMDevice.Get_Readers", Value, static_cast<IReaders*>(nullptr),
                       [&](IReaders*& v) { v = com::ComPtr<IReaders>(readers_.get()).Detach(); });
}

com::HRESULT TQMDevice::get_HasInitErr(com::VARIANT_BOOL* Value) {
  return GuardedResult(
      "TQMDevice.Get_HasInitErr", Value, com::VARIANT_FALSE, [&](com::VARIANT_BOOL& v) {
        std::lock_guard lock(anchor_->state);
        const auto& e = runtime_.init_err;
        v = com::ToVariantBool(std::any_of(e.begin(), e.end(), [](bool b) { return b; }));
      });
}

// Bit i reports init_err[i]: starting from zero, {true, false, true, false} gives 1 | 4 = 5.
com::HRESULT TQMDevice::get_InitErrstatus(int16_t* Value) {
  return GuardedResult("TQMDevice.Get_InitErrstatus", Value, int16_t{0}, [&](int16_t& v) {
    std::lock_guard lock(anchor_->state);
    for (size_t bit = 0; bit < runtime_.init_err.size(); ++bit)
      if (runtime_.init_err[bit]) v = static_cast<int16_t>(v | (1 << bit));
  });
}

com::HRESULT TQMDevice::get_PCConfigCounters(TConfigCounters* Value) {
  return GuardedResult("TQMDevice.Get_PCConfigCounters", Value, TConfigCounters{},
                       [&](TConfigCounters& v) {
                         std::lock_guard lock(anchor_->state);
                         v = runtime_.pc_counters;
                       });
}

com::HRESULT TQMDevice::get_MaxConfigCounters(TConfigCounters* Value) {
  return GuardedResult("TQMDevice.Get_MaxConfigCounters", Value, TConfigCounters{},
                       [&](TConfigCounters& v) {
                         std::lock_guard lock(anchor_->state);
                         v = runtime_.max_counters;
                       });
}

com::HRESULT TQMDevice::get_APBErr(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.Get_APBErr", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         std::lock_guard lock(anchor_->state);
                         v = com::ToVariantBool(runtime_.apb_err);
                       });
}

com::HRESULT TQMDevice::get_OvflBlockNumber(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.Get_OvflBlockNumber", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         std::lock_guard lock(anchor_->state);
                         v = com::ToVariantBool(runtime_.ovfl_block_number);
                       });
}

com::HRESULT TQMDevice::get_OvflALNumber(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.Get_OvflALNumber", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         std::lock_guard lock(anchor_->state);
                         v = com::ToVariantBool(runtime_.ovfl_al_number);
                       });
}

com::HRESULT TQMDevice::get_OvflXB(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.Get_OvflXB", Value, com::VARIANT_FALSE,
                       [](com::VARIANT_BOOL&) {});
}

com::HRESULT TQMDevice::get_Opt(TQMDeviceOpt* Value) {
  if (!Value) return com::E_POINTER;
  // options_.opt is always widened to the newest generation, so the older record is copied from
  // its head.
  static_assert(sizeof(TQMDeviceOpt) <= sizeof(TQMDeviceOpt3));
  std::memcpy(Value, &options_.opt, sizeof(TQMDeviceOpt));
  return com::S_OK;
}

com::HRESULT TQMDevice::get_Addr(int16_t* Value) {
  return GuardedResult("TQMDevice.Get_Addr", Value, int16_t{0}, [&](int16_t& v) { v = addr(); });
}

com::HRESULT TQMDevice::get_Enabled(com::VARIANT_BOOL* Value) {
  return GuardedResult("TQMDevice.Get_Enabled", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) { v = com::ToVariantBool(enabled()); });
}

// ---------------------------------------------------------------- controller set

TQMDevice* ControllerRoster::ByAddr(int16_t addr) const {
  // Linear scan in roster order; the first controller with the address wins.
  for (const auto& d : Devices())
    if (d->addr() == addr) return d.get();
  return nullptr;
}

// Enabled controllers in list order, each with its address and configured IP address.
std::vector<ControllerAddress> ControllerSet::EnabledControllers() const {
  std::vector<ControllerAddress> out;
  for (const auto& d : items_)
    if (d->enabled()) out.push_back({d->addr(), d->options().opt.IPAddr});
  return out;
}

// False when no controller has the address. The write goes into the runtime block, so the caller
// must hold the state lock.
bool ControllerSet::StoreHardwareOptions(int16_t addr, const THWQMDeviceOpt& options) {
  TQMDevice* d = ByAddr(addr);
  if (!d) return false;
  d->Locked().hw_options = options;
  return true;
}

// nullopt both for an unknown address and for a known controller that has no stored report yet.
std::optional<THWQMDeviceOpt> ControllerSet::HardwareOptions(int16_t addr) const {
  TQMDevice* d = ByAddr(addr);
  if (!d) return std::nullopt;
  return d->Locked().hw_options;
}

bool ControllerSet::StoreQmeMultimasterWord(int16_t addr, uint64_t word) {
  TQMDevice* d = ByAddr(addr);
  if (!d) return false;
  d->Locked().qme_mm_word = word;
  return true;
}

// A known controller that never had a word stored yields 0, not nullopt.
std::optional<uint64_t> ControllerSet::QmeMultimasterWord(int16_t addr) const {
  TQMDevice* d = ByAddr(addr);
  if (!d) return std::nullopt;
  return d->Locked().qme_mm_word;
}

// The caller holds the state lock; the roster may be null before the network has built one.
std::shared_ptr<ControllerRoster> LockedControllers(const NetworkAnchor& anchor) {
  return anchor.roster;
}

// Must not be called with the state lock already held, because std::mutex is not recursive. A null
// roster or an unmatched address gives an empty pointer.
com::ComPtr<TQMDevice> FindController(NetworkAnchor& anchor, int16_t addr) {
  std::lock_guard lock(anchor.state);
  return com::ComPtr<TQMDevice>(anchor.roster ? anchor.roster->ByAddr(addr) : nullptr);
}

}  // namespace kavrin
