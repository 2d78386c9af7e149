#include "driver/model/qm_devices.h"

#include <stdexcept>
#include <string>

#include "driver/core/diagnostics.h"
#include "driver/core/guard.h"

namespace kavrin {

com::HRESULT TQMDevices::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object, {&IID_IQMDevices});
}

com::HRESULT TQMDevices::get_Count(int32_t* Value) {
  return GuardedResult("TQMDevices.Get_Count", Value, int32_t{0}, [](int32_t&) {});
}

com::HRESULT TQMDevices::get_Items(int32_t Index, IQMDevice** Value) {
  return GuardedResult(
      "TQMDevices.Get_Items", Value, static_cast<IQMDevice*>(nullptr), [&](IQMDevice*&) {
        // Every index is out of range of an empty collection.
        SendEvent(kLibrarySource,
                  "TQMDevices.GetItems: index " + std::to_string(Index) + " out of range",
                  EventType::Debug);
      });
}

com::HRESULT TQMDevices::get_ItemByAddr(int16_t, IQMDevice** Value) {
  return GuardedResult("TQMDevices.Get_ItemByAddr", Value, static_cast<IQMDevice*>(nullptr),
                       [](IQMDevice*&) {});
}

}  // namespace kavrin
