// The bookkeeping passes: link events, reports, groups, delayed starts,
// giving up and removing series.

#include <gtest/gtest.h>

#include "cmd_list_fixture.h"

namespace {

using namespace kavrin;
using cmdlists_test::Bench;
using cmdlists_test::Bit;
using cmdlists_test::FakeSite;
using cmdlists_test::Rep;
using Reports = CmdListReports;

// Tests use millisecond clocks; the lifetime boundary further down uses 5760 minutes while
// ctx.lifetime_minutes is left unset.
constexpr Millis kMinute = 60'000;

// Only the network, the controller and DeviceError are set; the series identifier keeps its
// default. The tests use this event to add one to the error count of the controller's waiting
// lists.
TCmdListEvent DeviceErrorEvent(uint16_t net, uint8_t qm) {
  TCmdListEvent e;
  e.QMNetAddr = net;
  e.QMAddr = qm;
  e.DeviceError = true;
  return e;
}

// ---------------------------------------------------------------- reporting

TEST(CmdListReporting, EachStateChangeIsReportedOnce) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(50, 1, {1, 2});
  // Controller 1's end moves the series from not started to Started, so exactly one report comes
  // out.
  EXPECT_EQ(b.End(id, 1, 1), (Reports{Rep(50, id, cmdlist_Started)}));
  EXPECT_EQ(b.End(id, 1, 1), Reports{}) << "nothing changed";
  // The second controller completes the series. The expected clearing marks list one call per end
  // of controller 1, the repeated one included, and a last call that covers both controllers.
  EXPECT_EQ(b.End(id, 1, 2), (Reports{Rep(50, id, cmdlist_FinishedOK)}));
  // Controllers with nothing pending lose their pending-changes mark.
  EXPECT_EQ(b.site->Cleared(),
            (std::vector<FakeSite::Marks>{{1, Bit(1)}, {1, Bit(1)}, {1, Bit(1) | Bit(2)}}));
}

class FinishedWithErrors : public ::testing::TestWithParam<bool> {};

TEST_P(FinishedWithErrors, ReportedAsFiveOrAsSixWithDeleteChangesFinishedErr) {
  Bench b;
  // The setting changes only the reported state; State(id) stays cmdlist_FinishedErr in both runs.
  b.ctx.finished_err_as_ok = GetParam();
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(51, 1, {1, 2});
  b.End(id, 1, 1);
  // The initialization error on controller 2 comes before its end, so its list fails and the
  // series finishes with errors.
  b.InitError(1, Bit(2));
  EXPECT_EQ(b.End(id, 1, 2),
            (Reports{Rep(51, id, GetParam() ? cmdlist_FinishedOK : cmdlist_FinishedErr)}));
  EXPECT_EQ(b.State(id), cmdlist_FinishedErr) << "only the report changes";
}

INSTANTIATE_TEST_SUITE_P(Setting, FinishedWithErrors, ::testing::Bool());

TEST(CmdListReporting, ChangesWithoutSeriesAreReportedFinishedWithFreshIdentifiers) {
  Bench b;
  // The identifiers of the queued changes follow the one drawn here: if used is 10, the reports
  // carry 11 and 12.
  const int32_t used = b.book.NextCmdListID();
  b.book.QueueFinishedWithoutSeries(42);
  b.book.QueueFinishedWithoutSeries(43);
  EXPECT_EQ(
      b.book.ReportFinishedWithoutSeries(b.ctx),
      (Reports{Rep(42, used + 1, cmdlist_FinishedOK), Rep(43, used + 2, cmdlist_FinishedOK)}));
  // Reporting empties the queue, so a second call has nothing to report.
  EXPECT_EQ(b.book.ReportFinishedWithoutSeries(b.ctx), Reports{});
}

// ---------------------------------------------------------------- groups

TEST(CmdListGroups, MembersReportThemselvesAndThenTheGroup) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2) | Bit(3));
  const int32_t first = b.Series(77, 1, {1});
  const int32_t middle = b.Series(77, 1, {2});
  const int32_t leader = b.Series(77, 1, {3});
  // Reports that end in true are group reports and carry the leader's identifier, the last series
  // passed to FormGroup.
  b.With([&](TSysCmdLists& lists) {
    TSysCmdList* members[] = {lists.GetItemByCmdListID(first), lists.GetItemByCmdListID(middle),
                              lists.GetItemByCmdListID(leader)};
    lists.FormGroup(members);
  });

  // The first member's own FinishedOK comes together with the group's Started report.
  EXPECT_EQ(b.End(first, 1, 1),
            (Reports{Rep(77, first, cmdlist_FinishedOK), Rep(77, leader, cmdlist_Started, true)}));
  EXPECT_EQ(b.End(leader, 1, 3),
            (Reports{Rep(77, leader, cmdlist_FinishedOK), Rep(77, leader, cmdlist_Started, true)}))
      << "the group is not finished while a member is not";
  b.InitError(1, Bit(2));
  // The failed middle member turns the group report into FinishedErr.
  EXPECT_EQ(b.End(middle, 1, 2), (Reports{Rep(77, middle, cmdlist_FinishedErr),
                                          Rep(77, leader, cmdlist_FinishedErr, true)}));

  // A group with a failed member stays together until its lifetime passed.
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 0u);
  b.ctx.now += b.ctx.lifetime();
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 3u);
  EXPECT_EQ(b.book.SeriesCount(), 0u);
}

