/*
 * Exercises the rules that turn controller events, state bytes and link status into display icons
 * for controllers, doors, gates, turnstiles, zones, outputs and networks. Event tables say whether
 * a code is listed, which icon it gives and whether it waits for confirmation. In ack mode
 * MarkUnconfirmed records such codes in an EventCodeSet, and ApplyUnconfirmed lets them override a
 * base icon by rank. ApplyDoorEvent and ApplyControllerEvent update raw sensor and mode fields,
 * table functions map those fields to icons, and offline masks replace most icons with trouble.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "driver/model/device_states.h"

namespace {

using namespace kavrin;
using namespace kavrin::states;

// ---------------------------------------------------------------- event tables

TEST(EventTables, ControllerTableListsItsCodesAndThreeIconEvents) {
  // Codes 1..17, 19..29 and 32..43 are listed, 40 in all; 18, 30, 31 and everything outside those
  // ranges are not.
  int listed = 0;
  std::map<int32_t, std::pair<int32_t, bool>> icons;
  for (int32_t code = -5; code < 300; ++code) {
    const EventTableEntry e = ControllerEventEntry(code);
    const bool expected_listed =
        (code >= 1 && code <= 17) || (code >= 19 && code <= 29) || (code >= 32 && code <= 43);
    EXPECT_EQ(e.listed, expected_listed) << code;
    listed += e.listed;
    // Only codes with an icon or a confirmation flag enter the map, so it must hold exactly 8, 10
    // and 12.
    if (e.icon != 0 || e.needs_confirmation) icons[code] = {e.icon, e.needs_confirmation};
  }
  EXPECT_EQ(listed, 40);
  const std::map<int32_t, std::pair<int32_t, bool>> expected{
      {8, {pstAlarm, true}}, {10, {pstTrouble, true}}, {12, {pstTrouble, true}}};
  EXPECT_EQ(icons, expected);
}

TEST(EventTables, DoorTableHasOneEntryPerDoorCodeAndItsIcons) {
  int listed = 0;
  std::map<int32_t, std::pair<int32_t, bool>> icons;
  for (int32_t code = -5; code < 400; ++code) {
    const EventTableEntry e = DoorEventEntry(code);
    listed += e.listed;
    if (e.icon != 0 || e.needs_confirmation) icons[code] = {e.icon, e.needs_confirmation};
  }
  EXPECT_EQ(listed, 114);
  // The door table is not contiguous: 99 is listed, while 84, 125 and 150 are not.
  EXPECT_TRUE(DoorEventEntry(99).listed);
  EXPECT_FALSE(DoorEventEntry(84).listed);
  EXPECT_FALSE(DoorEventEntry(125).listed);
  EXPECT_FALSE(DoorEventEntry(150).listed);  // a known member beyond the table

  std::map<int32_t, std::pair<int32_t, bool>> expected;
  // Each call gives a group of codes one icon and confirmation flag; the forced, unlocked, crack,
  // trouble-open and alarm groups need confirmation.
  auto put = [&](std::initializer_list<int32_t> codes, int32_t icon, bool confirm) {
    for (int32_t c : codes) expected[c] = {icon, confirm};
  };
  put({1, 33, 119, 121}, pstIn, false);
  put({2, 58}, pstInForce, true);
  put({3, 55, 120, 122}, pstOut, false);
  put({4, 59}, pstOutForce, true);
  put({5}, pstNotLock, true);
  put({6}, pstCrack, true);
  put({7}, pstTroubleOpen, true);
  put({8, 70}, pstNormal, false);
  put({9}, pstEntry, false);
  for (int32_t c = 12; c <= 23; ++c) put({c}, pstAlarmIn, true);
  for (int32_t c = 34; c <= 45; ++c) put({c}, pstAlarmOut, true);
  put({68}, pstNormLimit, false);
  put({69}, pstOpen, false);
  EXPECT_EQ(icons, expected);
}

// Extreme codes must change nothing: they are not listed, they mark no unconfirmed code, and they
// leave door and controller state as it was.
TEST(EventTables, CodesFarOutsideTheTablesAreHarmless) {
  for (int32_t code : {INT32_MIN, -1, 256, 4096, INT32_MAX}) {
    EXPECT_FALSE(ControllerEventEntry(code).listed);
    EXPECT_FALSE(DoorEventEntry(code).listed);
    EventCodeSet set;
    MarkUnconfirmed(set, code, EventTableKind::Door, true);
    MarkUnconfirmed(set, code, EventTableKind::Controller, true);
    EXPECT_TRUE(set.none());
    DoorState d;
    const DoorState before = d;
    ApplyDoorEvent(d, tpDoor, code, std::nullopt, std::nullopt, true);
    EXPECT_EQ(d.last_code, before.last_code);
    ControllerState c;
    ApplyControllerEvent(c, code, std::nullopt, true);
    EXPECT_TRUE(c.case_closed && c.power_good && c.unconfirmed.none());
  }
}

// Ranks decide overriding, and a higher rank wins. Crack ranks highest among door icons, and icons
// with no rank, such as normal or an unknown value, get 0.
TEST(EventTables, Ranks) {
  EXPECT_EQ(ControllerRank(pstActive), 1);
  EXPECT_EQ(ControllerRank(pstTrouble), 2);
  EXPECT_EQ(ControllerRank(pstAlarm), 3);
  EXPECT_EQ(ControllerRank(pstNormal), 0);
  const std::vector<int32_t> door_order{pstAlarmIn, pstAlarmOut, pstTroubleOpen, pstNotLock,
                                        pstInForce, pstOutForce, pstCrack};
  for (size_t i = 0; i < door_order.size(); ++i) EXPECT_EQ(DoorRank(door_order[i]), int(i) + 1);
  EXPECT_EQ(DoorRank(pstNormal), 0);
  EXPECT_EQ(DoorRank(-7), 0);
}

// ---------------------------------------------------------------- unconfirmed events

EventCodeSet Codes(std::initializer_list<int> codes) {
  EventCodeSet s;
  for (int c : codes) s.set(static_cast<size_t>(c));
  return s;
}

// Each unconfirmed code replaces the base icon only when its own icon outranks it. Codes whose
// icons have no rank, such as the passage codes 1, 3 and 8, never change the result.
TEST(Unconfirmed, OverrideComparesRankWithRank) {
  struct Case {
    const char* what;
    int32_t base;
    EventCodeSet set;
    EventTableKind table;
    int32_t expected;
  };
  const Case cases[] = {
      // Alarm (case open) with an unconfirmed disconnect stays an alarm.
      {"alarm over trouble", pstAlarm, Codes({10}), EventTableKind::Controller, pstAlarm},
      {"active, disconnect", pstActive, Codes({10}), EventTableKind::Controller, pstTrouble},
      {"active, case break", pstActive, Codes({8, 10, 12}), EventTableKind::Controller, pstAlarm},
      {"trouble, case break", pstTrouble, Codes({8}), EventTableKind::Controller, pstAlarm},
      {"trouble, power fail", pstTrouble, Codes({12}), EventTableKind::Controller, pstTrouble},
      {"iconless codes", pstActive, Codes({1, 9, 11, 200}), EventTableKind::Controller, pstActive},
      {"nothing unconfirmed", pstAlarm, Codes({}), EventTableKind::Controller, pstAlarm},
      // An open door in alarm is not downgraded to a lower-ranked alarm.
      {"trouble open over alarm in", pstTroubleOpen, Codes({12}), EventTableKind::Door,
       pstTroubleOpen},
      {"crack over forced", pstCrack, Codes({2, 4, 5}), EventTableKind::Door, pstCrack},
      {"normal, alarm in", pstNormal, Codes({12}), EventTableKind::Door, pstAlarmIn},
      {"normal, highest wins", pstNormal, Codes({12, 34, 7, 5, 2, 4}), EventTableKind::Door,
       pstOutForce},
      {"not lock, crack", pstNotLock, Codes({6}), EventTableKind::Door, pstCrack},
      {"in force, not lock", pstInForce, Codes({5}), EventTableKind::Door, pstInForce},
      {"entry, passage codes", pstEntry, Codes({1, 3, 8}), EventTableKind::Door, pstEntry},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApplyUnconfirmed(c.base, c.set, c.table), c.expected) << c.what;
}

TEST(Unconfirmed, ControllerWithCaseOpenAndUnconfirmedDisconnectShowsAlarm) {
  ControllerState s;
  // Link up, not an Ethernet sub-network, controller reachable, as in the Controllers test below.
  const ControllerLinkView online{true, false, true};
  // Without ack mode the case break is not marked. The disconnect, sent with ack mode, sets bit
  // 10, yet the open case's alarm still outranks its trouble icon.
  ApplyControllerEvent(s, tarvo_msg_PanCaseBreak, std::nullopt, /*ack_mode=*/false);
  ApplyControllerEvent(s, tarvo_msg_PanDisconnect, std::nullopt, /*ack_mode=*/true);
  EXPECT_TRUE(s.unconfirmed.test(10));
  EXPECT_EQ(ControllerIcon(s, online), pstAlarm);
}

