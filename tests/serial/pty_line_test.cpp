// The serial link end to end: the driver opens COM<PortNo> through the
// serial-port component, tarvo-sim's line serves the controllers on a
// pseudo-terminal behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver_site.h"
#include "hostkit/line_site.h"
#include "online/live_site.h"
#include "serialport/comm_fixture.h"
#include "sim/event.h"
#include "sim/serial_network.h"
#include "test_paths.h"
#include "test_registry.h"
#include "wait_for.h"

namespace {

using namespace kavrin;
using testsupport::WaitFor;

// These values are used both for the simulated line and for the driver's line description, so both
// sides name the same network, port and rate.
constexpr int16_t kNet = 5;
constexpr int16_t kPortNo = 9;
constexpr uint32_t kBaud = 115200;

using online_test::TwoDoors;

// Starts a simulated serial network on a pseudo-terminal, describes the same controllers to the
// driver and connects it; tests then inject events, watch the OnMessage callbacks and inspect the
// simulated line.
class SerialLive : public ::testing::Test {
 protected:
  void Serve(std::vector<tarvo::sim::ControllerConfig> controllers,
             tarvo::sim::SerialLineFaults faults = {}) {
    // The serial-port library is registered before the server starts and the driver connects,
    // since the driver opens its COM port through it.
    ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::PormixLibraryPath()), com::S_OK);
    tarvo::sim::SiteSerialNetwork line;
    line.network = kNet;
    line.port_no = kPortNo;
    line.baud = kBaud;
    line.controllers = controllers;
    line.faults = faults;
    // The report callback takes mu_ before appending, so reports_ is only touched under the lock.
    server_ = std::make_unique<tarvo::sim::SerialNetworkServer>(dir_.path(), line,
                                                                [this](const std::string& text) {
                                                                  std::lock_guard lock(mu_);
                                                                  reports_.push_back(text);
                                                                });
    hostkit::LineSketch sketch;
    sketch.net = kNet;
    sketch.port_no = kPortNo;
    sketch.baud = kBaud;
    // Each simulated controller is mirrored into the driver's sketch with the same address, door
    // types and reader count.
    for (const auto& c : controllers) {
      hostkit::ControllerSketch s;
      s.addr = static_cast<int16_t>(c.address);
      for (const int type : c.doors) s.door_types.push_back(static_cast<int16_t>(type));
      s.readers = static_cast<int16_t>(c.readers);
      sketch.controllers.push_back(s);
    }
    // The line layout is given to the driver before Connect.
    hostkit::DescribeLines(site_.driver(), {sketch});
    ASSERT_EQ(site_.driver().Connect(), com::S_OK);
  }
  // Runs after every test, including the one that has already called Disconnect itself.
  void TearDown() override { site_.driver().Disconnect(); }

  // Selects recorded OnMessage calls by message code, controller address and this network; the
  // arguments are compared as decimal strings.
  std::vector<hostkit::CallbackRecord> Messages(int32_t code, int qm_addr) const {
    std::vector<hostkit::CallbackRecord> out;
    for (const auto& r : site_.Calls("OnMessage"))
      if (r.Arg("MessageCode") == std::to_string(code) &&
          r.Arg("QMAddr") == std::to_string(qm_addr) && r.Arg("QMNetAddr") == std::to_string(kNet))
        out.push_back(r);
    return out;
  }
  // True once at least count matching messages are recorded, within whatever wait WaitFor allows.
  bool WaitForMessages(int32_t code, int qm_addr, size_t count) const {
    return WaitFor([&] { return Messages(code, qm_addr).size() >= count; });
  }
  // Card numbers from entrance messages at one address, in the order the callbacks were recorded.
  std::vector<std::string> CardsAt(int qm_addr) const {
    std::vector<std::string> cards;
    for (const auto& m : site_.Calls("OnMessage"))
      if (m.Arg("QMAddr") == std::to_string(qm_addr) &&
          m.Arg("MessageCode") == std::to_string(tarvo_msg_DrEntrance))
        cards.push_back(m.Arg("CardNo"));
    return cards;
  }
  // Parses a text event and hands it to the controller at addr; an empty string from Inject means
  // it was accepted.
  void Inject(int addr, const std::string& text) {
    const auto event = tarvo::sim::ParseEvent(text);
    ASSERT_TRUE(event) << text;
    ASSERT_EQ(server_->Inject(addr, *event), "") << text;
  }
  // Fails the test once for each protocol violation the simulator recorded, and also if any chunk
  // was garbled.
  void ExpectCleanLine() {
    const auto stats = server_->Stats();
    for (const auto& v : stats.violations) ADD_FAILURE() << v;
    EXPECT_EQ(stats.garbled_chunks, 0u);
  }

  TempRegistry registry_;
  serialtest::PortDir dir_;
  testsupport::DriverSite site_;
  std::unique_ptr<tarvo::sim::SerialNetworkServer> server_;
  std::mutex mu_;
  std::vector<std::string> reports_;
};

