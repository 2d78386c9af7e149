#pragma once
// A driver object and an emulated site on one loopback address: the network
// controller line described to the driver through the host's members, the
// same controllers served by tarvo-sim, and a host that records every call.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver_site.h"
#include "hostkit/line_site.h"
#include "sim/event.h"
#include "sim/server.h"
#include "wait_for.h"

namespace online_test {

using namespace kavrin;
using com::ComPtr;

using testsupport::WaitFor;

// Network `net` on `address` (host byte order, in 127.0.0.0/8) with these
// controllers, numbered on both sides as the emulator numbers them.
class LiveSite {
 public:
  LiveSite(int16_t net, uint32_t address, std::vector<tarvo::sim::ControllerConfig> controllers,
           std::function<void(tarvo::sim::QnOptions&)> adjust = nullptr)
      : net_(net) {
    auto options = tarvo::sim::MakeQnOptions(net, controllers);
    if (adjust) adjust(options);
    tarvo::sim::ServerOptions where;
    where.address = address;
    server_ = std::make_unique<tarvo::sim::QnServer>(options, where);
    server_->Start();
    Describe(address, controllers);
  }
  ~LiveSite() {
    site_.driver().Disconnect();
    server_->Stop();
  }

  TTarvoSCA& driver() { return site_.driver(); }
  tarvo::sim::QnServer& sim() { return *server_; }
  int16_t net() const { return net_; }

  void Connect() { ASSERT_EQ(driver().Connect(), com::S_OK); }

  std::vector<hostkit::CallbackRecord> Calls(const std::string& name) const {
    return site_.Calls(name);
  }
  std::vector<hostkit::CallbackRecord> AllCalls() const { return site_.AllCalls(); }
  // OnMessage calls with that code (and controller, when given).
  std::vector<hostkit::CallbackRecord> Messages(int32_t code, int qm_addr = -1) const {
    std::vector<hostkit::CallbackRecord> out;
    for (const auto& r : Calls("OnMessage"))
      if (r.Arg("MessageCode") == std::to_string(code) &&
          (qm_addr < 0 || r.Arg("QMAddr") == std::to_string(qm_addr)))
        out.push_back(r);
    return out;
  }
  bool WaitForMessages(int32_t code, size_t count, int qm_addr = -1) const {
    return WaitFor([&] { return Messages(code, qm_addr).size() >= count; });
  }
  // Every controller of the line reported connected.
  bool WaitUntilOnline(size_t controllers) const {
    return WaitForMessages(tarvo_msg_PanConnect, 1, 0) && WaitFor([&] {
             size_t n = 0;
             for (const auto& r : Messages(tarvo_msg_PanConnect)) n += r.Arg("QMAddr") != "0";
             return n >= controllers;
           });
  }

  void Inject(int controller, const std::string& event) {
    const auto parsed = tarvo::sim::ParseEvent(event);
    ASSERT_TRUE(parsed) << event;
    ASSERT_EQ(server_->Inject(controller, *parsed), "") << event;
  }

 private:
  void Describe(uint32_t address, const std::vector<tarvo::sim::ControllerConfig>& controllers) {
    std::vector<hostkit::ControllerSketch> sketches;
    for (const auto& c : controllers) {
      hostkit::ControllerSketch s;
      s.addr = static_cast<int16_t>(c.address);
      s.type = static_cast<int16_t>(c.type);
      for (const int type : c.doors) s.door_types.push_back(static_cast<int16_t>(type));
      s.readers = static_cast<int16_t>(c.readers);
      sketches.push_back(s);
    }
    hostkit::DescribeLines(driver(), {{net_, address, sketches}});
  }

  testsupport::DriverSite site_;
  const int16_t net_;
  std::unique_ptr<tarvo::sim::QnServer> server_;
};

// Two plain doors with an entry and an exit reader each.
inline tarvo::sim::ControllerConfig TwoDoors(int address) {
  tarvo::sim::ControllerConfig c;
  c.address = address;
  c.doors = {3, 3};
  c.readers = 4;
  c.inputs = 2;
  c.outputs = 2;
  return c;
}

}  // namespace online_test
