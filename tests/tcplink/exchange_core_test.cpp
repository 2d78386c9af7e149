// The exchange of one network-controller link, driven step by step with the
// time given by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/qnframe/messages.h"
#include "driver/qnlink/tcp_exchange.h"
#include "qn_wire.h"

namespace {

using namespace kavrin::qnlink;
using kavrin::command::CommandString;
using testsupport::AnswerTo;
using testsupport::OpenRequest;
using testsupport::Request;
using testsupport::SealedAnswer;

// Bit n−1 stands for controller n, so the online set 0b101 used below means controllers 1 and 3,
// and 0b011 means 1 and 2.
constexpr std::uint64_t kConfigured = 0b111;  // controllers 1, 2, 3

// Target address for the built baud-rate and clock commands in the filter cases.
constexpr std::uint16_t kEveryone = kavrin::command::kBroadcastAddress;
// Copies a built command string into a plain byte vector so it can sit in the Case table beside
// hand-written commands.
std::vector<std::uint8_t> Bytes(const kavrin::command::CommandString& c) {
  return {c.begin(), c.end()};
}

// A core for network 3 with controllers 1 … 3 configured, and the QN's side.

struct Link {
  // The core and the test's cipher share the key derived from kTestPass, so requests the core
  // seals open here and answers sealed here pass the core's check; the nonces count up from 1, so
  // frames are the same on every run.
  explicit Link(bool log = false, std::uint64_t configured = kConfigured)
      : core(Config(log), testsupport::FrameKeyFor(testsupport::kTestPass),
             testsupport::CountingNonces()),
        cipher(testsupport::FrameKeyFor(testsupport::kTestPass)) {
    LineParameters line;
    line.device_mask = configured;
    // The configured mask is set before Open, so any answer carrying another device mask leaves a
    // line setup pending.
    core.SetLineParameters(line, false);
    core.Open();
  }
  static ExchangeConfig Config(bool log) {
    ExchangeConfig c;
    // Address 3 shows in every log line as "Addr = 3" and in the request header as mm_addr 2.
    c.addr = 3;
    c.log_enabled = log;
    return c;
  }

  // Steps while idle: the request sent.
  Request Send(Millis now) {
    // Steps with the socket up and no bytes read; from idle the core returns the sealed request in
    // send, which is opened with the test's key and parsed. A failed open records a test failure
    // and yields an empty Request so the caller can go on.
    auto a = core.Step(now, true);
    EXPECT_FALSE(a.send.empty());
    auto r = OpenRequest(cipher, a.send);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Request{});
  }
  ExchangeActions Answer(Millis now, const testsupport::AnswerPlan& plan) {
    // The answer is sealed with SealedAnswer's default nonce index 7 and handed in as the bytes
    // read at now.
    return core.Step(now, true, SealedAnswer(cipher, plan));
  }
  // One whole round: send, answer with that online set, pace out.
  Request Round(Millis& now, std::uint64_t online = 0b101) {
    // Answers at now + 1 with the configured mask as device mask, so no line setup is triggered.
    Request r = Send(now);
    Answer(now + 1, AnswerTo(r, online, kConfigured));
    // next_poll is the end of the pacing; stepping at it turns pacing into idle without sending
    // anything, so the next Send gets the request.
    now = core.next_poll();
    core.Step(now, true);  // pacing over
    return r;
  }

  TcpExchangeCore core;
  FrameCipher cipher;
};

TEST(TcpExchangeCore, FirstConnectSendsAPlainPollAndTheFirstStatusReportsTwice) {
  Link link;
  Request r = link.Send(0);
  EXPECT_EQ(r.header.cmd_id, cmd::kPoll);
  EXPECT_EQ(r.header.ack_msg_id, kNoMessageId);
  EXPECT_EQ(r.header.mm_addr, 2);   // Addr − 1
  EXPECT_EQ(r.header.cmd_no, 129);  // the first automatic number
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  EXPECT_FALSE(link.core.IsDevOnline(1));

  // Controllers 1 and 3 online: the first status gives two reports, each holding the new set first
  // and the set before second, first against an empty set and then against kAllControllers.
  auto a = link.Answer(40, AnswerTo(r, 0b101, kConfigured));
  ASSERT_TRUE(a.connection.has_value());
  EXPECT_TRUE(*a.connection);
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0b101, 0}, {0b101, kAllControllers}}));
  EXPECT_TRUE(link.core.online());
  EXPECT_FALSE(link.core.awaiting_first_status());
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
  // SealedAnswer fills the answer's mac with the bytes 1 … 6, read here lowest byte first as
  // 0x060504030201.
  EXPECT_EQ(link.core.qn_mac(), 0x060504030201u);
  EXPECT_TRUE(link.core.IsDevOnline(1));
  EXPECT_FALSE(link.core.IsDevOnline(2));
  EXPECT_TRUE(link.core.IsDevOnline(3));
  // Addresses 0 and 64 lie outside the online set 0b101.
  EXPECT_FALSE(link.core.IsDevOnline(0));
  EXPECT_FALSE(link.core.IsDevOnline(64));
  // The answer's device mask equals the configured one, so no setup command waits.
  EXPECT_FALSE(link.core.line_setup_pending());

  // The same block again reports nothing; a changed one reports the change.
  Millis now = link.core.next_poll();
  // This step only ends the pacing; the Send that follows produces the next request.
  link.core.Step(now, true);
  r = link.Send(now);
  a = link.Answer(now + 1, AnswerTo(r, 0b101, kConfigured));
  EXPECT_FALSE(a.connection.has_value());
  // After the first status, an unchanged online set gives neither a connection change nor a
  // report.
  EXPECT_TRUE(a.online_reports.empty());
  now = link.core.next_poll();
  link.core.Step(now, true);
  r = link.Send(now);
  a = link.Answer(now + 1, AnswerTo(r, 0b011, kConfigured));
  // Controller 2 up and 3 down: one report, the new set 0b011 before the old 0b101.
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0b011, 0b101}}));
}

TEST(TcpExchangeCore, PacingIs125MsIdleAnd5MsWithWorkPending) {
  Link link;
  Request r = link.Send(0);
  link.Answer(10, AnswerTo(r, 0b101, kConfigured));
  // The answer came at 10 with no messages and nothing queued, so the idle pace applies from the
  // answer time.
  EXPECT_EQ(link.core.next_poll(), 10 + kIdlePacingMs);
  // One millisecond before the pacing ends the core still paces.
  link.core.Step(10 + kIdlePacingMs - 1, true);
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
  auto a = link.core.Step(10 + kIdlePacingMs, true);
  EXPECT_EQ(link.core.state(), ExchangeState::kIdle);
  EXPECT_TRUE(a.send.empty());  // the request goes on the next step

  // An answer that delivers messages: the next poll follows quickly.
  r = link.Send(200);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  // One nine-byte controller message with msg_count 1 and batch id 4: delivered as one frame, and
  // batch 4 becomes the one to acknowledge.
  plan.messages = testsupport::ControllerMessage(1, 0x10);
  plan.msg_count = 1;
  plan.msg_id = 4;
  a = link.Answer(210, plan);
  EXPECT_EQ(a.frames.size(), 1u);
  // Delivered messages shorten the pace to kBusyPacingMs, counted from the answer time 210.
  EXPECT_EQ(link.core.next_poll(), 210 + kBusyPacingMs);

  // Queued control commands pace quickly too.
  link.core.Step(link.core.next_poll(), true);
  // Byte 6 names controller 1, which the last answer reported online, so the filter takes the
  // command.
  ASSERT_TRUE(link.core.AddControlCommand(std::vector<std::uint8_t>{0x91, 0, 0, 1, 'O', 0, 1}));
  r = link.Send(300);
  EXPECT_EQ(r.header.cmd_id, cmd::kControl);
  EXPECT_EQ(r.header.ack_msg_id, 4);  // the batch of the last answer
  auto done = AnswerTo(r, 0b101, kConfigured);
  done.result = 0;  // not done: stays queued
  link.Answer(301, done);
  // A command still queued counts as pending work, so the pace stays busy.
  EXPECT_EQ(link.core.next_poll(), 301 + kBusyPacingMs);
  EXPECT_EQ(link.core.control_queue().size(), 1u);
  // A partner with work pending paces this link quickly as well.
  link.core.Step(link.core.next_poll(), true);
  r = link.Send(400);
  // Result 1 completes the queued command and empties the queue; the trailing true is the
  // partner's pending work, which alone keeps the pace busy here.
  link.core.Step(401, true, SealedAnswer(link.cipher, AnswerTo(r, 0b101, kConfigured)), true);
  EXPECT_TRUE(link.core.control_queue().empty());
  EXPECT_EQ(link.core.next_poll(), 401 + kBusyPacingMs);
}

