// The driver's discovery against tarvo-sim's network controllers: each test
// runs on its own 127.95.N.0/24 (ctest runs tests side by side and each
// controller answers on the fixed discovery port of its own address).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver_site.h"
#include "hostkit/line_site.h"
#include "sim/discovery_server.h"
#include "tarvo/ipv4.h"
#include "tarvo/platform/socket.h"
#include "wait_for.h"

namespace {

using kavrin::qnlink::kFactoryPass;
using tarvo::sim::DiscoveryFaults;
using tarvo::sim::DiscoveryKey;
using tarvo::sim::DiscoveryRecord;
using tarvo::sim::DiscoveryRefusal;
using testsupport::WaitFor;

// Host byte order: 127.95.range.host.
uint32_t HostOrder(int range, int host) {
  // Packs the octets with the first one highest: range 2, host 5 gives 0x7F5F0205, which reads as
  // 127.95.2.5. WireOrder swaps this into the order in which the callbacks report an IP.
  return (127u << 24) | (95u << 16) | (static_cast<uint32_t>(range) << 8) |
         static_cast<uint32_t>(host);
}
// What the host hears: first octet lowest.
uint32_t WireOrder(int range, int host) { return __builtin_bswap32(HostOrder(range, host)); }

// The address every controller also answers on. It is both the sim's shared_address and the
// driver's DiscoveryTargets. Host 255 lies above every controller index these tests use, which go
// up to 64.
constexpr int kSharedHost = 255;
// The driver binds its discovery socket to 127.95.range.200. OnUDPSearch4 reports that address as
// ClientIPAddr.
constexpr int kDriverHost = 200;

// Controllers 1 … count at 127.95.range.1 …, network i at controller i; the
// driver's site knows the networks in `known`.
class DiscoverySite {
 public:
  // Order of steps: build the identities, start the sim, write the driver's discovery settings,
  // describe the known networks' lines, then set the password. Controllers whose network is not in
  // `known` still run and answer, and they are reported with AConnected 0.
  DiscoverySite(int range, int count, std::vector<int16_t> known, uint64_t pass = kFactoryPass)
      : range_(range), count_(count) {
    std::vector<tarvo::sim::DiscoveryIdentity> ids;
    for (int i = 1; i <= count; ++i) {
      tarvo::sim::DiscoveryIdentity id;
      id.address = HostOrder(range, i);
      // The last MAC byte is the controller index. The callbacks read these six bytes with the
      // first one lowest, so controller 3 reports MAC 0x030000565402.
      id.mac = {0x02, 0x54, 0x56, 0x00, 0x00, static_cast<uint8_t>(i)};
      id.network = i;
      // Every controller reports this version; the tests expect it as VersionNo and as the stored
      // OwnHardwareOptions().VersionNo.
      id.version = 0x020A;
      id.hw_type = 2;
      ids.push_back(id);
    }
    tarvo::sim::DiscoveryServerOptions options;
    // Requests that reach a controller through this shared address are recorded with `shared`
    // true. Requests to its own address are recorded with `shared` false.
    options.shared_address = HostOrder(range, kSharedHost);
    sim_ = std::make_unique<tarvo::sim::DiscoveryServer>(std::move(ids), options);
    sim_->Start();
    // Targets and bind address both lie in this test's own /24. Tests running side by side
    // therefore never hear each other's controllers.
    site_.sandbox().WriteSettings(
        "[Common Settings]\nDiscoveryTargets=" +
        tarvo::platform::FormatIPv4(HostOrder(range, kSharedHost)) +
        "\nDiscoveryBindAddr=" + tarvo::platform::FormatIPv4(HostOrder(range, kDriverHost)) + "\n");
    std::vector<hostkit::LineSketch> lines;
    // Network `net` gets a line at controller `net`'s own address, matching the identities above.
    for (const int16_t net : known) lines.push_back({net, HostOrder(range, net), {{}}});
    hostkit::DescribeLines(driver(), lines);
    // The password is set after the lines. A password other than kFactoryPass makes the driver
    // send a second copy of each request, as AnotherPasswordSendsTwoCopies checks.
    EXPECT_EQ(driver().put_Pass(pass), com::S_OK);
  }
  // The driver is disconnected before the sim stops.
  ~DiscoverySite() {
    driver().Disconnect();
    sim_->Stop();
  }

