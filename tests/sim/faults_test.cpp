// Fault injection: each fault mode as the driver's side sees it.

#include <gtest/gtest.h>

#include "hex_bytes.h"
#include "sim/qn.h"
#include "sim_helpers.h"

namespace {

using namespace sim_test;
using namespace tarvo::sim;

// Every test starts with an emulator of the small site and a driver side already connected at time
// 0.
class SimFaults : public ::testing::Test {
 protected:
  SimFaults() : qn(SmallSite()), driver(qn) { driver.Connect(0); }
  EmulatedQn qn;
  DriverSide driver;
};

// A 500 ms delay moves the answer to a request made at 1000 to time 1500. The early request at
// 1200 is outstanding. Its own answer is due at 1200+500=1700, which is why the last collect is at
// 1700.
TEST_F(SimFaults, DelayedAnswerIsWrittenWhenDue) {
  Faults f;
  f.answer_delay = 500;
  qn.SetFaults(f);
  EXPECT_TRUE(driver.Request(q::cmd::kPoll, {}, 1000).empty());
  EXPECT_EQ(qn.NextDue(), 1500);
  EXPECT_TRUE(driver.Collect(1499).empty());
  // A driver that does not wait is caught.
  driver.Send(driver.Build(q::cmd::kPoll), 1200);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kOutstanding), 1u);
  const auto answers = driver.Collect(1500);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_no, 129);
  EXPECT_EQ(driver.Collect(1700).size(), 1u);  // the impatient request's answer
}

// A silent emulator counts the request and the missing answer but schedules nothing. A second
// request on the same connection, even 20 s later, is flagged as outstanding. After the faults are
// cleared, a reconnect is answered with no new violation.
TEST_F(SimFaults, SilenceTakesRequestsAndNeverAnswers) {
  Faults f;
  f.silent = true;
  qn.SetFaults(f);
  EXPECT_TRUE(driver.Request(q::cmd::kPoll, {}, 1).empty());
  EXPECT_TRUE(driver.Collect(100000).empty());
  EXPECT_FALSE(qn.NextDue().has_value());
  EXPECT_EQ(qn.stats().requests, 1u);
  EXPECT_EQ(qn.stats().unanswered, 1u);
  EXPECT_EQ(qn.stats().answers, 0u);
  // The driver must give up and reconnect, not ask again on this connection.
  driver.Request(q::cmd::kPoll, {}, 20001);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kOutstanding), 1u);
  qn.SetFaults({});
  driver.Connect(20002);
  EXPECT_EQ(driver.Request(q::cmd::kPoll, {}, 20003).size(), 1u);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kOutstanding), 1u);
}

// First, a lone answer whose command id is 0x40 and does not match the poll. With then_right set,
// a wrong and a right answer come in the same write. The first exchange's write remains in writes,
// so the list holds two writes. The matching status answer carries 89 data bytes.
TEST_F(SimFaults, WrongCommandIdAloneOrFollowedByTheRightAnswer) {
  Faults f;
  f.wrong_cmd_id = true;
  qn.SetFaults(f);
  auto answers = driver.Request(q::cmd::kPoll, {}, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(q::AnswerMatches(answers[0].header, q::cmd::kPoll));
  EXPECT_EQ(answers[0].header.a_cmd_id, 0x40);

  f.then_right = true;
  qn.SetFaults(f);
  driver.Connect(2);
  answers = driver.Request(q::cmd::kStatus, {}, 3);
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(driver.writes.size(), 2u);  // both in one write
  EXPECT_FALSE(q::AnswerMatches(answers[0].header, q::cmd::kStatus));
  EXPECT_TRUE(q::AnswerMatches(answers[1].header, q::cmd::kStatus));
  EXPECT_EQ(answers[1].data.size(), 89u);
}

// The injected event makes the answer carry one controller message. Split into three pieces 10 ms
// apart, the answer written at 100 arrives at 100, 110 and 120, and is decoded only after the
// third piece. The three pieces add up to the header size plus 24.
TEST_F(SimFaults, SplitWritesArriveInPiecesWithPauses) {
  ASSERT_EQ(qn.Inject(1, *ParseEvent("granted 1 5"), 0), "");
  Faults f;
  f.split_pieces = 3;
  f.split_pause = 10;
  qn.SetFaults(f);
  EXPECT_TRUE(driver.Request(q::cmd::kPoll, {}, 100).empty());
  EXPECT_EQ(driver.writes.size(), 1u);
  EXPECT_TRUE(driver.Collect(109).empty());
  EXPECT_EQ(driver.writes.size(), 1u);
  EXPECT_TRUE(driver.Collect(110).empty());
  EXPECT_EQ(driver.writes.size(), 2u);
  const auto answers = driver.Collect(120);
  ASSERT_EQ(driver.writes.size(), 3u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].cut.controller_messages.size(), 1u);
  const size_t total = driver.writes[0].size() + driver.writes[1].size() + driver.writes[2].size();
  EXPECT_EQ(total, q::kAnswerHeaderSize + 24);
}

