// Every control command the driver builds is one the emulated controller
// executes, with the effect the action means.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/control/control_plan.h"
#include "kavrin/enums.h"
#include "sim/controller.h"
#include "sim/event.h"

namespace {

using namespace kavrin;
using namespace kavrin::control;
namespace sim = tarvo::sim;

// Passed as the line-time argument to every Execute in this file; RunTimers later gets it three
// higher, so the emulated controller sees line time move on as well as its millisecond clock.
constexpr int64_t kLineSeconds = 800'000'000;

// Door 1 (channel 1, readers 1-2), gate 2 (channel 2, readers 3-4),
// turnstile 3 (channels 3-4).
sim::ControllerConfig Config(int type = 0) {
  // A controller at address 1 whose type defaults to 0; only the type-ten test passes another
  // type. Four readers cover both readers of the door and the gate, and 21 inputs, 18 outputs and
  // 8 partitions are exactly the highest zone, output and partition numbers the tests below touch.
  sim::ControllerConfig c;
  c.address = 1;
  c.type = type;
  c.doors = {tpDoor, tpGate, tpTurnstation};
  c.readers = 4;
  c.inputs = 21;
  c.outputs = 18;
  c.partitions = 8;
  return c;
}

PassageTarget Target(int16_t type, int channel) {
  PassageTarget t;
  t.qm_addr = 1;
  t.door_type = type;
  t.channel = channel;
  // A gate's confirmation goes to reader 3, its reader in the layout above; every other passage
  // type uses reader 1. The card 0x123456 is the one the passage test later finds confirmed on
  // reader 3.
  t.reader = ConfirmReader{type == tpGate ? 3 : 1, 0x123456};
  return t;
}

// Runs the plan; every string must be executed without a complaint.
void Execute(sim::EmulatedController& c, const ControlPlan& plan, sim::Millis now = 0) {
  // An empty plan would pass the loop without checking anything, so emptiness is a hard failure
  // first; after that, each command string of the plan must draw no complaint from the emulated
  // controller.
  ASSERT_FALSE(plan.empty());
  for (const auto& s : plan.commands) EXPECT_EQ(c.Execute(s.bytes(), now, kLineSeconds), "");
}

TEST(ControlEmulator, DoorOpenedByCommandOpensReportsAndClosesAgain) {
  sim::EmulatedController c(Config());
  // Taking the outbox size before the command means growth shows a message produced by this
  // opening, not one left over from construction.
  const size_t before = c.outbox().size();
  Execute(c, PlanDoor(Target(tpDoor, 1), tarvo_cc_DrOpen), 1000);
  EXPECT_EQ(c.door(1)->sensor, sim::DoorSensor::kOpen);
  EXPECT_GT(c.outbox().size(), before);  // the opening is on its way to the line
  // Moving the clock past door_open_ms beyond the opening time of 1000 lets the emulated door
  // close on its own timer.
  c.RunTimers(1000 + c.config().door_open_ms, kLineSeconds + 3);
  EXPECT_EQ(c.door(1)->sensor, sim::DoorSensor::kClosed);
}

TEST(ControlEmulator, EveryPassageActionIsExecuted) {
  sim::EmulatedController c(Config());
  // Each case names the plan, its passage number in Config, the mode expected afterwards and, for
  // the turnstile only, the exit-direction mode; exit_mode stays default for doors and gates and
  // is never checked for them. The cases share one controller and run in order, so each
  // expectation builds on the earlier ones: gate Open, Stop and Close leave the kLocked mode set
  // by GtLock, and TsUnlockOut after TsLockAll unlocks only the exit side.
  const struct {
    PassagePlan plan;
    int door;
    sim::DoorMode mode, exit_mode;
  } cases[] = {
      {PlanDoor(Target(tpDoor, 1), tarvo_cc_DrLock), 1, sim::DoorMode::kLocked, {}},
      {PlanDoor(Target(tpDoor, 1), tarvo_cc_DrUnlock), 1, sim::DoorMode::kUnlocked, {}},
      {PlanDoor(Target(tpDoor, 1), tarvo_cc_DrNormal), 1, sim::DoorMode::kNormal, {}},
      {PlanDoor(Target(tpDoor, 1), tarvo_cc_DrConfirm), 1, sim::DoorMode::kNormal, {}},
      {PlanDoor(Target(tpDoor, 1), tarvo_cc_DrDeny), 1, sim::DoorMode::kNormal, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtLock), 2, sim::DoorMode::kLocked, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtOpen), 2, sim::DoorMode::kLocked, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtStop), 2, sim::DoorMode::kLocked, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtClose), 2, sim::DoorMode::kLocked, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtNormal), 2, sim::DoorMode::kNormal, {}},
      {PlanGate(Target(tpGate, 2), tarvo_cc_GtConfirm), 2, sim::DoorMode::kNormal, {}},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsLockAll), 3, sim::DoorMode::kLocked,
       sim::DoorMode::kLocked},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsUnlockOut), 3, sim::DoorMode::kLocked,
       sim::DoorMode::kUnlocked},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsNormalInp), 3, sim::DoorMode::kNormal,
       sim::DoorMode::kUnlocked},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsOpenOut), 3, sim::DoorMode::kNormal,
       sim::DoorMode::kUnlocked},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsNormalAll), 3, sim::DoorMode::kNormal,
       sim::DoorMode::kNormal},
      {PlanTurnstile(Target(tpTurnstation, 3), tarvo_cc_TsConfirm), 3, sim::DoorMode::kNormal,
       sim::DoorMode::kNormal},
  };
  for (const auto& k : cases) {
    // The trace shows the passage number only; several cases share it, so a failing case is told
    // apart by its order in the table.
    SCOPED_TRACE(k.door);
    Execute(c, k.plan);
    EXPECT_EQ(c.door(k.door)->mode, k.mode);
    if (k.door == 3) {
      EXPECT_EQ(c.door(3)->exit_mode, k.exit_mode);
    }
  }
  // The gate was opened, stopped and then closed by the cases above, so its sensor must end
  // closed.
  EXPECT_EQ(c.door(2)->sensor, sim::DoorSensor::kClosed);  // the gate was closed again
  // Only the gate's confirmation went to reader 3, through Target's reader choice for tpGate.
  EXPECT_EQ(c.reader(3)->confirmed_card, 0x123456u);
}