TEST(TcpExchangeCore, NextDueIsTheTimeOfTheNextStepWithWork) {
  Link link;
  // Opened and never stepped: at once, whatever the socket.
  EXPECT_EQ(link.core.NextDue(7, true), 7);
  // The answer does not depend on whether the socket is up.
  EXPECT_EQ(link.core.NextDue(7, false), 7);
  // Not connected: nothing but the first-status deadline.
  link.core.Step(100, false);
  // The first-status deadline counts from the first step, at 100, not from Open.
  EXPECT_EQ(link.core.NextDue(101, false), 100 + kFirstConnectDeadlineMs);
  // Connected and idle: the request goes at once.
  EXPECT_EQ(link.core.NextDue(200, true), 200);
  // The socket came up before the deadline and the core is idle, so the request is due at the
  // query time itself.
  Request r = link.Send(200);
  // Waiting: the answer time-out, before the first-status deadline.
  EXPECT_EQ(link.core.NextDue(201, true), 200 + kDefaultOfflineTimeoutMs);
  link.Answer(210, AnswerTo(r, 0b101, kConfigured));
  // Idle pacing, the first status seen: the end of the pacing alone.
  EXPECT_TRUE(link.core.idle_pacing());
  // Answer at 210 plus the idle pace gives 335, so the idle pace is 125 ms here.
  EXPECT_EQ(link.core.NextDue(211, true), 335);
  // An overdue time is returned as it stands, not moved forward to the query time.
  EXPECT_EQ(link.core.NextDue(400, true), 335);  // overdue
  link.core.Step(335, true);
  // Pacing over, socket up: the request is due at the step time.
  EXPECT_EQ(link.core.NextDue(335, true), 335);  // the request
  // An answer with a message: the next poll 5 ms later.
  r = link.Send(335);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  plan.messages = testsupport::ControllerMessage(1, 0x10);
  plan.msg_count = 1;
  plan.msg_id = 4;
  link.Answer(340, plan);
  EXPECT_FALSE(link.core.idle_pacing());
  // Answer at 340 plus the busy pace of 5 ms gives 345.
  EXPECT_EQ(link.core.NextDue(341, true), 345);
  // The socket goes while pacing: the loss and the clean-up at once, then
  // nothing until it connects again.
  link.core.RequestReconnect();
  // The requested reconnect makes the loss and its clean-up due at the query time, 342.
  EXPECT_EQ(link.core.NextDue(342, false), 342);
  link.core.Step(342, false);
  // With the loss handled and nothing queued, nullopt means no step is needed until the socket
  // returns.
  EXPECT_EQ(link.core.NextDue(343, false), std::nullopt);
  // A connected socket makes the fresh request due at once.
  EXPECT_EQ(link.core.NextDue(343, true), 343);

  // An answer that never comes: due at its time-out, then the loss.
  r = link.Send(400);
  // The time-out counts from the send at 400.
  EXPECT_EQ(link.core.NextDue(401, true), 400 + kDefaultOfflineTimeoutMs);
  auto a = link.core.Step(400 + kDefaultOfflineTimeoutMs, true);
  // At send time plus the time-out the core asks for the socket to be closed.
  ASSERT_TRUE(a.disconnect);
  // With the socket now down, the loss report is due at the query time, one millisecond after the
  // 20400 time-out.
  EXPECT_EQ(link.core.NextDue(20401, false), 20401);
}

TEST(TcpExchangeCore, NextDueWhileDisconnectedIsAtOnceForWorkToDropAndOnceAtTheDeadline) {
  const std::vector<std::uint8_t> open_door = {0x91, 0, 0, 1, 'O', 127, 127};  // broadcast
  struct Case {
    const char* name;
    std::function<void(TcpExchangeCore&)> queue;
  } cases[] = {
      {"control command", [&](TcpExchangeCore& c) { ASSERT_TRUE(c.AddControlCommand(open_door)); }},
      {"init list",
       [](TcpExchangeCore& c) {
         // An init list is queued work as well, which a disconnected core has to drop.
         const std::vector<kavrin::command::CommandString> list = {{0x91, 1, 1}};
         ASSERT_TRUE(c.StartInit(list, false, false, 1, 1, 1, 9));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    // The first unconnected step at 0 starts the deadline, so it falls at kFirstConnectDeadlineMs
    // itself.
    link.core.Step(0, false);
    ASSERT_EQ(link.core.NextDue(10, false), kFirstConnectDeadlineMs);
    c.queue(link.core);
    // Work queued while disconnected is due at once so that a step can drop it.
    EXPECT_EQ(link.core.NextDue(10, false), 10);
    link.core.Step(10, false);
    // Once the work is dropped, only the deadline is left.
    EXPECT_EQ(link.core.NextDue(11, false), kFirstConnectDeadlineMs);
  }
  // The first-status deadline passes unconnected: the loss is due at once,
  // then nothing.
  Link link;
  link.core.Step(0, false);
  // The step at the deadline only marks it passed; the loss is reported on the next step.
  link.core.Step(kFirstConnectDeadlineMs, false);
  EXPECT_EQ(link.core.NextDue(kFirstConnectDeadlineMs + 1, false), kFirstConnectDeadlineMs + 1);
  const auto a = link.core.Step(kFirstConnectDeadlineMs + 1, false);
  EXPECT_EQ(a.connection, false);
  // After the loss, nothing more is due while the socket stays down.
  EXPECT_EQ(link.core.NextDue(kFirstConnectDeadlineMs + 2, false), std::nullopt);
}

TEST(TcpExchangeCore, EveryFifthPlainPollIsAStatusRequest) {
  Link link;
  Millis now = 0;
  std::vector<int> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(link.Round(now).header.cmd_id);
  // Id 0 is the plain poll and 27 the status request, so rounds 5 and 10 ask for status.
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 0, 0, 27, 0, 0, 0, 0, 27}));

  // A control command in between does not reset the count.
  ASSERT_TRUE(link.core.AddControlCommand(std::vector<std::uint8_t>{0x91, 0, 0, 0, 0, 0, 0}));
  ids.clear();
  for (int i = 0; i < 6; ++i) ids.push_back(link.Round(now).header.cmd_id);
  // Id 7 is the control command; four plain polls follow and the fifth request after them is the
  // status, so the control round did not advance the poll count.
  EXPECT_EQ(ids, (std::vector<int>{7, 0, 0, 0, 0, 27}));
}

TEST(TcpExchangeCore, StatusAnswerOfSize89CarriesMultimasterWordsAndVersion) {
  Link link;
  Millis now = 0;
  // Four plain rounds make the fifth request the status request.
  for (int i = 0; i < 4; ++i) link.Round(now);
  Request r = link.Send(now);
  ASSERT_EQ(r.header.cmd_id, cmd::kStatus);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  // 89 data bytes: the words are 8 bytes apiece from offset 45, so words[3] sits at 45 + 3 × 8 =
  // 69 and qme_word follows at 77, then a flag byte at 85 and the 16-bit version at 86, all
  // little-endian.
  plan.data.assign(89, 0);
  WriteLe64(plan.data, 45, 0x11);
  WriteLe64(plan.data, 69, 0x44);
  WriteLe64(plan.data, 77, 0x77);
  plan.data[85] = 0b11;  // state flag false, version follows
  WriteLe16(plan.data, 86, 0x0305);
  auto a = link.Answer(now + 1, plan);
  ASSERT_TRUE(a.qn_online.has_value());
  EXPECT_EQ(a.qn_online->words[0], 0x11u);
  EXPECT_EQ(a.qn_online->words[3], 0x44u);
  EXPECT_EQ(a.qn_online->qme_word, 0x77u);
  EXPECT_FALSE(a.qn_online->state_flag);
  EXPECT_EQ(a.qn_online->firmware_version, 0x0305);

  // Size 80 changes nothing.
  for (int i = 0; i < 5; ++i) {
    now = link.core.next_poll();
    link.core.Step(now, true);
    r = link.Send(now);
    plan = AnswerTo(r, 0b101, kConfigured);
    // Only the status request gets 80 bytes; polls get no data, and none of these five answers
    // yields qn_online.
    if (r.header.cmd_id == cmd::kStatus) plan.data.assign(80, 0);
    a = link.Answer(now + 1, plan);
    EXPECT_FALSE(a.qn_online.has_value());
  }
}

