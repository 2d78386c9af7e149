/*
 * Tests the platform's IPv4 parsing and formatting, TCP and UDP sockets over loopback, and the
 * manual test clock. Each socket binds to port 0 and reads back the port the system picked. Every
 * wait is bounded by a time-out passed to the call, so a broken socket fails the test instead of
 * hanging it.
 */
#include "tarvo/platform/socket.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tarvo/platform/clock.h"

namespace {

using namespace tarvo::platform;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(IPv4, ParsesAndFormatsDottedQuads) {
  EXPECT_EQ(ParseIPv4("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(ParseIPv4("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(FormatIPv4(0x7F010203), "127.1.2.3");
  // Each rejected input breaks one rule: too few or too many parts, a part above 255, an empty
  // part, letters, a trailing space, or a sign.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ",
                          "588.371.895.997", "1.2.3.-4"})
    EXPECT_FALSE(ParseIPv4(bad).has_value()) << bad;
}

TEST(TcpStream, ConnectsSendsAndReceivesOverLoopback) {
  TcpListener listener(kLoopback, 0);
  TcpStream client;
  // StartConnect only begins the connection. PollConnect waits for the result after the listener
  // has accepted.
  client.StartConnect(kLoopback, listener.port());
  auto server = listener.Accept(2000);
  ASSERT_TRUE(server.has_value());
  ASSERT_EQ(client.PollConnect(2000), ConnectState::kConnected);

  const std::vector<uint8_t> hello = {1, 2, 3, 4, 5};
  EXPECT_EQ(client.SendAll(hello, 1000).status, IoStatus::kOk);
  std::vector<uint8_t> buf(16);
  auto r = server->Receive(buf, 2000);
  ASSERT_EQ(r.status, IoStatus::kOk);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + r.bytes), hello);

  // Nothing more to read: the wait ends at its time-out.
  EXPECT_EQ(server->Receive(buf, 10).status, IoStatus::kWouldBlock);
  client.Close();
  // After the client closes, the server's read reports kClosed, not a time-out.
  EXPECT_EQ(server->Receive(buf, 2000).status, IoStatus::kClosed);
  // Writing to a closed peer reports an error instead of raising SIGPIPE.
  IoResult w{IoStatus::kOk};
  // The first writes after the peer closes can still land in the socket buffer, so up to 50 tries
  // give the error time to show.
  for (int i = 0; i < 50 && w.status == IoStatus::kOk; ++i) w = server->SendAll(hello, 100);
  EXPECT_NE(w.status, IoStatus::kOk);
}

TEST(TcpStream, ConnectToAClosedPortFails) {
  uint16_t port;
  {
    // The listener lives only inside this block, so once the block ends nothing listens on the
    // port it was given.
    TcpListener probe(kLoopback, 0);
    port = probe.port();
  }
  TcpStream client;
  client.StartConnect(kLoopback, port);
  ConnectState s = client.state();
  // A loopback connect to a closed port may fail at once or only after polling, so the test
  // accepts either.
  if (s == ConnectState::kInProgress) s = client.PollConnect(2000);
  EXPECT_EQ(s, ConnectState::kFailed);
  EXPECT_FALSE(client.connected());
}

TEST(UdpSocket, DatagramsCarryTheirSender) {
  UdpSocket a(kLoopback, 0), b(kLoopback, 0);
  const std::vector<uint8_t> msg = {0xAA, 0xBB};
  ASSERT_EQ(a.SendTo(msg, kLoopback, b.port()).status, IoStatus::kOk);
  std::vector<uint8_t> buf(8);
  auto d = b.ReceiveFrom(buf, 2000);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->size, 2u);
  EXPECT_EQ(d->address, kLoopback);
  EXPECT_EQ(d->port, a.port());
  // b's queue is empty now, so a short wait returns nothing.
  EXPECT_FALSE(b.ReceiveFrom(buf, 10).has_value());
}

TEST(ManualClock, MovesOnlyWhenTold) {
  // Time changes only through Set and Advance. Set can also move it backwards, here from 26000 to
  // 5.
  ManualClock clock(1000);
  EXPECT_EQ(clock.Now(), 1000);
  clock.Advance(25000);
  EXPECT_EQ(clock.Now(), 26000);
  clock.Set(5);
  EXPECT_EQ(clock.Now(), 5);
}

}  // namespace