TEST(CmdListGroups, SuspendedLeaderSuspendsTheGroupAndSettledGroupsDissolve) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t first = b.Series(78, 1, {1});
  const int32_t leader = b.Series(78, 1, {2});
  b.With([&](TSysCmdLists& lists) {
    TSysCmdList* members[] = {lists.GetItemByCmdListID(first), lists.GetItemByCmdListID(leader)};
    lists.FormGroup(members);
  });
  // In error plus failed on the leader's only list suspends both the leader and the whole group.
  const Reports suspended = b.With(
      [&](TSysCmdLists& lists) {
        TQMCmdList* l = lists.GetItemByCmdListID(leader)->GetQMCmdList(1, 2);
        l->SetInError(true);
        l->SetFailed(true);
      },
      leader);
  EXPECT_EQ(suspended, (Reports{Rep(78, leader, cmdlist_SuspendErr),
                                Rep(78, leader, cmdlist_SuspendErr, true)}));

  b.With(
      [&](TSysCmdLists& lists) {
        lists.GetItemByCmdListID(leader)->GetQMCmdList(1, 2)->FinishOK();
      },
      leader);
  b.End(first, 1, 1);
  // Once every member has finished well, the group needs no lifetime wait and both series are
  // deleted at once.
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 2u) << "all finished well: dissolved and deleted";
}

// ---------------------------------------------------------------- giving up

TEST(CmdListExpiry, ListInErrorFailsOnceItsLifetimePassed) {
  Bench b;
  b.ctx.now = 1'000;
  b.site->Online(1, Bit(3));
  const int32_t id = b.Series(60, 1, {3});
  b.With([&](TSysCmdLists& l) { l.GetItemByCmdListID(id)->GetQMCmdList(1, 3)->SetInError(true); },
         id);
  // Exactly 5760 minutes after the start is not yet expired; one millisecond more is, so expiry
  // needs the age to exceed the lifetime.
  b.ctx.now = 1'000 + 5760 * kMinute;
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), Reports{});
  b.ctx.now += 1;
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), (Reports{Rep(60, id, cmdlist_FinishedErr)}));
  // Giving up marks controller 3 of network 1 as failed.
  EXPECT_EQ(b.site->Failed(), (std::vector<FakeSite::Marks>{{1, Bit(3)}}));
}

TEST(CmdListExpiry, TheTwoHundredFirstErrorExpiresBeforeTheLifetime) {
  Bench b;
  b.site->Online(1, Bit(3));
  // While this series stays open, later series on controller 3 have to wait.
  b.Series(61, 1, {3});  // holds controller 3 up
  const int32_t later = b.Series(62, 1, {3});
  EXPECT_EQ(b.End(later, 1, 3), (Reports{Rep(62, later, cmdlist_Started)}));
  EXPECT_TRUE(b.List(later, 1, 3)->InError()) << "waits for the earlier series";

  // End gave one error and 199 device errors make 200, which is still kept; the 201st error
  // expires the list without any time passing.
  for (int i = 0; i < 199; ++i) b.book.ApplyEvent(DeviceErrorEvent(1, 3), b.ctx);
  EXPECT_EQ(b.List(later, 1, 3)->ErrCount(), 200);
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), Reports{});
  b.book.ApplyEvent(DeviceErrorEvent(1, 3), b.ctx);
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), (Reports{Rep(62, later, cmdlist_FinishedErr)}));

  const auto marks = b.site->PendingMarks();
  ASSERT_EQ(marks.size(), 200u);
  EXPECT_EQ(marks.front(), std::make_tuple(uint16_t{1}, uint8_t{3}, later));
}

TEST(CmdListExpiry, ExpiredWholeNetworkListFailsEveryListOfTheNetwork) {
  Bench b;
  b.site->Online(2, Bit(1) | Bit(2));
  const int32_t id = b.Series(63, 2, {0, 1, 2});
  // The whole-network list (controller 0) is put in error, not the controllers' own lists.
  b.With([&](TSysCmdLists& l) { l.GetItemByCmdListID(id)->GetQMCmdList(2, 0)->SetInError(true); });
  b.ctx.now += b.ctx.lifetime() + 1;
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), (Reports{Rep(63, id, cmdlist_FinishedErr)}));
  EXPECT_TRUE(b.List(id, 2, 1)->Failed());
  EXPECT_TRUE(b.List(id, 2, 2)->Failed());
  // Both controllers are failed with one mark that covers both bits.
  EXPECT_EQ(b.site->Failed(), (std::vector<FakeSite::Marks>{{2, Bit(1) | Bit(2)}}));
}

TEST(CmdListExpiry, DeviceErrorOfAControllerWithInitErrorFailsItsWaitingLists) {
  Bench b;
  b.site->Online(1, Bit(3));
  b.Series(64, 1, {3});
  const int32_t later = b.Series(65, 1, {3});
  b.End(later, 1, 3);
  // With the controller in init_error_devices, a device error fails its waiting list at once
  // instead of only counting.
  b.site->Edit(1, [](CmdListNetworkState& n) { n.init_error_devices = Bit(3); });
  EXPECT_EQ(b.book.ApplyEvent(DeviceErrorEvent(1, 3), b.ctx),
            (Reports{Rep(65, later, cmdlist_FinishedErr)}));
  EXPECT_EQ(b.site->Failed(), (std::vector<FakeSite::Marks>{{1, Bit(3)}}));
}

