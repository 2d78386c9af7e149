// The hardware, automation and anti-passback commands the driver prepares,
// fed to an emulated controller: it takes every one and gives back the
// fields it was told. And the emulator's strictness on malformed commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command/automation_commands.h"
#include "driver/command/command_builders.h"
#include "driver/command/hardware_commands.h"
#include "sim/controller.h"

namespace {

using namespace kavrin::command;
using kavrin::CommandBlock;
using tarvo::sim::ControllerConfig;
using tarvo::sim::EmulatedController;

// The option records' flag fields hold -1 for true, and every flag set or compared in this file
// uses this value.
constexpr int16_t kTrue = -1;

// Holds the controller snapshot plus the network-wide data that the preparation functions read
// alongside it.
struct Site {
  ControllerSnapshot controller;
  CardsByPassId cards;
  NetworkSnapshot network;
  std::vector<kavrin::TOPSUserData> users;
};

// A controller with something of every kind its type may hold.
Site Described(int type) {
  Site s;
  ControllerSnapshot& c = s.controller;
  c.address = 9;
  c.type = type;
  c.version = 600;
  c.capability_bits = 1;  // OPS users on the classic types
  auto& o = c.options;
  o.KeyType = 2;
  o.LocalAPBUsed = kTrue;
  o.TamperUsed = kTrue;
  o.NightReset = kTrue;
  o.MMTmout = 200;
  o.ReplyDelay = 5;
  o.LockCardTime = 10;
  o.BaseType = 1;
  o.PinUsed = kTrue;
  o.MaxCardCount = 1000;
  o.CodeSize = 3;
  o.UseTMAPB = kTrue;
  o.TMAPBTime = 300;
  o.CheckBattery = kTrue;

  kavrin::TDoorOpt2 door{};
  door.Addr = 1;
  door.DoorType = 3;
  door.LockCtrlOut = 2;
  door.DoorPin = 4;
  door.OutTime = 50;
  door.NoAlarm = kTrue;
  c.doors.push_back(door);
  ReaderSnapshot entry;
  entry.options.Addr = 1;
  entry.options.ParentDoor = 1;
  entry.options.KeyUsed = kTrue;
  entry.options.GuardianRights = 5;
  entry.options.TmErr = 3;
  entry.options.CardLimit = 2;
  entry.options.GreenLedOut = 7;
  entry.options.PartNo = 2;
  entry.options.SoundOut = 3;
  entry.qn_control_reader = true;
  c.readers.push_back(entry);
  // The exit reader is left out on types 7 and 10, which have a single reader slot in the checks
  // below.
  if (type != 7 && type != 10) {
    ReaderSnapshot exit = entry;
    exit.options.Addr = 2;
    exit.options.ReaderRole = kTrue;
    exit.qn_control_reader = false;
    c.readers.push_back(exit);
  }
  // Computed only after the doors and both readers are in place, so the exit reader is taken into
  // account.
  c.two_way_passage = TwoWayPassage(type, c.doors, c.readers);

  kavrin::TInputOpt2 in{};
  in.Addr = type == 10 ? 200 : 3;
  in.IntegrTime = 300;
  in.Phystype = 5;
  in.ZoneType = 2;
  in.ArmDelay = 200;
  in.AutoArmFromAlarmDelay = 1250;
  in.RestoreTime = 100;
  in.NoUseMonitor = kTrue;
  in.CheckResistance = kTrue;
  c.inputs.push_back(in);
  kavrin::TOutOpt out{};
  out.Addr = 2;
  out.Invert = kTrue;
  out.StateMon = kTrue;
  c.outputs.push_back(out);
  kavrin::TOutGroupOpt group{};
  group.Addr = 4;
  group.Outs = 0x2FFFF;
  group.OffMon = kTrue;
  c.groups.push_back(group);

  kavrin::TOutformulaData formula{};
  formula.Addr = 2;
  formula.MeasureUnit = 3;
  formula.Latency = 5;
  formula.ActHalfCycle = 10;
  formula.InActHalfCycle = 20;
  formula.RepeatCount = 7;
  c.output_formulas.push_back(formula);
  kavrin::TLogformulaData logic{};
  logic.Addr = 1;
  logic.ID = 500;
  logic.SourceAddr1 = 3;
  logic.SourceType1 = 12;
  logic.SourceAddr2 = 1;
  logic.SourceType2 = 5;
  logic.Param2 = 500;  // the formula itself, by its ID
  logic.Op1 = 1;
  c.logic_formulas.push_back(logic);
  kavrin::TInterlockData il{};
  il.SourceType = 10;
  il.SourceAddr = 1;
  il.MsgID = 1;
  il.DestType = 10;
  il.DestAddr = 2;
  il.TarvoAction = 1;  // by the output formula
  il.TarvoOutFlNo = 2;
  c.interlocks.push_back(il);
  if (type <= 3) {  // the types that receive interlock cards
    kavrin::TInterlockData card = il;
    card.SourceType = 3;
    card.MsgID = 115;  // card at the entry reader
    card.EvParam1 = 4242;
    card.TarvoAction = 2;
    c.interlocks.push_back(card);
    // Pass 4242 maps to card 0xABCDEF, the value expected later in the first interlock card slot.
    s.cards[4242] = 0xABCDEF;
  }
  c.pin_codes.push_back({1, 9, 2, 0xBEEF});

  PartitionSnapshot part;
  part.options.Addr = type == 10 ? 200 : 2;
  part.options.Zones = 0x4081;
  part.options.Doors = 3;
  part.options.PinCodeArm = 0x1234;
  part.options.PinCodeDisarm = 0xFFFF;
  part.options.ControlReaders = 5;
  part.options.GuardPinOnly = kTrue;
  part.options.MonitoringEvents = kTrue;
  SetBit(part.zone_set, 0);
  SetBit(part.zone_set, 127);
  SetBit(part.zone_set, 254);
  c.partitions.push_back(part);
  PartitionOutputSnapshot pcn;
  pcn.options.Addr = 3;
  pcn.options.ControlOutNo = 5;
  pcn.options.ControlProgramNo = 2;
  pcn.options.MeasureUnit = 2;
  pcn.options.RepeatCount = 40000;
  pcn.options.ActHalfCycle = 99;
  pcn.options.Latency = 7;
  SetBit(pcn.zone_set, 200);
  c.partition_outputs.push_back(pcn);
  kavrin::TIndModuleOpt module{};
  module.Addr = 1;
  module.ControlOutNo = 4;
  module.DevType1 = 1;
  module.DevNo1 = 3;
  module.DevType2 = 4;
  module.DevNo2 = 8;
  c.indication_modules.push_back(module);

  c.four_zone_capable = type <= 3;
  // The first slot, zone 300, has bits 0, 9 and 63 in its controller set. Zones 2 and 3 are both
  // 7, so memory keyed by zone value gets 300, 5 and 7, which is three sets with four zones and
  // two without.
  c.zones[0] = {300, 0, 1ull | 1ull << 9 | 1ull << 63};
  c.zones[1] = {5, 255, 1ull << 9};
  c.zones[2] = {7, 1, 1ull << 9};
  c.zones[3] = {7, 1, 1ull << 9};
  c.channel_flags = {1, 0, 0x1F, 0};

  // Arm bits 1 and 6 give 2+64=0x42 and disarm bit 1 gives 0x02, the bytes expected for classic
  // types. Only group 11 has sets, so the second user, in group 12, is not sent.
  OpsPartitionSets sets;
  SetBit(sets.arm, 1);
  SetBit(sets.arm, 6);
  SetBit(sets.disarm, 1);
  if (type == 10) SetBit(sets.arm, 200);
  c.ops_groups[11] = sets;
  s.users = {{0x0000123456789ABCull, 11}, {0x42, 12}};

  s.network.use_sites = true;
  s.network.check_apb_fault = false;
  s.network.cards = &s.cards;
  return s;
}

struct Prepared {
  CommandBlock commands;
  PreparationLog log;
};

// Appends the hardware, anti-passback and OPS-user commands to one block in that order. Only the
// hardware step writes to the log.
Prepared Prepare(const Site& s) {
  Prepared p;
  PrepareHardware(s.controller, s.network, p.commands, p.log);
  PrepareAntiPassback(s.controller, s.network, p.commands);
  PrepareOpsUsers(s.controller, s.users, p.commands);
  return p;
}

// Copies only the address, type and version. All other configuration, such as refused codes, keeps
// its defaults.
EmulatedController Emulated(const ControllerSnapshot& c) {
  ControllerConfig config;
  config.address = c.address;
  config.type = c.type;
  config.version = c.version;
  return EmulatedController(config);
}

class HardwareRoundTrip : public testing::TestWithParam<int> {};

// Every prepared string must be accepted, which Execute signals with an empty text. On failure the
// message gives the string's index and its byte 4 as the code.
TEST_P(HardwareRoundTrip, EmulatedControllerKeepsWhatItWasTold) {
  const int type = GetParam();
  const Site site = Described(type);
  const ControllerSnapshot& c = site.controller;
  const Prepared prepared = Prepare(site);
  // The streamed front() is evaluated only when the expectation fails, so it is never called on an
  // empty log.
  EXPECT_TRUE(prepared.log.empty()) << prepared.log.front();
  EmulatedController sim = Emulated(c);
  for (size_t i = 0; i < prepared.commands.size(); ++i) {
    const auto s = prepared.commands[i];
    EXPECT_EQ(sim.Execute(s, 0, 0), "") << "command " << i << ", code " << unsigned{s[4]};
  }
  EXPECT_EQ(sim.faults(), 0u);
  const auto& m = sim.hardware();
  EXPECT_EQ(m.hardware_parts_done, 1u);

  // Controller options.
  ASSERT_TRUE(m.options);
  EXPECT_EQ(m.options->mm_tmout, 200u);
  EXPECT_EQ(m.options->reply_delay, 5u);
  EXPECT_EQ(m.options->tmapb_time, 300u);
  EXPECT_EQ(m.options->flags7 & 0x26, 0x26);   // key, local APB, tamper
  EXPECT_EQ(m.options->flags10 & 0x58, 0x58);  // night reset, key type 2, sites
  EXPECT_EQ(m.options->flags16 & 0x16, 0x16);  // APB fault check off, TM APB, battery
  // Type 5 gets no extra options. Types 7 and 10 get the short form, so their capacity, base type
  // and PIN fields are not checked.
  if (type == 5) {
    EXPECT_FALSE(m.extra);
  } else {
    ASSERT_TRUE(m.extra);
    EXPECT_EQ(m.extra->short_form, type == 7 || type == 10);
    if (!m.extra->short_form) {
      EXPECT_EQ(m.extra->capacity, EventBufferCapacity(c));
      EXPECT_EQ(m.extra->base_type, 1u);
      EXPECT_TRUE(m.extra->pin_used);
    }
  }

  // Inputs, outputs, groups.
  const bool takes_inputs = type <= 3 || type == 7 || type == 10;
  ASSERT_EQ(m.inputs.count(c.inputs[0].Addr), takes_inputs ? 1u : 0u);
  if (takes_inputs) {
    const auto& got = m.inputs.at(c.inputs[0].Addr);
    const auto& want = c.inputs[0];
    EXPECT_TRUE(got.exists);
    // Unary plus promotes byte-sized fields to int, so the framework prints mismatches as numbers,
    // not characters.
    EXPECT_EQ(+got.options.IntegrTime, +want.IntegrTime);
    EXPECT_EQ(+got.options.Phystype, +want.Phystype);
    EXPECT_EQ(+got.options.ZoneType, +want.ZoneType);
    EXPECT_EQ(+got.options.ArmDelay, +want.ArmDelay);
    EXPECT_EQ(+got.options.AlarmDelay, +want.AlarmDelay);
    EXPECT_EQ(+got.options.AutoArmFromAlarmDelay, +want.AutoArmFromAlarmDelay);
    EXPECT_EQ(+got.options.RestoreTime, +want.RestoreTime);
    EXPECT_EQ(+got.options.NoUseMonitor, +want.NoUseMonitor);
    EXPECT_EQ(+got.options.CheckResistance, +want.CheckResistance);
    // Memory holds all 21 input slots on the other input-taking types but only the sent input on
    // type 10.
    EXPECT_EQ(m.inputs.size(), type == 10 ? 1u : 21u);
  }
  if (type != 5) {
    ASSERT_TRUE(m.outputs.count(2));
    EXPECT_TRUE(m.output_exists.at(2));
    EXPECT_EQ(m.outputs.at(2).Invert, kTrue);
    EXPECT_EQ(m.outputs.at(2).StateMon, kTrue);
    EXPECT_EQ(m.outputs.at(2).OffMon, 0);
  }
  if (type <= 3) {
    ASSERT_TRUE(m.groups.count(4));
    EXPECT_EQ(m.groups.at(4).Outs, 0x2FFFF);
    EXPECT_EQ(m.groups.at(4).OffMon, kTrue);
    EXPECT_EQ(m.groups.size(), 1u);
  } else {
    EXPECT_TRUE(m.groups.empty());
  }

  // Readers and channels.
  ASSERT_TRUE(m.readers.count(1));
  const auto& reader = m.readers.at(1);
  EXPECT_FALSE(reader.empty);
  EXPECT_EQ(reader.options.KeyUsed, kTrue);
  EXPECT_EQ(reader.options.GuardianRights, 5);
  EXPECT_EQ(reader.options.TmErr, 3);
  EXPECT_EQ(reader.options.CardLimit, 2);
  EXPECT_EQ(reader.options.GreenLedOut, 7);
  EXPECT_EQ(reader.options.PartNo, 2);
  EXPECT_EQ(reader.options.SoundOut, 3);
  EXPECT_TRUE(reader.qn_control_reader);
  // Two reader slots on type 5, one on types 7 and 10, four on the rest. Readers and channels are
  // expected to fill the same number of slots.
  const size_t slots = type == 5 ? 2 : (type == 7 || type == 10) ? 1 : 4;
  EXPECT_EQ(m.readers.size(), slots);
  EXPECT_EQ(m.channels.size(), slots);
  ASSERT_TRUE(m.channels.count(1));
  const auto& channel = m.channels.at(1);
  EXPECT_TRUE(channel.enabled);
  EXPECT_EQ(channel.entry_reader, 0x40u);
  EXPECT_EQ(channel.exit_or_leave, type == 7 || type == 10 ? 31u : 0x41u);
  EXPECT_EQ(channel.lock, 1u);
  EXPECT_EQ(channel.pin, 3u);
  EXPECT_EQ(channel.time, 50u);
  EXPECT_EQ(channel.kind_flags, 0x48);  // a door without alarm

  // Formulas and interlocks.
  if (type == 5) {
    EXPECT_TRUE(m.output_formulas.empty());
    EXPECT_TRUE(m.interlocks.empty());
  } else {
    ASSERT_TRUE(m.output_formulas.count(2));
    EXPECT_EQ(m.output_formulas.at(2).MeasureUnit, 3);
    EXPECT_EQ(m.output_formulas.at(2).RepeatCount, 7);
    // The expected interlocks are rebuilt with the same encoder the preparation uses. Entries the
    // encoder skips are not sent, so memory is compared position by position against the sent
    // list.
    const InterlockCards cards = CollectInterlockCards(c, site.network);
    std::vector<InterlockEncoding> sent;
    for (size_t i = 0; i < c.interlocks.size(); ++i)
      if (const auto e = EncodeInterlock(c, i, cards)) sent.push_back(*e);
    ASSERT_EQ(m.interlocks.size(), sent.size());
    ASSERT_FALSE(sent.empty());
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& got = m.interlocks.at(static_cast<unsigned>(i));
      EXPECT_EQ(got.source_kind, sent[i].source_kind);
      EXPECT_EQ(got.source_number, sent[i].source_number);
      EXPECT_EQ(got.event, sent[i].event);
      EXPECT_EQ(got.dest_kind, sent[i].dest_kind);
      EXPECT_EQ(got.dest_number, sent[i].dest_number);
      EXPECT_EQ(got.action, sent[i].action);
      EXPECT_EQ(got.parameter, sent[i].parameter);
    }
    EXPECT_EQ(m.interlocks.at(0).parameter, 1u);  // output formula 2
  }
  if (type <= 3) {
    ASSERT_EQ(m.logic_formulas.size(), 1u);
    EXPECT_EQ(m.logic_formulas.at(1).sources[0], 2u);
    EXPECT_EQ(m.logic_formulas.at(1).sources[1], 72u);  // formula 1 by its ID
    EXPECT_EQ(m.logic_formulas.at(1).ops & 3, 1);
    EXPECT_EQ(m.pins[1], 0xBEEFu);
    // Slot 0 was not given a code, so it keeps the all-ones fill.
    EXPECT_EQ(m.pins[0], 0xFFFFFFFFu);
    EXPECT_EQ(m.interlock_cards[0], 0xABCDEFu);
    EXPECT_EQ(m.interlock_cards[1], 0xFFFFFFFFFFFFull);
    EXPECT_EQ(m.interlocks.at(1).event, 0u);  // the card's position
  }

