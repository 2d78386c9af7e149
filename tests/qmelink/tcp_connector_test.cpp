/*
 * Drives TcpConnector by hand with explicit times in microseconds: Poll(now) says what to start
 * (an echo, a connect, an abandon or nothing), and EchoReplied, Connected, Failed and Dropped feed
 * the outcomes back. NextDue gives the next time Poll has work, and is empty once connected.
 */
#include "driver/qmelink/tcp_connector.h"

#include <gtest/gtest.h>

namespace {

using kavrin::qmelink::Micros;
using kavrin::qmelink::Probe;
using kavrin::qmelink::TcpConnector;
using Start = TcpConnector::Start;

constexpr Micros kMs = 1000;

TEST(TcpConnector, ProbesThenConnectsAsThePingTimeOutSays) {
  struct Case {
    Probe probe;
    Micros ping_timeout;
    Start first;
    Micros connect_deadline;  // after the connect starts at 0
  };
  // A ping time-out of 0 skips the echo whatever the probe; only a kConnect probe bounds the
  // connect by the ping time-out (500 ms), the others get 2000 ms.
  for (const Case c : {Case{Probe::kNone, 0, Start::kConnect, 2000 * kMs},
                       Case{Probe::kEcho, 0, Start::kConnect, 2000 * kMs},  // 0: no ping
                       Case{Probe::kEcho, 500 * kMs, Start::kEcho, 2000 * kMs},
                       Case{Probe::kConnect, 500 * kMs, Start::kConnect, 500 * kMs}}) {
    TcpConnector t(c.probe, c.ping_timeout);
    ASSERT_EQ(t.Poll(0), c.first) << static_cast<int>(c.probe);
    // The echo is still pending at 499 ms, inside its 500 ms; the reply at 0 makes the next Poll
    // start the connect, so its deadline is timed from 0.
    if (c.first == Start::kEcho) {
      EXPECT_EQ(t.Poll(499 * kMs), Start::kNothing);
      t.EchoReplied(0);
      ASSERT_EQ(t.Poll(0), Start::kConnect);
    }
    EXPECT_EQ(t.state(), TcpConnector::State::kConnecting);
    EXPECT_EQ(t.NextDue(), c.connect_deadline);
    EXPECT_EQ(t.Poll(c.connect_deadline - 1), Start::kNothing);
    t.Connected();
    EXPECT_FALSE(t.NextDue());
    EXPECT_EQ(t.Poll(c.connect_deadline + 10'000 * kMs), Start::kNothing);
  }
}

TEST(TcpConnector, AFailureHoldsTwoSecondsADropTakesAShortPause) {
  struct Case {
    const char* what;
    Probe probe;
    void (*fail)(TcpConnector&, Micros now);
    Micros next_try;  // after a failure at 100 ms
  };
  const auto fail = [](TcpConnector& t, Micros now) { t.Failed(now); };
  const auto drop = [](TcpConnector& t, Micros now) {
    t.Connected();
    t.Dropped(now);
  };
  // A failure at 100 ms holds the next try 2000 ms, to 2100 ms; a drop after connecting waits only
  // 100 ms, to 200 ms.
  for (const Case c : {Case{"refused", Probe::kNone, fail, 2100 * kMs},
                       Case{"echo unanswered", Probe::kEcho, fail, 2100 * kMs},
                       Case{"dropped", Probe::kNone, drop, 200 * kMs}}) {
    TcpConnector t(c.probe, 300 * kMs);
    ASSERT_NE(t.Poll(0), Start::kNothing) << c.what;
    c.fail(t, 100 * kMs);
    EXPECT_EQ(t.NextDue(), c.next_try) << c.what;
    EXPECT_EQ(t.Poll(c.next_try - 1), Start::kNothing) << c.what;
    EXPECT_NE(t.Poll(c.next_try), Start::kNothing) << c.what;
  }
}

TEST(TcpConnector, AnEchoOrConnectRunningOutOfTimeIsAbandonedAndHeld) {
  for (const Probe probe : {Probe::kEcho, Probe::kConnect}) {
    TcpConnector t(probe, 300 * kMs);
    ASSERT_NE(t.Poll(0), Start::kNothing);
    // At exactly start plus the 300 ms ping time-out the probe is abandoned and held 2000 ms, so
    // the retry of the same kind comes at 2300 ms.
    EXPECT_EQ(t.Poll(300 * kMs), Start::kAbandon);
    EXPECT_EQ(t.state(), TcpConnector::State::kIdle);
    EXPECT_EQ(t.NextDue(), 2300 * kMs);
    // A late echo reply changes nothing.
    t.EchoReplied(400 * kMs);
    EXPECT_EQ(t.Poll(2299 * kMs), Start::kNothing);
    EXPECT_EQ(t.Poll(2300 * kMs), probe == Probe::kEcho ? Start::kEcho : Start::kConnect);
  }
}

}  // namespace
