// The Ethernet sub-network's link against emulated controllers over UDP;
// each test has its own loopback addresses (127.88.<test>.0/24), as ctest
// runs them side by side.

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/qmelink/udp_client.h"
#include "init_over_link.h"
#include "qn_wire.h"
#include "sim/qme.h"
#include "wait_for.h"

namespace {

using testsupport::WaitFor;
using Bytes = std::vector<uint8_t>;

// The link and every emulated controller use this one port, each on its own address.
constexpr uint16_t kPort = 4388;

// 127.88.<net>.<host> in host order, and as the driver carries it (first
// octet lowest).
uint32_t HostOrder(int net, int host) {
  // For example HostOrder(1, 11) is 0x7F58010B and Carried(1, 11) is 0x0B01587F.
  return 0x7F580000u | static_cast<uint32_t>(net << 8) | static_cast<uint32_t>(host);
}
uint32_t Carried(int net, int host) {
  return 0x0000587Fu | static_cast<uint32_t>(net << 16) | (static_cast<uint32_t>(host) << 24);
}

// The link at 127.88.<net>.1, controllers 1 and 2 at .11 and .12.
struct Subnet {
  // mu guards frames, infos and progress, which the link's handlers fill while the tests read
  // them.
  std::mutex mu;
  std::vector<Bytes> frames;
  std::vector<kavrin::HardwareOptionsReport> infos;
  std::vector<kavrin::LinkInitProgress> progress;
  std::vector<std::unique_ptr<tarvo::sim::QmeServer>> controllers;
  std::unique_ptr<kavrin::TTarvoUDPCLient> link;

  // A `sim_pass` other than kTestPass gives the emulated controllers a password that differs from
  // the link's.
  explicit Subnet(int net, uint64_t sim_pass = testsupport::kTestPass) {
    kavrin::UdpLinkParams p;
    p.net_addr = 5;
    p.port = kPort;
    p.answer_timeout_ms = 200;
    p.subnet_no = 1;
    p.pass = testsupport::kTestPass;
    p.bind_ip = Carried(net, 1);
    for (int a = 1; a <= 2; ++a) {
      tarvo::sim::QmeOptions o;
      o.controller.address = a;
      o.controller.doors = {3, 3};
      o.controller.readers = 4;
      o.password = sim_pass;
      o.online_map = 0b11;
      controllers.push_back(
          std::make_unique<tarvo::sim::QmeServer>(o, HostOrder(net, 10 + a), kPort));
      controllers.back()->Start();
      // The link learns each controller by address and carried IP, in the same order as
      // controllers.
      p.controllers.push_back({static_cast<int16_t>(a), Carried(net, 10 + a)});
    }
    kavrin::LinkHandlers h;
    h.received_frame = [this](std::span<const uint8_t> f) {
      std::lock_guard lock(mu);
      frames.emplace_back(f.begin(), f.end());
    };
    h.hardware_options = [this](const kavrin::HardwareOptionsReport& r) {
      std::lock_guard lock(mu);
      infos.push_back(r);
    };
    h.init_progress = [this](const kavrin::LinkInitProgress& r) {
      std::lock_guard lock(mu);
      progress.push_back(r);
    };
    link = std::make_unique<kavrin::TTarvoUDPCLient>(p, std::move(h));
  }
  ~Subnet() {
    link->Close();
    for (auto& c : controllers) c->Stop();
  }
  size_t CountFrames(uint8_t lead) {
    std::lock_guard lock(mu);
    size_t n = 0;
    // Counts by lead byte alone, across both controllers; empty frames never count.
    for (const auto& f : frames) n += !f.empty() && f[0] == lead;
    return n;
  }
  std::vector<std::string> Violations(int i) {
    return controllers[i]->With([](tarvo::sim::EmulatedQme& q) { return q.violations(); });
  }
  // The event messages controller `addr` reported, in arrival order.
  std::vector<Bytes> Events(uint8_t addr) {
    std::lock_guard lock(mu);
    std::vector<Bytes> events;
    // Needs more than four bytes, and byte 2 must equal addr.
    for (const auto& f : frames)
      if (f.size() > 4 && f[0] == 0x91 && f[2] == addr) events.push_back(f);
    return events;
  }
  // Runs f on controller 1's emulation through With and returns whatever f returns, reference or
  // value, unchanged.
  template <class F>
  decltype(auto) First(F&& f) {
    return controllers[0]->With(std::forward<F>(f));
  }
  uint64_t Delivered() {
    return First([](tarvo::sim::EmulatedQme& q) { return q.stats().messages_delivered; });
  }
  // `count` passages through door 1 of controller 1, in and out in turn.
  void InjectPassages(int count) {
    // Even i injects an in passage, odd i an out, so events alternate starting with in.
    for (int i = 0; i < count; ++i)
      First([&](tarvo::sim::EmulatedQme& q) {
        return q.Inject(*tarvo::sim::ParseEvent(i % 2 ? "passage 1 out 4711" : "passage 1 in 4711"),
                        0);
      });
  }
};

// Each event once, in the order made: in and out in turn.
void ExpectPassagesInOrder(const std::vector<Bytes>& events, size_t count) {
  // The size check comes first: ASSERT returns from this helper, so no index below runs on a short
  // list.
  ASSERT_EQ(events.size(), count);
  ASSERT_GE(count, 2u);
  EXPECT_NE(events[0], events[1]);
  // Events 0 and 1 differ and every later one repeats the one of its parity: for i = 5, events[5]
  // must equal events[1]. A duplicate, a loss or a swap breaks the alternation.
  for (size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i], events[i % 2]) << i;
}

