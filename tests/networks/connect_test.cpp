/*
 * Checks how NetworkSiteLinks gives each network a link. It covers the kind chosen from IsQMNet,
 * IsQMESubNet, VXProtocol and Enabled, the parameters that reach the link factory, and the order
 * of factory calls through open, suspend, stop, log flush and close. FakeLinkFactory records each
 * parameter set in a FactoryState and each call as a string in a Journal, and its build flags let
 * a test refuse a kind. Later tests go through a real driver: its own values must reach the links,
 * and logs and network lifetime must follow the links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "driver/model/network_links.h"
#include "driver/sca/driver_links.h"
#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "fake_links.h"
#include "site.h"

namespace {

using namespace nettest;

std::shared_ptr<FakeRoster> Controllers(std::vector<FakeRoster::Controller> c) {
  return std::make_shared<FakeRoster>(std::move(c));
}

class ConnectTest : public ::testing::Test {
 protected:
  // These values reappear in the parameters below: server 7, ping 2500 ms, debug mode 3, TCP and
  // serial logs on, UDP log off. The unavailable-port callback writes its own journal line, so it
  // shows in the call order.
  ConnectTest() {
    env_.srv_id = ServerId(7);
    env_.pass = 0x1122334455667788ull;
    env_.base_udp_addr = 4096;
    env_.ping_timeout_ms = 2500;
    env_.udp_debug_mode = 3;
    env_.udp_debug_ip = 0x0100007F;
    env_.enable_tcp_log = true;
    env_.enable_udp_log = false;
    env_.enable_comm_log = true;
    env_.report_port_unavailable = [this](TQMNet& net) {
      journal_->Add("port unavailable " + std::to_string(net.addr()));
    };
  }

  // The links object is built on first use so a test can set up the site, the factory state and
  // env_ first; the environment lambda returns env_ as it is at each call, so changes to env_
  // before Open, such as report_network_state, are seen.
  NetworkSiteLinks& Links() {
    if (!links_)
      links_ = std::make_unique<NetworkSiteLinks>(
          site_.list(), std::make_unique<FakeLinkFactory>(state_), [this] { return env_; });
    return *links_;
  }
  // A network without a link reads as LinkKind::None.
  LinkKind KindOf(int16_t addr) {
    const auto link = site_.Impl(addr)->Link();
    return link ? link->Kind() : LinkKind::None;
  }
  std::vector<std::string> Calls() const { return journal_->Calls(); }
  ~ConnectTest() override { ReplaceSettingsForTesting(DriverSettings{}); }

  DriverSandbox box_;
  Site site_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FactoryState> state_ = std::make_shared<FactoryState>(journal_);
  LinkEnvironment env_;
  std::unique_ptr<NetworkSiteLinks> links_;
};

// One row of the transport table: the network, and the link it gets.
struct DecisionCase {
  bool is_qm_net, is_qme_subnet;
  int16_t vx_protocol;
  bool enabled;
  LinkKind expected;
};

TEST_F(ConnectTest, DecisionTable) {
  const DecisionCase cases[] = {
      {false, false, vxpUDP, true, LinkKind::Serial},
      {false, true, vxpQNUDP, true, LinkKind::Serial},  // a serial line whatever the rest says
      {true, false, vxpUDP, true, LinkKind::Tcp},
      {true, false, vxpQNUDP, true, LinkKind::Tcp},  // a network controller line, any protocol
      {true, true, vxpQNUDP, true, LinkKind::QnSubLink},
      {true, true, vxpUDP, true, LinkKind::Udp},
      {true, true, vxpTCP, true, LinkKind::Udp},
      {true, true, 5, true, LinkKind::Udp},  // any protocol but vxpQNUDP
      // A disabled network gets no link, whatever its kind.
      {false, false, vxpUDP, false, LinkKind::None},
      {true, false, vxpUDP, false, LinkKind::None},
      {true, true, vxpQNUDP, false, LinkKind::None},
      {true, true, vxpUDP, false, LinkKind::None},
      {true, true, vxpTCP, false, LinkKind::None},
  };
  // Network 100 is the network controller the sub-networks name.
  site_.Add(NetDesc{.addr = 100, .is_qm_net = true});
  // Each row gets its own network number, a SubNetNo equal to it, master 100 and one enabled
  // controller, because a UDP sub-network without an enabled controller gets no link.
  int16_t addr = 1;
  for (const auto& c : cases) {
    site_.Add(NetDesc{.addr = addr,
                      .is_qm_net = c.is_qm_net,
                      .is_qme_subnet = c.is_qme_subnet,
                      .vx_protocol = c.vx_protocol,
                      .enabled = c.enabled,
                      .subnet_no = addr,
                      .master = 100});
    site_.Impl(addr)->SetControllerRoster(Controllers({{1, 0x0A00007F}}));
    ++addr;
  }
  Links().Open(false);
  EXPECT_EQ(KindOf(100), LinkKind::Tcp);
  addr = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(KindOf(addr), c.expected)
        << "IsQMNet " << c.is_qm_net << " IsQMESubNet " << c.is_qme_subnet << " VXProtocol "
        << c.vx_protocol << " Enabled " << c.enabled;
    ++addr;
  }
  // Three rows build a UDP link: the enabled sub-networks with a VXProtocol other than vxpQNUDP.
  // Only the vxpTCP row runs in TCP mode.
  ASSERT_EQ(state_->udp_params.size(), 3u);
  EXPECT_FALSE(state_->udp_params[0].tcp_mode);
  EXPECT_TRUE(state_->udp_params[1].tcp_mode);
  EXPECT_FALSE(state_->udp_params[2].tcp_mode);
}

TEST_F(ConnectTest, ASubNetworkRidesOnlyOnAMasterWithANetworkControllerLink) {
  struct Case {
    const char* what;
    NetDesc master;
    bool tcp_built;
    bool linked;
  };
  const Case cases[] = {
      {"enabled network controller line", {.addr = 1, .is_qm_net = true}, true, true},
      {"disabled master", {.addr = 1, .is_qm_net = true, .enabled = false}, true, false},
      {"master is a serial line", {.addr = 1}, true, false},
      {"master is itself a sub-network",
       {.addr = 1, .is_qm_net = true, .is_qme_subnet = true},
       true,
       false},
      {"network-controller links not built", {.addr = 1, .is_qm_net = true}, false, false},
      {"no master of that number", {.addr = 9, .is_qm_net = true}, true, false},
  };
  // Each case gets a fresh site and factory state; sub-network 2 names master 1 in every case, so
  // the last case, with its master at 9, leaves it without one.
  for (const auto& c : cases) {
    Site site;
    auto state = std::make_shared<FactoryState>(journal_);
    state->build_tcp = c.tcp_built;
    site.Add(c.master);
    site.Add(NetDesc{.addr = 2,
                     .is_qm_net = true,
                     .is_qme_subnet = true,
                     .vx_protocol = vxpQNUDP,
                     .subnet_no = 1,
                     .master = 1});
    NetworkSiteLinks links(site.list(), std::make_unique<FakeLinkFactory>(state),
                           [this] { return env_; });
    links.Open(false);
    const auto link = site.Impl(2)->Link();
    EXPECT_EQ(link != nullptr, c.linked) << c.what;
    // Without a link the sub-network is offline.
    com::VARIANT_BOOL online = 0;
    ComPtr<IQMNet> sub;
    site.nets().get_ItemByAddr(2, sub.put());
    sub->get_Online(&online);
    // The && keeps a null link from being dereferenced; a linked sub-network is online exactly
    // when its link is.
    EXPECT_EQ(online != 0, c.linked && link->IsOnline()) << c.what;
    links.Close();
  }
}

// A status answer's state flag: the network's own icon state is reported
// when the flag changes, not when it repeats.
TEST_F(ConnectTest, TheNetworkControllersStateFlagReportsTheNetworksIconWhenItChanges) {
  std::vector<DevStateReport> reports;
  env_.report_network_state = [&reports](const DevStateReport& r) { reports.push_back(r); };
  site_.Add(NetDesc{.addr = 2, .is_qm_net = true});
  Links().Open(false);
  // The status callback handed to the TCP list takes the network number, the state flag and four
  // words.
  const auto status = state_->tcp.handlers.qn_multimaster;
  ASSERT_TRUE(status);
  const std::array<uint64_t, 4> words{1, 2, 3, 4};
  // The flag changes at the second and fourth calls and repeats at the third and fifth, and two
  // reports come out: alarm, then active.
  for (const bool flag : {true, false, false, true, true}) status(2, flag, words);
  EXPECT_EQ(reports, (std::vector<DevStateReport>{{2, 0, tpCU, 0, pstAlarm, 0},
                                                  {2, 0, tpCU, 0, pstActive, 0}}));
  Links().Close();
}

TEST_F(ConnectTest, KindsNotBuiltLeaveTheirNetworksWithoutLink) {
  // With no kind built, not even the TCP list records a call, so stop, flush and close add nothing
  // either; compare the lone tcp.close of a second Close in the ordering test.
  state_->build_tcp = state_->build_serial = state_->build_udp = false;
  site_.Add(NetDesc{.addr = 1});
  site_.Add(NetDesc{.addr = 2, .is_qm_net = true});
  site_.Add(NetDesc{.addr = 3, .is_qm_net = true, .is_qme_subnet = true});
  site_.Impl(3)->SetControllerRoster(Controllers({{1}}));
  Links().Open(false);
  for (int16_t a : {1, 2, 3}) EXPECT_EQ(KindOf(a), LinkKind::None) << a;
  EXPECT_TRUE(Calls().empty());
  Links().SignalStop();
  Links().FlushLogs();
  Links().Close();
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ConnectTest, TheRealDriverReportsAMissingSerialPort) {
  // A described site connects and disconnects cleanly; the serial network,
  // whose port does not exist, stays offline with its port reported, and
  // the unreachable network controller stays offline.
  auto driver = NewDriver();
  ComPtr<IQMNets4> nets;
  driver->get_QMNets4(nets.put());
  ComPtr<IQMNet4> serial, qn;
  nets->AddWithNumber4(1, serial.put());
  nets->AddWithNumber4(2, qn.put());
  qn->put_IsQMNet(com::VARIANT_TRUE);
  ASSERT_EQ(driver->Connect(), com::S_OK);
  EXPECT_TRUE(driver->Connected());
  com::VARIANT_BOOL online = com::VARIANT_TRUE;
  qn->get_Online(&online);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  online = com::VARIANT_TRUE;
  serial->get_Online(&online);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  ASSERT_EQ(driver->Disconnect(), com::S_OK);
  const auto events = box_.Events();
  ASSERT_FALSE(events.empty());
  // Every event logged is an error from Kavrin.Dll whose text starts with the open routine's name.
  for (const auto& e : events) {
    EXPECT_EQ(e.source, "Kavrin.Dll");
    EXPECT_EQ(e.text.rfind("TTarvoQM.Open: ", 0), 0u) << e.text;
    EXPECT_EQ(e.type, kavrin::EventType::Error);
  }
}

TEST_F(ConnectTest, UdpSubNetworkWithoutEnabledControllersGetsNoLink) {
  site_.Add(NetDesc{.addr = 1, .is_qm_net = true, .is_qme_subnet = true});
  site_.Add(NetDesc{.addr = 2, .is_qm_net = true, .is_qme_subnet = true});
  // Network 1 has no roster and network 2 only a disabled controller: neither gets a link, and no
  // UDP parameters reach the factory.
  site_.Impl(2)->SetControllerRoster(Controllers({{4, 0, false}}));  // present, disabled
  Links().Open(false);
  EXPECT_EQ(KindOf(1), LinkKind::None);
  EXPECT_EQ(KindOf(2), LinkKind::None);
  EXPECT_TRUE(state_->udp_params.empty());
}

TEST(EthernetSubNetPort, TwoPortsPerSubNetworkFromTheBase) {
  struct Case {
    uint16_t base;
    int16_t subnet_no;
    uint16_t port;
  };
  // For SubNetNo 1 to 254 the port is base + 2 * (SubNetNo - 1), so 254 gives 4096 + 506 = 4602.
  // The values 0, 255, -1 and -300 all give 4096 + 508 = 4604. The sum is kept in 16 bits: 65500 +
  // 198 = 65698, less 65536, is 162.
  const Case cases[] = {
      {4096, 1, 4096}, {4096, 2, 4098},   {4096, 3, 4100},   {4096, 254, 4602},
      {4096, 0, 4604}, {4096, 255, 4604}, {4096, -1, 4604},  {4096, -300, 4604},
      {5000, 1, 5000}, {5000, 0, 5508},   {65500, 100, 162},  // wraps like a 16-bit port
  };
  for (const auto& c : cases)
    EXPECT_EQ(EthernetSubNetPort(c.base, c.subnet_no), c.port)
        << "base " << c.base << " SubNetNo " << c.subnet_no;
}

TEST_F(ConnectTest, UdpLinkGetsItsPortFromSubNetNo) {
  // The port reaches the link; SubNetNo 300 was stored as 0.
  const std::pair<int16_t, uint16_t> cases[] = {{1, 4096},   {3, 4100},  {254, 4602},
                                                {255, 4604}, {-1, 4604}, {300, 4604}};
  // Each network is added with one enabled controller, so each gets a UDP link and the parameters
  // arrive in network order; SubNetNo 300 gives the same port as 0.
  int16_t addr = 1;
  for (const auto& [subnet_no, port] : cases) {
    site_.Add(
        NetDesc{.addr = addr, .is_qm_net = true, .is_qme_subnet = true, .subnet_no = subnet_no});
    site_.Impl(addr)->SetControllerRoster(Controllers({{1}}));
    ++addr;
  }
  Links().Open(false);
  ASSERT_EQ(state_->udp_params.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(state_->udp_params[i].port, cases[i].second) << cases[i].first;
}

TEST_F(ConnectTest, TcpLinkParameters) {
  // The address is stored low byte first: 0x0A01A8C0 is C0 A8 01 0A, which the host string prints
  // as 192.168.1.10.
  auto qn = site_.Add(NetDesc{.addr = 12, .is_qm_net = true, .ip = 0x0A01A8C0});  // 192.168.1.10
  qn->put_TCPTmOut(150);
  qn->put_TCPOfflineTimeOut(30000);
  qn->put_BaudRate(57600);
  qn->put_Multimaster(1);
  qn->put_TimeOutTotal485(11);
  qn->put_TimeOutInterval485(12);
  qn->put_DelayBeforeSending485(13);
  qn->put_MaxErrCount485(14);
  // The device mask sets bit n - 1 for each enabled controller n: 1, 3 and 64 give bits 0, 2 and
  // 63, which is 0x8000000000000005, and disabled controller 5 adds nothing.
  site_.Impl(12)->SetControllerRoster(Controllers({{1}, {3}, {64}, {5, 0, false}}));
  // Open(true) starts the links suspended: the TCP list reports suspended here, while Open(false)
  // in the other tests records tcp.resume.
  Links().Open(true);
  ASSERT_EQ(state_->tcp.tcp_params.size(), 1u);
  const TcpLinkParams& p = state_->tcp.tcp_params[0];
  EXPECT_EQ(p.net_addr, 12);
  EXPECT_EQ(p.host, "192.168.1.10");
  EXPECT_EQ(p.ping_timeout_ms, 2500u);
  // The answer timeout comes from TCPTmOut, the line settings from the 485 puts, and log_enabled
  // from the TCP log switch in env_.
  EXPECT_EQ(p.answer_timeout_ms, 150);
  EXPECT_EQ(p.offline_timeout_ms, 30000u);
  EXPECT_TRUE(p.log_enabled);
  EXPECT_EQ(p.srv_id.Get(), 7);
  EXPECT_EQ(p.line.baud_rate, 57600u);
  EXPECT_TRUE(p.line.multimaster);
  EXPECT_EQ(p.line.timeout_total, 11);
  EXPECT_EQ(p.line.timeout_interval, 12);
  EXPECT_EQ(p.line.delay_before_sending, 13);
  EXPECT_EQ(p.line.max_err_count, 14);
  EXPECT_EQ(p.line.device_mask, 0x8000000000000005ull);
  EXPECT_EQ(state_->tcp.pass.load(), env_.pass);
  EXPECT_TRUE(state_->tcp.suspended.load());
  // The link reports hardware options to this network.
  auto link = std::static_pointer_cast<FakeLink>(site_.Impl(12)->Link());
  ASSERT_TRUE(link->handlers().hardware_options);
  EXPECT_FALSE(link->handlers().received_frame);  // frames reach networks through the list
  // A hardware report for address 0 lands in the network's own options; the unary plus promotes
  // VersionNo before the comparison.
  link->handlers().hardware_options({.addr = 0, .version = 0x0210, .raw_type = 9});
  THWQMDeviceOpt own{};
  qn->HWQMDeviceOptByAddr(0, &own);
  EXPECT_EQ(+own.VersionNo, 0x0210);
}

TEST_F(ConnectTest, SubLinkParametersAndTable) {
  auto qn = site_.Add(NetDesc{.addr = 1, .is_qm_net = true, .ip = 0x0A01A8C0});
  auto sub = site_.Add(NetDesc{.addr = 2,
                               .is_qm_net = true,
                               .is_qme_subnet = true,
                               .vx_protocol = vxpQNUDP,
                               .subnet_no = 3,
                               .master = 1});
  sub->put_TCPTmOut(90);
  // Controllers 1 and 63 are enabled, giving mask bits 0 and 62 (0x4000000000000001); disabled
  // controller 7 is left out of both the mask and the table.
  site_.Impl(2)->SetControllerRoster(
      Controllers({{1, 0x0B01A8C0}, {63, 0x0C01A8C0}, {7, 0x0D01A8C0, false}}));
  Links().Open(false);
  ASSERT_EQ(state_->tcp.sub_params.size(), 1u);
  const QnSubLinkParams& p = state_->tcp.sub_params[0];
  EXPECT_EQ(p.net_addr, 2);
  EXPECT_EQ(p.ping_timeout_ms, 2500u);
  EXPECT_EQ(p.answer_timeout_ms, 90);
  EXPECT_TRUE(p.log_enabled);
  // The sub-link's port is EthernetSubNetPort for SubNetNo 3, which is 4100, and its answer
  // timeout is the sub-network's own TCPTmOut.
  EXPECT_EQ(p.udp_port, 4100);
  EXPECT_EQ(p.device_mask, 0x4000000000000001ull);
  // The sub-link rides on the master network's link.
  EXPECT_EQ(state_->tcp.sub_masters[0], site_.Impl(1)->Link());
  SubNetTable expected;
  expected.fill(0xFF);
  const uint8_t master_ip[] = {192, 168, 1, 10}, c1[] = {192, 168, 1, 11},
                c63[] = {192, 168, 1, 12};
  std::copy(std::begin(master_ip), std::end(master_ip), expected.begin());
  std::copy(std::begin(c1), std::end(c1), expected.begin() + 4);
  std::copy(std::begin(c63), std::end(c63), expected.begin() + 63 * 4);
  EXPECT_EQ(p.table, expected);
  // Network-controller links first, then their sub-links, then the list opens.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"tcp.pass", "tcp.resume", "tcp.add 1",
                                               "tcp.addsub 2", "tcp.open", "tcp.discovery"}));
}

TEST_F(ConnectTest, UdpLinkParameters) {
  auto qn = site_.Add(NetDesc{.addr = 1, .is_qm_net = true, .ip = 0x0A01A8C0});
  // The master's address and this mask are copied into the UDP link's parameters as master_ip and
  // master_mask.
  qn->put_SubNetMask(0x00FFFFFF);
  auto udp = site_.Add(NetDesc{.addr = 2,
                               .is_qm_net = true,
                               .is_qme_subnet = true,
                               .vx_protocol = vxpUDP,
                               .subnet_no = 2,
                               .master = 1});
  udp->put_UDPAnswerTimeOut(1500);
  udp->put_TCPOfflineTimeOut(25000);
  auto tcp_mode = site_.Add(NetDesc{.addr = 3,
                                    .is_qm_net = true,
                                    .is_qme_subnet = true,
                                    .vx_protocol = vxpTCP,
                                    .subnet_no = 4,
                                    .master = 1});
  tcp_mode->put_UDPAnswerTimeOut(1500);
  tcp_mode->put_TCPOfflineTimeOut(25000);
  // Network 2 has enabled controller 2 and disabled controller 9; only controller 2 reaches the
  // controller list.
  site_.Impl(2)->SetControllerRoster(Controllers({{2, 0x1401A8C0}, {9, 0x1501A8C0, false}}));
  site_.Impl(3)->SetControllerRoster(Controllers({{5, 0x1601A8C0}}));
  Links().Open(true);
  ASSERT_EQ(state_->udp_params.size(), 2u);
  const UdpLinkParams& u = state_->udp_params[0];
  EXPECT_EQ(u.net_addr, 2);
  EXPECT_EQ(u.port, 4098);
  EXPECT_FALSE(u.tcp_mode);
  EXPECT_EQ(u.answer_timeout_ms, 1500u);
  EXPECT_EQ(u.ping_timeout_ms, 2500u);
  EXPECT_EQ(u.subnet_no, 2);
  // The UDP log switch in env_ is off, so this link logs nothing.
  EXPECT_FALSE(u.log_enabled);
  EXPECT_EQ(u.srv_id.Get(), 7);
  EXPECT_EQ(u.pass, env_.pass);
  EXPECT_EQ(u.debug_mode, 3);
  EXPECT_EQ(u.debug_ip, 0x0100007Fu);
  ASSERT_EQ(u.controllers.size(), 1u);
  EXPECT_EQ(u.controllers[0].addr, 2);
  EXPECT_EQ(u.controllers[0].ip, 0x1401A8C0u);
  EXPECT_EQ(u.master_ip, 0x0A01A8C0u);
  EXPECT_EQ(u.master_mask, 0x00FFFFFFu);
  EXPECT_TRUE(u.suspended);
  const UdpLinkParams& t = state_->udp_params[1];
  EXPECT_TRUE(t.tcp_mode);
  // In TCP mode the answer timeout is TCPOfflineTimeOut rather than UDPAnswerTimeOut, and SubNetNo
  // 4 gives port 4102.
  EXPECT_EQ(t.answer_timeout_ms, 25000u);
  EXPECT_EQ(t.port, 4102);
  // Each UDP link is started after its hand-over, and reports to its network.
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start udp 2"), 1);
  auto link = std::static_pointer_cast<FakeLink>(site_.Impl(2)->Link());
  ASSERT_TRUE(link->handlers().received_frame);
  ASSERT_TRUE(link->handlers().hardware_options);
  ASSERT_TRUE(link->handlers().qme_multimaster);
  // Word 0 of the sub-network's multimaster words takes the value the link reports.
  link->handlers().qme_multimaster(0, 0xABCD);
  int64_t word = 0;
  udp->Get_QME_MMOnline(0, &word);
  EXPECT_EQ(word, 0xABCD);
}

TEST_F(ConnectTest, UdpMasterRelationNeedsAnEnabledMaster) {
  // Master 1 has an address but is disabled, so the sub-network's link gets zero for the master
  // address and mask.
  auto qn = site_.Add(NetDesc{.addr = 1, .is_qm_net = true, .enabled = false, .ip = 5});
  site_.Add(NetDesc{.addr = 2, .is_qm_net = true, .is_qme_subnet = true, .master = 1});
  site_.Impl(2)->SetControllerRoster(Controllers({{1}}));
  Links().Open(false);
  ASSERT_EQ(state_->udp_params.size(), 1u);
  EXPECT_EQ(state_->udp_params[0].master_ip, 0u);
  EXPECT_EQ(state_->udp_params[0].master_mask, 0u);
}

TEST_F(ConnectTest, SerialLinkParametersAndAPortThatWillNotOpen) {
  box_.EnableLogs();
  LoadIniFileData();
  // With serial_online false the serial link stays offline: the journal then shows the port
  // reported unavailable right after the serial start, and one line waits in the network's log.
  state_->serial_online = false;
  auto line = site_.Add(NetDesc{.addr = 4});
  line->put_PortNo(3);
  line->put_BaudRate(19200);
  line->put_MaxErrCount485(9);
  site_.Impl(4)->SetControllerRoster(Controllers({{2}}));
  Links().Open(true);
  ASSERT_EQ(state_->serial_params.size(), 1u);
  const SerialLinkParams& p = state_->serial_params[0];
  EXPECT_EQ(p.port_no, 3);
  EXPECT_EQ(p.line.baud_rate, 19200u);
  EXPECT_FALSE(p.line.multimaster);
  EXPECT_EQ(p.line.max_err_count, 9);
  // Controller 2 is bit 1 of the mask.
  EXPECT_EQ(p.line.device_mask, 0x2u);
  EXPECT_TRUE(p.log_enabled);
  EXPECT_TRUE(p.suspended);
  // tcp.open appears even with no network-controller network, and discovery still runs last, after
  // the port report.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"tcp.pass", "tcp.suspend", "tcp.open", "start serial 4",
                                      "port unavailable 4", "tcp.discovery"}));
  const auto log = site_.Impl(4)->BufferedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Невозможно открыть COM-порт (", 0), 0u) << log[0];
  // The flush writes it to the network's log under the server id.
  Links().FlushLogs();
  // The flush writes to logs/7/Tarvo_dbgInit_4.log, 7 being the server id and 4 the network; the
  // header ends with the count of lines, (1).
  const auto lines = DriverSandbox::ReadLines(box_.logs() / "7" / "Tarvo_dbgInit_4.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("----- ", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " (1)");
  EXPECT_EQ(lines[1], log[0]);
  EXPECT_TRUE(site_.Impl(4)->BufferedLog().empty());
}

TEST_F(ConnectTest, AFailingUdpLinkIsLoggedAndTheOthersStillOpen) {
  box_.EnableLogs();
  LoadIniFileData();
  state_->udp_failure = "port in use";
  site_.Add(NetDesc{.addr = 6, .is_qm_net = true, .is_qme_subnet = true});
  site_.Impl(6)->SetControllerRoster(Controllers({{1}}));
  site_.Add(NetDesc{.addr = 8});
  Links().Open(false);
  EXPECT_EQ(KindOf(6), LinkKind::None);
  EXPECT_EQ(KindOf(8), LinkKind::Serial);
  const auto lines = DriverSandbox::ReadLines(box_.logs() / "7" / "__KavrinDllExcept.log");
  ASSERT_EQ(lines.size(), 1u);
  // The exception log line joins the network number and the failure text, 6 and port in use, with
  // no separator.
  EXPECT_NE(lines[0].find("] TQMNet._OpenUDPClient Error + 6port in use"), std::string::npos)
      << lines[0];
}

TEST_F(ConnectTest, ConnectOrderAndDisconnectSteps) {
  site_.Add(NetDesc{.addr = 1, .is_qm_net = true});
  site_.Add(NetDesc{.addr = 2});
  site_.Add(NetDesc{.addr = 3, .is_qm_net = true, .is_qme_subnet = true});
  site_.Impl(3)->SetControllerRoster(Controllers({{1}}));
  Links().Open(false);
  // Open order: the pass value and resume go to the TCP list, network-controller networks are
  // added, and the list is opened. Serial and UDP links are then started in network order, with
  // discovery last.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"tcp.pass", "tcp.resume", "tcp.add 1", "tcp.open",
                                               "start serial 2", "start udp 3", "tcp.discovery"}));
  journal_->Clear();
  Links().SetSuspended(true);
  // Suspending reaches the TCP list first, then each link in network order.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"tcp.suspend", "suspend tcp 1", "suspend serial 2",
                                               "suspend udp 3"}));
  // InInitProcess is true when a link or the TCP list is in init.
  EXPECT_FALSE(Links().InInitProcess());
  std::static_pointer_cast<FakeLink>(site_.Impl(3)->Link())->in_init = true;
  EXPECT_TRUE(Links().InInitProcess());
  std::static_pointer_cast<FakeLink>(site_.Impl(3)->Link())->in_init = false;
  state_->tcp.any_in_init = true;
  EXPECT_TRUE(Links().InInitProcess());
  journal_->Clear();
  Links().SignalStop();
  Links().FlushLogs();
  Links().Close();
  // Close order: the links other than the TCP list stop, then the list stops. Logs are saved, the
  // list's first; the other links close, and the list closes last. Every network is then left
  // without a link.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"stop serial 2", "stop udp 3", "tcp.stop", "tcp.save",
                                      "save tcp 1", "save serial 2", "save udp 3", "close serial 2",
                                      "close udp 3", "tcp.close"}));
  for (int16_t a : {1, 2, 3}) EXPECT_EQ(KindOf(a), LinkKind::None) << a;
  // A second Close finds nothing to do.
  journal_->Clear();
  Links().Close();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"tcp.close"}));
}

TEST_F(ConnectTest, DriverHandsItsOwnValuesToTheLinks) {
  auto driver = NewDriver();
  driver->SetSiteLinks(MakeSiteLinks(*driver, std::make_unique<FakeLinkFactory>(state_)));
  // Each driver value shows up in the UDP parameters: base 5000 with SubNetNo 2 gives port 5002.
  driver->put_BaseUDPAddr(5000);
  driver->put_PingTimeOut(700);
  driver->put_SrvID(3);
  driver->put_Pass(0x42);
  ComPtr<IQMNets4> nets;
  driver->get_QMNets4(nets.put());
  ComPtr<IQMNet4> udp;
  nets->AddWithNumber4(1, udp.put());
  udp->put_IsQMNet(com::VARIANT_TRUE);
  udp->put_IsQMESubNet(com::VARIANT_TRUE);
  udp->put_SubNetNo(2);
  driver->network_list()->ByAddr(1)->SetControllerRoster(Controllers({{1}}));
  ASSERT_EQ(driver->Connect(), com::S_OK);
  ASSERT_EQ(state_->udp_params.size(), 1u);
  EXPECT_EQ(state_->udp_params[0].port, 5002);
  EXPECT_EQ(state_->udp_params[0].ping_timeout_ms, 700u);
  EXPECT_EQ(state_->udp_params[0].srv_id.Get(), 3);
  EXPECT_EQ(state_->udp_params[0].pass, 0x42u);
  // The default debug address is no address at all.
  EXPECT_EQ(state_->udp_params[0].debug_ip, 0xFFFFFFFFu);
  com::VARIANT_BOOL online = 0;
  udp->get_Online(&online);
  // The fake UDP link is online, so the network reads online until Disconnect closes the link.
  EXPECT_EQ(online, com::VARIANT_TRUE);
  ASSERT_EQ(driver->Disconnect(), com::S_OK);
  udp->get_Online(&online);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close udp 1"), 1);
}

// Every log written after a SrvID put goes under the new id, the traffic
// logs of links opened before the put included.
TEST_F(ConnectTest, LinksLogUnderTheServerIdOfTheirWriteTime) {
  // The settings file enables logging and the TCP log and points the log path into the sandbox.
  box_.WriteSettings(
      "[Common Settings]\nEnableLog=1\nEnableTCPLog=1\nLogPath=" + box_.logs().string() + "\n");
  auto driver = NewDriver();
  driver->SetSiteLinks(MakeSiteLinks(*driver, std::make_unique<FakeLinkFactory>(state_)));
  ASSERT_EQ(driver->put_SrvID(3), com::S_OK);
  ComPtr<IQMNets4> nets;
  driver->get_QMNets4(nets.put());
  ComPtr<IQMNet4> qn;
  nets->AddWithNumber4(1, qn.put());
  qn->put_IsQMNet(com::VARIANT_TRUE);
  ASSERT_EQ(driver->Connect(), com::S_OK);
  ASSERT_EQ(state_->tcp.links.size(), 1u);
  const auto link = state_->tcp.links[0];
  link->WriteLogString("before");
  link->SaveLog();
  ASSERT_EQ(driver->put_SrvID(9), com::S_OK);
  link->WriteLogString("after");
  link->SaveLog();
  ASSERT_EQ(driver->Disconnect(), com::S_OK);
  // Keeps only the text of each entry: block headers are skipped, and the time suffix from " (" on
  // is cut.
  auto texts = [](const std::filesystem::path& file) {
    std::vector<std::string> out;
    for (const std::string& line : DriverSandbox::ReadLines(file))
      if (line.rfind("-----", 0) != 0) out.push_back(line.substr(0, line.find(" (")));
    return out;
  };
  // The same link writes both files: the folder follows the server id at save time, 3 before the
  // put and 9 after.
  EXPECT_EQ(texts(box_.logs() / "3" / "fake_link_1.log"), std::vector<std::string>{"before"});
  EXPECT_EQ(texts(box_.logs() / "9" / "fake_link_1.log"), std::vector<std::string>{"after"});
}

TEST_F(ConnectTest, ALinkKeepsItsNetworkAlive) {
  site_.Add(NetDesc{.addr = 5, .is_qm_net = true, .is_qme_subnet = true});
  site_.Impl(5)->SetControllerRoster(Controllers({{1}}));
  Links().Open(false);
  ASSERT_EQ(state_->owned.size(), 1u);
  auto link = state_->owned[0];
  // The site goes: its links are closed and the collection is released,
  // while the link object itself is still held (by its thread, say).
  links_.reset();
  site_ = Site();
  // Closing the links took this link offline.
  EXPECT_FALSE(link->IsOnline());
  // The link's handlers still reach a live network.
  link->handlers().hardware_options({.addr = 0, .version = 0x0301});
  link->handlers().received_frame(std::vector<uint8_t>(20, 0));
  link->handlers().qme_multimaster(0, 1);
  state_->owned.clear();
  link.reset();  // the last holder: the network goes now (checked by the leak checker)
}

}  // namespace