// The stale copy repeats the previous answer byte for byte at the start of the new write. It is
// followed by the current answer, so the numbers run 129 then 130.
TEST_F(SimFaults, StaleCopyComesFirstInTheSameWrite) {
  const auto first = driver.Request(q::cmd::kPoll, {}, 1);
  ASSERT_EQ(first.size(), 1u);
  Faults f;
  f.stale_first = true;
  qn.SetFaults(f);
  const auto answers = driver.Request(q::cmd::kPoll, {}, 2);
  ASSERT_EQ(driver.writes.size(), 2u);
  ASSERT_EQ(answers.size(), 2u);
  // The stale copy is the previous answer byte for byte.
  EXPECT_EQ(HexText(std::span(driver.writes[1]).first(driver.writes[0].size())),
            HexText(driver.writes[0]));
  EXPECT_EQ(answers[0].header.cmd_no, 129);
  EXPECT_EQ(answers[1].header.cmd_no, 130);
}

// The close fault answers nothing and writes nothing. The driver side sees exactly one close.
TEST_F(SimFaults, CloseInsteadOfAnswering) {
  Faults f;
  f.close = true;
  qn.SetFaults(f);
  EXPECT_TRUE(driver.Request(q::cmd::kPoll, {}, 1).empty());
  EXPECT_EQ(driver.closes, 1);
  EXPECT_TRUE(driver.writes.empty());
}

// answers = 2 limits the wrong command id to two answers. After that the fault set is empty and
// the third poll is answered correctly.
TEST_F(SimFaults, LimitedFaultsEndByThemselves) {
  Faults f;
  f.wrong_cmd_id = true;
  f.answers = 2;
  qn.SetFaults(f);
  for (Millis t = 1; t <= 2; ++t) {
    const auto a = driver.Request(q::cmd::kPoll, {}, t);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(q::AnswerMatches(a[0].header, q::cmd::kPoll));
  }
  EXPECT_FALSE(qn.faults().any());
  const auto a = driver.Request(q::cmd::kPoll, {}, 3);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(q::AnswerMatches(a[0].header, q::cmd::kPoll));
}

// With auto_ack off, the driver acknowledges the batch carried in a wrong-id answer anyway. The
// emulator flags an unknown acknowledgement, so a batch in such an answer is never counted as
// awaiting acknowledgement.
TEST_F(SimFaults, ABatchInAnAnswerTheDriverCannotTakeIsNotAcknowledgeable) {
  ASSERT_EQ(qn.Inject(1, *ParseEvent("granted 2 6"), 0), "");
  Faults f;
  f.wrong_cmd_id = true;
  f.answers = 1;
  qn.SetFaults(f);
  driver.auto_ack = false;
  const auto wrong = driver.Request(q::cmd::kPoll, {}, 1);
  ASSERT_EQ(wrong.size(), 1u);
  driver.ack() = wrong[0].header.msg_id;  // a driver acknowledging what it should have ignored
  driver.Request(q::cmd::kPoll, {}, 2);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kUnknownAck), 1u);
}

}  // namespace
