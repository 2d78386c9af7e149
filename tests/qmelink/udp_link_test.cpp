// The Ethernet sub-network's link against emulated controllers over UDP;
// each test has its own loopback addresses (127.88.<test>.0/24), as ctest
// runs them side by side.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "driver/qmelink/udp_client.h"
#include "qn_wire.h"
#include "sim/qme.h"
#include "wait_for.h"

namespace {

using testsupport::WaitFor;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPort = 4388;

// 127.88.<net>.<host> in host order, and as the driver carries it (first
// octet lowest).
uint32_t HostOrder(int net, int host) {
  return 0x7F580000u | static_cast<uint32_t>(net << 8) | static_cast<uint32_t>(host);
}
uint32_t Carried(int net, int host) {
  return 0x0000587Fu | static_cast<uint32_t>(net << 16) | (static_cast<uint32_t>(host) << 24);
}

// The link at 127.88.<net>.1, controllers 1 and 2 at .11 and .12.
struct Subnet {
  std::mutex mu;
  std::vector<Bytes> frames;
  std::vector<kavrin::HardwareOptionsReport> infos;
  std::vector<kavrin::LinkInitProgress> progress;
  std::vector<std::unique_ptr<tarvo::sim::QmeServer>> controllers;
  std::unique_ptr<kavrin::TTarvoUDPCLient> link;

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
    for (const auto& f : frames) n += !f.empty() && f[0] == lead;
    return n;
  }
  std::vector<std::string> Violations(int i) {
    return controllers[i]->With([](tarvo::sim::EmulatedQme& q) { return q.violations(); });
  }
};

TEST(QmeUdpLink, ControllersAreFoundEventsArriveOnceAndCommandsAreCarriedOut) {
  Subnet s(1);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  EXPECT_TRUE(s.link->IsOnline());
  EXPECT_EQ(s.CountFrames(0xAA), 2u);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(s.mu);
    return s.infos.size() >= 2;
  }));
  {
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.infos[0].version, 575);
    EXPECT_EQ(s.infos[0].mac, 0x5A0000000001u);
  }
  for (int i = 0; i < 5; ++i)
    s.controllers[0]->With([](tarvo::sim::EmulatedQme& q) {
      return q.Inject(*tarvo::sim::ParseEvent("passage 1 in 4711"), 0);
    });
  ASSERT_TRUE(WaitFor([&] {
    return s.controllers[0]->With(
               [](tarvo::sim::EmulatedQme& q) { return q.stats().messages_delivered; }) >= 5;
  }));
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
  EXPECT_GE(events, 5u);
  for (int i = 0; i < 2; ++i) {
    const auto violations = s.Violations(i);
    EXPECT_TRUE(violations.empty()) << i << ": " << violations.front();
  }
}

TEST(QmeUdpLink, AWrongPasswordLosesTheControllers) {
  Subnet s(2, 0x0102030405060708);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55) == 2; }));
  EXPECT_FALSE(s.link->IsDevOnline(1));
  EXPECT_EQ(s.CountFrames(0xAA), 0u);
}

TEST(QmeUdpLink, APortInUseKeepsTheLinkOfflineAndReportsTheControllersLost) {
  // Something else holds the port on the link's address.
  tarvo::platform::UdpSocket squatter(HostOrder(3, 1), kPort, false, false);
  Subnet s(3);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.CountFrames(0x55) == 2; }));
  EXPECT_FALSE(s.link->IsOnline());
  EXPECT_FALSE(s.link->IsDevOnline(1));
}

TEST(QmeUdpLink, SettingsInitAndFirmwareReachTheController) {
  Subnet s(4);
  s.link->Start();
  ASSERT_TRUE(WaitFor([&] { return s.link->IsDevOnline(1) && s.link->IsDevOnline(2); }));
  kavrin::qmelink::PanelSettings settings;
  settings.addr = 2;
  settings.subnet_mask = 0x00FFFFFF;
  settings.values = {100, 300, 20, 15, 21, 1};
  settings.flags = 3;
  s.link->SetPanelSettings(settings);
  kavrin::InitListRequest settings_init;
  settings_init.kind = 1;
  settings_init.devices = 0b10;
  ASSERT_TRUE(s.link->StartInit(settings_init));
  ASSERT_TRUE(WaitFor([&] { return !s.link->IsInInit(); }));
  const auto received = s.controllers[1]->With([](auto& q) { return q.stats(); });
  EXPECT_TRUE(received.settings_checked);
  ASSERT_EQ(received.settings.size(), 7u);
  EXPECT_EQ(received.settings[1].data[10], 1);  // takes part
  {
    std::lock_guard lock(s.mu);
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.back().position, 7);
    EXPECT_EQ(s.progress.back().error_count, 0);
  }
  Bytes image(1600);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(s.link->StartDLInit(image, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return !s.link->IsInInit(); }));
  const auto firmware = s.controllers[0]->With([](auto& q) { return q.stats(); });
  EXPECT_TRUE(firmware.firmware_complete);
  ASSERT_GE(firmware.firmware.size(), image.size());
  EXPECT_EQ(Bytes(firmware.firmware.begin(), firmware.firmware.begin() + 1600), image);
  EXPECT_TRUE(s.Violations(0).empty());
  EXPECT_TRUE(s.Violations(1).empty());
}

}  // namespace
