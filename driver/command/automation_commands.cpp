/*
 * Turns a controller's configuration snapshot into command packets for logic and output formulas,
 * interlocks, interlock card lists, pin codes, partitions, partition outputs, indication modules,
 * OPS users and anti-passback zones. Each Build function encodes one packet through PacketBuilder,
 * sending wide bytes as 7-bit values whose bit 7 is gathered into Collector bytes. Each Prepare
 * function appends a delete-all or a fixed series of such packets to a CommandBlock. Interlocks
 * are classified by source event and destination action, checked for applicability, then encoded.
 * Card interlocks use the card positions CollectInterlockCards assigns, so card lists and
 * interlocks must come from the same snapshots. Type-10 controllers get the address-indexed
 * partition, partition-output and OPS-user forms and lose several interlock kinds.
 */
#include "driver/command/automation_commands.h"

#include <algorithm>
#include <string>

#include "driver/command/command_builders.h"

namespace kavrin::command {
namespace {

// Any non-zero int16 option flag counts as set, so -1 or 2 are on as well as 1.
constexpr bool On(int16_t flag) { return flag != 0; }

// Subdevice types.
constexpr int kGroup = 0;
constexpr int kDoor = 3;
constexpr int kGate = 4;
constexpr int kController = 5;
constexpr int kAlarmZone = 6;
constexpr int kOutput = 10;
constexpr int kZone = 12;
constexpr int kPartition = 13;
constexpr int kReader = 19;
constexpr int k24hZone = 21;
constexpr int kTurnstile = 22;

// Three subdevice types share zone event codes and zone destination handling; IsDoorType groups
// the three that share door handling.
constexpr bool IsZoneType(int t) { return t == kAlarmZone || t == kZone || t == k24hZone; }
constexpr bool IsDoorType(int t) { return t == kDoor || t == kGate || t == kTurnstile; }
// Inclusive at both ends: In(5, 1, 5) is true.
constexpr bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Host door event code → controller event code (0: none).
int DoorEvent(int code) {
  // Runs of codes shift by a fixed offset, so entry codes 12…31 and exit codes 34…53 land on the
  // same controller codes: 20 → 11 and 42 → 11. Paired cases below (56/57, 58/59 …) are entry/exit
  // twins with one controller code. A result of 0 tells callers the code cannot be an interlock
  // source.
  if (In(code, 1, 9)) return code;
  if (In(code, 12, 31)) return code - 9;
  if (In(code, 34, 53)) return code - 31;
  if (In(code, 136, 141)) return 28;
  switch (code) {
    case 56:
    case 57:
      return 1;
    case 58:
    case 59:
      return 2;
    case 60:
    case 61:
      return 24;
    case 62:
    case 63:
      return 25;
    case 64:
    case 65:
      return 26;
    case 66:
    case 67:
      return 27;
    case 68:
    case 71:
      return 12;
    case 69:
    case 72:
      return 13;
    case 70:
    case 73:
      return 14;
    case 74:
      return 10;
    case 75:
    case 76:
      return 28;
    case 77:
      return 15;
    case 78:
      return 16;
    case 79:
      return 17;
    case 80:
      return 18;
    case 81:
      return 32;
    case 82:
      return 33;
    case 83:
      return 34;
    case 99:
      return 35;
    case 115:
      return 36;
    case 116:
      return 37;
    case 117:
      return 38;
    case 118:
      return 39;
    case 123:
      return 40;
    case 124:
      return 41;
    case 130:
      return 22;
    case 131:
      return 25;
    case 132:
      return 24;
    case 133:
      return 27;
    case 134:
      return 26;
    case 135:
      return 23;
    case 142:
    case 143:
      return 21;
    case 144:
    case 145:
      return 22;
    case 146:
    case 147:
      return 29;
    case 148:
    case 149:
      return 23;
    default:
      return 0;
  }
}

// Codes 3…9 pass through; 10 maps to 1 and 11…13 to one less (11 → 10, 13 → 12), so 1, 2 and
// anything above 13 give 0.
int ZoneEvent(int code) {
  if (In(code, 3, 9)) return code;
  if (In(code, 10, 13)) return code == 10 ? 1 : code - 1;
  return 0;
}
// Partition and output events pass through unchanged inside their ranges; 0 outside means the code
// is not a source.
int PartitionEvent(int code) { return In(code, 1, 6) ? code : 0; }
int OutputEvent(int code) { return In(code, 1, 3) ? code : 0; }

// Entry events are the 12…33 run plus the first code of each entry/exit pair listed here;
// IsExitReaderEvent holds the other twins and 34…55. EncodeInterlock uses the split to pick which
// of a door's readers is the source.
bool IsEntryReaderEvent(int code) {
  if (In(code, 12, 33)) return true;
  switch (code) {
    case 56:
    case 58:
    case 60:
    case 62:
    case 64:
    case 66:
    case 75:
    case 81:
    case 83:
    case 115:
    case 117:
    case 123:
    case 142:
    case 144:
    case 146:
    case 148:
      return true;
    default:
      return false;
  }
}
bool IsExitReaderEvent(int code) {
  if (In(code, 34, 55)) return true;
  switch (code) {
    case 57:
    case 59:
    case 61:
    case 63:
    case 65:
    case 67:
    case 76:
    case 82:
    case 99:
    case 116:
    case 118:
    case 124:
    case 143:
    case 145:
    case 147:
    case 149:
      return true;
    default:
      return false;
  }
}

// Formulas whose Addr lies outside 1…kMaxFormulaAddr are ignored, matching PrepareLogicFormulas,
// which sends only those; a reference to an unsent formula resolves to null and drops the source
// or interlock using it. On duplicate IDs the first match wins.
const TLogformulaData* LogicById(std::span<const TLogformulaData> all, int32_t id) {
  for (const auto& f : all)
    if (f.ID == id && In(f.Addr, 1, kMaxFormulaAddr)) return &f;
  return nullptr;
}

// First output formula with this Addr, or null; no range check is made.
const TOutformulaData* OutputFormulaByAddr(std::span<const TOutformulaData> all, int addr) {
  for (const auto& f : all)
    if (f.Addr == addr) return &f;
  return nullptr;
}

// Index of the door with this address in the snapshot, or −1.
int DoorIndex(const ControllerSnapshot& c, int addr) {
  // The index is the door's position in c.doors, which is what ChannelsOf compares with each
  // layout entry's door.
  for (size_t i = 0; i < c.doors.size(); ++i)
    if (c.doors[i].Addr == addr) return static_cast<int>(i);
  return -1;
}

// The door's entry channel (and exit channel: the next one for a
// turnstile); 0 when it has none.
struct DoorChannels {
  int entry = 0;
  int exit = 0;
};
// Channels are numbered 1…4 from the layout slot. A turnstile using slot index 2 for entry and 3
// for exit gives entry 3, exit 4; a plain door in slot index 2 gives entry 3 and, by the fallback
// below, exit 3. If several slots match one side, the last wins.
DoorChannels ChannelsOf(const std::array<ChannelUse, 4>& layout, int door) {
  DoorChannels ch;
  for (int i = 0; i < 4; ++i) {
    if (layout[static_cast<size_t>(i)].door != door) continue;
    if (layout[static_cast<size_t>(i)].exit_side)
      ch.exit = i + 1;
    else
      ch.entry = i + 1;
  }
  // Without an exit slot the exit side reuses the entry channel; when entry is 0 both stay 0 and
  // every caller rejects the door.
  if (ch.exit == 0) ch.exit = ch.entry;
  return ch;
}

// The first reader of this door whose role matches is taken; a non-zero ReaderRole marks the exit
// reader.
const ReaderSnapshot* DoorReader(const ControllerSnapshot& c, int door_addr, bool exit) {
  for (const auto& r : c.readers)
    if (r.options.ParentDoor == door_addr && On(r.options.ReaderRole) == exit) return &r;
  return nullptr;
}

// 32 bytes of a 256-bit set, then their five collectors: bit ((k − 1) mod 7)
// of collector (k − 1) div 7 holds bit 7 of byte k.
void PutSet256(PacketBuilder& b, const Bits256& bits) {
  // Five collectors of 7 bits give 35 places for the 32 bytes.
  std::array<Collector, 5> collectors{};
  for (unsigned k = 0; k < 32; ++k) {
    // Byte k comes from word k/8 at shift 8·(k mod 8): byte 9 is bits 8…15 of bits[1], and its bit
    // 7 goes to collector 1, bit 2.
    const unsigned byte = static_cast<unsigned>((bits[k / 8] >> (8 * (k % 8))) & 0xFF);
    b.PutSplit(byte, collectors[k / 7], k % 7);
  }
  // The five collectors follow all 32 data bytes, in order.
  for (const auto& col : collectors) b.Put(col);
}

// A 16-bit value as low byte, high byte (7 bits each) with bits 7 and 15
// recorded in a collector.
void PutSplit16(PacketBuilder& b, unsigned v, Collector& col, unsigned bit7, unsigned bit15) {
  // For v = 0x1234, 0x34 and 0x12 are sent with both collector bits clear; callers pick distinct
  // bit positions so several values share one collector.
  b.PutSplit(v & 0xFF, col, bit7).PutSplit((v >> 8) & 0xFF, col, bit15);
}

// 48-bit card or code, least significant byte first.
uint8_t ByteOf(uint64_t v, unsigned k) { return static_cast<uint8_t>((v >> (8 * k)) & 0xFF); }

// Decimal text for log messages.
std::string Text(int v) { return std::to_string(v); }

}  // namespace

// --- Formulas

CommandString BuildDeleteAllOutputFormulas(uint16_t address) {
  // The single data byte is 127, the same marker BuildDeleteAllLogicFormulas sends in place of a
  // formula number.
  return PacketBuilder(Code::kDeleteAllOutputFormulas, address).Put(127).Finish();
}

CommandString BuildOutputFormula(uint16_t address, const TOutformulaData& f) {
  PacketBuilder b(Code::kOutputFormula, address);
  // Fields go out as address, measure unit, latency, active half-cycle, inactive half-cycle and
  // repeat count, with no range checks here.
  b.Put(ZeroBased(f.Addr)).Put(ZeroBased(f.MeasureUnit));
  b.Put(static_cast<unsigned>(f.Latency)).Put(static_cast<unsigned>(f.ActHalfCycle));
  b.Put(static_cast<unsigned>(f.InActHalfCycle)).Put(static_cast<unsigned>(f.RepeatCount));
  return b.Finish();
}

CommandString BuildDeleteAllLogicFormulas(uint16_t address) {
  // The logic-formula code itself, with 127 as formula number and five zero bytes, the same length
  // as a formula packet from BuildLogicFormula.
  return PacketBuilder(Code::kLogicFormula, address).Put(127).Zeros(5).Finish();
}

// Maps one formula input to a one-byte code in separate ranges: zones from 0, outputs from 0x20,
// groups n + 49, readers from 0x40, controller parameters below 128 as 128 + parameter, and
// another formula as its Addr + 71. Group 2 gives 51, parameter 5 gives 133, and a formula with ID
// 300 and Addr 3 gives 74. 127 means no input, used for n ≤ 0, unknown types and unresolved
// formulas.
unsigned LogicSourceCode(int n, int type, int parameter, std::span<const TLogformulaData> all) {
  if (n <= 0) return 127;
  switch (type) {
    case kZone:
      return ZeroBased(n);
    case kOutput:
      return 0x20 + ZeroBased(n);
    case kGroup:
      return static_cast<unsigned>(n) + 49;
    case kReader:
      return 0x40 + ZeroBased(n);
    case kController: {
      if (parameter < 0) return 127;  // a negative number would wrap into a formula code
      // Codes reach 255 and need 8 bits; BuildLogicFormula keeps bit 7 in its collector.
      if (parameter < 128) return static_cast<unsigned>(parameter) + 128;
      // A parameter of 128 or more is taken as the ID of another logic formula.
      const TLogformulaData* f = LogicById(all, parameter);
      return f ? static_cast<unsigned>(f->Addr) + 71 : 127;
    }
    default:
      return 127;
  }
}

CommandString BuildLogicFormula(uint16_t address, const TLogformulaData& f,
                                std::span<const TLogformulaData> all) {
  // A code of 127 marks an absent input, which decides below whether the operator joining it is
  // sent.
  const unsigned s1 = LogicSourceCode(f.SourceAddr1, f.SourceType1, f.Param1, all);
  const unsigned s2 = LogicSourceCode(f.SourceAddr2, f.SourceType2, f.Param2, all);
  const unsigned s3 = LogicSourceCode(f.SourceAddr3, f.SourceType3, f.Param3, all);
  PacketBuilder b(Code::kLogicFormula, address);
  b.Put(ZeroBased(f.Addr));
  // Op1 is sent only when input 2 exists and Op2 only when input 3 exists; Op1 = 2, Op2 = 1 with
  // Invert2 set gives 0x02 | 0x04 | 0x20 = 0x26. Bits 4…6 invert the single inputs.
  b.Put((s2 == 127 ? 0u : static_cast<unsigned>(f.Op1) & 3) |
        (s3 == 127 ? 0u : (static_cast<unsigned>(f.Op2) * 4) & 0x0C) | (On(f.Invert1) ? 0x10u : 0) |
        (On(f.Invert2) ? 0x20u : 0) | (On(f.Invert3) ? 0x40u : 0));
  Collector col;
  // Collector bit 0 inverts the whole formula; bits 1…3 carry bit 7 of the three source codes.
  col.Set(0, On(f.Invert));
  b.PutSplit(s1, col, 1).PutSplit(s2, col, 2).PutSplit(s3, col, 3).Put(col);
  return b.Finish();
}

void PrepareOutputFormulas(const ControllerSnapshot& c, CommandBlock& out) {
  // The delete-all goes first, so the controller ends with only the formulas appended after it.
  out.Append(BuildDeleteAllOutputFormulas(c.address));
  for (const auto& f : c.output_formulas) out.Append(BuildOutputFormula(c.address, f));
}

void PrepareLogicFormulas(const ControllerSnapshot& c, CommandBlock& out) {
  // Delete-all first, as for output formulas.
  out.Append(BuildDeleteAllLogicFormulas(c.address));
  // Formulas outside 1…kMaxFormulaAddr are not sent, and LogicById ignores them the same way.
  for (const auto& f : c.logic_formulas)
    if (In(f.Addr, 1, kMaxFormulaAddr))
      out.Append(BuildLogicFormula(c.address, f, c.logic_formulas));
}

// --- Interlock cards and pin codes

namespace {

// Whether the controller receives interlock card lists at all.
bool TakesCardLists(const ControllerSnapshot& c) {
  // Only types 0…3 with the new option format; for others CollectInterlockCards finds no card and
  // marks every card interlock missing.
  return In(c.type, 0, 3) && NewOptionFormat(c.type, c.version);
}

}  // namespace

InterlockCards CollectInterlockCards(const ControllerSnapshot& c, const NetworkSnapshot& n) {
  InterlockCards result;
  // Each interlock starts with no position and not missing; only card interlocks change either.
  result.position.assign(c.interlocks.size(), std::nullopt);
  result.card_missing.assign(c.interlocks.size(), false);
  // The card position does not decide whether an interlock applies: ask
  // with every position taken.
  InterlockCards probe;
  // Setting every position to 0 lets the card check in EncodeInterlock pass, so the probe tests
  // only the remaining conditions.
  probe.position.assign(c.interlocks.size(), 0u);
  // Computed once and shared by every EncodeInterlock call in the loop.
  const auto layout = ChannelLayout(c.doors);
  for (size_t i = 0; i < c.interlocks.size(); ++i) {
    const TInterlockData& il = c.interlocks[i];
    // Class 3 is door codes 115…118, whose EvParam1 names a card.
    if (InterlockSourceClass(il.SourceType, il.MsgID) != 3) continue;
    if (!EncodeInterlock(c, i, probe, layout)) continue;
    const uint64_t* card = nullptr;
    if (TakesCardLists(c) && n.cards) {
      // EvParam1 is looked up as a key of the network's card map.
      const auto it = n.cards->find(il.EvParam1);
      if (it != n.cards->end()) card = &it->second;
    }
    if (!card) {
      result.card_missing[i] = true;
      continue;
    }
    // Equal card values share one position, so two interlocks naming the same card use one slot.
    const auto at = std::find(result.cards.begin(), result.cards.end(), *card);
    if (at != result.cards.end()) {
      result.position[i] = static_cast<unsigned>(at - result.cards.begin());
    } else if (result.cards.size() < kInterlockCardSlots) {
      result.position[i] = static_cast<unsigned>(result.cards.size());
      result.cards.push_back(*card);
    } else {
      result.card_missing[i] = true;
    }
  }
  return result;
}

CommandString BuildInterlockCardList(uint16_t address, unsigned group,
                                     std::span<const uint64_t> cards, bool long_codes) {
  // 48 set bits fill card places past the end of the list.
  constexpr uint64_t kEmpty = 0xFFFFFFFFFFFFull;
  std::array<uint64_t, 4> four{kEmpty, kEmpty, kEmpty, kEmpty};
  // Group g carries cards 4g…4g+3: group 1 takes cards[4…7], padding what the list lacks.
  for (size_t k = 0; k < 4; ++k)
    if (4 * group + k < cards.size()) four[k] = cards[4 * group + k];
  PacketBuilder b(Code::kInterlockCardList, address);
  b.Put(group);
  // Each pair of cards shares a collector: bits 0…2 hold bit 7 of the first card's bytes 0…2, bits
  // 3…5 those of the second card.
  for (size_t pair = 0; pair < 2; ++pair) {
    Collector col;
    for (unsigned k = 0; k < 2; ++k)
      for (unsigned j = 0; j < 3; ++j) b.PutSplit(ByteOf(four[2 * pair + k], j), col, 3 * k + j);
    // Bit 6 of the second collector flags that the long-code part follows.
    if (pair == 1) col.Set(6, long_codes);
    b.Put(col);
  }
  // Long codes append bytes 3…5 of each card in the same pair layout, so short packets carry
  // 24-bit codes and long ones 48-bit codes.
  if (long_codes) {
    for (size_t pair = 0; pair < 2; ++pair) {
      Collector col;
      for (unsigned k = 0; k < 2; ++k)
        for (unsigned j = 3; j < 6; ++j)
          b.PutSplit(ByteOf(four[2 * pair + k], j), col, 3 * k + (j - 3));
      b.Put(col);
    }
  }
  return b.Finish();
}

void PrepareInterlockCardLists(const ControllerSnapshot& c, const NetworkSnapshot& n,
                               CommandBlock& out) {
  const InterlockCards cards = CollectInterlockCards(c, n);
  const bool long_codes = LongCodes(n, c);
  // Every one of the kInterlockCardSlots/4 groups is sent, even when few or no cards were
  // collected.
  for (unsigned g = 0; g < kInterlockCardSlots / 4; ++g)
    out.Append(BuildInterlockCardList(c.address, g, cards.cards, long_codes));
}

CommandString BuildPinCodes(uint16_t address, unsigned group,
                            const std::array<uint32_t, kPinSlots>& slots, bool long_codes) {
  // Group g covers slots 4g…4g+3; short codes are cut to 16 bits, so an empty slot 0xFFFFFFFF
  // becomes 0xFFFF.
  std::array<uint32_t, 4> v{};
  for (size_t k = 0; k < 4; ++k) {
    v[k] = slots[4 * group + k];
    if (!long_codes) v[k] &= 0xFFFF;
  }
  PacketBuilder b(Code::kPinCodes, address);
  b.Put(group);
  Collector low;
  // For the first three codes both bytes use the collector (bits 2k and 2k+1); the fourth code's
  // high byte goes out as 7 bits and its bit 15 in the byte after the collector, so the collector
  // uses exactly bits 0…6.
  for (unsigned k = 0; k < 4; ++k) {
    b.PutSplit(v[k] & 0xFF, low, 2 * k);
    if (k < 3)
      b.PutSplit((v[k] >> 8) & 0xFF, low, 2 * k + 1);
    else
      b.Put((v[k] >> 8) & 0x7F);
  }
  b.Put(low);
  // Bit 0 is bit 15 of the fourth code; bit 1 flags that long codes follow.
  b.Put(((v[3] >> 15) & 1) | (long_codes ? 2u : 0));
  // Long codes repeat the layout for bytes 2 and 3 of each code, with bit 31 of the fourth code in
  // the final byte.
  if (long_codes) {
    Collector high;
    for (unsigned k = 0; k < 4; ++k) {
      b.PutSplit((v[k] >> 16) & 0xFF, high, 2 * k);
      if (k < 3)
        b.PutSplit((v[k] >> 24) & 0xFF, high, 2 * k + 1);
      else
        b.Put((v[k] >> 24) & 0x7F);
    }
    b.Put(high);
    b.Put((v[3] >> 31) & 1);
  }
  return b.Finish();
}

void PreparePinCodes(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out,
                     PreparationLog& log) {
  std::array<uint32_t, kPinSlots> slots;
  // Slots without a pin code hold all ones.
  slots.fill(0xFFFFFFFFu);
  for (const auto& pin : c.pin_codes) {
    if (!In(pin.PinAddr, 1, static_cast<int>(kPinSlots))) {
      log.push_back("TTarvoSCA.PrepareMDPinCodes: controller " + Text(c.address) + ": PinAddr " +
                    Text(pin.PinAddr) + " has no slot (1 … 16); pin code skipped");
      continue;
    }
    // PinAddr n fills slot n − 1; a later entry with the same PinAddr overwrites an earlier one.
    slots[static_cast<size_t>(pin.PinAddr - 1)] = static_cast<uint32_t>(pin.PinValue);
  }
  const bool long_codes = LongCodes(n, c);
  // All kPinSlots/4 groups go out, so every slot is written even with no pin codes in the
  // snapshot.
  for (unsigned g = 0; g < kPinSlots / 4; ++g)
    out.Append(BuildPinCodes(c.address, g, slots, long_codes));
}

// --- Interlocks

std::optional<int> InterlockSourceClass(int type, int code) {
  // Classes sort source events by the extra data EncodeInterlock checks: 0 none, 1 a parameter
  // 1…127, 2 a logic formula, 3 a card position, 4 a parameter 1…16, 5 two parameters 1…64, 6 a
  // parameter up to 64, 7 a parameter 1…8 and one below 64; 8 is not checked there. nullopt means
  // the type/code pair cannot be a source.
  if (type == kOutput || type == kGroup)
    return OutputEvent(code) ? std::optional<int>(0) : std::nullopt;
  if (IsDoorType(type)) {
    // The code must first map to a controller event; 136, 137 and 140 then fall to class 0, while
    // 138, 139 and 141, which carry a parameter, are class 8.
    if (!DoorEvent(code)) return std::nullopt;
    if (In(code, 81, 83) || code == 99) return 4;
    if (In(code, 115, 118)) return 3;
    if (code == 123 || code == 124 || code == 138 || code == 139 || code == 141) return 8;
    return 0;
  }
  if (type == kController) {
    if (In(code, 20, 22)) return 7;
    if (code == 10 || code == 11) return 6;
    if (code == 19) return 5;
    if (code == 16 || code == 17) return 2;
    if (code == 14 || code == 15) return 1;
    if (code == 5) return 0;
    return std::nullopt;
  }
  if (IsZoneType(type)) return ZoneEvent(code) ? std::optional<int>(0) : std::nullopt;
  if (type == kPartition) return PartitionEvent(code) ? std::optional<int>(0) : std::nullopt;
  return std::nullopt;
}

// Classes sort actions by the data they need: 1 ActTime below 128 (zones, partitions), 2 an output
// formula (output action 1), 3 ActTime below 64 (reader actions 0, 1), 4 two parameters 1…64, 5 a
// parameter 1…8, 6 a parameter 1…8 and one below 64; 0 and 7 need nothing. Each type also limits
// its actions, e.g. a gate accepts 0…2, 4 and 5.
std::optional<int> InterlockDestinationClass(int type, int action) {
  if (type == kOutput || type == kGroup) {
    if (action == 1) return 2;
    if (action == 0 || action == 2 || action == 3) return 0;
    return std::nullopt;
  }
  if (type == kDoor) return In(action, 0, 3) ? std::optional<int>(0) : std::nullopt;
  if (type == kGate)
    return In(action, 0, 2) || action == 4 || action == 5 ? std::optional<int>(0) : std::nullopt;
  if (type == kController) {
    switch (action) {
      case 0:
        return 4;
      case 1:
      case 2:
        return 5;
      case 3:
        return 6;
      case 4:
        return 0;
      case 5:
        return 7;
      default:
        return std::nullopt;
    }
  }
  if (IsZoneType(type) || type == kPartition)
    return In(action, 0, 1) ? std::optional<int>(1) : std::nullopt;
  if (type == kReader) {
    if (In(action, 0, 1)) return 3;
    if (In(action, 2, 3)) return 0;
    return std::nullopt;
  }
  // Turnstile actions 4…7 drive the exit channel; EncodeInterlock shifts them down by 4.
  if (type == kTurnstile) return In(action, 0, 7) ? std::optional<int>(0) : std::nullopt;
  return std::nullopt;
}

std::optional<InterlockEncoding> EncodeInterlock(const ControllerSnapshot& c, size_t index,
                                                 const InterlockCards& cards) {
  // Computes the channel layout itself; loops over many interlocks pass one shared layout instead.
  return EncodeInterlock(c, index, cards, ChannelLayout(c.doors));
}

std::optional<InterlockEncoding> EncodeInterlock(const ControllerSnapshot& c, size_t index,
                                                 const InterlockCards& cards,
                                                 const std::array<ChannelUse, 4>& layout) {
  // index must lie within c.interlocks.
  const TInterlockData& il = c.interlocks[index];
  const std::span<const TLogformulaData> logic = c.logic_formulas;
  const auto source_class = InterlockSourceClass(il.SourceType, il.MsgID);
  const auto dest_class = InterlockDestinationClass(il.DestType, il.TarvoAction);
  if (!source_class || !dest_class) return std::nullopt;
  const int code = il.MsgID;
  // Type 10 drops door sources and destinations, reader destinations, several controller sources
  // and actions, and treats groups and partitions differently.
  const bool type10 = c.type == 10;

  // Applicability by class.
  switch (*source_class) {
    case 1:
      if (!In(il.EvParam1, 1, 127)) return std::nullopt;
      break;
    case 2:
      if (!LogicById(logic, il.LogFormulaNo)) return std::nullopt;
      break;
    case 3:
      // The card branches below dereference cards.position[index] on the strength of this check.
      if (index >= cards.position.size() || !cards.position[index]) return std::nullopt;
      break;
    case 4:
      if (!In(il.EvParam1, 1, 16)) return std::nullopt;
      break;
    case 5:
      if (!In(il.EvParam1, 1, 64) || !In(il.EvParam2, 1, 64)) return std::nullopt;
      break;
    case 6:
      if (il.EvParam1 > 64) return std::nullopt;
      break;
    case 7:
      if (!In(il.EvParam1, 1, 8) || il.EvParam2 >= 64) return std::nullopt;
      break;
    default:
      break;
  }
  // A condition formula must resolve here, which lets the dereference at the end go unchecked.
  if (On(il.HasCondition) && !LogicById(logic, il.CondFormula)) return std::nullopt;
  switch (*dest_class) {
    case 1:
      if (il.ActTime >= 128) return std::nullopt;
      break;
    case 2:
      if (!OutputFormulaByAddr(c.output_formulas, il.TarvoOutFlNo)) return std::nullopt;
      break;
    case 3:
      if (il.ActTime >= 64) return std::nullopt;
      break;
    case 4:
      if (!In(il.CmdParam1, 1, 64) || !In(il.CmdParam2, 1, 64)) return std::nullopt;
      break;
    case 5:
      if (!In(il.CmdParam1, 1, 8)) return std::nullopt;
      break;
    case 6:
      if (!In(il.CmdParam1, 1, 8) || il.CmdParam2 >= 64) return std::nullopt;
      break;
    default:
      break;
  }

  // action starts as the raw value; door, turnstile and controller destinations replace it below.
  InterlockEncoding e;
  e.action = static_cast<unsigned>(il.TarvoAction);
  const auto p1 = static_cast<unsigned>(il.EvParam1);
  const auto p2 = static_cast<unsigned>(il.EvParam2);

  // Source.
  const int st = il.SourceType;
  const unsigned src = ZeroBased(il.SourceAddr);
  // On type 10 a group source finds no branch below and is rejected by the kind check at the end.
  if (st == kOutput || (st == kGroup && !type10)) {
    e.source_kind = 2;
    // Groups are numbered after outputs, shifted by kOutputGroupOffset.
    e.source_number = src + (st == kGroup ? kOutputGroupOffset : 0);
    e.event = static_cast<unsigned>(OutputEvent(code));
  } else if (IsZoneType(st)) {
    e.source_kind = 1;
    e.source_number = src;
    e.event = static_cast<unsigned>(ZoneEvent(code));
  } else if (st == kPartition) {
    // Type 10 sends partitions as their own kind; other types send a partition as a zone numbered
    // 24 above its zero-based address.
    e.source_kind = type10 ? 7 : 1;
    e.source_number = type10 ? src : src + 24;
    e.event = static_cast<unsigned>(PartitionEvent(code));
  } else if (st == kController) {
    switch (code) {
      case 5:
        // Controller code 5 has kind 126 and sets no number or event.
        e.source_kind = 126;
        break;
      case 10:
      case 11:
        e.source_kind = 11;
        e.source_number = p1;
        e.event = code == 10 ? 0 : 1;
        break;
      case 19:
        e.source_kind = 6;
        e.source_number = p2;
        // Both parameters were checked in 1…64: EvParam1 = 3, EvParam2 = 7 give number 7, event 2.
        e.event = p1 - 1;
        break;
      case 14:
      case 15:
        if (type10) return std::nullopt;
        e.source_kind = 5;
        e.source_number = p1;
        e.event = code == 14 ? 1 : 0;
        break;
      case 16:
      case 17:
        if (type10) return std::nullopt;
        e.source_kind = 7;
        // Class 2 already made sure this formula resolves.
        e.source_number = ZeroBased(LogicById(logic, il.LogFormulaNo)->Addr);
        e.event = code == 16 ? 1 : 0;
        break;
      default:  // 20 … 22
        if (type10) return std::nullopt;
        e.source_kind = 12;
        // Codes 20, 21, 22 add 0x10, 0x20, 0x30: code 21 with EvParam1 = 3 gives number 2 + 0x20 =
        // 34.
        e.source_number = (p1 - 1) + static_cast<unsigned>(0x10 * (code - 19));
        e.event = p2;
        break;
    }
  } else if (IsDoorType(st) && !type10) {
    // The door must be in the snapshot and own at least an entry channel.
    const int door = DoorIndex(c, il.SourceAddr);
    if (door < 0) return std::nullopt;
    const DoorChannels ch = ChannelsOf(layout, door);
    if (ch.entry == 0) return std::nullopt;
    const bool entry_event = IsEntryReaderEvent(code);
    if (entry_event || IsExitReaderEvent(code)) {
      // Entry events take the entry reader, exit events the exit reader; without that reader the
      // interlock is dropped.
      const ReaderSnapshot* reader = DoorReader(c, il.SourceAddr, !entry_event);
      if (!reader) return std::nullopt;
      const unsigned r = ZeroBased(reader->options.Addr);
      e.source_kind = 3;
      e.source_number = r;
      switch (code) {
        case 81:
        case 82:
          e.source_kind = 9;
          // EvParam1 was checked in 1…16, so the event is 0…15.
          e.event = p1 - 1;
          break;
        case 83:
        case 99:
          e.source_kind = 10;
          e.event = p1 - 1;
          break;
        case 115:
        case 116:
          e.source_kind = 13;
          // Class 3 checked that this position is set.
          e.event = *cards.position[index];
          break;
        case 117:
        case 118:
          e.source_kind = 14;
          e.event = *cards.position[index];
          break;
        case 123:
        case 124:
          // Kinds 15…18 follow the low two bits of the reader's zero-based address; EvParam1
          // splits into a 7-bit number and the next 7 bits as event: 300 gives number 44, event 2.
          e.source_kind = 15 + (r & 3);
          e.source_number = p1 & 0x7F;
          e.event = (p1 >> 7) & 0x7F;
          break;
        case 142:
        case 143:
          e.event = 21;
          break;
        case 144:
        case 145:
          e.event = 22;
          break;
        case 146:
        case 147:
          e.event = 29;
          break;
        case 148:
        case 149:
          e.event = 23;
          break;
        default:
          e.event = static_cast<unsigned>(DoorEvent(code));
          break;
      }
    } else {
      // Codes 71…73 are exit-side events and use the exit channel; every other code uses the entry
      // channel.
      const unsigned channel = ZeroBased(In(code, 71, 73) ? ch.exit : ch.entry);
      e.source_kind = 4;
      e.source_number = channel;
      switch (code) {
        case 130:
          e.event = 22;
          break;
        case 131:
          e.event = 25;
          break;
        case 132:
          e.event = 24;
          break;
        case 133:
          e.event = 27;
          break;
        case 134:
          e.event = 26;
          break;
        case 135:
          e.event = 23;
          break;
        case 136:
        case 137:
        case 138:
        case 139:
        case 140:
        case 141: {
          // Codes 136/138 start at kind 19, 137/139 at 23, 140/141 at 27, plus the channel value,
          // so code 139 with channel 1 gives kind 24; only 138, 139 and 141 carry EvParam1, split
          // as for codes 123/124.
          const unsigned base = code == 136 || code == 138   ? 19
                                : code == 137 || code == 139 ? 23
                                                             : 27;
          e.source_kind = base + channel;
          const bool with_param = code == 138 || code == 139 || code == 141;
          e.source_number = with_param ? p1 & 0x7F : 0;
          e.event = with_param ? (p1 >> 7) & 0x7F : 0;
          break;
        }
        default:
          e.event = static_cast<unsigned>(DoorEvent(code));
          break;
      }
    }
  }

  // Destination.
  const int dt = il.DestType;
  const unsigned dst = ZeroBased(il.DestAddr);
  if (dt == kOutput || (dt == kGroup && !type10)) {
    e.dest_kind = 2;
    e.dest_number = dst + (dt == kGroup ? kOutputGroupOffset : 0);
    const TOutformulaData* f = OutputFormulaByAddr(c.output_formulas, il.TarvoOutFlNo);
    // Without a matching output formula the parameter is 0; class 2 already required one for
    // action 1.
    e.parameter = f ? ZeroBased(f->Addr) : 0;
  } else if (IsDoorType(dt) && !type10) {
    const int door = DoorIndex(c, il.DestAddr);
    if (door < 0) return std::nullopt;
    const DoorChannels ch = ChannelsOf(layout, door);
    if (ch.entry == 0) return std::nullopt;
    e.dest_kind = 4;
    e.dest_number = ZeroBased(ch.entry);
    // A turnstile action above 3 drives the exit channel: action 6 becomes action 2 there.
    if (c.doors[static_cast<size_t>(door)].DoorType == kTurnstile && il.TarvoAction > 3) {
      e.dest_number = ZeroBased(ch.exit);
      e.action = static_cast<unsigned>(il.TarvoAction - 4);
    }
  } else if (IsZoneType(dt)) {
    e.dest_kind = 1;
    e.dest_number = dst;
    // Class 1 limited ActTime below 128.
    e.parameter = static_cast<unsigned>(il.ActTime);
  } else if (dt == kPartition) {
    e.dest_kind = 7;
    e.dest_number = dst;
  } else if (dt == kReader && !type10) {
    e.dest_kind = 3;
    e.dest_number = dst;
    // For actions 0 and 1 ActTime was limited below 64; actions 2 and 3 send it as it stands.
    e.parameter = static_cast<unsigned>(il.ActTime);
  } else if (dt == kController) {
    const auto c1 = static_cast<unsigned>(il.CmdParam1);
    const auto c2 = static_cast<unsigned>(il.CmdParam2);
    switch (il.TarvoAction) {
      case 0:
        e.dest_kind = 5;
        // Class 4 checked both parameters in 1…64 before c1 − 1 is taken.
        e.action = c1 - 1;
        e.dest_number = c2;
        break;
      case 1:
      case 2:
      case 3:
        if (type10) return std::nullopt;
        e.dest_kind = 6;
        // Actions 1, 2, 3 are sent as 2, 3, 1; only action 3 carries CmdParam2.
        e.action = il.TarvoAction == 1 ? 2 : il.TarvoAction == 2 ? 3 : 1;
        e.dest_number = c1 - 1;
        if (il.TarvoAction == 3) e.parameter = c2;
        break;
      case 4:
        if (type10) return std::nullopt;
        e.dest_kind = 8;
        e.action = 0;
        break;
      default:  // 5
        if (type10) return std::nullopt;
        e.dest_kind = 8;
        // CmdParam1 splits like the door parameters: low 7 bits as number, next 7 as action.
        e.action = (c1 >> 7) & 0x7F;
        e.dest_number = c1 & 0x7F;
        break;
    }
  }
  // A kind still 0 means no branch above took the source or destination type, as for a door on a
  // type-10 controller.
  if (e.source_kind == 0 || e.dest_kind == 0) return std::nullopt;

  if (On(il.HasCondition)) {
    e.has_condition = true;
    e.inverted = On(il.InvertCondition);
    // Bit 7 marks inversion here; BuildInterlock masks it off and sends inversion as 0x20 of its
    // second byte.
    e.condition = ZeroBased(LogicById(logic, il.CondFormula)->Addr) + (e.inverted ? 0x80 : 0);
  }
  return e;
}

CommandString BuildDeleteAllInterlocks(uint16_t address) {
  // Two 127 bytes stand where BuildInterlock sends its two-byte index.
  return PacketBuilder(Code::kDeleteAllInterlocks, address).Put(127).Put(127).Finish();
}

CommandString BuildInterlock(uint16_t address, unsigned index, const InterlockEncoding& e) {
  PacketBuilder b(Code::kInterlock, address);
  // The index splits into 7 low and 4 high bits, so indices up to 2047 fit: 130 sends 2 then 1.
  b.Put(index & 0x7F);
  b.Put(((index >> 7) & 0x0F) | (e.has_condition ? 0x40 : 0) | (e.inverted ? 0x20 : 0));
  b.Put(e.source_number).Put(e.source_kind).Put(e.event);
  b.Put(e.dest_number).Put(e.dest_kind).Put(e.action).Put(e.parameter);
  // 127 marks no condition.
  b.Put(e.has_condition ? e.condition & 0x7F : 127);
  return b.Finish();
}

void PrepareInterlocks(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out,
                       PreparationLog& log) {
  out.Append(BuildDeleteAllInterlocks(c.address));
  const InterlockCards cards = CollectInterlockCards(c, n);
  const bool new_options = NewOptionFormat(c.type, c.version);
  const auto layout = ChannelLayout(c.doors);
  // Packets are numbered consecutively, so skipped interlocks leave no gaps in controller indices.
  unsigned sent = 0;
  for (size_t i = 0; i < c.interlocks.size(); ++i) {
    const TInterlockData& il = c.interlocks[i];
    // Only card interlocks can be marked; the message gives the 1-based interlock number.
    if (cards.card_missing[i]) {
      log.push_back("TTarvoSCA.PrepareMDInterlocks: controller " + Text(c.address) +
                    ": interlock " + Text(static_cast<int>(i + 1)) + " refers to card PassID " +
                    Text(il.EvParam1) + ", which is not among the cards sent; interlock skipped");
      continue;
    }
    const auto e = EncodeInterlock(c, i, cards, layout);
    if (!e) continue;
    if (!new_options) {
      // Old firmware holds only plain interlocks.
      const auto sc = InterlockSourceClass(il.SourceType, il.MsgID);
      const auto dc = InterlockDestinationClass(il.DestType, il.TarvoAction);
      // The old format takes source classes 0 and 1, destination classes 0…3 and no condition;
      // both optionals are engaged because EncodeInterlock succeeded.
      if (*sc > 1 || *dc > 3 || e->has_condition) continue;
    }
    // Once kMaxInterlocks packets are appended, the next applicable interlock is logged and the
    // loop ends.
    if (sent == kMaxInterlocks) {
      log.push_back("TTarvoSCA.PrepareMDInterlocks: controller " + Text(c.address) +
                    ": more than " + Text(kMaxInterlocks) +
                    " interlocks apply; the rest are not sent");
      break;
    }
    out.Append(BuildInterlock(c.address, sent++, *e));
  }
}

// --- Partitions, partition outputs, indication modules

namespace {

unsigned PartitionFlags(const TPartOpt& p) {
  // Bit 0 is always set; bits 1…5 follow the partition options.
  return 1u | (On(p.AutoArmAfterOut) ? 2u : 0) | (On(p.AutoDisarmAfterEntrance) ? 4u : 0) |
         (On(p.NeedAllZonesReady) ? 8u : 0) | (On(p.MonitoringEvents) ? 0x10u : 0) |
         (On(p.LastUserAutoArm) ? 0x20u : 0);
}

unsigned GuardMode(const TPartOpt& p) {
  // PIN plus proximity (2) outranks PIN only (1) in the low two bits.
  return (On(p.GuardPinProx)   ? 2u
          : On(p.GuardPinOnly) ? 1u
                               : 0) |
         (On(p.GuardProx) ? 4u : 0) | (On(p.GuardFromPC) ? 8u : 0);
}

// Bytes 8 … 10 of the type-10 forms: a 16-bit index split with a collector.
void PutIndex16(PacketBuilder& b, unsigned index) {
  Collector col;
  // Collector bits 0 and 1 hold bit 7 of the two index bytes.
  PutSplit16(b, index, col, 0, 1);
  b.Put(col);
}

template <typename T>
const T* SnapshotByAddr(std::span<const T> items, int addr) {
  for (const T& item : items)
    if (item.options.Addr == addr) return &item;
  return nullptr;
}

template <typename T>
std::vector<const T*> SortedByAddr(std::span<const T> items, int lo, int hi) {
  // Keeps items with Addr in lo…hi, sorts by Addr and drops later repeats; the stable sort makes
  // the first in input order win. The pointers refer into items, which must outlive the result.
  std::vector<const T*> out;
  for (const T& item : items)
    if (In(item.options.Addr, lo, hi)) out.push_back(&item);
  std::stable_sort(out.begin(), out.end(),
                   [](const T* a, const T* b) { return a->options.Addr < b->options.Addr; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const T* a, const T* b) { return a->options.Addr == b->options.Addr; }),
            out.end());
  return out;
}

// Each device type has its own range: zones 1…15 from 0, outputs 1…8 from 0x20, doors 1…4 from
// 0x50, partitions 1…8 from 0x60; any other type or number gives 127, an empty slot.
unsigned IndicationSlot(int type, int n) {
  switch (type) {
    case 1:  // zone
      return In(n, 1, 15) ? ZeroBased(n) : 127;
    case 2:  // partition-controlled output
      return In(n, 1, 8) ? 0x20 + ZeroBased(n) : 127;
    case 3:  // door
      return In(n, 1, 4) ? 0x50 + ZeroBased(n) : 127;
    case 4:  // partition
      return In(n, 1, 8) ? 0x60 + ZeroBased(n) : 127;
    default:
      return 127;
  }
}

}  // namespace