TEST(TcpExchangeCore, AnUnmatchedAnswerKeepsTheLinkWaiting) {
  Link link(/*log=*/true);
  Request r = link.Send(0);
  auto wrong = AnswerTo(r, 0b101, kConfigured);
  // 7 is not the poll id 0 that was sent, so the answer is logged and dropped.
  wrong.cmd_id = 7;
  auto a = link.Answer(10, wrong);
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  EXPECT_FALSE(a.connection.has_value());
  EXPECT_TRUE(a.online_reports.empty());
  EXPECT_NE(std::find(a.log.begin(), a.log.end(),
                      "Error(Addr = 3): Rx.Header.A_CmdId = 7, Tx.Header.CmdId = 0"),
            a.log.end());
  // Nothing arrived in this pass.
  a = link.core.Step(20, true);
  // A step with no bytes read logs one wait time-out line and keeps waiting.
  EXPECT_EQ(a.log, (std::vector<std::string>{"(Addr = 3): WaitForDataTimeOut"}));
  // Bit 7 of A_CmdId is ignored (a sub-link's ids carry it).
  auto right = AnswerTo(r, 0b101, kConfigured);
  // 0x80 differs from the sent id 0 only in bit 7.
  right.cmd_id = 0x80;
  a = link.Answer(30, right);
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
  EXPECT_TRUE(a.connection.value_or(false));
}

TEST(TcpExchangeCore, AnswerTimeOutDropsTheConnectionReportsTheLossAndReconnects) {
  Link link(/*log=*/true);
  Millis now = 0;
  link.Round(now);
  ASSERT_TRUE(link.core.online());
  const Millis sent = now;
  link.Send(sent);
  // One millisecond before the time-out nothing happens.
  auto a = link.core.Step(sent + kDefaultOfflineTimeoutMs - 1, true);
  EXPECT_FALSE(a.disconnect);
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  // At exactly send time plus the time-out the core asks for the socket to close and returns to
  // idle.
  a = link.core.Step(sent + kDefaultOfflineTimeoutMs, true);
  EXPECT_TRUE(a.disconnect);
  EXPECT_EQ(a.log, (std::vector<std::string>{"Addr = 3: DisConnectTimeout"}));
  EXPECT_EQ(link.core.state(), ExchangeState::kIdle);

  // The socket is gone: the loss is reported once, with the online set.
  a = link.core.Step(sent + kDefaultOfflineTimeoutMs + 5, false);
  // The next unconnected step reports the loss: nobody online now, controllers 1 and 3 before.
  ASSERT_TRUE(a.connection.has_value());
  EXPECT_FALSE(*a.connection);
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0, 0b101}}));
  EXPECT_FALSE(link.core.online());
  EXPECT_FALSE(link.core.IsDevOnline(1));
  // A second unconnected step repeats nothing.
  a = link.core.Step(sent + kDefaultOfflineTimeoutMs + 10, false);
  EXPECT_FALSE(a.connection.has_value());
  EXPECT_TRUE(a.online_reports.empty());

  // Connected again: a fresh request, and the first block is reported even
  // though it equals the one before the loss.
  now = sent + kDefaultOfflineTimeoutMs + 20;
  Request r = link.Send(now);
  // No batch is acknowledged on a fresh connection.
  EXPECT_EQ(r.header.ack_msg_id, kNoMessageId);
  a = link.Answer(now + 1, AnswerTo(r, 0b101, kConfigured));
  EXPECT_TRUE(a.connection.value_or(false));
  // The first block after reconnecting is reported once against an empty set, not twice as on the
  // very first connect.
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0b101, 0}}));
}

TEST(TcpExchangeCore, ANetworkControllerThatNeverAnswersIsReportedOfflineAfter25s) {
  Link link;
  // Unreachable: the socket never connects.
  for (Millis t = 0; t < kFirstConnectDeadlineMs; t += 1000) {
    // Steps every second up to, but not including, the deadline report nothing.
    auto a = link.core.Step(t, false);
    EXPECT_FALSE(a.connection.has_value()) << t;
  }
  // The step at the deadline only marks it; the report comes on the step after.
  link.core.Step(kFirstConnectDeadlineMs, false);  // the deadline passes
  auto a = link.core.Step(kFirstConnectDeadlineMs + 5, false);
  ASSERT_TRUE(a.connection.has_value());
  EXPECT_FALSE(*a.connection);
  // The network and every configured controller go offline.
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0, kConfigured}}));
  // The wait for a first status ends once the loss is reported.
  EXPECT_FALSE(link.core.awaiting_first_status());
  // Once only.
  a = link.core.Step(kFirstConnectDeadlineMs + 60000, false);
  // Even a minute later there is no second report.
  EXPECT_FALSE(a.connection.has_value());

  // A QN that accepts but never answers is dropped after 20 s and reported
  // with its configured controllers then, once.
  Link silent;
  // The request is sent at 1000 and never answered.
  silent.Send(1000);
  auto b = silent.core.Step(1000 + kDefaultOfflineTimeoutMs - 1, true);
  EXPECT_FALSE(b.disconnect);
  b = silent.core.Step(1000 + kDefaultOfflineTimeoutMs, true);
  EXPECT_TRUE(b.disconnect);
  b = silent.core.Step(1000 + kDefaultOfflineTimeoutMs + 5, false);
  // No status was ever seen, so every configured controller, 0b111, is reported gone.
  EXPECT_EQ(b.online_reports, (std::vector<OnlineReport>{{0, kConfigured}}));
  // Past the first-status deadline of this link no second report follows.
  b = silent.core.Step(1000 + kFirstConnectDeadlineMs + 5, false);
  EXPECT_TRUE(b.online_reports.empty());
}

TEST(TcpExchangeCore, WhileSuspendedMessagesAreKeptAndArriveAfterResume) {
  Link link;
  Millis now = 0;
  link.Round(now);
  // Suspended before the request goes out, so its answer's messages are held back.
  link.core.SetSuspended(true);
  Request r = link.Send(now);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  plan.messages = testsupport::ControllerMessage(1, 0x22);
  plan.msg_count = 1;
  plan.msg_id = 9;
  auto a = link.Answer(now + 1, plan);
  // While suspended nothing is handed out and batch 9 is not taken for acknowledgement.
  EXPECT_TRUE(a.frames.empty());
  EXPECT_EQ(link.core.ack_msg_id(), kNoMessageId);
  now = link.core.next_poll();
  link.core.Step(now, true);
  r = link.Send(now);
  EXPECT_EQ(r.header.ack_msg_id, kNoMessageId);  // the QN keeps the batch

  link.core.SetSuspended(false);
  // The controller sends the same batch again under the new request's id and number.
  plan.cmd_id = r.header.cmd_id;
  plan.cmd_no = r.header.cmd_no;
  a = link.Answer(now + 1, plan);  // sent again
  ASSERT_EQ(a.frames.size(), 1u);
  // Resumed, the message sent again comes out whole.
  EXPECT_EQ(a.frames[0], testsupport::ControllerMessage(1, 0x22));
  now = link.core.next_poll();
  link.core.Step(now, true);
  r = link.Send(now);
  // Only now is batch 9 acknowledged.
  EXPECT_EQ(r.header.ack_msg_id, 9);
}

