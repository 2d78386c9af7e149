/*
 * Tests the card and personal-user containers and the helpers around them. Each number is reduced
 * to a sort key by card size; the containers keep entries in key order, search them, and merge
 * numbers whose keys collide with a warning. Records go in through _Add one at a time or
 * LoadSorted in bulk, and both must agree. The tests also cover the short-number lookups,
 * including the lazily indexed linear variant under concurrent first use, the deletion sets, and
 * the snapshot store. DriverSandbox collects the logged events that the tests inspect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config_records.h"
#include "driver/config/cards.h"
#include "driver/config/driver_config.h"
#include "driver_fixture.h"

namespace {

using namespace kavrin;
using namespace kavrin::config;
using namespace config_test;

// Builds a zero-initialised record with only the number, access level and pass id set.
TCardData Card(uint64_t number, int32_t acclev = 1, int32_t pass = 0) {
  TCardData d{};
  d.CardNo = number;
  d.AccLevNo = acclev;
  d.PassID = pass;
  return d;
}

// Returns the stored numbers in container order, which is key order.
std::vector<uint64_t> Numbers(const TCards& cards) {
  std::vector<uint64_t> out;
  for (const TCard& c : cards.Items()) out.push_back(c.CardNo);
  return out;
}

// Counts warning events whose text contains both strings, used to check that a collision warning
// names both numbers.
size_t WarningsMentioning(const DriverSandbox& box, const std::string& a, const std::string& b) {
  size_t n = 0;
  for (const auto& e : box.Events())
    if (e.type == EventType::Warning && e.text.find(a) != std::string::npos &&
        e.text.find(b) != std::string::npos)
      ++n;
  return n;
}

// ---------------------------------------------------------------- keys and order

TEST(CardKeys, SizeTwoAndThreeCompareLowBits) {
  // Size Two keeps the low 16 bits, so both numbers become 0x0005; size Three keeps 24 bits, so
  // 0x010005 and 0x020005 differ.
  EXPECT_EQ(CardKey(0x10005, CardSize::Two), CardKey(0x20005, CardSize::Two));
  EXPECT_NE(CardKey(0x10005, CardSize::Three), CardKey(0x20005, CardSize::Three));
  EXPECT_EQ(CardKey(0x1000005, CardSize::Three), CardKey(5, CardSize::Three));
  // The high bits are dropped before comparing, so 0xFFFF0001 sorts as 1, below 2.
  EXPECT_LT(CardKey(0xFFFF0001, CardSize::Two), CardKey(0x0002, CardSize::Two));
  EXPECT_LT(CardKey(0xFF000001, CardSize::Three), CardKey(0x000002, CardSize::Three));
}

TEST(CardKeys, SizeSixComparesHighSignedLowUnsigned) {
  // Ascending under the size-6 rule.
  const std::vector<uint64_t> ascending{
      0x8000000000000000ull,  // high half most negative
      0xFFFFFFFF00000000ull,  // high -1, low 0
      0xFFFFFFFFFFFFFFFFull,  // high -1, low 0xFFFFFFFF (unsigned: largest low)
      0x0000000000000000ull, 0x0000000000000001ull,
      0x0000000080000000ull,  // low half with its top bit: still after 1
      0x00000000FFFFFFFFull, 0x0000000100000000ull, 0x7FFFFFFFFFFFFFFFull,
  };
  // Each adjacent pair must be strictly ascending, which makes the whole list ordered.
  for (size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(CardKey(ascending[i], CardSize::Six), CardKey(ascending[i + 1], CardSize::Six)) << i;

  std::vector<TCardData> records;
  // The records go in reversed, so LoadSorted has to sort them itself.
  for (auto it = ascending.rbegin(); it != ascending.rend(); ++it) records.push_back(Card(*it));
  TCards cards;
  cards.LoadSorted(Array(records), CardSize::Six);
  EXPECT_EQ(Numbers(cards), ascending);
}

TEST(CardKeys, CardSizeSelection) {
  // A second argument of 6 always gives Six; otherwise the boolean picks Three when true and Two
  // when false.
  EXPECT_EQ(CardSizeForCards(true, 6), CardSize::Six);
  EXPECT_EQ(CardSizeForCards(false, 6), CardSize::Six);
  EXPECT_EQ(CardSizeForCards(true, 3), CardSize::Three);
  EXPECT_EQ(CardSizeForCards(false, 3), CardSize::Two);
  EXPECT_EQ(CardSizeForCards(true, 2), CardSize::Three);
  EXPECT_EQ(CardSizeForOPSUsers(6), CardSize::Six);
  EXPECT_EQ(CardSizeForOPSUsers(2), CardSize::Three);
  // A default-constructed container uses size Three.
  EXPECT_EQ(TCards().card_size(), CardSize::Three);
}

// ---------------------------------------------------------------- the search

TEST(CardSearch, LowerBoundMatchesTheStandardOnRandomData) {
  // Fixed seeds make every random test repeatable.
  std::mt19937_64 rng(20240611);
  for (size_t n : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 4097u}) {
    std::vector<uint64_t> keys(n);
    // Shifting right by a random 0 to 59 bits mixes small and large keys. Duplicates are removed
    // so the oracle's keys stay unique and sorted.
    for (auto& k : keys) k = rng() >> (rng() % 60);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<uint64_t> probes{0, UINT64_MAX};
    for (int i = 0; i < 2000; ++i) probes.push_back(rng() >> (rng() % 60));
    // Probes just below and above each key hit both sides of every entry; for key 0, k - 1 wraps
    // to UINT64_MAX.
    for (uint64_t k : keys) probes.insert(probes.end(), {k, k - 1, k + 1});
    for (uint64_t p : probes)
      ASSERT_EQ(LowerBound(keys, p),
                size_t(std::lower_bound(keys.begin(), keys.end(), p) - keys.begin()))
          << "n=" << n << " probe=" << p;
  }
}

// The container's search (sampled keys, then one block) against the standard
// lower bound over the keys, for every card size, also after single changes.
TEST(CardSearch, FindMatchesTheStandardOnRandomCards) {
  std::mt19937_64 rng(99);
  for (CardSize size : {CardSize::Two, CardSize::Three, CardSize::Six}) {
    // The counts sit on either side of 16 and 32, plus empty, single and large sets.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 500u, 5000u}) {
      std::vector<TCardData> records;
      for (size_t i = 0; i < n; ++i) records.push_back(Card(rng() >> (rng() % 48)));
      TCards cards;
      cards.LoadSorted(Array(records), size);
      auto check = [&](const TCards& c) {
        std::vector<uint64_t> keys;
        // The expected keys come from the container's own number list, so the oracle searches
        // exactly what the container holds.
        for (uint64_t number : c.Numbers()) keys.push_back(CardKey(number, size));
        std::vector<uint64_t> probes{0, UINT64_MAX, 0x8000000000000000ull};
        for (int i = 0; i < 300; ++i) probes.push_back(rng() >> (rng() % 48));
        for (uint64_t number : c.Numbers())
          probes.insert(probes.end(), {number, number + 1, number - 1});
        for (uint64_t p : probes) {
          const uint64_t key = CardKey(p, size);
          const size_t expected = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
          const TCards::Position got = c.Find(p);
          ASSERT_EQ(got.index, expected) << "size " << int(size) << " n " << n << " probe " << p;
          ASSERT_EQ(got.found, expected < keys.size() && keys[expected] == key);
          // On a hit the short-number lookup returns the stored full number; on a miss it returns
          // the probe unchanged.
          ASSERT_EQ(c.GetFullCardNo_By_ShortCardNo(p), got.found ? c.Numbers()[got.index] : p);
        }
      };
      check(cards);
      if (n == 0) continue;
      // This deletes the middle number, or the first if merging left n / 2 or fewer entries, then
      // adds a 64-bit and a 16-bit number before checking again.
      cards.Delete(cards.Numbers()[n / 2 < cards.Count() ? n / 2 : 0]);
      cards._AddInt64(rng());
      cards._Add(Card(rng() & 0xFFFF));
      check(cards);
    }
  }
}

TEST(CardSearch, FindGivesFoundAndInsertPosition) {
  TCards empty;
  EXPECT_FALSE(empty.Find(5).found);
  EXPECT_EQ(empty.Find(5).index, 0u);

  TCards cards;
  cards.LoadSorted(Array(std::vector<TCardData>{Card(10), Card(20), Card(30)}), CardSize::Three);
  // On a miss, index is the position where the number would be inserted, so 35 past the last entry
  // gives 3.
  const std::pair<uint64_t, TCards::Position> cases[] = {
      {5, {false, 0}},  {10, {true, 0}}, {15, {false, 1}}, {20, {true, 1}},
      {25, {false, 2}}, {30, {true, 2}}, {35, {false, 3}}};
  for (const auto& [n, pos] : cases) {
    EXPECT_EQ(cards.Find(n).found, pos.found) << n;
    EXPECT_EQ(cards.Find(n).index, pos.index) << n;
  }
}

// ---------------------------------------------------------------- adding and loading

TEST(Cards, LongNumberWidensAShortOne) {
  TCards cards(CardSize::Three);
  EXPECT_FALSE(cards.long_numbers());
  // 0x1000005 is wider than 24 bits, so adding it sets the long-number flag while its key is 5.
  EXPECT_EQ(cards._Add(Card((1u << 24) + 5)), 0);
  EXPECT_TRUE(cards.long_numbers());
  EXPECT_EQ(cards.GetFullCardNo_By_ShortCardNo(5), (1u << 24) + 5);
  EXPECT_EQ(cards.GetFullCardNo_By_ShortCardNo(6), 6u);  // a miss comes back unchanged
}

TEST(Cards, LongNumberFlagBySize) {
  struct Case {
    CardSize size;
    uint64_t number;
    bool long_number;
  };
  // Under Three the flag is set above 24 bits and under Two above 16 bits; Six never sets it.
  const Case cases[] = {
      {CardSize::Three, 0xFFFFFF, false},      {CardSize::Three, 0x1000000, true},
      {CardSize::Three, 0x100000000ull, true}, {CardSize::Two, 0xFFFF, false},
      {CardSize::Two, 0x10000, true},          {CardSize::Two, 0x100000000ull, true},
      {CardSize::Six, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    TCards cards(c.size);
    cards._Add(Card(c.number));
    EXPECT_EQ(cards.long_numbers(), c.long_number) << c.number;
    TCards loaded;
    loaded.LoadSorted(Array(std::vector<TCardData>{Card(1), Card(c.number)}), c.size);
    EXPECT_EQ(loaded.long_numbers(), c.long_number) << c.number;
  }
  // A load starts from a clear flag.
  TCards cards(CardSize::Three);
  cards._Add(Card(0x1000000));
  // LoadSorted drops the earlier long number and recomputes the flag from the loaded records only.
  cards.LoadSorted(Array(std::vector<TCardData>{Card(7)}), CardSize::Three);
  EXPECT_FALSE(cards.long_numbers());
}

TEST(Cards, CollidingNumbersMergeWithAWarningNamingBoth) {
  DriverSandbox box;
  TCards cards(CardSize::Two);
  cards._Add(Card(0x10005, 1));
  // Under size Two, 0x20005 collides with 0x10005 and replaces the whole entry, number and access
  // level alike.
  EXPECT_EQ(cards._Add(Card(0x20005, 2)), 0);
  ASSERT_EQ(cards.Count(), 1u);
  EXPECT_EQ(cards.Items()[0].CardNo, 0x20005u);
  EXPECT_EQ(cards.Items()[0].AccLevNo, 2);
  // Warnings print numbers in decimal, hence std::to_string.
  EXPECT_EQ(WarningsMentioning(box, std::to_string(0x10005), std::to_string(0x20005)), 1u);
  // The same number again is an update, not a collision.
  cards._Add(Card(0x20005, 3));
  EXPECT_EQ(cards.Items()[0].AccLevNo, 3);
  // Still one event: the update logged nothing.
  EXPECT_EQ(box.Events().size(), 1u);
}

TEST(Cards, LoadFoldsDuplicatesInArrivalOrder) {
  DriverSandbox box;
  // Under size Two the keys are 7, 5, 5, 5 and 9. The second 5 replaces the first with a warning,
  // and the third 5 replaces it back with another warning, leaving keys 5, 7 and 9 in that order.
  const std::vector<TCardData> records{Card(0x30007, 1), Card(0x10005, 1), Card(0x20005, 2),
                                       Card(0x10005, 3), Card(0x00009, 4)};
  TCards cards;
  cards.LoadSorted(Array(records), CardSize::Two);
  ASSERT_EQ(Numbers(cards), (std::vector<uint64_t>{0x10005, 0x30007, 0x00009}));
  EXPECT_EQ(cards.Items()[0].AccLevNo, 3);  // the last of the three wins
  // 0x10005 -> 0x20005 and 0x20005 -> 0x10005, each named.
  EXPECT_EQ(WarningsMentioning(box, std::to_string(0x10005), std::to_string(0x20005)), 2u);
}

TEST(Cards, CollisionWarningsAreCapped) {
  DriverSandbox box;
  std::vector<TCardData> records;
  // All 200 numbers have low 16 bits 1, so they fold into one entry with 199 collisions. The last
  // record wins, and the log holds 20 individual warnings plus one summary for the remaining 179.
  for (uint64_t i = 0; i < 200; ++i) records.push_back(Card(i << 16 | 1));
  TCards cards;
  cards.LoadSorted(Array(records), CardSize::Two);
  EXPECT_EQ(cards.Count(), 1u);
  EXPECT_EQ(cards.Items()[0].CardNo, uint64_t{199} << 16 | 1);
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 21u);
  EXPECT_NE(events.back().text.find("179 more"), std::string::npos) << events.back().text;
}

// Loading in one sort must give what adding record by record gives.
TEST(Cards, BulkLoadEqualsAddingOneByOne) {
  std::mt19937_64 rng(77);
  for (CardSize size : {CardSize::Two, CardSize::Three, CardSize::Six}) {
    std::vector<TCardData> records;
    for (int i = 0; i < 3000; ++i) {
      uint64_t n = rng();
      if (i % 3 == 0) n &= 0xFFFFF;  // many collisions under sizes 2 and 3
      // Every seventh record repeats an earlier number exactly, so updates mix with collisions.
      if (i % 7 == 0 && !records.empty()) n = records[rng() % records.size()].CardNo;
      records.push_back(Card(n, i, i));
    }
    // single gets its size from the constructor, bulk from LoadSorted.
    TCards bulk, single(size);
    bulk.LoadSorted(Array(records), size);
    for (const TCardData& r : records) single._Add(r);
    ASSERT_EQ(bulk.Count(), single.Count());
    EXPECT_EQ(bulk.long_numbers(), single.long_numbers());
    for (size_t i = 0; i < bulk.Count(); ++i) {
      EXPECT_EQ(bulk.Items()[i].CardNo, single.Items()[i].CardNo);
      EXPECT_EQ(bulk.Items()[i].AccLevNo, single.Items()[i].AccLevNo);
      EXPECT_EQ(bulk.Numbers()[i], bulk.Items()[i].CardNo);
    }
    std::vector<uint64_t> keys;
    for (uint64_t n : bulk.Numbers()) keys.push_back(CardKey(n, size));
    // Sorted with no equal neighbours means the keys are strictly increasing.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  }
}

TEST(Cards, BareAddDeleteAndLookups) {
  TCards cards;
  // _AddInt64 returns the new entry, or null when the number is already present.
  ASSERT_NE(cards._AddInt64(42), nullptr);
  EXPECT_EQ(cards._AddInt64(42), nullptr);  // present: none
  cards._Add(Card(7, 1, 900));
  EXPECT_TRUE(cards.CardExist(42));
  // GetCardByPass looks an entry up by PassID, not by card number.
  ASSERT_NE(cards.GetCardByPass(900), nullptr);
  EXPECT_EQ(cards.GetCardByPass(900)->CardNo, 7u);
  EXPECT_EQ(cards.GetCardByPass(901), nullptr);
  EXPECT_TRUE(cards.Delete(42));
  EXPECT_FALSE(cards.Delete(42));
  EXPECT_FALSE(cards.CardExist(42));
  EXPECT_EQ(cards.GetCardByNumber(7)->AccLevNo, 1);
}

TEST(Cards, GetItemsOutOfRangeIsLoggedAndGivesNone) {
  DriverSandbox box;
  TCards cards;
  cards._Add(Card(1));
  EXPECT_NE(cards.GetItems(0), nullptr);
  // Index Count() and a negative index are both out of range; each logs one event starting with
  // the class and method name.
  EXPECT_EQ(cards.GetItems(1), nullptr);
  EXPECT_EQ(cards.GetItems(-1), nullptr);
  const auto events = box.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text.rfind("TCards.GetItems: ", 0), 0u) << events[0].text;
  // TOPSUsers logs with its own prefix; on an empty container, index 0 is already out of range.
  TOPSUsers users;
  EXPECT_EQ(users.GetItems(0), nullptr);
  EXPECT_EQ(box.Events().back().text.rfind("TOPSUsers.GetItems: ", 0), 0u);
}

// The linear variant restated: first card in list order with equal low 24 bits.
uint64_t LinearOracle(const TCards& cards, uint64_t short_number) {
  // Short numbers with any bit above 32 are returned unchanged without a search.
  if (short_number >> 32) return short_number;
  for (const TCard& c : cards.Items())
    if ((c.CardNo & 0xFFFFFF) == short_number) return c.CardNo;
  return short_number;
}

TEST(Cards, IndexedLinearVariantMatchesALinearSearch) {
  std::mt19937_64 rng(5);
  for (CardSize size : {CardSize::Two, CardSize::Three, CardSize::Six}) {
    std::vector<TCardData> records;
    for (int i = 0; i < 2000; ++i)
      records.push_back(Card((rng() & 0xFFFF00000000FFFFull) | (rng() % 4) << 16));
    TCards cards;
    cards.LoadSorted(Array(records), size);
    for (int i = 0; i < 3000; ++i) {
      uint64_t probe = rng() % 0x40000;
      // Every fifth probe is an existing card's low 24 bits, so hits are frequent.
      if (i % 5 == 0) probe = cards.Items()[rng() % cards.Count()].CardNo & 0xFFFFFF;
      // Every 97th probe gets bit 40 set and must come back unchanged.
      if (i % 97 == 0) probe |= 1ull << 40;
      ASSERT_EQ(cards.GetFullCardNo_By_ShortCardNo_2(probe), LinearOracle(cards, probe)) << probe;
    }
    // A copy builds its own index; a change rebuilds it.
    TCards copy = cards;
    const uint64_t some = cards.Items()[0].CardNo & 0xFFFFFF;
    EXPECT_EQ(copy.GetFullCardNo_By_ShortCardNo_2(some), LinearOracle(cards, some));
    // No record has low 24 bits 0xABCDEF, so the lookup can find it only if the copy's index was
    // rebuilt after the add.
    copy._AddInt64(0x7000000000ABCDEFull);
    EXPECT_EQ(copy.GetFullCardNo_By_ShortCardNo_2(0xABCDEF), LinearOracle(copy, 0xABCDEF));
  }
}

// The index of the linear variant is built on first use, possibly by two
// event threads at once on one shared version.
TEST(Cards, IndexBuiltOnceUnderConcurrentFirstUse) {
  std::vector<TCardData> records;
  // Each record has a distinct high half i. Since 7919 is odd, the low 24 bits of i × 7919 are
  // also distinct for these 5000 values.
  for (uint64_t i = 0; i < 5000; ++i) records.push_back(Card(i << 32 | (i * 7919 & 0xFFFFFF)));
  auto cards = std::make_shared<TCards>();
  cards->LoadSorted(Array(records), CardSize::Six);
  // Both threads see only a const version, so any index built on first use is built inside a const
  // lookup.
  const std::shared_ptr<const TCards> shared = cards;
  std::atomic<int> wrong{0};
  auto lookups = [&] {
    for (uint64_t i = 0; i < 5000; i += 7)
      if (shared->GetFullCardNo_By_ShortCardNo_2(i * 7919 & 0xFFFFFF) !=
          (i << 32 | (i * 7919 & 0xFFFFFF)))
        ++wrong;
  };
  std::thread a(lookups), b(lookups);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

TEST(OPSUsers, KeyedLikeCards) {
  std::vector<TOPSUserData> records{{0x1000005, 3}, {0x2000005, 4}, {9, 1}};
  TOPSUsers users;
  // A size argument of 3 selects Three, under which 0x1000005 and 0x2000005 share key 5. The later
  // record wins with GroupID 4 and sets the long-number flag; with 6 all three stay apart.
  users._LoadAll(Array(records), 3);
  EXPECT_EQ(users.card_size(), CardSize::Three);
  ASSERT_EQ(users.Count(), 2u);  // 0x1000005 and 0x2000005 share a key
  EXPECT_EQ(users.GetCardByNumber(5)->GroupID, 4);
  EXPECT_TRUE(users.long_numbers());
  users._LoadAll(Array(records), 6);
  EXPECT_EQ(users.Count(), 3u);
}

// ---------------------------------------------------------------- deletion containers

TEST(ChangeSets, DeletedCardsUseTheCardSizeOfTheCards) {
  ChangeSets sets;
  // Clear empties the sets and resets the change flags, and the deletion containers take the sizes
  // given.
  sets.Clear(CardSize::Six, CardSize::Six);
  // Two long numbers sharing their low 24 bits are two deletions.
  ASSERT_NE(sets.DeletedCards._AddInt64(0x0000000100ABCDEFull), nullptr);
  // Under size Six the differing high halves keep these two apart; under Three they would share a
  // key.
  ASSERT_NE(sets.DeletedCards._AddInt64(0x0000000200ABCDEFull), nullptr);
  EXPECT_EQ(sets.DeletedCards.Count(), 2u);
  EXPECT_TRUE(sets.DeletedCards.CardExist(0x0000000100ABCDEFull));
  EXPECT_TRUE(sets.DeletedCards.CardExist(0x0000000200ABCDEFull));
  ASSERT_NE(sets.DeletedOPSUsers._AddInt64(0x0000000100ABCDEFull), nullptr);
  ASSERT_NE(sets.DeletedOPSUsers._AddInt64(0x0000000200ABCDEFull), nullptr);

  sets.HolidaysChanged = true;
  sets.ChangedTimeBlocks.insert(3);
  // Clearing again with Three empties the sets, switches their size, and drops the recorded
  // changes.
  sets.Clear(CardSize::Three, CardSize::Three);
  EXPECT_EQ(sets.DeletedCards.Count(), 0u);
  EXPECT_EQ(sets.DeletedCards.card_size(), CardSize::Three);
  EXPECT_FALSE(sets.HolidaysChanged);
  EXPECT_TRUE(sets.ChangedTimeBlocks.empty());
}

// ---------------------------------------------------------------- snapshots

TEST(CardSnapshots, AReaderKeepsItsVersionAcrossAReplace) {
  SnapshotStore<TCards> store;
  // An empty store still returns a container, not a null pointer.
  EXPECT_EQ(store.Snapshot()->Count(), 0u);
  auto first = std::make_shared<TCards>();
  first->_Add(Card(1));
  store.Replace(first);
  // The held pointer keeps the first version alive and unchanged after it is replaced.
  const std::shared_ptr<const TCards> held = store.Snapshot();
  auto second = std::make_shared<TCards>();
  second->_Add(Card(2));
  second->_Add(Card(3));
  // Replace returns the version it displaced.
  const auto previous = store.Replace(second);
  EXPECT_EQ(previous.get(), first.get());
  EXPECT_EQ(held->Count(), 1u);
  EXPECT_TRUE(held->CardExist(1));
  EXPECT_EQ(store.Snapshot()->Count(), 2u);
}

}  // namespace