CommandString BuildPartition(uint16_t address, int number, const PartitionSnapshot* ps) {
  // The zero-based partition number is masked to 3 bits.
  auto b = PacketBuilder::Extended(1, address);
  b.Put(ZeroBased(number) & 7);
  // A null snapshot sends an empty partition: no zones, doors or readers, flags 0 and both PIN
  // codes 0xFFFF.
  const TPartOpt* p = ps ? &ps->options : nullptr;
  const auto zones = p ? static_cast<unsigned>(p->Zones) : 0u;
  const auto arm = p ? static_cast<unsigned>(p->PinCodeArm) : 0xFFFFu;
  const auto disarm = p ? static_cast<unsigned>(p->PinCodeDisarm) : 0xFFFFu;
  b.Put(p ? PartitionFlags(*p) : 0);
  Collector col;
  // Collector bits 0 and 1 serve the zones, 3 and 4 the arm code, 5 and 6 the disarm code; bit 2
  // stays clear.
  PutSplit16(b, zones, col, 0, 1);
  b.Put(p ? static_cast<unsigned>(p->Doors) & 0x0F : 0);
  PutSplit16(b, arm, col, 3, 4);
  PutSplit16(b, disarm, col, 5, 6);
  b.Put(col);
  b.Put(p ? static_cast<unsigned>(p->ControlReaders) & 0x0F : 0);
  b.Put(p ? GuardMode(*p) : 0);
  return b.Finish();
}

