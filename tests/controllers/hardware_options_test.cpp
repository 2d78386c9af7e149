// Inputs, outputs, partitions, interlocks, anti-passback zones and the
// network controllers' intrusion-alarm settings as the host describes them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/model/apb_assignment.h"
#include "driver/model/controller_snapshot.h"
#include "driver/model/controller_types.h"
#include "driver/model/device_options.h"
#include "driver/model/hardware_options.h"
#include "driver/model/qn_ops_settings.h"
#include "driver_site.h"

namespace {

using namespace kavrin;
using namespace testsupport;

// Gives a vector's size as the int32_t record count that the driver's pointer-and-count calls take
// next to data().
template <class T>
int32_t N(const std::vector<T>& v) {
  return static_cast<int32_t>(v.size());
}

// Builds a zero-initialised input record addressed by network, controller and input address, so
// every other field starts at 0 unless a test sets it.
TInputOpt2 Input(int16_t net, int16_t qm, int16_t addr) {
  TInputOpt2 r{};
  r.QMNetAddr = net, r.QMAddr = qm, r.Addr = addr;
  return r;
}
TOutOpt Out(int16_t net, int16_t qm, int16_t addr) {
  TOutOpt r{};
  r.QMNetAddr = net, r.QMAddr = qm, r.Addr = addr;
  return r;
}
// The Outs mask defaults to 0; the members test passes -1 to see how it is masked.
TOutGroupOpt Group(int16_t net, int16_t qm, int16_t addr, int32_t outs = 0) {
  TOutGroupOpt r{};
  r.QMNetAddr = net, r.QMAddr = qm, r.Addr = addr, r.Outs = outs;
  return r;
}
TPartOpt2 Part2(int16_t net, int16_t qm, int16_t addr) {
  TPartOpt2 r{};
  r.QMNetAddr = net, r.QMAddr = qm, r.Addr = addr;
  return r;
}
// MeasureUnit starts at 1, a unit the PCN cases expect to pass unchanged, while 0 and 6 are
// expected to come back as 1.
TPCNOpt2 PCN2(int16_t net, int16_t qm, int16_t addr) {
  TPCNOpt2 r{};
  r.QMNetAddr = net, r.QMAddr = qm, r.Addr = addr, r.MeasureUnit = 1;
  return r;
}

using command::ControllerSnapshot;

// A missing controller fails the current test through EXPECT_TRUE, but an empty snapshot is still
// returned so later expectations run instead of dereferencing an empty optional.
ControllerSnapshot Snapshot(DriverSite& site, int16_t net, int16_t qm) {
  auto s = SnapshotController(*site.Net(net), site.driver().configuration().mutex, qm);
  EXPECT_TRUE(s.has_value());
  return s ? *s : ControllerSnapshot{};
}

// The requires-expression picks options.Addr for snapshot items that wrap their record in an
// options member, and plain Addr for bare records.
template <class T>
int16_t AddrOf(const T& item) {
  if constexpr (requires { item.options.Addr; })
    return item.options.Addr;
  else
    return item.Addr;
}

// Keeps snapshot order, so tests compare the surviving members as one vector.
template <class T>
std::vector<int16_t> Addrs(const std::vector<T>& items) {
  std::vector<int16_t> out;
  for (const T& i : items) out.push_back(AddrOf(i));
  return out;
}

// Zones 1 ... 4 of a snapshot by number.
std::array<int16_t, 4> ZoneNumbers(const ControllerSnapshot& s) {
  // Empty slots stay 0, so a controller with three zones compares as {1, 2, 3, 0}.
  std::array<int16_t, 4> out{};
  for (size_t k = 0; k < 4; ++k) out[k] = static_cast<int16_t>(s.zones[k].number);
  return out;
}

// Reads the device's anti-passback error flag while its state lock is held, since Locked() is only
// read under that guard.
bool ApbErr(DriverSite& site, int16_t net, int16_t qm) {
  auto device = site.Device(net, qm);
  std::lock_guard lock(device->state_lock());
  return device->Locked().apb_err;
}

// ---------------------------------------------------------------- normalization

struct FieldCase {
  // Label streamed into the failure message so a failing row names itself.
  const char* what;
  // Writes the one field under test. The matching getter reads that same field back from the
  // normalized copy.
  std::function<void(TInputOpt2&)> set;
  std::function<int32_t(const TInputOpt2&)> get;
  int32_t expected;
};

TEST(InputNormalization, Table) {
  // The rows expect some out-of-range values to become 0 (ZoneType -5, RestoreTime 128, Phystype
  // 8, ArmDelay 256, AutoArmFromAlarmDelay -1) and others to become a set value (IntegrTime 100 to
  // 70, AutoArmFromAlarmDelay 2000 to 1250). Edge values such as ZoneType -6, AlarmDelay 255 and
  // IntegrTime 0 or 300 pass unchanged.
  const FieldCase cases[] = {
      {"IntegrTime 100", [](auto& r) { r.IntegrTime = 100; }, [](auto& r) { return r.IntegrTime; },
       70},
      {"IntegrTime 300 kept", [](auto& r) { r.IntegrTime = 300; },
       [](auto& r) { return r.IntegrTime; }, 300},
      {"IntegrTime 0 kept", [](auto& r) { r.IntegrTime = 0; }, [](auto& r) { return r.IntegrTime; },
       0},
      {"AutoArmFromAlarmDelay 2000", [](auto& r) { r.AutoArmFromAlarmDelay = 2000; },
       [](auto& r) { return r.AutoArmFromAlarmDelay; }, 1250},
      {"AutoArmFromAlarmDelay -1", [](auto& r) { r.AutoArmFromAlarmDelay = -1; },
       [](auto& r) { return r.AutoArmFromAlarmDelay; }, 0},
      {"ZoneType -5", [](auto& r) { r.ZoneType = -5; }, [](auto& r) { return r.ZoneType; }, 0},
      {"ZoneType -6 kept", [](auto& r) { r.ZoneType = -6; }, [](auto& r) { return r.ZoneType; },
       -6},
      {"RestoreTime 128", [](auto& r) { r.RestoreTime = 128; },
       [](auto& r) { return r.RestoreTime; }, 0},
      {"Phystype 8", [](auto& r) { r.Phystype = 8; }, [](auto& r) { return r.Phystype; }, 0},
      {"ArmDelay 256", [](auto& r) { r.ArmDelay = 256; }, [](auto& r) { return r.ArmDelay; }, 0},
      {"AlarmDelay 255 kept", [](auto& r) { r.AlarmDelay = 255; },
       [](auto& r) { return r.AlarmDelay; }, 255},
  };
  // Each row starts from a fresh record at 1.1.1 with IntegrTime preset to 70, the value the first
  // row expects back. Rows that set IntegrTime overwrite it.
  for (const auto& c : cases) {
    TInputOpt2 r = Input(1, 1, 1);
    r.IntegrTime = 70;
    c.set(r);
    EXPECT_EQ(c.get(NormalizeInputRecord(r)), c.expected) << c.what;
  }
}

TEST(PartitionNormalization, GenerationsAndRanges) {
  // A first-generation partition record is converted into the second-generation layout.
  TPartOpt first{};
  first.Addr = 1;
  first.Zones = 0x1FFFF;
  first.Doors = 0x3F;
  first.PinCodeArm = 0x12345;
  first.PinCodeDisarm = -1;
  const TPartOpt2 a = NormalizePartRecord(first);
  // Unary + turns each field into a promoted prvalue, which EXPECT_EQ can bind and prints as a
  // number. Zones 0x1FFFF keeps only its low 15 bits, 0x7FFF.
  EXPECT_EQ(+a.AZones0, 0x7FFFu);
  // Doors 0x3F keeps its low four bits, 0x0F. PinCodeArm 0x12345 keeps its low 16 bits, 0x2345,
  // and -1 reads back as 0xFFFF.
  EXPECT_EQ(+a.Doors, 0x0F);
  EXPECT_EQ(+a.PinCodeArm, 0x2345);
  EXPECT_EQ(+a.PinCodeDisarm, 0xFFFF);

  TPartOpt2 second = Part2(1, 1, 1);
  second.AZones3 = ~uint64_t{0};
  second.Doors = 5;
  const TPartOpt2 b = NormalizePartRecord(second);
  EXPECT_EQ(+b.AZones3, ~uint64_t{0} >> 1);  // bit 255 cleared
  // Doors 5 comes back as 0, not 5. A low-bit mask would have kept 5, so a second-generation door
  // value out of range is dropped rather than masked.
  EXPECT_EQ(+b.Doors, 0);

  // Each row gives the controller type and the input fields, then the values NormalizePCNRecord is
  // expected to return for that type.
  struct Case {
    int16_t type, control_out, program, latency, inact;
    int32_t repeat;
    int16_t unit;
    int16_t want_out, want_program, want_latency, want_inact;
    int32_t want_repeat;
    int16_t want_unit;
  };
  // Worked rows: on tpGrande, output 31 and program 16 drop to 0 while 30 and 15 stay.
  // InActHalfCycle 100 and -1 become 1. RepeatCount 70000 is capped at 65535 but -1 becomes 0. On
  // tpKA2, output 256 stays and 257 becomes 0.
  const Case cases[] = {
      {tpGrande, 30, 15, 99, 99, 65535, 5, 30, 15, 99, 99, 65535, 5},
      {tpGrande, 31, 16, 100, 100, 70000, 6, 0, 0, 0, 1, 65535, 1},
      {tpGrande, 0, -1, -1, -1, -1, 0, 0, 0, 0, 1, 0, 1},
      {tpKA2, 256, 0, 0, 0, 0, 1, 256, 0, 0, 0, 0, 1},
      {tpKA2, 257, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TPCNOpt2 r = PCN2(1, 1, 1);
    r.ControlOutNo = c.control_out, r.ControlProgramNo = c.program, r.Latency = c.latency;
    r.InActHalfCycle = c.inact, r.RepeatCount = c.repeat, r.MeasureUnit = c.unit;
    // The type is passed because the limits differ by controller: output 256 is accepted for
    // tpKA2, while 31 is already refused for tpGrande.
    const TPCNOpt2 o = NormalizePCNRecord(r, c.type);
    EXPECT_EQ(+o.ControlOutNo, c.want_out) << c.control_out;
    EXPECT_EQ(+o.ControlProgramNo, c.want_program) << c.program;
    EXPECT_EQ(+o.Latency, c.want_latency) << c.latency;
    EXPECT_EQ(+o.InActHalfCycle, c.want_inact) << c.inact;
    EXPECT_EQ(+o.RepeatCount, c.want_repeat) << c.repeat;
    EXPECT_EQ(+o.MeasureUnit, c.want_unit) << c.unit;
  }
}

// ---------------------------------------------------------------- members

TEST(HardwareOptionMembers, InputsOutputsAndGroupsKeepTheirLimits) {
  DriverSite site;
  site.AddNetwork(1);
  // Network 1 carries one controller of the default type and one tpKA2; records for other
  // controllers or networks have nowhere to go.
  site.SetControllers({Controller(1, 1), Controller(1, 2, tpKA2)});
  // Only 1.1.21 and 1.2.255 are expected to survive. Log record numbers count from 0, so "record
  // 1" is Input(1, 1, 22), record 4 names controller 1.9 and record 5 network 2. 1.2.256 is
  // dropped without a log check.
  std::vector<TInputOpt2> inputs{Input(1, 1, 21),  Input(1, 1, 22), Input(1, 2, 255),
                                 Input(1, 2, 256), Input(1, 9, 1),  Input(2, 1, 1)};
  // The first 1.1.21 record carries IntegrTime 300, but the appended duplicate with 0 replaces it.
  inputs[0].IntegrTime = 300;
  TInputOpt2 later = Input(1, 1, 21);
  later.IntegrTime = 0;
  inputs.push_back(later);  // a later record wins
  const std::vector<TOutOpt> outs{Out(1, 1, 18), Out(1, 1, 19), Out(1, 1, 0)};
  // Group 12's Outs of -1 is expected back as 0x3FFFF, the low 18 bits. Group 13 is logged as
  // skipped output-group record 1.
  const std::vector<TOutGroupOpt> groups{Group(1, 1, 12, -1), Group(1, 1, 13)};
  // Skipped records are only logged; the call still returns S_OK.
  ASSERT_EQ(site.driver().ChangeInpOutOptions2(inputs.data(), N(inputs), outs.data(), N(outs),
                                               groups.data(), N(groups)),
            com::S_OK);
  ControllerSnapshot one = Snapshot(site, 1, 1);
  EXPECT_EQ(Addrs(one.inputs), std::vector<int16_t>{21});
  EXPECT_EQ(+one.inputs[0].IntegrTime, 0);
  EXPECT_EQ(Addrs(one.outputs), std::vector<int16_t>{18});
  ASSERT_EQ(Addrs(one.groups), std::vector<int16_t>{12});
  EXPECT_EQ(+one.groups[0].Outs, 0x3FFFF);
  EXPECT_EQ(Addrs(Snapshot(site, 1, 2).inputs), std::vector<int16_t>{255});
  EXPECT_TRUE(
      site.Logged("TTarvoSCA.ChangeInpOutOptions2: inputs: record 1 skipped: input address 22"));
  EXPECT_TRUE(
      site.Logged("TTarvoSCA.ChangeInpOutOptions2: inputs: record 4 skipped: controller 1.9"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeInpOutOptions2: inputs: record 5 skipped: network 2"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeInpOutOptions2: outputs: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeInpOutOptions2: output groups: record 1 skipped"));

  // The first generation gives a tpKA2 only inputs 1 ... 21.
  const std::vector<TInputOpt> old{{1, 2, 21, 70, 0, 0, 0, 0, 0, 0},
                                   {1, 2, 22, 70, 0, 0, 0, 0, 0, 0}};
  // Null arrays with zero counts clear those kinds: the outputs loaded above are gone afterwards.
  ASSERT_EQ(site.driver().ChangeInpOutOptions(old.data(), N(old), nullptr, 0, nullptr, 0),
            com::S_OK);
  EXPECT_EQ(Addrs(Snapshot(site, 1, 2).inputs), std::vector<int16_t>{21});
  EXPECT_TRUE(Snapshot(site, 1, 1).outputs.empty());  // every kind is replaced
}

TEST(HardwareOptionMembers, ReplacedInputsKeepTheirReportedStates) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1)});
  const std::vector<TInputOpt2> inputs{Input(1, 1, 3), Input(1, 1, 4)};
  ASSERT_EQ(site.driver().ChangeInpOutOptions2(inputs.data(), 2, nullptr, 0, nullptr, 0),
            com::S_OK);
  auto device = site.Device(1, 1);
  {
    std::lock_guard lock(device->state_lock());
    // A reported zone state is planted directly on the live input under the device lock, as if the
    // controller had sent it.
    device->Locked().inputs.ItemByAddr(3)->zone_state = 4;
  }
  // Reloading with only input 3 must keep the existing item and its zone_state 4, and must remove
  // input 4.
  const std::vector<TInputOpt2> again{Input(1, 1, 3)};
  ASSERT_EQ(site.driver().ChangeInpOutOptions2(again.data(), 1, nullptr, 0, nullptr, 0), com::S_OK);
  // This guard holds the lock until the test ends, covering all three reads.
  std::lock_guard lock(device->state_lock());
  ASSERT_NE(device->Locked().inputs.ItemByAddr(3), nullptr);
  EXPECT_EQ(device->Locked().inputs.ItemByAddr(3)->zone_state, 4);
  EXPECT_EQ(device->Locked().inputs.ItemByAddr(4), nullptr);
}