TEST(CmdListExpiry, OutOfServiceControllersReleaseSuspendedSeries) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(66, 1, {1, 2});
  const Reports r = b.With(
      [&](TSysCmdLists& l) {
        TQMCmdList* q = l.GetItemByCmdListID(id)->GetQMCmdList(1, 1);
        q->SetInError(true);
        q->SetFailed(true);
        l.GetItemByCmdListID(id)->GetQMCmdList(1, 2)->FinishOK();
      },
      id);
  // Controller 1 failed while controller 2 finished, which gives SuspendErr rather than a finished
  // state.
  EXPECT_EQ(r, (Reports{Rep(66, id, cmdlist_SuspendErr)}));
  EXPECT_EQ(b.book.FinishOutOfServiceLists(b.ctx), Reports{}) << "controller 1 is in service";
  // Only once controller 1 is out of service does the suspended series finish with errors.
  b.site->Edit(1, [](CmdListNetworkState& n) { n.out_of_service = Bit(1); });
  EXPECT_EQ(b.book.FinishOutOfServiceLists(b.ctx), (Reports{Rep(66, id, cmdlist_FinishedErr)}));
}

TEST(CmdListExpiry, NetworksWithoutRunningLinkFailTheirUnfinishedLists) {
  Bench b;
  b.site->Online(1, Bit(1));
  const int32_t kept = b.Series(67, 1, {1});
  // Only network 1 was brought online, so network 5 has no running link. A network number with
  // kQNOpsListFlag set is treated the same way.
  const int32_t plain = b.Series(68, 5, {1, 2});
  const int32_t ops = b.Series(69, 5 | kQNOpsListFlag, {1});
  EXPECT_EQ(b.book.ReleaseUnreachableNetworks(b.ctx),
            (Reports{Rep(68, plain, cmdlist_FinishedErr), Rep(69, ops, cmdlist_FinishedErr)}));
  EXPECT_FALSE(b.List(kept, 1, 1)->Finished());
  EXPECT_EQ(b.book.ReleaseUnreachableNetworks(b.ctx), Reports{}) << "nothing left unfinished";
}

// ---------------------------------------------------------------- link events

TEST(CmdListEvents, UnknownSeriesChangesNothing) {
  Bench b;
  b.site->Online(1, Bit(1));
  const int32_t id = b.Series(70, 1, {1});
  // An identifier with no series changes nothing, both for a normal end and for an aborted one
  // (the last argument true).
  EXPECT_EQ(b.End(id + 100, 1, 1), Reports{});
  EXPECT_EQ(b.End(id + 100, 1, 1, 0, true), Reports{});
  EXPECT_FALSE(b.List(id, 1, 1)->Finished());
  EXPECT_EQ(b.State(id), cmdlist_NotStarted);
  EXPECT_TRUE(b.site->Cleared().empty());
  EXPECT_TRUE(b.site->Failed().empty());
}

TEST(CmdListEvents, EventsAreTakenFromTheQueueOneAtATime) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(71, 1, {1, 2});
  for (uint8_t qm : {1, 2}) {
    TCmdListEvent e;
    e.QMNetAddr = 1;
    e.QMAddr = qm;
    e.CmdListID = id;
    // PostEvent only queues the event; nothing is applied until ProcessNextEvent is called.
    b.book.PostEvent(e);
  }
  EXPECT_EQ(b.book.QueuedEventCount(), 2u);
  EXPECT_EQ(b.book.ProcessNextEvent(b.ctx), (Reports{Rep(71, id, cmdlist_Started)}));
  EXPECT_EQ(b.book.ProcessNextEvent(b.ctx), (Reports{Rep(71, id, cmdlist_FinishedOK)}));
  // An empty queue gives no reports.
  EXPECT_EQ(b.book.ProcessNextEvent(b.ctx), Reports{});
}

TEST(CmdListEvents, ControllerHeldUpByAnEarlierSeriesWaits) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  b.Series(72, 1, {2});
  const int32_t later = b.Series(73, 1, {1, 2});
  // A whole-network end (controller 0) finishes controller 1, while controller 2 stays in error
  // and unfinished because series 72 still holds it.
  EXPECT_EQ(b.End(later, 1, 0), (Reports{Rep(73, later, cmdlist_Started)}));
  EXPECT_TRUE(b.List(later, 1, 1)->Finished());
  EXPECT_TRUE(b.List(later, 1, 2)->InError());
  EXPECT_FALSE(b.List(later, 1, 2)->Finished());
}

// ---------------------------------------------------------------- unreached controllers

