// Link threads report while the host reads and writes: run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/sca/driver_links.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "fake_links.h"
#include "site.h"

namespace {

using namespace nettest;

// Three threads share one network. A reporter feeds frames, hardware options, multimaster words,
// controller states, online changes and log lines through the link's handlers. A saver flushes
// both logs, and the host thread reads and writes network properties. The test passes when no
// event is logged; data races are left for TSan to find.
TEST(NetworkConcurrency, LinkReportsWhileTheHostWorks) {
  DriverSandbox box;
  Site site;
  auto net = site.Add(NetDesc{.addr = 1, .is_qm_net = true});
  site.Add(NetDesc{.addr = 2, .is_qm_net = true, .is_qme_subnet = true, .master = 1});
  auto impl = site.Impl(1);
  impl->SetControllerRoster(
      std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{1}, {2}}));
  auto journal = std::make_shared<Journal>();
  auto link =
      std::make_shared<FakeLink>(LinkKind::Tcp, 1, ServerId(), true, journal, impl->Handlers());
  impl->AttachLink(link);
  // The decoder reads the network's icon state, so each frame the reporter sends makes a network
  // read on its thread while the host thread writes.
  site.list()->SetFrameDecoder([](TQMNet& n, std::span<const uint8_t>) { n.NetworkIconState(); });

  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    std::vector<uint8_t> frame(16, 0);
    frame[8] = 0x7E;
    for (int i = 0; !stop; ++i) {
      // Bytes 2 and 10 change on each pass, so successive frames differ.
      frame[2] = static_cast<uint8_t>(1 + i % 2);
      frame[10] = static_cast<uint8_t>(i);
      link->handlers().received_frame(frame);
      link->handlers().hardware_options({.addr = 0, .version = static_cast<uint16_t>(i)});
      impl->OnQnMultimasterWords({uint64_t(i), 0, 0, 0});
      impl->SetNetworkControllerState(i % 2);
      // The fake link's online flag is written here while the host reads get_Online; it is false
      // on every third pass.
      link->online = i % 3 != 0;
      link->WriteLogString("pass");
    }
  });
  std::thread saver([&] {
    while (!stop) impl->SaveLog(0), link->SaveLog();
  });
  for (int i = 0; i < 2000; ++i) {
    THWQMDeviceOpt o;
    net->HWQMDeviceOptByAddr(static_cast<int16_t>(i % 3), &o);
    int64_t w[4];
    net->Get_QN_MMOnline(&w[0], &w[1], &w[2], &w[3]);
    net->put_MasterQMNetAddr(static_cast<int16_t>(i % 3));
    net->put_CardSize(i % 2 ? 6 : 3);
    net->put_VersionNo(600);
    com::VARIANT_BOOL online;
    net->get_Online(&online);
    impl->NetworkIconState();
    impl->CardSize6Capable();
    // Numbers 3 to 7 are created on the first passes; later Adds find the existing networks, so
    // the collection stops at seven.
    site.Add(static_cast<int16_t>(3 + i % 5));
  }
  stop = true;
  reporter.join();
  saver.join();
  // The link is detached only after both threads have joined, so no handler runs against a
  // detached network.
  impl->DetachLink();
  EXPECT_TRUE(box.Events().empty());
}

TEST(NetworkConcurrency, ConnectDisconnectWhileTheHostReadsTheNetworks) {
  DriverSandbox box;
  auto state = std::make_shared<FactoryState>(std::make_shared<Journal>());
  auto driver = NewDriver();
  // Connects and disconnects fifty times with 1 ms timings while a host thread reads every network
  // and the driver's init and suspend state.
  driver->SetTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
  driver->SetSiteLinks(MakeSiteLinks(*driver, std::make_unique<FakeLinkFactory>(state)));
  ComPtr<IQMNets4> nets;
  driver->get_QMNets4(nets.put());
  // Network 1 is the network controller, 2 and 3 are its sub-networks (UDP and QN UDP), and 4 is a
  // serial line; each has one controller.
  for (int16_t a = 1; a <= 4; ++a) {
    ComPtr<IQMNet4> n;
    nets->AddWithNumber4(a, n.put());
    n->put_IsQMNet(com::ToVariantBool(a != 4));
    n->put_IsQMESubNet(com::ToVariantBool(a == 2 || a == 3));
    n->put_VXProtocol(a == 3 ? vxpQNUDP : vxpUDP);
    n->put_MasterQMNetAddr(1);
    driver->network_list()->ByAddr(a)->SetControllerRoster(
        std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{1}}));
  }
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop) {
      for (int32_t i = 0; i < 4; ++i) {
        ComPtr<IQMNet4> n;
        nets->get_Items4(i, n.put());
        com::VARIANT_BOOL online;
        uint64_t mac;
        n->get_Online(&online);
        n->get_MAC(&mac);
      }
      com::VARIANT_BOOL in_init;
      driver->get_InInitProcess(&in_init);
      driver->put_Suspended(com::VARIANT_FALSE);
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(driver->Connect(), com::S_OK);
    ASSERT_EQ(driver->Disconnect(), com::S_OK);
  }
  stop = true;
  host.join();
  // After the last Disconnect, no network still holds a link.
  for (int16_t a = 1; a <= 4; ++a) EXPECT_FALSE(driver->network_list()->ByAddr(a)->Link()) << a;
  EXPECT_TRUE(box.Events().empty());
}

}  // namespace
