/*
 * Turns controller configuration records (cards, holidays, time intervals, access levels, clock,
 * baud rate, passage channels, zone, partition, output and reader control) into command strings.
 * Each builder starts a PacketBuilder with a command code and controller address, puts the payload
 * bytes and calls Finish. Values wider than a payload byte are handed to PutSplit, which also
 * records into a Collector that the caller then puts as its own byte. A few helpers work out
 * inputs first: validity windows and access flags go into a CardCommand before BuildCard or
 * BuildCard6 encode it, and AssignPassageChannels hands out channels 1 to 4 in input order.
 * RefreshSetDateTime rewrites an already built set-time command in place.
 */
#include "driver/command/command_builders.h"

#include <algorithm>

#include "com/com.h"
#include "kavrin/enums.h"

namespace kavrin::command {
namespace {

// One header-only command.
CommandString HeaderOnly(Code code, uint16_t address) {
  return PacketBuilder(code, address).Finish();
}

// Three bytes of a number (bits 0-6, 8-14, 16-22 of `value >> shift`) and
// their collector after one spare byte, as card numbers are laid out.
Collector PutCardNumberBytes(PacketBuilder& p, uint64_t value, unsigned shift) {
  Collector c;
  // Byte i of `value >> shift` goes out lowest first; with shift 24 a second call covers bytes 3
  // to 5, so a six-byte number takes two groups. Example: 0x123456 at shift 0 gives 0x56, 0x34,
  // 0x12.
  for (unsigned i = 0; i < 3; ++i) p.PutSplit((value >> (shift + 8 * i)) & 0xFF, c, i);
  return c;
}

void PutDate(PacketBuilder& p, const tarvo::CivilTime& date) {
  p.Put(static_cast<unsigned>(date.day)).Put(static_cast<unsigned>(date.month));
  p.Put(YearOfCentury(date.year));
}

unsigned U(int value) { return static_cast<unsigned>(value); }

// Period in 5 bits, plus a flag when the period is not the plain week.
unsigned PeriodByte(int period) { return (U(period) & 0x1F) | (period != 7 ? 0x20 : 0); }

// Zone or partition number n of the type-10 controllers: n - 1 split as a
// 16-bit value (n = 0 gives all ones), then its collector.
void PutSplitNumber16(PacketBuilder& p, int number) {
  // Example: zone 300 gives v = 299 = 0x12B, sent as low byte 0x2B and high byte 0x01 before the
  // collector.
  const unsigned v = ZeroBased(number) & 0xFFFF;
  Collector c;
  p.PutSplit(v & 0xFF, c, 0).PutSplit(v >> 8, c, 1).Put(c);
}

unsigned ControlParameter(int parameter) {
  // A parameter outside 0 to 127 is sent as 0 instead of being truncated into some other value.
  return parameter >= 0 && parameter <= 127 ? U(parameter) : 0;
}

// Month, day and time; no year.
void PutStamp(PacketBuilder& p, const tarvo::CivilTime& s) {
  p.Put(U(s.month)).Put(U(s.day)).Put(U(s.hour)).Put(U(s.minute)).Put(U(s.second));
}

}  // namespace

// --- Cards

bool SupportsLongValidity(int firmware_version, int controller_type) {
  // True picks kLongValidityDays as the cap in TemporaryCardValidity; any other combination is
  // capped at kShortValidityDays.
  return firmware_version >= 565 || controller_type == 4 || controller_type == 5 ||
         controller_type == 7 || controller_type == 10;
}

CardValidity TemporaryCardValidity(const tarvo::CivilTime& begin, const tarvo::CivilTime& end,
                                   const tarvo::CivilTime& today, bool long_validity) {
  CardValidity v;
  // A card whose window has already begun counts its days from today, not from its original begin
  // date.
  v.start = today >= begin ? today : begin;
  // The count is inclusive: begin and end on the same day give 1.
  const int64_t days = tarvo::DaysFromCivil(end) - tarvo::DaysFromCivil(v.start) + 1;
  const int64_t limit = long_validity ? kLongValidityDays : kShortValidityDays;
  // An end before the start gives 0 days, and a window longer than the cap is cut to the cap.
  v.days = static_cast<unsigned>(std::clamp<int64_t>(days, 0, limit));
  return v;
}

uint16_t CardAccessFlags(const TPPItemData* profile, const TCardData& card) {
  unsigned f = 0;
  if (profile) {
    const TPPItemData p = *profile;
    if (com::FromVariantBool(p.PinCodeOnly)) f |= 0x001;
    if (com::FromVariantBool(p.ProxOnly)) f |= 0x002;
    if (com::FromVariantBool(p.PassInRestrict)) f |= 0x004;
    if (com::FromVariantBool(p.ROnGuard)) f |= 0x008;
    if (com::FromVariantBool(p.ROffGuard)) f |= 0x010;
    if (com::FromVariantBool(p.NoAccess)) f |= 0x020;
    // ROptions and Action fill two-bit fields at bits 6 to 7 and 8 to 9; values outside 1 to 3
    // leave them zero. Example: Action 2 gives 0x200.
    if (p.ROptions >= 1 && p.ROptions <= 3) f |= U(p.ROptions) << 6;
    if (p.Action >= 1 && p.Action <= 3) f |= U(p.Action) << 8;
  }
  // The card's own temporary and anti-passback bits are set even with a null profile.
  if (com::FromVariantBool(card.IsTempCard)) f |= 0x400;
  if (com::FromVariantBool(card.NoAPB)) f |= 0x800;
  return static_cast<uint16_t>(f);
}

CardCommand CardCommandFor(uint16_t address, const TCardData& card, const TPPItemData* profile,
                           const tarvo::CivilTime& today, bool long_validity) {
  CardCommand c;
  c.address = address;
  c.number = card.CardNo;
  c.pin = card.PinCode;
  c.access_level = static_cast<uint32_t>(card.AccLevNo);
  c.flags = CardAccessFlags(profile, card);
  // Only temporary cards get a validity window; for the rest c.validity stays as CardCommand
  // constructed it.
  if (com::FromVariantBool(card.IsTempCard)) {
    c.validity =
        TemporaryCardValidity({card.BeginYear, card.BeginMonth, card.BeginDay},
                              {card.EndYear, card.EndMonth, card.EndDay}, today, long_validity);
  }
  return c;
}

CommandString BuildCard(const CardCommand& card) {
  // Only the low 24 bits of the number go into this command; when they are all zero the empty
  // string returned is dropped by CommandBlock::Append.
  if ((card.number & 0xFFFFFF) == 0) return {};
  PacketBuilder p(Code::kCard, card.address);
  const Collector number = PutCardNumberBytes(p, card.number, 0);
  // The zero is the spare byte that sits between the three number bytes and their collector.
  p.Put(0).Put(number);
  // A pin whose low 16 bits are zero is sent as all ones. Example: pin 0x10000 is sent as 0xFFFF.
  const unsigned pin = (card.pin & 0xFFFF) ? unsigned(card.pin & 0xFFFF) : 0xFFFFu;
  Collector pin_bits;
  p.PutSplit(pin & 0xFF, pin_bits, 0).PutSplit(pin >> 8, pin_bits, 1).Put(pin_bits);
  p.Put14(card.access_level).Put14(card.flags);
  PutDate(p, card.validity.start);
  p.Put14(card.validity.days);
  return p.Finish();
}

CommandString BuildCard6(const CardCommand& card) {
  PacketBuilder p(Code::kCard6, card.address);
  // Unlike BuildCard, a zero card number is still encoded here, with all six number bytes under
  // one collector.
  p.Put(6);
  Collector number;
  for (unsigned i = 0; i < 6; ++i) p.PutSplit((card.number >> (8 * i)) & 0xFF, number, i);
  p.Put(number);
  // As in BuildCard, an empty pin becomes all ones, here across 32 bits.
  const uint64_t pin = (card.pin & 0xFFFFFFFF) ? (card.pin & 0xFFFFFFFF) : 0xFFFFFFFF;
  Collector pin_bits;
  for (unsigned i = 0; i < 4; ++i) p.PutSplit((pin >> (8 * i)) & 0xFF, pin_bits, i);
  p.Put(pin_bits);
  p.Put14(card.access_level).Put14(card.flags);
  PutDate(p, card.validity.start);
  p.Put14(card.validity.days);
  return p.Finish();
}

CommandString BuildDeleteCard(uint16_t address, uint64_t number, bool six_byte_number) {
  PacketBuilder p(Code::kDeleteCard, address);
  Collector low = PutCardNumberBytes(p, number, 0);
  // Collector bit 4 marks the six-byte form; only then do bytes 3 to 5 follow with their own
  // collector.
  low.Set(4, six_byte_number);
  p.Put(0).Put(low);
  if (six_byte_number) {
    const Collector high = PutCardNumberBytes(p, number, 24);
    p.Put(high);
  }
  return p.Finish();
}

CommandString BuildDeleteAllCards(uint16_t address) {
  return HeaderOnly(Code::kDeleteAllCards, address);
}

// --- Holidays

CommandString BuildDeleteAllHolidays(uint16_t address) {
  return HeaderOnly(Code::kDeleteAllHolidays, address);
}

CommandString BuildHoliday(uint16_t address, const THolidayData& holiday, unsigned position) {
  PacketBuilder p(Code::kHoliday, address);
  // DayType is sent zero-based and the holiday's slot position comes last.
  p.Put(U(holiday.Day)).Put(U(holiday.Month)).Put(ZeroBased(holiday.DayType)).Put(position);
  return p.Finish();
}

// --- Time blocks, new format

CommandString BuildClearTimeBlockData(uint16_t address) {
  return PacketBuilder(Code::kClearTimeBlockData, address).Put(0).Finish();
}

CommandString BuildTimeBlockHeader(uint16_t address, unsigned block) {
  return PacketBuilder(Code::kTimeBlockHeader, address).Put14(block).Finish();
}

CommandString BuildTimeInterval(uint16_t address, unsigned block, const TTimeIntervalData& t) {
  PacketBuilder p(Code::kTimeInterval, address);
  p.Put14(block);
  // Hours keep 5 bits and minutes 6, matching their ranges 0 to 23 and 0 to 59.
  p.Put(U(t.BeginHour) & 0x1F).Put(U(t.BeginMinute) & 0x3F);
  p.Put(U(t.EndHour) & 0x1F).Put(U(t.EndMinute) & 0x3F);
  p.Put((U(t.BeginDay) & 0x1F) | (com::FromVariantBool(t.NoUsingHolidays) ? 0x20 : 0));
  p.Put(U(t.BeginMonth) & 0x0F);
  // Year of the century, as every other date-carrying command sends it: a
  // four-digit year masked to 7 bits would arrive as a wrong year.
  p.Put(YearOfCentury(t.BeginYear));
  p.Put(PeriodByte(t.Period));

  const uint32_t days = t.ActiveDays;
  // w packs active-day bits 0 to 13 with the two holiday flags at bits 14 and 15, so its two
  // halves fill two 7-bit bytes whose eighth bits pass to the collector at positions 0 and 1.
  const unsigned w = (days & 0x3FFF) | (com::FromVariantBool(t.Holiday1) ? 0x4000 : 0) |
                     (com::FromVariantBool(t.Holiday2) ? 0x8000 : 0);
  p.Put(w & 0x7F).Put((w >> 8) & 0x7F);
  // Day bits 14 to 20 and 22 to 28 go here; bits 21, 29 and 30 travel as collector bits 2 to 4.
  p.Put((days >> 14) & 0x7F).Put((days >> 22) & 0x7F);

  // An end date is sent only when it differs from the begin date and its year is not earlier.
  // Example: begin and end both 1.3 of one year send no end bytes, and collector bit 5 stays
  // clear.
  const bool has_end =
      (t.EndDay != t.BeginDay || t.EndMonth != t.BeginMonth || t.EndYear != t.BeginYear) &&
      t.EndYear >= t.BeginYear;
  Collector c;
  c.Take(w, 0);
  c.Take(w >> 8, 1);
  c.Set(2, days & (1u << 21));
  c.Set(3, days & (1u << 29));
  c.Set(4, days & (1u << 30));
  c.Set(5, has_end);
  p.Put(c);
  if (has_end) {
    // The year span is split across the two end bytes: bits 0 to 1 go to bits 5 to 6 of the day
    // byte, bits 2 to 4 to bits 4 to 6 of the month byte. Example: span 5, day 15, month 6 gives
    // 0x2F and 0x16.
    const unsigned years = U(t.EndYear - t.BeginYear);
    p.Put(((years << 5) & 0x7F) | (U(t.EndDay) & 0x1F));
    p.Put((((years >> 2) << 4) & 0x7F) | (U(t.EndMonth) & 0x0F));
  }
  return p.Finish();
}

// --- Time blocks, old format

CommandString BuildDayPattern(uint16_t address, unsigned pattern, const TTimeIntervalData& t) {
  PacketBuilder p(Code::kDayPattern, address);
  p.Put(pattern).Put(U(t.BeginDay)).Put(U(t.BeginMonth)).Put(YearOfCentury(t.BeginYear));
  p.Put(PeriodByte(t.Period));
  const uint32_t days = t.ActiveDays;
  p.Put(days & 0x7F);
  // Holiday1 rides in bit 6 next to day bits 8 to 13, while Holiday2 goes to collector bit 1
  // beside day bit 7.
  p.Put(((days >> 8) & 0x3F) | (com::FromVariantBool(t.Holiday1) ? 0x40 : 0));
  Collector c;
  c.Take(days, 0);
  c.Set(1, com::FromVariantBool(t.Holiday2));
  p.Put(c).Put(0);
  p.Put((days >> 16) & 0x7F).Put((days >> 24) & 0x7F);
  Collector high;
  high.Set(0, days & (1u << 21));
  high.Set(1, days & (1u << 29));
  high.Set(2, days & (1u << 30));
  p.Put(high);
  return p.Finish();
}

CommandString BuildClearTimeBlocksOld(uint16_t address) {
  return PacketBuilder(Code::kClearTimeBlocksOld, address).Put(0).Finish();
}

CommandString BuildTimeBlockItemOld(uint16_t address, unsigned block, unsigned item,
                                    const TTimeIntervalData& t, unsigned pattern) {
  PacketBuilder p(Code::kTimeBlockItemOld, address);
  // Only the low 8 bits of the block number are sent.
  p.Put(block & 0xFF).Put(item);
  p.Put(U(t.BeginHour)).Put(U(t.BeginMinute)).Put(U(t.EndHour)).Put(U(t.EndMinute));
  p.Put(pattern);
  return p.Finish();
}

// --- Access levels

CommandString BuildAccessLevel(uint16_t address, unsigned level,
                               const std::array<unsigned, 4>& time_blocks) {
  const unsigned t1 = time_blocks[0], t2 = time_blocks[1];
  const unsigned t3 = time_blocks[2], t4 = time_blocks[3];
  // Each of the four time blocks may use 14 bits: bits 0 to 6 in its own byte, bits 7 to 9 and 10
  // to 12 packed three-by-three with a partner block, and bit 13 as 0x40 in one of the packed
  // bytes. Example: t1 = 1023 sends 0x7F and puts 7 in the low bits of the third byte.
  const auto bit13 = [](unsigned t) { return (t & 0x2000) ? 0x40u : 0u; };
  PacketBuilder p(Code::kAccessLevel, address);
  p.Put14(level);
  p.Put(t1 & 0x7F).Put(t2 & 0x7F);
  p.Put(((t1 >> 7) & 7) | ((t2 >> 4) & 0x38) | bit13(t1));
  p.Put(t3 & 0x7F).Put(t4 & 0x7F);
  p.Put(((t3 >> 7) & 7) | ((t4 >> 4) & 0x38) | bit13(t2));
  p.Put(((t1 >> 10) & 7) | ((t2 >> 7) & 0x38) | bit13(t3));
  p.Put(((t3 >> 10) & 7) | ((t4 >> 7) & 0x38) | bit13(t4));
  // Four zero bytes fill out the fixed payload length.
  p.Zeros(4);
  return p.Finish();
}

CommandString BuildDeleteAccessLevel(uint16_t address, unsigned level) {
  return PacketBuilder(Code::kDeleteAccessLevel, address).Put14(level).Finish();
}

CommandString BuildAccessLevelItemOld(uint16_t address, unsigned level, unsigned time_block,
                                      int reader) {
  PacketBuilder p(Code::kAccessLevelItemOld, address);
  p.Put(level & 0x7F).Put((level >> 7) & 7).Put(time_block & 0x7F);
  // The reader number is inverted to one bit: reader 0 sends 1, reader 1 sends 0.
  p.Put(~U(reader) & 1);
  return p.Finish();
}

// --- Clock

CommandString BuildSetDateTime(uint16_t address, const tarvo::CivilTime& now) {
  // The broadcast address switches to the short broadcast header; RefreshSetDateTime tells the two
  // forms apart by their length.
  PacketBuilder p = address == kBroadcastAddress ? PacketBuilder::ShortBroadcast(Code::kSetDateTime)
                                                 : PacketBuilder(Code::kSetDateTime, address);
  p.Put(U(now.second)).Put(U(now.minute)).Put(U(now.hour));
  // Day of week counts from Monday as 1.
  p.Put(U(tarvo::DayOfWeekMonday1(now)));
  PutDate(p, now);
  return p.Finish();
}

bool RefreshSetDateTime(std::span<uint8_t> command, const tarvo::CivilTime& now) {
  const auto code = CommandCodeOf(command);
  // Only a set-date-time command with bytes 1 and 2 zero is considered for rewriting.
  if (!code || *code != static_cast<uint8_t>(Code::kSetDateTime) || command[1] || command[2])
    return false;
  CommandString fresh;
  // The 14-byte addressed form carries its address in byte 6, accepted only from 1 to 63; the
  // 12-byte form must carry the broadcast flag in byte 3. Anything else is left untouched and
  // false is returned.
  if (command.size() == 14 && command[3] == 0 && command[5] == 0 && command[6] >= 1 &&
      command[6] <= 63) {
    fresh = BuildSetDateTime(command[6], now);
  } else if (command.size() == 12 && (command[3] & kBroadcastFlag)) {
    fresh = BuildSetDateTime(kBroadcastAddress, now);
  } else {
    return false;
  }
  // The new packet is built by BuildSetDateTime for the same address or broadcast form that was
  // recognised, then copied over the old bytes.
  std::copy(fresh.begin(), fresh.end(), command.begin());
  return true;
}

// --- Baud rate

uint8_t BaudRateCode(int baud_rate) {
  switch (baud_rate) {
    case 4800:
      return 1;
    case 9600:
      return 2;
    case 38400:
      return 4;
    case 57600:
      return 5;
    case 115200:
      return 6;
    default:
      // Any rate not listed, including 0 or a negative value, maps to code 3.
      return 3;
  }
}

CommandString BuildSetBaudRate(uint16_t address, int baud_rate) {
  PacketBuilder p = address == kBroadcastAddress ? PacketBuilder::ShortBroadcast(Code::kSetBaudRate)
                                                 : PacketBuilder(Code::kSetBaudRate, address);
  return p.Put(BaudRateCode(baud_rate)).Finish();
}

// --- Controller actions

CommandString BuildReset(uint16_t address) { return HeaderOnly(Code::kReset, address); }
CommandString BuildClear(uint16_t address) { return HeaderOnly(Code::kClear, address); }
CommandString BuildResetDeviceStates(uint16_t address) {
  return HeaderOnly(Code::kResetDeviceStates, address);
}
CommandString BuildQueryCounters(uint16_t address) {
  return HeaderOnly(Code::kQueryCounters, address);
}
CommandString BuildResetAntiPassback(uint16_t address) {
  return HeaderOnly(Code::kResetAntiPassback, address);
}
CommandString BuildQueryDeviceStates(uint16_t address) {
  return HeaderOnly(Code::kQueryDeviceStates, address);
}

// --- Passage channels

std::vector<int> AssignPassageChannels(std::span<const int> subdevice_types) {
  std::vector<int> channels;
  channels.reserve(subdevice_types.size());
  // Index 0 is unused so channel numbers index the array directly.
  std::array<bool, 5> used{};  // index 1 to 4
  // take claims a run only if every channel in it is free, checking all of them before marking
  // any.
  const auto take = [&used](int first, int count) {
    for (int c = first; c < first + count; ++c)
      if (used[c]) return false;
    for (int c = first; c < first + count; ++c) used[c] = true;
    return true;
  };
  for (const int type : subdevice_types) {
    int channel = 0;
    // A door or gate takes the lowest free channel, and a turnstile needs the pair 1 to 2 or 3 to
    // 4. Example: door, turnstile, door gets 1, 3, 2; a fourth door then gets kNoPassageChannel.
    // Other types get 0.
    if (type == tpDoor || type == tpGate) {
      channel = kNoPassageChannel;
      for (int c = 1; c <= 4; ++c)
        if (take(c, 1)) {
          channel = c;
          break;
        }
    } else if (type == tpTurnstation) {
      channel = take(1, 2) ? 1 : take(3, 2) ? 3 : kNoPassageChannel;
    }
    channels.push_back(channel);
  }
  return channels;
}

CommandString BuildPassageControl(uint16_t address, int channel, unsigned action) {
  return PacketBuilder(Code::kPassageControl, address)
      .Put(ZeroBased(channel))
      .Put(action)
      .Put(0)
      .Finish();
}

CommandString BuildConfirmPassage(uint16_t address, int reader, bool confirm, uint64_t card,
                                  bool long_card_number) {
  const unsigned r = ZeroBased(reader);
  PacketBuilder p(Code::kConfirmPassage, address);
  // With r zero-based, bit 0 stays, bit 1 moves to bit 2 and the confirm flag takes bit 1.
  // Example: reader 3 with confirm gives 2 | 4 = 6.
  p.Put((r & 1) | (confirm ? 2 : 0) | ((r & 2) << 1));
  Collector low = PutCardNumberBytes(p, card, 0);
  low.Set(4, long_card_number);
  p.Put(0).Put(low);
  if (long_card_number) {
    const Collector high = PutCardNumberBytes(p, card, 24);
    p.Put(high);
  }
  return p.Finish();
}

// --- Zones, partitions, outputs, readers

CommandString BuildZoneControl(uint16_t address, int zone, unsigned action, int parameter) {
  return PacketBuilder(Code::kZoneControl, address)
      .Put(ZeroBased(zone))
      .Put(action)
      .Put(ControlParameter(parameter))
      .Finish();
}

CommandString BuildPartitionControl(uint16_t address, int partition, unsigned action) {
  // Partitions share the zone-control code; adding 31 puts partition 1 at 32, above the zero-based
  // zone numbers.
  return PacketBuilder(Code::kZoneControl, address)
      .Put(U(partition) + 31)
      .Put(action)
      .Put(0)
      .Finish();
}

CommandString BuildOutputControl(uint16_t address, int output, unsigned action) {
  return PacketBuilder(Code::kOutputControl, address)
      .Put(ZeroBased(output))
      .Put(action)
      .Put(0)
      .Finish();
}

bool FitsFormulaCommand(const OutputFormula& f) {
  // BuildOutputByFormula keeps only 7 bits of the first four fields, so 200 would arrive as 72;
  // this check lets callers find such formulas first.
  for (const unsigned v :
       {f.repeat_count, f.delay, f.active_half_cycle, f.inactive_half_cycle, f.measure_unit})
    if (v > 0x7F) return false;
  return true;
}

CommandString BuildOutputByFormula(uint16_t address, int output, const OutputFormula& f) {
  PacketBuilder p(Code::kOutputByFormula, address);
  p.Put(ZeroBased(output)).Put(f.repeat_count & 0x7F).Put(f.delay & 0x7F);
  p.Put(f.active_half_cycle & 0x7F).Put(f.inactive_half_cycle & 0x7F).Put(f.measure_unit);
  return p.Finish();
}

CommandString BuildReaderControl(uint16_t address, int reader, unsigned action,
                                 unsigned parameter) {
  return PacketBuilder(Code::kReaderControl, address)
      .Put(ZeroBased(reader))
      .Put(action)
      .Put(parameter)
      .Finish();
}

CommandString BuildNetworkPartitionControl(bool arm, uint32_t partition_id) {
  PacketBuilder p(Code::kNetworkPartition, 0);
  // Arm sends 2 and disarm 1; the header address is 0 and the partition ID follows as four split
  // bytes.
  p.Put(1).Put(arm ? 2 : 1);
  Collector c;
  for (unsigned i = 0; i < 4; ++i) p.PutSplit((partition_id >> (8 * i)) & 0xFF, c, i);
  return p.Put(c).Finish();
}

// --- Extended command

CommandString BuildQueryZoneStates(uint16_t address) {
  // Extended commands differ only by sub-code: 0, 4, 5, 6, 7, 20 and 21 in this file.
  return PacketBuilder::Extended(0, address).Finish();
}

CommandString BuildClearIndication(uint16_t address) {
  return PacketBuilder::Extended(4, address).Finish();
}

CommandString BuildResetPersonCounters(uint16_t address, unsigned access_level) {
  return PacketBuilder::Extended(5, address).Put14(access_level).Finish();
}

CommandString BuildRollBackEvents(uint16_t address, const tarvo::CivilTime& start,
                                  const std::optional<tarvo::CivilTime>& end) {
  PacketBuilder p = PacketBuilder::Extended(6, address);
  PutStamp(p, start);
  // Without an end stamp five zero bytes keep the payload the same length as with one.
  if (end)
    PutStamp(p, *end);
  else
    p.Zeros(5);
  return p.Finish();
}

CommandString BuildDeleteAllOpsUsers(uint16_t address) {
  return PacketBuilder::Extended(7, address).Finish();
}

CommandString BuildZoneControlType10(uint16_t address, int zone, unsigned action, int parameter) {
  PacketBuilder p = PacketBuilder::Extended(20, address);
  PutSplitNumber16(p, zone);
  return p.Put(action).Put(ControlParameter(parameter)).Finish();
}

CommandString BuildPartitionControlType10(uint16_t address, int partition, unsigned action) {
  PacketBuilder p = PacketBuilder::Extended(21, address);
  PutSplitNumber16(p, partition);
  return p.Put(action).Put(0).Finish();
}

}  // namespace kavrin::command