TEST_F(SerialLive, ControllersAreFoundEventsArriveOnceEachAndADoorOpensByCommand) {
  Serve({TwoDoors(1), TwoDoors(4)});
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 1, 1));
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 4, 1));
  std::vector<std::string> at1, at4;
  for (int i = 0; i < 30; ++i) {
    // Every third event goes to controller 4 and the rest to 1, giving 10 and 20 events for i from
    // 0 to 29.
    const int addr = i % 3 == 0 ? 4 : 1;
    const std::string card = std::to_string(4000 + i);
    Inject(addr, "passage 1 in " + card);
    (addr == 1 ? at1 : at4).push_back(card);
  }
  ASSERT_TRUE(WaitFor([&] {
    return CardsAt(1).size() >= at1.size() && CardsAt(4).size() >= at4.size();
  })) << CardsAt(1).size()
      << " + " << CardsAt(4).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may come
  // Comparing whole vectors also checks order, so each card must appear once and in injection
  // order.
  EXPECT_EQ(CardsAt(1), at1);
  EXPECT_EQ(CardsAt(4), at4);
  EXPECT_EQ(Messages(tarvo_msg_PanConnect, 1).size(), 1u);
  EXPECT_EQ(Messages(tarvo_msg_PanConnect, 4).size(), 1u);

  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  // Opens door 2 of controller 4; ok only says the command was taken, so the door sensor is then
  // watched in the simulator.
  ASSERT_EQ(site_.driver().ControlDoor(kNet, 4, 2, tarvo_cc_DrOpen, &ok), com::S_OK);
  EXPECT_EQ(ok, com::VARIANT_TRUE);
  EXPECT_TRUE(WaitFor([&] {
    bool open = false;
    // With gives the lambda access to the simulated line so the door state can be read.
    server_->With([&](tarvo::sim::SerialLineSim& line) {
      open = line.Find(4)->model->door(2)->sensor == tarvo::sim::DoorSensor::kOpen;
    });
    return open;
  }));
  ExpectCleanLine();
  // Stopping the link is no unplug: nobody is reported lost.
  ASSERT_EQ(site_.driver().Disconnect(), com::S_OK);
  EXPECT_TRUE(Messages(tarvo_msg_PanDisconnect, 1).empty());
  EXPECT_TRUE(Messages(tarvo_msg_PanDisconnect, 4).empty());
}

TEST_F(SerialLive, LineControlBytesCrossThePtyUnchanged) {
  // Card 0x0A0D13 puts 0x13, 0x0D and 0x0A in the event answer; every frame
  // the driver writes leads with 0xFF; commands are acknowledged with 0x11;
  // noise ahead of each answer adds 0x13 and 0x0D between frames.
  tarvo::sim::SerialLineFaults faults;
  faults.noise = true;
  Serve({TwoDoors(2)}, faults);
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 2, 1));
  // Injected before the door command, so the event answer and the command's acknowledgement share
  // the noisy line.
  Inject(2, "passage 1 in " + std::to_string(0x0A0D13));
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  ASSERT_EQ(site_.driver().ControlDoor(kNet, 2, 1, tarvo_cc_DrOpen, &ok), com::S_OK);
  ASSERT_TRUE(WaitFor([&] { return !CardsAt(2).empty(); }));
  // The card must arrive once and unchanged despite the control bytes it contains.
  EXPECT_EQ(CardsAt(2), std::vector<std::string>{std::to_string(0x0A0D13)});
  EXPECT_TRUE(WaitFor([&] {
    size_t done = 0;
    // Waits until at least one command has reached controller 2 on the simulated line.
    server_->With([&](tarvo::sim::SerialLineSim& line) { done = line.Find(2)->commands.size(); });
    return done >= 1;
  }));
  ExpectCleanLine();
}