CommandString BuildPartitionExtended(uint16_t address, const PartitionSnapshot& ps) {
  const TPartOpt& p = ps.options;
  auto b = PacketBuilder::Extended(17, address);
  // Partitions are addressed by a 16-bit index; zone membership goes separately in
  // BuildPartitionZones.
  PutIndex16(b, ZeroBased(p.Addr));
  b.Put(PartitionFlags(p)).Put(static_cast<unsigned>(p.Doors) & 0x0F);
  Collector col;
  PutSplit16(b, static_cast<unsigned>(p.PinCodeArm), col, 1, 2);
  PutSplit16(b, static_cast<unsigned>(p.PinCodeDisarm), col, 3, 4);
  b.Put(col);
  b.Put(static_cast<unsigned>(p.ControlReaders) & 0x0F).Put(GuardMode(p));
  return b.Finish();
}

CommandString BuildPartitionZones(uint16_t address, const PartitionSnapshot& ps) {
  auto b = PacketBuilder::Extended(18, address);
  PutIndex16(b, ZeroBased(ps.options.Addr));
  b.Zeros(3);
  constexpr unsigned kLastZoneIndex = 254;
  // 254 goes out as 0x7E then 1.
  b.Put(kLastZoneIndex & 0x7F).Put((kLastZoneIndex >> 7) & 1);
  PutSet256(b, ps.zone_set);
  return b.Finish();
}