  // Partitions, their outputs and indication modules.
  if (type == 5) {
    EXPECT_TRUE(m.partitions.empty());
  } else {
    const int p = c.partitions[0].options.Addr;
    ASSERT_TRUE(m.partitions.count(p));
    const auto& part = m.partitions.at(p);
    EXPECT_EQ(part.flags, 0x11);
    EXPECT_EQ(part.doors, 3u);
    EXPECT_EQ(part.pin_arm, 0x1234u);
    EXPECT_EQ(part.pin_disarm, 0xFFFFu);
    EXPECT_EQ(part.control_readers, 5u);
    EXPECT_EQ(part.guard, 1u);
    if (type == 10) {
      EXPECT_EQ(part.zone_set, c.partitions[0].zone_set);
      EXPECT_EQ(m.partitions.size(), 1u);
    } else {
      EXPECT_EQ(part.zones, 0x4081u);
      // The other types keep all 8 partitions. Partition 1 was never configured, so it is present
      // with flags 0.
      EXPECT_EQ(m.partitions.size(), 8u);
      EXPECT_EQ(m.partitions.at(1).flags, 0);
    }
    ASSERT_TRUE(m.partition_outputs.count(3));
    const auto& pcn = m.partition_outputs.at(3);
    EXPECT_EQ(pcn.repeat, 40000u);
    EXPECT_EQ(pcn.active, 99u);
    EXPECT_EQ(pcn.latency, 7u);
    EXPECT_EQ(pcn.control_out, 4u);
    EXPECT_EQ(pcn.control, 5u);
    if (type == 10) {
      EXPECT_EQ(pcn.zone_set, c.partition_outputs[0].zone_set);
    }
    if (type == 10) {
      EXPECT_TRUE(m.indication_modules.empty());  // cleared, none sent
    } else {
      ASSERT_EQ(m.indication_modules.size(), 3u);
      EXPECT_EQ(m.indication_modules.at(1).control, 1u + 2u * 3u);
      EXPECT_EQ(m.indication_modules.at(1).slots[0], 2u);
      EXPECT_EQ(m.indication_modules.at(1).slots[1], 0x67u);
      EXPECT_EQ(m.indication_modules.at(2).slots[0], 127u);
    }
  }