TEST(ControlEmulator, OutputsZonesPartitionsReadersAndControllerActions) {
  sim::EmulatedController c(Config());
  // One repetition in a formula reused by every output action below.
  command::OutputFormula f;
  f.repeat_count = 1;
  Execute(c, PlanOutput(1, 5, false, tarvo_cc_OutOn, f));
  EXPECT_EQ(c.output(5), true);
  // Inverting an output that is on turns the emulated output off.
  Execute(c, PlanOutput(1, 5, false, tarvo_cc_OutInvert, f));
  EXPECT_EQ(c.output(5), false);
  Execute(c, PlanOutput(1, 18, false, tarvo_cc_OutFormulaOn, f));
  EXPECT_EQ(c.output(18), true);
  // With the group flag set, 2 addresses output group 2, not output 2.
  Execute(c, PlanOutput(1, 2, true, tarvo_cc_OutOn, f));
  EXPECT_TRUE(c.output_group(2));
  Execute(c, PlanOutput(1, 2, true, tarvo_cc_OutOff, f));
  EXPECT_FALSE(c.output_group(2));

  Execute(c, PlanZone(1, tpGrande, 21, tarvo_cc_InpOnGuard, 0));
  // The raw input byte after arming; disarming must change it, and arming partition 8 must give
  // the same byte, so guarded zones and partitions read alike in the emulator.
  const uint8_t armed = *c.input(21);
  Execute(c, PlanZone(1, tpGrande, 21, tarvo_cc_InpOffGuard, 0));
  EXPECT_NE(*c.input(21), armed);
  Execute(c, PlanPartition(1, tpGrande, 8, tarvo_cc_PartOnGuard));
  EXPECT_EQ(*c.partition(8), armed);

  Execute(c, PlanReader(1, 2, tarvo_cc_RdrLock, 0));
  EXPECT_TRUE(c.reader(2)->locked);
  // The restrict action carries its parameter, 9, which the emulated reader keeps.
  Execute(c, PlanReader(1, 2, tarvo_cc_RdrRestrict, 9));
  EXPECT_TRUE(c.reader(2)->restricted);
  EXPECT_EQ(c.reader(2)->parameter, 9);

  // Controller-wide actions with no state to inspect: only the no-complaint check of Execute
  // applies.
  for (const int action : {tarvo_cc_PanReset, tarvo_cc_PanAPBReset, tarvo_cc_PanClear,
                           tarvo_cc_ResetState, tarvo_cc_ResetPersCounter})
    Execute(c, PlanController(1, action, 0));
  Execute(c, PlanController(1, tarvo_cc_SetBaud, 57600));
  // The emulated controller keeps a rate code rather than the rate: 57600 becomes 5, and the
  // broadcast 4800 becomes 1.
  EXPECT_EQ(c.baud_rate_code(), 5u);
  Execute(c, PlanBroadcastBaudRate(tarvo_cc_SetBaud, 4800));
  EXPECT_EQ(c.baud_rate_code(), 1u);
}

TEST(ControlEmulator, TypeTenControllersTakeTheExtendedZoneAndPartitionCommands) {
  // (The emulator keeps at most 21 zones and 8 partitions on any type.)
  sim::EmulatedController c(Config(tpKA2));
  // On a tpKA2 controller, zone 17 with parameter 3 and partition 7 go out in that type's command
  // form and must still arm and disarm.
  Execute(c, PlanZone(1, tpKA2, 17, tarvo_cc_InpOnGuard, 3));
  const uint8_t armed = *c.input(17);
  Execute(c, PlanZone(1, tpKA2, 17, tarvo_cc_InpOffGuard, 3));
  EXPECT_NE(*c.input(17), armed);
  Execute(c, PlanPartition(1, tpKA2, 7, tarvo_cc_PartOnGuard));
  EXPECT_EQ(*c.partition(7), armed);
}

}  // namespace