  kavrin::TTarvoSCA& driver() { return site_.driver(); }
  testsupport::DriverSite& site() { return site_; }
  tarvo::sim::DiscoveryServer& sim() { return *sim_; }
  uint32_t Wire(int host) const { return WireOrder(range_, host); }

  // ASSERT_EQ inside a void helper returns only from the helper; the calling test goes on after a
  // fatal failure here.
  void Connect() { ASSERT_EQ(driver().Connect(), com::S_OK); }
  // Connects with the controllers in `quiet` (1-based; empty: all) silent
  // to Connect's own search, so no late answer of it lands in a later
  // host search's window.
  void ConnectQuietly(std::vector<int> quiet = {}) {
    // An empty list means every controller, 1 through count_.
    if (quiet.empty())
      for (int i = 1; i <= count_; ++i) quiet.push_back(i);
    // SetFaults and Records index controllers from 0, hence i - 1.
    for (const int i : quiet) sim_->SetFaults(static_cast<size_t>(i - 1), {.silent = true});
    Connect();
    for (const int i : quiet) {
      // Faults are cleared only after the controller has recorded Connect's request, and that
      // record shows the silent refusal. Clearing them earlier could let the controller answer
      // Connect's search.
      ASSERT_TRUE(WaitFor([&] { return !sim_->Records(static_cast<size_t>(i - 1)).empty(); }));
      sim_->SetFaults(static_cast<size_t>(i - 1), {});
    }
  }
  // The call itself returns S_OK even when the search is refused; only the out flag tells whether
  // it was accepted. Callers therefore retry it inside WaitFor.
  bool Search() {
    com::VARIANT_BOOL ok = com::VARIANT_FALSE;
    EXPECT_EQ(driver().StartUDPSearch(&ok), com::S_OK);
    return ok == com::VARIANT_TRUE;
  }
  // Sends the search to one controller's own address, given in wire order.
  bool SearchByIP(int host) {
    com::VARIANT_BOOL ok = com::VARIANT_FALSE;
    EXPECT_EQ(driver().StartQNSearchByIP(Wire(host), &ok), com::S_OK);
    return ok == com::VARIANT_TRUE;
  }
  // Only the OnUDPSearch records are counted, one per reported answer; the generation-2 and
  // generation-4 copies are recorded under other names.
  std::vector<hostkit::CallbackRecord> Found() const { return site_.Calls("OnUDPSearch"); }
  size_t FoundNetwork(int net) const {
    size_t n = 0;
    // The bool comparison adds 1 for each record whose network argument is the decimal string of
    // `net`.
    for (const auto& r : Found()) n += r.Arg("QMNetAddr") == std::to_string(net);
    return n;
  }
  // Requests of `type` that controller `i` (1-based) could open.
  size_t Opened(int i, uint8_t type = 2) {
    size_t n = 0;
    for (const auto& r : sim_->Records(static_cast<size_t>(i - 1)))
      n += r.key == DiscoveryKey::kOwn && r.type == type;
    return n;
  }

