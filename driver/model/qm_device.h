#pragma once
// Controllers (TQMDevice) and their subdevices: doors (TDoor), readers
// (TReader), inputs, partitions, outputs and output groups.
//
// Options are fixed when an object is built: the option members build new
// objects aside and swap whole lists in under the network's state lock, so a
// reader of options needs no lock and a host that keeps an old object keeps a
// valid one. Raw states, hardware reports and the door-reader links change
// while the object is in use; they live in a `Runtime` block that is only
// touched with the network's state lock held (NetworkAnchor::state).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "com/comptr.h"
#include "com/server.h"
#include "driver/config/site_config.h"
#include "driver/model/device_states.h"
#include "driver/model/network_anchor.h"
#include "kavrin/interfaces.h"

namespace kavrin {

// ---------------------------------------------------------------- plain subdevices

struct TInput {
  int16_t addr = 0;
  TInputOpt2 opt{};
  uint8_t zone_state = 0;  // 0 ... 7
  bool state_changed_once = true;
};

struct TPart {
  int16_t addr = 0;
  TPartOpt2 opt{};
  uint8_t state = 0;  // 0 ... 7
};

struct TOut {
  int16_t addr = 0;
  TOutOpt opt{};
  uint8_t on = 0;
};

struct TOutGroup {
  int16_t addr = 0;
  TOutGroupOpt opt{};
  uint8_t on = 0;
};

// An owning list of plain subdevices with the lookups of every collection.
// `name` is the collection's class name for log lines.
template <class T>
class SubdeviceList {
 public:
  explicit SubdeviceList(const char* name) : name_(name) {}

  size_t Count() const { return items_.size(); }
  // Empty (and logged) when out of range.
  T* Items(int32_t index) const;
  // First item in list order with that address, or null.
  T* ItemByAddr(int16_t addr) const {
    for (const auto& item : items_)
      if (item->addr == addr) return item.get();
    return nullptr;
  }
  T& FindOrAdd(int16_t addr) {
    if (T* found = ItemByAddr(addr)) return *found;
    auto item = std::make_unique<T>();
    item->addr = addr;
    items_.push_back(std::move(item));
    return *items_.back();
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& item : items_) f(*item);
  }
  // Exchanges the items with `other` (a list built aside).
  void Swap(SubdeviceList& other) { items_.swap(other.items_); }

 private:
  const char* name_;
  std::vector<std::unique_ptr<T>> items_;
};

void LogItemsOutOfRange(const char* collection, int32_t index, size_t count);

template <class T>
T* SubdeviceList<T>::Items(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) {
    LogItemsOutOfRange(name_, index, items_.size());
    return nullptr;
  }
  return items_[static_cast<size_t>(index)].get();
}

using TInputs = SubdeviceList<TInput>;
using TParts = SubdeviceList<TPart>;
using TOuts = SubdeviceList<TOut>;
using TOutGroups = SubdeviceList<TOutGroup>;

// ---------------------------------------------------------------- doors and readers

class TDoor final : public com::Object<IDoor> {
 public:
  explicit TDoor(const TDoorOpt2& options) : opt_(options) {}

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
  com::HRESULT get_Opt(TDoorOpt* Value) override;

  int16_t addr() const { return opt_.Addr; }
  int16_t type() const { return opt_.DoorType; }
  const TDoorOpt2& options() const { return opt_; }

  struct Runtime {
    states::DoorState state;
    states::DoorHistories histories;
    int16_t entry_reader = 0;  // reader addresses; 0 = none
    int16_t exit_reader = 0;
    // The last control action the operator put the door in (lock, normal,
    // unlock, a confirmation …); -1 before any.
    int16_t control_state = -1;
    // Anti-passback zones on each side of the door; 0 = none.
    int16_t entry_zone = 0;  // external side
    int16_t exit_zone = 0;   // internal side
  };
  // Only with the network's state lock held.
  Runtime& Locked() { return runtime_; }

