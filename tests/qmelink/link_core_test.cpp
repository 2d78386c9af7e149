// The Ethernet-controller link's core: receive checks, the host's command
// filter, online state, an initialization over two controllers and the pace
// of events from an emulated controller, on the test's clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/qmelink/link_core.h"
#include "driver/qnframe/frame.h"
#include "qn_wire.h"
#include "sim/event.h"
#include "sim/qme.h"

namespace {

using namespace kavrin::qmelink;
using Bytes = std::vector<std::uint8_t>;
using kavrin::command::CommandString;

constexpr std::uint32_t kIp1 = 0x0B00147F;  // 127.20.0.11
constexpr std::uint32_t kIp2 = 0x0C00147F;  // 127.20.0.12
// Status carried by every answer. With it, a controller counts as online after its first answer.
constexpr Status kReady{0x80, 0x02, 0x02, 0x3F, 0x02, 0x37};

// Two controllers, addresses 1 and 2, on one link core. Panel index 0 is address 1 and index 1 is
// address 2, and that index selects entries in results, answer_data and seen.
struct Site {
  kavrin::qnlink::FrameCipher cipher = testsupport::CipherFor(testsupport::kTestPass);
  QmeLinkCore core{LinkConfig{}, testsupport::FrameKeyFor(testsupport::kTestPass),
                   testsupport::CountingNonces()};
  // Test clock in microseconds, moved only by Round and by the tests.
  Micros now = 0;
  std::vector<int> results{1, 1};  // CmdResult each controller gives
  std::vector<Bytes> answer_data{{}, {}};
  std::vector<std::vector<int>> seen{{}, {}};  // CmdIds each controller got

  Site() {
    core.AddPanel(1, kIp1);
    core.AddPanel(2, kIp2);
    core.Open();
  }

