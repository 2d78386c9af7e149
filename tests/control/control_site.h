#pragma once
// A driver object with one network whose link is a fake that captures every
// command string handed to it, for the control members' tests.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "driver/model/network_controller_ops.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "hex_bytes.h"
#include "hostkit/callback_sink.h"
#include "site_members.h"
#include "stub_link.h"

namespace control_test {

using namespace kavrin;
using com::ComPtr;

// Captures the commands it takes. `accept` decides per command (by its
// position among all commands offered so far); `online` and `devices_online`
// are what the link reports.
class CaptureLink : public testsupport::StubLink {
 public:
  bool AddQMCommand(const command::CommandString& command) override {
    std::lock_guard lock(mutex_);
    if (on_add) on_add();
    const bool taken = accept ? accept(offered_++) : true;
    if (taken) taken_.push_back(HexText(command));
    return taken;
  }
  std::vector<std::string> Taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    taken_.clear();
    offered_ = 0;
  }

  std::function<bool(int offered)> accept;
  std::function<void()> on_add;

 private:
  mutable std::mutex mutex_;
  int offered_ = 0;
  std::vector<std::string> taken_;
};

// A network controller's link: also takes the network controller's own
// operations, each answered by `qn_accepts`.
class CaptureQnLink final : public CaptureLink, public NetworkControllerOps {
 public:
  bool ResetNetworkController() override { return Note("reset"); }
  bool ClearNetworkController() override { return Note("clear"); }
  bool ChangeLineParameters(const qnlink::LineParameters& line) override {
    this->line = line;
    return Note("line");
  }
  std::vector<std::string> qn_requests;
  qnlink::LineParameters line;
  bool qn_accepts = true;

 private:
  bool Note(const char* what) {
    qn_requests.push_back(what);
    return qn_accepts;
  }
};

inline std::vector<std::string> Hex(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(HexText(HexBytes(t)));
  return out;
}

inline TQMDeviceOpt3 Controller(int16_t net, int16_t addr, int16_t type = tpGrande,
                                bool enabled = true) {
  TQMDeviceOpt3 r{};
  r.QMNetAddr = net;
  r.Addr = addr;
  r.QMType = type;
  r.KeyType = 1;
  r.Enabled = com::ToVariantBool(enabled);
  return r;
}

inline TDoorOpt2 Door(int16_t net, int16_t qm, int16_t addr, int16_t type = tpDoor) {
  TDoorOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.DoorType = type;
  return r;
}

inline TReaderOpt2 Reader(int16_t net, int16_t qm, int16_t addr, int16_t parent, bool exit,
                          bool used = true) {
  TReaderOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.ParentDoor = parent;
  r.ReaderRole = com::ToVariantBool(exit);
  r.RdrUsed = com::ToVariantBool(used);
  r.CardLimit = 1;
  return r;
}

class ControlSite {
 public:
  explicit ControlSite(std::shared_ptr<CaptureLink> link = std::make_shared<CaptureLink>())
      : driver_(ComPtr<TTarvoSCA>::Attach(
            static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())))),
        link_(std::move(link)) {
    sink_ = ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(
        [this](const hostkit::CallbackRecord& r) { return OnCallback(r); }));
    EXPECT_EQ(driver_->SetEvents(sink_.get()), com::S_OK);
  }
  ~ControlSite() { driver_->SetEvents(nullptr); }

  TTarvoSCA& driver() { return *driver_; }
  CaptureLink& link() { return *link_; }

  ComPtr<TQMNet> AddNetwork(int16_t addr, bool qn_line = true) {
    auto net = driver_->network_list()->AddWithNumber(addr);
    if (qn_line) {
      EXPECT_EQ(net->put_IsQMNet(com::VARIANT_TRUE), com::S_OK);
    }
    return net;
  }
  ComPtr<TQMNet> Net(int16_t addr) { return driver_->network_list()->ByAddr(addr); }
  // Gives the network the capturing link (after its controllers are set).
  void Attach(int16_t net) { Net(net)->AttachLink(link_); }

  void SetControllers(const std::vector<TQMDeviceOpt3>& records) {
    testsupport::SetControllers(*driver_, records);
  }
  void SetDoors(const std::vector<TDoorOpt2>& records) { testsupport::SetDoors(*driver_, records); }
  void SetReaders(const std::vector<TReaderOpt2>& records) {
    testsupport::SetReaders(*driver_, records);
  }

  ComPtr<TQMDevice> Device(int16_t net, int16_t addr) {
    return testsupport::DeviceOf(*Net(net), addr);
  }
  // Runs `f` on a door's runtime under the state lock.
  template <class F>
  void WithDoor(int16_t net, int16_t qm, int16_t door, F&& f) {
    auto device = Device(net, qm);
    ASSERT_TRUE(device);
    std::lock_guard lock(device->state_lock());
    TDoor* d = device->doors().LockedByAddr(door);
    ASSERT_NE(d, nullptr);
    f(d->Locked());
  }
  int16_t ControlState(int16_t net, int16_t qm, int16_t door) {
    int16_t v = -2;
    WithDoor(net, qm, door, [&](TDoor::Runtime& rt) { v = rt.control_state; });
    return v;
  }
  void SetWaitingCard(int16_t net, int16_t qm, int16_t reader, uint64_t card) {
    auto device = Device(net, qm);
    ASSERT_TRUE(device);
    std::lock_guard lock(device->state_lock());
    TReader* r = device->readers().LockedByAddr(reader);
    ASSERT_NE(r, nullptr);
    r->Locked().waiting_card = card;
  }

  int16_t State2(int16_t net, int16_t qm, int16_t dev, int16_t type) {
    int16_t v = -1;
    EXPECT_EQ(driver_->GetDevState2(net, qm, dev, type, &v), com::S_OK);
    return v;
  }

  // Every OnNewDevState2 as "type/addr=state".
  std::vector<std::string> StateReports() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.name == "OnNewDevState2")
        out.push_back(r.Arg("QMAddr") + ":" + r.Arg("DevType") + "/" + r.Arg("DevAddr") + "=" +
                      r.Arg("DevState"));
    return out;
  }
  void ForgetReports() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  // Called inside every callback, to prove no driver lock is held then.
  std::function<void()> in_callback;

  bool Logged(const std::string& prefix) const {
    for (const auto& e : sandbox_.Events())
      if (e.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  com::HRESULT OnCallback(const hostkit::CallbackRecord& r) {
    if (in_callback) in_callback();
    std::lock_guard lock(mutex_);
    records_.push_back(r);
    return com::S_OK;
  }

  DriverSandbox sandbox_;
  ComPtr<TTarvoSCA> driver_;
  std::shared_ptr<CaptureLink> link_;
  ComPtr<hostkit::CallbackSink> sink_;
  mutable std::mutex mutex_;
  std::vector<hostkit::CallbackRecord> records_;
};

inline bool Yes(com::VARIANT_BOOL v) { return v != com::VARIANT_FALSE; }

}  // namespace control_test
