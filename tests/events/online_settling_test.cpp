// Settling of controller reconnections: when a network's returning
// controllers count as settled, and what keeps them waiting.

#include "driver/events/online_settling.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kavrin::events::OnlineSettling;
using kavrin::events::TQNOnlineEvent;

// Every time passed to Change and TakeSettled is in the same units as this delay.
constexpr auto kDelay = OnlineSettling::kSettleDelay;

// Lists the controller addresses of a settled list in its stored order. Later tests compare these
// against {3, 4}.
std::vector<int16_t> Controllers(const TQNOnlineEvent& list) {
  std::vector<int16_t> out;
  for (const auto& e : list.items) out.push_back(e.qm_addr);
  return out;
}

// A busy-check that reports no network as busy, so only deadlines decide.
const auto kIdle = [](int32_t) { return false; };

// The deadline counts from the last change at 20'000, not the first at 0. One unit earlier nothing
// settles. Completing an unchanged list returns true and removes it, so a later pass finds
// nothing.
TEST(OnlineSettling, SettlesOnceThirtySecondsAfterTheLastChange) {
  OnlineSettling s;
  s.Change(1, 5, true, 0);
  s.Change(1, 5, false, 10'000);  // flaps
  s.Change(1, 5, true, 20'000);
  EXPECT_TRUE(s.TakeSettled(20'000 + kDelay - 1, kIdle).empty());
  const auto settled = s.TakeSettled(20'000 + kDelay, kIdle);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].net_key, 1);
  EXPECT_EQ(Controllers(settled[0]), std::vector<int16_t>{5});
  EXPECT_TRUE(s.Complete(settled[0]));
  EXPECT_TRUE(s.Snapshot().empty());
  EXPECT_TRUE(s.TakeSettled(20'000 + 2 * kDelay, kIdle).empty()) << "settled only once";
}

// Controller 4 arriving at 25'000 pushes network 1's deadline out, while network 2, changed only
// at 0, settles on its own. Later both controllers of network 1 come out in one list, in arrival
// order.
TEST(OnlineSettling, ALaterArrivalHoldsBackTheWholeNetwork) {
  OnlineSettling s;
  s.Change(1, 3, true, 0);
  s.Change(1, 4, true, 25'000);
  s.Change(2, 7, true, 0);
  const auto settled = s.TakeSettled(kDelay, kIdle);
  ASSERT_EQ(settled.size(), 1u) << "network 1 waits for controller 4";
  EXPECT_EQ(settled[0].net_key, 2);
  EXPECT_TRUE(s.Complete(settled[0]));
  const auto later = s.TakeSettled(25'000 + kDelay, kIdle);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(Controllers(later[0]), (std::vector<int16_t>{3, 4}));
}

// Going offline deletes that controller's entry. When the last entry goes, the network's list goes
// too, and an offline change alone never creates a list.
TEST(OnlineSettling, OfflineRemovesTheEntryAndAnEmptiedList) {
  OnlineSettling s;
  s.Change(1, 3, false, 0);
  EXPECT_TRUE(s.Snapshot().empty()) << "an offline change makes no list";
  s.Change(1, 3, true, 0);
  s.Change(1, 4, true, 0);
  s.Change(1, 3, false, 1'000);
  ASSERT_EQ(s.Snapshot().size(), 1u);
  EXPECT_EQ(Controllers(s.Snapshot()[0]), std::vector<int16_t>{4});
  s.Change(1, 4, false, 2'000);
  EXPECT_TRUE(s.Snapshot().empty());
}

// A pass that finds the network busy at kDelay restarts its deadline from that pass. It then
// settles at 2 * kDelay, not one unit earlier.
TEST(OnlineSettling, ABusyNetworkRestartsItsDeadlines) {
  OnlineSettling s;
  s.Change(1, 3, true, 0);
  bool busy = true;
  const auto network_busy = [&](int32_t key) { return key == 1 && busy; };
  EXPECT_TRUE(s.TakeSettled(kDelay, network_busy).empty());
  busy = false;
  EXPECT_TRUE(s.TakeSettled(2 * kDelay - 1, network_busy).empty());
  EXPECT_EQ(s.TakeSettled(2 * kDelay, network_busy).size(), 1u);
}

// Complete returns false when a change arrived after the list was taken. The list stays, now
// holding 3 and the newly arrived 4.
TEST(OnlineSettling, AChangeAfterTakingKeepsTheList) {
  OnlineSettling s;
  s.Change(1, 3, true, 0);
  const auto settled = s.TakeSettled(kDelay, kIdle);
  ASSERT_EQ(settled.size(), 1u);
  s.Change(1, 4, true, kDelay + 1);  // arrives while the settled list is handled
  EXPECT_FALSE(s.Complete(settled[0]));
  ASSERT_EQ(s.Snapshot().size(), 1u);
  EXPECT_EQ(Controllers(s.Snapshot()[0]), (std::vector<int16_t>{3, 4}));
}

// A taken list that was never completed is returned by every later pass.
TEST(OnlineSettling, AListLeftInPlaceIsOfferedAgain) {
  // A network that may not go on yet (init data queued) keeps its expired
  // entries; the next pass offers them again.
  OnlineSettling s;
  s.Change(1, 3, true, 0);
  EXPECT_EQ(s.TakeSettled(kDelay, kIdle).size(), 1u);
  EXPECT_EQ(s.TakeSettled(kDelay + 20, kIdle).size(), 1u);
}

}  // namespace