  // One round: every due panel steps, each request is answered at once.
  LinkActions Round(bool answer = true) {
    LinkActions all;
    // Jumps the clock to the core's next due time, or leaves it where it is when nothing is due,
    // so rounds never wait in real time.
    now = core.NextDue(now).value_or(now);
    LinkActions a = core.Step(now);
    for (auto& s : a.sends) {
      EXPECT_TRUE(cipher.Check(s.bytes));
      seen[s.panel].push_back(s.bytes[18]);
      if (!answer) continue;
      AnswerHeader h;
      // The answer echoes request bytes 18 and 21 as its command id and command number.
      h.a_cmd_id = s.bytes[18];
      h.cmd_no = s.bytes[21];
      h.cmd_result = static_cast<std::uint8_t>(results[s.panel]);
      h.status = kReady;
      Bytes d = EncodeAnswer(h, answer_data[s.panel], {});
      d = cipher.Protect(d, testsupport::TestNonce(99));
      // Receive uses the answer's source address to find the panel it belongs to.
      EXPECT_EQ(core.Receive(d, s.panel == 0 ? kIp1 : kIp2), Receipt::kTaken);
    }
    all.Append(std::move(a));
    // A second Step one millisecond later lets the core act on the answers just taken, within this
    // same round.
    now += 1000;
    all.Append(core.Step(now));
    return all;
  }
};

TEST(QmeLinkCore, ReceiveChecksLengthProtectionAndSource) {
  Site s;
  // Step(0) sends the first requests, so both panels are waiting for answers.
  s.core.Step(0);
  Bytes short_one(32, 0);
  // Each frame below fails a different check: too short, failing the cipher check, from an unknown
  // address, an oversized answer, and an unrequested command number.
  EXPECT_EQ(s.core.Receive(short_one, kIp1), Receipt::kBadLength);
  Bytes garbage(33, 0x11);
  EXPECT_EQ(s.core.Receive(garbage, kIp1), Receipt::kUndecrypted);
  AnswerHeader h;
  Bytes foreign = s.cipher.Protect(EncodeAnswer(h, {}, {}), testsupport::TestNonce(5));
  EXPECT_EQ(s.core.Receive(foreign, 0x0900147F), Receipt::kNoPanel);
  Bytes too_long = s.cipher.Protect(EncodeAnswer(h, Bytes(800, 0), {}), testsupport::TestNonce(5));
  EXPECT_EQ(s.core.Receive(too_long, kIp1), Receipt::kBadLength);
  Bytes wrong = s.cipher.Protect(EncodeAnswer(h, {}, {}), testsupport::TestNonce(6));
  EXPECT_EQ(s.core.Receive(wrong, kIp1), Receipt::kNotAwaited);  // CmdNo 0 never asked
}

TEST(QmeLinkCore, DeviceIsOnlineOnlyOnceConfirmedWithBothFlags) {
  Site s;
  // Before any answer, the panels exist but are unconfirmed. After one round with kReady, both are
  // online.
  EXPECT_FALSE(s.core.IsDevOnline(1));  // online but unconfirmed
  auto a = s.Round();
  EXPECT_TRUE(s.core.IsDevOnline(1));
  EXPECT_TRUE(s.core.IsDevOnline(2));
  EXPECT_FALSE(s.core.IsDevOnline(3));
  EXPECT_EQ(a.frames.size(), 2u);        // both found
  EXPECT_EQ(a.device_infos.size(), 0u);  // no identifier yet
}

TEST(QmeLinkCore, HostCommandFilter) {
  Site s;
  s.Round();
  // accepted is what AddQMCommand returns. queued_at_1 and queued_at_2 are the control queue sizes
  // afterwards at addresses 1 and 2.
  struct Case {
    Bytes body;
    bool accepted;
    int queued_at_1, queued_at_2;
  };
  // Bytes 5 and 6 name the controller: 0, 1 is address 1, and 0x7F, 0x7F reaches both. Address 3
  // is unknown, and a 0x92 lead or a 26-byte body is refused.
  const Case cases[] = {
      {{0x91, 0, 0, 0, 'X', 0, 1, 0x81}, true, 1, 0},
      {{0x91, 0, 0, 0, 'X', 0, 3, 0x81}, false, 0, 0},  // no such controller
      {{0x91, 0, 0, 0, 'X', 0x7F, 0x7F, 0x81}, true, 1, 1},
      {{0x91, 0, 0, 0, 'X', 0}, false, 0, 0},  // too short to name a controller
      {Bytes(26, 0x91), false, 0, 0},
      {{0x92, 0, 0, 0, 'X', 0, 1, 0x81}, false, 0, 0},
  };
  for (const Case& k : cases) {
    // Each case gets a fresh Site, so queue sizes from earlier cases do not add up.
    Site fresh;
    fresh.Round();
    EXPECT_EQ(fresh.core.AddQMCommand(k.body), k.accepted);
    EXPECT_EQ(fresh.core.panel(0).control_queue().size(), static_cast<std::size_t>(k.queued_at_1));
    EXPECT_EQ(fresh.core.panel(1).control_queue().size(), static_cast<std::size_t>(k.queued_at_2));
  }
}

TEST(QmeLinkCore, OfflineControllerRefusesCommands) {
  Site s;
  s.Round();
  // Rounds go unanswered until the core drops the panel. 200 is only an upper bound.
  for (int i = 0; i < 200 && s.core.panel(0).online(); ++i) s.Round(false);
  EXPECT_FALSE(s.core.panel(0).online());
  // Commands for an offline controller are refused, not queued.
  EXPECT_FALSE(s.core.AddQMCommand(Bytes{0x91, 0, 0, 0, 'X', 0, 1, 0x81}));
}

TEST(QmeLinkCore, InitRunsToTheEndAndReportsProgress) {
  Site s;
  s.Round();
  const std::vector<CommandString> bodies{{0x91, 0, 0, 0, 'A', 0, 1, 0x81},
                                          {0x91, 0, 0, 0, 'B', 0, 2, 0x81}};
  // Device mask 0b11 sends the init to both controllers. 77 comes back unchanged in each
  // InitItemEnd's extra.
  ASSERT_TRUE(s.core.StartInit(bodies, false, 0b11, 4, 77));
  // The size is an estimate taken per body: 2 × kInitCommandSizeEstimate.
  EXPECT_EQ(s.core.InitCmdSize(), 2 * kInitCommandSizeEstimate);
  EXPECT_FALSE(s.core.InitFinished());
  std::vector<InitProgressReport> progress;
  std::vector<InitItemEnd> done;
  // At most 20 rounds. Every request is answered at once, so the init normally ends far sooner.
  for (int i = 0; i < 20 && s.core.init_running(); ++i) {
    auto a = s.Round();
    progress.insert(progress.end(), a.progress.begin(), a.progress.end());
    done.insert(done.end(), a.items_done.begin(), a.items_done.end());
  }
  EXPECT_FALSE(s.core.init_running());
  // Two progress reports, the last one at position 2 of 2 with no errors.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress.back().position, 2);
  EXPECT_EQ(progress.back().total, 2);
  EXPECT_EQ(progress.back().error_count, 0);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].extra, 77);
  EXPECT_EQ(done[0].failed, 0u);
  ASSERT_GE(s.seen[0].size(), 2u);
  EXPECT_EQ(s.seen[0][1], cmd::kInitFirst);  // right after the status poll
}

