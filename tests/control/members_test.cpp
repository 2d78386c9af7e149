// The driver object's control members against a link that captures the
// exact command strings: preconditions, results, remembered states, state
// reports, and the cases where an action must send nothing.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control_site.h"
#include "driver/control/site_control.h"

namespace {

using namespace control_test;

// Network 1, a network controller's line:
//   controller 1: door 1 (channel 1, readers 1 entry and 2 exit), gate 2
//     (channel 2, reader 3 entry not in use, reader 4 exit), turnstile 3
//     (channels 3-4, no reader), door 4 (no channel left);
//   controller 2: type 10; controller 3: out of service.
class ControlMembers : public ::testing::Test {
 protected:
  // The link can be injected so ControlNetworkController can use a CaptureQnLink; by default a
  // plain CaptureLink captures the strings.
  explicit ControlMembers(std::shared_ptr<CaptureLink> link = std::make_shared<CaptureLink>())
      : site(std::move(link)) {}

  // Configuration goes through the driver's own members in order: line, controllers, doors,
  // readers, inputs and outputs, partitions; the capturing link is attached last, once the
  // controllers are set.
  void SetUp() override {
    site.AddQnLine(1);
    site.SetControllers(
        {Controller(1, 1), Controller(1, 2, tpKA2), Controller(1, 3, tpGrande, false)});
    site.SetDoors(
        {Door(1, 1, 1), Door(1, 1, 2, tpGate), Door(1, 1, 3, tpTurnstation), Door(1, 1, 4)});
    site.SetReaders({Reader(1, 1, 1, 1, false), Reader(1, 1, 2, 1, true),
                     Reader(1, 1, 3, 2, false, false), Reader(1, 1, 4, 2, true)});
    // Output 5, group 2, input 3 and partition 2 on controllers 1 ... 3.
    std::vector<TInputOpt2> inputs;
    std::vector<TOutOpt> outs;
    std::vector<TOutGroupOpt> groups;
    std::vector<TPartOpt2> parts;
    // Each of controllers 1 to 3 gets input 3, output 5, output group 2 and partition 2, so other
    // numbers (output 6, group 5, input 4, partition 3) count as undescribed.
    for (int16_t qm = 1; qm <= 3; ++qm) {
      inputs.push_back(TInputOpt2{1, qm, 3, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      outs.push_back(TOutOpt{1, qm, 0, 0, 0, 5});
      groups.push_back(TOutGroupOpt{1, qm, 0, 0, 0, 2});
      // Value-initialised so that only network, controller and partition address are set.
      TPartOpt2 part{};
      part.QMNetAddr = 1, part.QMAddr = qm, part.Addr = 2;
      parts.push_back(part);
    }
    // A failure here aborts SetUp, so no test runs against a half-described site.
    ASSERT_EQ(site.driver().ChangeInpOutOptions2(inputs.data(), int32_t(inputs.size()), outs.data(),
                                                 int32_t(outs.size()), groups.data(),
                                                 int32_t(groups.size())),
              com::S_OK);
    ASSERT_EQ(site.driver().ChangeOPSOptions2(parts.data(), int32_t(parts.size()), nullptr, 0),
              com::S_OK);
    site.Attach(1);
  }

  bool DoorAct(int16_t net, int16_t qm, int16_t door, int16_t action) {
    // Each helper starts the result at true, so a false answer can only come from the member
    // writing it.
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(site.driver().ControlDoor(net, qm, door, action, &r), com::S_OK);
    return Yes(r);
  }
  bool Gate(int16_t door, int16_t action) {
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(site.driver().ControlGate(1, 1, door, action, &r), com::S_OK);
    return Yes(r);
  }
  bool Turn(int16_t door, int16_t action) {
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(site.driver().ControlTurn(1, 1, door, action, &r), com::S_OK);
    return Yes(r);
  }
  // Every output call passes the same fixed formula arguments; only the action and the group flag
  // vary.
  bool Out(int16_t qm, int16_t out, int16_t action, bool group) {
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(
        site.driver().ControlOut(1, qm, out, action, 10, 5, 7, 3, 1, com::ToVariantBool(group), &r),
        com::S_OK);
    return Yes(r);
  }
  bool QM(int16_t qm, int16_t action, int32_t param) {
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(site.driver().ControlQM(1, qm, action, param, &r), com::S_OK);
    return Yes(r);
  }
  bool Part(int16_t qm, int16_t part, int16_t action) {
    com::VARIANT_BOOL r = com::VARIANT_TRUE;
    EXPECT_EQ(site.driver().ControlPart(1, qm, part, action, &r), com::S_OK);
    return Yes(r);
  }

  ControlSite site;
};

// ---------------------------------------------------------------- preconditions

struct Precondition {
  // name becomes the test's name and printed form; arrange, when set, changes the site before the
  // door call.
  const char* name;
  int16_t net, qm, door, action;
  std::function<void(ControlSite&)> arrange;
};
// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const Precondition& p, std::ostream* os) { *os << p.name; }

class ControlPreconditions : public ControlMembers,
                             public ::testing::WithParamInterface<Precondition> {};

// Whatever precondition fails, the answer is false, the link took nothing and door 1 still has no
// remembered state, which reads -1.
TEST_P(ControlPreconditions, FailingOneSendsNothing) {
  const Precondition& p = GetParam();
  if (p.arrange) p.arrange(site);
  EXPECT_FALSE(DoorAct(p.net, p.qm, p.door, p.action));
  EXPECT_TRUE(site.link().Taken().empty());
  EXPECT_EQ(site.ControlState(1, 1, 1), -1);
}

// Cases in turn: network 2 and controller 9 are unknown, controller 3 is out of service, two cases
// turn the link's reported flags off, door 7 is unknown, 2 and 3 are a gate and a turnstile, door
// 4 has no channel, and 6 is no door action.
INSTANTIATE_TEST_SUITE_P(
    Control, ControlPreconditions,
    ::testing::Values(Precondition{"UnknownNetwork", 2, 1, 1, tarvo_cc_DrLock, {}},
                      Precondition{"UnknownController", 1, 9, 1, tarvo_cc_DrLock, {}},
                      Precondition{"ControllerOutOfService", 1, 3, 1, tarvo_cc_DrLock, {}},
                      Precondition{"ControllerUnreachable", 1, 1, 1, tarvo_cc_DrLock,
                                   [](ControlSite& s) { s.link().devices_online = false; }},
                      Precondition{"LinkOffline", 1, 1, 1, tarvo_cc_DrLock,
                                   [](ControlSite& s) { s.link().online = false; }},
                      Precondition{"UnknownDoor", 1, 1, 7, tarvo_cc_DrLock, {}},
                      Precondition{"GateIsNoDoor", 1, 1, 2, tarvo_cc_DrLock, {}},
                      Precondition{"TurnstileIsNoDoor", 1, 1, 3, tarvo_cc_DrLock, {}},
                      // Mend: a door without a passage channel would reach channel 5.
                      Precondition{"DoorWithoutChannel", 1, 1, 4, tarvo_cc_DrLock, {}},
                      Precondition{"UnknownAction", 1, 1, 1, 6, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- doors, gates, turnstiles

TEST_F(ControlMembers, DoorActionsSendOnTheDoorsChannelAndRememberLastingModes) {
  // Opening is momentary and leaves no state; unlocking is a lasting mode and is remembered. Both
  // strings are captured in call order.
  EXPECT_TRUE(DoorAct(1, 1, 1, tarvo_cc_DrOpen));
  EXPECT_EQ(site.ControlState(1, 1, 1), -1);  // opening is momentary
  EXPECT_TRUE(DoorAct(1, 1, 1, tarvo_cc_DrUnlock));
  EXPECT_EQ(site.ControlState(1, 1, 1), tarvo_cc_DrUnlock);
  EXPECT_EQ(site.link().Taken(),
            HexTexts({"91 00 00 00 1F 00 01 00 00 00", "91 00 00 00 1F 00 01 00 03 00"}));
}

TEST_F(ControlMembers, RefusedCommandAnswersFalseAndChangesNothing) {
  // A link that refuses every command: the answer is false and the lock is not remembered.
  site.link().accept = [](int) { return false; };
  EXPECT_FALSE(DoorAct(1, 1, 1, tarvo_cc_DrLock));
  EXPECT_EQ(site.ControlState(1, 1, 1), -1);
}

TEST_F(ControlMembers, ConfirmationGoesToTheEntryReaderWithItsWaitingCard) {
  // The card waiting on entry reader 1 travels in the confirmation.
  site.SetWaitingCard(1, 1, 1, 0x123456);
  EXPECT_TRUE(DoorAct(1, 1, 1, tarvo_cc_DrConfirm));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 27 00 01 02 56 34 12 00 00"}));
  EXPECT_EQ(site.ControlState(1, 1, 1), tarvo_cc_DrConfirm);
}

TEST_F(ControlMembers, ConfirmationUsesTheExitReaderWhenTheEntryReaderIsNotInUse) {
  // Gate 2's entry reader 3 is not in use, so the exit reader 4 and its waiting card are used; the
  // deny is remembered as the gate's state.
  site.SetWaitingCard(1, 1, 4, 0x0A0B0C);
  EXPECT_TRUE(Gate(2, tarvo_cc_GtDeny));
  // Reader 4: index bits 0 and 2 set, deny.
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 27 00 01 05 0C 0B 0A 00 00"}));
  EXPECT_EQ(site.ControlState(1, 1, 2), tarvo_cc_GtDeny);
}

TEST_F(ControlMembers, ConfirmationWithoutAUsableReaderFails) {
  // Replacing the readers with two that are not in use leaves door 1 without a usable reader.
  site.SetReaders({Reader(1, 1, 1, 1, false, false), Reader(1, 1, 2, 1, true, false)});
  EXPECT_FALSE(DoorAct(1, 1, 1, tarvo_cc_DrConfirm));
  EXPECT_FALSE(Turn(3, tarvo_cc_TsConfirm));  // the turnstile has no reader at all
  EXPECT_TRUE(site.link().Taken().empty());
}

TEST_F(ControlMembers, LongCardFormFollowsTheDriversCardSize) {
  // A card size of 6 on the network reaches the driver's card_size_code and selects the longer
  // card form; the card 0x01000000 needs more than three bytes.
  ASSERT_EQ(site.Net(1)->put_CardSize(6), com::S_OK);
  ASSERT_EQ(site.driver().card_size_code(), 6);
  site.SetWaitingCard(1, 1, 1, 0x01'000000);
  EXPECT_TRUE(DoorAct(1, 1, 1, tarvo_cc_DrConfirm));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 27 00 01 02 00 00 00 00 10 01 00 00 00"}));
}

TEST_F(ControlMembers, GateActionThreeSendsNothing) {
  // 3 is no gate action, so only the following GtClose reaches the link.
  EXPECT_FALSE(Gate(2, 3));
  EXPECT_TRUE(Gate(2, tarvo_cc_GtClose));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 1F 00 01 01 04 00"}));
}

TEST_F(ControlMembers, TurnstileNormalAllSendsEntryThenExit) {
  // Normal mode for both directions takes two commands, entry first and exit second, and the
  // turnstile remembers NormalAll.
  EXPECT_TRUE(Turn(3, tarvo_cc_TsNormalAll));
  EXPECT_EQ(site.link().Taken(),
            HexTexts({"91 00 00 00 1F 00 01 02 02 00", "91 00 00 00 1F 00 01 03 02 00"}));
  EXPECT_EQ(site.ControlState(1, 1, 3), tarvo_cc_TsNormalAll);
}

TEST_F(ControlMembers, TurnstileIsFalseWhenTheLinkDoesNotTakeItsCommands) {
  // Mend: the result says whether the commands went, not whether the
  // turnstile was found.
  site.link().accept = [](int) { return false; };
  // Every command refused: false, no state.
  EXPECT_FALSE(Turn(3, tarvo_cc_TsNormalAll));
  EXPECT_EQ(site.ControlState(1, 1, 3), -1);
  // The entry taken and the exit refused: false, nothing remembered.
  site.link().Forget();
  // Forget resets the offered count, so offered 0 is the entry command: it is taken and the exit
  // refused, and a partial send is still false with nothing remembered.
  site.link().accept = [](int offered) { return offered == 0; };
  EXPECT_FALSE(Turn(3, tarvo_cc_TsLockAll));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 1F 00 01 02 01 00"}));
  EXPECT_EQ(site.ControlState(1, 1, 3), -1);
}

TEST_F(ControlMembers, TurnstileWithoutALinkIsFalse) {
  // Without a link nothing can be sent, so the turnstile answers false.
  site.Net(1)->DetachLink();
  EXPECT_FALSE(Turn(3, tarvo_cc_TsNormalAll));
}

// ---------------------------------------------------------------- outputs

TEST_F(ControlMembers, OutputGroupTwoAddressesOutputTwentyAndReportsTheGroup) {
  EXPECT_TRUE(Out(1, 2, tarvo_cc_OutOn, true));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 20 00 01 13 02 00"}));
  // Reports read "qm:type/addr=state"; the group report carries the group number, and State2
  // returns the stored state.
  EXPECT_EQ(site.StateReports(), std::vector<std::string>{"1:0/2=31"});  // tpGroup, pstOn
  EXPECT_EQ(site.State2(1, 1, 2, tpGroup), pstOn);
}

TEST_F(ControlMembers, OutputActionsAndTheirStates) {
  EXPECT_TRUE(Out(1, 5, tarvo_cc_OutOn, false));
  // The three calls give three reports; the inverted output is still reported on, because the
  // driver does not track the controller's inversion.
  EXPECT_TRUE(Out(1, 5, tarvo_cc_OutInvert, false));  // the controller inverts; we keep "on"
  EXPECT_TRUE(Out(1, 5, tarvo_cc_OutFormulaOn, false));
  EXPECT_EQ(site.link().Taken(),
            HexTexts({"91 00 00 00 20 00 01 04 02 00", "91 00 00 00 20 00 01 04 03 00",
                      "91 00 00 00 19 00 01 04 03 0A 05 07 01"}));
  EXPECT_EQ(site.StateReports(), (std::vector<std::string>{"1:10/5=31", "1:10/5=31", "1:10/5=32"}));
}

TEST_F(ControlMembers, OutputStateIsKeptOnlyWhenTheCommandWent) {
  // Mend: nothing sent, nothing applied, nothing reported.
  site.link().accept = [](int) { return false; };
  // Checking that before differs from pstOn makes the unchanged-state check meaningful.
  const int16_t before = site.State2(1, 1, 5, tpOut);
  EXPECT_FALSE(Out(1, 5, tarvo_cc_OutOn, false));
  EXPECT_TRUE(site.StateReports().empty());
  EXPECT_EQ(site.State2(1, 1, 5, tpOut), before);
  EXPECT_NE(before, pstOn);
}

TEST_F(ControlMembers, OutputNeedsAnEnabledNetworkAndAKnownAction) {
  // 4 is no output action, and output 19 is not one SetUp described; after the network is disabled
  // even a valid call fails.
  EXPECT_FALSE(Out(1, 5, 4, false));
  EXPECT_FALSE(Out(1, 19, tarvo_cc_OutOn, false));
  ASSERT_EQ(site.Net(1)->put_Enabled(com::VARIANT_FALSE), com::S_OK);
  EXPECT_FALSE(Out(1, 5, tarvo_cc_OutOn, false));
  EXPECT_TRUE(site.link().Taken().empty());
  EXPECT_TRUE(site.StateReports().empty());
}

TEST_F(ControlMembers, StateReportsReachTheHostWithNoLockHeld) {
  // The host reads states from inside the callback: that would wait forever
  // for a state lock the driver still held.
  int16_t seen = -1;
  // The callback reads state while the report is delivered; seeing pstOn shows the state was
  // stored before the report and no state lock was held during it.
  site.in_callback = [&] { seen = site.State2(1, 1, 5, tpOut); };
  EXPECT_TRUE(Out(1, 5, tarvo_cc_OutOn, false));
  EXPECT_EQ(seen, pstOn);
}

// An output, group, input or partition the host never described is not
// controlled: nothing is sent.
TEST_F(ControlMembers, UndescribedSubdevicesAreNotControlled) {
  com::VARIANT_BOOL r = com::VARIANT_TRUE;
  EXPECT_FALSE(Out(1, 6, tarvo_cc_OutOn, false));
  EXPECT_FALSE(Out(1, 5, tarvo_cc_OutOn, true));  // group 5
  ASSERT_EQ(site.driver().ControlZone(1, 1, 4, tarvo_cc_InpOnGuard, 0, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  EXPECT_FALSE(Part(1, 3, tarvo_cc_PartOnGuard));
  EXPECT_TRUE(site.link().Taken().empty());
  EXPECT_TRUE(site.StateReports().empty());
  // Described again without output 5, it is no longer controlled either.
  ASSERT_EQ(site.driver().ChangeInpOutOptions2(nullptr, 0, nullptr, 0, nullptr, 0), com::S_OK);
  EXPECT_FALSE(Out(1, 5, tarvo_cc_OutOn, false));
  EXPECT_TRUE(site.link().Taken().empty());
}

// ---------------------------------------------------------------- zones, partitions, readers

TEST_F(ControlMembers, ZonesByControllerType) {
  com::VARIANT_BOOL r = com::VARIANT_FALSE;
  // Zone 3 on controller 1 (parameter 300) and on the tpKA2 controller 2 (parameter 9) take
  // different command forms; 2 is no zone action, so only two strings go.
  ASSERT_EQ(site.driver().ControlZone(1, 1, 3, tarvo_cc_InpOnGuard, 300, &r), com::S_OK);
  EXPECT_TRUE(Yes(r));
  ASSERT_EQ(site.driver().ControlZone(1, 2, 3, tarvo_cc_InpOffGuard, 9, &r), com::S_OK);
  EXPECT_TRUE(Yes(r));
  ASSERT_EQ(site.driver().ControlZone(1, 1, 3, 2, 0, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  EXPECT_EQ(site.link().Taken(),
            HexTexts({"91 00 00 00 18 00 01 02 01 00", "91 00 00 00 47 00 02 14 02 00 00 00 09"}));
}

TEST_F(ControlMembers, PartitionsOfLineControllers) {
  // Partition 2 on controllers 1 and 2 is sent; 2 is no partition action, and controller 3 is out
  // of service.
  EXPECT_TRUE(Part(1, 2, tarvo_cc_PartOnGuard));
  EXPECT_TRUE(Part(2, 2, tarvo_cc_PartOffGuard));
  EXPECT_FALSE(Part(1, 2, 2));
  EXPECT_FALSE(Part(3, 2, tarvo_cc_PartOnGuard));  // out of service
  EXPECT_EQ(site.link().Taken(),
            HexTexts({"91 00 00 00 18 00 01 21 01 00", "91 00 00 00 47 00 02 15 01 00 00 00 00"}));
}

TEST_F(ControlMembers, NetworkControllerPartitionsByNumberAndByIdentifier) {
  {
    // The network controller's partition table is set directly under the anchor's state lock:
    // entry 0 has number 4, entry 1 identifier 77 with controller address 255.
    auto anchor = site.Net(1)->Anchor();
    std::lock_guard lock(anchor->state);
    std::vector<TQNPart> parts(2);
    parts[0].PartID = 0x000180FF;
    parts[0].PartNo = 4;
    parts[1].PartID = 77;
    parts[1].PartNo = 2;
    parts[1].qm_addr = 255;
    anchor->qn_parts = TQNParts(std::move(parts));
  }
  // Address 0 picks a partition by number and 255 by identifier, so 4 under 255 matches nothing.
  EXPECT_TRUE(Part(0, 4, tarvo_cc_PartOnGuard));
  EXPECT_TRUE(Part(255, 77, tarvo_cc_PartOffGuard));
  EXPECT_FALSE(Part(255, 4, tarvo_cc_PartOnGuard));  // 4 is a number, not an identifier
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 00 00 00 01 02 7F 00 01 00 03",
                                           "91 00 00 00 00 00 00 01 01 4D 00 00 00 00"}));
  // Only on a network controller's line.
  ASSERT_EQ(site.Net(1)->put_IsQMESubNet(com::VARIANT_TRUE), com::S_OK);
  // Once the network is marked a sub-network, the network controller's partitions are no longer
  // controlled.
  EXPECT_FALSE(Part(0, 4, tarvo_cc_PartOnGuard));
}

TEST_F(ControlMembers, ReadersNeedTheReader) {
  com::VARIANT_BOOL r = com::VARIANT_FALSE;
  // Reader 2 takes the restrict with its parameter; reader 9 does not exist and 4 is no reader
  // action, so one string is captured.
  ASSERT_EQ(site.driver().ControlReader(1, 1, 2, tarvo_cc_RdrRestrict, 0x1FF, &r), com::S_OK);
  EXPECT_TRUE(Yes(r));
  ASSERT_EQ(site.driver().ControlReader(1, 1, 9, tarvo_cc_RdrLock, 0, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  ASSERT_EQ(site.driver().ControlReader(1, 1, 1, 4, 0, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 1E 00 01 01 02 7F"}));
}

// ---------------------------------------------------------------- controllers

TEST_F(ControlMembers, ControllerActions) {
  // 14400 is refused as a rate while 19200 is sent, ResetPersCounterAccLev is refused, and
  // controllers 3 and 64 fail; the three successful calls give the three strings.
  EXPECT_TRUE(QM(1, tarvo_cc_PanReset, 0));
  EXPECT_FALSE(QM(1, tarvo_cc_SetBaud, 14400));
  EXPECT_TRUE(QM(1, tarvo_cc_SetBaud, 19200));
  EXPECT_FALSE(QM(1, tarvo_cc_ResetPersCounterAccLev, 0));
  EXPECT_TRUE(QM(1, tarvo_cc_ResetPersCounter, 0));
  EXPECT_FALSE(QM(3, tarvo_cc_PanReset, 0));   // out of service
  EXPECT_FALSE(QM(64, tarvo_cc_PanReset, 0));  // no such address
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 00 11 00 01", "91 00 00 00 25 00 01 03",
                                           "91 00 00 00 47 00 01 05 00 00"}));
}

TEST_F(ControlMembers, BroadcastOnlySetsTheBaudRate) {
  // At the broadcast address only the baud rate may be set, and not on a disabled network.
  const int16_t broadcast = 0x7F7F;
  EXPECT_FALSE(QM(broadcast, tarvo_cc_PanReset, 0));
  EXPECT_TRUE(QM(broadcast, tarvo_cc_SetBaud, 38400));
  EXPECT_EQ(site.link().Taken(), HexTexts({"91 00 00 02 25 04"}));
  ASSERT_EQ(site.Net(1)->put_Enabled(com::VARIANT_FALSE), com::S_OK);
  EXPECT_FALSE(QM(broadcast, tarvo_cc_SetBaud, 38400));
}

TEST_F(ControlMembers, NetworkControllerNeedsALinkThatCarriesItsOperations) {
  // Mend: the plain link has no network-controller operations, so nothing
  // was taken and the answer is false.
  EXPECT_FALSE(QM(0, tarvo_cc_PanReset, 0));
  EXPECT_FALSE(QM(0, tarvo_cc_SetBaud, 19200));
  uint32_t baud = 1;
  ASSERT_EQ(site.Net(1)->get_BaudRate(&baud), com::S_OK);
  EXPECT_EQ(baud, 0u);
}

class ControlNetworkController : public ControlMembers {
 protected:
  ControlNetworkController() : ControlMembers(std::make_shared<CaptureQnLink>()) {}
  // The cast holds because the constructor always gives the site a CaptureQnLink.
  CaptureQnLink& qn() { return static_cast<CaptureQnLink&>(site.link()); }
};

TEST_F(ControlNetworkController, ResetClearAndLineRate) {
  // Multimaster and the error count are set first so the line parameters must carry them.
  ASSERT_EQ(site.Net(1)->put_Multimaster(com::VARIANT_TRUE), com::S_OK);
  ASSERT_EQ(site.Net(1)->put_MaxErrCount485(9), com::S_OK);
  EXPECT_TRUE(QM(0, tarvo_cc_PanReset, 0));
  EXPECT_TRUE(QM(0, tarvo_cc_PanClear, 0));
  // The refused rate 14400 and the APB reset add no request, so the list has exactly reset, clear
  // and line.
  EXPECT_FALSE(QM(0, tarvo_cc_SetBaud, 14400));
  EXPECT_FALSE(QM(0, tarvo_cc_PanAPBReset, 0));
  EXPECT_TRUE(QM(0, tarvo_cc_SetBaud, 57600));
  EXPECT_EQ(qn().qn_requests, (std::vector<std::string>{"reset", "clear", "line"}));
  EXPECT_EQ(qn().line.baud_rate, 57600u);
  EXPECT_TRUE(qn().line.multimaster);
  EXPECT_EQ(qn().line.max_err_count, 9);
  // Controller 3 is out of service and stays out of the device mask.
  EXPECT_EQ(qn().line.device_mask, 0b011u);  // controllers 1 and 2 in service
  uint32_t baud = 0;
  ASSERT_EQ(site.Net(1)->get_BaudRate(&baud), com::S_OK);
  EXPECT_EQ(baud, 57600u);
  EXPECT_TRUE(site.link().Taken().empty());  // nothing went as a controller command
}

TEST_F(ControlNetworkController, RefusedOrUnreachableIsFalse) {
  // A refusing link records reset and line but both answers are false.
  qn().qn_accepts = false;
  EXPECT_FALSE(QM(0, tarvo_cc_PanReset, 0));
  EXPECT_FALSE(QM(0, tarvo_cc_SetBaud, 9600));
  uint32_t baud = 1;
  ASSERT_EQ(site.Net(1)->get_BaudRate(&baud), com::S_OK);
  EXPECT_EQ(baud, 0u);  // the rate is stored only once the link took it
  qn().qn_accepts = true;
  // An offline link and then a disabled network stop the call before the link sees any request.
  site.link().online = false;
  EXPECT_FALSE(QM(0, tarvo_cc_PanReset, 0));
  site.link().online = true;
  ASSERT_EQ(site.Net(1)->put_Enabled(com::VARIANT_FALSE), com::S_OK);
  EXPECT_FALSE(QM(0, tarvo_cc_PanReset, 0));
  EXPECT_EQ(qn().qn_requests, (std::vector<std::string>{"reset", "line"}));
}

// ---------------------------------------------------------------- errors

TEST_F(ControlMembers, AnErrorIsLoggedAndAnswersFalse) {
  // Throwing from inside AddQMCommand makes the link fail mid-call; the member still returns S_OK,
  // answers false and logs its name with the message. A null result pointer alone gives E_POINTER.
  site.link().on_add = [] { throw std::runtime_error("link broke"); };
  com::VARIANT_BOOL r = com::VARIANT_TRUE;
  EXPECT_EQ(site.driver().ControlDoor(1, 1, 1, tarvo_cc_DrLock, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ControlDoor:link broke"));
  EXPECT_EQ(site.driver().ControlDoor(1, 1, 1, tarvo_cc_DrLock, nullptr), com::E_POINTER);
}

}  // namespace