TEST(TcpExchangeCore, MalformedBatchesAreAcknowledgedSoTheLineCannotStall) {
  Link link;
  Millis now = 0;
  link.Round(now);
  Request r = link.Send(now);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  plan.qn_messages = {5, 1, 2};  // fits neither QN record layout
  plan.msg_id = 12;
  auto a = link.Answer(now + 1, plan);
  EXPECT_TRUE(a.frames.empty());
  // The batch is acknowledged even though nothing was delivered.
  EXPECT_EQ(link.core.ack_msg_id(), 12);
  // QN records are delivered as 0xFE frames.
  now = link.core.next_poll();
  link.core.Step(now, true);
  r = link.Send(now);
  plan = AnswerTo(r, 0b101, kConfigured);
  // One 8-byte record with count 1 fits the layout.
  plan.qn_messages = {1, 2, 3, 4, 5, 6, 7, 8};
  plan.qn_msg_count = 1;
  plan.msg_id = 13;
  a = link.Answer(now + 1, plan);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0], (std::vector<std::uint8_t>{0xFE, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A QN record count that disagrees with its area: the whole records go to
// the decoder, the rest is logged with its bytes, the batch acknowledged.
TEST(TcpExchangeCore, QnRecordsThatCameWholeAreDeliveredAndTheRestLogged) {
  Link link(true);
  Millis now = 0;
  link.Round(now);
  const Request r = link.Send(now);
  auto plan = AnswerTo(r, 0b101, kConfigured);
  // 11 bytes hold one 8-byte record and 3 left over, while a count of 2 would need 16.
  plan.qn_messages = {1, 2, 3, 4, 5, 6, 7, 8, 0x31, 0x32, 0x33};
  plan.qn_msg_count = 2;
  plan.msg_id = 21;
  const auto a = link.Answer(now + 1, plan);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0], (std::vector<std::uint8_t>{0xFE, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(link.core.ack_msg_id(), 21);
  // The log names the count, the area size, how many records were delivered and the leftover bytes
  // in HexText form.
  EXPECT_NE(std::find(a.log.begin(), a.log.end(),
                      "Error(Addr = 3): QNMsgCount 2 does not fit 11 bytes of 8-byte records; 1 "
                      "delivered, 3 bytes left over: 31 32 33 "),
            a.log.end());
}

// The message area may fill the whole answer. At 799 and 800 body bytes
// every message is delivered and the batch acknowledged; 801 bytes is no
// answer at all (larger than any frame) and is never read.
TEST(TcpExchangeCore, AMessageAreaUpToTheFullAnswerIsDeliveredAndAcknowledged) {
  struct Case {
    std::size_t body, controller_messages, qn_records;
    bool delivered;
  };
  // Body bytes are 9 per controller message plus 8 per QN record: 7 × 9 + 92 × 8 = 799, 8 × 9 + 91
  // × 8 = 800, 100 × 8 = 800, and 9 + 99 × 8 = 801.
  for (const Case c : {Case{799, 7, 92, true}, Case{800, 8, 91, true}, Case{800, 0, 100, true},
                       Case{801, 1, 99, false}}) {
    // Checks the table itself, so a mistyped case fails here and not as a wrong frame count.
    ASSERT_EQ(c.controller_messages * 9 + c.qn_records * 8, c.body);
    Link link;
    Millis now = 0;
    link.Round(now);
    const Request r = link.Send(now);
    auto plan = AnswerTo(r, 0b101, kConfigured);
    for (std::size_t i = 0; i < c.controller_messages; ++i) {
      const auto m = testsupport::ControllerMessage(1, static_cast<std::uint8_t>(i));
      plan.messages.insert(plan.messages.end(), m.begin(), m.end());
    }
    // Every record byte is 0x21; only their number matters here.
    plan.qn_messages.assign(c.qn_records * 8, 0x21);
    plan.msg_count = static_cast<std::uint16_t>(c.controller_messages);
    plan.qn_msg_count = static_cast<std::uint16_t>(c.qn_records);
    plan.msg_id = 42;
    const auto a = link.Answer(now + 1, plan);
    if (c.delivered) {
      // Each message and each record comes out as a frame of its own.
      EXPECT_EQ(a.frames.size(), c.controller_messages + c.qn_records) << c.body;
      EXPECT_EQ(link.core.ack_msg_id(), 42) << c.body;
    } else {
      EXPECT_TRUE(a.frames.empty()) << c.body;
      // The 801-byte answer is not taken, so batch 42 is never acknowledged.
      EXPECT_NE(link.core.ack_msg_id(), 42) << c.body;
    }
  }
}

TEST(TcpExchangeCore, SplitAndCoalescedAnswersAreReassembled) {
  Link link;
  Request r = link.Send(0);
  auto bytes = SealedAnswer(link.cipher, AnswerTo(r, 0b101, kConfigured));
  const std::span<const std::uint8_t> all(bytes);
  // The first 20 bytes are not yet a whole frame, so the core keeps waiting.
  link.core.Step(1, true, all.first(20));
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  link.core.Step(2, true, all.subspan(20, 30));
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  // The rest completes the frame, which is checked, matched and taken.
  auto a = link.core.Step(3, true, all.subspan(50));
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
  EXPECT_TRUE(a.connection.value_or(false));

  // A stale answer and the right one in one read: the right one is taken.
  link.core.Step(link.core.next_poll(), true);
  r = link.Send(500);
  auto stale = AnswerTo(r, 0b101, kConfigured);
  stale.cmd_id = 13;
  // 13 differs from the sent id; nonces 3 and 4 seal the two frames differently.
  auto both = SealedAnswer(link.cipher, stale, 3);
  const auto right = SealedAnswer(link.cipher, AnswerTo(r, 0b111, kConfigured), 4);
  both.insert(both.end(), right.begin(), right.end());
  a = link.core.Step(501, true, both);
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
  // Only the matching answer counts: the report moves from 0b101 to 0b111.
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0b111, 0b101}}));
}

TEST(TcpExchangeCore, ALateCopyOfThePreviousAnswerHandsNothingOverTwice) {
  Link link;
  Millis now = 0;
  link.Round(now);
  Request r = link.Send(now);
  auto previous = AnswerTo(r, 0b101, kConfigured);
  previous.messages = testsupport::ControllerMessage(1, 0x22);
  previous.msg_count = 1;
  previous.msg_id = 4;
  ASSERT_EQ(link.Answer(now + 1, previous).frames.size(), 1u);
  now = link.core.next_poll();
  link.core.Step(now, true);
  r = link.Send(now);
  ASSERT_EQ(r.header.cmd_id, previous.cmd_id) << "polls share their id";
  // The command numbers differ, so only cmd_no tells the late copy from the current answer.
  ASSERT_NE(r.header.cmd_no, previous.cmd_no);

  // The previous answer again, then the answer to this request, in one read.
  auto both = SealedAnswer(link.cipher, previous, 5);
  const auto right = SealedAnswer(link.cipher, AnswerTo(r, 0b101, kConfigured), 6);
  both.insert(both.end(), right.begin(), right.end());
  const auto a = link.core.Step(now + 1, true, both);
  // The copy's message is not delivered a second time, and the current answer is still taken.
  EXPECT_TRUE(a.frames.empty());
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
}

TEST(TcpExchangeCore, AnImpossibleFrameSizeResetsTheConnection) {
  Link link;
  Request r = link.Send(0);
  auto plan = AnswerTo(r);
  plan.data.assign(10, 0);
  auto bytes = SealedAnswer(link.cipher, plan);
  // Announce far more answer data than any answer holds, then reseal.
  ASSERT_TRUE(link.cipher.Check(bytes));
  WriteLe16(bytes, 19, 5000);
  link.cipher.Seal(bytes, MakeNonce(5, 6));
  auto a = link.core.Step(1, true, bytes);
  // A size that no frame can have drops the connection instead of waiting for more bytes.
  EXPECT_TRUE(a.disconnect);
  EXPECT_EQ(link.core.state(), ExchangeState::kIdle);
  a = link.core.Step(2, false);
  EXPECT_FALSE(a.connection.value_or(true));  // reported lost (it was awaiting)
}

TEST(TcpExchangeCore, AFrameUnderAnotherKeyIsIgnored) {
  Link link;
  Request r = link.Send(0);
  // A key from another password and base: the core's check fails and the frame is dropped without
  // a report.
  const FrameCipher other(DeriveFrameKey(0x99, 0));
  auto a = link.core.Step(1, true, SealedAnswer(other, AnswerTo(r)));
  EXPECT_EQ(link.core.state(), ExchangeState::kWaiting);
  EXPECT_FALSE(a.connection.has_value());
  // The properly sealed answer that follows is still taken.
  a = link.Answer(2, AnswerTo(r, 0b101, kConfigured));
  EXPECT_EQ(link.core.state(), ExchangeState::kPacing);
}

TEST(TcpExchangeCore, DifferingLineSettingsSendTheSetupCommand) {
  Link link;
  Request r = link.Send(0);
  link.Answer(1, AnswerTo(r, 0b101, /*device_mask=*/0b1));  // QN runs another mask
  EXPECT_TRUE(link.core.line_setup_pending());
  link.core.Step(link.core.next_poll(), true);
  r = link.Send(200);
  // The setup takes the place of the poll.
  EXPECT_EQ(r.header.cmd_id, cmd::kLineSetup);
  LineParameters line;
  line.device_mask = kConfigured;
  const auto setup = EncodeQnSetup(line);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>(setup.begin(), setup.end()));
  link.Answer(201, AnswerTo(r, 0b101, kConfigured));
  // An answer showing the configured mask clears the pending setup.
  EXPECT_FALSE(link.core.line_setup_pending());
}

TEST(TcpExchangeCore, ClockRequestGoesOutOnce) {
  Link link;
  Millis now = 0;
  link.Round(now);
  const tarvo::CivilTime clock{2026, 12, 1};
  // The clock command goes out on the next request, carrying EncodeClock's data.
  link.core.RequestClock(clock);
  Request r = link.Round(now);
  EXPECT_EQ(r.header.cmd_id, cmd::kClock);
  const auto data = EncodeClock(clock);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>(data.begin(), data.end()));
  // Once answered, it is not sent again: the next round is back to polls.
  EXPECT_NE(link.Round(now).header.cmd_id, cmd::kClock);
}

