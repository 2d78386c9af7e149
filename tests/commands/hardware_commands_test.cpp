// Known answers of the hardware, automation and anti-passback commands,
// worked out byte by byte from their layouts, and the preparation order.

#include "driver/command/hardware_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/command/automation_commands.h"
#include "hex_bytes.h"

namespace {

using namespace kavrin::command;
using kavrin::CommandBlock;
using kavrin::TDoorOpt2;
using kavrin::TInputOpt2;
using kavrin::TInterlockData;
using kavrin::TLogformulaData;
using kavrin::TOPSGroupItemData;
using kavrin::TOutOpt;
using kavrin::TPincodeData;

constexpr int16_t kTrue = -1;

// Copies the type and version into the option record as well, and fixes the code size at 3.
ControllerSnapshot Controller(int type, int version, uint16_t address = 1) {
  ControllerSnapshot c;
  c.address = address;
  c.type = type;
  c.version = version;
  c.options.QMType = static_cast<int16_t>(type);
  c.options.Version = static_cast<int16_t>(version);
  c.options.CodeSize = 3;
  return c;
}

TDoorOpt2 Door(int16_t addr, int16_t type) {
  TDoorOpt2 d{};
  d.Addr = addr;
  d.DoorType = type;
  return d;
}

ReaderSnapshot Reader(int16_t addr, int16_t door, bool exit) {
  ReaderSnapshot r;
  r.options.Addr = addr;
  r.options.ParentDoor = door;
  // ReaderRole -1 marks an exit reader.
  r.options.ReaderRole = exit ? kTrue : 0;
  return r;
}

std::vector<unsigned> Codes(const CommandBlock& block) {
  std::vector<unsigned> codes;
  // Byte 4 of each string is its command code.
  for (size_t i = 0; i < block.size(); ++i) codes.push_back(block[i][4]);
  return codes;
}

// Runs PrepareHardware with a fresh log and discards the log.
CommandBlock Hardware(const ControllerSnapshot& c, const NetworkSnapshot& n = {}) {
  CommandBlock out;
  PreparationLog log;
  PrepareHardware(c, n, out, log);
  return out;
}

// --- Known answers

TEST(HardwareCommands, ExtraOptionsCarryTheEventBufferCapacity) {
  auto c = Controller(1, 600, 5);
  c.options.BaseType = 1;
  c.options.PinUsed = kTrue;
  c.options.MaxCardCount = 1000;
  EXPECT_EQ(EventBufferCapacity(c), 2542);
  // Byte 8 bit 1 marks a capacity as present. The capacity 2542 = 0x09EE is sent as 6E 09 01: each
  // byte's low 7 bits, then a byte collecting their bit 7s, of which only 0xEE has one.
  EXPECT_EQ(HexText(BuildControllerExtraOptions(c)), "91 00 00 00 24 00 05 10 02 6E 09 01");
  // 4000 cards leave no room: all ones, byte 8 bit 1 clear.
  c.options.MaxCardCount = 4000;
  EXPECT_EQ(EventBufferCapacity(c), kNoCapacity);
  EXPECT_EQ(HexText(BuildControllerExtraOptions(c)), "91 00 00 00 24 00 05 10 00 7F 7F 7F");
}

TEST(HardwareCommands, MissingInputAndEmptyReader) {
  // A null option pointer gives a fixed default record, with code 22 for inputs and code 23 for
  // readers.
  EXPECT_EQ(HexText(BuildInputOptions(1, 5, nullptr)),
            "91 00 00 00 16 00 01 04 02 00 00 0A 00 00 00 00");
  EXPECT_EQ(HexText(BuildReaderOptions(1, 1, nullptr, false)),
            "91 00 00 00 17 00 01 00 00 00 18 1F 00 00 00 1F 1F 1F 00 00 7D 00 1F 78");
}

TEST(AutomationCommands, PinCodeCutToSixteenBitsWithoutLongCodes) {
  auto c = Controller(0, 600);
  c.pin_codes.push_back({1, 1, 1, 0x12345});
  CommandBlock out;
  PreparationLog log;
  PreparePinCodes(c, {}, out, log);
  ASSERT_EQ(out.size(), 4u);
  // 0x12345 keeps only its low 16 bits and is sent as 45 23. Empty slots are 0xFFFF, and their bit
  // 7s end up in 7C 01. Each string holds four two-byte slots from byte 8, so sixteen slots take
  // four strings.
  EXPECT_EQ(HexText(out[0]), "91 00 00 00 57 00 01 00 45 23 7F 7F 7F 7F 7F 7F 7C 01");
  // Cutting the code to 16 bits adds no log line.
  EXPECT_TRUE(log.empty());
}

TEST(AutomationCommands, ZoneControllerSetSplitsItsEightBytes) {
  ApbZoneSlot zone;
  zone.number = 5;
  zone.controller_set = 1ull | 1ull << 7 | 1ull << 62 | 1ull << 63;
  // The set's low byte 0x81 is sent as 01, with its bit 7 in the collector after the first seven
  // bytes. Its top byte 0xC0 is sent as 40 with collector 01.
  EXPECT_EQ(HexText(BuildZoneControllerSet(1, zone)),
            "91 00 00 00 2E 00 01 05 00 00 01 00 00 00 00 00 00 01 40 01");
}

TEST(AutomationCommands, DoorEntranceSwitchesAnOutput) {
  auto c = Controller(0, 600);
  c.doors.push_back(Door(1, 3));
  TInterlockData il{};
  il.SourceAddr = 1;
  il.SourceType = 3;
  il.MsgID = 1;  // door entrance
  il.DestAddr = 3;
  il.DestType = 10;
  il.TarvoAction = 2;
  c.interlocks.push_back(il);
  CommandBlock out;
  PreparationLog log;
  PrepareInterlocks(c, {}, out, log);
  // A code-21 string comes first, then one code-20 string carrying the interlock.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(HexText(out[0]), "91 00 00 00 15 00 01 7F 7F");
  EXPECT_EQ(HexText(out[1]), "91 00 00 00 14 00 01 00 00 00 04 01 02 02 02 00 7F");
}

TEST(AutomationCommands, MissingPartitionKeepsNoPinCodes) {
  // A null partition still produces a full code-71, sub-code-1 string.
  EXPECT_EQ(HexText(BuildPartition(1, 3, nullptr)),
            "91 00 00 00 47 00 01 01 02 00 00 00 00 7F 7F 7F 7F 78 00 00");
}

TEST(AutomationCommands, MissingPartitionOutputAndModule) {
  EXPECT_EQ(HexText(BuildPartitionOutput(1, 2, nullptr)),
            "91 00 00 00 47 00 01 02 01 00 1F 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(HexText(BuildIndicationModule(1, 3, nullptr)),
            "91 00 00 00 47 00 01 03 02 3E 7F 7F 7F 7F 7F 7F 7F 7F");
}

TEST(HardwareCommands, EmptyConfigurationSequences) {
  // Type 5 sends code 28, then two reader strings (23), two channel strings (27), and code 35.
  EXPECT_EQ(Codes(Hardware(Controller(5, 300))), (std::vector<unsigned>{28, 23, 23, 27, 27, 35}));
  // For type 0, version 280 sends 21 strings fewer than version 300.
  EXPECT_EQ(Hardware(Controller(0, 300)).size(), 82u);
  EXPECT_EQ(Hardware(Controller(0, 280)).size(), 61u);
  // The old format sends channels first, then readers.
  const auto old = Codes(Hardware(Controller(0, 280)));
  EXPECT_EQ(std::vector<unsigned>(old.begin() + 53, old.begin() + 57),
            (std::vector<unsigned>{27, 27, 23, 23}));
}

// --- Capabilities and capacity

TEST(HardwareCommands, CapabilityPredicates) {
  // From these rows: type 0 gets the new configuration format from version 290 and the new option
  // format from 292. Type 1 allows OPS users from 580, and only with capability bit 1. Types 7 and
  // 10 allow them regardless of version, while type 8 lacks the new configuration format.
  struct Case {
    int type, version;
    uint8_t bits;
    bool config, options, ops;
  };
  const Case cases[] = {
      {0, 289, 0, false, false, false}, {0, 290, 0, true, false, false},
      {0, 291, 0, true, false, false},  {2, 0, 0, false, false, false},
      {0, 292, 0, true, true, false},   {1, 580, 1, true, true, true},
      {1, 579, 1, true, true, false},   {4, 0, 0, true, true, false},
      {8, 0, 0, false, true, false},    {7, 0, 0, true, true, true},
      {10, 0, 0, true, true, true},     {5, 0, 1, true, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " version " + std::to_string(k.version));
    EXPECT_EQ(NewConfigurationFormat(k.type, k.version), k.config);
    EXPECT_EQ(NewOptionFormat(k.type, k.version), k.options);
    EXPECT_EQ(OpsUserCapable(k.type, k.version, k.bits), k.ops);
  }
}

TEST(HardwareCommands, CapacityEdges) {
  struct Case {
    const char* name;
    int base, version, cards, temporary, code_size;
    bool ext;
    int64_t capacity;
  };
  // Integer division truncates: (28638 - 6000) / 8 is 2829, and (122256 - 10000) / 11 is 10205.
  const Case cases[] = {
      {"base 0, old firmware", 0, 300, 0, 0, 3, false, 306},
      {"base 0", 0, 600, 0, 0, 3, false, 250},
      {"limited to the table", 1, 600, 0, 0, 3, false, 3542},
      {"old memory table", 1, 300, 1000, 0, 3, false, (28638 - 6000) / 8},
      {"too many cards before 575", 5, 574, 60000, 6000, 3, false, kNoCapacity},
      {"extended layout, code size 6", 2, 600, 1000, 0, 6, false, (122256 - 10000) / 11},
      {"no table for base 6", 6, 600, 0, 0, 3, false, kNoCapacity},
      // 400 million cards times 6 bytes passes 32 bits.
      {"64-bit arithmetic", 5, 600, 400000000, 0, 3, false, kNoCapacity},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Controller(1, k.version);
    c.options.BaseType = static_cast<int16_t>(k.base);
    c.options.MaxCardCount = k.cards;
    c.options.MaxCardTmCount = k.temporary;
    c.options.CodeSize = static_cast<int16_t>(k.code_size);
    c.options.ExtMemoryUsing = k.ext ? kTrue : 0;
    c.options.PinUsed = 0;
    EXPECT_EQ(EventBufferCapacity(c), k.capacity);
  }
}

TEST(HardwareCommands, BaseTypeSixIsSentAsGiven) {
  auto c = Controller(0, 600);
  c.options.BaseType = 6;
  const auto s = BuildControllerExtraOptions(c);
  // Base type 6 is sent as given in the high nibble of byte 7, and no capacity bit is set.
  EXPECT_EQ(s[7] >> 4, 6);
  EXPECT_EQ(s[8] & 2, 0);
}

TEST(HardwareCommands, ExtraOptionsLengthFollowsMemoryAndOps) {
  auto c = Controller(1, 600);
  c.options.BaseType = 1;
  EXPECT_EQ(BuildControllerExtraOptions(c).size(), 12u);
  c.options.ExtMemoryUsing = kTrue;
  // Extended memory adds 5 bytes, giving 17.
  EXPECT_EQ(BuildControllerExtraOptions(c).size(), 17u);
  c.capability_bits = 1;  // OPS users: the card limit follows
  c.options.MaxCardCount = 1000;
  // Capability bit 1 adds another 5 for the card limit, giving 22.
  EXPECT_EQ(BuildControllerExtraOptions(c).size(), 22u);
  // Type 5 gets no extra-options string, and type 10 gets the short 12-byte form.
  EXPECT_TRUE(BuildControllerExtraOptions(Controller(5, 600)).empty());
  EXPECT_EQ(HexText(BuildControllerExtraOptions(Controller(10, 600))),
            "91 00 00 00 24 00 01 01 00 00 00 00");
}

// --- Channels and readers

TEST(HardwareCommands, TurnstileAloneTakesTwoChannels) {
  auto c = Controller(0, 600);
  c.doors.push_back(Door(1, 22));
  CommandBlock out;
  PrepareReadersAndChannels(c, false, out);
  // Four reader strings come first, then four channel strings.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[4][8], 0x51);  // entry side, turnstile
  EXPECT_EQ(out[5][8], 0x50);  // exit side
  EXPECT_EQ(out[6][8], 0x40);  // disabled
  EXPECT_EQ(out[7][8], 0x40);
}

TEST(HardwareCommands, ChannelLayoutEdges) {
  const std::vector<TDoorOpt2> doors = {Door(1, 3), Door(2, 3), Door(3, 22), Door(4, 3)};
  const auto layout = ChannelLayout(doors);
  // Doors 1 and 2 take one channel each. The turnstile at index 2 fills channels 2 and 3, the
  // second as its exit side, so the fourth door is not among channels 0 to 3.
  EXPECT_EQ(layout[0].door, 0);
  EXPECT_EQ(layout[1].door, 1);
  EXPECT_EQ(layout[2].door, 2);
  EXPECT_FALSE(layout[2].exit_side);
  EXPECT_EQ(layout[3].door, 2);
  EXPECT_TRUE(layout[3].exit_side);
}

TEST(HardwareCommands, ReaderAndChannelCountsByType) {
  struct Case {
    int type;
    size_t readers;
  };
  for (const Case k : {Case{5, 2}, Case{7, 1}, Case{10, 1}, Case{0, 4}}) {
    SCOPED_TRACE(k.type);
    CommandBlock out;
    PrepareReadersAndChannels(Controller(k.type, 600), false, out);
    // Each reader comes with one channel string.
    EXPECT_EQ(out.size(), 2 * k.readers);
  }
}

TEST(HardwareCommands, ChannelCarriesReaderCodes) {
  auto c = Controller(0, 600);
  c.doors.push_back(Door(1, 3));
  c.readers = {Reader(1, 1, false), Reader(2, 1, true)};
  CommandBlock out;
  PrepareReadersAndChannels(c, false, out);
  // Bytes 9 and 10 of channel 0 carry the codes of entry reader 1 and exit reader 2.
  EXPECT_EQ(out[4][9], 0x40);
  EXPECT_EQ(out[4][10], 0x41);
  CommandBlock old;
  c.two_way_passage = TwoWayPassage(c.type, c.doors, c.readers);
  EXPECT_TRUE(c.two_way_passage);
  // The old format sends the channel strings, then the readers, with no reader codes.
  PrepareReadersAndChannels(c, true, old);
  ASSERT_EQ(old.size(), 4u);
  EXPECT_EQ(old[0][9], 31);  // no reader codes in the old format
  EXPECT_EQ(old[2][4], 23);
}

TEST(HardwareCommands, TypeTenSendsOnlyConfiguredInputsAndOutputs) {
  auto c = Controller(10, 600);
  TInputOpt2 in{};
  in.Addr = 200;
  in.IntegrTime = 300;
  c.inputs.push_back(in);
  TOutOpt out{};
  out.Addr = 3;
  c.outputs.push_back(out);
  const auto codes = Codes(Hardware(c));
  // Type 10 sends no code-22 or code-34 strings and exactly one code-33 string.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 22u), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 34u), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 33u), 1);
  // In block[3], input 200 goes out as code 71 with sub-code 16.
  const auto block = Hardware(c);
  // Clear indication, options, then input 200 as sub-code 16.
  EXPECT_EQ(HexText(block[3]), "91 00 00 00 47 00 01 10 47 00 01 03 00 00 08 00 00 00 00");
}

// --- Automation edges

TEST(AutomationCommands, InterlockIndexCountsOnlyThoseSent) {
  auto c = Controller(0, 600);
  c.doors.push_back(Door(1, 3));
  TInterlockData bad{};
  bad.SourceType = 3;
  bad.SourceAddr = 2;  // no such door
  bad.MsgID = 1;
  bad.DestType = 10;
  bad.DestAddr = 1;
  TInterlockData good = bad;
  good.SourceAddr = 1;
  c.interlocks = {bad, good};
  CommandBlock out;
  PreparationLog log;
  PrepareInterlocks(c, {}, out, log);
  ASSERT_EQ(out.size(), 2u);
  // The unknown door drops the first interlock, so the sent one takes index 0.
  EXPECT_EQ(out[1][7], 0);
}

TEST(AutomationCommands, OldFormatSendsOnlyPlainInterlocks) {
  auto c = Controller(0, 280);
  TInterlockData il{};
  il.SourceType = 5;
  il.MsgID = 19;  // class 5
  il.EvParam1 = 1;
  il.EvParam2 = 1;
  il.DestType = 10;
  il.DestAddr = 1;
  c.interlocks = {il};
  CommandBlock out;
  PreparationLog log;
  PrepareInterlocks(c, {}, out, log);
  // Version 280 sends only the leading string and drops the class-5 interlock that has parameters.
  EXPECT_EQ(out.size(), 1u);
  c.version = 600;
  out.Clear();
  PrepareInterlocks(c, {}, out, log);
  // Version 600 sends it.
  EXPECT_EQ(out.size(), 2u);
}

TEST(AutomationCommands, LogicFormulaWithoutSourceTwoKeepsOnlyOp2) {
  TLogformulaData f{};
  f.Addr = 1;
  f.SourceAddr1 = 1;
  f.SourceType1 = 12;
  f.SourceAddr3 = 2;
  f.SourceType3 = 12;
  f.Op1 = 3;
  f.Op2 = 2;
  // Op1's value 3 leaves no trace in byte 8, which reads 0x08.
  EXPECT_EQ(BuildLogicFormula(1, f, {})[8], 0x08);
}

TEST(AutomationCommands, LogicSourceCodes) {
  TLogformulaData named{};
  named.Addr = 4;
  named.ID = 500;
  const std::vector<TLogformulaData> all = {named};
  struct Case {
    int addr, type, param;
    unsigned code;
  };
  // 127 comes back for address 0, an unknown type, and a parameter that matches no formula ID.
  // Parameter 500 matches the formula with ID 500 at address 4 and gives 75.
  const Case cases[] = {
      {0, 12, 0, 127}, {3, 12, 0, 2},   {3, 10, 0, 0x22}, {3, 0, 0, 52},   {2, 19, 0, 0x41},
      {1, 5, 5, 133},  {1, 5, 500, 75}, {1, 5, 501, 127}, {1, 5, -3, 127}, {1, 99, 0, 127},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.param));
    EXPECT_EQ(LogicSourceCode(k.addr, k.type, k.param, all), k.code);
  }
}

