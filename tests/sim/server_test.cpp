// The server shell over loopback: one exchange through real sockets.

#include "sim/server.h"

#include "sim/site.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim_helpers.h"
#include "tarvo/platform/socket.h"

namespace {

using namespace sim_test;
using namespace tarvo::sim;
using namespace tarvo::platform;

// This suite's own loopback address, so it runs beside others on port 4001.
const uint32_t kAddress = *ParseIPv4("127.0.43.1");

// Reads from `stream` until one whole answer is there (or 5 s pass).
std::optional<Answer> ReadOneAnswer(TcpStream& stream, const q::FrameCipher& cipher) {
  q::FrameReassembler rx(q::FrameKind::kAnswer);
  std::vector<uint8_t> buf(2048);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    const auto r = stream.Receive(buf, 100);
    if (r.status == IoStatus::kOk) {
      rx.Feed(std::span(buf.data(), r.bytes));
      auto f = rx.Next(cipher);
      if (f.status == q::FrameReassembler::Status::kFrame) return ReadAnswer(f.frame);
    } else if (r.status != IoStatus::kWouldBlock) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

TcpStream Connect() {
  TcpStream s;
  s.StartConnect(kAddress, kDefaultPort);
  if (s.state() == ConnectState::kInProgress) s.PollConnect(2000);
  return s;
}

std::vector<uint8_t> Poll(uint8_t cmd_no, const q::FrameCipher& cipher,
                          uint8_t ack = q::kNoMessageId) {
  q::RequestHeader h;
  h.ack_msg_id = ack;
  h.cmd_id = q::cmd::kPoll;
  h.cmd_no = cmd_no;
  h.mm_addr = q::QnMmAddr(1);
  return q::BuildRequest(h, {}, cipher, q::MakeNonce(cmd_no, 5));
}

TEST(SimServer, AnswersAPollOverLoopback) {
  std::atomic<int> traced{0};
  ManualClock clock(50000);
  ServerOptions options;
  options.address = kAddress;
  options.clock = &clock;
  options.trace = [&](const std::string&) { ++traced; };
  QnServer server(SmallSite(), options);
  EXPECT_EQ(server.port(), kDefaultPort);
  server.Start();
  ASSERT_EQ(server.Inject(1, *ParseEvent("passage 1 in 31337")), "");

  const auto cipher = testsupport::CipherFor();
  TcpStream client = Connect();
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.SendAll(Poll(129, cipher), 1000).status, IoStatus::kOk);
  const auto answer = ReadOneAnswer(client, cipher);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->header.cmd_no, 129);
  EXPECT_EQ(answer->header.status.online_mask(), 0b10011u);
  ASSERT_EQ(answer->cut.controller_messages.size(), 1u);
  EXPECT_EQ(ReadClassic(answer->cut.controller_messages[0]).card(), 31337u);

  // A second connection replaces the first, which the server closes.
  TcpStream second = Connect();
  ASSERT_TRUE(second.connected());
  ASSERT_EQ(second.SendAll(Poll(200, cipher), 1000).status, IoStatus::kOk);
  const auto resent = ReadOneAnswer(second, cipher);
  ASSERT_TRUE(resent.has_value());
  EXPECT_EQ(resent->header.cmd_no, 200);
  EXPECT_EQ(resent->header.msg_id, answer->header.msg_id);  // not acknowledged: sent again
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(client.Receive(buf, 2000).status, IoStatus::kClosed);

  // An event scheduled on the server's clock arrives once that time comes.
  server.InjectAfter(500, 1, *ParseEvent("granted 2 808"));
  clock.Advance(500);
  ASSERT_EQ(second.SendAll(Poll(201, cipher, resent->header.msg_id), 1000).status, IoStatus::kOk);
  const auto later = ReadOneAnswer(second, cipher);
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->cut.controller_messages.size(), 1u);
  EXPECT_EQ(ReadClassic(later->cut.controller_messages[0]).card(), 808u);

  // Dropping the connection from the test's side.
  server.DropConnection();
  EXPECT_EQ(second.Receive(buf, 2000).status, IoStatus::kClosed);
  server.Stop();
  EXPECT_FALSE(server.connected());
  const QnStats stats = server.Stats();
  EXPECT_EQ(stats.connections, 2u);
  EXPECT_EQ(stats.requests, 3u);
  EXPECT_EQ(stats.answers, 3u);
  EXPECT_EQ(stats.messages_delivered, 1u);
  EXPECT_TRUE(server.Violations().empty());
  EXPECT_EQ(traced.load(), 6);  // a request line and an answer line per exchange
}

TEST(SimServer, RefusesAddressesOutsideLoopbackUnlessAllowed) {
  ServerOptions options;
  options.address = *ParseIPv4("192.0.2.1");  // never bound: refused before
  EXPECT_THROW(QnServer(SmallSite(), options), std::invalid_argument);
}

}  // namespace