// ---- control commands

std::vector<std::uint8_t> Command(std::uint8_t b3, char code, std::uint8_t b5, std::uint8_t b6) {
  // Builds a seven-byte control command: the lead 0x91 0x00 0x00, then bytes 3 to 6; in the cases
  // below the letter sits in byte 4, byte 6 names the controller, and 127 in bytes 5 and 6 makes a
  // broadcast.
  return {0x91, 0x00, 0x00, b3, static_cast<std::uint8_t>(code), b5, b6};
}

TEST(TcpExchangeCore, ControlCommandFilter) {
  Link link;
  Millis now = 0;
  // The round leaves controllers 1 and 3 online, which the filter cases rely on.
  link.Round(now, 0b101);  // controllers 1 and 3 online
  struct Case {
    const char* what;
    std::vector<std::uint8_t> command;
    bool accepted;
  };
  // 26 bytes, one more than the filter takes.
  std::vector<std::uint8_t> too_long = Command(0, 'O', 0, 1);
  too_long.resize(26, 0x01);
  std::vector<std::uint8_t> bad_lead = Command(0, 'O', 0, 1);
  bad_lead[1] = 0x05;
  // A command for a controller also needs byte 5 zero, even when byte 6 names an online
  // controller; broadcasts and all-zero commands pass whatever is online.
  const Case cases[] = {
      {"online controller", Command(0, 'O', 0, 1), true},
      {"offline controller", Command(0, 'O', 0, 2), false},
      {"unknown address", Command(0, 'O', 0, 64), false},
      {"online controller, byte 5 set", Command(0, 'O', 1, 1), false},
      {"broadcast", Command(1, 'O', 127, 127), true},
      {"bytes 3 to 6 zero", Command(0, '\0', 0, 0), true},
      {"longer than 25 bytes", too_long, false},
      {"not 0x91 0x00 0x00", bad_lead, false},
      {"shorter than 7 bytes", {0x91, 0, 0, 0, 0, 0}, false},
      {"broadcast baud rate, 6 bytes", Bytes(kavrin::command::BuildSetBaudRate(kEveryone, 38400)),
       true},
      {"broadcast clock, 12 bytes",
       Bytes(kavrin::command::BuildSetDateTime(kEveryone, {2025, 6, 15, 12, 30, 0})), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(link.core.ControlCommandAllowed(c.command), c.accepted) << c.what;

  // Offline link: only broadcasts and zero-addressed commands pass.
  Link offline;
  // This link was never stepped, so no controller is online: the addressed command is refused and
  // the broadcast queued.
  EXPECT_FALSE(offline.core.AddControlCommand(Command(0, 'O', 0, 1)));
  EXPECT_TRUE(offline.core.AddControlCommand(Command(1, 'O', 127, 127)));
}

TEST(TcpExchangeCore, IdenticalQueriesQueueOnce) {
  Link link;
  const auto v = Command(0, 'V', 127, 127);
  EXPECT_TRUE(link.core.AddControlCommand(v));
  // An identical 'V' query already in the queue is refused.
  EXPECT_FALSE(link.core.AddControlCommand(v));
  EXPECT_TRUE(link.core.AddControlCommand(Command(0, 'F', 127, 127)));
  EXPECT_FALSE(link.core.AddControlCommand(Command(0, 'F', 127, 127)));
  // Other commands may repeat.
  EXPECT_TRUE(link.core.AddControlCommand(Command(0, 'O', 127, 127)));
  // Identical 'O' commands are both queued.
  EXPECT_TRUE(link.core.AddControlCommand(Command(0, 'O', 127, 127)));
  // "G" queries with byte 7 = 0 count too; with byte 7 set they repeat.
  auto g = Command(0, 'G', 127, 127);
  g.push_back(0);
  EXPECT_TRUE(link.core.AddControlCommand(g));
  EXPECT_FALSE(link.core.AddControlCommand(g));
  g[7] = 1;
  EXPECT_TRUE(link.core.AddControlCommand(g));
  EXPECT_TRUE(link.core.AddControlCommand(g));
  // Queued: V, F, two O, G with byte 7 = 0, and two G with byte 7 = 1, seven in all.
  EXPECT_EQ(link.core.control_queue().size(), 7u);
  // Numbered 2, 3, … in queue order.
  EXPECT_EQ(link.core.control_queue().front().cmd_no, 2);
  // Numbers start at 2 and rise by one per queued command, so the seventh is 8.
  EXPECT_EQ(link.core.control_queue().back().cmd_no, 8);
}

TEST(TcpExchangeCore, ControlCommandListsArePackedUpTo500Bytes) {
  Link link;
  std::vector<CommandString> commands;
  for (int i = 0; i < 30; ++i) {
    auto c = Command(1, 'O', 127, 127);
    // Each command is padded to 25 bytes, the most the filter takes.
    c.resize(25, static_cast<std::uint8_t>(i));
    commands.emplace_back(c);
  }
  commands.emplace_back(Command(0, 'O', 0, 9));  // refused: controller 9 is not online
  // 30 of the 31 commands are taken.
  EXPECT_EQ(link.core.AddControlCommands(commands), 30u);
  // 19 strings of 25 make 475; the 20th would pass 500 with its 10 spare.
  ASSERT_EQ(link.core.control_queue().size(), 2u);
  EXPECT_EQ(link.core.control_queue()[0].strings.size(), 19u);
  // The remaining 11 strings, 275 bytes, fit in one command.
  EXPECT_EQ(link.core.control_queue()[1].strings.size(), 11u);

  // The head goes out as command 7 and leaves the queue when done.
  Request r = link.Send(0);
  EXPECT_EQ(r.header.cmd_id, cmd::kControl);
  EXPECT_EQ(r.header.cmd_no, link.core.control_queue()[0].cmd_no);
  // The request data equals the head's Packed() bytes.
  EXPECT_EQ(r.data, link.core.control_queue()[0].Packed());
  // Result 1 completes the head and removes it from the queue.
  link.Answer(1, AnswerTo(r, 0, 0));
  EXPECT_EQ(link.core.control_queue().size(), 1u);
}

TEST(TcpExchangeCore, LosingTheConnectionEmptiesTheControlQueue) {
  Link link;
  ASSERT_TRUE(link.core.AddControlCommand(Command(1, 'O', 127, 127)));
  // The queued broadcast was taken while offline, and the first unconnected step drops it.
  link.core.Step(0, false);
  EXPECT_TRUE(link.core.control_queue().empty());
}

// ---- initialization

TEST(TcpExchangeCore, InitCommandsArePackedAndCut) {
  CommandNumbers numbers;
  const std::vector<CommandString> strings = {
      {0x91, 0x01, 1}, {0x91, 0x02, 1}, {0x91, 0xFF, 1}, {0x91, 0x03, 1}, {0x91, 0x04, 1}};
  // Strings are packed end to end, the 0x91 0xFF string is cut off and sent alone, and an empty
  // end command closes the list: four commands.
  const auto commands = PackInitCommands(strings, true, numbers);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].cmd_id, cmd::kInitFirst);
  EXPECT_EQ(commands[0].packed, (std::vector<std::uint8_t>{0x91, 1, 1, 0x91, 2, 1}));
  EXPECT_EQ(commands[1].cmd_id, cmd::kInitNext);  // the section string stands alone
  EXPECT_EQ(commands[1].packed, (std::vector<std::uint8_t>{0x91, 0xFF, 1}));
  EXPECT_EQ(commands[2].packed, (std::vector<std::uint8_t>{0x91, 3, 1, 0x91, 4, 1}));
  EXPECT_EQ(commands[3].cmd_id, cmd::kInitEnd);
  EXPECT_TRUE(commands[3].packed.empty());
  EXPECT_EQ(commands[0].lead, 1);
  // The four commands take consecutive numbers from the CommandNumbers passed in, 65 to 68; the
  // second call below goes on from the same counter.
  EXPECT_EQ(commands[0].cmd_no, 65);
  EXPECT_EQ(commands[3].cmd_no, 68);

  // Size cut: a new command when packed + next + 10 would reach 800.
  std::vector<std::uint8_t> twenty(20, 0x10);
  twenty[0] = 0x91;
  const std::vector<CommandString> big(40, CommandString(twenty));
  const auto cut = PackInitCommands(big, false, numbers);
  // The 40 strings of 20 bytes split into 39 for the first command and 1 for the second.
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].packed.size(), 780u);  // 780 + 20 + 10 >= 800 cuts
  EXPECT_EQ(cut[1].packed.size(), 20u);
}

