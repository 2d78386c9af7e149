// The TCP link list with its polling thread against a fake network
// controller on a loopback address.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/qnlink/tcp_clients.h"
#include "driver/sca/builtin_link_factory.h"
#include "driver_fixture.h"
#include "fake_qn.h"
#include "wait_for.h"

namespace {

using namespace kavrin;
using tcplink_test::FakeQn;
using testsupport::AnswerTo;
using testsupport::Request;
using testsupport::SealedAnswer;
using testsupport::WaitFor;

// What the list reported, by network.
struct Reports {
  std::mutex mutex;
  std::vector<bool> connections;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::pair<uint64_t, uint64_t>> online;
  std::vector<std::pair<int32_t, uint64_t>> init_ended;  // list, failed devices

  TcpListHandlers Handlers() {
    TcpListHandlers h;
    h.connection = [this](int16_t, bool c) {
      std::lock_guard lock(mutex);
      connections.push_back(c);
    };
    h.received_frame = [this](int16_t, std::span<const uint8_t> f) {
      std::lock_guard lock(mutex);
      frames.emplace_back(f.begin(), f.end());
    };
    h.online_change = [this](int16_t, uint64_t n, uint64_t p) {
      std::lock_guard lock(mutex);
      online.emplace_back(n, p);
    };
    h.init_list_ended = [this](int16_t, int32_t list, uint64_t failed) {
      std::lock_guard lock(mutex);
      init_ended.emplace_back(list, failed);
    };
    return h;
  }
  std::vector<std::pair<int32_t, uint64_t>> InitEnded() {
    std::lock_guard lock(mutex);
    return init_ended;
  }
  std::vector<bool> Connections() {
    std::lock_guard lock(mutex);
    return connections;
  }
  size_t FrameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

TcpLinkParams Params(const char* host) {
  TcpLinkParams p;
  p.net_addr = 4;
  p.host = host;
  p.answer_timeout_ms = 20;
  p.line.device_mask = 0b11;
  p.line.max_err_count = 0;  // as the fake QN runs its line
  return p;
}

// A QN that answers every request at once, with one message in its first
// answer and the line settings the link is configured with.
FakeQn::Reply Plain(const Request& r, int) {
  static const auto cipher = testsupport::CipherFor(testsupport::kTestPass);
  auto plan = AnswerTo(r, 0b11, 0b11);
  return {{SealedAnswer(cipher, plan)}, false};
}

struct Fixture {
  Fixture(uint32_t ip, const char* host, FakeQn::Script script)
      : qn(ip, std::move(script)), list(nullptr, qn.port()) {
    list.SetPass(testsupport::kTestPass);
    list.SetListHandlers(reports.Handlers());
    link = list.AddLink(Params(host), {});
  }
  FakeQn qn;
  Reports reports;  // outlives the list's thread
  TcpLinkPool list;
  std::shared_ptr<TBaseQMComm> link;
};

TEST(TcpLinkShell, ConnectsExchangesAndDeliversEachMessageOnce) {
  const auto message = testsupport::ControllerMessage(1, 0x33);
  std::atomic<bool> acknowledged{false};
  Fixture f(0x7F000A01, "127.0.10.1", [&](const Request& r, int) {
    static const auto cipher = testsupport::CipherFor(testsupport::kTestPass);
    auto plan = AnswerTo(r, 0b11, 0b11);
    // The batch stays until it is acknowledged.
    if (r.header.ack_msg_id == 21) acknowledged = true;
    if (!acknowledged) {
      plan.messages = message;
      plan.msg_count = 1;
      plan.msg_id = 21;
    }
    return FakeQn::Reply{{SealedAnswer(cipher, plan)}, false};
  });
  ASSERT_TRUE(f.link);
  f.list.Open();
  EXPECT_FALSE(f.list.AddLink(Params("127.0.10.1"), {}));  // refused while open
  ASSERT_TRUE(WaitFor([&] { return f.link->IsOnline(); }));
  ASSERT_TRUE(WaitFor([&] { return f.qn.requests().size() >= 4; }));
  EXPECT_TRUE(f.link->IsDevOnline(1));
  EXPECT_TRUE(f.link->IsDevOnline(2));
  EXPECT_FALSE(f.link->IsDevOnline(3));
  EXPECT_EQ(f.reports.Connections(), std::vector<bool>{true});
  EXPECT_EQ(f.reports.FrameCount(), 1u);
  {
    std::lock_guard lock(f.reports.mutex);
    EXPECT_EQ(f.reports.frames[0], message);
    EXPECT_EQ(f.reports.online[0], (std::pair<uint64_t, uint64_t>{0b11, 0}));
  }
  const auto requests = f.qn.requests();
  EXPECT_EQ(requests[0].header.ack_msg_id, 255);
  EXPECT_EQ(requests[1].header.ack_msg_id, 21);
  EXPECT_EQ(requests[0].header.mm_addr, 3);

  // A control command reaches the QN.
  const command::CommandString open_door = {0x91, 0x00, 0x00, 0x01, 'O', 0x00, 0x01};
  ASSERT_TRUE(f.link->AddQMCommand(open_door));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& r : f.qn.requests())
      if (r.header.cmd_id == 7 && std::ranges::equal(r.data, open_door.bytes())) return true;
    return false;
  }));
  f.list.Close();
  EXPECT_FALSE(f.link->IsOnline());
}

