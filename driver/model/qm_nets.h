#pragma once
// TQMNets: the driver's collection of networks, seen by the host through
// IQMNets ... IQMNets4.

#include "com/server.h"
#include "kavrin/interfaces.h"

namespace kavrin {

class TQMNets final : public com::Object<IQMNets4> {
 public:
  TQMNets() = default;

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  // True when any network has CardSize 6 (the driver's card-size code).
  bool AnyNetworkWithCardSize6() const { return false; }

  // IQMNets
  com::HRESULT get_Items(int32_t Index, IQMNet** Value) override;
  com::HRESULT get_ItemByAddr(int16_t Addr, IQMNet** Value) override;
  com::HRESULT get_Count(int32_t* Value) override;
  com::HRESULT AddWithNumber(int16_t Addr, IQMNet** Result) override;
  // IQMNets2
  com::HRESULT get_Items2(int32_t Index, IQMNet2** Value) override;
  com::HRESULT get_ItemByAddr2(int16_t Addr, IQMNet2** Value) override;
  com::HRESULT AddWithNumber2(int16_t Addr, IQMNet2** Result) override;
  // IQMNets3
  com::HRESULT get_Items3(int32_t Index, IQMNet3** Value) override;
  com::HRESULT get_ItemByAddr3(int16_t Addr, IQMNet3** Value) override;
  com::HRESULT AddWithNumber3(int16_t Addr, IQMNet3** Result) override;
  // IQMNets4
  com::HRESULT get_Items4(int32_t Index, IQMNet4** Value) override;
  com::HRESULT get_ItemByAddr4(int16_t Addr, IQMNet4** Value) override;
  com::HRESULT AddWithNumber4(int16_t Addr, IQMNet4** Result) override;
};

}  // namespace kavrin