TEST(QmeLinkCore, InitErrorBooksThatControllerFailed) {
  Site s;
  s.Round();
  s.answer_data[1] = Bytes{5};  // controller 2 reports an init error
  const std::vector<CommandString> bodies{{0x91, 0, 0, 0, 'A', 0, 1, 0x81},
                                          {0x91, 0, 0, 0, 'B', 0, 2, 0x81}};
  ASSERT_TRUE(s.core.StartInit(bodies, false, 0b11, 4, 0));
  std::vector<InitProgressReport> progress;
  for (int i = 0; i < 20 && s.core.init_running(); ++i) {
    auto a = s.Round();
    progress.insert(progress.end(), a.progress.begin(), a.progress.end());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().error_count, 1);
  // error_devices is a bit mask by panel index, so bit 1 is controller 2.
  EXPECT_EQ(progress.back().error_devices, 0b10u);
}

TEST(QmeLinkCore, BreakInitBooksEverythingAndAsksForStatus) {
  Site s;
  s.Round();
  // 0x7F, 0x7F addresses both controllers, so breaking the init books both as failed: count 2,
  // mask 0b11.
  const std::vector<CommandString> bodies{{0x91, 0, 0, 0, 'A', 0x7F, 0x7F, 0x81}};
  ASSERT_TRUE(s.core.StartInit(bodies, false, 0b11, 4, 0));
  // BreakInit returns its actions directly instead of through Step. Its single report is final.
  auto a = s.core.BreakInit();
  ASSERT_EQ(a.progress.size(), 1u);
  EXPECT_TRUE(a.progress[0].final);
  EXPECT_EQ(a.progress[0].error_count, 2);
  EXPECT_EQ(a.progress[0].error_devices, 0b11u);
  EXPECT_FALSE(s.core.init_running());
  // After kIdlePause, the next request to controller 1 is a plain poll.
  s.now += kIdlePause;
  s.Round();
  EXPECT_EQ(s.seen[0].back(), cmd::kPoll);
}

TEST(QmeLinkCore, InitBodiesArePackedBelow300Bytes) {
  Site s;
  std::vector<CommandString> bodies;
  for (int i = 0; i < 20; ++i) {
    Bytes b(20, 0x10);
    b[0] = 0x91;
    b[5] = 0;
    b[6] = 1;
    bodies.emplace_back(b);
  }
  // Device mask 1 sends every body to controller 1 only.
  ASSERT_TRUE(s.core.StartInit(bodies, false, 1, 4, 0));
  // 20-byte bodies: 13 fit one command (13 × 20 + 20 + 10 > 300), 7 the next.
  EXPECT_EQ(s.core.panel(0).InitCount(), 2u);
  EXPECT_EQ(s.core.panel(1).InitCount(), 0u);
}