TEST(TcpLinkShell, ALostConnectionIsReportedAndReconnected) {
  Fixture f(0x7F000A02, "127.0.10.2", [](const Request& r, int connection) {
    auto reply = Plain(r, connection);
    reply.close = connection == 1;  // the first connection breaks after one answer
    return reply;
  });
  f.list.Open();
  ASSERT_TRUE(WaitFor([&] { return f.qn.connections() >= 2 && f.link->IsOnline(); }));
  ASSERT_TRUE(WaitFor([&] { return f.reports.Connections().size() >= 3; }));
  EXPECT_EQ(f.reports.Connections(), (std::vector<bool>{true, false, true}));
  std::lock_guard lock(f.reports.mutex);
  // Lost: (0, previous); back: reported again from nothing.
  ASSERT_GE(f.reports.online.size(), 4u);
  EXPECT_EQ(f.reports.online[2], (std::pair<uint64_t, uint64_t>{0, 0b11}));
  EXPECT_EQ(f.reports.online[3], (std::pair<uint64_t, uint64_t>{0b11, 0}));
}

TEST(TcpLinkShell, SplitAnswersAreReassembled) {
  Fixture f(0x7F000A03, "127.0.10.3", [](const Request& r, int c) {
    auto whole = Plain(r, c).chunks[0];
    std::vector<uint8_t> head(whole.begin(), whole.begin() + 30);
    std::vector<uint8_t> tail(whole.begin() + 30, whole.end());
    return FakeQn::Reply{{head, tail}, false};
  });
  f.list.Open();
  ASSERT_TRUE(WaitFor([&] { return f.qn.requests().size() >= 3; }));
  EXPECT_TRUE(f.link->IsOnline());
  EXPECT_EQ(f.qn.connections(), 1);  // never dropped
}

TEST(TcpLinkShell, CoalescedAnswersAreTakenInOrder) {
  Fixture f(0x7F000A04, "127.0.10.4", [](const Request& r, int c) {
    static const auto cipher = testsupport::CipherFor(testsupport::kTestPass);
    auto stale = AnswerTo(r, 0b11, 0b11);
    stale.cmd_id = 13;  // answers another request: skipped
    auto both = SealedAnswer(cipher, stale, 9);
    const auto right = Plain(r, c).chunks[0];
    both.insert(both.end(), right.begin(), right.end());
    return FakeQn::Reply{{both}, false};
  });
  f.list.Open();
  ASSERT_TRUE(WaitFor([&] { return f.qn.requests().size() >= 3; }));
  EXPECT_TRUE(f.link->IsOnline());
  EXPECT_EQ(f.qn.connections(), 1);
}