CommandString BuildPartitionOutput(uint16_t address, int number,
                                   const PartitionOutputSnapshot* os) {
  auto b = PacketBuilder::Extended(2, address);
  b.Put(ZeroBased(number) & 7);
  if (!os) {
    // A missing output: no controlling output and every value 0.
    b.Put(0).Put(31).Zeros(10);
    return b.Finish();
  }
  const TPCNOpt& o = os->options;
  const bool controlled = In(o.ControlOutNo, 1, 30);
  // Bit 0 marks a controlling output 1…30, bits 1…4 the control program number.
  b.Put((controlled ? 1u : 0) + (static_cast<unsigned>(o.ControlProgramNo) & 0x0F) * 2);
  // 31 stands for no controlling output.
  b.Put(controlled ? ZeroBased(o.ControlOutNo) : 31);
  b.Put(static_cast<unsigned>(o.Doors) & 0x0F);
  b.Put(ZeroBased(o.MeasureUnit) & 7);
  Collector col;
  // Collector bits 0…3 hold bit 7 of the zone and repeat-count bytes; half-cycles and latency are
  // cut to 7 bits.
  PutSplit16(b, static_cast<unsigned>(o.Zones), col, 0, 1);
  PutSplit16(b, static_cast<unsigned>(o.RepeatCount), col, 2, 3);
  b.Put(static_cast<unsigned>(o.ActHalfCycle) & 0x7F);
  b.Put(static_cast<unsigned>(o.InActHalfCycle) & 0x7F);
  b.Put(static_cast<unsigned>(o.Latency) & 0x7F);
  b.Put(col);
  return b.Finish();
}