// What the end of an update list does to each controller's list, by what
// happened to the controller: never counted as loaded unless reached, and
// failed at once only for an initialization error.
TEST(CmdListUnreached, EachListIsSettledByWhatHappenedToItsController) {
  // Each row gives what happened to controller 2 and the state its list must end in.
  struct Case {
    const char* what;
    bool reported, init_error, held_up;
    bool finished, failed, in_error;
  };
  const Case cases[] = {
      {"reached", false, false, false, true, false, false},
      {"not reached", true, false, false, false, false, true},
      {"held up by an earlier series", false, false, true, false, false, true},
      {"initialization error", false, true, false, true, true, false},
      {"not reached with an initialization error", true, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.site->Online(1, Bit(2));
    // An earlier open series on the same controller makes the tested series wait.
    if (c.held_up) b.Series(1, 1, {2});
    const int32_t id = b.Series(73, 1, {2});
    if (c.init_error) b.InitError(1, Bit(2));
    // The fourth argument is Bit(2) in the rows where the controller was not reached.
    b.End(id, 1, 2, c.reported ? Bit(2) : 0);
    const TQMCmdList* l = b.List(id, 1, 2);
    EXPECT_EQ(l->Finished(), c.finished);
    EXPECT_EQ(l->Failed(), c.failed);
    EXPECT_EQ(l->InError(), c.in_error);
    // Failed marks are non-empty exactly in the rows whose list failed.
    EXPECT_EQ(b.site->Failed().empty(), !c.failed) << "failed changes are marked";
  }
}

// A controller that drops off during an update holds its list in error; the
// host hears "started", never "loaded", until the list went through.
TEST(CmdListUnreached, ListWaitsInErrorAndIsSentAgainOnceTheControllerIsBack) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(74, 1, {1, 2});
  // Controller 2 not reached: the series only reaches Started.
  EXPECT_EQ(b.End(id, 1, 2, Bit(2)), (Reports{Rep(74, id, cmdlist_Started)}));
  // Controller 1 ends normally, but the series is still waiting, so there is no new report.
  EXPECT_EQ(b.End(id, 1, 1), Reports{});
  EXPECT_EQ(b.site->Cleared().back(), (FakeSite::Marks{1, Bit(1)}))
      << "controller 2 still owes this change";
  // The unreached end counts as the first error, and each later device error adds one more.
  EXPECT_EQ(b.List(id, 1, 2)->ErrCount(), 1);
  b.book.ApplyEvent(DeviceErrorEvent(1, 2), b.ctx);
  EXPECT_EQ(b.List(id, 1, 2)->ErrCount(), 2) << "each fall counts";

  // Back and settled: sent again, marked as a repeated list.
  EXPECT_EQ(b.book.ResendPending(1, Bit(2), b.ctx), Reports{});
  auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(std::make_tuple(starts[0].net, starts[0].qm, starts[0].id, starts[0].devices,
                            starts[0].repeated),
            std::make_tuple(uint16_t{1}, uint8_t{2}, id, Bit(2), true));
  EXPECT_FALSE(b.List(id, 1, 2)->InError()) << "on its way again";
  // The second resend starts nothing, since the list is no longer in error.
  b.book.ResendPending(1, Bit(2), b.ctx);
  EXPECT_EQ(b.site->Starts().size(), 1u) << "a list on its way is not sent twice";

  // It fell off once more before the list got through; then it did.
  EXPECT_EQ(b.End(id, 1, 2, Bit(2)), Reports{});
  // A second unreached end raises the count to three; the following resend and normal end finish
  // the series.
  EXPECT_EQ(b.List(id, 1, 2)->ErrCount(), 3);
  b.book.ResendPending(1, Bit(2), b.ctx);
  EXPECT_EQ(b.End(id, 1, 2), (Reports{Rep(74, id, cmdlist_FinishedOK)}));
  EXPECT_EQ(b.site->Starts().size(), 2u);
  EXPECT_TRUE(b.site->Failed().empty());
}

TEST(CmdListUnreached, AbortedListWaitsLikeAnUnreachedOne) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(76, 1, {1, 2});
  // An aborted end (last argument true) leaves the list in error and unfinished, the same as an
  // unreached one.
  EXPECT_EQ(b.End(id, 1, 1, 0, true), (Reports{Rep(76, id, cmdlist_Started)}));
  EXPECT_TRUE(b.List(id, 1, 1)->InError());
  EXPECT_FALSE(b.List(id, 1, 1)->Finished());
  EXPECT_EQ(b.End(id, 1, 2), Reports{});

  const int32_t whole = b.Series(77, 1, {0, 1, 2});
  // Aborting the whole-network end leaves all three lists in error, controller 0 included, and
  // fails none of them.
  b.End(whole, 1, 0, 0, true);
  for (int qm : {0, 1, 2}) EXPECT_TRUE(b.List(whole, 1, qm)->InError()) << qm;
  EXPECT_TRUE(b.site->Failed().empty());

  // Only controller 1 returns, but the whole-network list is started again as controller 0; both
  // starts come in series order.
  b.book.ResendPending(1, Bit(1), b.ctx);
  const auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(std::make_pair(starts[0].id, starts[0].qm), std::make_pair(id, uint8_t{1}));
  EXPECT_EQ(std::make_pair(starts[1].id, starts[1].qm), std::make_pair(whole, uint8_t{0}))
      << "a whole-network list goes again as a whole";
  EXPECT_EQ(b.End(id, 1, 1), (Reports{Rep(76, id, cmdlist_FinishedOK)}));
  EXPECT_EQ(b.End(whole, 1, 0), (Reports{Rep(77, whole, cmdlist_FinishedOK)}));
}

