// The series containers on their own: storage, state rules, queries,
// identifiers and the initialization list a link walks.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cmd_list_fixture.h"
#include "driver/cmdlists/hw_init_cmd_list.h"
#include "support/driver_fixture.h"

namespace {

using namespace kavrin;
using cmdlists_test::Bit;

// std::span has no operator==, so the span is copied into a vector that gtest can compare by value
// and print when the contents differ.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------- storage

TEST(CmdListStorage, StringsShareOneBufferInOrder) {
  // Three appends but only two non-empty strings, so the block holds two entries whose byte total
  // is the sum of their lengths.
  CommandBlock block;
  const auto a = command::BuildReset(5);
  const auto b = command::BuildDeleteAccessLevel(5, 300);
  block.Append(a);
  block.Append(command::CommandString{});  // nothing to send: not kept
  block.Append(b);
  // ASSERT stops the test here, so the indexing below never reaches past the end if the count is
  // wrong.
  ASSERT_EQ(block.size(), 2u);
  EXPECT_EQ(block.byte_size(), a.size() + b.size());
  EXPECT_EQ(Bytes(block[0]), Bytes(a.bytes()));
  EXPECT_EQ(Bytes(block[1]), Bytes(b.bytes()));
  // Both strings sit back to back in one buffer.
  EXPECT_EQ(block[1].data(), block[0].data() + a.size());
  // at() with an index equal to size() throws instead of returning a span.
  EXPECT_THROW(block.at(2), std::out_of_range);

  // Appending a whole block copies its strings in order after what is already there: more holds b,
  // then a, then b again.
  CommandBlock more;
  more.Append(b);
  more.Append(block);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(Bytes(more[2]), Bytes(b.bytes()));
  EXPECT_EQ(Bytes(more[1]), Bytes(a.bytes()));

  // Clear resets both the string count and the byte count.
  block.Clear();
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(block.byte_size(), 0u);
}

// Marking a list finished releases its commands, even though one reset was appended just before.
TEST(CmdListStorage, FinishedListDropsItsCommands) {
  TSysCmdLists lists;
  // The chain builds series 1, network 1 and controller list 4, each level returned by the
  // previous add.
  TQMCmdList* l = lists._AddWithNumber(1, false, 0)->_AddWithNumber(1)->_AddWithNumber(4);
  l->Commands().Append(command::BuildReset(4));
  l->SetFinished(true);
  EXPECT_TRUE(l->Commands().empty());
}

// ---------------------------------------------------------------- state rules

// One controller list: its address and flags, "E" in error, "F" failed,
// "D" finished.
struct L {
  // Controller address within the network; 0 stands for the whole-network list.
  int qm;
  std::string flags;
};
struct Net {
  uint16_t addr;
  std::vector<L> lists;
};
// One table row: the name labels the instantiation and is what PrintTo prints.
struct StateCase {
  const char* name;
  std::vector<Net> nets;
  CmdListStates state;
};

// Without this overload gtest would dump the struct's raw bytes in failure messages.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateRules : public ::testing::TestWithParam<StateCase> {};

// Builds one series from the row, derives its state, then checks that a second refresh with
// unchanged flags does not flag a change again.
TEST_P(StateRules, FlagsGiveState) {
  const StateCase& c = GetParam();
  TSysCmdLists lists;
  TSysCmdList* s = lists._AddWithNumber(1, false, 10);
  for (const Net& n : c.nets) {
    TQNCmdList* net = s->_AddWithNumber(n.addr);
    for (const L& l : n.lists) {
      TQMCmdList* q = net->_AddWithNumber(l.qm);
      // Each flag letter is looked up on its own, so "EF" sets both in error and failed.
      if (l.flags.find('E') != std::string::npos) q->SetInError(true);
      if (l.flags.find('F') != std::string::npos) q->SetFailed(true);
      if (l.flags.find('D') != std::string::npos) q->SetFinished(true);
    }
  }
  // The state is read only after RefreshStatus derives it from the flags just set.
  s->RefreshStatus();
  EXPECT_EQ(s->State(), c.state);
  EXPECT_TRUE(s->StateChanged());
  s->ClearStateChanged();
  s->RefreshStatus();
  EXPECT_FALSE(s->StateChanged()) << "an unchanged state is not a change";
}

// Example row WholeNetWaits: the whole-network list is in error and unfinished, so the series is
// Suspended even though controller 1 is still running; drop that list and the running controller
// alone would give Started. The last argument names each instantiation after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, StateRules,
    ::testing::Values(
        StateCase{"AllDone", {{1, {{1, "D"}, {2, "D"}}}}, cmdlist_FinishedOK},
        StateCase{"AllDoneOneFailed", {{1, {{1, "D"}, {2, "DF"}}}}, cmdlist_FinishedErr},
        StateCase{"OneRunning", {{1, {{1, ""}, {2, "D"}}}}, cmdlist_Started},
        StateCase{"RunningWithFailure", {{1, {{1, ""}, {2, "DF"}}}}, cmdlist_StartedErr},
        // A list in error that has not failed keeps the series started.
        StateCase{"ErrorPending", {{1, {{1, "E"}, {2, "D"}}}}, cmdlist_Started},
        StateCase{"WaitingFailed", {{1, {{1, "EF"}, {2, "D"}}}}, cmdlist_SuspendErr},
        StateCase{"FailedAndRunning", {{1, {{1, "EF"}, {2, ""}}}}, cmdlist_StartedErr},
        // With a whole-network list, that list decides whether all waits.
        StateCase{"WholeNetWaits", {{1, {{0, "E"}, {1, ""}, {2, "ED"}}}}, cmdlist_Suspended},
        StateCase{"WholeNetWaitsFailed",
                  {{1, {{0, "E"}, {1, ""}, {2, "ED"}, {3, "DF"}}}},
                  cmdlist_SuspendErr},
        StateCase{"WholeNetRunning", {{1, {{0, ""}, {1, ""}, {2, "ED"}}}}, cmdlist_Started},
        StateCase{"OnlyWholeNetWaitsFailed", {{1, {{0, "EF"}}}}, cmdlist_SuspendErr},
        StateCase{"OnlyWholeNetDone", {{1, {{0, "D"}}}}, cmdlist_FinishedOK},
        StateCase{"TwoNetsOneWaiting", {{1, {{1, "D"}}}, {2, {{5, "EF"}}}}, cmdlist_SuspendErr},
        StateCase{"TwoNetsOneRunning", {{1, {{1, "DF"}}}, {2, {{5, ""}}}}, cmdlist_StartedErr},
        StateCase{"TwoNetsDone", {{1, {{1, "D"}}}, {2, {{5, "D"}}}}, cmdlist_FinishedOK}),
    [](const auto& info) { return std::string(info.param.name); });

