// The time-out function as a table: what a read does next for a time, the
// bytes so far and the five values.

#include <gtest/gtest.h>

#include "serialport/timeouts.h"

namespace {

using pormix::kMaxTimeOut;
using pormix::NextReadStep;
using pormix::ReadProgress;
using pormix::ReadStep;
using pormix::TimeOutValues;

// One row of the table. t holds the time-out values, p the read's progress, and now is the current
// time in milliseconds. expected is the step: whether the read is done and, if not, the deadline
// to wait for.
struct ReadCase {
  const char* name;
  TimeOutValues t;
  ReadProgress p;
  int64_t now;
  ReadStep expected;
};

// Sets only the read fields: interval, multiplier and total constant. The two write fields are
// zero. As the cases show, p holds the start time, the wanted length, the bytes received and the
// time of the last byte.
TimeOutValues Read(uint32_t interval, uint32_t multiplier, uint32_t constant) {
  return {interval, multiplier, constant, 0, 0};
}

// Worked cases. With start 1000 and total constant 150 the deadline is 1150. Multiplier 2 with
// length 10 and constant 100 gives 0+20+100=120. After a last byte at 40 with interval 10, the
// deadline is 50. When the interval deadline 95+10=105 meets the total deadline 100, the earlier
// one, 100, wins. Interval kMaxTimeOut with zero totals returns at once with what is there.
TEST(ReadTimeOuts, NextStepFollowsTheStoredValues) {
  const ReadCase cases[] = {
      {"all wanted bytes came", Read(10, 0, 100), {0, 4, 4, 5}, 5, {true, {}}},
      {"total constant, nothing yet", Read(0, 0, 150), {1000, 1, 0, 0}, 1000, {false, 1150}},
      {"total constant expired", Read(0, 0, 150), {1000, 1, 0, 0}, 1150, {true, {}}},
      {"multiplier times length plus constant", Read(0, 2, 100), {0, 10, 0, 0}, 0, {false, 120}},
      {"both total values 0: no total", Read(0, 0, 0), {0, 10, 0, 0}, 99999, {false, {}}},
      {"interval only: waits for the first byte", Read(10, 0, 0), {0, 8, 0, 0}, 5000, {false, {}}},
      {"interval runs from the last byte", Read(10, 0, 0), {0, 8, 3, 40}, 45, {false, 50}},
      {"interval expired", Read(10, 0, 0), {0, 8, 3, 40}, 50, {true, {}}},
      {"earlier of interval and total", Read(10, 0, 100), {0, 8, 3, 95}, 96, {false, 100}},
      {"only what is there", Read(kMaxTimeOut, 0, 0), {0, 8, 0, 0}, 0, {true, {}}},
      {"first byte awaited up to the constant",
       Read(kMaxTimeOut, kMaxTimeOut, 50),
       {0, 8, 0, 0},
       10,
       {false, 50}},
      {"returns once anything came",
       Read(kMaxTimeOut, kMaxTimeOut, 50),
       {0, 8, 1, 5},
       6,
       {true, {}}},
      {"first-byte wait expired", Read(kMaxTimeOut, kMaxTimeOut, 50), {0, 8, 0, 0}, 50, {true, {}}},
      // 64-bit arithmetic: no wrap for the largest values.
      {"largest total",
       Read(0, kMaxTimeOut, kMaxTimeOut),
       {0, 2, 0, 0},
       0,
       {false, 3 * int64_t{kMaxTimeOut}}},
  };
  // Each failure prints the case name, so a failing row can be found among the fourteen.
  for (const auto& c : cases) EXPECT_EQ(NextReadStep(c.t, c.p, c.now), c.expected) << c.name;
}

// WriteDeadline takes the values, the length and the current time. Both write values 0 give no
// deadline. Multiplier 2, length 100 and constant 5 from time 7 give 7+200+5. A multiplier of
// kMaxTimeOut times 2 must not wrap.
TEST(WriteTimeOuts, DeadlineIsMultiplierTimesLengthPlusConstant) {
  EXPECT_EQ(pormix::WriteDeadline({10, 0, 100, 0, 0}, 100, 7), std::nullopt);
  EXPECT_EQ(pormix::WriteDeadline({10, 0, 100, 2, 5}, 100, 7), 7 + 205);
  EXPECT_EQ(pormix::WriteDeadline({10, 0, 100, kMaxTimeOut, 0}, 2, 0), 2 * int64_t{kMaxTimeOut});
}

}  // namespace