TEST(TcpLinkShell, ASubLinkTakesTurnsOnItsMastersConnection) {
  Fixture f(0x7F000A05, "127.0.10.5", Plain);
  QnSubLinkParams sp;
  sp.net_addr = 7;
  // Generous waits: a loaded machine must not drop the connection.
  sp.answer_timeout_ms = 1000;
  sp.offline_timeout_ms = 60000;
  sp.table.fill(0xFF);
  auto sub = f.list.AddSubLink(sp, f.link, {});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Kind(), LinkKind::QnSubLink);
  EXPECT_FALSE(f.list.AddSubLink(sp, f.link, {}));  // one child per master
  f.list.Open();
  ASSERT_TRUE(WaitFor([&] { return f.link->IsOnline() && sub->IsOnline(); }));
  ASSERT_TRUE(WaitFor([&] { return f.qn.requests().size() >= 12; }));
  const auto requests = f.qn.requests();
  // The turn passes whenever its holder is not waiting for an answer, so
  // both sides are served and neither sends three requests in a row (two
  // when its pacing ended while the turn was passing through the other).
  size_t run = 1, child_requests = 0;
  for (size_t i = 0; i < 12; ++i) {
    if (requests[i].header.cmd_id & 0x80) ++child_requests;
    if (i == 0) continue;
    const bool same = (requests[i].header.cmd_id & 0x80) == (requests[i - 1].header.cmd_id & 0x80);
    run = same ? run + 1 : 1;
    EXPECT_LE(run, 2u) << i;
  }
  EXPECT_GE(child_requests, 4u);
  EXPECT_LE(child_requests, 8u);
  EXPECT_EQ(f.qn.connections(), 1);
}

// The line setup of a master announces its child: bit 63 of the device mask.
TEST(TcpLinkShell, AMastersLineSetupAnnouncesItsSubLink) {
  Fixture f(0x7F000A08, "127.0.10.8", Plain);
  QnSubLinkParams sp;
  sp.net_addr = 7;
  sp.offline_timeout_ms = 60000;
  sp.table.fill(0xFF);
  ASSERT_TRUE(f.list.AddSubLink(sp, f.link, {}));
  f.list.Open();
  const auto setup_with_bit_63 = [&] {
    for (const auto& r : f.qn.requests())
      if (r.header.cmd_id == qnlink::cmd::kLineSetup && r.data.size() >= 10 &&
          qnlink::ReadLe64(r.data, 2) == (0b11 | 1ull << 63))
        return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(setup_with_bit_63));
}