TEST(HardwareOptionMembers, PartitionsOutputsAndModules) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1), Controller(1, 2, tpKA2)});
  // Controller 1.1 keeps partition 8 and loses 9 (logged as record 1). The tpKA2 keeps partition
  // 255.
  const std::vector<TPartOpt> parts{{1, 1, 8, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                    {1, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                    {1, 2, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const std::vector<TPCNOpt> pcns{{1, 1, 8, 0, 0, 30, 0, 0, 0, 0, 0, 1},
                                  {1, 1, 9, 0, 0, 1, 0, 0, 0, 0, 0, 1}};
  // Three indication modules that differ only in address: 3 is kept with DevNo1 77, while 4 and 0
  // are logged as records 1 and 2.
  std::vector<TIndModuleOpt> modules(3, TIndModuleOpt{});
  modules[0].QMNetAddr = 1, modules[0].QMAddr = 1, modules[0].Addr = 3, modules[0].DevNo1 = 77;
  // The comma expression first copies modules[0] and then changes only Addr.
  modules[1] = modules[0], modules[1].Addr = 4;
  modules[2] = modules[0], modules[2].Addr = 0;
  ASSERT_EQ(site.driver().ChangeOPSOptions(parts.data(), N(parts), pcns.data(), N(pcns),
                                           modules.data(), N(modules)),
            com::S_OK);
  ControllerSnapshot one = Snapshot(site, 1, 1);
  EXPECT_EQ(Addrs(one.partitions), std::vector<int16_t>{8});
  EXPECT_EQ(Addrs(one.partition_outputs), std::vector<int16_t>{8});
  ASSERT_EQ(Addrs(one.indication_modules), std::vector<int16_t>{3});
  EXPECT_EQ(+one.indication_modules[0].DevNo1, 77);
  EXPECT_EQ(Addrs(Snapshot(site, 1, 2).partitions), std::vector<int16_t>{255});
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeOPSOptions: partitions: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeOPSOptions: partition outputs: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeOPSOptions: indication modules: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeOPSOptions: indication modules: record 2 skipped"));

  // The second generation clears the modules.
  const std::vector<TPartOpt2> parts2{Part2(1, 1, 1)};
  const std::vector<TPCNOpt2> pcns2{PCN2(1, 1, 2)};
  // The second-generation call has no module arrays. Partitions and outputs are replaced by 1 and
  // 2, and the modules loaded above are expected to be emptied.
  ASSERT_EQ(site.driver().ChangeOPSOptions2(parts2.data(), 1, pcns2.data(), 1), com::S_OK);
  one = Snapshot(site, 1, 1);
  EXPECT_EQ(Addrs(one.partitions), std::vector<int16_t>{1});
  EXPECT_EQ(Addrs(one.partition_outputs), std::vector<int16_t>{2});
  EXPECT_TRUE(one.indication_modules.empty());
}

TEST(HardwareOptionMembers, InterlocksFormulasAndPinCodes) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1)});
  // Interlock 0 on 1.1 has ActTime -5, expected back as 0. Interlock 1 names controller 1.7, which
  // does not exist, and is logged as record 1.
  std::vector<TInterlockData> locks(2, TInterlockData{});
  locks[0].QMNetAddr = 1, locks[0].QMAddr = 1, locks[0].ActTime = -5;
  locks[1].QMNetAddr = 1, locks[1].QMAddr = 7;
  std::vector<TOutformulaData> formulas(2, TOutformulaData{});
  formulas[0].QMNetAddr = 1, formulas[0].QMAddr = 1, formulas[0].Addr = 4, formulas[0].Latency = 3;
  // Two output formulas at address 4. Only one is kept, with the later Latency 9.
  formulas[1] = formulas[0], formulas[1].Latency = 9;  // a later record wins
  std::vector<TLogformulaData> logic(4, TLogformulaData{});
  // Logic formula addresses 0, 1, 127 and 128. Only 1 and 127 are expected to remain; record 3
  // (128) is logged.
  const int16_t logic_addrs[] = {0, 1, 127, 128};
  // Without braces, the comma-chained assignments form one statement, so all four run in each
  // pass. The records get IDs 1 to 4.
  for (size_t i = 0; i < logic.size(); ++i)
    logic[i].QMNetAddr = 1, logic[i].QMAddr = 1, logic[i].Addr = logic_addrs[i],
    logic[i].ID = int32_t(i + 1);
  // PIN slots 0, 1, 16 and 17. Slots 1 and 16 remain, and record 3 (17) is logged.
  const std::vector<TPincodeData> pins{{1, 1, 0, 5}, {1, 1, 1, 6}, {1, 1, 16, 7}, {1, 1, 17, 8}};
  ASSERT_EQ(site.driver().ChangeInterlocks(locks.data(), N(locks), formulas.data(), N(formulas),
                                           logic.data(), N(logic), pins.data(), N(pins)),
            com::S_OK);
  const ControllerSnapshot s = Snapshot(site, 1, 1);
  ASSERT_EQ(s.interlocks.size(), 1u);
  EXPECT_EQ(+s.interlocks[0].ActTime, 0);
  ASSERT_EQ(s.output_formulas.size(), 1u);
  EXPECT_EQ(+s.output_formulas[0].Latency, 9);
  std::vector<int16_t> kept;
  for (const auto& f : s.logic_formulas) kept.push_back(f.Addr);
  EXPECT_EQ(kept, (std::vector<int16_t>{1, 127}));
  std::vector<int16_t> slots;
  for (const auto& p : s.pin_codes) slots.push_back(p.PinAddr);
  EXPECT_EQ(slots, (std::vector<int16_t>{1, 16}));
  EXPECT_TRUE(
      site.Logged("TTarvoSCA.ChangeInterlocks: interlocks: record 1 skipped: controller 1.7"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeInterlocks: logic formulas: record 3 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeInterlocks: pin codes: record 3 skipped"));
}

// ---------------------------------------------------------------- anti-passback

TEST(ApbAssignment, ZoneListsAndErrors) {
  // Builds doors with consecutive addresses from 1, each a tpDoor with the given entry and exit
  // zone.
  const auto doors = [](std::vector<std::pair<int16_t, int16_t>> zones) {
    std::vector<ApbDoor> out;
    int16_t addr = 1;
    for (auto [in, ex] : zones) out.push_back({addr++, tpDoor, in, ex});
    return out;
  };
  // One door from 7 to 7 lists zone 7 twice. The three-door cycle lists 1, 2, 3 in order of
  // appearance. With a zone 0 on each door the list is empty.
  EXPECT_EQ(ControllerZoneList(doors({{7, 7}})), (std::vector<int16_t>{7, 7}));
  EXPECT_EQ(ControllerZoneList(doors({{1, 2}, {2, 3}, {3, 1}})), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(ControllerZoneList(doors({{0, 2}, {5, 0}})), std::vector<int16_t>{});

  const auto three = doors({{1, 2}, {2, 3}, {3, 1}});
  // ApbController is built from two flags and the doors. Three zones fail with both flags false
  // and fit with only the second flag set, filling slots {1, 2, 3, 0}.
  EXPECT_TRUE(AssignControllerZones({false, false, three}).apb_err);
  const ApbControllerResult ok = AssignControllerZones({false, true, three});
  EXPECT_FALSE(ok.apb_err);
  EXPECT_EQ(ok.assignment.zones, (std::array<int16_t, 4>{1, 2, 3, 0}));
  // Five zones never fit.
  EXPECT_TRUE(AssignControllerZones({true, true, doors({{1, 2}, {3, 4}, {5, 1}})}).apb_err);
  // Two zones on the old format: a door facing the other way is an error.
  EXPECT_TRUE(AssignControllerZones({false, false, doors({{1, 2}, {2, 1}})}).apb_err);
  // The same two opposite doors pass once the first flag is true.
  EXPECT_FALSE(AssignControllerZones({true, false, doors({{1, 2}, {2, 1}})}).apb_err);

  // For tpGrande on a serial line the edge is 577/578 in the second argument. tpIOQM fails even at
  // 600. On a network-controller line the fourth argument decides (522/523), and on an Ethernet
  // subnet the fifth (514/515).
  EXPECT_FALSE(FourZoneCapable(tpGrande, 577, ApbLine::Serial, 0, 0));
  EXPECT_TRUE(FourZoneCapable(tpGrande, 578, ApbLine::Serial, 0, 0));
  EXPECT_FALSE(FourZoneCapable(tpIOQM, 600, ApbLine::Serial, 0, 0));
  EXPECT_FALSE(FourZoneCapable(tpGrande, 600, ApbLine::NetworkController, 522, 0));
  EXPECT_TRUE(FourZoneCapable(tpGrande, 600, ApbLine::NetworkController, 523, 0));
  EXPECT_FALSE(FourZoneCapable(tpGrande, 600, ApbLine::EthernetSubnet, 0, 514));
  EXPECT_TRUE(FourZoneCapable(tpGrande, 600, ApbLine::EthernetSubnet, 0, 515));
}

TEST(ApbAssignment, ChannelFlagsCarryZonePositions) {
  // A door on channel 1 from zone 1 to zone 2, a turnstile on channels 3-4
  // from zone 3 to zone 1: L = [1, 2, 3].
  const ApbController c{true, true, {{1, tpDoor, 1, 2}, {2, tpTurnstation, 3, 1}}};
  const ApbControllerResult r = AssignControllerZones(c);
  ASSERT_FALSE(r.apb_err);
  // p = 0, q = 1: 1 | q bit 0 << 2.
  EXPECT_EQ(r.assignment.channel_flags[0], 0x05);
  // Channel 1 is taken, so the turnstile lies on 3-4: p = 2 (bit 3), q = 0.
  EXPECT_EQ(r.assignment.channel_flags[1], 0x00);
  // Channels 3 and 4 both carry the turnstile and so get the same flags, while channel 2 stays 0.
  EXPECT_EQ(r.assignment.channel_flags[2], 0x09);
  EXPECT_EQ(r.assignment.channel_flags[3], 0x09);
}

TEST(HardwareOptionMembers, APBZonesAssignControllersDoorsAndGlobalIndices) {
  DriverSite site;
  site.AddQnLine(1);
  site.AddQnLine(2);
  site.AddNetwork(3);  // a serial line
  auto version = [](TQMDeviceOpt3 r, int16_t v) {
    r.Version = v;
    return r;
  };
  // Firmware versions: 1.1 has 577, 1.2 and 2.1 have 600, and 3.1 has 578.
  site.SetControllers({version(Controller(1, 1), 577), version(Controller(1, 2), 600),
                       version(Controller(2, 1), 600), version(Controller(3, 1), 578)});
  site.SetDoors({Door(1, 1, 1), Door(1, 1, 2), Door(1, 1, 3), Door(1, 2, 1), Door(2, 1, 1),
                 Door(3, 1, 1), Door(3, 1, 2), Door(3, 1, 3)});
  std::vector<TAPBZoneData> zones;
  // Appends one door side: zone number, the internal flag as VARIANT_BOOL, then the door's
  // network, controller and address.
  const auto side = [&](int16_t zone, int16_t net, int16_t qm, int16_t door, bool internal) {
    zones.push_back({zone, com::ToVariantBool(internal), net, qm, door});
  };
  // On controllers 1.1 and 3.1, doors 1 to 3 form the cycle 1 to 2 to 3 to 1. Each door's
  // non-internal side names its entry zone.
  for (int16_t net : {1, 3}) {
    const int16_t qm = 1;
    side(1, net, qm, 1, false), side(2, net, qm, 1, true);
    side(2, net, qm, 2, false), side(3, net, qm, 2, true);
    side(3, net, qm, 3, false), side(1, net, qm, 3, true);
  }
  // Door 1.2.1 has zone 7 on both sides. Door 2.1.1 runs from 7 to 8, which makes zones 7 and 8
  // span both lines.
  side(7, 1, 2, 1, false), side(7, 1, 2, 1, true);
  side(7, 2, 1, 1, false), side(8, 2, 1, 1, true);
  side(8, 1, 2, 9, false);  // no such door: the zone still has an item on network 1
  // Zone number 16384 is refused and logged. It is the last record pushed.
  side(16384, 1, 2, 1, false);
  ASSERT_EQ(site.driver().ChangeAPBZones(zones.data(), N(zones)), com::S_OK);

  // Controller 1.1, at version 577 with three zones, gets the error flag and all-zero zone slots.
  // Its doors still receive their zones.
  EXPECT_TRUE(ApbErr(site, 1, 1));
  EXPECT_EQ(ZoneNumbers(Snapshot(site, 1, 1)), (std::array<int16_t, 4>{}));
  {
    auto old_fw = site.Device(1, 1);
    std::lock_guard lock(old_fw->state_lock());
    // The third door in list order is address 3. Its non-internal side (3) becomes the entry zone
    // and its internal side (1) the exit zone.
    const auto& door3 = old_fw->doors().LockedItems()[2]->Locked();
    EXPECT_EQ(door3.entry_zone, 3);
    EXPECT_EQ(door3.exit_zone, 1);
  }
  EXPECT_FALSE(ApbErr(site, 3, 1));
  // The serial controller at version 578 fits all three zones.
  EXPECT_EQ(ZoneNumbers(Snapshot(site, 3, 1)), (std::array<int16_t, 4>{1, 2, 3, 0}));
  const ControllerSnapshot doubled = Snapshot(site, 1, 2);
  // A single door from zone 7 to zone 7 fills two slots with 7.
  EXPECT_EQ(ZoneNumbers(doubled), (std::array<int16_t, 4>{7, 7, 0, 0}));
  // Zones 7 and 8 span the two network-controller lines; 1 ... 3 also sit
  // on the serial line, which does not count.
  std::map<int16_t, std::pair<int32_t, uint64_t>> on_line1;
  {
    std::lock_guard config(site.driver().configuration().mutex);
    for (const auto& z : site.Net(1)->Anchor()->config.APBZones.Items())
      on_line1[z.ZoneNo] = {z.Index, z.Controllers};
  }
  // The snapshot carries zone 7's global index and set into both slots.
  EXPECT_EQ(+doubled.zones[0].global_index, 0);
  EXPECT_EQ(doubled.zones[1].controller_set, 1 | uint64_t{1} << 2);
  EXPECT_EQ(on_line1[1].first, 255);
  EXPECT_EQ(on_line1[7], (std::pair<int32_t, uint64_t>{0, 1 | uint64_t{1} << 2}));
  EXPECT_EQ(on_line1[8].first, 1);
  // Log record numbers count from 0, so the last record is zones.size() - 1.
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeAPBZones: record " + std::to_string(zones.size() - 1) +
                          " skipped: zone number 16384"));
  // The host-facing device reports the same error as a non-false VARIANT_BOOL.
  IQMDevice* host = site.HostDevice(1, 1).get();
  com::VARIANT_BOOL err = com::VARIANT_FALSE;
  ASSERT_EQ(host->get_APBErr(&err), com::S_OK);
  EXPECT_NE(err, com::VARIANT_FALSE);
}