TEST(AutomationCommands, LogicFormulasOutsideTheirRangeAreNotSent) {
  auto c = Controller(0, 600);
  TLogformulaData f{};
  for (const int16_t addr : {0, 1, 127, 128}) {
    f.Addr = addr;
    c.logic_formulas.push_back(f);
  }
  CommandBlock out;
  PrepareLogicFormulas(c, out);
  // Addresses 0 and 128 fall outside 1 to 127 and are dropped.
  ASSERT_EQ(out.size(), 3u);  // delete-all, 1, 127
  EXPECT_EQ(out[1][7], 0);
  // The sent index is the address minus one, so address 127 becomes 126.
  EXPECT_EQ(out[2][7], 126);
}

TEST(AutomationCommands, OnlyFortyEightInterlockCardsAreSent) {
  auto c = Controller(0, 600);
  c.doors.push_back(Door(1, 3));
  c.readers.push_back(Reader(1, 1, false));
  CardsByPassId cards;
  for (int i = 0; i < 50; ++i) {
    cards[1000 + i] = 0x100000u + static_cast<uint64_t>(i);
    TInterlockData il{};
    il.SourceType = 3;
    il.SourceAddr = 1;
    il.MsgID = 115;  // card class, entry reader
    il.EvParam1 = 1000 + i;
    il.DestType = 10;
    il.DestAddr = 1;
    c.interlocks.push_back(il);
  }
  NetworkSnapshot n;
  n.cards = &cards;
  const auto collected = CollectInterlockCards(c, n);
  // Only 48 cards are collected; interlocks 48 and 49 are marked missing.
  EXPECT_EQ(collected.cards.size(), 48u);
  EXPECT_TRUE(collected.card_missing[48]);
  EXPECT_TRUE(collected.card_missing[49]);
  // The stored interlocks keep their values: positions live in the preparation.
  EXPECT_EQ(c.interlocks[10].EvParam2, 0);
  EXPECT_EQ(collected.position[10], 10u);

  CommandBlock out;
  PreparationLog log;
  PrepareInterlocks(c, n, out, log);
  // One leading string plus 48 interlocks. The two whose cards did not fit are dropped, each with
  // one log line.
  EXPECT_EQ(out.size(), 1u + 48u);
  // out[11] is interlock 10, because out[0] is the leading string.
  EXPECT_EQ(out[11][11], 10);  // the event is the card's position
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("TTarvoSCA.PrepareMDInterlocks: ", 0), 0u);

  const std::vector<uint64_t> two = {0x123456, 0x654321};
  // Card numbers are sent low byte first, three bytes each.
  EXPECT_EQ(HexText(BuildInterlockCardList(1, 0, two, false)),
            "91 00 00 00 55 00 01 00 56 34 12 21 43 65 00 7F 7F 7F 7F 7F 7F 3F");
}

