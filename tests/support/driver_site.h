#pragma once
// A driver object with networks, controllers, doors and readers described
// through the host's members, and a host that records every call: the site
// the controllers, events and control areas build their tests on.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "hostkit/callback_sink.h"
#include "site_members.h"

namespace testsupport {

class DriverSite {
 public:
  DriverSite() : driver_(NewDriver()) {
    sink_ = com::ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(
        [this](const hostkit::CallbackRecord& r) { return OnCallback(r); }));
    EXPECT_EQ(driver_->SetEvents(sink_.get()), com::S_OK);
  }
  ~DriverSite() { driver_->SetEvents(nullptr); }
  DriverSite(const DriverSite&) = delete;
  DriverSite& operator=(const DriverSite&) = delete;

  kavrin::TTarvoSCA& driver() { return *driver_; }

  com::ComPtr<kavrin::TQMNet> AddNetwork(int16_t addr) {
    return driver_->network_list()->AddWithNumber(addr);
  }
  // A network controller's line.
  com::ComPtr<kavrin::TQMNet> AddQnLine(int16_t addr) {
    auto net = AddNetwork(addr);
    EXPECT_EQ(net->put_IsQMNet(com::VARIANT_TRUE), com::S_OK);
    return net;
  }
  com::ComPtr<kavrin::TQMNet> Net(int16_t addr) { return driver_->network_list()->ByAddr(addr); }

  void SetControllers(const std::vector<kavrin::TQMDeviceOpt3>& records) {
    testsupport::SetControllers(*driver_, records);
  }
  void SetDoors(const std::vector<kavrin::TDoorOpt2>& records) {
    testsupport::SetDoors(*driver_, records);
  }
  void SetReaders(const std::vector<kavrin::TReaderOpt2>& records) {
    testsupport::SetReaders(*driver_, records);
  }

  // The controller as the host gets it.
  com::ComPtr<kavrin::IQMDevice> HostDevice(int16_t net, int16_t addr) {
    com::ComPtr<kavrin::IQMDevices> devices;
    EXPECT_EQ(Net(net)->get_QMDevices(devices.put()), com::S_OK);
    com::ComPtr<kavrin::IQMDevice> device;
    EXPECT_EQ(devices->get_ItemByAddr(addr, device.put()), com::S_OK);
    return device;
  }
  // The driver's own object.
  com::ComPtr<kavrin::TQMDevice> Device(int16_t net, int16_t addr) {
    return DeviceOf(*Net(net), addr);
  }

  int16_t State(int16_t net, int16_t qm, int16_t dev, int16_t type) {
    int16_t v = -1;
    EXPECT_EQ(driver_->GetDevState(net, qm, dev, type, &v), com::S_OK);
    return v;
  }
  int16_t State2(int16_t net, int16_t qm, int16_t dev, int16_t type) {
    int16_t v = -1;
    EXPECT_EQ(driver_->GetDevState2(net, qm, dev, type, &v), com::S_OK);
    return v;
  }

  // The host calls of that name, in order.
  std::vector<hostkit::CallbackRecord> Calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<hostkit::CallbackRecord> out;
    for (const auto& r : records_)
      if (r.name == name) out.push_back(r);
    return out;
  }
  std::vector<hostkit::CallbackRecord> DevStateReports() const { return Calls("OnNewDevState2"); }
  // Every host call, in order.
  std::vector<hostkit::CallbackRecord> AllCalls() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Runs inside every host call, before it is recorded (to prove, for one,
  // that no driver lock is held then).
  std::function<void()> in_callback;

  // The test's settings file and log directory.
  DriverSandbox& sandbox() { return sandbox_; }

  // The diagnostic events the driver sent.
  std::vector<DriverSandbox::Event> Events() const { return sandbox_.Events(); }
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
  mutable std::mutex mutex_;
  std::vector<hostkit::CallbackRecord> records_;
  com::ComPtr<kavrin::TTarvoSCA> driver_;
  com::ComPtr<hostkit::CallbackSink> sink_;
};

}  // namespace testsupport
