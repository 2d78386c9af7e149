// Known-answer strings, worked out byte by byte from the command layouts.

#include "driver/command/command_builders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "kavrin/enums.h"

namespace {

using namespace kavrin::command;
using kavrin::TCardData;
using kavrin::THolidayData;
using kavrin::TPPItemData;
using kavrin::TTimeIntervalData;
using tarvo::CivilTime;

// The host structures' 16-bit flags hold -1 for true.
constexpr int16_t kTrue = -1;

// --- Cards

TEST(CardCommand, CardRecordSplitsNumberPinAndCounts) {
  // 0xABCDEF goes out low byte first: EF, CD, AB masked to 7 bits become 6F 4D 2B, and their three
  // bit 7s form collector 07.
  CardCommand c;
  c.address = 5;
  c.number = 0xABCDEF;  // every byte has bit 7 set: all three collector bits
  c.pin = 0x1234;
  c.access_level = 300;  // 0x2C, 2
  c.flags = 0x6C1;       // 0x41, 0x0D
  // Access level 300 = 0x12C splits into 300 & 0x7F = 0x2C and 300 >> 7 = 2; flags 0x6C1 give 0x41
  // and 0x0D the same way, and so do the 300 days.
  c.validity = {{2025, 3, 9}, 300};
  EXPECT_EQ(HexText(BuildCard(c)),
            "91 00 00 00 0A 00 05 "
            "6F 4D 2B 00 07 "   // number, spare, collector
            "34 12 00 "         // PIN, collector
            "2C 02 41 0D "      // access level, flags
            "09 03 19 2C 02");  // start date (year of the century), days
}

// 0x80FF01 sends 01 7F 00 with collector 06 for bytes 1 and 2; the missing PIN goes out as 7F 7F
// with collector 03; unset level, flags, date and days are nine zero bytes.
TEST(CardCommand, CardRecordEdgeCases) {
  CardCommand c;
  c.address = 63;
  c.number = 0x80FF01;
  c.pin = 0x10000;  // low 16 bits 0: no PIN
  EXPECT_EQ(HexText(BuildCard(c)),
            "91 00 00 00 0A 00 3F 01 7F 00 00 06 7F 7F 03 00 00 00 00 00 00 00 00 00");
  c.pin = 0;
  EXPECT_EQ(BuildCard(c)[12], 0x7F);
  // A number with nothing in its low 24 bits builds no command at all, which shows as an empty
  // string.
  c.number = 0x1000000;  // nothing in the low 24 bits
  EXPECT_TRUE(BuildCard(c).empty());
  c.number = 0;
  EXPECT_TRUE(BuildCard(c).empty());
}

TEST(CardCommand, SixByteCardRecord) {
  CardCommand c;
  c.address = 7;
  // Six bytes low first, F6 E5 D4 C3 B2 A1, each lose bit 7 (76 65 54 43 32 21), and all six high
  // bits give collector 3F.
  c.number = 0xA1B2C3D4E5F6;
  c.pin = 0;  // sent as 0xFFFFFFFF
  c.access_level = 5;
  // Flags 0x800 split into 0x800 & 0x7F = 00 and 0x800 >> 7 = 0x10.
  c.flags = 0x800;
  EXPECT_EQ(HexText(BuildCard6(c)),
            "91 00 00 00 5A 00 07 06 "
            "76 65 54 43 32 21 3F "  // number bytes 0..5, collector
            "7F 7F 7F 7F 0F "        // PIN, collector
            "05 00 00 10 "           // access level, flags
            "00 00 00 00 00");       // permanent card: no dates, no days
  c.pin = 0x100000000;               // low 32 bits 0: no PIN
  // HexText spends three characters per byte, so offset 3 * 15 is byte 15, and 14 characters cover
  // its five PIN and collector bytes.
  EXPECT_EQ(HexText(BuildCard6(c)).substr(3 * 15, 14), "7F 7F 7F 7F 0F");
}

TEST(CardCommand, DeleteCardShortAndLongForms) {
  // The short form sends the low three bytes AB 89 67 as 2B 09 67 with collector 03; the long form
  // sets 0x10 in that collector and appends 45 23 01 and a second collector.
  EXPECT_EQ(HexText(BuildDeleteCard(3, 0x0123456789AB, false)),
            "91 00 00 00 0B 00 03 2B 09 67 00 03");
  EXPECT_EQ(HexText(BuildDeleteCard(3, 0x0123456789AB, true)),
            "91 00 00 00 0B 00 03 2B 09 67 00 13 45 23 01 00");
  // The 0x80 in byte 4 of the long number is sent as 00, and its bit 7 shows as 02 in the last
  // byte.
  EXPECT_EQ(HexText(BuildDeleteCard(3, 0x80000000C0, true)),
            "91 00 00 00 0B 00 03 40 00 00 00 11 00 00 00 02");
  EXPECT_EQ(HexText(BuildDeleteAllCards(3)), "91 00 00 00 0C 00 03");
}

TEST(CardCommand, AccessFlagsFromProfileAndCard) {
  TPPItemData p{};
  TCardData card{};
  EXPECT_EQ(CardAccessFlags(nullptr, card), 0);
  p.PinCodeOnly = p.ProxOnly = p.PassInRestrict = p.ROnGuard = p.ROffGuard = p.NoAccess = kTrue;
  p.ROptions = 3;
  p.Action = 3;
  card.IsTempCard = card.NoAPB = kTrue;
  // All twelve flag bits come on when every profile and card flag is set and ROptions and Action
  // are both 3.
  EXPECT_EQ(CardAccessFlags(&p, card), 0xFFF);

  struct Case {
    int16_t r_options, action;
    uint16_t flags;
  };
  // The rows fit ROptions 1..3 giving 0x40, 0x80, 0xC0 and Action 1..3 giving 0x100, 0x200, 0x300,
  // summed: (3, 2) is 0xC0 + 0x200 = 0x2C0. Out-of-range values such as 4 or negatives add
  // nothing.
  for (const Case k : {Case{1, 0, 0x40}, Case{2, 1, 0x180}, Case{3, 2, 0x2C0}, Case{4, 4, 0},
                       Case{-1, -3, 0}, Case{0, 3, 0x300}}) {
    TPPItemData q{};
    q.ROptions = k.r_options;
    q.Action = k.action;
    EXPECT_EQ(CardAccessFlags(&q, TCardData{}), k.flags) << k.r_options << " " << k.action;
  }
}

// The days run from the later of the begin date and today to the end date inclusive, capped at 255
// unless the last argument allows long validity.
TEST(CardCommand, TemporaryCardValidity) {
  // 1 January to 27 October 2025 is 300 days inclusive.
  const CivilTime jan1{2025, 1, 1}, oct27{2025, 10, 27};
  EXPECT_EQ(TemporaryCardValidity(jan1, oct27, jan1, true), (CardValidity{jan1, 300}));
  EXPECT_EQ(TemporaryCardValidity(jan1, oct27, jan1, false), (CardValidity{jan1, 255}));
  // Begun in the past: starts today.
  const CivilTime today{2025, 2, 1};
  // 1 February to 5 November 2025 inclusive is 28 + 245 + 5 = 278 days, below any cap.
  EXPECT_EQ(TemporaryCardValidity({2025, 1, 10}, {2025, 11, 5}, today, true),
            (CardValidity{today, 278}));
  // Begins in the future: starts on its begin date.
  EXPECT_EQ(TemporaryCardValidity({2025, 6, 1}, {2025, 6, 1}, {2025, 5, 1}, false),
            (CardValidity{{2025, 6, 1}, 1}));
  // Already ended: no days; far future: the long limit.
  EXPECT_EQ(TemporaryCardValidity(jan1, {2024, 12, 1}, jan1, true).days, 0u);
  // An end date in 2090 lies beyond the long limit, so the count is capped at kLongValidityDays.
  EXPECT_EQ(TemporaryCardValidity(jan1, {2090, 1, 1}, jan1, true).days, kLongValidityDays);
}

TEST(CardCommand, LongValiditySupport) {
  // Long validity holds when the first argument is 565 or more, or when the second is one of 4, 5,
  // 7 or 10.
  EXPECT_TRUE(SupportsLongValidity(565, 0));
  EXPECT_FALSE(SupportsLongValidity(564, 0));
  for (int type : {4, 5, 7, 10}) EXPECT_TRUE(SupportsLongValidity(0, type)) << type;
  for (int type : {0, 1, 2, 3, 6, 8, 9}) EXPECT_FALSE(SupportsLongValidity(0, type)) << type;
}

TEST(CardCommand, CommandFromHostCard) {
  TCardData card{};
  card.CardNo = 0x123456;
  card.PinCode = 77;
  card.AccLevNo = 12;
  card.IsTempCard = kTrue;
  card.BeginDay = 1, card.BeginMonth = 1, card.BeginYear = 2025;
  card.EndDay = 27, card.EndMonth = 10, card.EndYear = 2025;
  TPPItemData profile{};
  profile.ProxOnly = kTrue;

  // Today, 1 December 2024, is before the begin date, so the card starts on 1 January; without
  // long support its 300 days are capped to 255.
  const CardCommand c = CardCommandFor(9, card, &profile, {2024, 12, 1}, false);
  EXPECT_EQ(c.address, 9);
  EXPECT_EQ(c.number, 0x123456u);
  EXPECT_EQ(c.pin, 77u);
  EXPECT_EQ(c.access_level, 12u);
  // 0x402 comes from ProxOnly together with IsTempCard.
  EXPECT_EQ(c.flags, 0x402);
  EXPECT_EQ(c.validity, (CardValidity{{2025, 1, 1}, 255}));
  // PIN 77 is 4D; flags 0x402 split into 02 and 08; 255 days split into 7F and 01.
  EXPECT_EQ(HexText(BuildCard(c)),
            "91 00 00 00 0A 00 09 56 34 12 00 00 4D 00 00 0C 00 02 08 01 01 19 7F 01");

  card.IsTempCard = 0;  // permanent: no dates, no days
  // A permanent card gets default validity even when long validity is supported.
  EXPECT_EQ(CardCommandFor(9, card, nullptr, {2024, 12, 1}, true).validity, CardValidity{});
}

// --- Holidays, time blocks, access levels

TEST(ConfigCommand, Holidays) {
  EXPECT_EQ(HexText(BuildHoliday(2, THolidayData{25, 12, 2}, 4)),
            "91 00 00 00 0E 00 02 19 0C 01 04");
  EXPECT_EQ(HexText(BuildDeleteAllHolidays(2)), "91 00 00 00 0D 00 02");
}

TTimeIntervalData SampleInterval() {
  TTimeIntervalData t{};
  t.BeginHour = 8, t.BeginMinute = 30, t.EndHour = 17, t.EndMinute = 45;
  t.BeginDay = 15, t.BeginMonth = 4, t.BeginYear = 2025;
  // The end date differs from the begin date, so builds include it; later tests drop it by copying
  // the begin fields.
  t.EndDay = 20, t.EndMonth = 6, t.EndYear = 2030;
  t.Period = 7;
  // Bits 1, 7, 13, 14, 21, 22, 29, 30: every split and collector path.
  t.ActiveDays = 0x60606082;
  t.Holiday1 = t.Holiday2 = t.NoUsingHolidays = kTrue;
  return t;
}

TEST(ConfigCommand, TimeIntervalWithEndDate) {
  // Block 200 splits into 200 & 0x7F = 0x48 and 1, and 0x20 for NoUsingHolidays is added to day
  // 15, giving 0x2F.
  EXPECT_EQ(HexText(BuildTimeInterval(9, 200, SampleInterval())),
            "91 00 00 00 50 00 09 "
            "48 01 "        // block 200
            "08 1E 11 2D "  // 08:30 to 17:45
            "2F 04 19 07 "  // day 15 + no holidays, April, 2025 as 25, period 7
            "02 60 01 01 "  // active days and holiday flags
            "3F "           // collector, end date present
            "34 16");       // five years on, 20 June
}

TEST(ConfigCommand, TimeIntervalWithoutEndDateIs22Bytes) {
  TTimeIntervalData t = SampleInterval();
  t.EndDay = t.BeginDay, t.EndMonth = t.BeginMonth, t.EndYear = t.BeginYear;
  // With the end equal to the begin, the last two bytes are dropped and the collector reads 1F
  // instead of 3F.
  EXPECT_EQ(HexText(BuildTimeInterval(9, 200, t)),
            "91 00 00 00 50 00 09 48 01 08 1E 11 2D 2F 04 19 07 02 60 01 01 1F");
  t.EndYear = 2024;  // end before begin: no end date either
  EXPECT_EQ(BuildTimeInterval(9, 200, t).size(), 22u);
  t.Period = 14;
  // Period 14 is sent at byte 16 as 0x2E, not 0x0E.
  EXPECT_EQ(BuildTimeInterval(9, 200, t)[16], 0x2E);
}

TEST(ConfigCommand, TimeIntervalSendsYearOfCentury) {
  TTimeIntervalData t = SampleInterval();
  for (const int16_t year : {2025, 25, 1999, 2100}) {
    t.BeginYear = year;
    t.EndYear = year;
    // Byte 15 holds year % 100, so 2025, 25, 1999 and 2100 send 25, 25, 99 and 0.
    EXPECT_EQ(BuildTimeInterval(1, 1, t)[15], year % 100) << year;
  }
}

TEST(ConfigCommand, TimeBlockHeadersAndClears) {
  // Block 200 splits into 48 01 here too; the clear commands carry one trailing zero byte.
  EXPECT_EQ(HexText(BuildTimeBlockHeader(9, 200)), "91 00 00 00 51 00 09 48 01");
  EXPECT_EQ(HexText(BuildClearTimeBlockData(2)), "91 00 00 00 05 00 02 00");
  EXPECT_EQ(HexText(BuildClearTimeBlocksOld(2)), "91 00 00 00 07 00 02 00");
}

TEST(ConfigCommand, OldFormatTimeBlocks) {
  TTimeIntervalData t = SampleInterval();
  t.BeginDay = 1, t.BeginMonth = 2, t.BeginYear = 2024, t.Period = 14;
  EXPECT_EQ(HexText(BuildDayPattern(2, 3, t)),
            "91 00 00 00 04 00 02 03 01 02 18 2E 02 60 03 00 60 60 07");
  TTimeIntervalData item{};
  item.BeginHour = 8, item.EndHour = 12, item.EndMinute = 30;
  // 08:00 to 12:30 is sent as 08 00 0C 1E, and the last argument, 3, as the final byte.
  EXPECT_EQ(HexText(BuildTimeBlockItemOld(2, 10, 1, item, 3)),
            "91 00 00 00 06 00 02 0A 01 08 00 0C 1E 03");
}

TEST(ConfigCommand, AccessLevelNewFormat) {
  // T1 0x2ABC (bit 13 set), T2 0x1234, T3 5, reader 4 not in the level.
  EXPECT_EQ(HexText(BuildAccessLevel(4, 1000, {0x2ABC, 0x1234, 5, 0})),
            "91 00 00 00 52 00 04 68 07 3C 34 65 05 00 00 22 00 00 00 00 00");
  // Each T's bit 13 lands in its own byte.
  EXPECT_EQ(HexText(BuildAccessLevel(1, 1, {0, 0x2000, 0x2000, 0x2000})),
            "91 00 00 00 52 00 01 01 00 00 00 00 00 00 40 40 40 00 00 00 00");
  // With every T zero, only the level bytes are non-zero.
  EXPECT_EQ(HexText(BuildAccessLevel(1, 7, {0, 0, 0, 0})),
            "91 00 00 00 52 00 01 07 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ConfigCommand, AccessLevelOldFormat) {
  EXPECT_EQ(HexText(BuildDeleteAccessLevel(2, 0)), "91 00 00 00 09 00 02 00 00");
  EXPECT_EQ(HexText(BuildDeleteAccessLevel(2, 300)), "91 00 00 00 09 00 02 2C 02");
  // The last argument is sent as one less: 1 becomes 00 and 2 becomes 01.
  EXPECT_EQ(HexText(BuildAccessLevelItemOld(2, 300, 9, 1)), "91 00 00 00 08 00 02 2C 02 09 00");
  EXPECT_EQ(HexText(BuildAccessLevelItemOld(2, 300, 9, 2)), "91 00 00 00 08 00 02 2C 02 09 01");
}

// --- Clock and baud rate

TEST(ClockCommand, AddressedAndBroadcastForms) {
  const CivilTime t{2025, 6, 15, 14, 5, 9};  // a Sunday
  // The fields go seconds, minutes, hour, weekday (7 for this Sunday), day, month and year of the
  // century.
  EXPECT_EQ(HexText(BuildSetDateTime(12, t)), "91 00 00 00 0F 00 0C 09 05 0E 07 0F 06 19");
  // The broadcast form sets 02 in byte 3 and leaves out both address bytes, so it is 12 bytes
  // instead of 14.
  EXPECT_EQ(HexText(BuildSetDateTime(kBroadcastAddress, t)), "91 00 00 02 0F 09 05 0E 07 0F 06 19");
}

TEST(ClockCommand, RefreshRewritesQueuedClockCommands) {
  const CivilTime queued{2024, 1, 2, 3, 4, 5};
  const CivilTime now{2025, 6, 15, 14, 5, 9};

  CommandString addressed = BuildSetDateTime(12, queued);
  std::vector<uint8_t> s(addressed.begin(), addressed.end());
  // Refreshing rewrites the time fields in place, so the result equals a fresh build for the new
  // time in both forms.
  EXPECT_TRUE(RefreshSetDateTime(s, now));
  EXPECT_EQ(HexText(s), HexText(BuildSetDateTime(12, now)));

  CommandString broadcast = BuildSetDateTime(kBroadcastAddress, queued);
  s.assign(broadcast.begin(), broadcast.end());
  EXPECT_TRUE(RefreshSetDateTime(s, now));
  EXPECT_EQ(HexText(s), HexText(BuildSetDateTime(kBroadcastAddress, now)));
}

TEST(ClockCommand, RefreshLeavesOtherStringsAlone) {
  const CivilTime queued{2024, 1, 2, 3, 4, 5};
  const CivilTime now{2025, 6, 15, 14, 5, 9};
  std::vector<std::vector<uint8_t>> others;
  const auto add = [&others](const CommandString& c) { others.emplace_back(c.begin(), c.end()); };
  add(BuildSetDateTime(64, queued));  // not a line controller
  add(BuildSetDateTime(0, queued));
  add(BuildSetDateTime(0x0105, queued));  // high address byte set
  add(BuildSetBaudRate(kBroadcastAddress, 9600));
  add(BuildReset(5));
  add(BuildCard({5, 0x123456, 0, 0, 0, {}}));
  others.push_back({0x91, 0, 0, 2, 15});  // truncated
  others.push_back({});
  auto flagged = BuildSetDateTime(5, queued);
  others.emplace_back(flagged.begin(), flagged.end());
  others.back()[3] = 0x08;  // a serial-link flag: not the plain addressed form
  // Each of these fails to refresh and is left byte for byte as it was.
  for (auto& s : others) {
    const auto before = s;
    EXPECT_FALSE(RefreshSetDateTime(s, now)) << HexText(before);
    EXPECT_EQ(s, before);
  }
}

TEST(BaudRateCommand, RateCodesAndForms) {
  struct Case {
    int rate;
    uint8_t code;
  };
  // The listed rates map to codes 1 to 6; any other rate, such as 14400 or 0, falls back to 3, the
  // code for 19200.
  for (const Case c : {Case{4800, 1}, Case{9600, 2}, Case{19200, 3}, Case{38400, 4}, Case{57600, 5},
                       Case{115200, 6}, Case{14400, 3}, Case{0, 3}})
    EXPECT_EQ(BaudRateCode(c.rate), c.code) << c.rate;
  EXPECT_EQ(HexText(BuildSetBaudRate(5, 38400)), "91 00 00 00 25 00 05 04");
  // Like the clock, the broadcast baud rate drops its address bytes and carries the 02 flag.
  EXPECT_EQ(HexText(BuildSetBaudRate(kBroadcastAddress, 19200)), "91 00 00 02 25 03");
}

// --- Control actions

TEST(ControlCommand, KnownAnswers) {
  struct Case {
    const char* what;
    std::function<CommandString()> build;
    std::string expected;
  };
  const Case cases[] = {
      {"door channel 3 normal", [] { return BuildPassageControl(1, 3, 2); },
       "91 00 00 00 1F 00 01 02 02 00"},
      {"door without a channel", [] { return BuildPassageControl(1, kNoPassageChannel, 0); },
       "91 00 00 00 1F 00 01 04 00 00"},
      {"confirm reader 4, long card",
       [] { return BuildConfirmPassage(1, 4, true, 0x8899AABBCC, true); },
       "91 00 00 00 27 00 01 07 4C 3B 2A 00 17 19 08 00 03"},
      {"deny reader 2, short card",
       [] { return BuildConfirmPassage(1, 2, false, 0x123456, false); },
       "91 00 00 00 27 00 01 01 56 34 12 00 00"},
      {"arm zone 3", [] { return BuildZoneControl(1, 3, 1, 5); }, "91 00 00 00 18 00 01 02 01 05"},
      {"zone parameter out of range", [] { return BuildZoneControl(1, 3, 1, 128); },
       "91 00 00 00 18 00 01 02 01 00"},
      {"negative zone parameter", [] { return BuildZoneControl(1, 3, 0, -1); },
       "91 00 00 00 18 00 01 02 00 00"},
      {"disarm partition 2", [] { return BuildPartitionControl(1, 2, 0); },
       "91 00 00 00 18 00 01 21 00 00"},
      {"output 4 on", [] { return BuildOutputControl(1, 4, 2); }, "91 00 00 00 20 00 01 03 02 00"},
      {"output group 2 invert", [] { return BuildOutputControl(1, 2 + kOutputGroupOffset, 3); },
       "91 00 00 00 20 00 01 13 03 00"},
      {"output 1 by formula",
       [] {
         // The five formula values follow the output byte unchanged.
         return BuildOutputByFormula(1, 1, {3, 10, 5, 6, 2});
       },
       "91 00 00 00 19 00 01 00 03 0A 05 06 02"},
      {"reader 2 unrestrict", [] { return BuildReaderControl(1, 2, 3, 9); },
       "91 00 00 00 1E 00 01 01 03 09"},
      {"arm network-controller partition",
       [] { return BuildNetworkPartitionControl(true, 0x80FF0102); },
       "91 00 00 00 00 00 00 01 02 02 01 7F 00 0C"},
      {"disarm network-controller partition", [] { return BuildNetworkPartitionControl(false, 7); },
       "91 00 00 00 00 00 00 01 01 07 00 00 00 00"},
      {"reset", [] { return BuildReset(5); }, "91 00 00 00 11 00 05"},
      {"clear", [] { return BuildClear(5); }, "91 00 00 00 1A 00 05"},
      {"reset device states", [] { return BuildResetDeviceStates(5); }, "91 00 00 00 23 00 05"},
      {"query counters", [] { return BuildQueryCounters(5); }, "91 00 00 00 46 00 05"},
      {"reset anti-passback", [] { return BuildResetAntiPassback(5); }, "91 00 00 00 53 00 05"},
      {"query device states", [] { return BuildQueryDeviceStates(5); }, "91 00 00 00 56 00 05"},
      {"broadcast reset", [] { return BuildReset(kBroadcastAddress); }, "91 00 00 02 11 7F 7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexText(c.build()), c.expected) << c.what;
}

TEST(ControlCommand, PassageChannelAssignment) {
  using kavrin::tpDoor, kavrin::tpGate, kavrin::tpTurnstation, kavrin::tpOut;
  struct Case {
    std::vector<int> types;
    std::vector<int> channels;
  };
  const Case cases[] = {
      {{tpDoor, tpTurnstation, tpDoor, tpGate, tpDoor}, {1, 3, 2, 5, 5}},
      {{tpTurnstation, tpTurnstation, tpDoor}, {1, 3, 5}},
      {{tpGate, tpTurnstation, tpTurnstation}, {1, 3, 5}},
      {{tpOut, tpDoor, tpDoor, tpDoor, tpDoor}, {0, 1, 2, 3, 4}},
      {{}, {}},
  };
  // One channel number is expected per passage type, in input order; an output gets 0, and an
  // empty list gives an empty list.
  for (const Case& c : cases) EXPECT_EQ(AssignPassageChannels(c.types), c.channels);
}

// --- Extended command

TEST(ExtendedCommand, KnownAnswers) {
  struct Case {
    const char* what;
    std::function<CommandString()> build;
    std::string expected;
  };
  const Case cases[] = {
      {"query zone states", [] { return BuildQueryZoneStates(5); }, "91 00 00 00 47 00 05 00"},
      {"query zone states, all", [] { return BuildQueryZoneStates(kBroadcastAddress); },
       "91 00 00 02 47 7F 7F 00"},
      {"clear indication (template)", [] { return BuildClearIndication(5); },
       "91 00 00 00 47 00 05 04"},
      {"reset all person counters", [] { return BuildResetPersonCounters(5, 0); },
       "91 00 00 00 47 00 05 05 00 00"},
      {"reset person counters of level 300", [] { return BuildResetPersonCounters(5, 300); },
       "91 00 00 00 47 00 05 05 2C 02"},
      {"roll back, open-ended",
       [] {
         // The year is not sent; month, day, hour, minute and second follow sub-code 06, and an
         // open end adds five zero bytes.
         return BuildRollBackEvents(5, {2025, 3, 14, 10, 20, 30}, std::nullopt);
       },
       "91 00 00 00 47 00 05 06 03 0E 0A 14 1E 00 00 00 00 00"},
      {"roll back, period",
       [] {
         return BuildRollBackEvents(5, {2025, 3, 14, 10, 20, 30},
                                    CivilTime{2025, 12, 31, 23, 59, 58});
       },
       "91 00 00 00 47 00 05 06 03 0E 0A 14 1E 0C 1F 17 3B 3A"},
      {"delete all OPS users", [] { return BuildDeleteAllOpsUsers(5); }, "91 00 00 00 47 00 05 07"},
      // Template form: byte 5 is 0, byte 6 the address & 0x3F (69 -> 5).
      {"arm zone 200 on type 10", [] { return BuildZoneControlType10(69, 200, 1, 100); },
       "91 00 00 00 47 00 05 14 47 00 01 01 64"},
      {"zone 0 on type 10", [] { return BuildZoneControlType10(5, 0, 0, 200); },
       "91 00 00 00 47 00 05 14 7F 7F 03 00 00"},
      {"disarm partition 300 on type 10", [] { return BuildPartitionControlType10(5, 300, 0); },
       "91 00 00 00 47 00 05 15 2B 01 00 00 00"},
      {"arm partition 129 on type 10", [] { return BuildPartitionControlType10(5, 129, 1); },
       "91 00 00 00 47 00 05 15 00 00 01 01 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexText(c.build()), c.expected) << c.what;
}

}  // namespace
