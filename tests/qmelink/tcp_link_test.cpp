// The Ethernet sub-network's link in TCP mode against emulated controllers,
// a connection each; every test has its own loopback addresses
// (127.89.<test>.0/24), as ctest runs them side by side.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "driver/qmelink/udp_client.h"
#include "init_over_link.h"
#include "qn_wire.h"
#include "sim/qme.h"
#include "wait_for.h"

namespace {

using testsupport::WaitFor;
using Bytes = std::vector<uint8_t>;
using tarvo::sim::EmulatedQme;

// All emulated controllers listen on this one port; they differ only by address.
constexpr uint16_t kTcpPort = 4414;

// 127.89.net.host in host order for the emulated servers, e.g. HostOrder(1, 11) is 0x7F59010B.
uint32_t HostOrder(int net, int host) {
  return 0x7F590000u | static_cast<uint32_t>(net << 8) | static_cast<uint32_t>(host);
}
// The same address as the driver carries it, first octet in the lowest byte: Carried(1, 11) is
// 0x0B01597F.
uint32_t Carried(int net, int host) {
  return 0x0000597Fu | static_cast<uint32_t>(net << 16) | (static_cast<uint32_t>(host) << 24);
}

// Controllers 1 and 2 at 127.89.<net>.11 and .12.
struct TcpSubnet {
  std::mutex mu;
  std::vector<Bytes> frames;
  std::vector<std::unique_ptr<tarvo::sim::QmeTcpServer>> controllers;
  std::unique_ptr<kavrin::TTarvoUDPCLient> link;

  // Faults in `second` go to controller 2 only; a `sim_pass` unlike kTestPass makes the
  // controllers expect another password than the one the link is given.
  explicit TcpSubnet(int net, const tarvo::sim::QmeTcpFaults& second = {},
                     uint64_t sim_pass = testsupport::kTestPass, uint32_t ping_timeout_ms = 0) {
    kavrin::UdpLinkParams p;
    p.net_addr = 6;
    p.port = 4390;
    p.tcp_mode = true;
    p.controller_tcp_port = kTcpPort;
    p.answer_timeout_ms = 300;
    p.ping_timeout_ms = ping_timeout_ms;
    p.subnet_no = 1;
    p.pass = testsupport::kTestPass;
    p.bind_ip = Carried(net, 1);
    for (int a = 1; a <= 2; ++a) {
      tarvo::sim::QmeOptions o;
      o.controller.address = a;
      o.controller.doors = {3, 3};
      o.controller.readers = 4;
      o.password = sim_pass;
      controllers.push_back(
          std::make_unique<tarvo::sim::QmeTcpServer>(o, HostOrder(net, 10 + a), kTcpPort));
      // The faults are set before Start, so the first connection already sees them.
      if (a == 2) controllers.back()->SetTcpFaults(second);
      controllers.back()->Start();
      p.controllers.push_back({static_cast<int16_t>(a), Carried(net, 10 + a)});
    }
    kavrin::LinkHandlers h;
    // frames is shared with the test thread, which reads it through the helpers below, so both
    // sides lock mu.
    h.received_frame = [this](std::span<const uint8_t> f) {
      std::lock_guard lock(mu);
      frames.emplace_back(f.begin(), f.end());
    };
    link = std::make_unique<kavrin::TTarvoUDPCLient>(p, std::move(h));
  }
  ~TcpSubnet() {
    link->Close();
    for (auto& c : controllers) c->Stop();
  }
  size_t CountFrames(uint8_t lead, uint8_t addr) {
    std::lock_guard lock(mu);
    size_t n = 0;
    // Counts frames whose lead byte is `lead` and whose byte 2 is `addr`; frames of two bytes or
    // fewer never count.
    for (const auto& f : frames) n += f.size() > 2 && f[0] == lead && f[2] == addr;
    return n;
  }
  // The codes of the events controller `addr` reported, in arrival order.
  std::vector<uint8_t> EventCodes(uint8_t addr) {
    std::lock_guard lock(mu);
    std::vector<uint8_t> codes;
    for (const auto& f : frames)
      if (f.size() > 4 && f[0] == 0x91 && f[2] == addr) codes.push_back(f[4]);
    return codes;
  }
  std::vector<std::string> Violations(int i) {
    // controllers[i] is the controller at address i + 1.
    return controllers[i]->With([](EmulatedQme& q) { return q.violations(); });
  }
  uint64_t Delivered(int i) {
    return controllers[i]->With([](EmulatedQme& q) { return q.stats().messages_delivered; });
  }
};

// The event text is fixed, so every injected passage is identical.
void InjectPassages(tarvo::sim::QmeTcpServer& controller, int count) {
  for (int i = 0; i < count; ++i)
    controller.With(
        [](EmulatedQme& q) { return q.Inject(*tarvo::sim::ParseEvent("passage 1 in 4711"), 0); });
}

TEST(QmeTcpLink, ControllersAreFoundOverTheirConnectionsAndCommandsAreCarriedOut) {
  TcpSubnet s(1);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  EXPECT_TRUE(s.link->IsOnline());
  // Each controller's 0xAA frame has come exactly once by the time both are online.
  EXPECT_EQ(s.CountFrames(0xAA, 1), 1u);
  EXPECT_EQ(s.CountFrames(0xAA, 2), 1u);
  InjectPassages(*s.controllers[0], 40);
  ASSERT_TRUE(WaitFor([&] { return s.Delivered(0) >= 40; }));
  // The command reaches controller 2, whose emulation records it under stats().control.
  const Bytes command{0x91, 0, 0, 0, 'V', 0, 2, 0x81};
  ASSERT_TRUE(s.link->AddQMCommand(kavrin::command::CommandString(command)));
  ASSERT_TRUE(WaitFor([&] {
    return s.controllers[1]->With([](EmulatedQme& q) { return q.stats().control.size(); }) == 1;
  }));
  const auto events = s.EventCodes(1);
  EXPECT_EQ(events.size(), 40u);  // once each
  for (int i = 0; i < 2; ++i) {
    const auto violations = s.Violations(i);
    // The streamed message is only built when the expectation fails, so front() is reached only on
    // a non-empty list.
    EXPECT_TRUE(violations.empty()) << i << ": " << violations.front();
    // One accepted connection each: the link never reconnected during the run.
    EXPECT_EQ(s.controllers[i]->tcp_stats().accepted, 1u) << i;
  }
}

TEST(QmeTcpLink, SplitAndCoalescedAnswersAreReassembled) {
  struct Case {
    const char* name;
    tarvo::sim::QmeTcpFaults faults;
  };
  tarvo::sim::QmeTcpFaults split;
  split.split = true;
  tarvo::sim::QmeTcpFaults coalesced;
  coalesced.coalesce = true;
  // The cases use nets 2 and 3, which is why the next test starts at 4.
  int net = 2;
  for (const Case& c : {Case{"split", split}, Case{"coalesced", coalesced}}) {
    TcpSubnet s(net++, c.faults);
    s.link->Start();
    ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(2); })) << c.name;
    InjectPassages(*s.controllers[1], 30);
    ASSERT_TRUE(WaitFor([&] { return s.Delivered(1) >= 30; })) << c.name;
    EXPECT_EQ(s.EventCodes(2).size(), 30u) << c.name;
    // No 0x55 frame for controller 2 and a single accepted connection: split or coalesced answers
    // never broke the link to it.
    EXPECT_EQ(s.CountFrames(0x55, 2), 0u) << c.name;
    EXPECT_EQ(s.controllers[1]->tcp_stats().accepted, 1u) << c.name;
    EXPECT_TRUE(s.Violations(1).empty()) << c.name;
  }
}

