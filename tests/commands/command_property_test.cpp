// Whatever the inputs, every built string is a well-formed command string:
// the start byte, 7-bit bytes after it, a catalogued length.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "driver/command/command_builders.h"
#include "driver/command/command_serial.h"
#include "hex_bytes.h"

namespace {

using namespace kavrin::command;
using tarvo::CivilTime;

// Wraps a seeded mt19937 so every run draws the same sequence; the accessors return full-range
// values, negatives included, so the builders see out-of-range input as well as valid input.
class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  // Joins two 32-bit draws into one 64-bit value.
  uint64_t u64() { return (uint64_t{rng_()} << 32) | rng_(); }
  unsigned u() { return static_cast<unsigned>(rng_()); }
  int i() { return static_cast<int>(rng_()); }
  int16_t i16() { return static_cast<int16_t>(rng_()); }
  bool b() { return rng_() & 1; }
  // Mostly line addresses, sometimes broadcast or any 16-bit value.
  uint16_t address() {
    // Draws 0 to 3: a quarter of calls give the broadcast address, a quarter give any 16-bit
    // value, and the other half give a line address.
    switch (rng_() % 4) {
      case 0:
        return kBroadcastAddress;
      case 1:
        return static_cast<uint16_t>(rng_());
      default:
        // 1 + n % 63 keeps the value from 1 to 63.
        return static_cast<uint16_t>(1 + rng_() % 63);
    }
  }
  // Every field gets an unbounded 16-bit draw; half the time the end date copies the begin date,
  // so single-day intervals turn up as often as random ranges.
  kavrin::TTimeIntervalData interval() {
    kavrin::TTimeIntervalData t{};
    t.Number = i16(), t.Period = i16(), t.ActiveDays = u();
    t.BeginMinute = i16(), t.BeginHour = i16(), t.EndHour = i16(), t.EndMinute = i16();
    t.BeginDay = i16(), t.BeginMonth = i16(), t.BeginYear = i16();
    if (b()) {
      t.EndDay = t.BeginDay, t.EndMonth = t.BeginMonth, t.EndYear = t.BeginYear;
    } else {
      t.EndDay = i16(), t.EndMonth = i16(), t.EndYear = i16();
    }
    t.Holiday1 = i16(), t.Holiday2 = i16(), t.NoUsingHolidays = i16();
    return t;
  }
  // i() is signed and % keeps its sign, so years run from -2999 to 2999 and months from -19 to 19.
  // Negative dates therefore reach the builders.
  CivilTime date() { return {i() % 3000, i() % 20, i() % 40}; }
  CivilTime time() {
    CivilTime t = date();
    // Time fields are unbounded ints, well past any valid clock value.
    t.hour = i(), t.minute = i(), t.second = i();
    return t;
  }
  // What the roll-back command sends: no year.
  CivilTime stamp() {
    // Designated initialisers leave the year at its default.
    return {.month = i(), .day = i(), .hour = i(), .minute = i(), .second = i()};
  }

 private:
  std::mt19937 rng_;
};