TEST(QmeUdpLink, ControllersAreFoundEventsArriveOnceAndCommandsAreCarriedOut) {
  Subnet s(1);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  EXPECT_TRUE(s.link->IsOnline());
  // Two 0xAA frames in all: one for each controller.
  EXPECT_EQ(s.CountFrames(0xAA), 2u);
  // The option reports get their own wait, since the online check above says nothing of them.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(s.mu);
    return s.infos.size() >= 2;
  }));
  {
    std::lock_guard lock(s.mu);
    // infos[0] is the first report received, carrying the emulation's version and MAC.
    EXPECT_EQ(s.infos[0].version, 575);
    EXPECT_EQ(s.infos[0].mac, 0x5A0000000001u);
  }
  // Five passages on controller 1, injected directly rather than through InjectPassages, so all of
  // them are in passages.
  for (int i = 0; i < 5; ++i)
    s.controllers[0]->With([](tarvo::sim::EmulatedQme& q) {
      return q.Inject(*tarvo::sim::ParseEvent("passage 1 in 4711"), 0);
    });
  ASSERT_TRUE(WaitFor([&] {
    return s.controllers[0]->With(
               [](tarvo::sim::EmulatedQme& q) { return q.stats().messages_delivered; }) >= 5;
  }));
  // A command for controller 2; it must arrive there byte for byte, as checked below against
  // stats().control[0].
  const Bytes command{0x91, 0, 0, 0, 'V', 0, 2, 0x81};
  ASSERT_TRUE(s.link->AddQMCommand(kavrin::command::CommandString(command)));
  ASSERT_TRUE(WaitFor([&] {
    return s.controllers[1]->With(
               [](tarvo::sim::EmulatedQme& q) { return q.stats().control.size(); }) == 1;
  }));
  EXPECT_EQ(s.controllers[1]->With([](tarvo::sim::EmulatedQme& q) { return q.stats().control[0]; }),
            command);
  size_t events = 0;
  {
    std::lock_guard lock(s.mu);
    for (const auto& f : s.frames) events += f[0] == 0x91;
  }
  // At least five, not exactly, since every 0x91 frame from either controller counts here.
  EXPECT_GE(events, 5u);
  for (int i = 0; i < 2; ++i) {
    const auto violations = s.Violations(i);
    EXPECT_TRUE(violations.empty()) << i << ": " << violations.front();
  }
}

TEST(QmeUdpLink, AWrongPasswordLosesTheControllers) {
  Subnet s(2, 0x0102030405060708);
  s.link->Start();
  // With the wrong password the link reports both controllers with a 0x55 frame and never a 0xAA
  // one.
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55) == 2; }));
  EXPECT_FALSE(s.link->IsDevOnline(1));
  EXPECT_EQ(s.CountFrames(0xAA), 0u);
}

