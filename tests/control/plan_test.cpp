// The control action tables: which command strings each action becomes (exact
// bytes) and what the device remembers afterwards.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/control/control_plan.h"
#include "hex_bytes.h"
#include "kavrin/enums.h"

namespace {

using namespace kavrin;
using namespace kavrin::control;

// Turns each command of a plan into hex text, so that a table row compares the whole command list,
// order included, as plain strings. An empty plan gives an empty vector, which is how the rows
// write "nothing sent".
std::vector<std::string> Hex(const ControlPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan.commands) out.push_back(HexText(c.bytes()));
  return out;
}

// Every target sits on controller address 1, which is the seventh byte (01) of each expected
// passage command. Without a reader argument the target has no reader, which the confirm tests
// below rely on. long_card selects the longer card form.
PassageTarget Target(int16_t type, int channel, std::optional<ConfirmReader> reader = {},
                     bool long_card = false) {
  PassageTarget t;
  t.qm_addr = 1;
  t.door_type = type;
  t.channel = channel;
  t.reader = reader;
  t.long_card = long_card;
  return t;
}

// `remember` is the value the plan asks the device to keep after sending. nullopt means the stored
// value is left alone, as after an open or any refused action.
struct PassageCase {
  const char* name;
  int16_t type;
  int channel;
  int action;
  std::vector<std::string> sent;
  std::optional<int16_t> remember;
};
// Lets gtest name a failing row by its name instead of dumping its fields.
void PrintTo(const PassageCase& c, std::ostream* os) { *os << c.name; }

class PassageTable : public ::testing::TestWithParam<PassageCase> {};

TEST_P(PassageTable, SendsAndRemembers) {
  const PassageCase& c = GetParam();
  // Reader 1 holds card 0x123456 from its last confirmation request.
  const PassageTarget t = Target(c.type, c.channel, ConfirmReader{1, 0x123456});
  // The plan starts empty, and a type matched by none of the three branches calls no planner. That
  // is how the kind-mismatch row (tpDoor + 100) ends with no commands and no remembered value.
  PassagePlan plan;
  if (c.type == tpDoor) plan = PlanDoor(t, c.action);
  if (c.type == tpGate) plan = PlanGate(t, c.action);
  if (c.type == tpTurnstation) plan = PlanTurnstile(t, c.action);
  // This is a vector comparison, so the command order is checked too. The turnstile "all" rows
  // expect the entry channel's command before the exit channel's.
  EXPECT_EQ(Hex(plan), c.sent);
  EXPECT_EQ(plan.remember, c.remember);
}

// Door and gate rows share this open command on channel 2, and neither remembers a value after
// opening.
const auto kOpen = HexTexts({"91 00 00 00 1F 00 01 01 00 00"});
// Confirm and deny differ only in the eighth byte (02 against 00). Both carry reader 1's card
// 0x123456, which appears as 56 34 12, lowest byte first.
const auto kConfirm = HexTexts({"91 00 00 00 27 00 01 02 56 34 12 00 00"});
const auto kDeny = HexTexts({"91 00 00 00 27 00 01 00 56 34 12 00 00"});