CommandString BuildPartitionOutputExtended(uint16_t address, const PartitionOutputSnapshot& os) {
  const TPCNOpt& o = os.options;
  auto b = PacketBuilder::Extended(22, address);
  b.Put(ZeroBased(o.Addr) & 7).Put(0);
  // The controlled bit is always set; PreparePartitionOutputs sends this form only for
  // ControlOutNo 1…256, whose zero-based value needs 8 bits, hence the extra byte.
  b.Put(1 + (static_cast<unsigned>(o.ControlProgramNo) & 0x0F) * 2);
  const unsigned out = ZeroBased(o.ControlOutNo);
  b.Put(out & 0x7F).Put((out >> 7) & 1);
  b.Put(ZeroBased(o.MeasureUnit) & 7);
  Collector col;
  PutSplit16(b, static_cast<unsigned>(o.RepeatCount), col, 0, 1);
  // Unlike the basic form, half-cycles and latency keep 8 bits, with bit 7 in collector bits 2…4.
  b.PutSplit(static_cast<unsigned>(o.ActHalfCycle) & 0xFF, col, 2);
  b.PutSplit(static_cast<unsigned>(o.InActHalfCycle) & 0xFF, col, 3);
  b.PutSplit(static_cast<unsigned>(o.Latency) & 0xFF, col, 4);
  b.Put(col);
  PutSet256(b, os.zone_set);
  return b.Finish();
}

