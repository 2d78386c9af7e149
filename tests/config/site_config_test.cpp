/*
 * Tests how the site-wide configuration is split per network and per controller. DeriveSubsets
 * fills each network's level and block number sets and each controller's own levels and blocks,
 * moving its earlier result to the Prev fields. DistributeControllerLists and DistributeOPSGroups
 * hand host records to the controller each one names. The fixture's slots define which networks
 * and controllers exist, and records naming any other network are left out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config_records.h"
#include "driver/config/site_config.h"

namespace {

using namespace kavrin;
using namespace kavrin::config;
using namespace config_test;

// Builds a time block record that sets only its number and IAUsed.
TTimeIntervalData Block(int16_t number, bool ia) {
  TTimeIntervalData d{};
  d.Number = number;
  d.IAUsed = com::ToVariantBool(ia);
  return d;
}

// Two networks: 1 with controllers 1 (new format, intrusion-alarm block 5)
// and 2 (old format, block 5 marked too); 2 with controller 1.
struct TwoNetworkSite {
  NetworkConfig net1, net2;
  ControllerConfig c11, c12, c21;
  std::vector<NetworkSlot> slots;

  TwoNetworkSite() {
    c11.IABlocks.set(5);
    c12.IABlocks.set(5);
    // Each slot holds a network number, its config and its controllers as (address, new format,
    // config); c21's IABlocks stays empty.
    slots = {{1, &net1, {{1, true, &c11}, {2, false, &c12}}}, {2, &net2, {{1, true, &c21}}}};
  }
};

// Copies the items of level `number`, or returns none when that level is absent.
std::vector<TAcclevItem> ItemsOf(const TAccessLevels& levels, int16_t number) {
  const TAccessLevel* l = levels.GetItemByNumber(number);
  if (!l) return {};
  return {l->Items().begin(), l->Items().end()};
}

TEST(Subsets, TwoNetworkSite) {
  TwoNetworkSite site;
  TAccessLevels levels;
  levels.Load(Array(std::vector<TAccLevItemData>{
      Item(10, 1, 1, 1, 3), Item(10, 2, 1, 2, 4), Item(10, 1, 2, 1, 3),
      Item(10, 1, 3, 1, 9),                        // unknown network
      Item(20, 1, 1, 1, 6), Item(20, 1, 1, 9, 7),  // unknown controller
  }));
  TTimeBlocks blocks;
  blocks.Load(Array(std::vector<TTimeIntervalData>{Block(3, false), Block(5, true), Block(6, false),
                                                   Block(8, false)}));
  // Network sets take every item on a known network, even on an unknown controller (block 7 via
  // controller 9), plus block 5, whose record has IAUsed. Network 3 is unknown and contributes
  // nothing, and block 8, used by no item, appears nowhere.
  DeriveSubsets(levels, blocks, site.slots);

  EXPECT_EQ(site.net1.AccessLevels, (NumberSet{10, 20}));
  EXPECT_EQ(site.net1.TimeBlocks, (NumberSet{3, 4, 5, 6, 7}));
  EXPECT_EQ(site.net2.AccessLevels, (NumberSet{10}));
  EXPECT_EQ(site.net2.TimeBlocks, (NumberSet{3, 5}));

  EXPECT_EQ(ItemsOf(site.c11.AccessLevels, 10), (std::vector<TAcclevItem>{{1, 1, 1, 3}}));
  EXPECT_EQ(ItemsOf(site.c11.AccessLevels, 20), (std::vector<TAcclevItem>{{1, 1, 1, 6}}));
  // A controller gets the blocks of its own items, plus block 5 only when that block is in its
  // IABlocks and the controller uses the new format.
  EXPECT_EQ(site.c11.TimeBlocks, (NumberSet{3, 5, 6}));
  EXPECT_EQ(ItemsOf(site.c12.AccessLevels, 10), (std::vector<TAcclevItem>{{2, 1, 2, 4}}));
  EXPECT_EQ(site.c12.AccessLevels.Count(), 1u);
  EXPECT_EQ(site.c12.TimeBlocks, (NumberSet{4}));  // old format: no intrusion-alarm block
  EXPECT_EQ(ItemsOf(site.c21.AccessLevels, 10), (std::vector<TAcclevItem>{{1, 2, 1, 3}}));
  EXPECT_EQ(site.c21.TimeBlocks, (NumberSet{3}));  // block 5 not in its set
  EXPECT_EQ(site.c11.PrevAccLevels.Count(), 0u);

  // A second derivation keeps the first as the previous one.
  levels.DeleteItem(20, 1, 1, 1);
  levels.AddItem(Item(30, 1, 2, 1, 8));
  DeriveSubsets(levels, blocks, site.slots);
  EXPECT_EQ(site.c11.PrevAccLevels.Count(), 2u);
  EXPECT_EQ(site.c11.PrevTimeBlocks, (NumberSet{3, 5, 6}));
  EXPECT_EQ(site.c11.AccessLevels.Count(), 1u);
  EXPECT_EQ(site.c11.TimeBlocks, (NumberSet{3, 5}));
  EXPECT_EQ(site.net1.AccessLevels, (NumberSet{10, 20}));  // 20 still has the item on qm 9
  EXPECT_EQ(site.net2.AccessLevels, (NumberSet{10, 30}));
  EXPECT_EQ(site.c21.TimeBlocks, (NumberSet{3, 8}));
}

TEST(Subsets, ControllerListsGoToTheirControllers) {
  TwoNetworkSite site;
  TInterlockData stale{};
  // The controller lists are replaced, not appended to, so this entry does not survive.
  site.c21.Interlocks.Add(stale);  // cleared by the distribution

  std::vector<TInterlockData> locks(3);
  locks[0].QMNetAddr = 1, locks[0].QMAddr = 2;
  locks[1].QMNetAddr = 1, locks[1].QMAddr = 2;
  // The two records for (1, 2) go to c12 and are numbered 1 and 2 in record order.
  locks[2].QMNetAddr = 5, locks[2].QMAddr = 1;  // unknown network: dropped
  const std::vector<TOutformulaData> formulas{{2, 1, 4, 0, 0, 0, 0, 1, 0},
                                              {2, 1, 40, 0, 0, 0, 0, 1, 0}};
  std::vector<TLogformulaData> logic(1);
  logic[0].QMNetAddr = 1, logic[0].QMAddr = 1, logic[0].Addr = 1, logic[0].ID = 12;
  // The second pin record names controller 7, which network 1 lacks, so only slot 3 of c11 is
  // filled.
  const std::vector<TPincodeData> pins{{1, 1, 3, 1234}, {1, 7, 3, 99}};
  DistributeControllerLists(Array(locks), Array(formulas), Array(logic), Array(pins), site.slots);

  EXPECT_EQ(site.c12.Interlocks.Count(), 2u);
  EXPECT_EQ(site.c12.Interlocks.Items()[1].ID, 2);
  EXPECT_EQ(site.c21.Interlocks.Count(), 0u);
  EXPECT_EQ(site.c21.OutFormulas.Count(), 1u);  // Addr 40 is no output
  EXPECT_NE(site.c11.LogFormulas.FindByID(12), nullptr);
  ASSERT_EQ(site.c11.PinCodes.Count(), 1u);
  EXPECT_EQ(site.c11.PinCodes.FindByAddr(3)->PinValue, 1234u);
}

// Formula addresses 0 and 128 read as delete-all on a controller, and pin
// slots beyond 16 do not exist: such records are not stored, and the caller
// hears of every record left out.
TEST(Subsets, ControllerListsReportWhatTheyLeaveOut) {
  TwoNetworkSite site;
  std::vector<TLogformulaData> logic(4);
  // Only addresses 1 and 127 are stored; each skipped record is reported with its array name,
  // index and reason.
  const int16_t addrs[] = {0, 1, 127, 128};
  for (size_t i = 0; i < logic.size(); ++i)
    logic[i].QMNetAddr = 1, logic[i].QMAddr = 1, logic[i].Addr = addrs[i],
    logic[i].ID = static_cast<int32_t>(i + 1);
  // Slots 0 and 17 are out of range, and slot 16 appears twice.
  const std::vector<TPincodeData> pins{{1, 1, 0, 1}, {1, 1, 16, 2}, {1, 1, 17, 3}, {1, 1, 16, 4}};
  std::vector<std::string> skipped;
  DistributeControllerLists(
      Array(std::vector<TInterlockData>{}), Array(std::vector<TOutformulaData>{}), Array(logic),
      Array(pins), site.slots, [&](const char* array, size_t i, const std::string& why) {
        skipped.push_back(std::string(array) + " " + std::to_string(i) + ": " + why);
      });
  EXPECT_EQ(site.c11.LogFormulas.Count(), 2u);
  ASSERT_EQ(site.c11.PinCodes.Count(), 1u);
  EXPECT_EQ(site.c11.PinCodes.FindByAddr(16)->PinValue, 4u);  // the later record wins
  EXPECT_EQ(skipped, (std::vector<std::string>{"logic formulas 0: formula address out of range",
                                               "logic formulas 3: formula address out of range",
                                               "pin codes 0: pin slot out of range",
                                               "pin codes 2: pin slot out of range"}));
}

TEST(Subsets, OPSGroupsGoToTheControllersTheyMention) {
  TwoNetworkSite site;
  TOPSGroups groups;
  // Group 1 has two items on (1, 1) and one on (2, 1), so c11 and c21 each get one copy; group 2's
  // only item is on (1, 2), so it goes to c12.
  groups.AddItem({1, 1, 1, 1, 0, -1, 0});
  groups.AddItem({1, 1, 1, 2, 0, -1, 0});  // same controller twice: one copy
  groups.AddItem({1, 2, 1, 1, 0, 0, 0});
  groups.AddItem({2, 1, 2, 1, 0, 0, 0});
  DistributeOPSGroups(groups, site.slots);
  ASSERT_EQ(site.c11.OPSGroups.size(), 1u);
  EXPECT_EQ(site.c11.OPSGroups[0].ID(), 1);
  ASSERT_EQ(site.c12.OPSGroups.size(), 1u);
  EXPECT_EQ(site.c12.OPSGroups[0].ID(), 2);
  EXPECT_EQ(site.c21.OPSGroups.size(), 1u);
}

}  // namespace