  // Anti-passback.
  ASSERT_TRUE(m.anti_passback);
  const auto& apb = *m.anti_passback;
  EXPECT_EQ(apb.four_zones, c.four_zone_capable);
  EXPECT_EQ(apb.zones[0], 300u);
  EXPECT_EQ(apb.zones[1], 5u);
  EXPECT_EQ(apb.global_index[1], 127u);
  EXPECT_EQ(apb.channel_flags[2], 0x1F);
  EXPECT_EQ(apb.flags & 0x1F, 0x1D);  // local, night reset, TM APB, fault check off
  EXPECT_EQ(m.zone_sets.at(300), c.zones[0].controller_set);
  EXPECT_EQ(m.zone_sets.at(5), c.zones[1].controller_set);
  EXPECT_EQ(m.zone_sets.size(), c.four_zone_capable ? 3u : 2u);

  // OPS users: only a capable controller, only users of its groups.
  if (OpsUserCapable(c)) {
    ASSERT_EQ(m.ops_users.size(), 1u);
    const auto& sets = m.ops_users.at(0x0000123456789ABCull);
    if (type == 10) {
      EXPECT_EQ(sets.arm, c.ops_groups.at(11).arm);
      EXPECT_EQ(sets.disarm, c.ops_groups.at(11).disarm);
    } else {
      EXPECT_EQ(sets.arm[0], 0x42u);
      EXPECT_EQ(sets.disarm[0], 0x02u);
    }
  } else {
    EXPECT_TRUE(m.ops_users.empty());
  }
}