CommandString BuildIndicationModule(uint16_t address, int number, const TIndModuleOpt* m) {
  auto b = PacketBuilder::Extended(3, address);
  b.Put(ZeroBased(number) & 7);
  if (!m) {
    // An empty module: no controlling output (31 in bits 1…5) and eight empty slots.
    b.Put(2 * 31);
    for (int k = 0; k < 8; ++k) b.Put(127);
    return b.Finish();
  }
  const bool controlled = In(m->ControlOutNo, 1, 30);
  // Bit 0 marks a controlling output 1…30; the upper bits hold its zero-based number, or 31.
  b.Put((controlled ? 1u : 0) + 2 * (controlled ? ZeroBased(m->ControlOutNo) : 31u));
  const int16_t types[] = {m->DevType1, m->DevType2, m->DevType3, m->DevType4,
                           m->DevType5, m->DevType6, m->DevType7, m->DevType8};
  const int16_t numbers[] = {m->DevNo1, m->DevNo2, m->DevNo3, m->DevNo4,
                             m->DevNo5, m->DevNo6, m->DevNo7, m->DevNo8};
  for (int k = 0; k < 8; ++k) b.Put(IndicationSlot(types[k], numbers[k]));
  return b.Finish();
}

void PreparePartitions(const ControllerSnapshot& c, CommandBlock& out) {
  const std::span<const PartitionSnapshot> parts = c.partitions;
  if (c.type == 10) {
    // Type 10 sends every partition 1…255 present, then zone sets only for partitions with at
    // least one zone bit.
    const auto sorted = SortedByAddr(parts, 1, 255);
    for (const auto* p : sorted) out.Append(BuildPartitionExtended(c.address, *p));
    for (const auto* p : sorted)
      if (AnyBit(p->zone_set)) out.Append(BuildPartitionZones(c.address, *p));
    return;
  }
  // Other types always get eight packets, absent partitions sent empty.
  for (int p = 1; p <= 8; ++p) out.Append(BuildPartition(c.address, p, SnapshotByAddr(parts, p)));
}