// Only 64 global indices exist: the 65th inter-line zone stays local.
TEST(HardwareOptionMembers, GlobalIndicesStopAt64) {
  DriverSite site;
  site.AddQnLine(1);
  site.AddQnLine(2);
  std::vector<TAPBZoneData> zones;
  // Every zone 1 to 65 appears on both lines, at controller 1, door 1.
  for (int16_t z = 1; z <= 65; ++z)
    for (int16_t net : {1, 2}) zones.push_back({z, com::VARIANT_FALSE, net, 1, 1});
  ASSERT_EQ(site.driver().ChangeAPBZones(zones.data(), N(zones)), com::S_OK);
  const auto line2 = site.Net(2);
  std::lock_guard lock(site.driver().configuration().mutex);
  const auto& stored = site.driver().configuration().apb_zones;
  EXPECT_EQ(stored.Find(64)->Index, 63);
  EXPECT_EQ(stored.Find(65)->Index, 255);
  EXPECT_EQ(line2->Anchor()->config.APBZones.Find(65)->Index, 255);
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeAPBZones: zone 65 spans networks"));
}

// ---------------------------------------------------------------- network controllers

TEST(QNOPSSettings, ListsPerNetworkAndTheControlReaderTest) {
  DriverSite site;
  site.AddQnLine(1);
  auto sub = site.AddNetwork(2);
  sub->put_IsQMNet(com::VARIANT_TRUE);
  sub->put_IsQMESubNet(com::VARIANT_TRUE);
  sub->put_MasterQMNetAddr(1);
  site.driver().network_list()->RecomputeMasters();
  site.SetControllers({Controller(1, 5), Controller(2, 5)});

  const std::vector<TQNPartData> parts{{1, 0, 1, 1, 100}, {1, 3, 2, 2, 200}, {9, 0, 1, 1, 300}};
  // Both records for reader 2 on controller 5 merge into one entry with PartIDs {100, 200}. The
  // record at 5 ^ 0x40 = 69 is what the subnet's controller 5 finds.
  const std::vector<TQNControlReaderData> readers{
      {1, 5, 2, 100}, {1, 5 ^ 0x40, 1, 200}, {1, 5, 2, 200}};
  const std::vector<TQNPartItemData> items{{100, 1, 5, 3}};
  const std::vector<TQNPartGroupItemData> groups{{10, 100, 1}, {10, 200, 1}};
  const std::vector<TQNPCNData> pcns{{1, 5, 1, 2, 0, 0, 0, 0, 1}};
  // Only one of the two items ends up under PCN (5, 1); record 1 is logged.
  const std::vector<TQNPCNItemData> pcn_items{{1, 5, 1, 100}, {1, 5, 2, 100}};
  // The device at address 9 is kept even though no such controller is configured. The one at 128
  // is logged as record 1.
  const std::vector<TQNIndDevData> devs{{1, 9, 4, 3}, {1, 128, 4, 3}};
  // The first item puts 200 at indicator 3. The second item is logged as record 1.
  const std::vector<TQNIndDevItemData> dev_items{{1, 9, 3, 200}, {1, 9, 4, 100}};
  ASSERT_EQ(site.driver().LoadQNOPSSettings(parts.data(), N(parts), readers.data(), N(readers),
                                            items.data(), N(items), groups.data(), N(groups),
                                            pcns.data(), N(pcns), pcn_items.data(), N(pcn_items),
                                            devs.data(), N(devs), dev_items.data(), N(dev_items)),
            com::S_OK);
  {
    std::lock_guard config(site.driver().configuration().mutex);
    const config::NetworkConfig& c = site.Net(1)->Anchor()->config;
    ASSERT_NE(c.ControlReaders.Find(5, 2), nullptr);
    EXPECT_EQ(c.ControlReaders.Find(5, 2)->PartIDs, (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(c.PartItems.size(), 1u);
    EXPECT_EQ(c.PartGroups.Find(10)->Items.size(), 2u);
    EXPECT_EQ(c.PCNOuts.Find(5, 1)->Items.size(), 1u);
    // Indicator 3 keeps its place; the others stay 0.
    EXPECT_EQ(c.IndControlDevs.Find(9)->PartIDs, (std::vector<int32_t>{0, 0, 200}));
    EXPECT_EQ(c.IndControlDevs.Count(), 1u);
    EXPECT_TRUE(LockedIsQNControlReader(*site.Net(1), 5, 2));
    EXPECT_FALSE(LockedIsQNControlReader(*site.Net(1), 5, 1));
    // The sub-network asks its master under address XOR 0x40.
    EXPECT_TRUE(LockedIsQNControlReader(*site.Net(2), 5, 1));
    EXPECT_FALSE(LockedIsQNControlReader(*site.Net(2), 5, 2));
  }
  {
    const auto anchor = site.Net(1)->Anchor();
    // Partition icons are changed under the anchor's state lock. Two partitions remain because the
    // network 9 record was skipped.
    std::lock_guard lock(anchor->state);
    TQNParts& p = anchor->qn_parts;
    ASSERT_EQ(p.Count(), 2u);
    p.ByPartID(200)->icon = 7;
  }
  EXPECT_TRUE(site.Logged("TTarvoSCA.LoadQNOPSSettings: partitions: record 2 skipped: network 9"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.LoadQNOPSSettings: partition output items: record 1"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.LoadQNOPSSettings: indication devices: record 1"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.LoadQNOPSSettings: indication device items: record 1"));

  // A reload keeps the icon of a partition whose identifier stays.
  const std::vector<TQNPartData> again{{1, 3, 2, 2, 200}};
  // The reload carries only partition 200. The icon set above must survive while partition 100
  // goes away.
  ASSERT_EQ(site.driver().LoadQNOPSSettings(again.data(), 1, nullptr, 0, nullptr, 0, nullptr, 0,
                                            nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            com::S_OK);
  const auto anchor = site.Net(1)->Anchor();
  std::lock_guard lock(anchor->state);
  TQNParts& p = anchor->qn_parts;
  ASSERT_EQ(p.Count(), 1u);
  EXPECT_EQ(p.Items()[0].icon, 7);
}

// ---------------------------------------------------------------- controller records

// The memory type is the low byte of BaseType; the high byte carries the
// capability bits.
TEST(ControllerNormalizationMend, BaseTypeKeepsItsLowByte) {
  struct Case {
    uint16_t base;
    int16_t type;
    uint8_t bits;
  };
  // Worked rows: 7 keeps type 7 with no bits. 8 gives type 0. 0x0107 gives type 7 with bit value
  // 1, and 0x0108 gives type 0 with 1. 0x0700 gives type 0 with 7, so a low byte of 8 is not kept
  // as the type.
  const Case cases[] = {{7, 7, 0}, {8, 0, 0}, {0x0107, 7, 1}, {0x0108, 0, 1}, {0x0700, 0, 7}};
  for (const Case& c : cases) {
    TQMDeviceOpt3 r = Controller(1, 1);
    r.BaseType = static_cast<int16_t>(c.base);
    // Normalizes the record as the third generation with the final flag true, and reads the type
    // and the capability bits from the result.
    const ControllerOptions o = NormalizeControllerRecord(r, ControllerRecordKind::Opt3, true);
    EXPECT_EQ(+o.opt.BaseType, c.type) << c.base;
    EXPECT_EQ(o.capability_bits, c.bits) << c.base;
  }
}

}  // namespace