 private:
  const TDoorOpt2 opt_;
  Runtime runtime_;
};

class TReader final : public com::Object<IReader> {
 public:
  explicit TReader(const TReaderOpt2& options) : opt_(options) {}

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
  com::HRESULT get_Opt(TReaderOpt* Value) override;

  int16_t addr() const { return opt_.Addr; }
  int16_t parent_door() const { return opt_.ParentDoor; }
  bool exit_role() const { return opt_.ReaderRole != com::VARIANT_FALSE; }
  bool retention_mode() const { return opt_.CheckCardRetention != com::VARIANT_FALSE; }
  const TReaderOpt2& options() const { return opt_; }

  struct Runtime {
    uint64_t waiting_card = 0;
    bool waiting = false;
    // Set while the reader holds a retained card; a reader in retention mode
    // (CheckCardRetention) without it reports refusals as card retentions.
    bool retention = false;
  };
  Runtime& Locked() { return runtime_; }

 private:
  const TReaderOpt2 opt_;
  Runtime runtime_;
};

// The host-visible collections of doors and readers: stable objects per
// controller whose item list is swapped under the state lock.
template <class Item, class ICollection, class IItem>
class SubdeviceCollection final : public com::Object<ICollection> {
 public:
  using Items = std::vector<com::ComPtr<Item>>;

  SubdeviceCollection(std::shared_ptr<NetworkAnchor> anchor, const char* name)
      : anchor_(std::move(anchor)), name_(name) {}

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&ICollection::kIid});
  }
  com::HRESULT get_Items(int32_t Index, IItem** Value) override;
  com::HRESULT get_Count(int32_t* Value) override;
  com::HRESULT get_ItemByAddr(int16_t Addr, IItem** Value) override;

  // With the state lock held.
  const Items& LockedItems() const { return items_; }
  Item* LockedByAddr(int16_t addr) const {
    for (const auto& item : items_)
      if (item->addr() == addr) return item.get();
    return nullptr;
  }
  // Swaps `items` in; the old list comes back in `items` so the caller can
  // release it after dropping the lock.
  void LockedSwap(Items& items) { items_.swap(items); }

  Items Snapshot() const {
    std::lock_guard lock(anchor_->state);
    return items_;
  }

 private:
  const std::shared_ptr<NetworkAnchor> anchor_;
  const char* const name_;
  Items items_;
};

using TDoors = SubdeviceCollection<TDoor, IDoors, IDoor>;
using TReaders = SubdeviceCollection<TReader, IReaders, IReader>;

// Inserts `reader` in ascending address order (replacing one of the same
// address).
void InsertReaderOrdered(TReaders::Items& readers, com::ComPtr<TReader> reader);

// ---------------------------------------------------------------- controllers

// A controller's share of the anti-passback arrangement.
struct ApbAssignment {
  std::array<int16_t, 4> zones{};  // zones 1 ... 4; 0 = none
  std::array<uint8_t, 4> channel_flags{};
  // The controller took zones 3 and 4 when the assignment was made.
  bool four_zone_capable = false;
};

// What ChangeQMDevices* keep of a record after normalization.
struct ControllerOptions {
  TQMDeviceOpt3 opt{};  // every generation widened to the newest record
  bool enabled = true;
  uint8_t capability_bits = 0;  // bits 0 ... 2
  std::array<bool, 4> init_err{};
};