TEST(CmdListUnreached, WholeNetworkReportLeavesTheUnreachedControllerWaiting) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(75, 1, {0, 1, 2});
  // The whole-network report with controller 1 not reached leaves only controller 1 waiting;
  // controller 2 and the controller-0 list finish.
  EXPECT_EQ(b.End(id, 1, 0, Bit(1)), (Reports{Rep(75, id, cmdlist_Started)}));
  EXPECT_TRUE(b.List(id, 1, 1)->InError());
  EXPECT_FALSE(b.List(id, 1, 1)->Finished());
  EXPECT_TRUE(b.List(id, 1, 2)->Finished());
  EXPECT_FALSE(b.List(id, 1, 2)->Failed());
  EXPECT_TRUE(b.List(id, 1, 0)->Finished()) << "the controllers' own lists carry the rest";

  // Both controllers are back, but only controller 1 has a list waiting, so a single start
  // covering Bit(1) goes out.
  b.book.ResendPending(1, Bit(1) | Bit(2), b.ctx);
  const auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 1u) << "controller 2 has nothing left";
  EXPECT_EQ(starts[0].qm, 1);
  EXPECT_EQ(starts[0].devices, Bit(1));
  EXPECT_EQ(b.End(id, 1, 1), (Reports{Rep(75, id, cmdlist_FinishedOK)}));
}

TEST(CmdListUnreached, WholeNetworkOnlyListWaitsAndGoesAgainAsAWhole) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t id = b.Series(88, 1, {0});
  // A series whose only list is the whole-network one and is in error is reported Suspended, not
  // Started.
  EXPECT_EQ(b.End(id, 1, 0, Bit(2)), (Reports{Rep(88, id, cmdlist_Suspended)}))
      << "a whole-network list in error holds the series";
  EXPECT_TRUE(b.List(id, 1, 0)->InError());
  // Resending returns it to Started and sends it for kWholeNetMask.
  EXPECT_EQ(b.book.ResendPending(1, Bit(2), b.ctx), (Reports{Rep(88, id, cmdlist_Started)}));
  const auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].qm, 0);
  EXPECT_EQ(starts[0].devices, kWholeNetMask);
  EXPECT_EQ(b.End(id, 1, 0), (Reports{Rep(88, id, cmdlist_FinishedOK)}));
}

TEST(CmdListUnreached, ControllerThatNeverComesBackFailsWhenTheLifetimePasses) {
  Bench b;
  b.ctx.lifetime_minutes = 30;  // ChangesLifeTime
  b.ctx.now = 1'000;
  b.site->Online(1, Bit(2));
  const int32_t id = b.Series(95, 1, {2});
  // Five minutes later the controller is not reached and then counts ten errors, far below the
  // count that expires a list early.
  b.ctx.now += 5 * kMinute;
  EXPECT_EQ(b.End(id, 1, 2, Bit(2)), (Reports{Rep(95, id, cmdlist_Started)}));
  for (int i = 0; i < 10; ++i) b.book.ApplyEvent(DeviceErrorEvent(1, 2), b.ctx);

  // At exactly 30 minutes after the series was made it is not expired, which shows the lifetime
  // runs from the start at 1000 and not from the first error.
  b.ctx.now = 1'000 + 30 * kMinute;
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), Reports{}) << "the lifetime runs from the change";
  b.ctx.now += 1;
  EXPECT_EQ(b.book.GiveUpExpired(b.ctx), (Reports{Rep(95, id, cmdlist_FinishedErr)}));
  EXPECT_EQ(b.site->Failed(), (std::vector<FakeSite::Marks>{{1, Bit(2)}}));
  b.book.ResendPending(1, Bit(2), b.ctx);
  EXPECT_TRUE(b.site->Starts().empty()) << "given up for good";

  // A given-up series is deleted only after another full lifetime has passed.
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 0u);
  b.ctx.now += 30 * kMinute;
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 1u) << "and goes once its lifetime passed";
}

// ---------------------------------------------------------------- sending again

TEST(CmdListResend, OnlyWaitingListsOfControllersThatCameBackGoInSeriesOrder) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2) | Bit(3) | Bit(4));
  const int32_t first = b.Series(90, 1, {1, 2});
  const int32_t second = b.Series(91, 1, {1, 4});
  const int32_t needs_init = b.Series(92, 1, {3});
  // Controllers 1 and 2 of the first series are not reached; the second series' controller 1 then
  // waits behind it.
  b.End(first, 1, 0, Bit(1) | Bit(2));
  b.End(second, 1, 1);  // held up by the first series
  b.With([&](TSysCmdLists& l) {
    TQMCmdList* q = l.GetItemByCmdListID(needs_init)->GetQMCmdList(1, 3);
    q->SetInError(true);
    q->SetFailed(true);  // suspended with errors: an initialization settles it
  });
  // Series 93 is still the current series being prepared; its list in error is not among the
  // starts.
  b.book.Transact(b.ctx, [](CmdListTxn& txn) {
    txn.BeginCurrentSeries(93);
    txn.AddCommand(1, 1, false, command::BuildReset(1));
    txn.CurrentSeries()->GetQMCmdList(1, 1)->SetInError(true);
  });

  // Controllers 1, 3 and 4 are back, but only the two waiting controller-1 lists start, in series
  // order. The suspended-with-errors list on controller 3 and the never-waiting list on controller
  // 4 get no start.
  b.book.ResendPending(1, Bit(1) | Bit(3) | Bit(4), b.ctx);
  const auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(std::make_pair(starts[0].id, starts[0].qm), std::make_pair(first, uint8_t{1}));
  EXPECT_EQ(std::make_pair(starts[1].id, starts[1].qm), std::make_pair(second, uint8_t{1}));
  EXPECT_TRUE(b.List(first, 1, 2)->InError()) << "controller 2 is not back";
  EXPECT_FALSE(b.List(second, 1, 4)->InError()) << "never waited";
  EXPECT_TRUE(b.List(needs_init, 1, 3)->InError());
}