 private:
  int range_;
  int count_;
  testsupport::DriverSite site_;
  std::unique_ptr<tarvo::sim::DiscoveryServer> sim_;
};

// Three controllers while the site knows networks 1 and 2. One broadcast must report each
// controller exactly once, with its wire IP, MAC and version.
TEST(DiscoveryWithSim, ABroadcastFindsEveryControllerOnce) {
  DiscoverySite s(1, 3, {1, 2});
  s.ConnectQuietly();
  // A host search is refused until the listener takes Connect's up.
  ASSERT_TRUE(WaitFor([&] { return s.Search(); }));
  // OnUDPSearch and OnUDPSearch4 are separate records that may arrive at different times, so each
  // is waited for on its own.
  ASSERT_TRUE(WaitFor([&] { return s.Found().size() >= 3; }));
  ASSERT_TRUE(WaitFor([&] { return s.site().Calls("OnUDPSearch4").size() >= 3; }));
  for (int net = 1; net <= 3; ++net) EXPECT_EQ(s.FoundNetwork(net), 1u) << net;
  for (const auto& r : s.Found()) {
    const int net = std::stoi(r.Arg("QMNetAddr"));
    EXPECT_EQ(r.Arg("IP"), std::to_string(s.Wire(net)));
    // For net 1 the bytes 02 54 56 00 00 01 read with the first byte lowest give 0x010000565402.
    EXPECT_EQ(r.Arg("MAC"), std::to_string(0x000000565402ull | (uint64_t(net) << 40)));
    EXPECT_EQ(r.Arg("VersionNo"), std::to_string(0x020A));
    EXPECT_EQ(r.Arg("AConnected"), net <= 2 ? "-1" : "0") << "the site has networks 1 and 2";
  }
  for (const auto& r : s.site().Calls("OnUDPSearch4")) {
    EXPECT_EQ(r.Arg("ClientIPAddr"), std::to_string(s.Wire(kDriverHost)));
    EXPECT_EQ(r.Arg("AQMNetHWType"), "2");
  }
  for (int i = 1; i <= 3; ++i) {
    const auto records = s.sim().Records(static_cast<size_t>(i - 1));
    // Record 0 is Connect's request, which the quiet controller refused silently. Record 1 is the
    // host's search, which it answered. Both arrived through the shared address as 9-byte
    // requests.
    ASSERT_EQ(records.size(), 2u) << "the automatic search and the host's";
    EXPECT_EQ(records[0].refusal, DiscoveryRefusal::kSilent);
    EXPECT_EQ(records[1].refusal, DiscoveryRefusal::kNone);
    for (const DiscoveryRecord& r : records) {
      EXPECT_TRUE(r.shared);
      EXPECT_EQ(r.size, 9u);
    }
  }
}

// Searching controller 2's own address must reach only controller 2; controllers 1 and 3 see
// nothing beyond Connect's broadcast.
TEST(DiscoveryWithSim, BySearchingOneAddressOnlyThatControllerAnswers) {
  DiscoverySite s(2, 3, {1, 2, 3});
  s.ConnectQuietly();
  ASSERT_TRUE(WaitFor([&] { return s.SearchByIP(2); }));
  ASSERT_TRUE(WaitFor([&] { return s.Found().size() >= 1; }));
  ASSERT_EQ(s.Found().size(), 1u);
  EXPECT_EQ(s.Found()[0].Arg("QMNetAddr"), "2");
  EXPECT_EQ(s.Found()[0].Arg("AConnected"), "-1");
  const auto records = s.sim().Records(1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[1].shared) << "sent to the controller's own address";
  // A request sent to one address is 17 bytes, against 9 for the shared-address broadcast in the
  // first test.
  EXPECT_EQ(records[1].size, 17u);
  EXPECT_EQ(s.sim().Records(0).size(), 1u) << "only the automatic broadcast";
  EXPECT_EQ(s.sim().Records(2).size(), 1u);
}

// Controller 2, whose network the site does not know, is kept quiet. Controllers 1 and 3 answer
// Connect's search, and their answers only fill the networks' hardware options.
TEST(DiscoveryWithSim, ConnectsSearchRefreshesKnownNetworksSilently) {
  DiscoverySite s(3, 3, {1, 3});
  s.ConnectQuietly({2});
  ASSERT_TRUE(WaitFor([&] {
    return s.site().Net(1)->OwnHardwareOptions().IsRdFromHW == com::VARIANT_TRUE &&
           s.site().Net(3)->OwnHardwareOptions().IsRdFromHW == com::VARIANT_TRUE;
  }));
  const auto own = s.site().Net(3)->OwnHardwareOptions();
  EXPECT_EQ(own.VersionNo, 0x020A);
  // The MAC of controller 3: bytes 02 54 56 00 00 03 read first byte lowest.
  EXPECT_EQ(static_cast<uint64_t>(own.MAC), 0x030000565402ull);
  // A later search's answers arrive after the automatic ones: none reached the host.
  ASSERT_TRUE(WaitFor([&] { return s.SearchByIP(2); }));
  ASSERT_TRUE(WaitFor([&] { return s.Found().size() >= 1; }));
  ASSERT_EQ(s.Found().size(), 1u);
  EXPECT_EQ(s.Found()[0].Arg("QMNetAddr"), "2");
  // The network is not on the site, so the answer is reported as not connected.
  EXPECT_EQ(s.Found()[0].Arg("AConnected"), "0");
}

// The driver has a password the controllers do not. Each controller records two requests: the
// first opens with the controller's own key, the second is refused as unopened.
TEST(DiscoveryWithSim, AnotherPasswordSendsTwoCopies) {
  constexpr uint64_t kOtherPass = 0x3132333435;
  DiscoverySite s(4, 3, {1}, kOtherPass);
  s.Connect();
  // The controllers still have the factory password: they open the first
  // copy only.
  ASSERT_TRUE(WaitFor([&] { return s.sim().Records(0).size() >= 2; }));
  for (size_t i = 0; i < 3; ++i) {
    // The predicate reads the loop variable `i` by reference, and `i` stays fixed while WaitFor
    // runs.
    ASSERT_TRUE(WaitFor([&] { return s.sim().Records(i).size() >= 2; }));
    const auto records = s.sim().Records(i);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].key, DiscoveryKey::kOwn);
    EXPECT_EQ(records[1].refusal, DiscoveryRefusal::kUnopened);
  }
  // The opened copy's answer still reaches network 1's hardware options.
  ASSERT_TRUE(WaitFor([&] { return s.site().Net(1)->OwnHardwareOptions().VersionNo == 0x020A; }));
}