// Each row's name becomes its test name through the lambda at the end, so every name must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Control, PassageTable,
    ::testing::Values(
        // Doors: command 31 on the door's channel (2 here), 39 on its reader.
        PassageCase{"DoorOpen", tpDoor, 2, tarvo_cc_DrOpen, kOpen, std::nullopt},
        PassageCase{"DoorLock", tpDoor, 2, tarvo_cc_DrLock,
                    HexTexts({"91 00 00 00 1F 00 01 01 01 00"}), int16_t{1}},
        PassageCase{"DoorNormal", tpDoor, 2, tarvo_cc_DrNormal,
                    HexTexts({"91 00 00 00 1F 00 01 01 02 00"}), int16_t{2}},
        PassageCase{"DoorUnlock", tpDoor, 2, tarvo_cc_DrUnlock,
                    HexTexts({"91 00 00 00 1F 00 01 01 03 00"}), int16_t{3}},
        PassageCase{"DoorConfirm", tpDoor, 2, tarvo_cc_DrConfirm, kConfirm, int16_t{4}},
        PassageCase{"DoorDeny", tpDoor, 2, tarvo_cc_DrDeny, kDeny, int16_t{5}},
        PassageCase{"DoorUnknownAction", tpDoor, 2, 6, {}, std::nullopt},
        PassageCase{"DoorNegativeAction", tpDoor, 2, -1, {}, std::nullopt},
        // A door without a passage channel gets nothing (channel 5 is no door).
        PassageCase{"DoorWithoutChannel",
                    tpDoor,
                    command::kNoPassageChannel,
                    tarvo_cc_DrOpen,
                    {},
                    std::nullopt},
        PassageCase{"DoorWithoutChannelStillConfirms", tpDoor, command::kNoPassageChannel,
                    tarvo_cc_DrConfirm, kConfirm, int16_t{4}},
        // Gates.
        PassageCase{"GateOpen", tpGate, 2, tarvo_cc_GtOpen, kOpen, std::nullopt},
        PassageCase{"GateClose", tpGate, 2, tarvo_cc_GtClose,
                    HexTexts({"91 00 00 00 1F 00 01 01 04 00"}), int16_t{4}},
        PassageCase{"GateStop", tpGate, 2, tarvo_cc_GtStop,
                    HexTexts({"91 00 00 00 1F 00 01 01 05 00"}), int16_t{5}},
        PassageCase{"GateThreeIsNoAction", tpGate, 2, 3, {}, std::nullopt},
        PassageCase{"GateConfirm", tpGate, 2, tarvo_cc_GtConfirm, kConfirm, int16_t{6}},
        PassageCase{"GateDeny", tpGate, 2, tarvo_cc_GtDeny, kDeny, int16_t{7}},
        PassageCase{"GateEight", tpGate, 2, 8, {}, std::nullopt},
        // Turnstiles on channels 3 (entry) and 4 (exit).
        PassageCase{"TurnOpenEntry", tpTurnstation, 3, tarvo_cc_TsOpenInp,
                    HexTexts({"91 00 00 00 1F 00 01 02 00 00"}), std::nullopt},
        PassageCase{"TurnLockEntry", tpTurnstation, 3, tarvo_cc_TsLockInp,
                    HexTexts({"91 00 00 00 1F 00 01 02 01 00"}), std::nullopt},
        PassageCase{"TurnNormalEntry", tpTurnstation, 3, tarvo_cc_TsNormalInp,
                    HexTexts({"91 00 00 00 1F 00 01 02 02 00"}), int16_t{2}},
        PassageCase{"TurnOpenExit", tpTurnstation, 3, tarvo_cc_TsOpenOut,
                    HexTexts({"91 00 00 00 1F 00 01 03 00 00"}), int16_t{4}},
        PassageCase{"TurnUnlockExit", tpTurnstation, 3, tarvo_cc_TsUnlockOut,
                    HexTexts({"91 00 00 00 1F 00 01 03 03 00"}), int16_t{7}},
        PassageCase{"TurnLockAll", tpTurnstation, 3, tarvo_cc_TsLockAll,
                    HexTexts({"91 00 00 00 1F 00 01 02 01 00", "91 00 00 00 1F 00 01 03 01 00"}),
                    int16_t{8}},
        PassageCase{"TurnNormalAll", tpTurnstation, 3, tarvo_cc_TsNormalAll,
                    HexTexts({"91 00 00 00 1F 00 01 02 02 00", "91 00 00 00 1F 00 01 03 02 00"}),
                    int16_t{9}},
        PassageCase{"TurnUnlockAll", tpTurnstation, 3, tarvo_cc_TsUnlockAll,
                    HexTexts({"91 00 00 00 1F 00 01 02 03 00", "91 00 00 00 1F 00 01 03 03 00"}),
                    int16_t{10}},
        PassageCase{"TurnConfirm", tpTurnstation, 3, tarvo_cc_TsConfirm, kConfirm, int16_t{11}},
        PassageCase{"TurnDeny", tpTurnstation, 3, tarvo_cc_TsDeny, kDeny, int16_t{12}},
        PassageCase{"TurnThirteen", tpTurnstation, 3, 13, {}, std::nullopt},
        PassageCase{"TurnWithoutChannels",
                    tpTurnstation,
                    command::kNoPassageChannel,
                    tarvo_cc_TsNormalAll,
                    {},
                    std::nullopt},
        // A member controls only its own kind of door.
        PassageCase{"GateActionOnDoorKindMismatch", tpDoor + 100, 2, 0, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both plans use the same reader and card, with only long_card changed. The long form keeps the
// first twelve bytes, turns the thirteenth from 07 into 17 (the 0x10 flag), and appends four
// bytes, for 17 bytes instead of 13.
TEST(ControlConfirm, UsesTheReaderIndexAndTheCardFormOfTheDriver) {
  // Reader 4 (index bits 0 and 2), deny; card bits 7, 15 and 23 go to the
  // collector; the long form adds bits 24 ... 47 behind the 0x10 flag.
  const uint64_t card = 0x0000'0081'80FF81;
  const auto short_form = PlanDoor(Target(tpDoor, 1, ConfirmReader{4, card}), tarvo_cc_DrDeny);
  EXPECT_EQ(Hex(short_form), HexTexts({"91 00 00 00 27 00 01 05 01 7F 00 00 07"}));
  const auto long_form = PlanDoor(Target(tpDoor, 1, ConfirmReader{4, card}, true), tarvo_cc_DrDeny);
  EXPECT_EQ(Hex(long_form), HexTexts({"91 00 00 00 27 00 01 05 01 7F 00 00 17 01 00 00 01"}));
}

// The target has no reader, and each planner's confirm comes out empty for each of the three door
// types. This holds even when the planner and the target's type do not match.
TEST(ControlConfirm, WithoutAUsableReaderNothingIsSent) {
  for (const int16_t type : {int16_t{tpDoor}, int16_t{tpGate}, int16_t{tpTurnstation}}) {
    const PassageTarget t = Target(type, 1);
    EXPECT_TRUE(PlanDoor(t, tarvo_cc_DrConfirm).empty());
    EXPECT_TRUE(PlanGate(t, tarvo_cc_GtConfirm).empty());
    EXPECT_TRUE(PlanTurnstile(t, tarvo_cc_TsConfirm).empty());
  }
  // Here a reader is present, but with index 5, and the plan is still empty. So a confirm needs a
  // reader the planner accepts, not just any reader.
  EXPECT_TRUE(PlanDoor(Target(tpDoor, 1, ConfirmReader{5, 1}), tarvo_cc_DrConfirm).empty());
}

// PassageChannelOf hands out channels while walking the list in order. An earlier door can
// therefore change which channel a later one gets, and reordering `doors` changes the expected
// values.
TEST(ControlChannels, FollowTheControllersDoorsInListOrder) {
  // Door 7 takes channel 1, the turnstile 3-4 (1-2 are not both free), the
  // gate channel 2, the last door none.
  const std::vector<DoorSlot> doors{{7, tpDoor}, {2, tpTurnstation}, {3, tpGate}, {4, tpDoor}};
  EXPECT_EQ(PassageChannelOf(doors, 7), 1);
  EXPECT_EQ(PassageChannelOf(doors, 2), 3);
  EXPECT_EQ(PassageChannelOf(doors, 3), 2);
  // Door 4 comes after the channels are used up, so it gets the no-channel value rather than a
  // failure.
  EXPECT_EQ(PassageChannelOf(doors, 4), command::kNoPassageChannel);
  // Door 9 is not in the list, and the answer is the same no-channel value.
  EXPECT_EQ(PassageChannelOf(doors, 9), command::kNoPassageChannel);
}

// `state` is the output state the plan sets; nullopt means the stored state stays as it was.
struct OutputCase {
  const char* name;
  int out_no;
  bool group;
  int action;
  std::vector<std::string> sent;
  std::optional<uint8_t> state;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputTable : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTable, SendsAndSetsTheState) {
  const OutputCase& c = GetParam();
  // All five formula values fit in 7 bits, so the FormulaOn row is sent. Its last five bytes, 03
  // 0A 05 07 01, are repeat 3, delay 10, active 5, inactive 7 and unit 1, in that order.
  command::OutputFormula f;
  f.repeat_count = 3;
  f.delay = 10;
  f.active_half_cycle = 5;
  f.inactive_half_cycle = 7;
  f.measure_unit = 1;
  // Every row uses controller address 3, which appears as the seventh byte (03) of each expected
  // output command.
  const OutputPlan plan = PlanOutput(3, c.out_no, c.group, c.action, f);
  EXPECT_EQ(Hex(plan), c.sent);
  EXPECT_EQ(plan.new_state, c.state);
}

// The rows for action 4, output 19, output 0 and group 13 each expect no command and no state
// change. A value outside what the planner accepts is dropped, not clamped.
INSTANTIATE_TEST_SUITE_P(
    Control, OutputTable,
    ::testing::Values(OutputCase{"Off", 5, false, tarvo_cc_OutOff,
                                 HexTexts({"91 00 00 00 20 00 03 04 00 00"}), uint8_t{0}},
                      OutputCase{"FormulaShowsOff", 5, false, tarvo_cc_OutFormulaOn,
                                 HexTexts({"91 00 00 00 19 00 03 04 03 0A 05 07 01"}), uint8_t{0}},
                      OutputCase{"On", 5, false, tarvo_cc_OutOn,
                                 HexTexts({"91 00 00 00 20 00 03 04 02 00"}), uint8_t{1}},
                      OutputCase{"InvertKeepsTheState", 5, false, tarvo_cc_OutInvert,
                                 HexTexts({"91 00 00 00 20 00 03 04 03 00"}), std::nullopt},
                      OutputCase{"GroupTwoIsOutputTwenty", 2, true, tarvo_cc_OutOn,
                                 HexTexts({"91 00 00 00 20 00 03 13 02 00"}), uint8_t{1}},
                      OutputCase{"ActionFour", 5, false, 4, {}, std::nullopt},
                      OutputCase{"OutputNineteen", 19, false, tarvo_cc_OutOn, {}, std::nullopt},
                      OutputCase{"GroupThirteen", 13, true, tarvo_cc_OutOn, {}, std::nullopt},
                      OutputCase{"OutputZero", 0, false, tarvo_cc_OutOn, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Formula values travel in 7 bits: 127 goes out, 128 is refused (nothing
// sent, the state unchanged), never wrapped to 0.
TEST(OutputFormulaValues, AValueTheCommandCannotCarryIsRefused) {
  using Field = unsigned command::OutputFormula::*;
  // A fresh formula is made for each field, so the too-large value left in one field after its
  // round does not carry into the next field's round.
  for (const Field field :
       {&command::OutputFormula::repeat_count, &command::OutputFormula::delay,
        &command::OutputFormula::active_half_cycle, &command::OutputFormula::inactive_half_cycle,
        &command::OutputFormula::measure_unit}) {
    command::OutputFormula f;
    f.*field = 127;
    const OutputPlan fits = PlanOutput(3, 5, false, tarvo_cc_OutFormulaOn, f);
    ASSERT_EQ(fits.commands.size(), 1u);
    // 127 is 0x7F, so the hex text must contain "7F". The check only looks for it somewhere in the
    // command, not at a fixed byte.
    EXPECT_NE(Hex(fits)[0].find("7F"), std::string::npos) << Hex(fits)[0];
    // Both a value just past the 7-bit limit and one well past it must be refused.
    for (const unsigned too_big : {128u, 200u}) {
      f.*field = too_big;
      const OutputPlan refused = PlanOutput(3, 5, false, tarvo_cc_OutFormulaOn, f);
      EXPECT_TRUE(refused.empty()) << too_big;
      // A refused plan also leaves new_state empty, so the caller keeps its stored output state.
      EXPECT_EQ(refused.new_state, std::nullopt);
    }
  }
}

// The plan is built once, when the rows are instantiated, and the test only compares its hex text.
struct CommandCase {
  const char* name;
  ControlPlan plan;
  std::vector<std::string> sent;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, Sends) { EXPECT_EQ(Hex(GetParam().plan), GetParam().sent); }

TQNPart QnPart(uint32_t part_id, int32_t part_no, uint8_t qm_addr) {
  TQNPart p;
  p.PartID = part_id;
  p.PartNo = part_no;
  p.qm_addr = qm_addr;
  return p;
}
// The first part is looked up by number (4) on qm_addr 0. The second is looked up by id (77) on
// qm_addr 255. So (255, 4) finds nothing, because 4 is only a number there, and (255, 77) sends
// 4D, which is 77.
const std::vector<TQNPart> kQnParts{QnPart(0x000180FF, 4, 0), QnPart(77, 2, 255)};

// Worked values from the rows: the zone parameter 50 goes out as 32, while 200 is out of range and
// goes out as 00. The reader parameter 0x1FF goes out as 7F. Baud 19200 and 115200 become the
// codes 03 and 06, and 14400 is refused.
INSTANTIATE_TEST_SUITE_P(
    Control, CommandTable,
    ::testing::Values(
        // Zones: command 24; a parameter outside 0 ... 127 goes out as 0.
        CommandCase{"ZoneArm", PlanZone(1, tpGrande, 3, 1, 50),
                    HexTexts({"91 00 00 00 18 00 01 02 01 32"})},
        CommandCase{"ZoneParameterTooLarge", PlanZone(1, tpGrande, 3, 0, 200),
                    HexTexts({"91 00 00 00 18 00 01 02 00 00"})},
        CommandCase{"ZoneOnTypeTen", PlanZone(1, tpKA2, 130, 1, 5),
                    HexTexts({"91 00 00 00 47 00 01 14 01 00 01 01 05"})},
        CommandCase{"ZoneTwentyTwo", PlanZone(1, tpGrande, 22, 1, 0), {}},
        CommandCase{"ZoneActionTwo", PlanZone(1, tpGrande, 3, 2, 0), {}},
        // Partitions: command 24 with number + 31, extended 21 on type 10.
        CommandCase{"PartitionArm", PlanPartition(1, tpGrande, 2, 1),
                    HexTexts({"91 00 00 00 18 00 01 21 01 00"})},
        CommandCase{"PartitionOnTypeTen", PlanPartition(1, tpKA2, 2, 0),
                    HexTexts({"91 00 00 00 47 00 01 15 01 00 00 00 00"})},
        CommandCase{"PartitionNine", PlanPartition(1, tpGrande, 9, 1), {}},
        // The network controller's partitions: by number (0), by id (255).
        CommandCase{"QnPartitionByNumber", PlanNetworkPartition(kQnParts, 0, 4, 1),
                    HexTexts({"91 00 00 00 00 00 00 01 02 7F 00 01 00 03"})},
        CommandCase{"QnPartitionById", PlanNetworkPartition(kQnParts, 255, 77, 0),
                    HexTexts({"91 00 00 00 00 00 00 01 01 4D 00 00 00 00"})},
        CommandCase{"QnPartitionIdIsNotANumber", PlanNetworkPartition(kQnParts, 255, 4, 1), {}},
        CommandCase{"QnPartitionUnknown", PlanNetworkPartition(kQnParts, 0, 9, 1), {}},
        // Readers: command 30 with the parameter's low byte.
        CommandCase{"ReaderRestrict", PlanReader(1, 2, tarvo_cc_RdrRestrict, 0x1FF),
                    HexTexts({"91 00 00 00 1E 00 01 01 02 7F"})},
        CommandCase{"ReaderLock", PlanReader(1, 1, tarvo_cc_RdrLock, 0),
                    HexTexts({"91 00 00 00 1E 00 01 00 00 00"})},
        CommandCase{"ReaderActionFour", PlanReader(1, 1, 4, 0), {}},
        // Controllers.
        CommandCase{"Reset", PlanController(5, tarvo_cc_PanReset, 0),
                    HexTexts({"91 00 00 00 11 00 05"})},
        CommandCase{"ApbReset", PlanController(5, tarvo_cc_PanAPBReset, 0),
                    HexTexts({"91 00 00 00 53 00 05"})},
        CommandCase{"Clear", PlanController(5, tarvo_cc_PanClear, 0),
                    HexTexts({"91 00 00 00 1A 00 05"})},
        CommandCase{"Baud19200", PlanController(5, tarvo_cc_SetBaud, 19200),
                    HexTexts({"91 00 00 00 25 00 05 03"})},
        CommandCase{"Baud115200", PlanController(5, tarvo_cc_SetBaud, 115200),
                    HexTexts({"91 00 00 00 25 00 05 06"})},
        CommandCase{"Baud14400", PlanController(5, tarvo_cc_SetBaud, 14400), {}},
        CommandCase{"ResetState", PlanController(5, tarvo_cc_ResetState, 0),
                    HexTexts({"91 00 00 00 23 00 05"})},
        CommandCase{"ResetPersonCounters", PlanController(5, tarvo_cc_ResetPersCounter, 0),
                    HexTexts({"91 00 00 00 47 00 05 05 00 00"})},
        CommandCase{"ResetPersonCountersOfALevel",
                    PlanController(5, tarvo_cc_ResetPersCounterAccLev, 3),
                    {}},
        CommandCase{"BroadcastBaud", PlanBroadcastBaudRate(tarvo_cc_SetBaud, 9600),
                    HexTexts({"91 00 00 02 25 02"})},
        CommandCase{"BroadcastReset", PlanBroadcastBaudRate(tarvo_cc_PanReset, 0), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The planner yields an action only for reset, clear and a supported baud rate. APB reset, reset
// state and the unsupported 14400 all map to None, so the caller sends nothing for them.
TEST(ControlNetworkControllerPlan, ActionsAndRates) {
  EXPECT_EQ(PlanNetworkController(tarvo_cc_PanReset, 0), NetworkControllerAction::Reset);
  EXPECT_EQ(PlanNetworkController(tarvo_cc_PanClear, 0), NetworkControllerAction::Clear);
  EXPECT_EQ(PlanNetworkController(tarvo_cc_SetBaud, 57600), NetworkControllerAction::SetBaudRate);
  EXPECT_EQ(PlanNetworkController(tarvo_cc_SetBaud, 14400), NetworkControllerAction::None);
  EXPECT_EQ(PlanNetworkController(tarvo_cc_PanAPBReset, 0), NetworkControllerAction::None);
  EXPECT_EQ(PlanNetworkController(tarvo_cc_ResetState, 0), NetworkControllerAction::None);
}

}  // namespace