TEST(AutomationCommands, PinCodeOutsideTheSlotsIsSkippedAndLogged) {
  auto c = Controller(0, 600);
  c.pin_codes.push_back({1, 1, 17, 0x1111});
  c.pin_codes.push_back({1, 1, 0, 0x2222});
  c.pin_codes.push_back({1, 1, 16, 0x3333});
  CommandBlock out;
  PreparationLog log;
  PreparePinCodes(c, {}, out, log);
  // Slots 17 and 0 lie outside 1 to 16, so each is skipped with a log line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("TTarvoSCA.PrepareMDPinCodes: ", 0), 0u);
  // Slot 16 is the fourth slot of the fourth string, at bytes 14 and 15.
  EXPECT_EQ(out[3][14], 0x33);  // slot 16
  EXPECT_EQ(out[3][15], 0x33);
}

TEST(AutomationCommands, LongPinCodes) {
  std::array<uint32_t, kPinSlots> slots;
  // Every other slot is 0xFFFFFFFF.
  slots.fill(0xFFFFFFFFu);
  slots[0] = 0x89ABCDEFu;
  const auto s = BuildPinCodes(1, 0, slots, true);
  // With long codes, the string grows to 28 bytes.
  ASSERT_EQ(s.size(), 28u);
  EXPECT_EQ(s[17], 0x02 | 0x01);
  EXPECT_EQ(s[18], 0x2B);  // 0xAB & 0x7F
  EXPECT_EQ(s[19], 0x09);  // 0x89 & 0x7F
  EXPECT_EQ(s[26], 0x7F);  // bits 23, 31 of each value
}

