// The exchange with one Ethernet controller, stepped on the test's clock,
// with the exact bytes of the datagrams.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/qmelink/panel.h"
#include "driver/qnframe/frame.h"
#include "qn_wire.h"

namespace {

using namespace kavrin::qmelink;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kIp = 0x0D00147F;  // 127.20.0.13

// One controller at address 5, driven directly without a link core. link holds the link-wide
// settings that Step and NextDue receive, such as tcp_mode, connected, answer_timeout and
// wall_clock.
struct Controller {
  kavrin::qnlink::FrameCipher cipher = testsupport::CipherFor(testsupport::kTestPass);
  kavrin::qnlink::NonceSource nonces = testsupport::CountingNonces();
  QmePanel panel{5, kIp};
  LinkView link;
  Micros now = 0;

  // Reset runs once, before any Step.
  Controller() { panel.Reset(); }

  // Steps until a request goes out; its plain bytes.
  Bytes Request() {
    // Up to 1000 steps, moving the clock to each next due time, or 1000 µs on when nothing is due.
    for (int i = 0; i < 1000; ++i) {
      auto a = panel.Step(now, link, cipher, nonces);
      if (!a.send.empty()) {
        EXPECT_TRUE(cipher.Check(a.send));
        return a.send;
      }
      now = panel.NextDue(now, link).value_or(now + 1000);
    }
    ADD_FAILURE() << "no request";
    return {};
  }
  // Answers the last request; the step that takes the answer.
  PanelActions Answer(const Bytes& request, Status status, std::uint8_t result = 1, Bytes data = {},
                      Bytes messages = {}, std::uint16_t count = 0, std::uint8_t msg_id = 1) {
    AnswerHeader h;
    // Bytes 18 and 21 of the request become the answer's command id and command number. Deliver
    // matches these against the outstanding request.
    h.a_cmd_id = request[18];
    h.cmd_no = request[21];
    h.cmd_result = result;
    h.msg_id = msg_id;
    h.msg_count = count;
    h.status = status;
    // Deliver only takes the bytes. The Step one millisecond later acts on them and returns the
    // resulting actions.
    EXPECT_TRUE(panel.Deliver(EncodeAnswer(h, data, messages)));
    now += 1000;
    return panel.Step(now, link, cipher, nonces);
  }
};

// Drops the first 17 bytes, so payload index 0 is datagram byte 17, which the tests read as the
// acknowledged batch id.
Bytes Payload(const Bytes& datagram) { return {datagram.begin() + 17, datagram.end()}; }

constexpr Status kReady{0x80, 0x02, 0x02, 0x3F, 0x02, 0x37};

TEST(QmePanel, FirstRequestIsAStatusPollAndTheNextIdlePollHasNoData) {
  Controller c;
  const Bytes first = c.Request();
  EXPECT_EQ(Payload(first), (Bytes{0xFF, 0x00, 0x01, 0x00, 0x80, 0x05, 0xFF, 0xFF}));
  auto taken = c.Answer(first, kReady);
  ASSERT_EQ(taken.frames.size(), 1u);  // found
  EXPECT_EQ(taken.frames[0], (Bytes{0xAA, 0x00, 0x05, 0x10, 0x7F, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.panel.state(), PanelState::kPause);
  // One microsecond before kIdlePause runs out nothing is sent, so the pause ends exactly on time.
  EXPECT_FALSE(c.panel.Step(c.now + kIdlePause - 1, c.link, c.cipher, c.nonces).send.size());
  const Bytes next = c.Request();
  // The answer step ran at 1000, so the next poll falls at 1000 + kIdlePause.
  EXPECT_EQ(c.now, 1000 + kIdlePause);
  EXPECT_EQ(Payload(next), (Bytes{0xFF, 0x00, 0x00, 0x00, 0x81, 0x05, 0xFF, 0x00}));
}

TEST(QmePanel, IdentificationStatusDecodesAndFlagAChangeIsReportedOnce) {
  Controller c;
  c.Answer(c.Request(), Status{0x11, 0x22, 0x33, 0x44, 0x55, 0x00});  // identifier first
  auto a = c.Answer(c.Request(), kReady);
  const Identification& id = c.panel.identification();
  EXPECT_EQ(id.device_type, 575);
  EXPECT_EQ(id.version, 514);
  EXPECT_EQ(id.low_nibble, 7);
  EXPECT_EQ(id.high_nibble, 3);
  EXPECT_TRUE(id.flag_a && id.flag_b);
  ASSERT_TRUE(a.device_info.has_value());
  EXPECT_EQ(a.device_info->version, 575);
  EXPECT_EQ(a.device_info->qme_version, 514);
  // The MAC is the first five identifier bytes read little-endian: 0x11 to 0x55 give 0x5544332211.
  EXPECT_EQ(a.device_info->mac, 0x5544332211u);
  EXPECT_EQ(a.device_info->raw_type, 7);
  EXPECT_EQ(a.device_info->xb_type, 3);
  EXPECT_TRUE(a.frames.empty());
  // Changing status byte 0 from 0x80 to 0x81 yields one frame led by 0xAB. The same status again
  // yields nothing.
  Status cleared = kReady;
  cleared[0] = 0x81;
  auto b = c.Answer(c.Request(), cleared);
  ASSERT_EQ(b.frames.size(), 1u);
  EXPECT_EQ(b.frames[0], (Bytes{0xAB, 0x00, 0x05, 0x10, 0x7F, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(c.Answer(c.Request(), cleared).frames.empty());
  // After that change, the panel is no longer fully online.
  EXPECT_FALSE(c.panel.FullyOnline());
}

TEST(QmePanel, EveryFifthIdlePollIsAStatusRequest) {
  Controller c;
  c.Answer(c.Request(), kReady);
  std::vector<int> ids;
  for (int i = 0; i < 10; ++i) {
    const Bytes r = c.Request();
    ids.push_back(r[18]);
    c.Answer(r, kReady);
  }
  // Counting from the answer that found the controller, polls 5 and 10 carry command 27 and the
  // others carry 0.
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 0, 0, 27, 0, 0, 0, 0, 27}));
}

TEST(QmePanel, TenTimeoutsLoseTheControllerAndResendsAreUnchanged) {
  Controller c;
  c.Answer(c.Request(), kReady);
  const Bytes first = Payload(c.Request());
  // Each miss resends the same payload byte for byte until kMissesToLose is reached. The next due
  // step then reports the loss.
  for (int miss = 1; miss < kMissesToLose; ++miss) {
    const Bytes again = Payload(c.Request());
    EXPECT_EQ(again, first) << miss;
  }
  c.now = c.panel.NextDue(c.now, c.link).value();
  auto lost = c.panel.Step(c.now, c.link, c.cipher, c.nonces);
  ASSERT_EQ(lost.frames.size(), 1u);
  EXPECT_EQ(lost.frames[0][0], kLostLead);
  EXPECT_FALSE(c.panel.online());
  // The next answer finds the controller again, reported by a frame led by kFoundLead.
  auto found = c.Answer(c.Request(), kReady);
  ASSERT_FALSE(found.frames.empty());
  EXPECT_EQ(found.frames[0][0], kFoundLead);
}

TEST(QmePanel, BatchesAreDeliveredOnceAndAReusedIdIsStillAcknowledged) {
  Controller c;
  c.Answer(c.Request(), kReady);
  // Two four-byte records in one batch, described by msg_count 2 and msg_id 7.
  const Bytes batch{0x91, 0x05, 0x11, 0x81, 0x91, 0x05, 0x12, 0x83};
  Bytes r = c.Request();
  auto a = c.Answer(r, kReady, 1, {}, batch, 2, 7);
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_EQ(a.frames[1], (Bytes{0x91, 0x05, 0x12, 0x83}));
  r = c.Request();
  EXPECT_EQ(r[17], 7);  // acknowledged
  // A second batch with id 7 counts as a repeat and delivers no frames.
  auto again = c.Answer(r, kReady, 1, {}, batch, 2, 7);
  EXPECT_TRUE(again.frames.empty());
  EXPECT_EQ(c.Request()[17], 7);  // acknowledged again, not delivered
}

TEST(QmePanel, AreasPastTheDatagramAreNeitherReadNorAcknowledged) {
  Controller c;
  c.Answer(c.Request(), kReady);
  Bytes r = c.Request();
  AnswerHeader h;
  h.a_cmd_id = r[18];
  h.cmd_no = r[21];
  h.cmd_result = 1;
  h.msg_id = 9;
  h.msg_count = 1;
  h.status = kReady;
  Bytes d = EncodeAnswer(h, {}, Bytes{0x91, 0x05, 0x11, 0x81});
  kavrin::qnlink::WriteLe16(d, 22, 40);  // claims more than it carries
  ASSERT_TRUE(c.panel.Deliver(d));
  c.now += 1000;
  EXPECT_TRUE(c.panel.Step(c.now, c.link, c.cipher, c.nonces).frames.empty());
  // kNoBatch in byte 17 means no batch is acknowledged.
  EXPECT_EQ(c.Request()[17], kNoBatch);
}

TEST(QmePanel, ControlCommandIsResentUntilDoneAndDroppedAfterThreeRefusals) {
  struct Case {
    std::vector<std::uint8_t> results;
    std::size_t left;
  };
  // Results per answer: a refusal then success leaves nothing queued, two refusals keep the
  // command queued, and three refusals drop it.
  const Case cases[] = {{{0, 1}, 0}, {{0, 0}, 1}, {{0, 0, 0}, 0}};
  for (const Case& k : cases) {
    Controller c;
    c.Answer(c.Request(), kReady);
    ASSERT_TRUE(c.panel.AddControl(Bytes{0x91, 0, 0, 0, 'X', 0, 5, 0x81}));
    for (std::uint8_t result : k.results) {
      const Bytes r = c.Request();
      EXPECT_EQ(r[18], cmd::kControl);
      EXPECT_EQ(r[21], 1);  // control numbers start at 1
      c.Answer(r, kReady, result);
    }
    EXPECT_EQ(c.panel.control_queue().size(), k.left);
  }
}

TEST(QmePanel, AStaleAnswerNeverDisplacesTheMatch) {
  Controller c;
  Bytes r = c.Request();
  AnswerHeader stale;
  stale.a_cmd_id = r[18];
  // A number one below the request's does not match, so Deliver refuses it while the real request
  // is still waiting.
  stale.cmd_no = static_cast<std::uint8_t>(r[21] - 1);
  EXPECT_FALSE(c.panel.Deliver(EncodeAnswer(stale, {}, {})));
  c.Answer(r, kReady);
  EXPECT_EQ(c.panel.state(), PanelState::kPause);
  // Once answered, the panel is paused and refuses even the matching number.
  stale.cmd_no = r[21];
  EXPECT_FALSE(c.panel.Deliver(EncodeAnswer(stale, {}, {})));  // not waiting any more
}

TEST(QmePanel, StatusRequestAnswerCarriesTheOnlineMapOnlyWith29Bytes) {
  for (std::size_t size : {29u, 28u}) {
    Controller c;
    c.Answer(c.Request(), kReady);
    // Four more idle polls make the next request the fifth after the controller was found, which
    // is a status request.
    for (int i = 0; i < 4; ++i) c.Answer(c.Request(), kReady);
    const Bytes r = c.Request();
    ASSERT_EQ(r[18], cmd::kStatus);
    Bytes data(size, 0);
    // Bytes 21 to 28 hold the online map as a little-endian 64-bit value, which needs all 29
    // bytes. A 28-byte answer gives no map.
    if (size == 29) kavrin::qnlink::WriteLe64(data, 21, 0x8000000000000006ull);
    auto a = c.Answer(r, kReady, 1, data);
    EXPECT_EQ(a.online_map.has_value(), size == 29);
    if (a.online_map) {
      EXPECT_EQ(*a.online_map, 0x8000000000000006ull);
    }
  }
}

TEST(QmePanel, ThreeLossesWithinTwoMinutesMakeAHistoryReportDue) {
  Controller c;
  // Each pass finds the controller, then lets requests time out until it is lost.
  for (int loss = 0; loss < 3; ++loss) {
    c.Answer(c.Request(), kReady);
    while (c.panel.online()) {
      c.Request();
      c.now = c.panel.NextDue(c.now, c.link).value();
      c.panel.Step(c.now, c.link, c.cipher, c.nonces);
    }
  }
  const Bytes r = c.Request();
  EXPECT_EQ(r[18], cmd::kHistoryReport);
  EXPECT_EQ(r[23], 1);  // the report counter
  c.Answer(r, kReady);
  EXPECT_FALSE(c.panel.history().report_due());
  // Answering the report clears report_due and raises the counter from 1 to 2.
  EXPECT_EQ(c.panel.history().report_counter(), 2);
}

TEST(QmePanel, TcpModeClosesOnOneTimeoutAndLosesTheControllerOnTheDisconnect) {
  Controller c;
  c.link.tcp_mode = true;
  c.Answer(c.Request(), kReady);
  c.Request();
  c.now = c.panel.NextDue(c.now, c.link).value();
  // In TCP mode, one time-out asks the link to close the connection instead of counting misses.
  auto timed_out = c.panel.Step(c.now, c.link, c.cipher, c.nonces);
  EXPECT_TRUE(timed_out.close_connection);
  EXPECT_TRUE(c.panel.online());  // until the link reports the connection gone
  c.link.connected = false;
  // The loss is reported only after RequestDisconnect, with link.connected false and no request
  // sent.
  c.panel.RequestDisconnect();
  auto lost = c.panel.Step(c.now, c.link, c.cipher, c.nonces);
  ASSERT_EQ(lost.frames.size(), 1u);
  EXPECT_EQ(lost.frames[0][0], kLostLead);
  EXPECT_TRUE(lost.send.empty());
  EXPECT_FALSE(c.panel.NextDue(c.now, c.link));  // nothing to do until connected
  c.link.connected = true;
  // Reconnected restarts the exchange, and the first answer reports the controller found again.
  c.panel.Reconnected();
  auto found = c.Answer(c.Request(), kReady);
  ASSERT_FALSE(found.frames.empty());
  EXPECT_EQ(found.frames[0][0], kFoundLead);
}

TEST(QmePanel, TcpModeLosesAControllerNeverConnectedAtTheFirstAnswerDeadline) {
  Controller c;
  c.link.tcp_mode = true;
  c.link.connected = false;
  // A panel that is not yet connected is due at once, but its first step sends and reports
  // nothing.
  EXPECT_EQ(c.panel.NextDue(c.now, c.link), c.now);
  EXPECT_TRUE(c.panel.Step(c.now, c.link, c.cipher, c.nonces).frames.empty());
  const auto due = c.panel.NextDue(c.now, c.link);
  // Its next wake-up is one past kFirstAnswerDeadline. The loss comes from the second Step at that
  // time, not the first.
  ASSERT_EQ(due, kFirstAnswerDeadline + 1);
  auto step = c.panel.Step(*due, c.link, c.cipher, c.nonces);
  EXPECT_TRUE(step.frames.empty());
  step = c.panel.Step(*due, c.link, c.cipher, c.nonces);
  ASSERT_EQ(step.frames.size(), 1u);
  EXPECT_EQ(step.frames[0][0], kLostLead);
  // A controller lost without ever connecting has nothing due.
  EXPECT_FALSE(c.panel.NextDue(*due, c.link));
}

TEST(QmePanel, TcpModeSendsAfreshOnANewConnectionInsteadOfWaitingOutTheOldRequest) {
  Controller c;
  c.link.tcp_mode = true;
  // A 20-second answer time-out would keep the panel waiting. Reconnected makes it due at once
  // with a new request.
  c.link.answer_timeout = 20'000'000;
  c.Answer(c.Request(), kReady);
  c.Request();
  ASSERT_EQ(c.panel.state(), PanelState::kWait);
  c.panel.Reconnected();
  EXPECT_EQ(c.panel.NextDue(c.now, c.link), c.now);
  EXPECT_FALSE(c.panel.Step(c.now, c.link, c.cipher, c.nonces).send.empty());
}

TEST(QmePanel, AQueuedClockSetCarriesTheTimeItIsSentAt) {
  const tarvo::CivilTime queued{2026, 3, 1, 8, 0, 0, 0};
  const tarvo::CivilTime sent{2026, 3, 1, 8, 0, 42, 0};
  Controller c;
  c.Answer(c.Request(), kReady);
  const auto command = kavrin::command::BuildSetDateTime(5, queued);
  ASSERT_TRUE(c.panel.AddControl(command.bytes()));
  // The command was built for the queued time, but link.wall_clock now reads 42 seconds later.
  c.link.wall_clock = sent;
  const Bytes r = c.Request();
  ASSERT_EQ(r[18], cmd::kControl);
  const auto expected = kavrin::command::BuildSetDateTime(5, sent);
  // The control payload starts at request byte 23. It must equal a command built for the send time
  // and differ from the queued one.
  EXPECT_EQ(Bytes(r.begin() + 23, r.begin() + 23 + static_cast<long>(expected.size())),
            Bytes(expected.bytes().begin(), expected.bytes().end()));
  EXPECT_NE(Bytes(command.bytes().begin(), command.bytes().end()),
            Bytes(expected.bytes().begin(), expected.bytes().end()));
}

}  // namespace
