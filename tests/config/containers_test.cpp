/*
 * Exercises the configuration containers the driver fills from host record arrays: time blocks,
 * holidays, access levels, personal profiles, OPS groups, per-controller formula and interlock
 * lists, and the network-controller tables. Each test loads or adds records and checks which ones
 * are dropped, merged or replaced, the order items keep, and what lookups return afterwards. The
 * network-controller table tests also check, bit by bit, the bitmaps and byte table built from
 * those tables.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config_records.h"
#include "driver/config/access_levels.h"
#include "driver/config/schedules.h"
#include "driver/config/site_lists.h"
#include "driver_fixture.h"

namespace {

using namespace kavrin;
using namespace kavrin::config;
using namespace config_test;

// Builds an interval record for block `block`; only the begin hour and the two flags vary, so
// calls with equal arguments give equal records.
TTimeIntervalData Interval(int16_t block, int16_t begin_hour, com::VARIANT_BOOL holiday1 = 0,
                           com::VARIANT_BOOL ia = 0) {
  TTimeIntervalData d{};
  d.Number = block;
  d.BeginHour = begin_hour;
  d.EndHour = 18;
  d.ActiveDays = 0x1F;
  d.Holiday1 = holiday1;
  d.IAUsed = ia;
  return d;
}

// ---------------------------------------------------------------- time blocks, holidays

TEST(TimeBlocks, LoadRules) {
  // Block 5 ends with three intervals: the begin-8 record repeated with an explicit 0 flag equals
  // the first, leaving begin hours 8, 9 and 10.
  const std::vector<TTimeIntervalData> records{
      Interval(0, 8),  // number 0: ignored
      Interval(5, 8),
      Interval(5, 8, 0),  // equal to the one before: kept once
      Interval(5, 9),
      Interval(7, 8, com::VARIANT_TRUE),
      Interval(7, 8, 1),                      // Booleans compare by truth: equal
      Interval(5, 10, 0, com::VARIANT_TRUE),  // the block takes the last IAUsed
  };
  TTimeBlocks blocks;
  blocks.Load(Array(records));
  ASSERT_EQ(blocks.Count(), 2u);
  // Blocks are indexed in the order their number first appears, and number 0 never gets a block.
  EXPECT_EQ(blocks.GetItems(0)->Number, 5);  // order of first mention
  EXPECT_EQ(blocks.GetItemByNumber(0), nullptr);
  const TTimeBlock* five = blocks.GetItemByNumber(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->GetTimeIntervals().size(), 3u);
  EXPECT_TRUE(five->IAUsed);
  EXPECT_EQ(blocks.GetItemByNumber(7)->GetTimeIntervals().size(), 1u);

  // Load replaces the whole contents, so only block 9 remains; Delete reports true once and false
  // once the number is gone.
  blocks.Load(Array(std::vector<TTimeIntervalData>{Interval(9, 1)}));
  EXPECT_EQ(blocks.Count(), 1u);  // a load starts empty
  EXPECT_TRUE(blocks.Delete(9));
  EXPECT_FALSE(blocks.Delete(9));
}

TEST(TimeBlocks, IntervalIdentityIgnoresTheDayPattern) {
  TTimeInterval a = TTimeInterval::FromRecord(Interval(1, 8));
  TTimeInterval b = a;
  // SameAs ignores DayPatternNo but not Period.
  b.DayPatternNo = 4;
  EXPECT_TRUE(a.SameAs(b));
  b.Period = 2;
  EXPECT_FALSE(a.SameAs(b));
}

TEST(Holidays, DayAndMonthMustBeSet) {
  // A record with 0 in either of its first two fields is dropped, which leaves the first and last.
  const std::vector<THolidayData> records{{1, 1, 1}, {0, 5, 1}, {3, 0, 2}, {9, 5, 2}};
  THolidays h;
  h.Load(Array(records));
  ASSERT_EQ(h.Count(), 2u);
  EXPECT_EQ(*h.GetItems(0), (THoliday{1, 1, 1}));
  EXPECT_EQ(*h.GetItems(1), (THoliday{9, 5, 2}));
  // The sandbox starts after loading, so the only event it captures comes from the out-of-range
  // index 2; rfind at position 0 checks the text's prefix.
  DriverSandbox box;
  EXPECT_EQ(h.GetItems(2), nullptr);
  ASSERT_EQ(box.Events().size(), 1u);
  EXPECT_EQ(box.Events()[0].text.rfind("THolidays.GetItems: ", 0), 0u);
}

// ---------------------------------------------------------------- access levels

TEST(AccessLevels, LoadRules) {
  // Records with a zero level, reader, network, controller or time block are ignored.
  const std::vector<TAccLevItemData> records{
      Item(1, 1, 1, 1, 3), Item(1, 0, 1, 1, 3),  // reader 0: ignored
      Item(0, 1, 1, 1, 3), Item(1, 1, 0, 1, 3), Item(1, 1, 1, 0, 3), Item(1, 1, 1, 1, 0),
      Item(1, 2, 1, 1, 4), Item(1, 1, 1, 1, 5),  // same reader: its block replaced
      Item(2, 1, 2, 7, 6),
  };
  TAccessLevels levels;
  levels.Load(Array(records));
  ASSERT_EQ(levels.Count(), 2u);
  const TAccessLevel* one = levels.GetItemByNumber(1);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->Count(), 2u);
  // Reader 1 keeps its first position while taking the block of its last record, 5; level 2 comes
  // from its own record, making two levels.
  EXPECT_EQ(one->Items()[0], (TAcclevItem{1, 1, 1, 5}));
  EXPECT_EQ(one->Items()[1], (TAcclevItem{2, 1, 1, 4}));
  EXPECT_EQ(one->FindItem(2, 1, 1)->TimeBlockNo, 4);
  EXPECT_EQ(one->FindItem(3, 1, 1), nullptr);
}

TEST(AccessLevels, DeletingItemsKeepsTheIndexRightAndDropsEmptyLevels) {
  std::vector<TAccLevItemData> records;
  // Reader r gets time block r, so each remaining item's block shows it is still the item found
  // under its reader.
  for (int16_t r = 1; r <= 6; ++r) records.push_back(Item(4, r, 1, 2, r));
  TAccessLevels levels;
  levels.Load(Array(records));
  // Deleting reader 2 from the middle must leave every later reader findable with its own block; a
  // second delete finds nothing.
  EXPECT_TRUE(levels.DeleteItem(4, 2, 1, 2));
  EXPECT_FALSE(levels.DeleteItem(4, 2, 1, 2));
  const TAccessLevel* l = levels.GetItemByNumber(4);
  ASSERT_EQ(l->Count(), 5u);
  for (int16_t r : {1, 3, 4, 5, 6}) {
    ASSERT_NE(l->FindItem(r, 1, 2), nullptr) << r;
    EXPECT_EQ(l->FindItem(r, 1, 2)->TimeBlockNo, r);
  }
  // Once its last item is deleted, the level itself goes away.
  for (int16_t r : {1, 3, 4, 5, 6}) levels.DeleteItem(4, r, 1, 2);
  EXPECT_EQ(levels.GetItemByNumber(4), nullptr);
  EXPECT_EQ(levels.Count(), 0u);
}

// ---------------------------------------------------------------- personal profiles

TPPItemData Profile(int32_t id, int16_t net, int16_t qm, com::VARIANT_BOOL pin_only,
                    int16_t action) {
  TPPItemData d{};
  d.PersProfId = id;
  d.QMNetAddr = net;
  d.QMAddr = qm;
  d.PinCodeOnly = pin_only;
  d.Action = action;
  return d;
}

TEST(PersonalProfiles, ItemsPerControllerAndDefault) {
  // Network and controller -1 give the default item; the two records for controller (1, 2) become
  // one item, and the later values win.
  const std::vector<TPPItemData> records{Profile(7, -1, -1, 0, 1), Profile(7, 1, 2, -1, 2),
                                         Profile(7, 1, 2, 0, 3), Profile(8, 1, 2, 0, 4)};
  TPersonalProfiles pp;
  pp.Load(Array(records));
  ASSERT_EQ(pp.Count(), 2u);
  const TPersonalProfile* seven = pp.Find(7);
  ASSERT_EQ(seven->Count(), 2u);
  EXPECT_EQ(seven->DefaultItem()->Action, 1);
  EXPECT_EQ(seven->FindItem(1, 2)->Action, 3);  // overwritten by the later record
  EXPECT_FALSE(seven->FindItem(1, 2)->PinCodeOnly);

  // The copy owns its own profiles, so Merge, which adds to the existing profiles without clearing
  // them, leaves the copy at two items; Load then replaces everything, dropping profile 7.
  TPersonalProfiles copy = pp;  // deep
  pp.Merge(Array(std::vector<TPPItemData>{Profile(7, 3, 3, 0, 9)}));
  EXPECT_EQ(pp.Find(7)->Count(), 3u);
  EXPECT_EQ(copy.Find(7)->Count(), 2u);
  pp.Load(Array(std::vector<TPPItemData>{Profile(9, 1, 1, 0, 0)}));
  EXPECT_EQ(pp.Find(7), nullptr);
}

// ---------------------------------------------------------------- OPS groups

TEST(OPSGroups, LoadRulesAndMatching) {
  auto rec = [](int32_t id, int16_t net, int16_t qm, int16_t part, int32_t part_id,
                com::VARIANT_BOOL arm) {
    return TOPSGroupItemData2{id, net, qm, part, part_id, arm, 0};
  };
  // Group 1 keeps two items, partition 3 on controller (1, 2) and identifier 55, and the second
  // record of each replaces the arm right. Records with group 0, network 0 or no partition are
  // dropped, so group 2 vanishes and groups 1 and 3 remain.
  const std::vector<TOPSGroupItemData2> records{
      rec(1, 1, 2, 3, 0, 0),  rec(1, 1, 2, 3, 0, -1),   // same partition: arm replaced
      rec(1, 1, 0, 0, 55, 0), rec(1, 1, 9, 9, 55, -1),  // same identifier: replaced
      rec(0, 1, 2, 3, 0, 0),  rec(2, 0, 2, 3, 0, 0),    // group or network 0
      rec(2, 1, 2, 0, 0, 0),                            // no partition
      rec(3, 2, 2, 3, 0, 0),
  };
  TOPSGroups groups;
  groups._LoadAll(Array(records));
  ASSERT_EQ(groups.Count(), 2u);
  const TOPSGroup* one = groups.Find(1);
  ASSERT_EQ(one->Count(), 2u);
  EXPECT_TRUE(one->Items()[0].CanArm);
  EXPECT_TRUE(one->Items()[1].CanArm);
  // The identifier-55 item keeps the controller address of its first record, 0, even though the
  // replacing record names controller 9.
  EXPECT_EQ(one->Items()[1].QMAddr, 0);  // the first item of that partition stays
  // Mentions matches network and controller: group 1 has an item on (1, 2) but none on (2, 2).
  EXPECT_TRUE(one->Mentions(1, 2));
  EXPECT_FALSE(one->Mentions(2, 2));

  // The older record layout loads through the same call; its two records give one group whose
  // first item has PartID 0.
  const std::vector<TOPSGroupItemData> old_layout{{4, 1, 2, 3, -1, -1}, {4, 1, 0, 3, 0, 0}};
  groups._LoadAll(Array(old_layout));
  ASSERT_EQ(groups.Count(), 1u);
  EXPECT_EQ(groups.Find(4)->Items()[0].PartID, 0);
}

// ---------------------------------------------------------------- per-controller lists

TEST(ControllerLists, OutFormulaRangeAndNormalisation) {
  TOutFormulas f;
  // Output addresses 0 and 33 are rejected, while 1 and 32 are accepted.
  EXPECT_FALSE(f.Add(TOutformulaData{1, 1, 33, 0, 0, 0, 0, 1, 1}));
  EXPECT_FALSE(f.Add(TOutformulaData{1, 1, 0, 0, 0, 0, 0, 1, 1}));
  // Values of 100 are not kept: latency and the active half cycle become 0, and the inactive half
  // cycle and repeat count become 1. Values of 99 stay as given.
  EXPECT_TRUE(f.Add(TOutformulaData{1, 1, 32, 100, 100, 100, 100, 7, 2}));
  EXPECT_TRUE(f.Add(TOutformulaData{1, 1, 1, 99, 99, 99, 99, 5, 3}));
  ASSERT_EQ(f.Count(), 2u);
  const TOutformulaData a = f.FindByAddr(32)->Data;
  EXPECT_EQ(a.Latency, 0);
  EXPECT_EQ(a.ActHalfCycle, 0);
  EXPECT_EQ(a.InActHalfCycle, 1);
  EXPECT_EQ(a.RepeatCount, 1);
  EXPECT_EQ(a.MeasureUnit, 1);
  const TOutformulaData b = f.FindByAddr(1)->Data;
  EXPECT_EQ(b.Latency, 99);
  EXPECT_EQ(b.RepeatCount, 99);
  EXPECT_EQ(b.MeasureUnit, 5);
  TOutFormulas g;
  g.Add(TOutformulaData{1, 1, 2, 0, 0, 0, 0, 0, 4});
  EXPECT_EQ(g.FindByAddr(2)->Data.MeasureUnit, 1);
}

TEST(ControllerLists, InterlocksNumberedAndActTimeClamped) {
  TInterlocks locks;
  TInterlockData d{};
  d.ActTime = -5;
  // IDs are handed out 1, 2, … in order of Add, and a negative ActTime is clamped to 0.
  EXPECT_EQ(locks.Add(d).ID, 1);
  d.ActTime = 12;
  EXPECT_EQ(locks.Add(d).ID, 2);
  EXPECT_EQ(locks.Find(1)->Data.ActTime, 0);
  EXPECT_EQ(locks.Find(2)->Data.ActTime, 12);
  EXPECT_EQ(locks.Find(3), nullptr);
}

// ---------------------------------------------------------------- network-controller tables

TEST(QNTables, PartitionGroupBitmap) {
  TQNPartGroups groups;
  // Creating 300 groups leaves each of them empty; only groups 3, 9 and 130 are then given 77.
  for (int32_t id = 0; id < 300; ++id) groups.FindOrCreate(id);
  groups.FindOrCreate(3).Items.push_back({77});
  groups.FindOrCreate(9).Items.push_back({77});
  groups.FindOrCreate(130).Items.push_back({77});
  groups.FindOrCreate(131).Items.push_back({78});
  const PartitionBitmap m = groups.GroupsOf(77);
  // Each group number sets one bit: 3 is bit 3 of byte 0 (0x08), 9 is bit 1 of byte 1 (0x02), 130
  // is bit 2 of byte 16 (0x04). Group 131 holds 78, so byte 17 stays 0.
  EXPECT_EQ(m.bits[0], 0x08);
  EXPECT_EQ(m.bits[1], 0x02);
  EXPECT_EQ(m.bits[16], 0x04);
  EXPECT_EQ(m.bits[17], 0x00);
  EXPECT_EQ(m.pages, 2);
  // A value that no group holds gives zero pages.
  EXPECT_EQ(groups.GroupsOf(1).pages, 0);
}

TEST(QNTables, OutputBitmapAndIndicationTable) {
  TQNPCNOuts outs;
  for (uint8_t i = 0; i < 130; ++i) outs.FindOrCreate(1, i);
  outs.FindOrCreate(1, 0).Items.push_back({5});
  outs.FindOrCreate(1, 127).Items.push_back({5});
  outs.FindOrCreate(1, 129).Items.push_back({5});  // beyond the first 128
  // Output 0 is bit 0 of byte 0 and output 127 is bit 7 of byte 15; output 129 sets no bit, so
  // byte 16 stays 0, while the page count still covers all 130 outputs.
  const PartitionBitmap m = outs.OutputsOf(5);
  EXPECT_EQ(m.bits[0], 0x01);
  EXPECT_EQ(m.bits[15], 0x80);
  EXPECT_EQ(m.bits[16], 0x00);
  EXPECT_EQ(m.pages, 2);  // (130 - 1) div 128 + 1
  EXPECT_EQ(TQNPCNOuts().OutputsOf(5).pages, 1);

  TQNIndControlDevs devs;
  // Device 3 fills table entries 6 and 7, the first holding DevType 2; device 128 lies beyond the
  // table, so these are the only two nonzero entries.
  auto& d = devs.FindOrCreate(3);
  d.DevType = 2;
  d.PartIDs = {1, 2, 3};
  devs.FindOrCreate(128).DevType = 4;  // beyond the table
  const auto table = devs.IndicationTable();
  EXPECT_EQ(table[6], 2);
  EXPECT_EQ(table[7], 3);
  int nonzero = 0;
  for (uint8_t b : table) nonzero += b != 0;
  EXPECT_EQ(nonzero, 2);
}

TEST(QNTables, ControlReadersAndAPBZones) {
  TQNControlReaders readers;
  // FindOrCreate with the same key returns the same entry, so both identifiers, -1 included, land
  // on one reader.
  readers.FindOrCreate(4, 1).PartIDs.push_back(10);
  readers.FindOrCreate(4, 1).PartIDs.push_back(-1);
  EXPECT_EQ(readers.Count(), 1u);
  EXPECT_EQ(readers.Find(4, 1)->PartIDs.size(), 2u);
  EXPECT_EQ(readers.Find(4, 2), nullptr);

  TAPBZones zones;
  // A second record for zone 3 appends an item to the same zone rather than adding a zone; the -1
  // of the first record sets IsIntZone on its item.
  zones.Add({3, -1, 1, 2, 1});
  zones.Add({3, 0, 1, 2, 2});
  ASSERT_EQ(zones.Count(), 1u);
  EXPECT_EQ(zones.Find(3)->Index, 255);
  EXPECT_EQ(zones.Find(3)->Items.size(), 2u);
  EXPECT_TRUE(zones.Find(3)->Items[0].IsIntZone);
}

}  // namespace