TEST(AutomationCommands, OpsItemsCountPartitionsOneTo255Only) {
  const std::vector<TOPSGroupItemData> items = {
      {7, 1, 2, 0, kTrue, kTrue}, {7, 1, 2, -4, kTrue, kTrue}, {7, 1, 2, 256, kTrue, 0},
      {7, 1, 2, 3, kTrue, kTrue}, {7, 1, 2, 9, kTrue, 0},      {7, 1, 2, 5, 0, kTrue},
      {7, 1, 3, 1, kTrue, kTrue}, {8, 1, 2, 1, kTrue, kTrue},
  };
  // Only items with key 7, 1, 2 count, and only partitions from 1 to 255.
  const auto sets = OpsSetsOf(items, 7, 1, 2);
  EXPECT_EQ(sets.arm, (Bits256{0x104, 0, 0, 0}));
  // Bit = partition - 1. Partition 3 sets bit 2 in both sets, partition 9 sets bit 8 in arm only,
  // and partition 5 appears in neither.
  EXPECT_EQ(sets.disarm, (Bits256{0x004, 0, 0, 0}));
  // The six id bytes FF to AA go out with bit 7 stripped, then collector 3F, since all six had bit
  // 7 set. The low bytes of arm and disarm follow.
  EXPECT_EQ(HexText(BuildOpsUser(2, 0xAABBCCDDEEFFull, sets)),
            "91 00 00 00 47 00 02 09 7F 6E 5D 4C 3B 2A 3F 04 04 00 00 00 00 00 00");
}

