#pragma once
// A site of networks built through the host's interfaces, for the tests of
// this area.

#include <gtest/gtest.h>

#include <cstdint>

#include "com/comptr.h"
#include "driver/model/qm_nets.h"
#include "kavrin/interfaces.h"

namespace nettest {

using namespace kavrin;
using com::ComPtr;

// How a test describes one network.
struct NetDesc {
  int16_t addr = 1;
  bool is_qm_net = false;
  bool is_qme_subnet = false;
  int16_t vx_protocol = vxpUDP;
  bool enabled = true;
  int16_t subnet_no = 0;
  int16_t master = -1;
  uint32_t ip = 0;
};

class Site {
 public:
  Site() : nets_(ComPtr<TQMNets>::Attach(new TQMNets())) {}

  TQMNets& nets() { return *nets_; }
  const std::shared_ptr<NetworkList>& list() const { return nets_->list(); }

  // AddWithNumber4, then the newest interface.
  ComPtr<IQMNet6> Add(int16_t addr) {
    ComPtr<IQMNet4> net;
    EXPECT_EQ(nets_->AddWithNumber4(addr, net.put()), com::S_OK);
    return net.As<IQMNet6>();
  }
  ComPtr<IQMNet6> Add(const NetDesc& s) {
    auto net = Add(s.addr);
    EXPECT_EQ(net->put_IsQMNet(com::ToVariantBool(s.is_qm_net)), com::S_OK);
    EXPECT_EQ(net->put_IsQMESubNet(com::ToVariantBool(s.is_qme_subnet)), com::S_OK);
    EXPECT_EQ(net->put_VXProtocol(s.vx_protocol), com::S_OK);
    EXPECT_EQ(net->put_Enabled(com::ToVariantBool(s.enabled)), com::S_OK);
    EXPECT_EQ(net->put_SubNetNo(s.subnet_no), com::S_OK);
    EXPECT_EQ(net->put_MasterQMNetAddr(s.master), com::S_OK);
    EXPECT_EQ(net->put_IP(s.ip), com::S_OK);
    return net;
  }
  // The driver's side of a network.
  ComPtr<TQMNet> Impl(int16_t addr) const { return list()->ByAddr(addr); }

 private:
  ComPtr<TQMNets> nets_;
};

inline int16_t Addr(const ComPtr<TQMNet>& net) { return net ? net->addr() : int16_t{-1}; }

}  // namespace nettest