TEST(CmdListResend, WhatTheLinkMakesOfIt) {
  struct Case {
    const char* what;
    bool accept;
    // restored is how many commands SetRestored lets the link regenerate for controller 5.
    size_t restored;
    bool in_error, finished;
  };
  const Case cases[] = {
      {"taken", true, 2, false, false},
      {"refused: keeps waiting", false, 2, true, false},
      {"nothing left to send", true, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.site->Online(1, Bit(5));
    const int32_t id = b.Series(94, 1, {5});
    b.End(id, 1, 5, Bit(5));
    b.site->SetAcceptStarts(c.accept);
    b.site->SetRestored(1, 5, c.restored);
    b.book.ResendPending(1, Bit(5), b.ctx);
    // A refused start is still recorded as a start; with nothing restored no start is attempted
    // and the list simply finishes.
    EXPECT_EQ(b.site->Starts().size(), c.restored == 0 ? 0u : 1u);
    EXPECT_EQ(b.List(id, 1, 5)->InError(), c.in_error);
    EXPECT_EQ(b.List(id, 1, 5)->Finished(), c.finished);
    EXPECT_EQ(b.List(id, 1, 5)->ErrCount(), 1) << "a refusal is no new error";
  }
}

TEST(CmdListResend, NothingGoesToAnOfflineOrBusyNetwork) {
  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "initializing");
    Bench b;
    b.site->Online(1, Bit(5));
    const int32_t id = b.Series(96, 1, {5});
    b.End(id, 1, 5, Bit(5));
    b.site->Edit(1, [&](CmdListNetworkState& n) {
      // One run is fully offline; the other is online but with its link initializing.
      n.online = !offline;
      n.link_in_init = !offline;
    });
    b.book.ResendPending(1, Bit(5), b.ctx);
    EXPECT_TRUE(b.site->Starts().empty());
    EXPECT_TRUE(b.List(id, 1, 5)->InError());
  }
}

// Mend: series that finished with errors do not pile up.
TEST(CmdListMends, FailedSeriesIsDeletedOnceReportedAndItsLifetimePassed) {
  Bench b;
  b.ctx.lifetime_minutes = 30;
  b.site->Online(1, Bit(1) | Bit(2));
  const int32_t failed = b.Series(78, 1, {1});
  const int32_t ok = b.Series(79, 1, {2});
  b.InitError(1, Bit(1));
  b.End(failed, 1, 1);
  b.End(ok, 1, 2);
  // The series that finished well is deleted at once; the failed one waits for the lifetime.
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 1u) << "the good one goes at once";
  EXPECT_FALSE(b.Exists(ok));
  b.ctx.now += 30 * kMinute - 1;
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 0u);
  EXPECT_TRUE(b.Exists(failed));
  // Deletion happens exactly at the 30-minute mark, while GiveUpExpired above needed one
  // millisecond more.
  b.ctx.now += 1;
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 1u);
  EXPECT_EQ(b.book.SeriesCount(), 0u);
}

TEST(CmdListDeletion, UnreportedOrUnfinishedSeriesStay) {
  Bench b;
  const int32_t id = b.Series(80, 1, {1});
  b.Series(81, 1, {2});  // unfinished
  b.With([&](TSysCmdLists& l) {
    l.GetItemByCmdListID(id)->GetQMCmdList(1, 1)->FinishOK();
    // RefreshStatus finishes the series without reporting it, and an unreported series is not
    // deleted.
    l.GetItemByCmdListID(id)->RefreshStatus();  // finished, not yet told
  });
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 0u);
  // The empty transaction only collects the pending report for id; afterwards the series can be
  // deleted, leaving the unfinished series 81.
  EXPECT_EQ(b.With([](TSysCmdLists&) {}, id), (Reports{Rep(80, id, cmdlist_FinishedOK)}));
  EXPECT_EQ(b.book.DeleteCmdListsNotUsed(b.ctx), 1u);
  EXPECT_EQ(b.book.SeriesCount(), 1u);
}

