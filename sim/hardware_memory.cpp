/*
 * Decodes controller configuration command packets into a HardwareMemory image of what a
 * controller has been told. IsHardwareCommand picks out the command codes and extended sub-codes
 * that change the image. ApplyHardwareCommand first rejects malformed packets, then dispatches on
 * the command code to per-command decoders. These decoders check reserved bits, ranges and
 * controller type before they store anything. Most values arrive as 7-bit bytes whose eighth bits
 * are gathered in a later collector byte. A returned text describes the first mismatch, and an
 * empty text means the packet was accepted or ignored.
 */
#include "sim/hardware_memory.h"

#include "driver/command/command_packet.h"

namespace tarvo::sim {
namespace {

namespace cmd = kavrin::command;
using Bytes = std::span<const uint8_t>;

// Boolean options are stored as int16 values, with -1 for true and 0 for false.
constexpr int16_t kTrue = -1;
constexpr int16_t Flag(unsigned byte, unsigned bit) { return (byte >> bit) & 1 ? kTrue : 0; }
constexpr bool Bit(unsigned byte, unsigned bit) { return ((byte >> bit) & 1) != 0; }

// A byte sent as 7 bits with its bit 7 in bit `bit` of the collector.
unsigned Split(Bytes c, size_t at, size_t collector, unsigned bit) {
  // Example: c[at] = 0x12 with the collector bit set gives 0x92.
  return c[at] | (Bit(c[collector], bit) ? 0x80u : 0);
}
// Low byte at `at`, high byte at `at + 1`; each takes its eighth bit from its own collector bit.
unsigned Split16(Bytes c, size_t at, size_t collector, unsigned bit7, unsigned bit15) {
  return Split(c, at, collector, bit7) | Split(c, at + 1, collector, bit15) << 8;
}
// A one-based number sent zero-based, 31 meaning none.
int16_t OrNone(unsigned v) { return v == 31 ? 0 : static_cast<int16_t>(v + 1); }

// Reads 32 data bytes followed by five collector bytes, 37 bytes in all; byte k takes its high bit
// from collector k / 7, bit k % 7. Byte k then lands in word k / 8 at shift 8 * (k % 8); for
// example k = 9 uses collector at+33, bit 2, and goes into word 1 at shift 8.
kcmd::Bits256 ReadSet256(Bytes c, size_t at) {
  kcmd::Bits256 bits{};
  for (unsigned k = 0; k < 32; ++k) {
    const uint64_t byte = Split(c, at + k, at + 32 + k / 7, k % 7);
    bits[k / 8] |= byte << (8 * (k % 8));
  }
  return bits;
}

// Six little-endian bytes whose high bits are bits 0…5 of the collector at at+6.
uint64_t ReadCode48(Bytes c, size_t at) {
  uint64_t v = 0;
  for (unsigned k = 0; k < 6; ++k) v |= uint64_t{Split(c, at + k, at + 6, k)} << (8 * k);
  return v;
}

// Failure texts are returned as given; callers treat any non-empty text as a rejection.
std::string Fault(const std::string& what) { return what; }

// Readers and channels a controller type has.
int ReaderSlots(int type) { return type == 5 ? 2 : (type == 7 || type == 10) ? 1 : 4; }

// `number_at` is where the option bytes start: 8 in the classic command and 11 in extended
// sub-code 16. The locals b8…b11 are named for the classic positions, and the entry stored at
// `number` is replaced whole.
std::string Inputs(Bytes c, int type, HardwareMemory& m, size_t number_at, int number) {
  const size_t o = number_at;  // the eight option bytes start here
  const unsigned b8 = c[o], b9 = c[o + 1], b10 = c[o + 2], b11 = c[o + 3];
  if (!Bit(b11, 3) || (b11 & 0x70)) return Fault("input options: fixed bits of byte 11");
  if (c[o + 7] & 0x70) return Fault("input options: fixed bits of byte 15");
  StoredInput in;
  in.exists = Bit(b8, 0);
  auto& r = in.options;
  r.Addr = static_cast<int16_t>(number);
  // Bit 1 of b8 selects 300, and otherwise bit 0 of b11 selects 0; when neither is set the value
  // is 70.
  r.IntegrTime = Bit(b8, 1) ? 300 : Bit(b11, 0) ? 0 : 70;
  r.Phystype = static_cast<int16_t>((b8 >> 2) & 7);
  r.TraceUnguardstate = Flag(b8, 5);
  r.FixTrouble = Flag(b8, 6);
  r.ZoneType = static_cast<int16_t>(b9 & 7);
  r.AutoArmFromAlarm = Flag(b9, 3);
  r.AutoArmFromArmFault = Flag(b9, 4);
  r.AllArmed = Flag(b10, 0);
  // Six bits come from b10 and the seventh from b11 bit 2; for example b10 = 0x0A with that bit
  // set gives 5 | 0x40 = 69.
  r.RestoreTime = static_cast<int16_t>((b10 >> 1) | (Bit(b11, 2) ? 0x40 : 0));
  r.NoUseMonitor = Flag(b11, 1);
  r.ArmDelay = static_cast<int16_t>(Split(c, o + 4, o + 7, 0));
  r.AlarmDelay = static_cast<int16_t>(Split(c, o + 5, o + 7, 1));
  // The wire carries tenths of this value; a raw 12 becomes 120.
  r.AutoArmFromAlarmDelay = static_cast<int16_t>(10 * Split(c, o + 6, o + 7, 2));
  r.CheckResistance = Flag(c[o + 7], 3);
  // The presence flags in b9 must agree with the delays that were actually sent, so a nonzero
  // ArmDelay without bit 5 is rejected.
  if (Bit(b9, 5) != (r.ArmDelay != 0) || Bit(b9, 6) != (r.AlarmDelay != 0))
    return Fault("input options: delay flags disagree with the delays");
  (void)type;
  m.inputs[number] = in;
  return {};
}

// Reader numbers arrive zero-based in c[7] and are limited by ReaderSlots, so type 5 accepts only
// readers 1 and 2.
std::string Reader(Bytes c, int type, HardwareMemory& m) {
  const int number = c[7] + 1;
  if (number > ReaderSlots(type)) return Fault("reader " + std::to_string(number));
  if ((c[10] & 0x18) != 0x18 || (c[10] & 0x40)) return Fault("reader options: byte 10");
  StoredReader s;
  auto& r = s.options;
  r.Addr = static_cast<int16_t>(number);
  r.KeyUsed = Flag(c[8], 0);
  r.RdrUsed = Flag(c[8], 1);
  r.UnderCompultion = Flag(c[8], 2);
  r.MonitorOrdCards = Flag(c[8], 3);
  r.MonitorExcCards = Flag(c[8], 4);
  r.MonUserUnCondAct = Flag(c[8], 5);
  r.MonUserCondAct = Flag(c[8], 6);
  r.KbSound = Flag(c[9], 0);
  r.RdrSound = Flag(c[9], 1);
  r.GuardianRights = static_cast<int16_t>((c[9] >> 2) & 7);
  r.SoftAPB = Flag(c[9], 5);
  r.NoUserROptions = Flag(c[10], 0);
  s.qn_control_reader = Bit(c[10], 1);
  r.CheckCardRetention = Flag(c[10], 5);
  // Input and output references use the OrNone encoding, where 31 is stored as 0 and for example 4
  // is stored as 5.
  r.GuardCntrlInpNo = OrNone(c[11]);
  r.PinProxTime = c[12];
  r.BetweenCardsTime = c[13];
  r.GuardLatency = c[14];
  r.SoundOut = OrNone(c[15]);
  r.GConfirmInp = OrNone(c[16]);
  r.GCancelInp = OrNone(c[17]);
  // The TmErr flag is sent twice, and both copies must agree; when set, the time is c[18] + 1.
  const bool tm_err = Bit(c[9], 6);
  if (tm_err != Bit(c[10], 2)) return Fault("reader options: TmErr flags disagree");
  r.TmErr = tm_err ? static_cast<int16_t>(c[18] + 1) : 0;
  r.UserOpt1 = static_cast<int16_t>(c[19] & 3);
  r.UserOpt2 = static_cast<int16_t>((c[19] >> 2) & 3);
  r.UserOpt3 = static_cast<int16_t>((c[19] >> 4) & 3);
  r.UseSequency = Flag(c[19], 6);
  r.CardLimit = static_cast<int16_t>(c[20] & 3);
  r.GreenLedOut = OrNone(c[20] >> 2);
  r.LockCardTime = c[21];
  r.RedLedOut = OrNone(c[22] & 0x1F);
  r.DisarmIndicate = Flag(c[22], 5);
  r.BreakAndRetentionSound = Flag(c[22], 6);
  // A partition field of 15 means none and is stored as 0; other values become one-based.
  r.PartNo = static_cast<int16_t>((c[23] >> 3) == 15 ? 0 : (c[23] >> 3) + 1);
  r.IndicationMode = static_cast<int16_t>(c[23] & 7);
  if (r.CardLimit == 0) return Fault("reader options: card limit 0");
  static constexpr uint8_t kEmpty[] = {0,  0,  0x18, 31, 0,    0, 0,  31,
                                       31, 31, 0,    0,  0x7D, 0, 31, 0x78};
  // `empty` holds only when every byte from 8 onward equals kEmpty.
  s.empty = std::equal(c.begin() + 8, c.end(), std::begin(kEmpty));
  m.readers[number] = s;
  return {};
}

// Channel bytes are validated, then stored undecoded. `enabled` is false only when bytes 8 onward
// match kDisabled exactly.
std::string Channel(Bytes c, int type, HardwareMemory& m) {
  const int number = c[7] + 1;
  if (number > ReaderSlots(type)) return Fault("channel " + std::to_string(number));
  if (!Bit(c[8], 6) || !Bit(c[16], 6) || c[18] != 0 || (c[17] & 0x78))
    return Fault("channel options: fixed bits");
  // Only kinds 0, 1 and 2 are accepted in the low three bits of c[16].
  if ((c[16] & 7) > 2) return Fault("channel kind " + std::to_string(c[16] & 7));
  StoredChannel ch;
  ch.flags = c[8];
  ch.entry_reader = c[9];
  ch.exit_or_leave = c[10];
  ch.lock = c[11];
  ch.pin = c[12];
  ch.shunt = c[13];
  ch.latency = c[14];
  ch.time = c[15];
  ch.kind_flags = c[16];
  ch.counters = c[17];
  static constexpr uint8_t kDisabled[] = {0x40, 31, 31, 31, 31, 0, 0, 0, 0x40, 0, 0};
  ch.enabled = !std::equal(c.begin() + 8, c.end(), std::begin(kDisabled));
  m.channels[number] = ch;
  return {};
}

// Rejects the packet when any reserved byte or bit differs from its fixed value, and otherwise
// replaces the whole options record.
std::string Options(Bytes c, HardwareMemory& m) {
  if (c[8] || c[9] || c[20] || (c[11] & 0x7E) != 0x70 || (c[14] & 0x7E) || !Bit(c[16], 6) ||
      c[19] > 1 || Bit(c[10], 0) || Bit(c[10], 5) || Bit(c[7], 7))
    return Fault("controller options: fixed bits");
  StoredControllerOptions o;
  o.flags7 = c[7];
  o.flags10 = c[10];
  o.reader_interface = Bit(c[11], 0);
  o.mm_tmout = Split(c, 12, 14, 0);
  o.reply_delay = c[13];
  o.lock_card_time = c[15];
  o.flags16 = c[16];
  // A 14-bit time split over two 7-bit bytes; for example c[17] = 0x10 and c[18] = 2 give 16 + 256
  // = 272.
  o.tmapb_time = c[17] | c[18] << 7;
  o.capability2 = c[19] == 1;
  // The TM anti-passback time may be nonzero only when flags16 bit 2 enables it.
  if (!Bit(o.flags16, 2) && (c[17] || c[18])) return Fault("controller options: TM APB time");
  m.options = o;
  return {};
}

// Types 4, 5 and 8 refuse this command. Types 7 and 10 take a fixed 12-byte short form, and the
// other types take a long form whose length follows its flags.
std::string ExtraOptions(Bytes c, int type, HardwareMemory& m) {
  if (type == 4 || type == 5 || type == 8)
    return Fault("extra options on type " + std::to_string(type));
  StoredExtraOptions e;
  if (type == 7 || type == 10) {
    if (c.size() != 12 || (c[7] & ~4u) != 1 || c[8] || c[9] || c[10] || c[11])
      return Fault("short extra options");
    e.short_form = true;
    e.code_size6 = Bit(c[7], 2);
    m.extra = e;
    return {};
  }
  e.ext_memory = Bit(c[8], 2);
  // The length is 12 without extended memory. With it, the length is 22 when c[16] bit 4 is set
  // and 17 otherwise.
  const size_t expected = !e.ext_memory ? 12 : (c.size() > 16 && Bit(c[16], 4)) ? 22 : 17;
  if (c.size() != expected)
    return Fault("extra options: length " + std::to_string(c.size()) +
                 " where its flags announce " + std::to_string(expected));
  if ((c[8] & ~6u) || Bit(c[7], 3)) return Fault("extra options: fixed bits");
  e.pin_used = !Bit(c[7], 0);
  e.code_size6 = Bit(c[7], 2);
  e.base_type = (c[7] >> 4) & 7;
  // Builds 21 bits from c[9] and c[10] as 7-bit bytes, with bits 0 and 1 of c[11] as their eighth
  // bits and the rest of c[11] from bit 16 up. For example c[9] = 0x10, c[10] = 1 and c[11] = 0
  // give 272.
  const uint32_t cap = c[9] | (c[11] & 1u) << 7 | uint32_t{c[10]} << 8 | (c[11] >> 1 & 1u) << 15 |
                       uint32_t(c[11] >> 2) << 16;
  // All-ones with c[8] bit 1 clear is stored as -1. The next check then requires c[8] bit 1 to be
  // set exactly when the capacity is at least 20.
  e.capacity = cap == 0x1FFFFF && !Bit(c[8], 1) ? -1 : static_cast<int64_t>(cap);
  if (Bit(c[8], 1) != (e.capacity >= 20)) return Fault("extra options: capacity flag");
  if (e.ext_memory) {
    e.al_items = Split16(c, 12, 16, 0, 1);
    e.tz_items = Split16(c, 14, 16, 2, 3);
    if (c.size() == 22) {
      uint32_t limit = 0;
      // Four little-endian bytes; bits 0…2 of c[21] supply the eighth bits of the first three
      // bytes.
      for (unsigned k = 0; k < 4; ++k) limit |= uint32_t{c[17 + k]} << (8 * k);
      for (unsigned k = 0; k < 3; ++k)
        if (Bit(c[21], k)) limit |= 0x80u << (8 * k);
      e.card_limit = limit;
    }
  }
  m.extra = e;
  return {};
}

// Dispatches on the sub-code in c[7]. Some sub-codes are valid only on type 10 and others only on
// the remaining types, and unknown sub-codes are accepted without change.
std::string Extended(Bytes c, int type, HardwareMemory& m) {
  const uint8_t sub = c[7];
  const bool type10 = type == 10;
  // A 16-bit zero-based index from c[8] and c[9], with collector c[10] bits 0 and 1.
  const auto index16 = [&] { return Split16(c, 8, 10, 0, 1); };
  switch (sub) {
    case 1: {
      if (type10) return Fault("partition sub-code 1 on type 10");
      if (c[8] > 7) return Fault("partition " + std::to_string(c[8] + 1));
      if (Bit(c[17], 2) || c[18] > 15 || c[19] > 15 || c[12] > 15)
        return Fault("partition: fixed bits");
      // Sub-code 1 replaces the whole partition entry, so an earlier zone_set for it is dropped.
      StoredPartition p;
      p.flags = c[9];
      p.zones = Split16(c, 10, 17, 0, 1);
      p.doors = c[12];
      p.pin_arm = Split16(c, 13, 17, 3, 4);
      p.pin_disarm = Split16(c, 15, 17, 5, 6);
      p.control_readers = c[18];
      p.guard = c[19];
      m.partitions[c[8] + 1] = p;
      return {};
    }
    case 17: {
      if (!type10) return Fault("sub-code 17 on type " + std::to_string(type));
      const unsigned index = index16();
      if (index > 254) return Fault("partition " + std::to_string(index + 1));
      if (Bit(c[17], 0) || (c[17] & 0x60)) return Fault("partition: fixed bits");
      // Unlike sub-code 1, this updates in place and keeps zones and zone_set from earlier
      // commands.
      StoredPartition& p = m.partitions[static_cast<int>(index + 1)];
      p.flags = c[11];
      p.doors = c[12];
      p.pin_arm = Split16(c, 13, 17, 1, 2);
      p.pin_disarm = Split16(c, 15, 17, 3, 4);
      p.control_readers = c[18];
      p.guard = c[19];
      return {};
    }
    case 18: {
      if (!type10) return Fault("sub-code 18 on type " + std::to_string(type));
      const unsigned index = index16();
      if (index > 254) return Fault("partition " + std::to_string(index + 1));
      if (c[11] || c[12] || c[13] || c[14] != 0x7E || c[15] != 1)
        return Fault("partition zones: fixed bytes");
      const auto it = m.partitions.find(static_cast<int>(index + 1));
      // Zone sets attach to an existing entry, so a partition's sub-code 17 or 1 must arrive
      // before its sub-code 18.
      if (it == m.partitions.end()) return Fault("zones of a partition never described");
      it->second.zone_set = ReadSet256(c, 16);
      return {};
    }
    case 2:
    case 22: {
      // Sub-code 2 is accepted only on types other than 10, and sub-code 22 only on type 10.
      if (type10 != (sub == 22))
        return Fault("sub-code " + std::to_string(sub) + " on type " + std::to_string(type));
      if (c[8] > 7) return Fault("partition output " + std::to_string(c[8] + 1));
      StoredPartitionOutput o;
      if (sub == 2) {
        o.control = c[9];
        o.control_out = c[10];
        o.doors = c[11];
        o.measure_unit = c[12];
        o.zones = Split16(c, 13, 20, 0, 1);
        o.repeat = Split16(c, 15, 20, 2, 3);
        o.active = c[17];
        o.inactive = c[18];
        o.latency = c[19];
        if (c[20] & 0x70) return Fault("partition output: fixed bits");
      } else {
        if (c[9] || c[12] > 1 || !Bit(c[10], 0)) return Fault("partition output: fixed bits");
        o.control = c[10];
        // Two 7-bit bytes give the output number; c[12] may only be 0 or 1, so the result is at
        // most 255.
        o.control_out = c[11] | c[12] << 7;
        o.measure_unit = c[13];
        o.repeat = Split16(c, 14, 19, 0, 1);
        o.active = Split(c, 16, 19, 2);
        o.inactive = Split(c, 17, 19, 3);
        o.latency = Split(c, 18, 19, 4);
        o.zone_set = ReadSet256(c, 20);
      }
      m.partition_outputs[c[8] + 1] = o;
      return {};
    }
    case 3: {
      if (type10) return Fault("indication module on type 10");
      if (c[8] > 2) return Fault("indication module " + std::to_string(c[8] + 1));
      StoredIndicationModule mod;
      mod.control = c[9];
      // Each of the three modules has eight slot bytes, stored as sent.
      for (size_t k = 0; k < 8; ++k) mod.slots[k] = c[10 + k];
      m.indication_modules[c[8] + 1] = mod;
      return {};
    }
    case 4:
      m.indication_modules.clear();
      return {};
    case 16: {
      if (!type10) return Fault("sub-code 16 on type " + std::to_string(type));
      const unsigned index = index16();
      if (index > 254) return Fault("input " + std::to_string(index + 1));
      // Input options of type 10 use the same decoder as the classic command, with the option
      // bytes starting at 11.
      return Inputs(c, type, m, 11, static_cast<int>(index + 1));
    }
    case 7:
      m.ops_users.clear();
      return {};
    case 8:
      // Erasing a user that is not stored is accepted without change.
      m.ops_users.erase(ReadCode48(c, 8));
      return {};
    case 9: {
      if (type10) return Fault("sub-code 9 on type 10");
      if (c[17] & 0x7C || c[18] || c[19] || c[20] || c[21] || c[22])
        return Fault("OPS user: fixed bytes");
      kcmd::OpsPartitionSets sets;
      sets.arm[0] = Split(c, 15, 17, 0);
      sets.disarm[0] = Split(c, 16, 17, 1);
      // A user may disarm only partitions it can also arm; a disarm bit without a matching arm bit
      // is rejected.
      if (sets.disarm[0] & ~sets.arm[0]) return Fault("OPS user disarms what it cannot arm");
      m.ops_users[ReadCode48(c, 8)] = sets;
      return {};
    }
    case 19: {
      if (!type10) return Fault("sub-code 19 on type " + std::to_string(type));
      kcmd::OpsPartitionSets sets;
      // Two 37-byte sets follow each other, arm at bytes 15…51 and disarm at 52…88.
      sets.arm = ReadSet256(c, 15);
      sets.disarm = ReadSet256(c, 52);
      m.ops_users[ReadCode48(c, 8)] = sets;
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

// The accepted extended sub-codes are the same ones Extended stores or clears: 1–4, 7–9, 16–19 and
// 22.
bool IsHardwareCommand(std::span<const uint8_t> c) {
  const auto code = cmd::CommandCodeOf(c);
  if (!code) return false;
  switch (static_cast<cmd::Code>(*code)) {
    case cmd::Code::kOutputFormula:
    case cmd::Code::kDeleteAllOutputFormulas:
    case cmd::Code::kInterlock:
    case cmd::Code::kDeleteAllInterlocks:
    case cmd::Code::kInputOptions:
    case cmd::Code::kReaderOptions:
    case cmd::Code::kPassageChannelOptions:
    case cmd::Code::kControllerOptions:
    case cmd::Code::kOutputOptions:
    case cmd::Code::kOutputGroupOptions:
    case cmd::Code::kControllerExtraOptions:
    case cmd::Code::kAntiPassbackZone:
    case cmd::Code::kZoneControllerSet:
    case cmd::Code::kLogicFormula:
    case cmd::Code::kInterlockCardList:
    case cmd::Code::kPinCodes:
      return true;
    case cmd::Code::kExtended: {
      const auto sub = cmd::ExtendedSubcodeOf(c).value_or(0);
      return (sub >= 1 && sub <= 4) || (sub >= 7 && sub <= 9) || (sub >= 16 && sub <= 19) ||
             sub == 22;
    }
    default:
      return false;
  }
}

std::string ApplyHardwareCommand(std::span<const uint8_t> c, int type, HardwareMemory& m) {
  // CommandStringFault must pass before any byte is read, because the decoders index fixed
  // positions from c[4] onward.
  if (std::string fault = cmd::CommandStringFault(c); !fault.empty()) return fault;
  // Types 0–3 count as classic, and several commands are accepted only on them.
  const bool classic = type >= 0 && type <= 3;
  switch (static_cast<cmd::Code>(c[4])) {
    case cmd::Code::kControllerOptions:
      return Options(c, m);
    case cmd::Code::kControllerExtraOptions:
      return ExtraOptions(c, type, m);
    case cmd::Code::kInputOptions:
      if (!classic && type != 7) return Fault("input options on type " + std::to_string(type));
      if (c[7] > 20) return Fault("input " + std::to_string(c[7] + 1));
      return Inputs(c, type, m, 8, c[7] + 1);
    case cmd::Code::kOutputOptions: {
      // Types 7 and 10 have 16 outputs and the other types have 18; c[7] is zero-based.
      const int limit = type == 7 || type == 10 ? 16 : 18;
      if (c[7] >= limit) return Fault("output " + std::to_string(c[7] + 1));
      if (c[8] & 0x70) return Fault("output options: fixed bits");
      kavrin::TOutOpt o{};
      o.Addr = static_cast<int16_t>(c[7] + 1);
      o.Invert = Flag(c[8], 1);
      o.StateMon = Flag(c[8], 2);
      o.OffMon = Flag(c[8], 3);
      m.outputs[o.Addr] = o;
      m.output_exists[o.Addr] = Bit(c[8], 0);
      return {};
    }
    case cmd::Code::kOutputGroupOptions: {
      if (!classic) return Fault("output group options on type " + std::to_string(type));
      if (c[7] > 11) return Fault("output group " + std::to_string(c[7] + 1));
      if (c[10] & 0x0C || c[11] & 0x7C) return Fault("output group options: fixed bits");
      kavrin::TOutGroupOpt g{};
      g.Addr = static_cast<int16_t>(c[7] + 1);
      // Outputs form an 18-bit mask: two split bytes give bits 0–15, and c[10] bits 0–1 give bits
      // 16–17.
      g.Outs = static_cast<int32_t>(Split16(c, 8, 11, 0, 1) | (c[10] & 3u) << 16);
      g.StateMon = Flag(c[10], 5);
      g.OffMon = Flag(c[10], 6);
      // When c[10] bit 4 is clear the group is absent, so it must carry no options and any stored
      // group is erased.
      if (!Bit(c[10], 4) && (g.Outs || g.StateMon || g.OffMon))
        return Fault("a missing output group with options");
      if (Bit(c[10], 4))
        m.groups[g.Addr] = g;
      else
        m.groups.erase(g.Addr);
      return {};
    }
    case cmd::Code::kReaderOptions:
      return Reader(c, type, m);
    case cmd::Code::kPassageChannelOptions:
      return Channel(c, type, m);
    case cmd::Code::kDeleteAllOutputFormulas:
      if (c[7] != 127) return Fault("delete output formulas: byte 7");
      m.output_formulas.clear();
      return {};
    case cmd::Code::kOutputFormula: {
      kavrin::TOutformulaData f{};
      f.Addr = static_cast<int16_t>(c[7] + 1);
      f.MeasureUnit = static_cast<int16_t>(c[8] + 1);
      f.Latency = c[9];
      f.ActHalfCycle = c[10];
      f.InActHalfCycle = c[11];
      f.RepeatCount = c[12];
      // Index 127 is reserved for the delete-all command. It is refused here, before the map is
      // written.
      if (c[7] == 127) return Fault("output formula 128");
      m.output_formulas[f.Addr] = f;
      return {};
    }
    case cmd::Code::kLogicFormula: {
      if (!classic) return Fault("logic formula on type " + std::to_string(type));
      // c[7] = 127 with bytes 8…12 zero deletes every logic formula.
      if (c[7] == 127) {
        if (c[8] || c[9] || c[10] || c[11] || c[12])
          return Fault("delete logic formulas: bytes 8 … 12");
        m.logic_formulas.clear();
        return {};
      }
      if (c[12] & 0x70) return Fault("logic formula: fixed bits");
      StoredLogicFormula f;
      f.ops = c[8];
      // Three sources take their eighth bits from c[12] bits 1…3, because bit 0 there is the
      // invert flag.
      for (unsigned k = 0; k < 3; ++k) f.sources[k] = Split(c, 9 + k, 12, k + 1);
      f.invert = Bit(c[12], 0);
      m.logic_formulas[c[7] + 1] = f;
      return {};
    }
    case cmd::Code::kDeleteAllInterlocks:
      if (c[7] != 127 || c[8] != 127) return Fault("delete interlocks: bytes 7, 8");
      m.interlocks.clear();
      return {};
    case cmd::Code::kInterlock: {
      if (c[8] & 0x10) return Fault("interlock: fixed bits");
      kcmd::InterlockEncoding e;
      // An 11-bit index: seven bits from c[7] and four from the low bits of c[8].
      const unsigned index = c[7] | (c[8] & 0x0Fu) << 7;
      e.has_condition = Bit(c[8], 6);
      e.inverted = Bit(c[8], 5);
      e.source_number = c[9];
      e.source_kind = c[10];
      e.event = c[11];
      e.dest_number = c[12];
      e.dest_kind = c[13];
      e.action = c[14];
      e.parameter = c[15];
      // With a condition, inversion is folded in as 0x80, so c[16] = 5 inverted becomes 0x85.
      // Without a condition, c[16] must be 127 and the invert flag must be clear.
      e.condition = e.has_condition ? c[16] + (e.inverted ? 0x80u : 0) : c[16];
      if (!e.has_condition && (c[16] != 127 || e.inverted)) return Fault("interlock: condition");
      if (e.source_kind == 0 || e.dest_kind == 0) return Fault("interlock without a kind");
      m.interlocks[index] = e;
      return {};
    }
    case cmd::Code::kInterlockCardList: {
      if (!classic) return Fault("interlock cards on type " + std::to_string(type));
      const bool long_codes = Bit(c[21], 6);
      if (c.size() != (long_codes ? 36u : 22u)) return Fault("interlock cards: length");
      if (c[7] > 11) return Fault("interlock card group " + std::to_string(c[7]));
      if ((c[14] & 0x40) || (long_codes && ((c[28] & 0x40) || (c[35] & 0x40))))
        return Fault("interlock cards: fixed bits");
      for (unsigned k = 0; k < 4; ++k) {
        // Cards 0 and 1 start at bytes 8 and 11 with collector 14; cards 2 and 3 start at 15 and
        // 18 with collector 21. Collector bits 0–2 or 3–5 serve the first or second card of each
        // pair.
        const size_t at = k < 2 ? 8 + 3 * k : 15 + 3 * (k - 2);
        const size_t col = k < 2 ? 14 : 21;
        uint64_t card = 0;
        for (unsigned j = 0; j < 3; ++j)
          card |= uint64_t{Split(c, at + j, col, 3 * (k % 2) + j)} << (8 * j);
        if (long_codes) {
          const size_t hat = k < 2 ? 22 + 3 * k : 29 + 3 * (k - 2);
          const size_t hcol = k < 2 ? 28 : 35;
          for (unsigned j = 0; j < 3; ++j)
            card |= uint64_t{Split(c, hat + j, hcol, 3 * (k % 2) + j)} << (8 * (j + 3));
        } else if (card == 0xFFFFFF) {
          card = 0xFFFFFFFFFFFFull;
        }
        m.interlock_cards[4 * c[7] + k] = card;
      }
      // This flag describes the whole memory, and the last list command received sets it.
      m.long_interlock_cards = long_codes;
      return {};
    }
    case cmd::Code::kPinCodes: {
      if (!classic) return Fault("pin codes on type " + std::to_string(type));
      const bool long_codes = Bit(c[17], 1);
      if (c.size() != (long_codes ? 28u : 18u)) return Fault("pin codes: length");
      if (c[7] > 3) return Fault("pin group " + std::to_string(c[7]));
      if (c[17] & 0x7C || (long_codes && (c[27] & 0x7E))) return Fault("pin codes: fixed bits");
      for (unsigned k = 0; k < 4; ++k) {
        // Collector 16 has seven usable bits. The fourth pin's high byte, at 15, therefore takes
        // its eighth bit from c[17] bit 0.
        uint32_t v = Split(c, 8 + 2 * k, 16, 2 * k);
        v |= (k < 3 ? Split(c, 9 + 2 * k, 16, 2 * k + 1) : Split(c, 15, 17, 0)) << 8;
        if (long_codes) {
          v |= uint32_t{Split(c, 18 + 2 * k, 26, 2 * k)} << 16;
          v |= uint32_t{k < 3 ? Split(c, 19 + 2 * k, 26, 2 * k + 1) : Split(c, 25, 27, 0)} << 24;
        } else if (v == 0xFFFF) {
          v = 0xFFFFFFFFu;
        }
        m.pins[4 * c[7] + k] = v;
      }
      m.long_pins = long_codes;
      return {};
    }
    case cmd::Code::kAntiPassbackZone: {
      // c[16] = 16 selects the four-zone layout of 29 bytes; 0 selects two zones in 22 bytes.
      const bool four = c[16] == 16;
      if (c.size() != (four ? 29u : 22u)) return Fault("anti-passback zones: length");
      if ((c[11] & 0x70) != 0x70 || (c[16] != 0 && c[16] != 16) || (c[19] & 0x40) ||
          (c[21] & 0x70) || (four && (c[28] & 0x70)))
        return Fault("anti-passback zones: fixed bits");
      StoredAntiPassback a;
      a.four_zones = four;
      a.zones[0] = Split16(c, 7, 11, 0, 1);
      a.zones[1] = Split16(c, 9, 11, 2, 3);
      for (size_t k = 0; k < 4; ++k) a.channel_flags[k] = c[12 + k];
      a.global_index[0] = c[17];
      a.global_index[1] = c[18];
      a.flags = c[19];
      // Same 14-bit split as the controller options time.
      a.tmapb_time = c[20] | c[21] << 7;
      if (four) {
        a.zones[2] = Split16(c, 22, 28, 0, 1);
        a.zones[3] = Split16(c, 24, 28, 2, 3);
        a.global_index[2] = c[26];
        a.global_index[3] = c[27];
      }
      m.anti_passback = a;
      return {};
    }
    case cmd::Code::kZoneControllerSet: {
      if (c[9] != 0 || (c[19] & 0x7E)) return Fault("zone controller set: fixed bits");
      uint64_t set = 0;
      // Seven split bytes give bits 0–55, c[18] gives bits 56–62, and c[19] bit 0 gives bit 63.
      for (unsigned k = 0; k < 7; ++k) set |= uint64_t{Split(c, 10 + k, 17, k)} << (8 * k);
      set |= uint64_t{c[18]} << 56;
      if (Bit(c[19], 0)) set |= uint64_t{1} << 63;
      // The set is keyed by a 14-bit number built from c[7] and c[8].
      m.zone_sets[c[7] | c[8] << 7] = set;
      return {};
    }
    case cmd::Code::kExtended:
      return Extended(c, type, m);
    // Codes that IsHardwareCommand does not list are accepted without change.
    default:
      return {};
  }
}

}  // namespace tarvo::sim