TEST(TcpExchangeCore, AnInitListRunsCommandByCommandAndEnds) {
  Link link;
  Millis now = 0;
  link.Round(now);
  const std::vector<CommandString> list = {{0x91, 1, 1}, {0x91, 0xFF, 1}};
  ASSERT_TRUE(link.core.StartInit(list, false, false, 0b1, 1, 1, 77));
  EXPECT_TRUE(link.core.InitRunning());
  // The list packs into three commands (first, the section string alone, end), each counted at
  // kInitCommandSizeEstimate.
  EXPECT_EQ(link.core.InitCmdSize(), 3 * kInitCommandSizeEstimate);
  std::vector<int> ids;
  std::vector<InitItemEnd> ended;
  bool asked_again = false;
  for (int i = 0; i < 6 && link.core.InitRunning(); ++i) {
    Request r = link.Send(now);
    ids.push_back(r.header.cmd_id);
    auto plan = AnswerTo(r, 0b101, kConfigured);
    // The first kInitNext answer says not done, so the core asks again before moving on.
    if (r.header.cmd_id == cmd::kInitNext && !asked_again) {
      plan.result = 0;  // not done yet: ask again
      asked_again = true;
    }
    if (r.header.cmd_id != cmd::kPoll) {
      // Each init request's data begins with byte 0; the ask-again request has no data at all.
      EXPECT_EQ(r.data.empty() ? -1 : r.data[0], r.header.cmd_id == cmd::kInitAskAgain ? -1 : 0);
    }
    auto a = link.Answer(now + 1, plan);
    ended.insert(ended.end(), a.init_ended.begin(), a.init_ended.end());
    now = link.core.next_poll();
    link.core.Step(now, true);
  }
  // Four requests: the first, the next one refused once, the ask-again, and the end.
  EXPECT_EQ(ids, (std::vector<int>{4, 2, 6, 3}));
  // The list's end is reported once, after its last command.
  EXPECT_EQ(ended, (std::vector<InitItemEnd>{{77, 1, 1, 0}}));
  EXPECT_FALSE(link.core.InitRunning());
  // With no list left, the init counts as finished.
  EXPECT_TRUE(link.core.InitFinished());
}

TEST(TcpExchangeCore, BreakInitEndsEveryListAsFailed) {
  Link link;
  const std::vector<CommandString> first = {{0x91, 1, 1}}, second = {{0x91, 2, 1}};
  ASSERT_TRUE(link.core.StartInit(first, false, false, 0b11, 1, 0, 5));
  ASSERT_TRUE(link.core.StartInit(second, false, false, 0b100, 4, 0, 6));
  EXPECT_FALSE(link.core.InitFinished());
  // Both lists, the running one and the waiting one, end failed in the order they were started.
  const auto ended = link.core.BreakInit();
  EXPECT_EQ(ended, (std::vector<InitItemEnd>{{5, 1, 0, 0b11}, {6, 4, 0, 0b100}}));
  EXPECT_FALSE(link.core.InitRunning());
  // A second break has nothing left to end.
  EXPECT_TRUE(link.core.BreakInit().empty());

  // A deferred list waits for SetInInit; a lost connection breaks it off.
  ASSERT_TRUE(link.core.StartInit(first, false, true, 0b1, 1, 0, 8));
  // The third argument true defers the list, so it does not run yet.
  EXPECT_FALSE(link.core.InitRunning());
  link.core.SetInInit();
  EXPECT_TRUE(link.core.InitRunning());
  // An unconnected step ends the running list.
  auto a = link.core.Step(0, false);
  EXPECT_EQ(a.init_ended, (std::vector<InitItemEnd>{{8, 1, 0, 0b1}}));
}

// ---- master and child

TEST(TcpExchangeCore, MasterAndChildSwapTurnsOnlyWhenTheHolderIsNotWaiting) {
  using S = ExchangeState;
  struct Case {
    bool child_turn;
    S master, child;
    bool next;
  };
  // Each row reads: the child holds the turn, master state, child state, child's turn next. The
  // holder keeps the turn only while it waits; in row two the master, pacing, hands the turn to
  // the child.
  const Case cases[] = {
      {false, S::kIdle, S::kWaiting, true},   {false, S::kPacing, S::kIdle, true},
      {false, S::kWaiting, S::kIdle, false},  {true, S::kIdle, S::kIdle, false},
      {true, S::kWaiting, S::kPacing, false}, {true, S::kIdle, S::kWaiting, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextTurnIsChild(c.child_turn, c.master, c.child), c.next)
        << c.child_turn << " " << int(c.master) << " " << int(c.child);
}

TEST(TcpExchangeCore, ASubLinkMarksItsCommandIdsAndAddressesItsMaster) {
  ExchangeConfig c;
  c.addr = 9;
  c.sub_link = true;
  c.master_addr = 3;
  TcpExchangeCore sub(c, testsupport::FrameKeyFor(testsupport::kTestPass),
                      testsupport::CountingNonces());
  std::array<std::uint8_t, kSubnetTableSize> table{};
  table.fill(0xFF);
  // The same table, 4101 and mask 0b11 are expected back in the setup request EncodeSubnetSetup
  // builds.
  sub.SetSubnet(table, 4101, 0b11);
  sub.Open();
  const auto cipher = testsupport::CipherFor(testsupport::kTestPass);
  auto a = sub.Step(0, true);
  auto r = OpenRequest(cipher, a.send);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.cmd_id, cmd::kPoll | cmd::kSubLinkBit);
  // mm_addr is the master's address 3 minus 1, that is 2, with bit 7 set, not one derived from
  // this link's own address 9.
  EXPECT_EQ(r->header.mm_addr, 2 ^ 0x80);
  // The answer echoes the id with bit 7 and is taken; the sub-network setup
  // differs, so it is sent next.
  auto plan = AnswerTo(*r, 0b1, 0b11);
  // The answer's mask 0b11 differs from what the sub-link wants for its sub-network, so a setup
  // waits.
  a = sub.Step(1, true, SealedAnswer(cipher, plan));
  EXPECT_EQ(sub.state(), ExchangeState::kPacing);
  EXPECT_TRUE(sub.line_setup_pending());
  sub.Step(sub.next_poll(), true);
  // The step at next_poll ends the pacing; the step one millisecond later sends the setup.
  a = sub.Step(sub.next_poll() + 1, true);
  r = OpenRequest(cipher, a.send);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.cmd_id, cmd::kLineSetup | cmd::kSubLinkBit);
  EXPECT_EQ(r->data, EncodeSubnetSetup(0b11, 4101, table));
}

}  // namespace

// ---- hardening: nothing may hold up the line, and no secret reaches a log