TEST_F(SerialLive, AnUnpluggedAdapterIsReportedAndTheLineRecovers) {
  Serve({TwoDoors(1), TwoDoors(3)});
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 1, 1));
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 3, 1));
  // Unplugging must get every found controller reported disconnected and a log line from
  // TTarvoQM.Open.
  server_->Unplug();
  EXPECT_TRUE(WaitForMessages(tarvo_msg_PanDisconnect, 1, 1));
  EXPECT_TRUE(WaitForMessages(tarvo_msg_PanDisconnect, 3, 1));
  EXPECT_TRUE(WaitFor([&] { return site_.Logged("TTarvoQM.Open: "); }));
  // After the replug each controller is connected a second time, and an injected event must still
  // come through.
  server_->Replug();
  EXPECT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 1, 2));
  EXPECT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 3, 2));
  Inject(3, "passage 2 in 31337");
  EXPECT_TRUE(WaitFor([&] { return CardsAt(3) == std::vector<std::string>{"31337"}; }));
  ExpectCleanLine();
}

TEST_F(SerialLive, ModeChangesReachTheLineOneAtATime) {
  Serve({TwoDoors(1)});
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 1, 1));
  auto& driver = site_.driver();
  // ok reports whether the driver took the mode change; a network it does not know is refused.
  const auto change = [&](bool multimaster, int16_t net = kNet) {
    com::VARIANT_BOOL ok = com::VARIANT_FALSE;
    EXPECT_EQ(driver.ChangeCommMode(kBaud, com::ToVariantBool(multimaster), net, &ok), com::S_OK);
    return ok == com::VARIANT_TRUE;
  };
  const auto sim_multimaster = [&] {
    bool on = false;
    server_->With([&](tarvo::sim::SerialLineSim& line) { on = line.multimaster(); });
    return on;
  };
  EXPECT_FALSE(change(true, kNet + 1));  // no such network
  ASSERT_TRUE(change(true));
  // The simulated line follows once the driver has applied the change on the line.
  EXPECT_TRUE(WaitFor(sim_multimaster));
  com::VARIANT_BOOL multimaster = com::VARIANT_FALSE;
  site_.Net(kNet)->get_Multimaster(&multimaster);
  EXPECT_EQ(multimaster, com::VARIANT_TRUE);
  // Taken again once the line has applied the previous change.
  ASSERT_TRUE(WaitFor([&] { return change(false); }));
  EXPECT_TRUE(WaitFor([&] { return !sim_multimaster(); }));
  Inject(1, "passage 1 in 4242");
  EXPECT_TRUE(WaitFor([&] { return CardsAt(1) == std::vector<std::string>{"4242"}; }));
  ExpectCleanLine();
}

// name labels the parameter and becomes the test name suffix.
struct FaultCase {
  const char* name;
  tarvo::sim::SerialLineFaults faults;
};

class SerialLiveUnderFault : public SerialLive, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SerialLiveUnderFault, EveryEventArrivesExactlyOnce) {
  // Controller 2 is the silent one, the stale frames' source, or a second
  // talker; events come from controller 1.
  Serve({TwoDoors(1), TwoDoors(2)}, GetParam().faults);
  ASSERT_TRUE(WaitForMessages(tarvo_msg_PanConnect, 1, 1));
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back(std::to_string(6000 + i));
    Inject(1, "passage 1 in " + expected.back());
  }
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  ASSERT_EQ(site_.driver().ControlDoor(kNet, 1, 2, tarvo_cc_DrOpen, &ok), com::S_OK);
  ASSERT_TRUE(WaitFor([&] { return CardsAt(1).size() >= expected.size(); }))
      << CardsAt(1).size() << " of " << expected.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may come
  EXPECT_EQ(CardsAt(1), expected);
  EXPECT_EQ(Messages(tarvo_msg_PanConnect, 1).size(), 1u);
  ExpectCleanLine();
}

// Builds a fault set by running a captureless lambda on it, so each case sets one field inline.
tarvo::sim::SerialLineFaults Faults(void (*set)(tarvo::sim::SerialLineFaults&)) {
  tarvo::sim::SerialLineFaults f;
  set(f);
  return f;
}

// Runs the same test once per fault: noise, a silent controller 2, corrupt CRCs, stale answers
// from 2, and busy replies.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialLiveUnderFault,
    ::testing::Values(FaultCase{"Noise", Faults([](auto& f) { f.noise = true; })},
                      FaultCase{"SilentController", Faults([](auto& f) { f.silent_addr = 2; })},
                      FaultCase{"CorruptCrc", Faults([](auto& f) { f.corrupt_crc = 3; })},
                      FaultCase{"StaleAnswer", Faults([](auto& f) { f.stale_from = 2; })},
                      FaultCase{"BusyThreeTimes", Faults([](auto& f) { f.busy = 3; })}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
