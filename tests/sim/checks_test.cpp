// Strict checking of the driver's requests: what the emulator catches.

#include <gtest/gtest.h>

#include <functional>

#include "driver/command/command_builders.h"
#include "sim/qn.h"
#include "sim/site.h"
#include "sim_helpers.h"

namespace {

using namespace sim_test;
using namespace tarvo::sim;
namespace cb = kavrin::command;

// Twelve counter-made polls plus two controls, one line setup and one poll make 16 requests. Only
// the counter's twelve can be status requests, so exactly two of its commands must be status. The
// last argument of Request is the time.
TEST(SimChecks, AWellBehavedExchangeHasNoViolation) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  q::PollCounter polls;
  for (int i = 0; i < 12; ++i) {
    auto answers = driver.Request(polls.NextPollCommand(), {}, i);
    ASSERT_EQ(answers.size(), 1u);
  }
  std::vector<uint8_t> packed;
  cb::BuildPassageControl(1, 1, 0).AppendTo(packed);
  driver.Request(q::cmd::kControl, packed, 20);
  driver.Request(q::cmd::kControl, packed, 21);
  driver.Request(q::cmd::kLineSetup, q::EncodeQnSetup(qn.line()), 22);
  driver.Request(q::cmd::kPoll, {}, 23);
  EXPECT_TRUE(qn.violations().empty());
  EXPECT_EQ(qn.stats().requests, 16u);
  EXPECT_EQ(qn.stats().by_command.at(q::cmd::kStatus), 2u);
}

// A request under the wrong key fails the check and gets no answer and no write. It counts as a
// check failure, not as a request. The same emulator then answers the right key. For the guarded
// site, only the factory key's request fails, so its check-failure count is 1.
TEST(SimChecks, AWrongPasswordIsNotUnderstoodAndNotAnswered) {
  EmulatedQn qn(SmallSite());
  DriverSide stranger(qn, kFactoryPass + 1);
  stranger.Connect(0);
  EXPECT_TRUE(stranger.Request(q::cmd::kPoll, {}, 1).empty());
  EXPECT_TRUE(stranger.writes.empty());
  EXPECT_EQ(qn.stats().check_failures, 1u);
  EXPECT_EQ(qn.stats().requests, 0u);
  ASSERT_EQ(qn.violations().size(), 1u);
  EXPECT_EQ(qn.violations()[0].kind, ViolationKind::kCheckFailed);

  // The same emulator answers the right key at once.
  DriverSide driver(qn);
  driver.Connect(2);
  EXPECT_EQ(driver.Request(q::cmd::kPoll, {}, 3).size(), 1u);

  // A site with its own password: the factory key is refused.
  QnOptions own = SmallSite();
  own.password = PasswordFromText("s3cret");
  EmulatedQn guarded(own);
  DriverSide factory(guarded);
  factory.Connect(0);
  EXPECT_TRUE(factory.Request(q::cmd::kPoll, {}, 1).empty());
  DriverSide insider(guarded, PasswordFromText("s3cret"));
  insider.Connect(2);
  EXPECT_EQ(insider.Request(q::cmd::kPoll, {}, 3).size(), 1u);
  EXPECT_EQ(guarded.stats().check_failures, 1u);
}

