#pragma once
// A driver object with one network whose link is a fake that captures every
// command string handed to it, for the control members' tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/model/network_controller_ops.h"
#include "driver/model/qm_device.h"
#include "driver_site.h"
#include "hex_bytes.h"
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

using testsupport::Controller;
using testsupport::Door;
using testsupport::Reader;

// The shared site, with the capturing link for its network-controller lines.
class ControlSite : public testsupport::DriverSite {
 public:
  explicit ControlSite(std::shared_ptr<CaptureLink> link = std::make_shared<CaptureLink>())
      : link_(std::move(link)) {}

  CaptureLink& link() { return *link_; }
  // Gives the network the capturing link (after its controllers are set).
  void Attach(int16_t net) { Net(net)->AttachLink(link_); }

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

  // Every OnNewDevState2 as "qm:type/addr=state".
  std::vector<std::string> StateReports() const {
    std::vector<std::string> out;
    for (const auto& r : DevStateReports())
      out.push_back(r.Arg("QMAddr") + ":" + r.Arg("DevType") + "/" + r.Arg("DevAddr") + "=" +
                    r.Arg("DevState"));
    return out;
  }

 private:
  std::shared_ptr<CaptureLink> link_;
};

inline bool Yes(com::VARIANT_BOOL v) { return v != com::VARIANT_FALSE; }

}  // namespace control_test