class TQMDevice final : public com::Object<IQMDevice3> {
 public:
  TQMDevice(std::shared_ptr<NetworkAnchor> anchor, const ControllerOptions& options);

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  // IQMDevice
  com::HRESULT get_Online(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_Doors(IDoors** Value) override;
  com::HRESULT get_Readers(IReaders** Value) override;
  com::HRESULT get_HasInitErr(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_PCConfigCounters(TConfigCounters* Value) override;
  com::HRESULT get_MaxConfigCounters(TConfigCounters* Value) override;
  com::HRESULT get_APBErr(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_Opt(TQMDeviceOpt* Value) override;
  com::HRESULT get_Addr(int16_t* Value) override;
  com::HRESULT get_OvflBlockNumber(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_OvflALNumber(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_OvflXB(com::VARIANT_BOOL* Value) override;
  // IQMDevice3
  com::HRESULT get_InitErrstatus(int16_t* Value) override;
  com::HRESULT get_Enabled(com::VARIANT_BOOL* Value) override;

  // ---- for the driver
  int16_t addr() const { return options_.opt.Addr; }
  int16_t net_addr() const { return options_.opt.QMNetAddr; }
  int16_t qm_type() const { return options_.opt.QMType; }
  bool enabled() const { return options_.enabled; }
  const ControllerOptions& options() const { return options_; }
  TDoors& doors() const { return *doors_; }
  TReaders& readers() const { return *readers_; }
  // The link reports the controller reachable (asks the link; call without
  // the state lock).
  bool LinkReportsOnline() const;

  struct Runtime {
    states::ControllerState state;
    std::optional<THWQMDeviceOpt> hw_options;
    uint64_t qme_mm_word = 0;
    // Set at creation, cleared by the first device-state answer.
    bool awaiting_first_state = true;
    std::array<bool, 4> init_err{};
    TConfigCounters pc_counters{};
    TConfigCounters max_counters{};
    bool ovfl_block_number = false;
    bool ovfl_al_number = false;
    bool apb_err = false;
    bool two_way_passage = false;
    // The last classic event record: its class, card and time pair a PIN
    // entry with the card read just before it.
    struct LastClassicEvent {
      bool present = false;
      uint8_t event_class = 0;
      uint64_t card = 0;
      com::DATE time = 0;
    } last_classic;
    TInputs inputs{"TInputs"};
    TParts parts{"TParts"};
    TOuts outs{"TOuts"};
    TOutGroups out_groups{"TOutGroups"};
    // Outputs switched by partition states, and indication modules, in the
    // order the host first named them.
    std::vector<TPCNOpt2> pcn_outs;
    std::vector<TIndModuleOpt> ind_modules;
    ApbAssignment apb;
  };
  // Only with the network's state lock held.
  Runtime& Locked() { return runtime_; }
  std::mutex& state_lock() const { return anchor_->state; }

  // The controller's configuration subset; guarded by the driver's
  // configuration lock.
  config::ControllerConfig& Config() { return config_; }

 private:
  ~TQMDevice() override;

  const std::shared_ptr<NetworkAnchor> anchor_;
  const ControllerOptions options_;
  const com::ComPtr<TDoors> doors_;
  const com::ComPtr<TReaders> readers_;
  Runtime runtime_;
  config::ControllerConfig config_;
};

// The controllers of one network in list order: the roster the network's
// links and handlers use and what TQMDevices shows. The list is fixed once
// built; the members run with the state lock held, as the network calls them.
class ControllerSet final : public ControllerRoster {
 public:
  using Items = std::vector<com::ComPtr<TQMDevice>>;
  explicit ControllerSet(Items items) : items_(std::move(items)) {}

  std::span<const com::ComPtr<TQMDevice>> Devices() const override { return items_; }
  std::vector<ControllerAddress> EnabledControllers() const override;
  bool StoreHardwareOptions(int16_t addr, const THWQMDeviceOpt& options) override;
  std::optional<THWQMDeviceOpt> HardwareOptions(int16_t addr) const override;
  bool StoreQmeMultimasterWord(int16_t addr, uint64_t word) override;
  std::optional<uint64_t> QmeMultimasterWord(int16_t addr) const override;

 private:
  const Items items_;
};

// The network's roster — with the state lock held.
std::shared_ptr<ControllerRoster> LockedControllers(const NetworkAnchor& anchor);
// The network's controller object at `addr`, or none; takes the state lock.
com::ComPtr<TQMDevice> FindController(NetworkAnchor& anchor, int16_t addr);

}  // namespace kavrin