void PreparePartitionOutputs(const ControllerSnapshot& c, CommandBlock& out) {
  const std::span<const PartitionOutputSnapshot> outs = c.partition_outputs;
  if (c.type == 10) {
    // On type 10 only outputs 1…8 with a controlling output 1…256 are sent.
    for (const auto* o : SortedByAddr(outs, 1, 8))
      if (In(o->options.ControlOutNo, 1, 256))
        out.Append(BuildPartitionOutputExtended(c.address, *o));
    return;
  }
  // Eight packets always; an absent output goes with every value 0.
  for (int o = 1; o <= 8; ++o)
    out.Append(BuildPartitionOutput(c.address, o, SnapshotByAddr(outs, o)));
}

void PrepareIndicationModules(const ControllerSnapshot& c, CommandBlock& out) {
  // Three module slots always go out; the first entry with a matching Addr is used.
  for (int m = 1; m <= 3; ++m) {
    const TIndModuleOpt* found = nullptr;
    for (const auto& module : c.indication_modules)
      if (module.Addr == m) {
        found = &module;
        break;
      }
    out.Append(BuildIndicationModule(c.address, m, found));
  }
}

// --- OPS users

void GrantOpsPartition(OpsPartitionSets& sets, int part_addr, bool can_arm, bool can_disarm) {
  // Partitions 1 … 255 only: 0 and below have no bit.
  if (!In(part_addr, 1, 255) || !can_arm) return;
  // Disarm is granted only alongside arm, so a disarm-only item grants nothing.
  SetBit(sets.arm, ZeroBased(part_addr));
  if (can_disarm) SetBit(sets.disarm, ZeroBased(part_addr));
}