TEST(QmeTcpLink, AConnectionClosedByTheControllerLosesItUntilItIsConnectedAgain) {
  tarvo::sim::QmeTcpFaults closing;
  // Controller 2 closes its end after three answers; the link reports it with one 0x55 frame,
  // reconnects and reports a second 0xAA frame.
  closing.close_after_answers = 3;
  TcpSubnet s(4, closing);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55, 2) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0xAA, 2) == 2 && s.link->IsDevOnline(2); }));
  EXPECT_EQ(s.controllers[1]->tcp_stats().closed_here, 1u);
  // Two accepted connections: the first one and the one after the close.
  EXPECT_EQ(s.controllers[1]->tcp_stats().accepted, 2u);
  // The other controller never noticed.
  EXPECT_EQ(s.CountFrames(0x55, 1), 0u);
  // Controller 1 kept its one connection throughout.
  EXPECT_EQ(s.controllers[0]->tcp_stats().accepted, 1u);
}

TEST(QmeTcpLink, ARefusingControllerIsTriedAgainWithoutHoldingUpTheOther) {
  tarvo::sim::QmeTcpFaults refusing;
  refusing.refuse = true;
  // Controller 2 refuses connections until its faults are cleared; controller 1 must come online
  // and deliver in the meantime.
  TcpSubnet s(5, refusing);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1); }));
  InjectPassages(*s.controllers[0], 10);
  ASSERT_TRUE(WaitFor([&] { return s.Delivered(0) >= 10; }));
  EXPECT_FALSE(s.link->IsDevOnline(2));
  s.controllers[1]->SetTcpFaults({});
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(2); }));
  // Refused attempts never count as accepted, so the connect after clearing is the only one.
  EXPECT_EQ(s.controllers[1]->tcp_stats().accepted, 1u);
  EXPECT_TRUE(s.Violations(1).empty());
}

TEST(QmeTcpLink, AWrongPasswordTimesTheAnswersOutAndLosesTheControllers) {
  // The emulated controllers expect a password other than the link's kTestPass.
  TcpSubnet s(6, {}, 0x0102030405060708);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55, 1) == 1 && s.CountFrames(0x55, 2) == 1; }));
  EXPECT_FALSE(s.link->IsDevOnline(1));
  EXPECT_EQ(s.CountFrames(0xAA, 1), 0u);
}

TEST(QmeTcpLink, WithAPingTimeOutTheControllersAreProbedBeforeTheConnect) {
  // An ICMP echo where this process may send one, else the bounded connect.
  tarvo::sim::QmeTcpFaults refusing;
  refusing.refuse = true;
  // A 200 ms ping time-out with controller 2 refusing: probing must not keep controller 1 from
  // coming online, and controller 2 comes online once it accepts again.
  TcpSubnet s(7, refusing, testsupport::kTestPass, 200);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1); }));
  EXPECT_FALSE(s.link->IsDevOnline(2));
  s.controllers[1]->SetTcpFaults({});
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(2); }));
  EXPECT_TRUE(s.Violations(0).empty());
  EXPECT_TRUE(s.Violations(1).empty());
}

TEST(QmeTcpLink, SettingsInitAndFirmwareReachTheController) {
  TcpSubnet s(8);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  // Snapshots controller i's stats, so the shared checks from init_over_link.h can inspect either
  // controller by index.
  const testsupport::QmeStatsOf stats = [&](int i) {
    return s.controllers[static_cast<size_t>(i)]->With([](auto& q) { return q.stats(); });
  };
  testsupport::ExpectSettingsInitReachesController(*s.link, stats);
  testsupport::ExpectFirmwareReachesController(*s.link, stats);
  EXPECT_TRUE(s.Violations(0).empty());
  EXPECT_TRUE(s.Violations(1).empty());
}

}  // namespace