TEST(QmeLinkCore, FirmwareGoesToItsControllerAsOneItem) {
  Site s;
  s.Round();
  Bytes image(544, 0x42);
  ASSERT_TRUE(s.core.StartDLInit(image, 0, 2));
  EXPECT_EQ(s.core.panel(1).InitCount(), 2u);  // low nibble 7: one piece and the end
  // The whole download is one init item, of kind 32.
  EXPECT_EQ(s.core.panel(1).CurrentItem()->kind, 32);
  // Address 9 has no panel, so the download is refused.
  EXPECT_FALSE(s.core.StartDLInit(image, 0, 9));
}

TEST(QmeLinkCore, EventsWaitingInAControllerComeAtTheBusyPaceThroughStatusRequests) {
  tarvo::sim::QmeOptions o;
  o.controller.address = 1;
  o.controller.doors = {3, 3};
  o.controller.readers = 4;
  o.password = testsupport::kTestPass;
  // The emulated controller uses the test password, so its answers pass the core's check and the
  // core's requests pass its own.
  tarvo::sim::EmulatedQme qme(o);
  QmeLinkCore core{LinkConfig{}, testsupport::FrameKeyFor(testsupport::kTestPass),
                   testsupport::CountingNonces()};
  core.AddPanel(1, kIp1);
  core.Open();
  // Every request is answered at once; returns the event records delivered.
  Micros now = 0;
  std::vector<Micros> status_requests;
  // The clock jumps between due times. Feed takes milliseconds, hence now / 1000. Each frame led
  // by 0x91 counts as one event record.
  const auto run_until = [&](Micros end) {
    std::vector<Micros> delivered_at;
    while (now < end) {
      now = core.NextDue(now).value_or(end);
      LinkActions a = core.Step(now);
      for (auto& send : a.sends) {
        // Only status requests sent after the clear below count.
        if (send.plain[18] == cmd::kStatus) status_requests.push_back(now);
        if (auto answer = qme.Feed(send.bytes, now / 1000)) core.Receive(*answer, kIp1);
      }
      for (const auto& f : a.frames)
        if (f[0] == 0x91) delivered_at.push_back(now);
    }
    return delivered_at;
  };
  run_until(2'000'000);  // found and polled idle
  ASSERT_TRUE(core.IsDevOnline(1));
  constexpr int kRecords = 330;  // ten answers full of denied cards
  for (int i = 0; i < kRecords; ++i)
    qme.Inject(*tarvo::sim::ParseEvent("denied 1 " + std::to_string(100000 + i)), now / 1000);
  status_requests.clear();
  // Three test seconds is far more than 330 records need at the busy pace.
  const std::vector<Micros> at = run_until(now + 3'000'000);
  ASSERT_EQ(at.size(), static_cast<std::size_t>(kRecords));
  // Every fifth poll asks for the status; its answer carries messages too,
  // so no idle pause comes between the first answer and the last.
  EXPECT_GE(std::count_if(status_requests.begin(), status_requests.end(),
                          [&](Micros t) { return t < at.back(); }),
            2);
  // Ten full answers (330 / 33 records each) should take at most about ten busy pauses from first
  // record to last. Eleven leaves one pause of slack.
  EXPECT_LE(at.back() - at.front(), 11 * kBusyPause);
  EXPECT_EQ(qme.stats().messages_delivered, static_cast<std::uint64_t>(kRecords));
  // The emulator recorded no protocol violation during the exchange.
  EXPECT_TRUE(qme.violations().empty());
}

}  // namespace