// Both controllers of network 3 finishing is enough for the refresh to finish the network and its
// whole-network list, drop that list's commands and report FinishedOK.
TEST(CmdListStatus, NetworkFinishesItsWholeNetListWhenAllControllersDid) {
  TSysCmdLists lists;
  TSysCmdList* s = lists._AddWithNumber(1, false, 0);
  TQNCmdList* net = s->_AddWithNumber(3);
  TQMCmdList* whole = net->_AddWithNumber(0);
  whole->Commands().Append(command::BuildReset(1));
  // An address-0 list on the network makes it a whole-network network.
  EXPECT_TRUE(net->WholeNet());
  net->_AddWithNumber(1)->SetFinished(true);
  net->_AddWithNumber(2)->SetFinished(true);
  s->RefreshStatus();
  EXPECT_TRUE(net->Finished());
  EXPECT_TRUE(whole->Finished());
  EXPECT_TRUE(whole->Commands().empty());
  EXPECT_EQ(s->State(), cmdlist_FinishedOK);
}

// With the clock at 1000 and a second value of 10, the finish time is 1000 + 10 * 60000 = 601000.
TEST(CmdListStatus, ControllerListCountsTransitionsIntoErrorAndExpires) {
  TSysCmdLists lists;
  lists.SetClock({1'000, 10});
  TQMCmdList* l = lists._AddWithNumber(1, false, 0)->_AddWithNumber(1)->_AddWithNumber(7);
  EXPECT_EQ(l->FinishDT(), 1'000 + 10 * 60'000);
  l->SetInError(true);
  // Only a change from not-in-error to in-error counts, so the repeated call leaves the count at
  // one.
  l->SetInError(true);  // already set: no new error
  EXPECT_EQ(l->ErrCount(), 1);
  // 199 more off/on transitions take the count from 1 to 200; at 200 the list has not expired at
  // time 1000, long before its finish time.
  for (int i = 0; i < 199; ++i) {
    l->SetInError(false);
    l->SetInError(true);
  }
  EXPECT_EQ(l->ErrCount(), 200);
  EXPECT_FALSE(l->Expired(1'000));
  // The 201st transition expires the list whatever the time.
  l->SetInError(false);
  l->SetInError(true);
  EXPECT_TRUE(l->Expired(1'000)) << "the 201st error expires the list";

  // A fresh list expires by time alone: not at exactly its finish time, only one millisecond
  // later.
  TQMCmdList* m = lists.GetItems(0)->GetItemByQNAddr(1)->_AddWithNumber(8);
  EXPECT_FALSE(m->Expired(m->FinishDT()));
  EXPECT_TRUE(m->Expired(m->FinishDT() + 1));
}

TEST(CmdListStatus, UncomputableFinishTimeFallsBackToFourDays) {
  DriverSandbox box;
  // near_end leaves only kFallbackLifetime + 5 of headroom below the largest Millis, so the
  // requested lifetime cannot be added and the finish time falls back to near_end +
  // kFallbackLifetime, with one logged event.
  const Millis near_end = std::numeric_limits<Millis>::max() - kFallbackLifetime - 5;
  EXPECT_EQ(TQMCmdList::GetFinishDT(near_end, 5761), near_end + kFallbackLifetime);
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with the prefix, leaving the rest of
  // the message unpinned.
  EXPECT_EQ(events[0].text.rfind("TQMCmdList.GetFinishDT: ", 0), 0u) << events[0].text;
}

// Each bad argument logs one event and gives nullptr: address 64, address -1, index 0 on a network
// with no lists, index 3 with one series, and an identifier already held.
TEST(CmdListLookups, BadAddressesAreLoggedAndGiveNone) {
  DriverSandbox box;
  TSysCmdLists lists;
  TSysCmdList* s = lists._AddWithNumber(1, false, 0);
  TQNCmdList* net = s->_AddWithNumber(1);
  EXPECT_EQ(net->_AddWithNumber(64), nullptr);
  EXPECT_EQ(net->GetItemByQMAddr(-1), nullptr);
  EXPECT_EQ(net->GetItems(0), nullptr);
  EXPECT_EQ(lists.GetItems(3), nullptr);
  // The identifier is refused even though the new series would be an initialization series.
  EXPECT_EQ(lists._AddWithNumber(1, true, 0), nullptr) << "identifier in use";
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].text, "TQNCmdList._AddWithNumber: controller address 64 out of range");
  EXPECT_EQ(events[1].text, "TQNCmdList.GetItemByQMAddr: controller address -1 out of range");
  EXPECT_EQ(events[2].text.rfind("TQNCmdList.GetItems: ", 0), 0u);
  EXPECT_EQ(events[3].text.rfind("TSysCmdLists.GetItems: ", 0), 0u);
  EXPECT_EQ(events[4].text, "TSysCmdLists._AddWithNumber: identifier 1 in use");
  // Not finding something is no failure.
  EXPECT_EQ(s->GetItemByQNAddr(9), nullptr);
  EXPECT_EQ(lists.GetItemByCmdListID(9), nullptr);
  // The count staying at five shows the two lookups that found nothing logged nothing.
  EXPECT_EQ(box.Events().size(), 5u);
}

// Lookup by identifier sees only update series, the initialization lookup sees only initialization
// series, while lookup by position sees both.
TEST(CmdListLookups, IdentifierLookupKeepsInitializationSeriesApart) {
  TSysCmdLists lists;
  TSysCmdList* update = lists._AddWithNumber(4, false, 40);
  TSysCmdList* init = lists._AddWithNumber(5, true, 0);
  EXPECT_EQ(lists.GetItemByCmdListID(4), update);
  EXPECT_EQ(lists.GetItemByCmdListID(5), nullptr);
  EXPECT_EQ(lists.GetInitItemByCmdListID(5), init);
  EXPECT_EQ(lists.GetItems(1), init);
}

// ---------------------------------------------------------------- queries

TEST(CmdListQueries, PendingDevicesLeavesOutUnfinishedAndFailed) {
  // Of four controllers, 2 drops out for its failed list and 3 for the unfinished list in series
  // 2; 1 finished cleanly and 4 lies on network 2, so both stay free.
  TSysCmdLists lists;
  TSysCmdList* a = lists._AddWithNumber(1, false, 0);
  TQNCmdList* a1 = a->_AddWithNumber(1);
  a1->_AddWithNumber(1)->FinishOK();
  a1->_AddWithNumber(2)->FinishFailed();
  a->_AddWithNumber(2)->_AddWithNumber(4);  // another network: does not count
  TSysCmdList* b = lists._AddWithNumber(2, false, 0);
  b->_AddWithNumber(1)->_AddWithNumber(3);

  const uint64_t all = Bit(1) | Bit(2) | Bit(3) | Bit(4);
  EXPECT_EQ(lists.PendingDevices(1, all), Bit(1) | Bit(4));
  // A network with no lists gives back the requested mask unchanged.
  EXPECT_EQ(lists.PendingDevices(7, all), all) << "a network without lists";

  // An unfinished whole-network list leaves nothing free.
  lists._AddWithNumber(3, false, 0)->_AddWithNumber(1)->_AddWithNumber(0);
  // An unfinished whole-network list holds every controller of the network, so nothing is free.
  EXPECT_EQ(lists.PendingDevices(1, all), 0u);
}

// Ids near the end of their range: the second series is numbered 1 yet
// placed after the first.
TEST(CmdListQueries, EarlierMeansEarlierInTheListAcrossIdentifierWrap) {
  // The series numbered 0x7FFFFFFE is added first, so it counts as earlier than series 1 despite
  // the larger identifier.
  TSysCmdLists lists;
  TSysCmdList* old_series = lists._AddWithNumber(0x7FFFFFFE, false, 0);
  TSysCmdList* new_series = lists._AddWithNumber(1, false, 0);
  old_series->_AddWithNumber(2)->_AddWithNumber(9);
  new_series->_AddWithNumber(2)->_AddWithNumber(9);

  EXPECT_TRUE(lists.EarlierPending(2, 9, 1));
  EXPECT_FALSE(lists.EarlierPending(2, 9, 0x7FFFFFFE));
  EXPECT_FALSE(lists.EarlierPending(2, 8, 1)) << "another controller";
  EXPECT_FALSE(lists.EarlierPending(3, 9, 1)) << "another network";
  // Bit(9) is 1 << 8 = 256: controller 9 on network 2 is held by the older series; nothing
  // precedes the older series, so its mask is empty.
  EXPECT_EQ(lists.EarlierPendingDevices(2, *new_series), Bit(9));
  EXPECT_EQ(lists.EarlierPendingDevices(2, *old_series), 0u);

  // Finished lists hold nothing up; an unfinished whole-network list holds
  // every controller.
  old_series->GetQMCmdList(2, 9)->FinishOK();
  EXPECT_FALSE(lists.EarlierPending(2, 9, 1));
  // A whole-network list in the earlier series blocks controller 7 on network 4 even though no
  // series has a list for it.
  old_series->_AddWithNumber(4)->_AddWithNumber(0);
  new_series->_AddWithNumber(4)->_AddWithNumber(2);
  EXPECT_TRUE(lists.EarlierPending(4, 7, 1));
  EXPECT_EQ(lists.EarlierPendingDevices(4, *new_series), kWholeNetMask);
}

// Starting at 0x7FFFFFFD, identifiers run to 0x7FFFFFFE and then wrap to 1, so 0x7FFFFFFF and 0
// are never handed out.
TEST(CmdListQueries, BookkeeperIdentifiersWrapAndSkipLiveOnes) {
  cmdlists_test::Bench bench;
  CmdListBookkeeper near_end(bench.site, 0x7FFFFFFD);
  EXPECT_EQ(near_end.NextCmdListID(), 0x7FFFFFFD);
  EXPECT_EQ(near_end.NextCmdListID(), 0x7FFFFFFE);
  EXPECT_EQ(near_end.NextCmdListID(), 1);

  // A live series still wears identifier 1: the counter passes it by.
  bench.With([](TSysCmdLists& lists) { lists._AddWithNumber(1, false, 0); });
  EXPECT_EQ(bench.book.NextCmdListID(), 2);

  // kLast makes the next identifier 0x7FFFFFFE, the last one before the wrap.
  CmdListIdCounter c(CmdListIdCounter::kLast);
  EXPECT_EQ(c.Next(), 0x7FFFFFFE);
  EXPECT_EQ(c.Next(), 1);
}

// Two series from a counter starting at kLast get 0x7FFFFFFE and 1; both leave controller 6 on
// network 1 unfinished, so only the later series with id 1 is held up.
TEST(CmdListQueries, SeriesAcrossWrapAreJudgedByPositionInTheBookkeeper) {
  cmdlists_test::Bench b;
  CmdListBookkeeper book(b.site, CmdListIdCounter::kLast);
  int32_t first = 0, second = 0;
  for (int32_t* id : {&first, &second}) {
    book.Transact(b.ctx, [&](CmdListTxn& txn) {
      *id = txn.BeginCurrentSeries(0)->CmdListID();
      // Adds controller 6 of network 1 to the open series, giving EarlierPending below a list to
      // find.
      txn.MarkController(1, 6);
      txn.EndCurrentSeries();
    });
  }
  EXPECT_EQ(first, 0x7FFFFFFE);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(book.EarlierPending(1, 6, second));
  EXPECT_FALSE(book.EarlierPending(1, 6, first));
}

// Series b is flagged first but a comes first in the list, so a is reported; a stays reported
// while either of its networks is delayed, and deleting b removes its entry from the index.
TEST(CmdListQueries, DelayedIndexFollowsTheFlags) {
  TSysCmdLists lists;
  TSysCmdList* a = lists._AddWithNumber(1, false, 0);
  TSysCmdList* b = lists._AddWithNumber(2, false, 0);
  EXPECT_FALSE(lists.AnyDelayed());
  b->_AddWithNumber(1)->SetDelayed(true);
  a->_AddWithNumber(1)->SetDelayed(true);
  a->_AddWithNumber(2)->SetDelayed(true);
  EXPECT_EQ(lists.FirstDelayed(), a) << "the first series in the list, not the first flagged";
  a->GetItemByQNAddr(1)->SetDelayed(false);
  EXPECT_EQ(lists.FirstDelayed(), a);
  a->GetItemByQNAddr(2)->SetDelayed(false);
  EXPECT_EQ(lists.FirstDelayed(), b);
  lists.DeleteIf([&](const TSysCmdList& s) { return &s == b; });
  EXPECT_FALSE(lists.AnyDelayed());
}

// DeleteIf returns how many series it removed (ids 2 and 4), keeps the survivors in order and
// updates the identifier and per-network lookups; once network 1 has no series left, its entry
// disappears.
TEST(CmdListQueries, DeletionKeepsOrderAndIndexes) {
  TSysCmdLists lists;
  for (int32_t id = 1; id <= 5; ++id) lists._AddWithNumber(id, false, 0)->_AddWithNumber(1);
  EXPECT_EQ(lists.DeleteIf([](const TSysCmdList& s) { return s.CmdListID() % 2 == 0; }), 2u);
  ASSERT_EQ(lists.Count(), 3u);
  EXPECT_EQ(lists.GetItems(0)->CmdListID(), 1);
  EXPECT_EQ(lists.GetItems(1)->CmdListID(), 3);
  EXPECT_EQ(lists.GetItems(2)->CmdListID(), 5);
  EXPECT_EQ(lists.GetItemByCmdListID(2), nullptr);
  EXPECT_EQ(lists.ListsOfNetwork(1)->size(), 3u);
  lists.DeleteIf([](const TSysCmdList&) { return true; });
  EXPECT_EQ(lists.ListsOfNetwork(1), nullptr);
  EXPECT_TRUE(lists.Networks().empty());
}

// ---------------------------------------------------------------- link's list

CommandBlock Commands(std::initializer_list<uint16_t> addresses) {
  // One reset command per address, in the given order.
  CommandBlock b;
  for (uint16_t a : addresses) b.Append(command::BuildReset(a));
  return b;
}

// An empty block is refused, so two items hold 2 + 3 = 5 commands; the first item's device mask is
// Bit(3) = 4.
TEST(HWInitCmdList, WalksItemsAndReportsEachOneItLeaves) {
  THWInitCmdList list;
  EXPECT_TRUE(list.Add(3, 0x08, 11, Commands({3, 3})));
  EXPECT_FALSE(list.Add(4, 0x08, 11, CommandBlock{})) << "nothing to send";
  EXPECT_TRUE(list.Add(5, 0x1F, 12, Commands({5, 5, 5})));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetCmdCount(), 5u);
  EXPECT_EQ(list.Items(1).Options, 0x18) << "an update list keeps only bits 3 and 4";
  EXPECT_EQ(list.Items(0).DevMask, Bit(3));

  std::vector<uint8_t> sent_to;
  std::vector<int32_t> finished;
  // Byte 6 of each reset string holds its address, as the expected 3,3,5,5,5 shows; Next returns
  // an item only when it steps off that item's last command.
  while (!list.GetCurrentInitCmd().empty()) {
    sent_to.push_back(list.GetCurrentInitCmd()[6]);
    if (const THWInitCmdListItem* done = list.Next()) finished.push_back(done->CmdListID);
  }
  EXPECT_EQ(sent_to, (std::vector<uint8_t>{3, 3, 5, 5, 5}));
  EXPECT_EQ(finished, (std::vector<int32_t>{11, 12}));
  // The position ends at the total command count, and Next at the end neither moves it nor returns
  // an item.
  EXPECT_EQ(list.Position(), 5u);
  EXPECT_EQ(list.Next(), nullptr) << "never beyond the count";
  EXPECT_EQ(list.Position(), 5u);
  EXPECT_EQ(list.RefreshCurrentItem(), nullptr);
}

// Once the only command is walked the current string is empty; an item added afterwards sits at
// the current position, and RefreshCurrentItem re-attaches to it so its first command becomes
// current.
TEST(HWInitCmdList, RefreshFindsTheItemAndItemsAddedAtTheEndAreReached) {
  THWInitCmdList list;
  list.Add(1, 1, 7, Commands({1}));
  list.Next();
  EXPECT_TRUE(list.GetCurrentInitCmd().empty());
  list.Add(2, 1, 8, Commands({2, 2}));
  ASSERT_EQ(list.RefreshCurrentItem(), &list.Items(1));
  EXPECT_EQ(list.GetCurrentInitCmd()[6], 2);
  list.Clear();
  EXPECT_EQ(list.GetCmdCount(), 0u);
  EXPECT_EQ(list.Position(), 0u);
  EXPECT_TRUE(list.GetCurrentInitCmd().empty());
}

// An empty list counts as all marked; 0x18 and 0x10 both carry bit 4 (0x10), while 0x08 does not,
// which makes the result false.
TEST(HWInitCmdList, AllMarkedNeedsBit4OnEveryItem) {
  THWInitCmdList list;
  EXPECT_TRUE(list.AllMarked());
  list.Add(1, 0x18, 1, Commands({1}));
  list.Add(2, 0x10, 2, Commands({2}));
  EXPECT_TRUE(list.AllMarked());
  list.Add(3, 0x08, 3, Commands({3}));
  EXPECT_FALSE(list.AllMarked());
}

}  // namespace
