// The housekeeping pass counter against time: which pass runs when, which
// are slept through, and what the steps say about their work.

#include <gtest/gtest.h>

#include <optional>

#include "driver/base/housekeeping.h"

namespace {

using kavrin::HousekeepingPlan;
using kavrin::HousekeepingSteps;
using kavrin::HousekeepingWork;
using kavrin::PendingWork;

constexpr HousekeepingWork kEveryPass{.every_pass = true};
constexpr HousekeepingWork kInitErrStatus{.check_init_err_status = true};
constexpr HousekeepingWork kUnfinishedSeries{.report_unfinished_series = true};
constexpr HousekeepingWork kStuckLists{.release_stuck_cmd_lists = true};

TEST(HousekeepingPlan, WithoutWorkNoPassIsDue) {
  HousekeepingPlan plan(20, 1000);
  EXPECT_EQ(plan.NextDue({}), std::nullopt);
  EXPECT_EQ(plan.pass(), 499);
}

TEST(HousekeepingPlan, WorkOnEveryPassRunsPassesOneIntervalApart) {
  HousekeepingPlan plan(20, 1000);
  EXPECT_EQ(plan.NextDue(kEveryPass), 1000);  // pass 0 at the start
  EXPECT_EQ(plan.Begin(1000, kEveryPass), 0);
  EXPECT_EQ(plan.NextDue(kEveryPass), 1020);
  EXPECT_EQ(plan.Begin(1033, kEveryPass), 1);  // a little late: still pass 1
  EXPECT_EQ(plan.NextDue(kEveryPass), 1040);   // and the next on time
}

TEST(HousekeepingPlan, PassesSleptThroughStillCount) {
  HousekeepingPlan plan(20, 0);
  ASSERT_EQ(plan.Begin(0, kEveryPass), 0);
  // Work comes at 1234 after a quiet spell: it is overdue since 20, and the
  // pass that runs is the one of that time.
  EXPECT_EQ(plan.NextDue(kEveryPass), 20);
  EXPECT_EQ(plan.Begin(1234, kEveryPass), 61);
  EXPECT_EQ(plan.NextDue(kEveryPass), 1240);
  // Round the counter: 500 passes later it is pass 61 again.
  EXPECT_EQ(plan.Begin(1220 + 500 * 20, kEveryPass), 61);
}

TEST(HousekeepingPlan, StepsBoundToPassesAreDueAtTheirPassesOnly) {
  struct Case {
    const char* name;
    HousekeepingWork work;
    int from_pass;
    HousekeepingPlan::Millis due;  // passes 20 ms apart, pass 0 at 0
  } cases[] = {
      {"init error status from pass 0", kInitErrStatus, 0, 200},
      {"init error status from pass 7", kInitErrStatus, 7, 200},
      {"init error status from pass 499", kInitErrStatus, 499, 10000},
      {"unfinished series from pass 0", kUnfinishedSeries, 0, 10000},
      {"unfinished series from pass 300", kUnfinishedSeries, 300, 10000},
      {"stuck lists from pass 0", kStuckLists, 0, 5000},
      {"stuck lists from pass 250", kStuckLists, 250, 15000},
      {"stuck lists from pass 251", kStuckLists, 251, 15000},
      {"the earliest of two",
       {.check_init_err_status = true, .release_stuck_cmd_lists = true},
       245,
       5000},
      {"work on every pass first", {.every_pass = true, .release_stuck_cmd_lists = true}, 3, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HousekeepingPlan plan(20, 0);
    for (int pass = 0; pass <= c.from_pass; ++pass)
      ASSERT_EQ(plan.Begin(pass * 20, kEveryPass), pass);
    EXPECT_EQ(plan.NextDue(c.work), c.due);
    EXPECT_EQ(plan.Begin(c.due, c.work), (c.due / 20) % 500);
  }
}

TEST(HousekeepingPlan, ALateWakeUpStillRunsThePassAStepWithWorkIsBoundTo) {
  HousekeepingPlan plan(20, 0);
  ASSERT_EQ(plan.Begin(0, kEveryPass), 0);
  ASSERT_EQ(plan.NextDue(kStuckLists), 5000);
  // Woken 100 ms late: pass 250 all the same, then the count catches up.
  EXPECT_EQ(plan.Begin(5100, kStuckLists), 250);
  EXPECT_EQ(plan.NextDue(kEveryPass), 5020);
  EXPECT_EQ(plan.Begin(5100, kEveryPass), 255);
}

TEST(HousekeepingPlan, WithoutIntervalEveryPassFollowsAtOnceAndTheCounterWraps) {
  HousekeepingPlan plan(0, 77);
  for (int i = 0; i < 1002; ++i) {
    ASSERT_EQ(plan.NextDue(kEveryPass), 77);
    ASSERT_EQ(plan.Begin(77, kEveryPass), i % 500);
  }
}

TEST(HousekeepingPlan, PendingWorkAsksTheStepsThatAreInstalled) {
  HousekeepingSteps steps;
  EXPECT_EQ(PendingWork(steps, true), HousekeepingWork{});

  bool events = false;
  steps.process_cmd_list_events = {[] {}, [&] { return events; }};
  EXPECT_EQ(PendingWork(steps, false), HousekeepingWork{});
  events = true;
  EXPECT_EQ(PendingWork(steps, false), kEveryPass);
  events = false;

  // The deferred step has work only while its flag is set.
  steps.deferred_work = [] {};
  EXPECT_EQ(PendingWork(steps, false), HousekeepingWork{});
  EXPECT_EQ(PendingWork(steps, true), kEveryPass);

  // A step without a test of its own always has work.
  steps.release_stuck_cmd_lists = [] {};
  EXPECT_EQ(PendingWork(steps, false), kStuckLists);

  // An observer of every pass keeps every pass.
  steps.after_pass = [](int) {};
  EXPECT_EQ(PendingWork(steps, false),
            (HousekeepingWork{.every_pass = true, .release_stuck_cmd_lists = true}));
}

}  // namespace
