/*
 * Serves a network's controller list to the host by reading the roster held in the network anchor.
 * Each getter takes the anchor's state lock, reads the roster, and takes a reference before
 * releasing the lock. A missing roster is treated as empty: count 0 and no items.
 */
#include "driver/model/qm_devices.h"

#include <mutex>

#include "driver/base/guard.h"
#include "driver/model/qm_device.h"

namespace kavrin {

com::HRESULT TQMDevices::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object, {&IID_IQMDevices});
}

com::HRESULT TQMDevices::get_Count(int32_t* Value) {
  return GuardedResult("TQMDevices.Get_Count", Value, int32_t{0}, [&](int32_t& v) {
    std::lock_guard lock(anchor_->state);
    const auto set = LockedControllers(*anchor_);
    // Before any roster exists, the count is 0.
    v = set ? static_cast<int32_t>(set->Devices().size()) : 0;
  });
}

com::HRESULT TQMDevices::get_Items(int32_t Index, IQMDevice** Value) {
  return GuardedResult(
      "TQMDevices.Get_Items", Value, static_cast<IQMDevice*>(nullptr), [&](IQMDevice*& v) {
        com::ComPtr<IQMDevice3> found;
        size_t count = 0;
        {
          std::lock_guard lock(anchor_->state);
          if (const auto set = LockedControllers(*anchor_)) {
            count = set->Devices().size();
            if (Index >= 0 && static_cast<size_t>(Index) < count)
              found = com::ComPtr<IQMDevice3>(set->Devices()[static_cast<size_t>(Index)].get());
          }
        }
        // With no roster, count stays 0, so the log reports an empty collection.
        if (!found) {
          LogItemsOutOfRange("TQMDevices", Index, count);
          return;
        }
        v = found.Detach();
      });
}

com::HRESULT TQMDevices::get_ItemByAddr(int16_t Addr, IQMDevice** Value) {
  return GuardedResult("TQMDevices.Get_ItemByAddr", Value, static_cast<IQMDevice*>(nullptr),
                       [&](IQMDevice*& v) {
                         com::ComPtr<IQMDevice> found;
                         {
                           std::lock_guard lock(anchor_->state);
                           // A missing address is not logged, unlike an out-of-range index.
                           if (const auto set = LockedControllers(*anchor_))
                             found = com::ComPtr<IQMDevice>(set->ByAddr(Addr));
                         }
                         v = found.Detach();
                       });
}

}  // namespace kavrin