// Marking needs both ack mode and a flagged code. The door table gives 31 codes, matching the
// confirmation groups in the door table test.
TEST(Unconfirmed, OnlyCodesNeedingConfirmationAreMarkedAndOnlyWithAckMode) {
  EventCodeSet s;
  MarkUnconfirmed(s, 8, EventTableKind::Controller, false);
  EXPECT_TRUE(s.none());
  for (int32_t code = 0; code < 300; ++code)
    MarkUnconfirmed(s, code, EventTableKind::Controller, true);
  EXPECT_EQ(s, Codes({8, 10, 12}));
  EventCodeSet d;
  for (int32_t code = 0; code < 300; ++code) MarkUnconfirmed(d, code, EventTableKind::Door, true);
  EXPECT_EQ(d.count(), 2u + 2 + 1 + 1 + 1 + 12 + 12);
}

// The first edge case of door states, end to end.
TEST(Unconfirmed, CrackStaysUntilConfirmedWithAckMode) {
  // A crack seen in ack mode stays on the icon after the door closes, until the unconfirmed set is
  // cleared. Without ack mode the icon follows the sensor back to normal.
  DoorState d;
  EXPECT_EQ(DoorIcon(d, tpDoor, false), pstNormal);
  ApplyDoorEvent(d, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  EXPECT_EQ(DoorIcon(d, tpDoor, false), pstCrack);
  ApplyDoorEvent(d, tpDoor, tarvo_msg_DrClose, std::nullopt, std::nullopt, true);
  // s1 = 2 is also the default sensor state, which shows as normal.
  EXPECT_EQ(d.s1, 2);
  EXPECT_EQ(DoorIcon(d, tpDoor, false), pstCrack);
  d.unconfirmed.reset();  // ConfirmEvent
  EXPECT_EQ(DoorIcon(d, tpDoor, false), pstNormal);

  DoorState no_ack;
  ApplyDoorEvent(no_ack, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, false);
  ApplyDoorEvent(no_ack, tpDoor, tarvo_msg_DrClose, std::nullopt, std::nullopt, false);
  EXPECT_EQ(DoorIcon(no_ack, tpDoor, false), pstNormal);
}

// ---------------------------------------------------------------- door and gate tables

// Every cell, including values outside 1 ... 6 and 1 ... 3. Row 3, mode 1
// depends on the last code (checked separately); here the last code is 0.
TEST(DoorTables, EveryDoorCell) {
  // Rows are sensor state s1 and columns are mode m1, and values out of range give 0. Row 3 in
  // mode 1 shows pstEntry (40) here because the last code is 0.
  const int32_t expected[8][5] = {
      // m1: 0   1   2   3   4
      {0, 0, 0, 0, 0},     // s1 = 0
      {0, 10, 10, 10, 0},  // 1
      {0, 1, 14, 18, 0},   // 2
      {0, 40, 30, 17, 0},  // 3
      {0, 24, 30, 24, 0},  // 4
      {0, 36, 36, 36, 0},  // 5
      {0, 34, 14, 18, 0},  // 6
      {0, 0, 0, 0, 0},     // 7
  };
  for (uint8_t s1 = 0; s1 < 8; ++s1)
    for (uint8_t m1 = 0; m1 < 5; ++m1)
      EXPECT_EQ(DoorTableIcon(s1, m1, 0), expected[s1][m1]) << int(s1) << "," << int(m1);
}

// Unlike doors, gates show nothing in mode 3 or for sensor 4, and sensor 5 gives 29 and 30 instead
// of 36.
TEST(DoorTables, EveryGateCell) {
  const int32_t expected[8][5] = {
      {0, 0, 0, 0, 0},     // s1 = 0
      {0, 10, 10, 10, 0},  // 1
      {0, 1, 14, 0, 0},    // 2
      {0, 40, 30, 0, 0},   // 3
      {0, 0, 0, 0, 0},     // 4
      {0, 29, 30, 0, 0},   // 5
      {0, 34, 14, 0, 0},   // 6
      {0, 0, 0, 0, 0},     // 7
  };
  for (uint8_t s1 = 0; s1 < 8; ++s1)
    for (uint8_t m1 = 0; m1 < 5; ++m1)
      EXPECT_EQ(GateTableIcon(s1, m1, 0), expected[s1][m1]) << int(s1) << "," << int(m1);
}

// With the door open in mode 1, codes 1 and 2 show pstIn and codes 3 and 4 show pstOut. Any other
// code, even 119 which the event table pairs with pstIn, falls back to pstEntry. In mode 2 the
// last code is ignored.
TEST(DoorTables, OpenInNormalModeShowsTheDirectionOfTheLastPassage) {
  const std::pair<int32_t, int32_t> cases[] = {{1, pstIn},      {2, pstIn},    {3, pstOut},
                                               {4, pstOut},     {9, pstEntry}, {0, pstEntry},
                                               {119, pstEntry}, {-1, pstEntry}};
  for (const auto& [code, icon] : cases) {
    EXPECT_EQ(DoorTableIcon(3, 1, code), icon) << code;
    EXPECT_EQ(GateTableIcon(3, 1, code), icon) << code;
    EXPECT_EQ(DoorTableIcon(3, 2, code), pstOpenHalfLimit);
  }
}

// ---------------------------------------------------------------- turnstiles

// The turnstile rule restated as a list of guarded outcomes, checked in order.
int32_t TurnstileOracle(int m1, int m2, int s1, int s2) {
  auto any = [&](int v) { return s1 == v || s2 == v; };
  const std::map<std::pair<int, int>, int32_t> mode_table{{{1, 1}, 1},  {{1, 2}, 43}, {{1, 3}, 45},
                                                          {{2, 1}, 42}, {{2, 2}, 14}, {{2, 3}, 47},
                                                          {{3, 1}, 44}, {{3, 2}, 46}, {{3, 3}, 17}};
  // Mode pairs outside 1..3 are absent from the table and give 0.
  auto by_mode = [&]() -> int32_t {
    const auto it = mode_table.find({m1, m2});
    return it == mode_table.end() ? 0 : it->second;
  };
  const bool both_locked = m1 == 2 && m2 == 2;
  const bool none_unlocked = m1 != 3 && m2 != 3;
  const bool exactly_one_locked = (m1 == 2) != (m2 == 2);
  if (both_locked) return any(1) ? 10 : (s1 == 2 && s2 == 2) ? 14 : 30;
  if (!none_unlocked) return by_mode();
  if (exactly_one_locked) return any(1) ? 10 : by_mode();
  if (any(1)) return 10;
  if (any(4)) return 24;
  if (s1 == 3 && s2 == 2) return 12;
  if (s1 == 2 && s2 == 3) return 20;
  if (s1 == 3 && s2 == 3) return 40;
  return by_mode();
}

TEST(Turnstile, MatchesTheRuleForEveryRawCombination) {
  int checked = 0;
  for (int m1 = 0; m1 <= 4; ++m1)
    for (int m2 = 0; m2 <= 4; ++m2)
      for (int s1 = 0; s1 <= 7; ++s1)
        for (int s2 = 0; s2 <= 7; ++s2) {
          // ASSERT stops at the first mismatch, so a broken rule reports one combination rather
          // than hundreds.
          ASSERT_EQ(TurnstileIcon(uint8_t(m1), uint8_t(m2), uint8_t(s1), uint8_t(s2)),
                    TurnstileOracle(m1, m2, s1, s2))
              << m1 << m2 << s1 << s2;
          ++checked;
        }
  // 5 × 5 modes × 8 × 8 sensors = 1600 combinations.
  EXPECT_EQ(checked, 5 * 5 * 8 * 8);
}

TEST(Turnstile, ModeTableAndNamedCases) {
  EXPECT_EQ(TurnstileModeIcon(1, 1), pstNormal);
  EXPECT_EQ(TurnstileModeIcon(1, 2), pstNormalLocked);
  EXPECT_EQ(TurnstileModeIcon(1, 3), pstNormalOpen);
  EXPECT_EQ(TurnstileModeIcon(2, 1), pstLockedNormal);
  EXPECT_EQ(TurnstileModeIcon(2, 2), pstNormLimit);
  EXPECT_EQ(TurnstileModeIcon(2, 3), pstLockedOpen);
  EXPECT_EQ(TurnstileModeIcon(3, 1), pstOpenNormal);
  EXPECT_EQ(TurnstileModeIcon(3, 2), pstOpenLocked);
  EXPECT_EQ(TurnstileModeIcon(3, 3), pstOpen);
  EXPECT_EQ(TurnstileModeIcon(0, 1), 0);
  EXPECT_EQ(TurnstileModeIcon(4, 4), 0);
  // Locked one way, normal the other, both sensors closed.
  EXPECT_EQ(TurnstileIcon(2, 1, 2, 2), pstLockedNormal);
  EXPECT_EQ(TurnstileIcon(1, 2, 2, 2), pstNormalLocked);
  EXPECT_EQ(TurnstileIcon(1, 1, 3, 2), pstIn);
  EXPECT_EQ(TurnstileIcon(1, 1, 2, 3), pstOut);
  EXPECT_EQ(TurnstileIcon(1, 1, 3, 3), pstEntry);
  // Both sides locked with one sensor open falls to the 30 branch, named pstOpenHalfLimit.
  EXPECT_EQ(TurnstileIcon(2, 2, 3, 2), pstOpenHalfLimit);
  EXPECT_EQ(TurnstileIcon(3, 3, 1, 1), pstOpen);  // unlocked: the mode decides
}

// ---------------------------------------------------------------- state bytes

TEST(StateBytes, DoorModeAndSensorBits) {
  // Mode bits 0 ... 1.
  const uint8_t modes[4] = {1, 2, 3, 2};  // 3 keeps the previous (2)
  // Starting from m1 = 2 shows which value keeps the previous mode.
  for (uint8_t bits = 0; bits < 4; ++bits) {
    DoorState d;
    d.m1 = 2;
    ApplyDoorStateByte(d, bits);
    EXPECT_EQ(d.m1, modes[bits]) << int(bits);
  }
  // Sensor bits 2 ... 5; unlisted values keep the previous sensor state (4).
  const std::map<int, int> sensors{{0, 2}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {8, 6}};
  // Mode bits 3 are kept on each byte so only the sensor field varies. For example, v = 5 gives
  // byte 0x17, an unlisted value, and s1 stays at 4.
  for (int v = 0; v < 16; ++v) {
    DoorState d;
    d.s1 = 4;
    ApplyDoorStateByte(d, static_cast<uint8_t>(v << 2 | 3));
    const auto it = sensors.find(v);
    EXPECT_EQ(d.s1, it == sensors.end() ? 4 : it->second) << v;
  }
}

// From the mode bits, gates take only 1 → mode 2 and 0 → mode 1. Sensor value 3 gives 5, and value
// 4 is unlisted.
TEST(StateBytes, GateModeAndSensorBits) {
  const uint8_t modes[4] = {1, 2, 3, 3};  // 2 and 3 keep the previous (3)
  for (uint8_t bits = 0; bits < 4; ++bits) {
    DoorState d;
    d.m1 = 3;
    ApplyGateStateByte(d, bits);
    EXPECT_EQ(d.m1, modes[bits]);
  }
  const std::map<int, int> sensors{{0, 2}, {1, 1}, {2, 3}, {3, 5}, {8, 6}};
  for (int v = 0; v < 16; ++v) {
    DoorState d;
    d.s1 = 4;
    ApplyGateStateByte(d, static_cast<uint8_t>(v << 2));
    const auto it = sensors.find(v);
    EXPECT_EQ(d.s1, it == sensors.end() ? 4 : it->second) << v;
  }
}

TEST(StateBytes, TurnstileDirectionBits) {
  const std::map<int, int> sensors{{4, 1}, {8, 3}, {12, 4}, {16, 5}};
  for (int b = 0; b < 128; ++b) {
    uint8_t mode = 3, sensor = 6;
    ApplyTurnstileStateByte(mode, sensor, static_cast<uint8_t>(b));
    const auto it = sensors.find(b & 0x1C);
    EXPECT_EQ(sensor, it == sensors.end() ? 2 : it->second) << b;
    const uint8_t expected_mode[4] = {1, 2, 3, 3};
    EXPECT_EQ(mode, expected_mode[b & 3]) << b;
  }
}

TEST(StateBytes, ControllerCaseAndPower) {
  const struct {
    uint8_t byte;
    bool case_closed, power_good;
  } cases[] = {{0x00, true, true}, {0x03, true, false}, {0x0C, false, true}, {0x0F, false, false},
               {0x08, true, true}, {0x02, true, true},  {0xF7, true, false}};
  for (const auto& c : cases) {
    ControllerState s;
    // Flags start opposite to the expected result, so every case proves the byte wrote them.
    s.case_closed = !c.case_closed;
    s.power_good = !c.power_good;
    // With a state byte the code itself does not move the flags.
    ApplyControllerEvent(s, tarvo_msg_PanCaseBreak, c.byte, false);
    EXPECT_EQ(s.case_closed, c.case_closed) << int(c.byte);
    EXPECT_EQ(s.power_good, c.power_good) << int(c.byte);
  }
}

// Without a state byte, code 8 opens the case, 12 fails power, and 9 and 13 restore them.
TEST(StateBytes, ControllerCodesWithoutStateByte) {
  ControllerState s;
  ApplyControllerEvent(s, 8, std::nullopt, false);
  EXPECT_FALSE(s.case_closed);
  ApplyControllerEvent(s, 12, std::nullopt, false);
  EXPECT_FALSE(s.power_good);
  ApplyControllerEvent(s, 9, std::nullopt, false);
  ApplyControllerEvent(s, 13, std::nullopt, false);
  EXPECT_TRUE(s.case_closed && s.power_good);
}

TEST(DoorEvents, DoorCodesWithoutStateByte) {
  struct Case {
    int32_t code;
    int s1, m1;
  };
  // From s1 = 6, m1 = 1 (neither occurs in the list of results below except
  // where a code sets it).
  const Case cases[] = {{1, 3, 1},   {2, 3, 1},  {3, 3, 1},   {4, 3, 1},   {9, 3, 1},
                        {33, 3, 1},  {55, 3, 1}, {119, 3, 1}, {120, 3, 1}, {121, 3, 1},
                        {122, 3, 1}, {5, 5, 1},  {6, 1, 1},   {7, 4, 1},   {8, 2, 1},
                        {68, 6, 2},  {69, 6, 3}, {10, 6, 1},  {130, 6, 1}};
  // Passage codes set sensor 3, codes 5..8 set 5, 1, 4 and 2, and 68 and 69 set modes 2 and 3.
  // Codes such as 10 and 130 move nothing but are still kept as last_code.
  for (const Case& c : cases) {
    DoorState d;
    d.s1 = 6;
    d.m1 = 1;
    ApplyDoorEvent(d, tpDoor, c.code, std::nullopt, std::nullopt, false);
    EXPECT_EQ(d.s1, c.s1) << c.code;
    EXPECT_EQ(d.m1, c.m1) << c.code;
    EXPECT_EQ(d.last_code, c.code);
  }
  DoorState d;
  d.m1 = 2;
  ApplyDoorEvent(d, tpDoor, 70, std::nullopt, std::nullopt, false);
  EXPECT_EQ(d.m1, 1);
}

// An empty first slot lets the second byte decide: 2 << 2 | 1 gives sensor 3 and mode 2. If the
// first byte is present, it wins.
TEST(DoorEvents, StateByte127MeansNoneAndDefersToTheSecond) {
  DoorState d;
  ApplyDoorEvent(d, tpDoor, tarvo_msg_DrBreak, kNoStateByte, std::nullopt, false);
  EXPECT_EQ(d.s1, 1);  // decided by the code
  DoorState e;
  ApplyDoorEvent(e, tpDoor, tarvo_msg_DrBreak, kNoStateByte, uint8_t{2 << 2 | 1}, false);
  EXPECT_EQ(e.s1, 3);  // from the second byte
  EXPECT_EQ(e.m1, 2);
  DoorState f;
  ApplyDoorEvent(f, tpDoor, tarvo_msg_DrBreak, uint8_t{0}, uint8_t{4 << 2}, false);
  EXPECT_EQ(f.s1, 2);  // the first byte wins
}

// For a gate a code alone keeps s1 at 2, yet it is stored and, in ack mode, marked. The byte 3 <<
// 2 | 1 sets s1 to 5 and m1 to 2.
TEST(DoorEvents, GateChangesOnlyWithAStateByte) {
  DoorState g;
  ApplyDoorEvent(g, tpGate, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  EXPECT_EQ(g.s1, 2);
  EXPECT_EQ(g.last_code, tarvo_msg_DrBreak);
  EXPECT_TRUE(g.unconfirmed.test(6));
  ApplyDoorEvent(g, tpGate, tarvo_msg_DrClose, uint8_t{3 << 2 | 1}, std::nullopt, false);
  EXPECT_EQ(g.s1, 5);
  EXPECT_EQ(g.m1, 2);
}

TEST(DoorEvents, TurnstileCodesAndStateBytes) {
  struct Case {
    int32_t code;
    int s1, s2;
  };
  // Codes 1, 2, 5, 55, 119 and 121 move side one, 3, 4, 33, 120 and 122 move side two, 6..9 move
  // both, and 68 moves neither.
  const Case cases[] = {{1, 3, 6},  {2, 3, 6},   {55, 3, 6},  {119, 3, 6}, {121, 3, 6}, {5, 5, 6},
                        {6, 1, 1},  {7, 4, 4},   {8, 2, 2},   {9, 3, 3},   {3, 6, 3},   {4, 6, 3},
                        {33, 6, 3}, {120, 6, 3}, {122, 6, 3}, {68, 6, 6}};
  for (const Case& c : cases) {
    DoorState t;
    t.s1 = t.s2 = 6;
    ApplyDoorEvent(t, tpTurnstation, c.code, std::nullopt, std::nullopt, false);
    EXPECT_EQ(t.s1, c.s1) << c.code;
    EXPECT_EQ(t.s2, c.s2) << c.code;
  }
  DoorState t;
  // Each byte sets its own side: 8 | 1 gives mode 2 and sensor 3, and 12 | 2 gives mode 3 and
  // sensor 4. Both override what code 8 alone would set.
  ApplyDoorEvent(t, tpTurnstation, 8, uint8_t{8 | 1}, uint8_t{12 | 2}, false);
  EXPECT_EQ(t.m1, 2);
  EXPECT_EQ(t.s1, 3);
  EXPECT_EQ(t.m2, 3);
  EXPECT_EQ(t.s2, 4);
}

// An unknown door kind ignores the event entirely, including last_code and marking, and its icon
// is kUnknownDeviceState.
TEST(DoorEvents, UnknownDoorKindIsLeftAlone) {
  DoorState d;
  ApplyDoorEvent(d, 7, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  EXPECT_EQ(d.s1, 2);
  EXPECT_EQ(d.last_code, 0);
  EXPECT_TRUE(d.unconfirmed.none());
  EXPECT_EQ(DoorIcon(d, 7, false), kUnknownDeviceState);
}

// ---------------------------------------------------------------- offline masks

TEST(OfflineMasks, DoorsKeepAlarmsAndCracks) {
  // Offline, a door keeps only alarm, crack and trouble-open icons; every other value in 0..48,
  // including 0, becomes pstTrouble.
  const std::set<int32_t> kept{pstAlarm, pstAlarmIn, pstAlarmOut, pstCrack, pstTroubleOpen};
  for (int32_t icon = 0; icon <= 48; ++icon)
    EXPECT_EQ(DoorOfflineMask(icon), kept.count(icon) ? icon : pstTrouble) << icon;
  DoorState d;
  EXPECT_EQ(DoorIcon(d, tpDoor, true), pstTrouble);
  ApplyDoorEvent(d, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, false);
  EXPECT_EQ(DoorIcon(d, tpDoor, true), pstCrack);
}

// Offline, zones keep only pstAlarm, and outputs always show trouble.
TEST(OfflineMasks, InputsKeepOnlyAlarms) {
  for (int32_t icon = 0; icon <= 48; ++icon)
    EXPECT_EQ(ZoneOfflineMask(icon), icon == pstAlarm ? pstAlarm : pstTrouble);
  EXPECT_EQ(ZoneIcon(zsAlarm, true), pstAlarm);
  EXPECT_EQ(ZoneIcon(zsArmDelayReady, true), pstTrouble);
  EXPECT_EQ(OutputIcon(1, true), pstTrouble);
}

// ---------------------------------------------------------------- inputs, outputs, networks

TEST(Inputs, IconFromZoneState) {
  // Zone states 4 and 5 share the arming-delay icon, 6 and 7 are alarms, and anything outside 2..7
  // reads as not active.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, pstNotActive},     {1, pstNotActive},     {2, pstNotReady},   {3, pstActive},
      {4, kArmingDelayIcon}, {5, kArmingDelayIcon}, {6, pstAlarm},      {7, pstAlarm},
      {8, pstNotActive},     {-1, pstNotActive},    {255, pstNotActive}};
  for (const auto& [zone, icon] : cases) EXPECT_EQ(ZoneIcon(zone, false), icon) << zone;
}

TEST(Inputs, ZoneStateFromCodesAndBytes) {
  const std::map<int32_t, int> from_code{{1, 2}, {2, 2}, {4, 2}, {8, 2},  {3, 1},  {9, 1},
                                         {5, 3}, {6, 7}, {7, 7}, {11, 4}, {12, 5}, {13, 6}};
  for (int32_t code = -2; code < 40; ++code) {
    const auto it = from_code.find(code);
    EXPECT_EQ(ZoneStateFromEvent(code), it == from_code.end() ? 0 : it->second) << code;
  }
  // A state byte passes through when it is 0..7 and gives 0 otherwise.
  for (int32_t b = -1; b < 256; ++b) EXPECT_EQ(ZoneStateFromByte(b), b >= 0 && b <= 7 ? b : 0);
}

// Only output state 1 shows on. Event 1 turns the output on, event 2 turns it off, and other
// events keep the state.
TEST(Outputs, IconsAndEvents) {
  EXPECT_EQ(OutputIcon(1, false), pstOn);
  EXPECT_EQ(OutputIcon(0, false), pstOff);
  EXPECT_EQ(OutputIcon(2, false), pstOff);
  EXPECT_EQ(OutputStateAfterEvent(0, 1), 1);
  EXPECT_EQ(OutputStateAfterEvent(1, 2), 0);
  EXPECT_EQ(OutputStateAfterEvent(1, 3), 1);
  EXPECT_EQ(OutputStateAfterEvent(0, 99), 0);
}

TEST(Networks, Icon) {
  // A false first argument gives trouble whatever the second; otherwise the second chooses active
  // or alarm.
  EXPECT_EQ(NetworkIcon(false, true), pstTrouble);
  EXPECT_EQ(NetworkIcon(true, true), pstActive);
  EXPECT_EQ(NetworkIcon(true, false), pstAlarm);
}

// Link and reachability are checked before the case and power flags, and an open case outranks a
// power failure. An unconfirmed code still shows alarm with the link down.
TEST(Controllers, IconSteps) {
  ControllerState s;
  EXPECT_EQ(ControllerIcon(s, {false, false, true}), pstTrouble);  // link down
  EXPECT_EQ(ControllerIcon(s, {false, true, true}), pstActive);    // Ethernet subnet
  EXPECT_EQ(ControllerIcon(s, {true, false, false}), pstTrouble);  // controller unreachable
  EXPECT_EQ(ControllerIcon(s, {true, false, true}), pstActive);
  s.power_good = false;
  EXPECT_EQ(ControllerIcon(s, {true, false, true}), pstTrouble);
  s.case_closed = false;
  EXPECT_EQ(ControllerIcon(s, {true, false, true}), pstAlarm);
  s = {};
  s.unconfirmed.set(8);
  EXPECT_EQ(ControllerIcon(s, {false, false, false}), pstAlarm);  // still unconfirmed
}

TEST(Reporting, Helpers) {
  EXPECT_EQ(kUnknownDeviceState, 0);
  EXPECT_EQ(PreviousStateForReport(true, pstNormal), 255);
  EXPECT_EQ(PreviousStateForReport(false, pstNormal), pstNormal);
  // The icon sits in the low byte and the raw state times 256 above it, e.g. alarm 4 with raw
  // state 7 → 4 + 1792.
  EXPECT_EQ(WithRawState(kArmingDelayIcon, 4), 48 + 1024);
  EXPECT_EQ(WithRawState(pstAlarm, 7), 4 + 7 * 256);
}

}  // namespace