namespace hardening {

using kavrin::command::CommandString;

// One newline after each line, so a byte pattern cannot match across two lines and a search can
// anchor on a line start.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

TEST(TcpExchangeCore, ARefusedControlCommandIsDroppedAfterThreeAttemptsAndLogged) {
  Link link;
  Millis now = 0;
  link.Round(now, 0b101);
  // Both commands address online controllers, 1 and 3, so both are queued.
  const auto open_door = Command(0, 'O', 0, 1);
  const auto open_other = Command(0, 'O', 0, 3);
  ASSERT_TRUE(link.core.AddControlCommand(open_door));
  ASSERT_TRUE(link.core.AddControlCommand(open_other));
  std::vector<int> ids;
  std::vector<std::string> diagnostics;
  for (int i = 0; i < 6; ++i) {
    const Request r = link.Send(now);
    ids.push_back(r.header.cmd_id);
    auto plan = AnswerTo(r, 0b101, kConfigured);
    // The network controller refuses the first command, takes the second.
    if (r.header.cmd_id == cmd::kControl && r.data == open_door) plan.result = 0;
    auto a = link.Answer(now + 1, plan);
    // Only refusals that end a command leave a diagnostic, so three refusals give one.
    diagnostics.insert(diagnostics.end(), a.diagnostics.begin(), a.diagnostics.end());
    now = link.core.next_poll();
    link.core.Step(now, true);
  }
  // Three refusals, then the status request that was due, then the next command.
  EXPECT_EQ(ids, (std::vector<int>{7, 7, 7, 27, 7, 0}));
  EXPECT_TRUE(link.core.control_queue().empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("control command refused 3 times, dropped"), std::string::npos)
      << diagnostics[0];
  // 79 is the letter 'O' (0x4F), and the bytes in brackets are the command as sent.
  EXPECT_NE(diagnostics[0].find("command 79 to controller 1 (91 00 00 00 4F 00 01 )"),
            std::string::npos)
      << diagnostics[0];
}

TEST(TcpExchangeCore, QueuedCommandsDoNotStarveTheStatusRequest) {
  Link link;
  Millis now = 0;
  // The broadcast passes the filter with no controller online.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(link.core.AddControlCommand(Command(1, 'O', 127, 127)));
  std::vector<int> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(link.Round(now).header.cmd_id);
  // Twelve commands take twelve rounds, with status requests at rounds 5 and 10 among them, and
  // the fifteenth is a plain poll.
  EXPECT_EQ(ids, (std::vector<int>{7, 7, 7, 7, 27, 7, 7, 7, 7, 27, 7, 7, 7, 7, 0}));
  EXPECT_TRUE(link.core.control_queue().empty());
}

TEST(TcpExchangeCore, ALineSetupNotAdoptedIsTriedThreeTimesPerConnection) {
  Link link;
  LineParameters line;
  line.device_mask = kConfigured;
  // A second setting that the controller will also keep at its own value.
  line.max_err_count = 3;
  link.core.SetLineParameters(line, false);
  // The network controller keeps mask 0b1 and MaxErrCount485 0 whatever it is sent.
  const auto rounds = [&](Millis& now, int n, std::vector<std::string>& diagnostics) {
    // Each round answers with mask 0b1, which never matches the wanted 0b111.
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
      const Request r = link.Send(now);
      ids.push_back(r.header.cmd_id);
      auto a = link.Answer(now + 1, AnswerTo(r, 0b1, 0b1));
      diagnostics.insert(diagnostics.end(), a.diagnostics.begin(), a.diagnostics.end());
      now = link.core.next_poll();
      link.core.Step(now, true);
    }
    return ids;
  };
  Millis now = 0;
  std::vector<std::string> diagnostics;
  // A poll, three setup attempts, then plain polls with the usual status request; one diagnostic
  // names the wanted and used values.
  EXPECT_EQ(rounds(now, 9, diagnostics), (std::vector<int>{0, 1, 1, 1, 0, 0, 0, 27, 0}));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("device mask: wanted 0x7, in use 0x1; "
                                "MaxErrCount485: wanted 3, in use 0"),
            std::string::npos)
      << diagnostics[0];

  // The next connection tries again.
  link.core.RequestReconnect();
  // The unconnected step after the reconnect request ends this connection; the next Send opens a
  // new one.
  link.core.Step(now, false);
  diagnostics.clear();
  EXPECT_EQ(rounds(now, 5, diagnostics), (std::vector<int>{0, 1, 1, 1, 0}));
  EXPECT_EQ(diagnostics.size(), 1u);

  // New settings are tried afresh, and once adopted the count starts over.
  link.core.SetLineParameters(line, false);
  // Only two rounds run: a poll and the first fresh attempt, with no diagnostic yet.
  diagnostics.clear();
  EXPECT_EQ(rounds(now, 2, diagnostics), (std::vector<int>{0, 1}));
  EXPECT_TRUE(diagnostics.empty());
}

TEST(TcpExchangeCore, AMasterWithAChildAsksForBit63OfTheDeviceMask) {
  Link link;
  link.core.SetHasChild(true);
  // A child adds bit 63 to the wanted mask: 0b111 | 1 << 63.
  EXPECT_EQ(link.core.line_parameters().device_mask, kConfigured | 1ull << 63);
  Request r = link.Send(0);
  link.Answer(1, AnswerTo(r, 0b101, kConfigured));  // the controller does not know of it yet
  ASSERT_TRUE(link.core.line_setup_pending());
  link.core.Step(link.core.next_poll(), true);
  r = link.Send(200);
  ASSERT_EQ(r.header.cmd_id, cmd::kLineSetup);
  // The setup data carries the device mask as a little-endian 64-bit word from byte 2.
  EXPECT_EQ(ReadLe64(r.data, 2), kConfigured | 1ull << 63);
  // The loss report names controllers only.
  link.Answer(201, AnswerTo(r, 0b101, kConfigured | 1ull << 63));
  // The answer now shows the wanted mask with bit 63, so the setup is adopted.
  EXPECT_FALSE(link.core.line_setup_pending());
  link.core.RequestReconnect();
  const auto a = link.core.Step(300, false);
  // The report's old set is 0b101, the controllers seen online.
  EXPECT_EQ(a.online_reports, (std::vector<OnlineReport>{{0, 0b101}}));
}

TEST(TcpExchangeCore, ALostConnectionRefusesCommandsAtOnceAndLogsTheQueuedOnesAsNotSent) {
  Link link;
  Millis now = 0;
  link.Round(now, 0b101);
  ASSERT_TRUE(link.core.AddControlCommand(Command(0, 'O', 0, 1)));
  // The shared connection went (another link on it saw it): nothing more is
  // taken for its controllers, and what waits is reported as not sent.
  link.core.RequestReconnect();
  // The reconnect request alone makes controller 1 read offline, before any step.
  EXPECT_FALSE(link.core.IsDevOnline(1));
  // A command for controller 3 is refused at once.
  EXPECT_FALSE(link.core.AddControlCommand(Command(0, 'O', 0, 3)));
  // The step that handles the loss also reports what was queued as not sent, then clears the
  // queue.
  const auto a = link.core.Step(now, false);
  EXPECT_EQ(a.connection, false);
  ASSERT_EQ(a.diagnostics.size(), 1u);
  EXPECT_NE(a.diagnostics[0].find("connection lost, control command not sent"), std::string::npos);
  EXPECT_NE(a.diagnostics[0].find("command 79 to controller 1"), std::string::npos);
  EXPECT_TRUE(link.core.control_queue().empty());
}

// A card with PIN 1234 (0x04D2: bytes 52 04, collector 01) and one with the
// 6-byte number and PIN 0x12345678 written through the line with the traffic
// log on, and a PIN typed at a reader coming back: no PIN reaches the log.
TEST(TcpExchangeCore, TheTrafficLogNeverShowsAPin) {
  kavrin::command::CardCommand card;
  card.address = 1;
  card.number = 0x123456;
  card.pin = 1234;
  card.access_level = 2;
  kavrin::command::CardCommand card6 = card;
  card6.pin = 0x12345678;
  const std::vector<CommandString> list = {kavrin::command::BuildCard(card),
                                           kavrin::command::BuildCard6(card6)};
  // Fixes where the PIN lies in the built command, so the searches below look for the right bytes.
  ASSERT_EQ(list[0][12], 0x52);
  ASSERT_EQ(list[0][13], 0x04);

  Link link(/*log=*/true);
  Millis now = 0;
  link.Round(now, 0b101);
  ASSERT_TRUE(link.core.StartInit(list, false, false, 0b1, 1, 1, 5));
  // The first step after StartInit sends the first init command; its log lines are kept.
  auto sent = link.core.Step(now, true);
  std::vector<std::string> log = sent.log;
  const auto r = OpenRequest(link.cipher, sent.send);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->header.cmd_id, cmd::kInitFirst);
  // Class 0x30 (a PIN the controller does not know), code 0x04D2 in bytes
  // 14 … 16 with its bit 7 in bit 2 of byte 17.
  auto plan = AnswerTo(*r, 0b101, kConfigured);
  // A controller message of 19 bytes with the typed code in bytes 14 to 17, closed by 0x81,
  // delivered as one frame.
  plan.messages = {0x91, 0, 1, 0, 0, 0, 0, 0, 6, 1, 12, 30, 0x30, 1, 0x52, 0x04, 0x00, 0x04, 0x81};
  plan.msg_count = 1;
  plan.msg_id = 3;
  const auto a = link.Answer(now + 1, plan);
  ASSERT_EQ(a.frames.size(), 1u);
  log.insert(log.end(), a.log.begin(), a.log.end());

  const std::string all = Joined(log);
  EXPECT_EQ(all.find("52 04 01"), std::string::npos) << all;     // the card's PIN
  EXPECT_EQ(all.find("78 56 34 12"), std::string::npos) << all;  // the 6-byte card's PIN
  EXPECT_EQ(all.find("52 04 00 04"), std::string::npos) << all;  // the typed PIN
  // The card numbers stay readable; masked bytes keep their places.
  EXPECT_NE(all.find("91 00 00 00 0A 00 01 56 34 12 00 00 ** ** ** 02 00"), std::string::npos)
      << all;
  // For each card, number 0x123456 shows as 56 34 12 and access level 2 as 02, while the PIN bytes
  // between them are starred.
  EXPECT_NE(all.find("91 00 00 00 5A 00 01 06 56 34 12 00 00 00 00 ** ** ** ** ** 02 00"),
            std::string::npos)
      << all;
  // The typed code between class 30 01 and the end byte 81 is starred.
  EXPECT_NE(all.find("30 01 ** ** ** ** 81"), std::string::npos) << all;
  // The nonce and the check block shared with the controllers are masked too.
  EXPECT_NE(all.find("\n00 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "), std::string::npos)
      << all;
}

}  // namespace hardening