// A request mutated in one way; every case must be caught as its kind and
// still be answered (except where noted), so the driver is not stalled.
TEST(SimChecks, MalformedRequestsAreCaught) {
  // build receives the driver side that will send the bytes, so the wrong bytes carry that side's
  // key and numbering.
  struct Case {
    const char* name;
    // Builds the wire bytes from a fresh driver side.
    std::function<std::vector<uint8_t>(DriverSide&)> build;
    ViolationKind kind;
  };
  const std::vector<Case> cases = {
      {"flag byte not zero",
       [](DriverSide& d) {
         auto w = d.Build(q::cmd::kPoll);
         w[0] = 1;
         return w;
       },
       ViolationKind::kBadFlag},
      {"padding with zeros",
       [](DriverSide& d) {
         auto plain = d.Plain(q::cmd::kPoll);
         plain.resize(25, 0);
         return d.Seal(plain);
       },
       ViolationKind::kBadPadding},
      {"MMAddr of another network",
       [](DriverSide& d) {
         auto plain = d.Plain(q::cmd::kPoll);
         // Byte 22 of the plain request is the field the case name calls MMAddr. Changing it and
         // re-protecting keeps the frame valid in every other respect.
         plain[22] = 4;
         return d.Protect(plain);
       },
       ViolationKind::kBadMmAddr},
      {"unknown command id", [](DriverSide& d) { return d.Build(5); },
       ViolationKind::kUnknownCommand},
      {"a sub-link's command id",
       [](DriverSide& d) { return d.Build(q::cmd::kPoll | q::cmd::kSubLinkBit); },
       ViolationKind::kUnknownCommand},
      {"poll with data",
       [](DriverSide& d) {
         const uint8_t data[] = {1, 2};
         return d.Build(q::cmd::kPoll, data);
       },
       ViolationKind::kBadCommandSize},
      {"clock of 12 bytes",
       [](DriverSide& d) {
         const auto clock = q::EncodeClock({2025, 3, 9, 12, 0, 0});
         // The clock is encoded in full and then cut to its first 12 bytes, so only the size is
         // wrong.
         return d.Build(q::cmd::kClock, std::span(clock).first(12));
       },
       ViolationKind::kBadCommandSize},
      {"setup with a wrong CRC",
       [](DriverSide& d) {
         auto setup = q::EncodeQnSetup({});
         // Flips one bit of byte 21 of an otherwise valid setup block, so only the block's data
         // check can catch it.
         setup[21] ^= 1;
         return d.Build(q::cmd::kLineSetup, setup);
       },
       ViolationKind::kBadCommandData},
      {"control string of a wrong length",
       [](DriverSide& d) {
         const uint8_t bad[] = {0x91, 0, 0, 0, 17, 0, 1, 0};
         return d.Build(q::cmd::kControl, bad);
       },
       ViolationKind::kBadControllerCommand},
      {"addressed clock string of the short form's 12 bytes",
       [](DriverSide& d) {
         const auto clock = cb::BuildSetDateTime(1, tarvo::CivilTime{2025, 9, 3, 12, 0, 0});
         return d.Build(q::cmd::kControl, std::span(clock.bytes()).first(12));
       },
       ViolationKind::kBadControllerCommand},
      {"stray bytes before the control strings",
       [](DriverSide& d) {
         // A single byte of 0x11 comes before a valid reset string, so the packed strings no
         // longer start where the control data starts.
         std::vector<uint8_t> packed{0x11};
         cb::BuildReset(1).AppendTo(packed);
         return d.Build(q::cmd::kControl, packed);
       },
       ViolationKind::kBadControllerCommand},
      {"init lead byte 2",
       [](DriverSide& d) {
         // A lead byte of 1 is accepted in the sequence test below, so 2 is the only fault here.
         std::vector<uint8_t> data{2};
         cb::BuildReset(1).AppendTo(data);
         return d.Build(q::cmd::kInitFirst, data);
       },
       ViolationKind::kBadCommandData},
      {"control number outside 1 … 63",
       [](DriverSide& d) {
         std::vector<uint8_t> packed;
         cb::BuildReset(1).AppendTo(packed);
         auto plain = d.Plain(q::cmd::kControl, packed);
         // Byte 21 of the plain request holds the command number. 100 is above the control range,
         // and the automatic case below puts 0 below its own range.
         plain[21] = 100;
         return d.Protect(plain);
       },
       ViolationKind::kCommandNumberRange},
      {"automatic number outside 128 … 254",
       [](DriverSide& d) {
         auto plain = d.Plain(q::cmd::kPoll);
         plain[21] = 0;
         return d.Protect(plain);
       },
       ViolationKind::kCommandNumberRange},
      {"acknowledging a batch never sent",
       [](DriverSide& d) {
         // No batch has been sent yet, so any nonzero acknowledgement refers to nothing.
         d.ack() = 7;
         return d.Build(q::cmd::kPoll);
       },
       ViolationKind::kUnknownAck},
  };
  // A fresh emulator and connection for each case keep violations and number sequences from one
  // case out of the next. Each case must give exactly one violation of its kind and one answer.
  for (const auto& c : cases) {
    EmulatedQn qn(SmallSite());
    DriverSide driver(qn);
    driver.Connect(0);
    const auto answers = driver.Send(c.build(driver), 1);
    ASSERT_EQ(qn.violations().size(), 1u) << c.name;
    EXPECT_EQ(qn.violations()[0].kind, c.kind) << c.name << ": " << qn.violations()[0].detail;
    EXPECT_EQ(answers.size(), 1u) << c.name;
  }
}