OpsPartitionSets OpsSetsOf(std::span<const TOPSGroupItemData> items, int32_t group_id,
                           int16_t network, int16_t controller) {
  // Bits accumulate over every item of this group, network and controller.
  OpsPartitionSets sets;
  for (const auto& item : items)
    if (item.ID == group_id && item.QMNetAddr == network && item.QMAddr == controller)
      GrantOpsPartition(sets, item.PartAddr, On(item.CanArm), On(item.CanDisarm));
  return sets;
}

namespace {

// Card bytes 0…5, with their bit 7 in collector bits 0…5.
void PutCode48(PacketBuilder& b, uint64_t card) {
  Collector col;
  for (unsigned k = 0; k < 6; ++k) b.PutSplit(ByteOf(card, k), col, k);
  b.Put(col);
}

// Same extraction as PutSet256; byte 0 holds the bits of the eight lowest partitions.
unsigned SetByte(const Bits256& bits, unsigned k) {
  return static_cast<unsigned>((bits[k / 8] >> (8 * (k % 8))) & 0xFF);
}

}  // namespace

CommandString BuildOpsUser(uint16_t address, uint64_t card, const OpsPartitionSets& sets) {
  auto b = PacketBuilder::Extended(9, address);
  PutCode48(b, card);
  Collector col;
  // The basic form covers only those eight partitions, and its disarm byte is masked by the arm
  // byte.
  b.PutSplit(SetByte(sets.arm, 0), col, 0);
  b.PutSplit(SetByte(sets.arm, 0) & SetByte(sets.disarm, 0), col, 1);
  // Five zero bytes follow the collector.
  b.Put(col).Zeros(5);
  return b.Finish();
}

// Sends the full 256-bit arm and disarm sets after the card.
CommandString BuildOpsUserExtended(uint16_t address, uint64_t card, const OpsPartitionSets& sets) {
  auto b = PacketBuilder::Extended(19, address);
  PutCode48(b, card);
  PutSet256(b, sets.arm);
  PutSet256(b, sets.disarm);
  return b.Finish();
}

// Removes one user, named by card.
CommandString BuildDeleteOpsUser(uint16_t address, uint64_t card) {
  auto b = PacketBuilder::Extended(8, address);
  PutCode48(b, card);
  return b.Finish();
}

void PrepareOpsUsers(const ControllerSnapshot& c, std::span<const TOPSUserData> users,
                     CommandBlock& out) {
  // Controllers without OPS support get nothing, not even the delete-all.
  if (!OpsUserCapable(c)) return;
  out.Append(BuildDeleteAllOpsUsers(c.address));
  // With no OPS groups only the delete-all goes out.
  if (c.ops_groups.empty()) return;
  for (const auto& user : users) {
    const auto it = c.ops_groups.find(user.GroupID);
    // Users whose group has no partition sets on this controller are skipped.
    if (it == c.ops_groups.end()) continue;
    out.Append(c.type == 10 ? BuildOpsUserExtended(c.address, user.CardNo, it->second)
                            : BuildOpsUser(c.address, user.CardNo, it->second));
  }
}

// --- Anti-passback zones

CommandString BuildAntiPassbackZones(const ControllerSnapshot& c, const NetworkSnapshot& n) {
  const auto& o = c.options;
  // Four-zone controllers get zones 3 and 4 appended at the end.
  const bool four = c.four_zone_capable;
  // c.zones must hold four entries when four-zone capable, two otherwise.
  const auto zone = [&](size_t k) { return static_cast<unsigned>(c.zones[k].number); };
  PacketBuilder b(Code::kAntiPassbackZone, c.address);
  Collector col12;
  // Bits 4…6 are set; bits 0…3 hold bit 7 of the two zone numbers' bytes.
  for (unsigned bit = 4; bit <= 6; ++bit) col12.Set(bit);  // the fixed 0x70
  PutSplit16(b, zone(0), col12, 0, 1);
  PutSplit16(b, zone(1), col12, 2, 3);
  b.Put(col12);
  // One byte per channel flag, 5 bits each.
  for (const uint8_t flag : c.channel_flags) b.Put(flag & 0x1Fu);
  b.Put(four ? 16 : 0);
  b.Put(c.zones[0].global_index & 0x7Fu).Put(c.zones[1].global_index & 0x7Fu);
  // 0x10 is set when APB fault checking is off.
  b.Put((On(o.LocalAPBUsed) ? 1 : 0) | (On(o.GlobalAPBUsed) ? 2 : 0) | (On(o.NightReset) ? 4 : 0) |
        (On(o.UseTMAPB) ? 8 : 0) | (!n.check_apb_fault ? 0x10 : 0) | (n.enhanced_apb ? 0x20 : 0));
  const auto tm = static_cast<unsigned>(o.TMAPBTime);
  // TMAPBTime goes out as 11 bits: 1000 gives 104 then 7.
  b.Put(tm & 0x7F).Put((tm >> 7) & 0x0F);
  if (four) {
    Collector col34;
    PutSplit16(b, zone(2), col34, 0, 1);
    PutSplit16(b, zone(3), col34, 2, 3);
    b.Put(c.zones[2].global_index & 0x7Fu).Put(c.zones[3].global_index & 0x7Fu);
    b.Put(col34);
  }
  return b.Finish();
}

CommandString BuildZoneControllerSet(uint16_t address, const ApbZoneSlot& zone) {
  PacketBuilder b(Code::kZoneControllerSet, address);
  // Zone number as 14 bits, then a zero byte.
  b.Put14(zone.number).Put(0);
  Collector col;
  // The 64-bit controller set: bytes 0…6 with bit 7 in the collector, then byte 7 as 7 bits and
  // bit 63 as its own byte.
  for (unsigned k = 0; k < 7; ++k) b.PutSplit(ByteOf(zone.controller_set, k), col, k);
  b.Put(col);
  b.Put(ByteOf(zone.controller_set, 7) & 0x7F);
  b.Put(static_cast<unsigned>(zone.controller_set >> 63));
  return b.Finish();
}

void PrepareAntiPassback(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out) {
  out.Append(BuildAntiPassbackZones(c, n));
  // One controller-set packet per zone, four or two, after the zone packet.
  const size_t zones = c.four_zone_capable ? 4 : 2;
  for (size_t k = 0; k < zones; ++k) out.Append(BuildZoneControllerSet(c.address, c.zones[k]));
}

}  // namespace kavrin::command