TEST(AutomationCommands, InterlocksStopAtTheIndexWidth) {
  auto c = Controller(0, 600);
  TInterlockData il{};
  il.SourceType = 10;
  il.SourceAddr = 1;
  il.MsgID = 1;
  il.DestType = 10;
  il.DestAddr = 2;
  c.interlocks.assign(kMaxInterlocks + 3, il);
  CommandBlock out;
  PreparationLog log;
  PrepareInterlocks(c, {}, out, log);
  // Three interlocks beyond kMaxInterlocks are dropped, with a single log line.
  EXPECT_EQ(out.size(), 1u + kMaxInterlocks);
  EXPECT_EQ(out[kMaxInterlocks][7], 0x7F);
  // Read as the low 7 bits and then the high bits, 0x7F and 0x0F give 127 + 15 × 128 = 2047.
  EXPECT_EQ(out[kMaxInterlocks][8], 0x0F);
  EXPECT_EQ(log.size(), 1u);
}

TEST(AutomationCommands, AntiPassbackLengthFollowsTheRecordedCapability) {
  auto c = Controller(0, 600);
  c.zones[0] = {300, 0, 0};
  c.zones[1] = {5, 255, 0};
  c.channel_flags = {1, 0x1F, 0, 0};
  NetworkSnapshot n;
  n.check_apb_fault = false;
  // Zone number 300 is sent low byte first as 2C 01. Without four-zone capability, this gives a
  // single 22-byte string.
  EXPECT_EQ(HexText(BuildAntiPassbackZones(c, n)),
            "91 00 00 00 2A 00 01 2C 01 05 00 70 01 1F 00 00 00 00 7F 10 00 00");
  c.four_zone_capable = true;
  CommandBlock out;
  PrepareAntiPassback(c, n, out);
  // With four-zone capability, one longer code-42 string comes first, then four code-46
  // controller-set strings.
  EXPECT_EQ(Codes(out), (std::vector<unsigned>{42, 46, 46, 46, 46}));
  EXPECT_EQ(out[0].size(), 29u);
}

TEST(HardwareCommands, SupportedVersions) {
  // The lists depend only on the type: type 7 and a negative type get none.
  EXPECT_EQ(SupportedHardwareVersions(0).size(), 49u);
  EXPECT_EQ(SupportedHardwareVersions(0).back(), 581);
  EXPECT_EQ(SupportedHardwareVersions(3).size(), 13u);
  EXPECT_EQ(SupportedHardwareVersions(6).front(), 257);
  EXPECT_TRUE(SupportedHardwareVersions(7).empty());
  EXPECT_TRUE(SupportedHardwareVersions(-1).empty());
}

}  // namespace