// ---------------------------------------------------------------- download list

namespace download {

constexpr tarvo::CivilTime kClock{2026, 12, 14, 3, 0, 0};

// A list of 19, one firmware piece and 29.
void FillFirmware(TcpExchangeCore& core) {
  // Begin(false) starts the list, the firmware piece follows, and StartDownload adds the rest.
  core.download().Begin(false);
  ASSERT_TRUE(
      core.download().AddFirmware(std::make_shared<std::vector<std::uint8_t>>(64, 7), 0, 0));
}

// Sends the next request and answers it as `plan` says (id and number
// taken from the request).
struct Exchange {
  Request request;
  ExchangeActions actions;
};
// One full round like Link::Round, but answered with the given result and data and returning the
// request and what the core did.
Exchange Answered(Link& link, Millis& now, std::uint8_t result = 1,
                  std::vector<std::uint8_t> data = {}) {
  Exchange e;
  e.request = link.Send(now);
  auto plan = AnswerTo(e.request, 0b101, kConfigured);
  plan.result = result;
  plan.data = std::move(data);
  e.actions = link.Answer(now + 1, plan);
  now = link.core.next_poll();
  link.core.Step(now, true);
  return e;
}

}  // namespace download

TEST(TcpExchangeCore, ADownloadSendsTheClockThenEveryCommandInOrder) {
  Link link;
  Millis now = 0;
  link.Round(now);
  download::FillFirmware(link.core);
  ASSERT_TRUE(link.core.StartDownload(download::kClock));
  EXPECT_FALSE(link.core.StartDownload(download::kClock)) << "it runs";
  // The clock command goes first.
  EXPECT_EQ(download::Answered(link, now).request.header.cmd_id, cmd::kClock);
  std::vector<std::uint8_t> ids, numbers;
  std::size_t steps = 0;
  while (link.core.DownloadRunning()) {
    EXPECT_EQ(link.core.next_poll() - now, 0) << "5 ms pacing while it runs";
    const auto e = download::Answered(link, now);
    ids.push_back(e.request.header.cmd_id);
    numbers.push_back(e.request.header.cmd_no);
    steps += e.actions.download_steps.size();
    for (const auto& s : e.actions.download_steps) EXPECT_EQ(s, DownloadStep{});
    // Stops the loop if the download never ends.
    ASSERT_LT(ids.size(), 10u);
  }
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{19, 28, 29}));
  // One download step per command, each equal to a default DownloadStep.
  EXPECT_EQ(steps, 3u);
  // Download commands are numbered within 64 … 127.
  for (const auto n : numbers) EXPECT_TRUE(n >= 64 && n <= 127) << int(n);
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_TRUE(link.core.download().empty());
}

TEST(TcpExchangeCore, DownloadAnswers) {
  struct Case {
    const char* name;
    std::size_t answered_before;  // commands done first (19, 28, 29)
    std::uint8_t result;
    std::vector<std::uint8_t> data;
    bool ends_failed;
    bool asks_again;
  };
  // answered_before counts the commands answered done first: 0 puts the case's answer on the begin
  // (19), 1 on the piece (28), 2 on the end (29). Result 1 with the single byte 1 ends the
  // download failed; data {1, 0} does not.
  const Case cases[] = {
      {"begin refused", 0, 0, {}, true, false},
      {"piece not done", 1, 0, {}, false, true},
      {"piece with the single byte 1", 1, 1, {1}, true, false},
      {"end with the single byte 1", 2, 1, {1}, true, false},
      {"piece done with other data", 1, 1, {1, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    Millis now = 0;
    link.Round(now);
    download::FillFirmware(link.core);
    ASSERT_TRUE(link.core.StartDownload(download::kClock));
    download::Answered(link, now);  // the clock
    for (std::size_t i = 0; i < c.answered_before; ++i) download::Answered(link, now);
    // The case's answer goes to the command after those already done.
    const auto e = download::Answered(link, now, c.result, c.data);
    if (c.ends_failed) {
      ASSERT_EQ(e.actions.download_steps.size(), 1u);
      EXPECT_EQ(e.actions.download_steps[0], (DownloadStep{true, false}));
      EXPECT_FALSE(link.core.DownloadRunning());
      continue;
    }
    EXPECT_TRUE(link.core.DownloadRunning());
    const std::uint8_t sent = e.request.header.cmd_id;
    if (c.asks_again) {
      EXPECT_TRUE(e.actions.download_steps.empty());
      // 20 until it is done, then the same command again.
      EXPECT_EQ(download::Answered(link, now, 0).request.header.cmd_id, cmd::kDownloadAskAgain);
      // The first ask-again answered not done brings another one; that one, answered done, ends
      // the asking.
      EXPECT_EQ(download::Answered(link, now, 1).request.header.cmd_id, cmd::kDownloadAskAgain);
      const auto again = download::Answered(link, now);
      EXPECT_EQ(again.request.header.cmd_id, sent);
      EXPECT_EQ(again.request.header.cmd_no, e.request.header.cmd_no);
    } else {
      EXPECT_EQ(e.actions.download_steps.size(), 1u);
      // A finished command moves on to the next id.
      EXPECT_NE(download::Answered(link, now).request.header.cmd_id, sent);
    }
  }
}

TEST(TcpExchangeCore, AnInitIsRefusedWhileADownloadRuns) {
  Link link;
  Millis now = 0;
  link.Round(now);
  download::FillFirmware(link.core);
  ASSERT_TRUE(link.core.StartDownload(download::kClock));
  const std::vector<CommandString> strings = {{0x91, 1, 1}};
  // An init is refused while the download runs.
  EXPECT_FALSE(link.core.StartInit(strings, false, false, 1, 1, 1, 7));
  download::Answered(link, now);  // the clock
  link.core.RequestDownloadBreak();
  // The break takes effect on the next step.
  link.core.Step(now, true);
  EXPECT_FALSE(link.core.DownloadRunning());
  // With the download ended, the same init is accepted.
  EXPECT_TRUE(link.core.StartInit(strings, false, false, 1, 1, 1, 7));
}

TEST(TcpExchangeCore, ADownloadOfTheBeginAloneFailsUncounted) {
  Link link;
  Millis now = 0;
  link.Round(now);
  // Begin with no pieces added.
  link.core.download().Begin(false);
  ASSERT_TRUE(link.core.StartDownload(download::kClock));
  download::Answered(link, now);
  // Result 0 for the begin command.
  const auto e = download::Answered(link, now, 0);
  ASSERT_EQ(e.actions.download_steps.size(), 1u);
  EXPECT_EQ(e.actions.download_steps[0], (DownloadStep{false, false}));
}

TEST(TcpExchangeCore, ABreakOrALossEndsTheDownload) {
  {
    Link link;
    Millis now = 0;
    link.Round(now);
    download::FillFirmware(link.core);
    ASSERT_TRUE(link.core.StartDownload(download::kClock));
    download::Answered(link, now);
    link.core.RequestDownloadBreak();
    // The next request reports the break and sends no download command.
    const auto a = link.core.Step(now, true);
    const auto r = OpenRequest(link.cipher, a.send);
    ASSERT_TRUE(r);
    EXPECT_NE(r->header.cmd_id, cmd::kDownloadBegin);
    ASSERT_EQ(a.download_steps.size(), 1u);
    EXPECT_EQ(a.download_steps[0], (DownloadStep{false, true}));
    EXPECT_FALSE(link.core.DownloadRunning());
  }
  {
    Link link;
    Millis now = 0;
    link.Round(now);
    download::FillFirmware(link.core);
    ASSERT_TRUE(link.core.StartDownload(download::kClock));
    download::Answered(link, now);
    // A running download makes an unconnected step due at once.
    EXPECT_EQ(link.core.NextDue(now, false), now);
    const auto a = link.core.Step(now, false);
    ASSERT_EQ(a.download_steps.size(), 1u);
    // The loss ends the download with the same step a failed answer gives.
    EXPECT_EQ(a.download_steps[0], (DownloadStep{true, false}));
  }
}