TEST(QmeUdpLink, APortInUseKeepsTheLinkOfflineAndReportsTheControllersLost) {
  // Something else holds the port on the link's address.
  tarvo::platform::UdpSocket squatter(HostOrder(3, 1), kPort, false, false);
  // Subnet(3) binds the link to HostOrder(3, 1) on kPort, the very address and port the squatter
  // already holds.
  Subnet s(3);
  s.link->Start();
  // Though the link never goes online, each controller still gets its 0x55 frame.
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55) == 2; }));
  EXPECT_FALSE(s.link->IsOnline());
  EXPECT_FALSE(s.link->IsDevOnline(1));
}

TEST(QmeUdpLink, SettingsInitAndFirmwareReachTheController) {
  Subnet s(4);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  const testsupport::QmeStatsOf stats = [&](int i) {
    return s.controllers[static_cast<size_t>(i)]->With([](auto& q) { return q.stats(); });
  };
  testsupport::ExpectSettingsInitReachesController(*s.link, stats);
  {
    std::lock_guard lock(s.mu);
    // The last progress report after the settings init is at position 7 with no errors.
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.back().position, 7);
    EXPECT_EQ(s.progress.back().error_count, 0);
  }
  testsupport::ExpectFirmwareReachesController(*s.link, stats);
  EXPECT_TRUE(s.Violations(0).empty());
  EXPECT_TRUE(s.Violations(1).empty());
}

// Datagram and answer faults of one controller: its events still arrive
// once each and in order, and the driver broke no rule.
struct FaultCase {
  const char* name;
  // Each case has its own net, 10 to 18, so the instances run side by side with the other tests.
  int net;
  // The udp faults act on controller 1's datagrams, the core faults on its emulation.
  tarvo::sim::QmeUdpFaults udp;
  tarvo::sim::QmeFaults core;
};

// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class QmeUdpFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QmeUdpFaults, EventsStillArriveOnceAndInOrder) {
  const FaultCase& c = GetParam();
  Subnet s(c.net);
  // Both kinds of fault are set before Start, so they apply from the first exchange.
  s.controllers[0]->SetUdpFaults(c.udp);
  s.First([&](tarvo::sim::EmulatedQme& q) { q.SetFaults(c.core); });
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1); }));
  s.InjectPassages(40);  // two batches
  ASSERT_TRUE(WaitFor([&] { return s.Delivered() >= 40; }));
  ExpectPassagesInOrder(s.Events(1), 40);
  EXPECT_EQ(s.CountFrames(0x55), 0u);  // never lost
  const auto violations = s.Violations(0);
  EXPECT_TRUE(violations.empty()) << violations.front();
}

using Kind = tarvo::sim::QmeUdpFaults::Kind;
// The name generator names each instance after its case, e.g.
// EveryOtherAnswer/QmeUdpFaults.EventsStillArriveOnceAndInOrder/lost; wrong_ids sets only a core
// fault, every other case only a UDP one.
INSTANTIATE_TEST_SUITE_P(
    EveryOtherAnswer, QmeUdpFaults,
    ::testing::Values(FaultCase{"lost", 10, {Kind::kLose, 2, 0}, {}},
                      FaultCase{"duplicated", 11, {Kind::kDuplicate, 2, 0}, {}},
                      FaultCase{"reordered", 12, {Kind::kReorder, 2, 0}, {}},
                      FaultCase{"late", 13, {Kind::kLate, 2, 300}, {}},
                      FaultCase{"foreign_source", 14, {Kind::kForeignSource, 2, 0}, {}},
                      FaultCase{"short", 15, {Kind::kShort, 2, 0}, {}},
                      FaultCase{"long", 16, {Kind::kLong, 2, 0}, {}},
                      FaultCase{"oversized", 17, {Kind::kOversized, 2, 0}, {}},
                      FaultCase{"wrong_ids", 18, {}, {.wrong_ids_every = 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QmeUdpLink, AnswersAnnouncingMoreThanTheyCarryAreNeitherDeliveredNorAcknowledged) {
  Subnet s(19);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1); }));
  // The fault is turned on only once controller 1 is online, so finding it is unaffected.
  s.First([](tarvo::sim::EmulatedQme& q) { q.SetFaults({.areas_past_datagram = true}); });
  s.InjectPassages(4);
  const auto answers = [&] {
    return s.First([](tarvo::sim::EmulatedQme& q) { return q.stats().answers; });
  };
  const uint64_t before = answers();
  // Ten further answers with nothing delivered show the link keeps rejecting such answers rather
  // than just not having asked yet.
  ASSERT_TRUE(WaitFor([&] { return answers() >= before + 10; }));
  EXPECT_EQ(s.Delivered(), 0u);
  EXPECT_TRUE(s.Events(1).empty());
  s.First([](tarvo::sim::EmulatedQme& q) { q.SetFaults({}); });
  // With the fault off, the four events held back arrive, once each and in order.
  ASSERT_TRUE(WaitFor([&] { return s.Delivered() >= 4; }));
  ExpectPassagesInOrder(s.Events(1), 4);
  EXPECT_TRUE(s.Violations(0).empty());
}

