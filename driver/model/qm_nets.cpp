#include "driver/model/qm_nets.h"

#include "driver/core/guard.h"

namespace kavrin {

com::HRESULT TQMNets::QueryInterface(const com::IID& iid, void** object) {
  return com::QueryChain(this, iid, object,
                         {&IID_IQMNets, &IID_IQMNets2, &IID_IQMNets3, &IID_IQMNets4});
}

com::HRESULT TQMNets::get_Count(int32_t* Value) {
  return GuardedResult("TQMNets.Get_Count", Value, int32_t{0}, [](int32_t&) {});
}

// Networks are added by a later step of the site model.
com::HRESULT TQMNets::get_Items(int32_t, IQMNet**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_ItemByAddr(int16_t, IQMNet**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::AddWithNumber(int16_t, IQMNet**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_Items2(int32_t, IQMNet2**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_ItemByAddr2(int16_t, IQMNet2**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::AddWithNumber2(int16_t, IQMNet2**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_Items3(int32_t, IQMNet3**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_ItemByAddr3(int16_t, IQMNet3**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::AddWithNumber3(int16_t, IQMNet3**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_Items4(int32_t, IQMNet4**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::get_ItemByAddr4(int16_t, IQMNet4**) { return com::E_NOTIMPL; }
com::HRESULT TQMNets::AddWithNumber4(int16_t, IQMNet4**) { return com::E_NOTIMPL; }

}  // namespace kavrin
