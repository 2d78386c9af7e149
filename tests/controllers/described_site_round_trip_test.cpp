// A small site described through the driver's option members: the model's
// snapshot of a controller, prepared by the command builders, fed to an
// emulated controller, which must end up holding what the host described.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/command/automation_commands.h"
#include "driver/command/hardware_commands.h"
#include "driver/config/site_config.h"
#include "driver/model/controller_snapshot.h"
#include "driver/model/site_slots.h"
#include "driver_site.h"
#include "sim/controller.h"

namespace {

using namespace kavrin;
using namespace testsupport;

constexpr int16_t kNet = 1;
constexpr int16_t kQm = 9;
// VARIANT_TRUE as a 16-bit value for the option fields.
constexpr int16_t kTrue = com::VARIANT_TRUE;

template <class T>
int32_t N(const std::vector<T>& v) {
  return static_cast<int32_t>(v.size());
}

// Types 0 to 3 are the ones the test names classic. The round trip expects logic formulas, pins,
// interlock cards and output groups only on these.
bool Classic(int type) { return type <= 3; }
// Types 7 and 10 get only the entry reader; the others also get an exit reader at address 2.
bool SingleReader(int type) { return type == 7 || type == 10; }

// What the host tells the driver about controller kQm of a serial line.
struct Description {
  TQMDeviceOpt3 controller{};
  TDoorOpt2 door{};
  std::vector<TReaderOpt2> readers;
  TInputOpt2 input{};
  TOutOpt output{};
  TOutGroupOpt group{};
  TOutformulaData formula{};
  TLogformulaData logic{};
  std::vector<TInterlockData> interlocks;
  TPincodeData pin{};
  TCardData card{};
  TPartOpt partition{};
  TPCNOpt partition_output{};
  TIndModuleOpt module{};
  std::vector<TAPBZoneData> zones;
  std::vector<TOPSGroupItemData> ops_groups;
  std::vector<TOPSUserData> ops_users;
};

Description Describe(int type) {
  Description d;
  // The controller is built with the type under test, and the other option fields are then set on
  // top of it.
  TQMDeviceOpt3& c = d.controller = Controller(kNet, kQm, static_cast<int16_t>(type));
  c.Version = 600;
  c.BaseType = 0x0101;  // memory type 1; capability bit 0: OPS users on the classic types
  c.PinUsed = kTrue;
  c.MaxCardCount = 1000;
  c.CodeSize = 3;
  c.LocalAPBUsed = kTrue;
  c.NightReset = kTrue;
  c.UseTMAPB = kTrue;
  c.TMAPBTime = 300;
  c.MMTmout = 200;
  c.ReplyDelay = 5;

  d.door = Door(kNet, kQm, 1);
  d.door.LockCtrlOut = 2;
  d.door.DoorPin = 4;
  d.door.OutTime = 50;
  d.door.NoAlarm = kTrue;
  TReaderOpt2 entry = Reader(kNet, kQm, 1);
  entry.KeyUsed = kTrue;
  entry.GuardianRights = 5;
  entry.TmErr = 3;
  entry.CardLimit = 2;
  entry.GreenLedOut = 7;
  entry.PartNo = 2;
  entry.SoundOut = 3;
  d.readers.push_back(entry);
  // The exit reader copies every entry option, changing only its address and its role.
  if (!SingleReader(type)) {
    TReaderOpt2 exit = entry;
    exit.Addr = 2;
    exit.ReaderRole = kTrue;
    d.readers.push_back(exit);
  }

  // Type 10 uses input address 200, so the inputs check also covers an address above the classic
  // range.
  d.input.QMNetAddr = kNet, d.input.QMAddr = kQm, d.input.Addr = type == 10 ? 200 : 3;
  d.input.IntegrTime = 300;
  d.input.Phystype = 5;
  d.input.ZoneType = 2;
  d.input.ArmDelay = 200;
  d.input.AutoArmFromAlarmDelay = 1250;
  d.input.RestoreTime = 100;
  d.input.NoUseMonitor = kTrue;
  d.input.CheckResistance = kTrue;
  d.output.QMNetAddr = kNet, d.output.QMAddr = kQm, d.output.Addr = 2;
  d.output.Invert = kTrue;
  d.output.StateMon = kTrue;
  d.group.QMNetAddr = kNet, d.group.QMAddr = kQm, d.group.Addr = 4;
  // Outs and OffMon are checked as sent, and only on the classic types.
  d.group.Outs = 0x2FFFF;
  d.group.OffMon = kTrue;

  d.formula.QMNetAddr = kNet, d.formula.QMAddr = kQm, d.formula.Addr = 2;
  d.formula.MeasureUnit = 3;
  d.formula.Latency = 5;
  d.formula.ActHalfCycle = 10;
  d.formula.InActHalfCycle = 20;
  d.formula.RepeatCount = 7;
  d.logic.QMNetAddr = kNet, d.logic.QMAddr = kQm, d.logic.Addr = 1;
  d.logic.ID = 500;
  d.logic.SourceAddr1 = 3;
  d.logic.SourceType1 = 12;
  d.logic.SourceAddr2 = 1;
  d.logic.SourceType2 = 5;
  d.logic.Param2 = 500;  // the formula itself, by its ID
  d.logic.Op1 = 1;
  TInterlockData il{};
  il.QMNetAddr = kNet, il.QMAddr = kQm;
  il.SourceType = 10;
  il.SourceAddr = 1;
  il.MsgID = 1;
  il.DestType = 10;
  il.DestAddr = 2;
  il.TarvoAction = 1;  // by the output formula
  il.TarvoOutFlNo = 2;
  d.interlocks.push_back(il);
  d.card.CardNo = 0xABCDEF;
  d.card.PassID = 4242;
  d.card.AccLevNo = 1;
  if (Classic(type)) {  // the types that receive interlock cards
    TInterlockData by_card = il;
    by_card.SourceType = 3;
    by_card.MsgID = 115;  // card at the entry reader
    by_card.EvParam1 = d.card.PassID;
    by_card.TarvoAction = 2;
    d.interlocks.push_back(by_card);
  }
  // Pin address 2, which the emulator holds at index 1.
  d.pin = {kNet, kQm, 2, 0xBEEF};

  TPartOpt& p = d.partition;
  // Type 10 uses partition 200, and the OPS group below adds partition 201 for it.
  p.QMNetAddr = kNet, p.QMAddr = kQm, p.Addr = type == 10 ? 200 : 2;
  p.Zones = 0x4081;
  p.Doors = 3;
  p.PinCodeArm = 0x1234;
  p.PinCodeDisarm = 0xFFFF;
  p.ControlReaders = 5;
  p.GuardPinOnly = kTrue;
  p.MonitoringEvents = kTrue;
  TPCNOpt& o = d.partition_output;
  o.QMNetAddr = kNet, o.QMAddr = kQm, o.Addr = 3;
  o.Zones = 0x0102;
  o.ControlOutNo = 5;
  o.ControlProgramNo = 2;
  o.MeasureUnit = 2;
  // 40000 is larger than 16 bits signed, and the check later expects it back unchanged.
  o.RepeatCount = 40000;
  o.ActHalfCycle = 99;
  o.Latency = 7;
  d.module.QMNetAddr = kNet, d.module.QMAddr = kQm, d.module.Addr = 1;
  d.module.ControlOutNo = 4;
  d.module.DevType1 = 1;
  d.module.DevNo1 = 3;
  d.module.DevType2 = 4;
  d.module.DevNo2 = 8;

  // Door 1 leads from zone 300 into zone 5.
  d.zones = {{300, com::VARIANT_FALSE, kNet, kQm, 1}, {5, kTrue, kNet, kQm, 1}};

  // Group 11 arms partitions 2 and 7 but disarms only 2. With bit = partition − 1, that gives arm
  // 0x42 (bits 1 and 6) and disarm 0x02.
  d.ops_groups = {{11, kNet, kQm, 2, kTrue, kTrue}, {11, kNet, kQm, 7, kTrue, com::VARIANT_FALSE}};
  if (type == 10) d.ops_groups.push_back({11, kNet, kQm, 201, kTrue, com::VARIANT_FALSE});
  // Only group 11 has entries, and the test expects exactly one OPS user on the controller.
  d.ops_users = {{0x0000123456789ABCull, 11}, {0x42, 12}};
  return d;
}

// LoadOPSUsers has no body yet: the groups are stored as it will store
// them, through the configuration containers and their distribution.
void StoreOpsGroups(DriverSite& site, const std::vector<TOPSGroupItemData>& items) {
  // Loads and distributes the groups under the configuration mutex, so the stored list and its
  // distribution change together.
  config::DriverConfig& config = site.driver().configuration();
  const SiteConfigSlots slots(*site.driver().network_list());
  std::lock_guard lock(config.mutex);
  config.ops_groups._LoadAll(HostArray<TOPSGroupItemData>(items.data(), N(items), "OPS groups"));
  config::DistributeOPSGroups(config.ops_groups, slots.view());
}

// The network, controller, door and readers are set before the option members, which refer to them
// by address.
void SendToDriver(DriverSite& site, const Description& d) {
  site.AddNetwork(kNet);
  site.SetControllers({d.controller});
  site.SetDoors({d.door});
  site.SetReaders(d.readers);
  TTarvoSCA& driver = site.driver();
  ASSERT_EQ(driver.ChangeInpOutOptions2(&d.input, 1, &d.output, 1, &d.group, 1), com::S_OK);
  ASSERT_EQ(driver.ChangeOPSOptions(&d.partition, 1, &d.partition_output, 1, &d.module, 1),
            com::S_OK);
  ASSERT_EQ(driver.ChangeInterlocks(d.interlocks.data(), N(d.interlocks), &d.formula, 1, &d.logic,
                                    1, &d.pin, 1),
            com::S_OK);
  // Only the card is passed here; the interlock by card finds it through its PassID.
  ASSERT_EQ(driver.ChangeConfig(nullptr, 0, nullptr, 0, nullptr, 0, &d.card, 1, nullptr, 0),
            com::S_OK);
  ASSERT_EQ(driver.ChangeAPBZones(d.zones.data(), N(d.zones)), com::S_OK);
  StoreOpsGroups(site, d.ops_groups);
}

// The driver's snapshot of the site, prepared as an initialization sends it.
struct Prepared {
  command::ControllerSnapshot controller;
  CommandBlock commands;
  command::PreparationLog log;
};

Prepared Prepare(DriverSite& site, const Description& d) {
  Prepared p;
  config::DriverConfig& config = site.driver().configuration();
  // The cards are indexed by PassID, so that an interlock naming PassID 4242 resolves to card
  // number 0xABCDEF.
  const auto cards = config.cards.Snapshot();
  const command::CardsByPassId by_pass = IndexCardsByPassId(*cards);
  const auto net = site.Net(kNet);
  const command::NetworkSnapshot network =
      SnapshotNetwork(*net, site.driver().network_list()->UseSites(), &by_pass);
  // A controller missing from the snapshot fails the test and returns an empty Prepared, which the
  // caller's non-empty assertion then stops.
  auto controller = SnapshotController(*net, config.mutex, kQm);
  EXPECT_TRUE(controller.has_value());
  if (!controller) return p;
  p.controller = *controller;
  // Hardware first, then anti-passback, then OPS users, all into one command block that is fed to
  // the emulator in that order.
  command::PrepareHardware(p.controller, network, p.commands, p.log);
  command::PrepareAntiPassback(p.controller, network, p.commands);
  command::PrepareOpsUsers(p.controller, d.ops_users, p.commands);
  return p;
}

class DescribedSiteRoundTrip : public testing::TestWithParam<int> {};

TEST_P(DescribedSiteRoundTrip, EmulatedControllerHoldsWhatTheHostDescribed) {
  const int type = GetParam();
  const Description d = Describe(type);
  DriverSite site;
  ASSERT_NO_FATAL_FAILURE(SendToDriver(site, d));
  const Prepared prepared = Prepare(site, d);
  ASSERT_FALSE(prepared.commands.empty());
  EXPECT_TRUE(prepared.log.empty()) << prepared.log.front();

  tarvo::sim::ControllerConfig config;
  config.address = kQm;
  config.type = type;
  config.version = 600;
  tarvo::sim::EmulatedController sim(config);
  for (size_t i = 0; i < prepared.commands.size(); ++i) {
    const auto s = prepared.commands[i];
    // s[4] is the byte the failure message reports as the command's code.
    EXPECT_EQ(sim.Execute(s, 0, 0), "") << "command " << i << ", code " << unsigned{s[4]};
  }
  EXPECT_EQ(sim.faults(), 0u);
  const auto& m = sim.hardware();
  EXPECT_EQ(m.hardware_parts_done, 1u);

  // Controller options; the memory type is BaseType's low byte.
  ASSERT_TRUE(m.options);
  EXPECT_EQ(m.options->mm_tmout, unsigned(d.controller.MMTmout));
  EXPECT_EQ(m.options->reply_delay, unsigned(d.controller.ReplyDelay));
  EXPECT_EQ(m.options->tmapb_time, unsigned(d.controller.TMAPBTime));
  // Type 5 has no extra options in the emulator, and the short form carries neither base type nor
  // pin flag.
  if (type != 5) {
    ASSERT_TRUE(m.extra);
    if (!m.extra->short_form) {
      EXPECT_EQ(m.extra->base_type, 1u);
      EXPECT_TRUE(m.extra->pin_used);
    }
  }

  // Inputs, outputs, groups.
  const bool takes_inputs = Classic(type) || type == 7 || type == 10;
  // The input must be present exactly when the type takes inputs, and absent otherwise.
  ASSERT_EQ(m.inputs.count(+d.input.Addr), takes_inputs ? 1u : 0u);
  if (takes_inputs) {
    const auto& got = m.inputs.at(+d.input.Addr).options;
    EXPECT_EQ(+got.IntegrTime, +d.input.IntegrTime);
    EXPECT_EQ(+got.Phystype, +d.input.Phystype);
    EXPECT_EQ(+got.ZoneType, +d.input.ZoneType);
    EXPECT_EQ(+got.ArmDelay, +d.input.ArmDelay);
    EXPECT_EQ(+got.AutoArmFromAlarmDelay, +d.input.AutoArmFromAlarmDelay);
    EXPECT_EQ(+got.RestoreTime, +d.input.RestoreTime);
    EXPECT_EQ(+got.NoUseMonitor, +d.input.NoUseMonitor);
    EXPECT_EQ(+got.CheckResistance, +d.input.CheckResistance);
  }
  if (type != 5) {
    ASSERT_TRUE(m.outputs.count(+d.output.Addr));
    EXPECT_TRUE(m.output_exists.at(+d.output.Addr));
    EXPECT_EQ(+m.outputs.at(+d.output.Addr).Invert, +d.output.Invert);
    EXPECT_EQ(+m.outputs.at(+d.output.Addr).StateMon, +d.output.StateMon);
  }
  if (Classic(type)) {
    ASSERT_TRUE(m.groups.count(+d.group.Addr));
    EXPECT_EQ(+m.groups.at(+d.group.Addr).Outs, +d.group.Outs);
    EXPECT_EQ(+m.groups.at(+d.group.Addr).OffMon, +d.group.OffMon);
  }

  // Readers and the door's channel.
  for (const TReaderOpt2& want : d.readers) {
    ASSERT_TRUE(m.readers.count(+want.Addr)) << +want.Addr;
    const auto& got = m.readers.at(+want.Addr);
    EXPECT_FALSE(got.empty);
    EXPECT_EQ(+got.options.KeyUsed, +want.KeyUsed);
    EXPECT_EQ(+got.options.GuardianRights, +want.GuardianRights);
    EXPECT_EQ(+got.options.TmErr, +want.TmErr);
    EXPECT_EQ(+got.options.CardLimit, +want.CardLimit);
    EXPECT_EQ(+got.options.GreenLedOut, +want.GreenLedOut);
    EXPECT_EQ(+got.options.PartNo, +want.PartNo);
    EXPECT_EQ(+got.options.SoundOut, +want.SoundOut);
    EXPECT_FALSE(got.qn_control_reader);  // a serial line has no network controller
  }
  ASSERT_TRUE(m.channels.count(1));
  const auto& channel = m.channels.at(1);
  EXPECT_TRUE(channel.enabled);
  // The emulator holds outputs zero-based: LockCtrlOut 2 gives lock 1, and DoorPin 4 gives pin 3.
  EXPECT_EQ(channel.lock, unsigned(d.door.LockCtrlOut - 1));
  EXPECT_EQ(channel.pin, unsigned(d.door.DoorPin - 1));
  EXPECT_EQ(channel.time, unsigned(d.door.OutTime));

  // Formulas, interlocks, pin codes.
  if (type == 5) {
    EXPECT_TRUE(m.output_formulas.empty());
    EXPECT_TRUE(m.interlocks.empty());
  } else {
    ASSERT_TRUE(m.output_formulas.count(+d.formula.Addr));
    EXPECT_EQ(+m.output_formulas.at(+d.formula.Addr).MeasureUnit, +d.formula.MeasureUnit);
    EXPECT_EQ(+m.output_formulas.at(+d.formula.Addr).RepeatCount, +d.formula.RepeatCount);
    EXPECT_EQ(m.interlocks.size(), d.interlocks.size());
  }
  if (Classic(type)) {
    ASSERT_TRUE(m.logic_formulas.count(+d.logic.Addr));
    // SourceAddr1 3 is held as 2.
    EXPECT_EQ(m.logic_formulas.at(+d.logic.Addr).sources[0], unsigned(d.logic.SourceAddr1 - 1));
    EXPECT_EQ(m.pins[d.pin.PinAddr - 1], +d.pin.PinValue);
    EXPECT_EQ(m.interlock_cards[0], +d.card.CardNo);  // found by its PassID
  }

  // Partitions, their outputs, indication modules.
  if (type != 5) {
    const auto& p = d.partition;
    ASSERT_TRUE(m.partitions.count(p.Addr));
    const auto& part = m.partitions.at(p.Addr);
    EXPECT_EQ(part.doors, unsigned(p.Doors));
    EXPECT_EQ(part.pin_arm, unsigned(p.PinCodeArm));
    EXPECT_EQ(part.pin_disarm, unsigned(p.PinCodeDisarm));
    EXPECT_EQ(part.control_readers, unsigned(p.ControlReaders));
    // Zones 0x4081 fill only the lowest 64-bit word of the 256-bit set used by type 10.
    const command::Bits256 zone_set{static_cast<uint64_t>(p.Zones), 0, 0, 0};
    if (type == 10) {
      EXPECT_EQ(part.zone_set, zone_set);
    } else {
      EXPECT_EQ(part.zones, unsigned(p.Zones));
    }
    const auto& o = d.partition_output;
    ASSERT_TRUE(m.partition_outputs.count(o.Addr));
    const auto& pcn = m.partition_outputs.at(o.Addr);
    EXPECT_EQ(pcn.repeat, unsigned(o.RepeatCount));
    EXPECT_EQ(pcn.active, unsigned(o.ActHalfCycle));
    EXPECT_EQ(pcn.latency, unsigned(o.Latency));
    // ControlOutNo 5 is held as 4.
    EXPECT_EQ(pcn.control_out, unsigned(o.ControlOutNo - 1));
    if (type == 10) {
      EXPECT_EQ(pcn.zone_set, (command::Bits256{static_cast<uint64_t>(o.Zones), 0, 0, 0}));
    } else {
      ASSERT_TRUE(m.indication_modules.count(+d.module.Addr));
      const auto& module = m.indication_modules.at(+d.module.Addr);
      // DevNo1 3 is held as 2, and DevNo2 8 as 0x60 + 7 = 0x67.
      EXPECT_EQ(module.slots[0], unsigned(d.module.DevNo1 - 1));          // zone 3
      EXPECT_EQ(module.slots[1], 0x60u + unsigned(d.module.DevNo2 - 1));  // partition 8
    }
  }

  // Anti-passback: a serial line's zones are local, the set names kQm.
  ASSERT_TRUE(m.anti_passback);
  const auto& apb = *m.anti_passback;
  EXPECT_EQ(apb.zones[0], 300u);
  EXPECT_EQ(apb.zones[1], 5u);
  EXPECT_EQ(apb.global_index[0], 127u);
  EXPECT_EQ(apb.flags & 0x1F, 0x0D);  // local, night reset, TM APB; fault check on
  // kQm is 9, so each zone's set is 1 << 9 = 512.
  EXPECT_EQ(m.zone_sets.at(300), uint64_t{1} << kQm);
  EXPECT_EQ(m.zone_sets.at(5), uint64_t{1} << kQm);

  // OPS users: the group's partitions 2 and 7, disarm on 2 only.
  if (command::OpsUserCapable(prepared.controller)) {
    ASSERT_EQ(m.ops_users.size(), 1u);
    const auto& sets = m.ops_users.at(+d.ops_users[0].CardNo);
    EXPECT_EQ(sets.arm[0] & 0xFF, 0x42u);
    EXPECT_EQ(sets.disarm[0] & 0xFF, 0x02u);
    if (type == 10) {
      EXPECT_TRUE(command::TestBit(sets.arm, 200));
    }
  } else {
    EXPECT_TRUE(m.ops_users.empty());
  }
  // Among the types tested, only type 5 is not OPS-user capable.
  EXPECT_EQ(command::OpsUserCapable(prepared.controller), type != 5);
}

// Covers two classic types (0 and 1), 5, 7 and 10, which between them take every branch above.
INSTANTIATE_TEST_SUITE_P(Types, DescribedSiteRoundTrip, testing::Values(0, 1, 5, 7, 10),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

}  // namespace
