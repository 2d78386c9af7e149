#pragma once
// TQMDevices: the controllers of one network as the host sees them through
// IQMDevices. The host describes controllers with the ChangeQMDevices family;
// until that is built the collection is empty (and stays a valid object the
// host may hold).

#include "com/server.h"
#include "kavrin/interfaces.h"

namespace kavrin {

class TQMDevices final : public com::Object<IQMDevices> {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  com::HRESULT get_Items(int32_t Index, IQMDevice** Value) override;
  com::HRESULT get_Count(int32_t* Value) override;
  com::HRESULT get_ItemByAddr(int16_t Addr, IQMDevice** Value) override;
};

}  // namespace kavrin
