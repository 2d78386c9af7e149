/*
 * Encodes one controller's hardware configuration as command strings: controller and extra
 * options, inputs, outputs, output groups, readers and passage channels. Controller type and
 * firmware version pick the old or new option format and which commands are sent at all.
 * EventBufferCapacity derives the event-buffer size sent in the extra options. PrepareHardware
 * sets the order per type, hands formulas, PIN codes, partitions and interlocks to other
 * preparers, and always ends with a reset of device states. Only the snapshots are read, never the
 * model.
 */
#include "driver/command/hardware_commands.h"

#include <algorithm>

#include "driver/command/automation_commands.h"
#include "driver/command/command_builders.h"

namespace kavrin::command {
namespace {

// DoorType values of doors, gates and turnstiles.
constexpr int kDoor = 3;
constexpr int kGate = 4;
constexpr int kTurnstile = 22;

// Any nonzero flag counts as set.
constexpr bool On(int16_t flag) { return flag != 0; }

// One-based number to its zero-based field, or 31 (none) for 0 and below.
constexpr unsigned OrNone(int number) { return number > 0 ? ZeroBased(number) : 31u; }

// Returns the first item with that Addr, so later duplicates are ignored. On no match it returns
// null, and the builders then send their defaults for an absent item.
template <typename T>
const T* ByAddr(std::span<const T> items, int addr) {
  for (const T& item : items)
    if (item.Addr == addr) return &item;
  return nullptr;
}

const ReaderSnapshot* ReaderByAddr(std::span<const ReaderSnapshot> readers, int addr) {
  for (const auto& r : readers)
    if (r.options.Addr == addr) return &r;
  return nullptr;
}

// The door's reader on one side: ReaderRole clear is the entry reader.
const ReaderSnapshot* DoorReader(std::span<const ReaderSnapshot> readers, int door_addr,
                                 bool exit) {
  // Picks the first reader of that door whose role matches the side asked for.
  for (const auto& r : readers)
    if (r.options.ParentDoor == door_addr && On(r.options.ReaderRole) == exit) return &r;
  return nullptr;
}

// --- Event-buffer capacity tables, by BaseType 0 … 5.
constexpr int64_t kMemory[] = {2400, 28336, 122256, 489168, 978336, 1956672};
// Memory by BaseType, used instead of kMemory for firmware below 512 without the extended layout.
constexpr int64_t kMemoryBefore512[] = {2400, 28638, 122846, 491486, 491486, 491486};
// Upper bounds on the capacity, chosen by code size (6 or otherwise) and BaseType.
constexpr int64_t kLimit3[] = {250, 3542, 15282, 61146, 122290, 244580};
constexpr int64_t kLimit6[] = {250, 2576, 11114, 44469, 88938, 177876};
// Part of the extended-layout AL and TZ cost that memory absorbs free.
constexpr int64_t kExtOverflowFree[] = {0, 0, 8664, 34656, 69312, 138624};

// --- Supported firmware versions by hardware type.
constexpr auto kQmVersions = [] {
  // Holds 21 + 18 + 10 = 49 versions, filling the array exactly.
  std::array<int32_t, 49> v{};
  size_t i = 0;
  for (int32_t x = 284; x <= 304; ++x) v[i++] = x;
  for (int32_t x = 551; x <= 568; ++x) v[i++] = x;
  for (int32_t x = 572; x <= 581; ++x) v[i++] = x;
  return v;
}();
constexpr int32_t kSxVersions[] = {525, 526, 527, 528, 532, 533, 534, 535, 536, 537};
constexpr int32_t kIoVersions[] = {257, 268, 525};
constexpr int32_t kNetVersions[] = {514, 515, 516, 517, 518, 519, 520,
                                    521, 522, 523, 524, 769, 770};
constexpr int32_t kIpVersions[] = {513, 514, 515, 516};
constexpr int32_t kQmkaVersions[] = {513, 514};
constexpr int32_t kRxVersions[] = {257, 258};

}  // namespace

bool NewConfigurationFormat(int type, int version) {
  // The new configuration format needs version 290 or later, or type 4, 5, 7 or 10.
  return version >= 290 || type == 4 || type == 5 || type == 7 || type == 10;
}

bool NewOptionFormat(int type, int version) {
  return version >= 292 || type == 4 || type == 5 || type == 7 || type == 8 || type == 10;
}

bool OpsUserCapable(int type, int version, uint8_t capability_bits) {
  // Types 7 and 10 always qualify. Types 0 … 3 need version 580 or later and capability bit 0; any
  // other type never qualifies.
  if (type == 7 || type == 10) return true;
  return type >= 0 && type < 4 && version >= 580 && (capability_bits & 1) != 0;
}

bool OpsUserCapable(const ControllerSnapshot& c) {
  return OpsUserCapable(c.type, c.version, c.capability_bits);
}

bool LongCodes(const NetworkSnapshot& network, const ControllerSnapshot& controller) {
  // Long codes need both the network's long-card capability and a six-byte CodeSize.
  return network.long_card_capable && controller.options.CodeSize == 6;
}

bool TwoWayPassage(int type, std::span<const TDoorOpt2> doors,
                   std::span<const ReaderSnapshot> readers) {
  // Type 3 is never two-way. Otherwise, a turnstile as first door always is. Failing that, it
  // takes exactly one door and two readers, both on ParentDoor 1, with opposite roles.
  if (type == 3 || doors.empty()) return false;
  if (doors.front().DoorType == kTurnstile) return true;
  if (doors.size() != 1 || readers.size() != 2) return false;
  const auto& a = readers[0].options;
  const auto& b = readers[1].options;
  return a.ParentDoor == 1 && b.ParentDoor == 1 && On(a.ReaderRole) != On(b.ReaderRole);
}

int64_t EventBufferCapacity(const ControllerSnapshot& c) {
  const auto& o = c.options;
  const int64_t base = o.BaseType;
  if (base < 0 || base > 5) return kNoCapacity;
  // BaseType 0 has a fixed capacity: 306 before firmware 512, 250 from it on.
  if (base == 0) return c.version < 512 ? 306 : 250;
  const bool six = o.CodeSize == 6;
  // Six-byte codes imply the extended memory layout.
  const bool ext_memory = On(o.ExtMemoryUsing) || six;
  const bool ops = OpsUserCapable(c);
  const bool pin = On(o.PinUsed);
  // Negative counts are treated as zero.
  const int64_t cards = std::max<int64_t>(o.MaxCardCount, 0);
  const int64_t temporary = std::max<int64_t>(o.MaxCardTmCount, 0);

  int64_t card = 0, temporary_extra = 0, event = 0, memory = 0;
  // Example: BaseType 2, version 570, three-byte codes, PIN on, not OPS-capable, 1000 cards, no
  // temporary cards, 100 AL and 100 TZ items. Card cost is 9 and event cost 8. Overflow 500 + 1400
  // − 8664 is negative, so memory stays 122256. Capacity (122256 − 9000) / 8 = 14157, under the
  // limit 15282.
  if (c.version >= 565 && ext_memory) {
    if (six) {
      card = (pin ? 14 : 10) + (ops ? 8 : 0);
      temporary_extra = 10;
      event = 11;
    } else {
      card = (pin ? 9 : 7) + (ops ? 5 : 0);
      temporary_extra = 7;
      event = 8;
    }
    // Each AL item costs 5 and each TZ item 14, less the free part; only a positive excess reduces
    // memory.
    const int64_t overflow =
        5 * int64_t{o.ALItemCount} + 14 * int64_t{o.TZItemCount} - kExtOverflowFree[base];
    memory = kMemory[base] - std::max<int64_t>(overflow, 0);
  } else {
    card = (pin ? 8 : 6) + (ops ? 5 : 0);
    temporary_extra = 6;
    event = 8;
    memory = c.version >= 512 ? kMemory[base] : kMemoryBefore512[base];
  }
  // Before firmware 575, more than 65500 cards in all is rejected.
  if (c.version < 575 && cards + temporary > 65500) return kNoCapacity;
  const int64_t capacity = (memory - cards * card - temporary * (card + temporary_extra)) / event;
  // Below 20 events the buffer is reported as having no capacity.
  if (capacity < 20) return kNoCapacity;
  return std::min(capacity, six ? kLimit6[base] : kLimit3[base]);
}

// Maps the channels 1 … 4 AssignPassageChannels gives each door to channel slots. Numbers outside
// 1 … 4 are skipped. A turnstile also takes the following channel as its exit side, unless it
// already sits on channel 4.
std::array<ChannelUse, 4> ChannelLayout(std::span<const TDoorOpt2> doors) {
  std::vector<int> types;
  types.reserve(doors.size());
  for (const auto& d : doors) types.push_back(d.DoorType);
  const auto channels = AssignPassageChannels(types);
  std::array<ChannelUse, 4> layout{};
  for (size_t i = 0; i < channels.size(); ++i) {
    const int ch = channels[i];
    if (ch < 1 || ch > 4) continue;
    layout[static_cast<size_t>(ch - 1)] = {static_cast<int>(i), false};
    if (types[i] == kTurnstile && ch < 4)
      layout[static_cast<size_t>(ch)] = {static_cast<int>(i), true};
  }
  return layout;
}

uint8_t ReaderCode(const ReaderSnapshot* reader) {
  // Present readers are coded 0x40 plus their ZeroBased Addr; 31 means no reader.
  return reader ? static_cast<uint8_t>(0x40 + ZeroBased(reader->options.Addr)) : 31;
}

CommandString BuildControllerOptions(const ControllerSnapshot& c, const NetworkSnapshot& n) {
  const auto& o = c.options;
  const bool new_options = NewOptionFormat(c.type, c.version);
  bool turnstile = false;
  for (const auto& d : c.doors) turnstile = turnstile || d.DoorType == kTurnstile;
  const bool tm_apb = new_options && On(o.UseTMAPB);

  PacketBuilder b(Code::kControllerOptions, c.address);
  // Bit 0x10 means different things by format: the new format always sets it, while the old one
  // sets it only for a turnstile and adds bit 0x01 for two-way passage.
  unsigned b7 = (o.KeyType != 0 ? 0x02 : 0) | (On(o.LocalAPBUsed) ? 0x04 : 0) |
                (On(o.GlobalAPBUsed) ? 0x08 : 0) | (On(o.TamperUsed) ? 0x20 : 0) |
                (On(o.PWFailUsed) ? 0x40 : 0);
  if (new_options)
    b7 |= 0x10;
  else
    b7 |= (c.two_way_passage ? 0x01 : 0) | (turnstile ? 0x10 : 0);
  b.Put(b7).Put(0).Put(0);
  b.Put((new_options && c.type == 3 ? 0x02 : 0) |
        (NewConfigurationFormat(c.type, c.version) ? 0x04 : 0) | (On(o.NightReset) ? 0x08 : 0) |
        (o.KeyType == 2 ? 0x10 : 0) | (n.use_sites ? 0x40 : 0));
  b.Put(0x70 + (o.ReaderInterface != 0 ? 1 : 0));
  Collector mm;
  // MMTmout goes out split; its collector mm follows two fields later, after ReplyDelay.
  b.PutSplit(static_cast<unsigned>(o.MMTmout), mm, 0);
  b.Put(static_cast<unsigned>(o.ReplyDelay) & 0x7F);
  b.Put(mm);
  b.Put(static_cast<unsigned>(o.LockCardTime) & 0x7F);
  // Bit 0x02 is set when CheckAPBFault is off, the inverse of the network flag; bit 0x40 is always
  // set.
  b.Put((On(o.UsePINAsN1000) ? 0x01 : 0) | (!n.check_apb_fault ? 0x02 : 0) | (tm_apb ? 0x04 : 0) |
        (On(o.InitDevStatesAfterReset) ? 0x08 : 0) | (On(o.CheckBattery) ? 0x10 : 0) |
        (new_options && (c.capability_bits & 2) ? 0x20 : 0) | 0x40);
  const auto tm = static_cast<unsigned>(o.TMAPBTime);
  // TMAPBTime goes out in two 7-bit parts, so bits above 13 are lost. Both parts are zero unless
  // timed APB is in use.
  b.Put(tm_apb ? tm & 0x7F : 0).Put(tm_apb ? (tm >> 7) & 0x7F : 0);
  b.Put(new_options && (c.capability_bits & 4) ? 1 : 0);
  b.Put(0);
  return b.Finish();
}

CommandString BuildControllerExtraOptions(const ControllerSnapshot& c) {
  const auto& o = c.options;
  // Types 4, 5 and 8 get an empty command string instead.
  if (c.type == 4 || c.type == 5 || c.type == 8) return {};
  PacketBuilder b(Code::kControllerExtraOptions, c.address);
  if (c.type == 7 || c.type == 10) {
    // Types 7 and 10 get a flag byte (1, plus 4 for six-byte codes) and four zero bytes, without
    // capacity.
    b.Put(1 + (o.CodeSize == 6 ? 4 : 0)).Zeros(4);
    return b.Finish();
  }
  const bool ext = On(o.ExtMemoryUsing);
  const int64_t capacity = EventBufferCapacity(c);
  // The capacity goes out masked to 21 bits. Example: 14157 (0x374D) becomes 0x4D, 0x37 and a last
  // field of 0, since bits 7, 15 and 16 … 20 are clear.
  const auto cap = static_cast<uint32_t>(capacity) & 0x1FFFFF;
  b.Put((!On(o.PinUsed) ? 0x01 : 0) |
        (ext && o.ALItemCount != 0 && o.TZItemCount != 0 && o.CodeSize != 6 ? 0x02 : 0) |
        (o.CodeSize == 6 ? 0x04 : 0) | ((static_cast<unsigned>(o.BaseType) & 7) << 4));
  b.Put((capacity >= 20 ? 0x02 : 0) | (ext ? 0x04 : 0));
  b.Put(cap & 0x7F).Put((cap >> 8) & 0x7F);
  b.Put(((cap >> 7) & 1) | ((cap >> 15) & 1) << 1 | ((cap >> 16) & 0x1F) << 2);
  // Without extended memory the command ends after the capacity.
  if (!ext) return b.Finish();
  // Only OPS-capable controllers send MaxCardCount, flagged by 0x10. It goes out as four 7-bit
  // parts plus bits 7, 15 and 23 in the last byte, so bit 31 is not sent.
  const int64_t m = OpsUserCapable(c) ? o.MaxCardCount : 0;
  const auto al = static_cast<uint32_t>(o.ALItemCount);
  const auto tz = static_cast<uint32_t>(o.TZItemCount);
  b.Put(al & 0x7F).Put((al >> 8) & 0x7F).Put(tz & 0x7F).Put((tz >> 8) & 0x7F);
  b.Put(((al >> 7) & 1) | ((al >> 15) & 1) << 1 | ((tz >> 7) & 1) << 2 | ((tz >> 15) & 1) << 3 |
        (m > 0 ? 0x10 : 0));
  if (m <= 0) return b.Finish();
  const auto mu = static_cast<uint32_t>(m);
  for (unsigned k = 0; k < 4; ++k) b.Put((mu >> (8 * k)) & 0x7F);
  b.Put(((mu >> 7) & 1) | ((mu >> 15) & 1) << 1 | ((mu >> 23) & 1) << 2);
  return b.Finish();
}

namespace {

// Bytes 8 … 15 of command 22 (also bytes 11 … 18 of sub-code 16).
std::array<unsigned, 8> InputOptionBytes(const TInputOpt2* in) {
  // An absent input gets these fixed defaults.
  if (!in) return {0x02, 0, 0, 0x0A, 0, 0, 0, 0};
  const auto arm = static_cast<unsigned>(in->ArmDelay);
  const auto alarm = static_cast<unsigned>(in->AlarmDelay);
  // AutoArmFromAlarmDelay is sent in units of ten.
  const auto auto_arm = static_cast<unsigned>(in->AutoArmFromAlarmDelay / 10);
  const auto restore = static_cast<unsigned>(in->RestoreTime);
  // IntegrTime 300 sets bit 0x02 of the first byte and IntegrTime 0 bit 0 of the fourth.
  // RestoreTime keeps its low 6 bits in the third byte and bit 6 in the fourth. The three delays
  // send their low 7 bits apart and their bit 7 in the last byte.
  return {
      0x01u | (in->IntegrTime == 300 ? 0x02u : 0) | (static_cast<unsigned>(in->Phystype) & 7) << 2 |
          (On(in->TraceUnguardstate) ? 0x20u : 0) | (On(in->FixTrouble) ? 0x40u : 0),
      (static_cast<unsigned>(in->ZoneType) & 7) | (On(in->AutoArmFromAlarm) ? 0x08u : 0) |
          (On(in->AutoArmFromArmFault) ? 0x10u : 0) | (arm != 0 ? 0x20u : 0) |
          (alarm != 0 ? 0x40u : 0),
      (On(in->AllArmed) ? 1u : 0) | (restore & 0x3F) << 1,
      (in->IntegrTime == 0 ? 1u : 0) | (On(in->NoUseMonitor) ? 2u : 0) | ((restore >> 6) & 1) << 2 |
          0x08u,
      arm & 0x7F,
      alarm & 0x7F,
      auto_arm & 0x7F,
      ((arm >> 7) & 1) | ((alarm >> 7) & 1) << 1 | ((auto_arm >> 7) & 1) << 2 |
          (On(in->CheckResistance) ? 0x08u : 0),
  };
}

}  // namespace

CommandString BuildInputOptions(uint16_t address, int number, const TInputOpt2* input) {
  PacketBuilder b(Code::kInputOptions, address);
  // One command per input number, with defaults when no input has that Addr.
  b.Put(ZeroBased(number));
  for (const unsigned v : InputOptionBytes(input)) b.Put(v);
  return b.Finish();
}

CommandString BuildInputOptionsExtended(uint16_t address, const TInputOpt2& input) {
  // Sub-code 16 carries a 16-bit zero-based index in two split bytes and their collector, so Addr
  // values above 128 fit.
  auto b = PacketBuilder::Extended(16, address);
  const unsigned index = ZeroBased(input.Addr);
  Collector col;
  b.PutSplit(index & 0xFF, col, 0).PutSplit((index >> 8) & 0xFF, col, 1).Put(col);
  for (const unsigned v : InputOptionBytes(&input)) b.Put(v);
  return b.Finish();
}

CommandString BuildOutputOptions(uint16_t address, int number, const TOutOpt* output) {
  PacketBuilder b(Code::kOutputOptions, address);
  b.Put(ZeroBased(number));
  // Bit 1 marks a present output; an absent one sends 0.
  b.Put(output ? 1u | (On(output->Invert) ? 2u : 0) | (On(output->StateMon) ? 4u : 0) |
                     (On(output->OffMon) ? 8u : 0)
               : 0u);
  return b.Finish();
}

CommandString BuildOutputGroupOptions(uint16_t address, int number, const TOutGroupOpt* group) {
  PacketBuilder b(Code::kOutputGroupOptions, address);
  const auto outs = group ? static_cast<uint32_t>(group->Outs) : 0u;
  b.Put(ZeroBased(number)).Put(outs & 0x7F).Put((outs >> 8) & 0x7F);
  // Bits 16 and up of Outs share the third field with 0x10, which marks a present group, and its
  // monitoring bits. Bits 7 and 15 go in the last field.
  b.Put(((outs >> 16) & 0x7F) +
        (group ? 0x10u + (On(group->StateMon) ? 0x20u : 0) + (On(group->OffMon) ? 0x40u : 0) : 0));
  b.Put(((outs >> 7) & 1) | ((outs >> 15) & 1) << 1);
  return b.Finish();
}

CommandString BuildReaderOptions(uint16_t address, int number, const ReaderSnapshot* reader,
                                 bool old_format) {
  PacketBuilder b(Code::kReaderOptions, address);
  // The reader number is masked to 0 … 3.
  b.Put(ZeroBased(number) & 3);
  if (!reader) {
    // An absent reader gets fixed defaults, with 31 in every 'none' field.
    b.Put(0).Put(0).Put(0x18).Put(31).Zeros(3).Put(31).Put(31).Put(31).Put(0).Put(0);
    b.Put(0x7D).Put(0).Put(31).Put(0x78);
    return b.Finish();
  }
  const auto& r = reader->options;
  const auto user_opt = [](int v) { return v >= 0 && v <= 3 ? static_cast<unsigned>(v) : 0u; };
  // Out-of-range values fall back: CardLimit to 1, UserOpt fields to 0, LockCardTime outside 0 …
  // 127 to 0, and PartNo outside 1 … 8 to 15.
  const unsigned card_limit = r.CardLimit >= 1 && r.CardLimit <= 3 ? r.CardLimit : 1;
  b.Put((On(r.KeyUsed) ? 0x01 : 0) | (On(r.RdrUsed) ? 0x02 : 0) |
        (On(r.UnderCompultion) ? 0x04 : 0) | (On(r.MonitorOrdCards) ? 0x08 : 0) |
        (On(r.MonitorExcCards) ? 0x10 : 0) | (On(r.MonUserUnCondAct) ? 0x20 : 0) |
        (On(r.MonUserCondAct) ? 0x40 : 0));
  b.Put((On(r.KbSound) ? 0x01 : 0) | (On(r.RdrSound) ? 0x02 : 0) |
        (static_cast<unsigned>(r.GuardianRights) & 7) << 2 | (On(r.SoftAPB) ? 0x20 : 0) |
        (r.TmErr != 0 ? 0x40 : 0));
  // The control-reader bit is sent only in the new format; a nonzero TmErr also sets bit 0x40 of
  // the previous field.
  b.Put(0x18 + (On(r.NoUserROptions) ? 1 : 0) + (!old_format && reader->qn_control_reader ? 2 : 0) +
        (r.TmErr != 0 ? 4 : 0) + (On(r.CheckCardRetention) ? 0x20 : 0));
  b.Put(OrNone(r.GuardCntrlInpNo));
  b.Put(static_cast<unsigned>(r.PinProxTime) & 0x7F);
  b.Put(static_cast<unsigned>(r.BetweenCardsTime) & 0x7F);
  b.Put(static_cast<unsigned>(r.GuardLatency) & 0x7F);
  b.Put(OrNone(r.SoundOut)).Put(OrNone(r.GConfirmInp)).Put(OrNone(r.GCancelInp));
  b.Put(r.TmErr != 0 ? ZeroBased(r.TmErr) & 0x7F : 0);
  b.Put(user_opt(r.UserOpt1) + 4 * user_opt(r.UserOpt2) + 16 * user_opt(r.UserOpt3) +
        (On(r.UseSequency) ? 0x40 : 0));
  b.Put((card_limit & 3) + 4 * OrNone(r.GreenLedOut));
  b.Put(r.LockCardTime >= 0 && r.LockCardTime <= 127 ? static_cast<unsigned>(r.LockCardTime) : 0);
  b.Put((OrNone(r.RedLedOut) & 0x1F) + (On(r.DisarmIndicate) ? 0x20 : 0) +
        (On(r.BreakAndRetentionSound) ? 0x40 : 0));
  const unsigned part = r.PartNo >= 1 && r.PartNo <= 8 ? ZeroBased(r.PartNo) : 15;
  b.Put(((8 * part) & 0x7F) + (static_cast<unsigned>(r.IndicationMode) & 7));
  return b.Finish();
}

CommandString BuildPassageChannelOptions(uint16_t address, int channel, const ChannelSide& side,
                                         bool old_format) {
  PacketBuilder b(Code::kPassageChannelOptions, address);
  b.Put(ZeroBased(channel));
  const TDoorOpt2* d = side.door;
  if (!d) {
    // A channel without a door gets fixed defaults.
    b.Put(0x40).Put(31).Put(31).Put(31).Put(31).Zeros(3).Put(0x40).Put(0).Put(0);
    return b.Finish();
  }
  const bool turnstile = d->DoorType == kTurnstile;
  const bool gate = d->DoorType == kGate;
  // The exit side only applies to turnstiles and switches every field to its _Out variant. The
  // entry bit is cleared only for a new-format exit side.
  const bool exit = turnstile && side.exit_side;
  const bool entry_bit = !exit || old_format;
  b.Put(0x40 | (entry_bit ? 0x01 : 0) | (On(d->ElMechanic) ? 0x02 : 0) |
        (On(exit ? d->AutoClose_Out : d->AutoClose) ? 0x04 : 0) |
        (On(exit ? d->TracePassage_Out : d->TracePassage) ? 0x08 : 0) | (turnstile ? 0x10 : 0) |
        (On(exit ? d->NoMonClose_Out : d->NoMonClose) ? 0x20 : 0));
  // The old format always sends 31 here. In the new format, an exit reader takes the place of
  // LeaveRequestInp.
  b.Put(old_format ? 31u : ReaderCode(side.entry_reader));
  if (!old_format && side.exit_reader)
    b.Put(ReaderCode(side.exit_reader));
  else
    b.Put(OrNone(d->LeaveRequestInp));
  // A gate uses DoorPin_Out as its lock output even on the entry side.
  const int lock = exit ? d->LockCtrlOut_Out : gate ? d->DoorPin_Out : d->LockCtrlOut;
  b.Put(OrNone(lock));
  b.Put(OrNone(exit ? d->DoorPin_Out : d->DoorPin));
  b.Put(static_cast<unsigned>(exit ? d->DoorShuntTime_Out : d->DoorShuntTime) & 0x7F);
  b.Put(static_cast<unsigned>(exit ? d->OutLat_Out : d->OutLat) & 0x7F);
  b.Put(static_cast<unsigned>(exit ? d->OutTime_Out : d->OutTime) & 0x7F);
  // Kind 1 is a turnstile, 2 a gate and 0 a plain door.
  const unsigned kind = turnstile ? 1 : gate ? 2 : 0;
  if (old_format) {
    b.Put(kind | 0x40).Put(0);
  } else {
    b.Put(kind | (On(d->NoAlarm) ? 0x08 : 0) | (On(d->LockMonitory) ? 0x10 : 0) |
          (d->ControlUnit == 1 ? 0x20 : 0) | 0x40);
    b.Put((On(d->CheckEvCounter) ? 1 : 0) | (On(d->MonitoryEvCounter) ? 2 : 0) |
          (On(d->MonitoryEvCounterAccLev) ? 4 : 0));
  }
  b.Put(0);
  return b.Finish();
}

void PrepareControllerOptions(const ControllerSnapshot& c, const NetworkSnapshot& n,
                              CommandBlock& out) {
  // Controller options always come before the extra options.
  out.Append(BuildControllerOptions(c, n));
  out.Append(BuildControllerExtraOptions(c));
}

void PrepareInputsOutputs(const ControllerSnapshot& c, CommandBlock& out) {
  const std::span<const TInputOpt2> inputs = c.inputs;
  const std::span<const TOutOpt> outputs = c.outputs;
  const std::span<const TOutGroupOpt> groups = c.groups;
  const int t = c.type;
  // Every number gets a command, with defaults when absent. Types 0 … 3 and 7 get 21 inputs. Types
  // 0 … 4 and 8 get 18 outputs, type 7 gets 16. Only types 0 … 3 get 12 output groups.
  if ((t >= 0 && t <= 3) || t == 7)
    for (int i = 1; i <= 21; ++i) out.Append(BuildInputOptions(c.address, i, ByAddr(inputs, i)));
  if ((t >= 0 && t <= 4) || t == 7 || t == 8) {
    const int count = t == 7 ? 16 : 18;
    for (int i = 1; i <= count; ++i)
      out.Append(BuildOutputOptions(c.address, i, ByAddr(outputs, i)));
  }
  if (t >= 0 && t <= 3)
    for (int i = 1; i <= 12; ++i)
      out.Append(BuildOutputGroupOptions(c.address, i, ByAddr(groups, i)));
}

void PrepareReadersAndChannels(const ControllerSnapshot& c, bool old_format, CommandBlock& out) {
  const std::span<const ReaderSnapshot> readers = c.readers;
  if (old_format) {
    // Two channels and two readers, filled only for the arrangements the
    // old firmware understands.
    std::array<ChannelSide, 2> channels{};
    std::array<const ReaderSnapshot*, 2> slots{};
    // A single turnstile fills both channels, a plain door only channel 1, and a gate neither; the
    // readers are still sent.
    if (c.doors.size() == 1) {
      const TDoorOpt2& d = c.doors[0];
      if (d.DoorType == kTurnstile) {
        channels[0] = {&d, false};
        channels[1] = {&d, true};
      } else if (d.DoorType == kDoor) {
        channels[0] = {&d, false};
      }
      slots = {DoorReader(readers, d.Addr, false), DoorReader(readers, d.Addr, true)};
    } else if (c.doors.size() == 2 && !c.two_way_passage) {
      for (size_t i = 0; i < 2; ++i) {
        const TDoorOpt2& d = c.doors[i];
        if (d.DoorType == kDoor) channels[i] = {&d, false};
        const ReaderSnapshot* entry = DoorReader(readers, d.Addr, false);
        slots[i] = entry ? entry : DoorReader(readers, d.Addr, true);
      }
    }
    for (int ch = 1; ch <= 2; ++ch)
      out.Append(BuildPassageChannelOptions(c.address, ch, channels[ch - 1], true));
    for (int r = 1; r <= 2; ++r) out.Append(BuildReaderOptions(c.address, r, slots[r - 1], true));
    return;
  }
  // Type 5 has two readers and channels, types 7 and 10 one, and the others four.
  const int count = c.type == 5 ? 2 : (c.type == 7 || c.type == 10) ? 1 : 4;
  for (int r = 1; r <= count; ++r)
    out.Append(BuildReaderOptions(c.address, r, ReaderByAddr(readers, r), false));
  const auto layout = ChannelLayout(c.doors);
  for (int ch = 1; ch <= count; ++ch) {
    const ChannelUse use = layout[static_cast<size_t>(ch - 1)];
    ChannelSide side;
    if (use.door >= 0) {
      const TDoorOpt2& d = c.doors[static_cast<size_t>(use.door)];
      side = {&d, use.exit_side, DoorReader(readers, d.Addr, false),
              DoorReader(readers, d.Addr, true)};
    }
    out.Append(BuildPassageChannelOptions(c.address, ch, side, false));
  }
}

void PrepareHardware(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out,
                     PreparationLog& log) {
  const int t = c.type;
  // Type 10 starts by clearing indication. It sends extended options for inputs 1 … 255 in Addr
  // order; the stable sort keeps the first of any duplicate Addr. Outputs 1 … 16 are sent only
  // when present.
  if (t == 10) {
    out.Append(BuildClearIndication(c.address));
    PrepareControllerOptions(c, n, out);
    std::vector<const TInputOpt2*> inputs;
    for (const auto& in : c.inputs)
      if (in.Addr >= 1 && in.Addr <= 255) inputs.push_back(&in);
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const TInputOpt2* a, const TInputOpt2* b) { return a->Addr < b->Addr; });
    for (size_t i = 0; i < inputs.size(); ++i)
      if (i == 0 || inputs[i]->Addr != inputs[i - 1]->Addr)
        out.Append(BuildInputOptionsExtended(c.address, *inputs[i]));
    const std::span<const TOutOpt> outputs = c.outputs;
    for (int o = 1; o <= 16; ++o)
      if (const TOutOpt* out_opt = ByAddr(outputs, o))
        out.Append(BuildOutputOptions(c.address, o, out_opt));
    PrepareReadersAndChannels(c, false, out);
    PrepareOutputFormulas(c, out);
    if (!c.partitions.empty()) PreparePartitions(c, out);
    if (!c.partition_outputs.empty()) PreparePartitionOutputs(c, out);
    PrepareInterlocks(c, n, out, log);
    out.Append(BuildResetDeviceStates(c.address));
    return;
  }
  PrepareControllerOptions(c, n, out);
  PrepareInputsOutputs(c, out);
  const bool new_options = NewOptionFormat(t, c.version);
  // The old reader and channel format is used when the option format is not new.
  if ((t >= 0 && t <= 3) || t == 5 || t == 7) PrepareReadersAndChannels(c, !new_options, out);
  const bool automation = (t >= 0 && t <= 4) || t == 7 || t == 8;
  if (automation) PrepareOutputFormulas(c, out);
  // PIN codes, logic formulas and interlock card lists go only to types 0 … 3 in the new option
  // format.
  if (t >= 0 && t <= 3 && new_options) {
    PreparePinCodes(c, n, out, log);
    PrepareLogicFormulas(c, out);
    PrepareInterlockCardLists(c, n, out);
  }
  if ((t >= 0 && t <= 3) || t == 7) {
    const bool has_intrusion =
        !c.partitions.empty() || !c.indication_modules.empty() || !c.partition_outputs.empty();
    // Partitions, indication modules and partition outputs need firmware above 571, or type 7 with
    // at least one of them; otherwise indication is cleared.
    if (c.version > 571 || (t == 7 && has_intrusion)) {
      PreparePartitions(c, out);
      PrepareIndicationModules(c, out);
      PreparePartitionOutputs(c, out);
    } else {
      out.Append(BuildClearIndication(c.address));
    }
  }
  if (automation) PrepareInterlocks(c, n, out, log);
  // Every controller's block ends with the reset of device states.
  out.Append(BuildResetDeviceStates(c.address));
}

std::span<const int32_t> SupportedHardwareVersions(int hardware_type) {
  // Any other hardware type gives an empty span.
  switch (hardware_type) {
    case 0:
      return kQmVersions;
    case 1:
      return kSxVersions;
    case 2:
      return kIoVersions;
    case 3:
      return kNetVersions;
    case 4:
      return kIpVersions;
    case 5:
      return kQmkaVersions;
    case 6:
      return kRxVersions;
    default:
      return {};
  }
}

}  // namespace kavrin::command
