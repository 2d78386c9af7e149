/*
 * Tests ITarvoSCA::ChangeConfig on a TTarvoSCA reached through its COM interface. Each call
 * replaces access levels, time blocks, holidays, cards and personal profiles as a whole, with the
 * card size taken from UseSites. Bad array arguments are logged and refused before anything
 * changes, and card readers on another thread always see one complete version during reloads. The
 * fixture owns the driver and a DriverSandbox whose events the tests search.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"

namespace {

using namespace kavrin;
using com::ComPtr;

// Holds one array for each ChangeConfig argument.
struct Site {
  std::vector<TAccLevItemData> levels;
  std::vector<TTimeIntervalData> intervals;
  std::vector<THolidayData> holidays;
  std::vector<TCardData> cards;
  std::vector<TPPItemData> profiles;

  // Builds level 1 with two items on time block 3 that differ only in reader address, one interval
  // numbered 3, two holidays, and one profile 5 with both addresses -1. The cards are numbered
  // from first_card upward, all on level 1.
  static Site Small(uint64_t first_card, int cards) {
    Site s;
    s.levels.push_back({3, 1, 1, 1, 1});  // TimeBlockNo, Number, QMNetAddr, QMAddr, RdrAddr
    s.levels.push_back({3, 1, 1, 1, 2});
    TTimeIntervalData ti{};
    ti.Number = 3;
    ti.EndHour = 18;
    s.intervals.push_back(ti);
    s.holidays.push_back({1, 1, 1});
    s.holidays.push_back({0, 1, 1});  // ignored
    for (int i = 0; i < cards; ++i) {
      TCardData c{};
      c.CardNo = first_card + static_cast<uint64_t>(i);
      c.AccLevNo = 1;
      s.cards.push_back(c);
    }
    TPPItemData p{};
    p.PersProfId = 5;
    p.QMNetAddr = -1;
    p.QMAddr = -1;
    s.profiles.push_back(p);
    return s;
  }
};

class ChangeConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = ComPtr<TTarvoSCA>::Attach(new TTarvoSCA());
    // A second handle to the same object, typed as the interface the tests call.
    sca_ = ComPtr<ITarvoSCA>(static_cast<ITarvoSCA*>(driver_.get()));
  }

  com::HRESULT Load(const Site& s) {
    return sca_->ChangeConfig(s.levels.data(), int32_t(s.levels.size()), s.intervals.data(),
                              int32_t(s.intervals.size()), s.holidays.data(),
                              int32_t(s.holidays.size()), s.cards.data(), int32_t(s.cards.size()),
                              s.profiles.data(), int32_t(s.profiles.size()));
  }

  config::DriverConfig& cfg() { return driver_->configuration(); }

  // Matches only events from the driver whose text starts with the ChangeConfig prefix and
  // contains the given detail.
  bool LoggedChangeConfigError(const std::string& detail) const {
    for (const auto& e : box_.Events())
      if (e.source == "Kavrin.dll" && e.text.rfind("TTarvoSCA.ChangeConfig:", 0) == 0 &&
          e.text.find(detail) != std::string::npos)
        return true;
    return false;
  }

  DriverSandbox box_;
  ComPtr<TTarvoSCA> driver_;
  ComPtr<ITarvoSCA> sca_;
};

TEST_F(ChangeConfigTest, ReplacesEveryKindWithoutComparison) {
  ASSERT_EQ(Load(Site::Small(100, 3)), com::S_OK);
  {
    // The other tables are read under the configuration mutex; cards are read through snapshots
    // without it.
    std::lock_guard lock(cfg().mutex);
    EXPECT_EQ(cfg().access_levels.Count(), 1u);
    EXPECT_EQ(cfg().access_levels.GetItemByNumber(1)->Count(), 2u);
    EXPECT_EQ(cfg().time_blocks.Count(), 1u);
    // One holiday, because the second record is ignored.
    EXPECT_EQ(cfg().holidays.Count(), 1u);
    EXPECT_NE(cfg().profiles.Find(5), nullptr);
    EXPECT_FALSE(cfg().changes.HolidaysChanged);  // nothing compared, nothing recorded
  }
  EXPECT_EQ(cfg().cards.Snapshot()->Count(), 3u);
  EXPECT_EQ(cfg().cards.Snapshot()->card_size(), config::CardSize::Three);

  // A second call replaces, it does not merge.
  Site next = Site::Small(500, 2);
  // With no levels, the replacement leaves access_levels empty.
  next.levels.clear();
  ASSERT_EQ(Load(next), com::S_OK);
  const auto cards = cfg().cards.Snapshot();
  EXPECT_EQ(cards->Count(), 2u);
  EXPECT_FALSE(cards->CardExist(100));
  std::lock_guard lock(cfg().mutex);
  EXPECT_EQ(cfg().access_levels.Count(), 0u);
}

TEST_F(ChangeConfigTest, CardSizeFollowsUseSites) {
  // With UseSites off the card size is Two, so 0x10005 (65541) and 0x20005 (131077) share a key,
  // merge into one card with a warning, and set the long-number flag.
  ASSERT_EQ(sca_->put_UseSites(com::VARIANT_FALSE), com::S_OK);
  Site s = Site::Small(0x10005, 1);
  s.cards.push_back(s.cards[0]);
  s.cards[1].CardNo = 0x20005;
  ASSERT_EQ(Load(s), com::S_OK);
  const auto cards = cfg().cards.Snapshot();
  EXPECT_EQ(cards->card_size(), config::CardSize::Two);
  EXPECT_EQ(cards->Count(), 1u);
  EXPECT_TRUE(cards->long_numbers());
  bool warned = false;
  for (const auto& e : box_.Events())
    warned |= e.type == EventType::Warning && e.text.find("65541") != std::string::npos &&
              e.text.find("131077") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(ChangeConfigTest, BadArraysAreRefusedBeforeAnythingChanges) {
  const Site good = Site::Small(100, 3);
  ASSERT_EQ(Load(good), com::S_OK);
  // The snapshot pointer is kept to check later that the cards were never replaced.
  const auto before = cfg().cards.Snapshot();

  Site bad = Site::Small(900, 5);
  // Negative count: logged, success returned, nothing replaced.
  EXPECT_EQ(sca_->ChangeConfig(bad.levels.data(), 2, bad.intervals.data(), 1, bad.holidays.data(),
                               2, bad.cards.data(), -1, bad.profiles.data(), 1),
            com::S_OK);
  EXPECT_TRUE(LoggedChangeConfigError("pCards: negative count"));
  // Null address with a positive count, in the last array.
  EXPECT_EQ(sca_->ChangeConfig(bad.levels.data(), 2, bad.intervals.data(), 1, bad.holidays.data(),
                               2, bad.cards.data(), 5, nullptr, 3),
            com::S_OK);
  EXPECT_TRUE(LoggedChangeConfigError("pPersProfiles: null address"));
  // The null check on the first array, pAL, is what reports here.
  EXPECT_EQ(sca_->ChangeConfig(nullptr, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            com::S_OK);
  EXPECT_TRUE(LoggedChangeConfigError("pAL: null address"));

  // The identical pointer shows the card version was never swapped.
  EXPECT_EQ(cfg().cards.Snapshot().get(), before.get());
  std::lock_guard lock(cfg().mutex);
  EXPECT_EQ(cfg().access_levels.Count(), 1u);
  EXPECT_EQ(cfg().holidays.Count(), 1u);
}

// Empty arrays with null addresses are a valid, empty configuration.
TEST_F(ChangeConfigTest, EmptyConfigurationWithNullAddresses) {
  ASSERT_EQ(Load(Site::Small(100, 3)), com::S_OK);
  ASSERT_EQ(sca_->ChangeConfig(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            com::S_OK);
  EXPECT_EQ(cfg().cards.Snapshot()->Count(), 0u);
  for (const auto& e : box_.Events()) EXPECT_NE(e.type, EventType::Error) << e.text;
}

// Card lookups on another thread while loads replace the cards: a reader
// always sees one complete version.
TEST_F(ChangeConfigTest, LookupsDuringLoadsSeeWholeVersions) {
  // The counts 400 and 300 identify which version a reader holds, and each probe is the last card
  // of that version.
  const Site a = Site::Small(1000, 400), b = Site::Small(5000, 300);
  ASSERT_EQ(Load(a), com::S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, lookups{0};
  std::thread reader([&] {
    while (!stop) {
      const auto cards = cfg().cards.Snapshot();
      const bool is_a = cards->Count() == 400, is_b = cards->Count() == 300;
      const uint64_t probe = is_a ? 1000 + 399 : 5000 + 299;
      // A read counts as torn if the size matches neither version or its last card is missing.
      if (!(is_a || is_b) || cards->GetFullCardNo_By_ShortCardNo(probe) != probe ||
          !cards->CardExist(probe))
        ++torn;
      ++lookups;
    }
  });
  // Keep loading until the reader has looked up often enough.
  for (int i = 0; i < 20 || (lookups < 200 && i < 20000); ++i)
    ASSERT_EQ(Load(i % 2 ? a : b), com::S_OK);
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(lookups, 0);
}

}  // namespace