TEST(QmeUdpLink, ABatchReusingTheLastIdAfterARestartIsAcknowledgedAndReportingGoesOn) {
  Subnet s(20);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1); }));
  s.InjectPassages(2);  // batch 1
  ASSERT_TRUE(WaitFor([&] { return s.Delivered() >= 2; }));
  ASSERT_EQ(s.Events(1).size(), 2u);
  // After the restart the next batch carries the same id as the one already delivered.
  s.First([](tarvo::sim::EmulatedQme& q) { q.Restart(); });
  s.InjectPassages(2);  // batch 1 again: taken for the one delivered, acknowledged only
  ASSERT_TRUE(WaitFor([&] { return s.Delivered() >= 4; }));
  // Still two events: the repeated-id batch was acknowledged, which the delivered count shows, but
  // not reported.
  EXPECT_EQ(s.Events(1).size(), 2u);
  s.InjectPassages(2);  // batch 2
  ASSERT_TRUE(WaitFor([&] { return s.Delivered() >= 6; }));
  // Four events alternating: batches 1 and 2, with nothing from the repeat.
  ExpectPassagesInOrder(s.Events(1), 4);
  EXPECT_TRUE(s.Violations(0).empty());
}

TEST(QmeUdpLink, AControlCommandRefusedThreeTimesIsDroppedAndTheNextOneRuns) {
  Subnet s(21);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(2); }));
  const auto second = [&](auto f) { return s.controllers[1]->With(f); };
  // Controller 2 now refuses every control command.
  second([](tarvo::sim::EmulatedQme& q) { q.SetFaults({.refuse_control = true}); });
  const Bytes refused{0x91, 0, 0, 0, 'V', 0, 2, 0x81};
  ASSERT_TRUE(s.link->AddQMCommand(kavrin::command::CommandString(refused)));
  const auto controls = [&] {
    return second([](tarvo::sim::EmulatedQme& q) {
      const auto& by = q.stats().by_command;
      // Counts the control commands controller 2 received, 0 before the first.
      const auto it = by.find(kavrin::qmelink::cmd::kControl);
      return it == by.end() ? uint64_t{0} : it->second;
    });
  };
  // Three refused tries, after which the link gives the command up.
  ASSERT_TRUE(WaitFor([&] { return controls() >= 3; }));
  second([](tarvo::sim::EmulatedQme& q) { q.SetFaults({}); });
  const Bytes next{0x91, 0, 0, 0, 'V', 0, 2, 0x82};
  ASSERT_TRUE(s.link->AddQMCommand(kavrin::command::CommandString(next)));
  ASSERT_TRUE(WaitFor([&] {
    return second([](tarvo::sim::EmulatedQme& q) { return q.stats().control.size(); }) == 1;
  }));
  EXPECT_EQ(second([](tarvo::sim::EmulatedQme& q) { return q.stats().control[0]; }), next);
  // A fourth control and no more: the refused command was not retried once the fault was off.
  EXPECT_EQ(controls(), 4u);  // three refusals, then the next one
  EXPECT_TRUE(s.Violations(1).empty());
}

}  // namespace
