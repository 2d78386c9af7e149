/*
 * Holds a new driver object inside a DriverSandbox, with the host callbacks it makes landing in a
 * CallbackLog. It offers builders for controller, door and reader records that tests pass to
 * SetControllers, SetDoors and SetReaders, plus getters for networks, devices and states. Members
 * are built in declaration order. The sandbox therefore sets the settings path and event sink
 * before the driver exists, and the log exists before the sink that writes to it.
 */
#pragma once
// A driver object with networks, controllers, doors and readers described
// through the host's members, for the tests of this area.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "hostkit/callback_sink.h"
#include "site_members.h"
#include "stub_link.h"

namespace ctltest {

using namespace kavrin;
using com::ComPtr;

using testsupport::StubLink;

// Record for one enabled controller with KeyType 1; fields not set here stay zero from
// value-initialisation.
inline TQMDeviceOpt3 Controller(int16_t net, int16_t addr, int16_t type = 0) {
  TQMDeviceOpt3 r{};
  r.QMNetAddr = net;
  r.Addr = addr;
  r.QMType = type;
  r.KeyType = 1;
  r.Enabled = com::VARIANT_TRUE;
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

// parent is the door the reader belongs to, and exit becomes ReaderRole as a COM boolean;
// CardLimit is fixed at 1.
inline TReaderOpt2 Reader(int16_t net, int16_t qm, int16_t addr, int16_t parent = 1,
                          bool exit = false) {
  TReaderOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.ParentDoor = parent;
  r.ReaderRole = com::ToVariantBool(exit);
  r.CardLimit = 1;
  return r;
}

class ControllersSite {
 public:
  // The object from CreateTarvoSCA is cast down through ITarvoSCA to the driver's class, and
  // Attach adopts the reference it comes with.
  ControllersSite()
      : driver_(ComPtr<TTarvoSCA>::Attach(
            static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())))) {
    sink_ = ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(log_.Handler()));
    // Callbacks reach log_ only once SetEvents has accepted the sink.
    EXPECT_EQ(driver_->SetEvents(sink_.get()), com::S_OK);
  }

  TTarvoSCA& driver() { return *driver_; }
  const hostkit::CallbackLog& callbacks() const { return log_; }
  const DriverSandbox& sandbox() const { return sandbox_; }

  ComPtr<TQMNet> AddNetwork(int16_t addr) { return driver_->network_list()->AddWithNumber(addr); }
  ComPtr<TQMNet> Net(int16_t addr) { return driver_->network_list()->ByAddr(addr); }

  void SetControllers(const std::vector<TQMDeviceOpt3>& records) {
    testsupport::SetControllers(*driver_, records);
  }
  void SetDoors(const std::vector<TDoorOpt2>& records) { testsupport::SetDoors(*driver_, records); }
  void SetReaders(const std::vector<TReaderOpt2>& records) {
    testsupport::SetReaders(*driver_, records);
  }

  // The controller as the host gets it.
  ComPtr<IQMDevice> HostDevice(int16_t net, int16_t addr) {
    ComPtr<IQMDevices> devices;
    EXPECT_EQ(Net(net)->get_QMDevices(devices.put()), com::S_OK);
    ComPtr<IQMDevice> device;
    EXPECT_EQ(devices->get_ItemByAddr(addr, device.put()), com::S_OK);
    return device;
  }
  // The driver's own object.
  ComPtr<TQMDevice> Device(int16_t net, int16_t addr) {
    return testsupport::DeviceOf(*Net(net), addr);
  }

  // v starts at -1; a failing call fails the test through EXPECT_EQ, and whatever v then holds is
  // returned.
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

  // Picks the OnNewDevState2 records from the log, keeping their order.
  std::vector<hostkit::CallbackRecord> DevStateReports() const {
    std::vector<hostkit::CallbackRecord> out;
    for (const auto& r : log_.Records())
      if (r.name == "OnNewDevState2") out.push_back(r);
    return out;
  }

  // rfind at position 0 only tests whether the event text starts with prefix.
  bool Logged(const std::string& prefix) const {
    for (const auto& e : sandbox_.Events())
      if (e.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  DriverSandbox sandbox_;
  hostkit::CallbackLog log_;
  ComPtr<TTarvoSCA> driver_;
  ComPtr<hostkit::CallbackSink> sink_;
};

}  // namespace ctltest