TEST(CmdListEvents, InitializationListSettlesItsSeriesAndSupersedesUpdates) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2) | Bit(3));
  const int32_t update = b.Series(82, 1, {0, 1, 2, 3});
  int32_t init = 0;
  b.book.Transact(b.ctx, [&](CmdListTxn& txn) {
    // The init series covers controllers 1 and 2 of network 1 only.
    TSysCmdList* s = txn.AddSeries(true, 0);
    init = s->CmdListID();
    for (int qm : {1, 2}) s->_AddWithNumber(1)->_AddWithNumber(qm);
  });
  TCmdListEvent e;
  e.QMNetAddr = 1;
  e.CmdListID = init;
  e.InitOptions = 4;  // cards
  e.OKDevices = Bit(1) | Bit(2);
  e.ErrDevices = Bit(2);
  // Controller 1 finished well and 2 failed, while 3 is untouched, so the update series is
  // StartedErr.
  EXPECT_EQ(b.book.ApplyEvent(e, b.ctx), (Reports{Rep(82, update, cmdlist_StartedErr)}))
      << "the initialization series itself is not reported";
  EXPECT_TRUE(b.List(update, 1, 1)->Finished());
  EXPECT_FALSE(b.List(update, 1, 1)->Failed());
  EXPECT_TRUE(b.List(update, 1, 2)->Failed());
  EXPECT_FALSE(b.List(update, 1, 3)->Finished()) << "not in the initialization";
  b.With([&](TSysCmdLists& l) {
    // Network 1's list loses its whole-network flag, and the initialization series ends
    // FinishedErr because a device erred.
    EXPECT_FALSE(l.GetItemByCmdListID(update)->GetItemByQNAddr(1)->WholeNet());
    EXPECT_EQ(l.GetInitItemByCmdListID(init)->State(), cmdlist_FinishedErr);
  });
  EXPECT_EQ(b.site->InitDone(),
            (std::vector<std::tuple<int32_t, uint64_t, uint64_t>>{{init, Bit(1), Bit(2)}}));
}

TEST(CmdListEvents, OutOfRangeControllerAddressIsIgnored) {
  Bench b;
  const int32_t id = b.Series(83, 1, {1});
  // Controller 64 is outside 1…63, so the end is ignored and the series stays not started.
  EXPECT_EQ(b.End(id, 1, 64), Reports{});
  EXPECT_EQ(b.State(id), cmdlist_NotStarted);
}

// ---------------------------------------------------------------- preparing

TEST(CmdListPreparation, MarkOnlyModeFailsSkippedControllersInsteadOfAddingCommands) {
  Bench b;
  b.book.Transact(b.ctx, [&](CmdListTxn& txn) {
    // AddCommand needs a current series and throws std::logic_error without one.
    EXPECT_THROW(txn.AddCommand(1, 1, false, command::BuildReset(1)), std::logic_error);
    TSysCmdList* s = txn.BeginCurrentSeries(84);
    // A second BeginCurrentSeries returns the open series and ignores the new number.
    EXPECT_EQ(txn.BeginCurrentSeries(99), s) << "one current series at a time";
    EXPECT_TRUE(txn.AddCommand(1, 1, true, command::BuildReset(1)));
    txn.SetMarkOnly(true);
    // In mark-only mode a call with false still adds its command, while a call with true returns
    // false and leaves controller 3's list failed and finished with no commands.
    EXPECT_TRUE(txn.AddCommand(1, 2, false, command::BuildReset(2)));
    EXPECT_FALSE(txn.AddCommand(1, 3, true, command::BuildReset(3)));
    txn.SetMarkOnly(false);
    // MarkController creates an empty list for controller 4.
    EXPECT_NE(txn.MarkController(1, 4), nullptr);
    EXPECT_EQ(s->GetQMCmdList(1, 1)->Commands().size(), 1u);
    EXPECT_EQ(s->GetQMCmdList(1, 2)->Commands().size(), 1u);
    EXPECT_TRUE(s->GetQMCmdList(1, 3)->Failed());
    EXPECT_TRUE(s->GetQMCmdList(1, 3)->Finished());
    EXPECT_TRUE(s->GetQMCmdList(1, 4)->Commands().empty());
    txn.EndCurrentSeries();
  });
  EXPECT_FALSE(b.book.HasCurrentSeries());
}

// ---------------------------------------------------------------- delayed lists

struct DelayedBench : Bench {
  int32_t id = 0;
  DelayedBench() {
    // The setup has one delayed network list over controllers 1, 2 and 3. Controller 3 waits in
    // error, and controller 2 regenerates to no commands.
    site->Online(1, Bit(1) | Bit(2) | Bit(3));
    id = Series(85, 1, {1, 2, 3});
    With([&](TSysCmdLists& l) {
      TQNCmdList* net = l.GetItemByCmdListID(id)->GetItemByQNAddr(1);
      net->SetDelayed(true);
      net->GetItemByQMAddr(3)->SetInError(true);  // waits: not started
    });
    site->SetRestored(1, 2, 0);  // nothing left to send to controller 2
  }
};

