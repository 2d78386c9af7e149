// The emulated Ethernet controller's core: checks on the driver's requests
// and a repeated request answered without running it again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/qme_datagram.h"
#include "qn_wire.h"
#include "sim/event.h"
#include "sim/qme.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace qn = kavrin::qnlink;
namespace qme = kavrin::qmelink;

// Plays the driver against one emulated Ethernet controller at address 4 with two doors and four
// readers, sealed under the test password. The fields carry over between Send calls: nonce grows
// before each request so no two share one, ack goes out as the acknowledgement of every request
// until a test changes it, and last keeps the raw bytes of the latest answer.
struct Driver {
  qn::FrameCipher cipher = testsupport::CipherFor(testsupport::kTestPass);
  tarvo::sim::EmulatedQme qme{[] {
    tarvo::sim::QmeOptions o;
    o.controller.address = 4;
    o.controller.doors = {3, 3};
    o.controller.readers = 4;
    o.password = testsupport::kTestPass;
    return o;
  }()};
  uint32_t nonce = 0;
  uint8_t ack = qme::kNoBatch;  // A_MsgId of the next request

  // Builds the header from ack and the given ids, encodes and protects the request, and feeds it
  // at time 0. With no answer it returns nullopt and leaves last as it was; otherwise it stores
  // the answer, expects it to pass the same cipher's check and returns it parsed.
  std::optional<qme::ParsedAnswer> Send(uint8_t cmd_id, uint8_t cmd_no, Bytes data,
                                        uint8_t mm_addr = 4) {
    qn::RequestHeader h;
    h.ack_msg_id = ack;
    h.cmd_id = cmd_id;
    h.cmd_no = cmd_no;
    h.mm_addr = mm_addr;
    auto answer =
        qme.Feed(cipher.Protect(qn::EncodeRequest(h, data), testsupport::TestNonce(++nonce)), 0);
    if (!answer) return std::nullopt;
    last = *answer;
    EXPECT_TRUE(cipher.Check(last));
    return qme::ParseAnswer(last);
  }
  Bytes last;
};

// The status poll numbered 128 opens the session, as the next test requires; control command 7,
// number 1, then goes out twice with one body. The repeat is answered with the same number, yet
// only one control command is recorded and one repeat counted.
TEST(EmulatedQme, ARepeatedControlCommandIsAnsweredButRunOnce) {
  Driver d;
  ASSERT_TRUE(d.Send(0, 128, {0xFF}));
  const Bytes body{0x91, 0, 0, 0, 'V', 0, 4, 0x81};
  ASSERT_TRUE(d.Send(7, 1, body));
  const auto again = d.Send(7, 1, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header.cmd_no, 1);
  EXPECT_EQ(d.qme.stats().control.size(), 1u);
  EXPECT_EQ(d.qme.stats().repeats, 1u);
  EXPECT_TRUE(d.qme.violations().empty());
}

TEST(EmulatedQme, ListsWhatTheDriverDidWrong) {
  struct Case {
    uint8_t cmd_id, cmd_no;
    Bytes data;
    uint8_t mm_addr;
  };
  const Case cases[] = {
      {0, 128, {}, 4},      // not a status poll first
      {0, 129, {0xFF}, 4},  // numbering does not start at 128
      {0, 128, {0xFF}, 5},  // another controller's MMAddr
  };
  // Each case gets its own Driver, so the one violation expected belongs to its single request;
  // the failure message names the case by number and MMAddr.
  for (const Case& c : cases) {
    Driver d;
    d.Send(c.cmd_id, c.cmd_no, c.data, c.mm_addr);
    EXPECT_EQ(d.qme.violations().size(), 1u) << int{c.cmd_no} << " " << int{c.mm_addr};
  }
  Driver wrong_key;
  // A cipher for another key makes the request fail the emulator's check: no answer, so Send
  // returns nullopt, and one check failure is counted.
  wrong_key.cipher = testsupport::CipherFor(0x55);
  EXPECT_FALSE(wrong_key.Send(0, 128, {0xFF}));
  EXPECT_EQ(wrong_key.qme.stats().check_failures, 1u);
}