// Automatic numbers start at 129, so skipping 130 gives the violation text shown. Seventy control
// requests starting at 2 run through 2…63, which is 62 numbers, then 1…8, which is 8 more. The
// 70th number is therefore 8, and resending 8 by hand is the second violation.
TEST(SimChecks, CommandNumbersMustFollowTheirSequences) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  driver.Request(q::cmd::kPoll, {}, 1);  // 129
  driver.numbers().NextAutomatic();      // 130 is skipped
  driver.Request(q::cmd::kPoll, {}, 2);  // 131
  ASSERT_EQ(qn.CountViolations(ViolationKind::kCommandNumberSequence), 1u);
  EXPECT_EQ(qn.violations()[0].detail, "CmdId 0 CmdNo 131 after 129, expected 130");

  // Control numbers run 2, 3, … 63, 1 on their own.
  std::vector<uint8_t> packed;
  cb::BuildReset(1).AppendTo(packed);
  for (int i = 0; i < 70; ++i) driver.Request(q::cmd::kControl, packed, 3 + i);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kCommandNumberSequence), 1u);

  // A repeated control number is a resend of an executed command.
  q::RequestHeader h;
  h.cmd_id = q::cmd::kControl;
  h.cmd_no = 8;  // the 70th number: 2 … 63, then 1 … 8
  h.mm_addr = 0;
  // Built by hand instead of through Request, so the driver's own counter does not move and the
  // number 8 is repeated.
  driver.Send(q::BuildRequest(h, packed, driver.cipher(), q::MakeNonce(1, 2)), 100);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kCommandNumberSequence), 2u);

  // A new connection starts the sequences afresh.
  driver.Connect(200);
  // Skipping the first automatic number after reconnecting adds no violation, so the first number
  // on a new connection is accepted as a fresh start.
  driver.numbers().NextAutomatic();
  driver.Request(q::cmd::kPoll, {}, 201);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kCommandNumberSequence), 2u);
}

// Init numbers start at 65. Five skipped numbers, 67 to 71, let a new first request take 72
// without a violation. A next request must follow by one, so 74 after 72 is flagged.
TEST(SimChecks, InitListsMayStartFurtherOnButNeverRepeat) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  std::vector<uint8_t> data{1};
  cb::BuildReset(1).AppendTo(data);
  driver.Request(q::cmd::kInitFirst, data, 1);              // 65
  driver.Request(q::cmd::kInitNext, data, 2);               // 66
  for (int i = 0; i < 5; ++i) driver.numbers().NextInit();  // a broken-off list
  driver.Request(q::cmd::kInitFirst, data, 3);              // 72: a new list
  EXPECT_TRUE(qn.violations().empty());
  driver.numbers().NextInit();
  driver.Request(q::cmd::kInitNext, data, 4);  // 74 after 72
  EXPECT_EQ(qn.CountViolations(ViolationKind::kCommandNumberSequence), 1u);
}

// Both polls arrive in one write before any answer. Both are answered, but the second is counted
// as outstanding once.
TEST(SimChecks, ASecondRequestBeforeTheAnswerIsCaught) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  auto wire = driver.Build(q::cmd::kPoll);
  const auto second = driver.Build(q::cmd::kPoll);
  wire.insert(wire.end(), second.begin(), second.end());
  EXPECT_EQ(driver.Send(wire, 1).size(), 2u);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kOutstanding), 1u);
  // Answered in between: fine.
  driver.Request(q::cmd::kPoll, {}, 2);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kOutstanding), 1u);
}

// The first 20 bytes arrive at time 10. Nothing is reported at 1009, and the next due time is
// 1010, which is 1000 ms after the piece. After the report at 1010, a tick at 5000 adds nothing.
// The rest of the frame later still gets its answer.
TEST(SimChecks, AnUnfinishedFrameIsReportedOnce) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  const auto wire = driver.Build(q::cmd::kPoll);
  qn.Feed(std::span(wire).first(20), 10);
  qn.Tick(1009);
  EXPECT_TRUE(qn.violations().empty());
  EXPECT_EQ(qn.NextDue(), 1010);
  qn.Tick(1010);
  qn.Tick(5000);
  ASSERT_EQ(qn.violations().size(), 1u);
  EXPECT_EQ(qn.violations()[0].kind, ViolationKind::kIncompleteFrame);
  // The rest arrives: the frame is still answered.
  EXPECT_EQ(driver.Send(std::span(wire).subspan(20), 5001).size(), 1u);
}

TEST(SimChecks, AnImpossibleSizeClosesTheConnection) {
  EmulatedQn qn(SmallSite());
  DriverSide driver(qn);
  driver.Connect(0);
  auto plain = driver.Plain(q::cmd::kPoll);
  // Writes 900 as a 16-bit little-endian value at offset 19. The emulator finds the size
  // impossible, closes the connection and sends no answer.
  q::WriteLe16(plain, 19, 900);
  EXPECT_TRUE(driver.Send(driver.Seal(plain), 1).empty());
  EXPECT_EQ(driver.closes, 1);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kImpossibleSize), 1u);
}

}  // namespace