TEST(CmdListDelayed, StartsRegeneratedListsBelowTheQueueLimit) {
  DelayedBench b;
  // A queue of 150,000,000 bytes holds back the start; only a byte less lets it go, so the limit
  // is strict.
  b.site->SetQueuedBytes(150'000'000);
  EXPECT_EQ(b.book.CheckDelayedCmdLists(b.ctx), Reports{});
  EXPECT_TRUE(b.site->Starts().empty());
  EXPECT_TRUE(b.book.AnyDelayed());

  b.site->SetQueuedBytes(149'999'999);
  EXPECT_EQ(b.book.CheckDelayedCmdLists(b.ctx), (Reports{Rep(85, b.id, cmdlist_Started)}));
  const auto starts = b.site->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].net, 1);
  EXPECT_EQ(starts[0].qm, 1);
  EXPECT_EQ(starts[0].id, b.id);
  // Only controller 1 starts, with one regenerated command. Controller 3 is still waiting and is
  // not part of the start.
  EXPECT_EQ(starts[0].devices, Bit(1));
  EXPECT_EQ(starts[0].commands, 1u);
  EXPECT_FALSE(starts[0].repeated) << "a first start";
  EXPECT_TRUE(b.List(b.id, 1, 1)->Commands().empty()) << "the link holds the commands now";
  EXPECT_FALSE(b.List(b.id, 1, 1)->Finished());
  EXPECT_TRUE(b.List(b.id, 1, 2)->Finished()) << "regenerated to nothing: finished at once";
  EXPECT_FALSE(b.List(b.id, 1, 2)->Failed());
  EXPECT_FALSE(b.List(b.id, 1, 3)->Finished());
  EXPECT_FALSE(b.book.AnyDelayed());
  EXPECT_EQ(b.book.CheckDelayedCmdLists(b.ctx), Reports{});
}

struct Hold {
  const char* name;
  // Each parameter pairs a readable name with a setup that should hold back the delayed start.
  std::function<void(DelayedBench&)> apply;
};

// Lets googletest print the parameter by its name in failure messages.
void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

class DelayedHeld : public ::testing::TestWithParam<Hold> {};

TEST_P(DelayedHeld, NothingStarts) {
  DelayedBench b;
  GetParam().apply(b);
  EXPECT_EQ(b.book.CheckDelayedCmdLists(b.ctx), Reports{});
  EXPECT_TRUE(b.site->Starts().empty());
  EXPECT_TRUE(b.book.AnyDelayed());
}

// Each condition on its own must keep the delayed series unstarted; the last lambda turns each
// Hold's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Conditions, DelayedHeld,
    ::testing::Values(
        Hold{"QueueFull", [](DelayedBench& b) { b.site->SetQueuedBytes(150'000'001); }},
        Hold{"ConfigChange", [](DelayedBench& b) { b.site->SetChangeInProgress(true); }},
        Hold{"SeriesBeingPrepared",
             [](DelayedBench& b) {
               b.book.Transact(b.ctx, [](CmdListTxn& t) { t.BeginCurrentSeries(1); });
             }},
        Hold{"Offline",
             [](DelayedBench& b) { b.site->Edit(1, [](auto& n) { n.online = false; }); }},
        Hold{"LinkBusy",
             [](DelayedBench& b) { b.site->Edit(1, [](auto& n) { n.link_in_init = true; }); }},
        Hold{"EventsQueued", [](DelayedBench& b) { b.book.PostEvent(TCmdListEvent{}); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CmdListDelayed, WholeNetworkListStartsAsOneUnlessReachedThroughANetworkController) {
  for (bool via_qn : {false, true}) {
    Bench b;
    b.site->Online(1, Bit(1) | Bit(2));
    b.site->Edit(1, [&](auto& n) { n.qme_via_qn = via_qn; });
    const int32_t id = b.Series(86, 1, {0, 1, 2});
    b.With(
        [&](TSysCmdLists& l) { l.GetItemByCmdListID(id)->GetItemByQNAddr(1)->SetDelayed(true); });
    b.book.CheckDelayedCmdLists(b.ctx);
    const auto starts = b.site->Starts();
    // Without a network controller, one controller-0 start covers both devices; reached through a
    // network controller, each controller gets its own start.
    if (!via_qn) {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].qm, 0);
      EXPECT_EQ(starts[0].devices, Bit(1) | Bit(2));
    } else {
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_EQ(starts[0].qm, 1);
      EXPECT_EQ(starts[1].qm, 2);
    }
  }
}

TEST(CmdListDelayed, ListTheLinkRefusedWaitsInError) {
  DelayedBench b;
  b.site->SetAcceptStarts(false);
  b.book.CheckDelayedCmdLists(b.ctx);
  EXPECT_TRUE(b.List(b.id, 1, 1)->InError());
  // A refused delayed start leaves the list in error with one counted error.
  EXPECT_EQ(b.List(b.id, 1, 1)->ErrCount(), 1);
}

TEST(CmdListDelayed, FirstDelayedSeriesGoesFirst) {
  DelayedBench b;
  const int32_t second = b.Series(87, 1, {1});
  b.With(
      [&](TSysCmdLists& l) { l.GetItemByCmdListID(second)->GetItemByQNAddr(1)->SetDelayed(true); });
  // Each check starts only one delayed series, the oldest first, and the next check starts the
  // second.
  b.book.CheckDelayedCmdLists(b.ctx);
  ASSERT_EQ(b.site->Starts().size(), 1u);
  EXPECT_EQ(b.site->Starts()[0].id, b.id);
  b.book.CheckDelayedCmdLists(b.ctx);
  ASSERT_EQ(b.site->Starts().size(), 2u);
  EXPECT_EQ(b.site->Starts()[1].id, second);
}

}  // namespace