TEST(EmulatedQme, ABatchMadeBesideAnswerDataLeavesItRoom) {
  // Denied cards, 24 bytes a record: a batch beside no answer data holds 33.
  Driver d;
  for (int i = 0; i < 100; ++i)
    d.qme.Inject(*tarvo::sim::ParseEvent("denied 1 " + std::to_string(100000 + i)), 0);
  // ack is still kNoBatch, so this first poll acknowledges nothing.
  const auto poll = d.Send(qme::cmd::kPoll, 128, {0xFF});
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->header.msg_count, 33);
  // The status request acknowledges that batch; the next one is made beside
  // the 29 bytes of its answer, and goes out with it.
  d.ack = poll->header.msg_id;
  const auto status = d.Send(qme::cmd::kStatus, 129, {});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->answer_data.size(), 29u);
  EXPECT_EQ(status->header.msg_count, 31);
  EXPECT_TRUE(status->areas_fit);
  EXPECT_LE(d.last.size(), qme::kMaxDatagramSize);
  d.ack = status->header.msg_id;
  // Acknowledges the status batch; a poll has no answer data, so its batch is full again.
  const auto next = d.Send(qme::cmd::kPoll, 130, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->header.msg_count, 33);
  // 64 = 33 + 31, the two acknowledged batches; the 33 just sent are not yet acknowledged.
  EXPECT_EQ(d.qme.stats().messages_delivered, 64u);
  EXPECT_TRUE(d.qme.violations().empty());
}

// Entries at 100 and 500 repeat every 1000 ms. Traced: 1100 gives the 100 entry's second round,
// and the jump to 3600 gives 2100, 2500, 3100 and 3500 in time order; asking again at 3600 gives
// nothing, so each occurrence is handed out once. With period 0 the entry at 10 comes once and
// never again.
TEST(QmeScript, GivesEachEventOnceWhenDueAndRepeatsEveryPeriod) {
  using tarvo::sim::Event;
  using tarvo::sim::QmeScript;
  const auto card = [](uint32_t c) {
    Event e;
    e.card = c;
    return e;
  };
  // Out of order on purpose: the script runs by time.
  QmeScript script({{500, card(2)}, {100, card(1)}}, 1000);
  struct Step {
    tarvo::sim::Millis now;
    std::vector<uint32_t> cards;
  };
  const Step steps[] = {
      {50, {}},    {100, {1}},           {499, {}},  {600, {2}}, {1099, {}}, {1100, {1}},
      {1500, {2}}, {3600, {1, 2, 1, 2}}, {3600, {}},
  };
  for (const Step& step : steps) {
    std::vector<uint32_t> got;
    for (const Event& e : script.Due(step.now)) got.push_back(e.card);
    EXPECT_EQ(got, step.cards) << step.now;
  }
  QmeScript once({{10, card(7)}}, 0);
  EXPECT_EQ(once.Due(10).size(), 1u);
  EXPECT_TRUE(once.Due(100000).empty());
}

TEST(QmeUdpFaultPlan, HitsEveryNthAnswerAsItsKindSays) {
  using Kind = tarvo::sim::QmeUdpFaults::Kind;
  // Three 40-byte answers made at 0, 10, 20 ms: what goes out, as (at, size,
  // first byte, foreign).
  struct Out {
    tarvo::sim::Millis at;
    size_t size;
    uint8_t first;
    bool foreign;
    bool operator==(const Out&) const = default;
  };
  struct Case {
    Kind kind;
    std::vector<Out> out;
  };
  const Case cases[] = {
      {Kind::kNone, {{0, 40, 1, false}, {10, 40, 2, false}, {20, 40, 3, false}}},
      {Kind::kLose, {{0, 40, 1, false}, {20, 40, 3, false}}},
      {Kind::kDuplicate,
       {{0, 40, 1, false}, {10, 40, 2, false}, {10, 40, 2, false}, {20, 40, 3, false}}},
      {Kind::kReorder, {{0, 40, 1, false}, {20, 40, 3, false}, {20, 40, 2, false}}},
      {Kind::kLate, {{0, 40, 1, false}, {310, 40, 2, false}, {20, 40, 3, false}}},
      {Kind::kForeignSource, {{0, 40, 1, false}, {10, 40, 2, true}, {20, 40, 3, false}}},
      {Kind::kShort, {{0, 40, 1, false}, {10, 32, 2, false}, {20, 40, 3, false}}},
      {Kind::kLong, {{0, 40, 1, false}, {10, 48, 2, false}, {20, 40, 3, false}}},
      {Kind::kOversized, {{0, 40, 1, false}, {10, 889, 2, false}, {20, 40, 3, false}}},
  };
  for (const Case& c : cases) {
    tarvo::sim::QmeUdpFaultPlan plan;
    // Of three answers only the second is hit: kLose drops it, kDuplicate sends it twice, kReorder
    // sends it after the third at 20, kLate holds it 300 ms to 310, kShort and kLong take off or
    // add 8 bytes, and kOversized makes it 889 bytes.
    plan.Set({c.kind, 2, 300});
    std::vector<Out> got;
    // Answer i is filled with byte i, so the first byte shows which answer went out.
    for (uint8_t i = 1; i <= 3; ++i)
      for (const auto& o : plan.Plan(Bytes(40, i), (i - 1) * 10))
        got.push_back({o.at, o.bytes.size(), o.bytes[0], o.foreign});
    EXPECT_TRUE(got == c.out) << static_cast<int>(c.kind);
  }
}

}  // namespace