// Calls each builder once, in a fixed order, and returns 40 strings. Two generators with the same
// seed therefore produce identical lists.
std::vector<CommandString> BuildEverything(Random& r) {
  std::vector<CommandString> out;
  // Each call of a() draws a fresh address, so every builder gets its own.
  const auto a = [&r] { return r.address(); };

  kavrin::TCardData card{};
  card.CardNo = r.u64(), card.PinCode = r.u64(), card.AccLevNo = r.i();
  card.NoAPB = r.i16(), card.IsTempCard = r.i16();
  card.BeginDay = r.i16(), card.BeginMonth = r.i16(), card.BeginYear = r.i16();
  card.EndDay = r.i16(), card.EndMonth = r.i16(), card.EndYear = r.i16();
  kavrin::TPPItemData profile{};
  profile.PinCodeOnly = r.i16(), profile.ROptions = r.i16(), profile.Action = r.i16();
  // Half the time no access profile is passed, which covers the null-pointer path of
  // CardCommandFor.
  const CardCommand c = CardCommandFor(a(), card, r.b() ? &profile : nullptr, r.date(), r.b());
  // Fills a CardCommand directly with raw draws and skips CardCommandFor, so BuildCard and
  // BuildCard6 also see values that no card record would produce.
  CardCommand raw{a(), r.u64(), r.u64(), r.u(), static_cast<uint16_t>(r.u()), {r.date(), r.u()}};
  out.push_back(BuildCard(c));
  out.push_back(BuildCard(raw));
  out.push_back(BuildCard6(c));
  out.push_back(BuildCard6(raw));
  out.push_back(BuildDeleteCard(a(), r.u64(), r.b()));
  out.push_back(BuildDeleteAllCards(a()));

  out.push_back(BuildDeleteAllHolidays(a()));
  out.push_back(BuildHoliday(a(), {r.i16(), r.i16(), r.i16()}, r.u()));

  out.push_back(BuildClearTimeBlockData(a()));
  out.push_back(BuildTimeBlockHeader(a(), r.u()));
  out.push_back(BuildTimeInterval(a(), r.u(), r.interval()));
  out.push_back(BuildDayPattern(a(), r.u(), r.interval()));
  out.push_back(BuildClearTimeBlocksOld(a()));
  out.push_back(BuildTimeBlockItemOld(a(), r.u(), r.u(), r.interval(), r.u()));

  out.push_back(BuildAccessLevel(a(), r.u(), {r.u(), r.u(), r.u(), r.u()}));
  out.push_back(BuildDeleteAccessLevel(a(), r.u()));
  out.push_back(BuildAccessLevelItemOld(a(), r.u(), r.u(), r.i()));

  out.push_back(BuildSetDateTime(a(), r.time()));
  out.push_back(BuildSetBaudRate(a(), r.i()));

  out.push_back(BuildReset(a()));
  out.push_back(BuildClear(a()));
  out.push_back(BuildResetDeviceStates(a()));
  out.push_back(BuildQueryCounters(a()));
  out.push_back(BuildResetAntiPassback(a()));
  out.push_back(BuildQueryDeviceStates(a()));

  out.push_back(BuildPassageControl(a(), r.i(), r.u()));
  out.push_back(BuildConfirmPassage(a(), r.i(), r.b(), r.u64(), r.b()));
  out.push_back(BuildZoneControl(a(), r.i(), r.u(), r.i()));
  out.push_back(BuildPartitionControl(a(), r.i(), r.u()));
  out.push_back(BuildOutputControl(a(), r.i(), r.u()));
  out.push_back(BuildOutputByFormula(a(), r.i(), {r.u(), r.u(), r.u(), r.u(), r.u()}));
  out.push_back(BuildReaderControl(a(), r.i(), r.u(), r.u()));
  // This builder takes no controller address.
  out.push_back(BuildNetworkPartitionControl(r.b(), r.u()));

  out.push_back(BuildQueryZoneStates(a()));
  out.push_back(BuildClearIndication(a()));
  out.push_back(BuildResetPersonCounters(a(), r.u()));
  // The end stamp is absent half the time.
  out.push_back(BuildRollBackEvents(a(), r.stamp(),
                                    r.b() ? std::optional<CivilTime>(r.stamp()) : std::nullopt));
  out.push_back(BuildDeleteAllOpsUsers(a()));
  out.push_back(BuildZoneControlType10(a(), r.i(), r.u(), r.i()));
  out.push_back(BuildPartitionControlType10(a(), r.i(), r.u()));
  return out;
}

// Checks each built string against the framing rules: the start byte, 7-bit bytes after it, a
// catalogued length, a trailer that ends with the end marker, and a readable target address.
TEST(CommandProperty, EveryStringIsWellFormed) {
  // A fixed seed makes any failing string reproducible.
  Random r(20250615);
  size_t checked = 0;
  for (int round = 0; round < 3000; ++round) {
    for (const CommandString& s : BuildEverything(r)) {
      if (s.empty()) continue;  // a card without a number
      // Six bytes is the least that lets the code byte at index 4 be read.
      ASSERT_GE(s.size(), 6u);
      ASSERT_EQ(s[0], kStartByte) << HexText(s);
      // Only the start byte may have bit 7 set.
      for (size_t i = 1; i < s.size(); ++i) ASSERT_LE(s[i], 0x7F) << HexText(s);
      // Byte 4 is the command code. Extended commands carry a sub-code in byte 7, and the
      // catalogue length depends on both.
      const auto code = static_cast<Code>(s[4]);
      const uint8_t subcode = code == Code::kExtended ? s[7] : 0;
      ASSERT_TRUE(IsCatalogueLength(code, subcode, s.size())) << HexText(s);
      // The serial trailer ends the frame; nothing before it looks like an end.
      const auto t = SerialTrailer(s);
      // Bits 0 and 7 of the third trailer byte form the end marker.
      ASSERT_EQ(t[2] & 0x81, 0x81);
      ASSERT_TRUE(TargetAddressOf(s).has_value()) << HexText(s);
      ++checked;
    }
  }
  // Each round yields exactly 40 strings, so the bound of 3000 × 40 = 120,000 holds only if no
  // string was skipped as empty.
  EXPECT_GE(checked, 3000u * 40u);
}

// Two generators with the same seed must give byte-identical lists over 200 rounds, so no builder
// may depend on hidden state.
TEST(CommandProperty, BuildersAreDeterministic) {
  Random a(99), b(99);
  for (int round = 0; round < 200; ++round) {
    const auto x = BuildEverything(a);
    const auto y = BuildEverything(b);
    ASSERT_EQ(x.size(), y.size());
    // On a mismatch, prints the string from the first list in hex.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(x[i] == y[i]) << HexText(x[i]);
  }
}

}  // namespace
