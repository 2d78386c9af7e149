/*
 * Sends one ICMP echo to a loopback address and checks that exactly one reply arrives from that
 * address, skipping the test when the system refuses such sockets.
 */
#include "tarvo/platform/icmp_echo.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

TEST(IcmpEcho, LoopbackAnswersAnEcho) {
  auto echo = tarvo::platform::IcmpEchoSocket::Open();
  if (!echo) GTEST_SKIP() << "ICMP echo sockets are not allowed to this group";
  const uint32_t address = 0x7F5A0001;  // 127.90.0.1
  ASSERT_TRUE(echo->SendEcho(address, 1));
  pollfd p{echo->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(echo->ReceiveReply(), address);
  EXPECT_FALSE(echo->ReceiveReply());
}

}  // namespace