// The callback hook runs inside the host's callback. The exchange lets only the first callback
// start the nested search of controller 3, and `accepted` records whether that nested call was
// accepted.
TEST(DiscoveryWithSim, AHostMaySearchFromInsideOnUDPSearch) {
  DiscoverySite s(5, 3, {1, 2, 3});
  std::atomic<bool> searched{false};
  std::atomic<bool> accepted{false};
  s.site().in_callback = [&] {
    if (!searched.exchange(true)) accepted = s.SearchByIP(3);
  };
  s.ConnectQuietly();
  ASSERT_TRUE(WaitFor([&] { return s.SearchByIP(1); }));
  // The two answers are those of controller 1, searched from the test, and controller 3, searched
  // from inside the callback.
  ASSERT_TRUE(WaitFor([&] { return s.Found().size() >= 2; }));
  EXPECT_TRUE(accepted);
  EXPECT_EQ(s.FoundNetwork(1), 1u);
  EXPECT_EQ(s.FoundNetwork(3), 1u);
}

// The faulty controller is 2; a later search of controller 1 marks the end:
// its answer queues behind anything controller 2 sent before.
TEST(DiscoveryWithSim, FaultyAnswersAreNotReported) {
  // `found` is how many reports of network 2 the case expects.
  struct Case {
    const char* name;
    DiscoveryFaults faults;
    size_t found;
  };
  const Case cases[] = {
      {"silent", {.silent = true}, 0},
      {"late within the window", {.delay = 300}, 1},
      {"short", {.short_answer = true}, 0},
      {"wrong key", {.wrong_key = true}, 0},
  };
  // Each case builds a fresh site on its own range, 10 through 13.
  int range = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoverySite s(range++, 2, {1, 2});
    s.ConnectQuietly();
    // The faults are set after ConnectQuietly has cleared its own, so only the host's search of
    // controller 2 meets them.
    s.sim().SetFaults(1, c.faults);
    ASSERT_TRUE(WaitFor([&] { return s.SearchByIP(2); }));
    // Two opened requests from controller 2 mean Connect's request and the host's; the fault has
    // then been applied to the host's search.
    ASSERT_TRUE(WaitFor([&] { return s.Opened(2) >= 2; }));
    // Only the delayed case expects a report. It is awaited before the end marker so that a late
    // answer within the window still counts.
    if (c.found > 0) {
      ASSERT_TRUE(WaitFor([&] { return s.FoundNetwork(2) >= c.found; }));
    }
    ASSERT_TRUE(WaitFor([&] { return s.SearchByIP(1); }));
    ASSERT_TRUE(WaitFor([&] { return s.FoundNetwork(1) >= 1; }));
    EXPECT_EQ(s.FoundNetwork(2), c.found);
    // A short answer is also written to the driver's log, besides not being reported.
    if (c.faults.short_answer) {
      EXPECT_TRUE(s.site().Logged("Discovery: network-controller answer of"));
    }
  }
}

// All 64 controllers answer one broadcast, and each network must still be reported exactly once.
TEST(DiscoveryWithSim, SixtyFourAnswerAtOnce) {
  DiscoverySite s(20, 64, {1});
  s.ConnectQuietly();
  ASSERT_TRUE(WaitFor([&] { return s.Search(); }));
  ASSERT_TRUE(WaitFor([&] { return s.Found().size() >= 64; }));
  for (int net = 1; net <= 64; ++net) EXPECT_EQ(s.FoundNetwork(net), 1u) << net;
}

}  // namespace