// A sub-link whose answer does not come within its network's time-out drops
// the shared connection: the master has lost it too, and says so.
TEST(TcpLinkShell, ASubLinksTimeOutIsTheLossOfItsMastersConnection) {
  std::mutex mutex;
  std::vector<std::pair<int16_t, bool>> connections;
  Fixture f(0x7F000A09, "127.0.10.9", [](const Request& r, int c) {
    if (r.header.cmd_id & 0x80) return FakeQn::Reply{};  // the sub-network is silent
    return Plain(r, c);
  });
  TcpListHandlers h = f.reports.Handlers();
  h.connection = [&](int16_t net, bool connected) {
    std::lock_guard lock(mutex);
    connections.emplace_back(net, connected);
  };
  f.list.SetListHandlers(h);
  QnSubLinkParams sp;
  sp.net_addr = 7;
  sp.offline_timeout_ms = 200;  // not the default 20 s
  sp.table.fill(0xFF);
  ASSERT_TRUE(f.list.AddSubLink(sp, f.link, {}));
  f.list.Open();
  const auto master_lost_after_online = [&] {
    std::lock_guard lock(mutex);
    bool online = false;
    for (const auto& [net, connected] : connections) {
      if (net != 4) continue;
      if (connected) online = true;
      if (!connected && online) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(master_lost_after_online));
  EXPECT_GE(f.qn.connections(), 2);
}

TEST(TcpLinkShell, TheNetworkControllerItselfIsNeitherResetNorClearedAndTheLogSaysWhy) {
  DriverSandbox box;
  Fixture f(0x7F000A0A, "127.0.10.10", Plain);
  auto& qn = dynamic_cast<TTarvoTCPCLient&>(*f.link);
  EXPECT_FALSE(qn.ResetNetworkController());
  EXPECT_FALSE(qn.ClearNetworkController());
  std::vector<std::string> texts;
  for (const auto& e : box.Events()) texts.push_back(e.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "TTarvoTCPCLient.ResetNetworkController: network 4: the network controller cannot be "
            "reset from the driver, its protocol has no request for it");
  EXPECT_NE(texts[1].find("ClearNetworkController: network 4"), std::string::npos);
}

TEST(TcpLinkShell, AnInitStartedWhileTheLineIsDownEndsAtOnceAsFailed) {
  // The address cannot be used: the link never connects, and its next step
  // would be the first-status deadline 25 s on, but for the wake-up.
  Fixture f(0x7F000A07, "not an address", Plain);
  f.list.Open();
  InitListRequest init;
  init.commands = {{0x91, 0x01, 0x01}};
  init.devices = 0b11;
  init.kind = 1;
  init.list_id = 42;
  ASSERT_TRUE(f.link->StartInit(init));
  ASSERT_TRUE(WaitFor([&] { return !f.reports.InitEnded().empty(); }));
  EXPECT_EQ(f.reports.InitEnded(), (std::vector<std::pair<int32_t, uint64_t>>{{42, 0b11}}));
  EXPECT_FALSE(f.link->IsOnline());
}

TEST(TcpLinkShell, TCPCommuniqWaitsForTheAnswerWithItsNumber) {
  Fixture f(0x7F000A06, "127.0.10.6", [](const Request& r, int c) {
    static const auto cipher = testsupport::CipherFor(testsupport::kTestPass);
    auto other = AnswerTo(r);
    other.cmd_no = static_cast<uint8_t>(r.header.cmd_no + 1);  // another request's
    auto both = SealedAnswer(cipher, other, 5);
    const auto right = Plain(r, c).chunks[0];
    both.insert(both.end(), right.begin(), right.end());
    return FakeQn::Reply{{both}, false};
  });
  auto& link = dynamic_cast<TTarvoTCPCLient&>(*f.link);
  // No polling thread: the maintenance exchange has the socket alone.
  uint8_t probe[1];
  EXPECT_EQ(link.TCPCommuniq({}, probe), -1);  // not a request: nothing sent
  kavrin::qnlink::RequestHeader h;
  h.cmd_id = 12;
  h.cmd_no = 200;
  const std::vector<uint8_t> data = {1, 0, 2, 0};
  const auto request = kavrin::qnlink::EncodeRequest(h, data);
  std::vector<uint8_t> answer(861);
  int n = -1;
  ASSERT_TRUE(WaitFor([&] {
    link.PollConnect(50);
    n = link.TCPCommuniq(request, answer);
    return n > 0;
  }));
  ASSERT_GE(n, 61);
  EXPECT_EQ(answer[17], 12);   // A_CmdId
  EXPECT_EQ(answer[26], 200);  // CmdNo
  const auto seen = f.qn.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().data, data);
}

TEST(TcpLinkShell, TheBuiltInFactoryMakesTheTcpLinkList) {
  auto factory = MakeBuiltInLinkFactory();
  ASSERT_NE(factory->TcpLinks(), nullptr);
  EXPECT_NE(dynamic_cast<TcpLinkPool*>(factory->TcpLinks()), nullptr);
  const auto serial = factory->CreateSerialLink({}, {});
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->Kind(), LinkKind::Serial);
  EXPECT_FALSE(serial->IsOnline());
}

}  // namespace

namespace {

// The multimaster log of one status answer: its header line, the four
// words low byte first, the QME word when the answer carries one, a blank.
TEST(TcpLinkPoolLog, MultimasterWordsPerStatusAnswer) {
  kavrin::TcpLinkPool pool;
  kavrin::qnlink::QnOnline q;
  q.words = {0x0807060504030201ull, 0, 0xFF, 0x8000000000000000ull};
  pool.WriteMultimasterLog(4, q);
  q.qme_word = 0x11;
  pool.WriteMultimasterLog(5, q);
  const std::string words =
      "01 02 03 04 05 06 07 08 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 80 ";
  const std::vector<std::string> expected = {
      "QM-Net № 4:", words, "", "QM-Net № 5:", words, "11 00 00 00 00 00 00 00 ", ""};
  const auto lines = pool.BufferedMultimasterLog();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(expected[i] + " (", 0), 0u) << lines[i];
}

}  // namespace