// Runs the round trip for types 0, 1, 5, 7 and 10, naming each instance Type plus the number.
INSTANTIATE_TEST_SUITE_P(Types, HardwareRoundTrip, testing::Values(0, 1, 5, 7, 10),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// Memory is filled first from the full type-0 preparation, so every delete-all string has
// something to remove. Each one must also be accepted with an empty result.
TEST(HardwareMemory, DeleteAllFormsAct) {
  Site site = Described(0);
  EmulatedController sim = Emulated(site.controller);
  const Prepared prepared = Prepare(site);
  for (size_t i = 0; i < prepared.commands.size(); ++i) sim.Execute(prepared.commands[i], 0, 0);
  ASSERT_FALSE(sim.hardware().interlocks.empty());
  ASSERT_FALSE(sim.hardware().ops_users.empty());
  const uint16_t a = site.controller.address;
  for (const auto& s :
       {BuildDeleteAllInterlocks(a), BuildDeleteAllOutputFormulas(a),
        BuildDeleteAllLogicFormulas(a), BuildDeleteAllOpsUsers(a), BuildClearIndication(a)})
    EXPECT_EQ(sim.Execute(s, 0, 0), "");
  EXPECT_TRUE(sim.hardware().interlocks.empty());
  EXPECT_TRUE(sim.hardware().output_formulas.empty());
  EXPECT_TRUE(sim.hardware().logic_formulas.empty());
  EXPECT_TRUE(sim.hardware().ops_users.empty());
  EXPECT_TRUE(sim.hardware().indication_modules.empty());
}

// Each string is a valid one with one thing wrong.
TEST(HardwareMemory, MalformedCommandsAreFaults) {
  // with copies a valid string and replaces one byte, bytes copies it unchanged, and cut keeps
  // only its first length bytes.
  const auto with = [](CommandString s, size_t at, uint8_t value) {
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes[at] = value;
    return bytes;
  };
  const auto bytes = [](CommandString s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const auto cut = [](CommandString s, size_t length) {
    return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(length));
  };
  ControllerSnapshot ext;
  ext.options.BaseType = 1;
  ext.options.ExtMemoryUsing = kTrue;  // announces 17 bytes
  ApbZoneSlot zone{5, 0, 1};
  std::array<uint32_t, kPinSlots> pins;
  pins.fill(0xFFFFFFFFu);
  struct Case {
    const char* name;
    int type;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"8-bit data byte", 0, with(BuildInputOptions(1, 1, nullptr), 9, 0x80)},
      {"input past the type's 21", 0, with(BuildInputOptions(1, 1, nullptr), 7, 21)},
      {"input options on type 5", 5, bytes(BuildInputOptions(1, 1, nullptr))},
      {"input options fixed bit", 0, with(BuildInputOptions(1, 1, nullptr), 11, 0x02)},
      {"reader 2 on type 7", 7, with(BuildReaderOptions(1, 1, nullptr, false), 7, 1)},
      {"extra options shorter than its flags", 0, cut(BuildControllerExtraOptions(ext), 12)},
      {"zones: 4-zone flag without the zones", 0,
       with(BuildAntiPassbackZones(ControllerSnapshot{}, {}), 16, 16)},
      {"pin codes: long flag without the bytes", 0, with(BuildPinCodes(1, 0, pins, false), 17, 2)},
      {"pin group 4", 0, with(BuildPinCodes(1, 0, pins, false), 7, 4)},
      {"interlock cards: long flag without the bytes", 0,
       with(BuildInterlockCardList(1, 0, {}, false), 21, 0x40 | 0x3F)},
      {"zone set fixed byte", 0, with(BuildZoneControllerSet(1, zone), 9, 1)},
      {"partition 9", 0, with(BuildPartition(1, 1, nullptr), 8, 8)},
      {"partition sub-code 1 on type 10", 10, bytes(BuildPartition(1, 1, nullptr))},
      {"delete-all interlocks with an index", 0, with(BuildDeleteAllInterlocks(1), 7, 3)},
  };
  // Each case gets a fresh emulator with only the type set. Rejection must give a nonempty text
  // and count exactly one fault.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerConfig config;
    config.type = k.type;
    EmulatedController sim(config);
    EXPECT_NE(sim.Execute(k.bytes, 0, 0), "");
    EXPECT_EQ(sim.faults(), 1u);
  }
}

// The options string uses the refused code 28, while resetting device states does not. Executing
// the refused string returns an empty text, stores no options and counts no fault.
TEST(HardwareMemory, RefusedCodeIsNotExecuted) {
  ControllerConfig config;
  config.refused_codes = {28};
  EmulatedController sim(config);
  const Site site = Described(0);
  const auto options = BuildControllerOptions(site.controller, site.network);
  EXPECT_TRUE(sim.Refuses(options));
  EXPECT_FALSE(sim.Refuses(BuildResetDeviceStates(1)));
  EXPECT_EQ(sim.Execute(options, 0, 0), "");
  EXPECT_FALSE(sim.hardware().options);
  EXPECT_EQ(sim.faults(), 0u);
}

}  // namespace
