#pragma once
// TQMDevices: the controllers of one network as the host sees them through
// IQMDevices. One object per network for its whole life; it shows whatever
// controller set the network holds at the moment of each call.

#include <memory>

#include "com/server.h"
#include "driver/model/network_anchor.h"
#include "kavrin/interfaces.h"

namespace kavrin {

class TQMDevices final : public com::Object<IQMDevices> {
 public:
  explicit TQMDevices(std::shared_ptr<NetworkAnchor> anchor) : anchor_(std::move(anchor)) {}

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  // Items answers through IQMDevice3, ItemByAddr through IQMDevice.
  com::HRESULT get_Items(int32_t Index, IQMDevice** Value) override;
  com::HRESULT get_Count(int32_t* Value) override;
  com::HRESULT get_ItemByAddr(int16_t Addr, IQMDevice** Value) override;

 private:
  const std::shared_ptr<NetworkAnchor> anchor_;
};

}  // namespace kavrin
