// GetDevState, GetDevState2, ConfirmEvent and the controller online change.

#include <gtest/gtest.h>

#include "driver/model/controller_online.h"
#include "driver/model/site_states.h"
#include "driver_site.h"
#include "stub_link.h"

namespace {

using namespace kavrin;
using namespace testsupport;
using com::ComPtr;

// The stub link is attached before the controllers arrive. The runtime is then seeded under
// state_lock: input 3 in zone state 4, output 1 on, output group 2 off, partition 1 in state 3,
// and door 1 in zone 2.
class DeviceStates : public ::testing::Test {
 protected:
  void SetUp() override {
    site.AddNetwork(1);
    link = std::make_shared<StubLink>();
    site.Net(1)->AttachLink(link);
    site.SetControllers({Controller(1, 2)});
    site.SetDoors({Door(1, 2, 1)});
    device = site.Device(1, 2);
    std::lock_guard lock(device->state_lock());
    auto& rt = device->Locked();
    rt.inputs.FindOrAdd(3).zone_state = 4;  // arming delay
    rt.outs.FindOrAdd(1).on = 1;
    rt.out_groups.FindOrAdd(2).on = 0;
    rt.parts.FindOrAdd(1).state = 3;
    // LockedByAddr is also reached under the same state_lock that guards the controller runtime.
    device->doors().LockedByAddr(1)->Locked().state.zone = 2;
  }
  void TearDown() override { site.Net(1)->DetachLink(); }

  DriverSite site;
  std::shared_ptr<StubLink> link;
  ComPtr<TQMDevice> device;
};

TEST_F(DeviceStates, EveryDevTypePresentAndMissing) {
  struct Case {
    int16_t qm, dev, type;
    int16_t first, second;
  };
  // first is State and second is State2. State2 adds the zone state times 256: input 3 gives 48 +
  // 256*4 = 1072, and the door gives pstNormal + 512. A partition reads 0 through State but
  // pstActive + 256*3 through State2. Readers and type 99 read 0.
  const Case cases[] = {
      {0, 0, tpCU, pstActive, pstActive},  // the network itself
      {2, 0, tpCU, pstActive, pstActive},
      {2, 1, tpDoor, pstNormal, pstNormal + 256 * 2},
      {2, 1, tpGate, pstNormal, pstNormal + 256 * 2},
      {2, 3, tpZone, 48, 48 + 256 * 4},
      {2, 1, tpOut, pstOn, pstOn},
      {2, 2, tpGroup, pstOff, pstOff},
      {2, 1, tpPart, 0, pstActive + 256 * 3},
      // missing objects
      {9, 0, tpCU, 0, 0},
      {2, 4, tpDoor, 0, 0},
      {2, 4, tpZone, 0, 0},
      {2, 4, tpOut, 0, 0},
      {2, 4, tpGroup, 0, 0},
      {2, 4, tpPart, 0, 0},
      {2, 1, tpReader, 0, 0},
      {2, 1, 99, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site.State(1, c.qm, c.dev, c.type), c.first) << c.qm << "/" << c.dev << "/" << c.type;
    EXPECT_EQ(site.State2(1, c.qm, c.dev, c.type), c.second)
        << c.qm << "/" << c.dev << "/" << c.type;
  }
  // An unknown network.
  EXPECT_EQ(site.State(7, 2, 0, tpCU), states::kUnknownDeviceState);
  EXPECT_EQ(site.State2(7, 2, 1, tpDoor), states::kUnknownDeviceState);
}

TEST_F(DeviceStates, ReadsFollowTheLink) {
  // A link whose devices are offline turns the controller to pstTrouble. A link that is itself
  // offline turns the network entry (controller 0) to pstTrouble.
  link->devices_online = false;
  EXPECT_EQ(site.State(1, 2, 0, tpCU), pstTrouble);
  link->online = false;
  EXPECT_EQ(site.State(1, 0, 0, tpCU), pstTrouble);
}

// Each read clears state_changed_once on the object it reads: the controller, door 1 and input 3.
TEST_F(DeviceStates, ReadingClearsTheStateChangedOnceFlags) {
  (void)site.State(1, 2, 0, tpCU);
  (void)site.State(1, 2, 1, tpDoor);
  (void)site.State2(1, 2, 3, tpZone);
  std::lock_guard lock(device->state_lock());
  EXPECT_FALSE(device->Locked().state.state_changed_once);
  EXPECT_FALSE(device->doors().LockedByAddr(1)->Locked().state.state_changed_once);
  EXPECT_FALSE(device->Locked().inputs.ItemByAddr(3)->state_changed_once);
}

TEST_F(DeviceStates, ConfirmEventReportsOnceAndNotAgainWhenNothingIsPending) {
  auto& d = site.driver();
  // First read of a controller: the previous state counts as 255.
  ASSERT_EQ(d.ConfirmEvent(1, 2, 0, tpCU, 0), com::S_OK);
  // The first confirmation reports the controller once. Repeating it adds no report, because
  // nothing is pending.
  ASSERT_EQ(site.DevStateReports().size(), 1u);
  EXPECT_EQ(site.DevStateReports()[0].ToString(),
            "OnNewDevState2 QMNetAddr=1 QMAddr=2 DevType=5 DevAddr=0 DevState=34 ZoneState=0");
  ASSERT_EQ(d.ConfirmEvent(1, 2, 0, tpCU, 0), com::S_OK);
  EXPECT_EQ(site.DevStateReports().size(), 1u);

  // A door with an unconfirmed crack: reported once when confirmed.
  (void)site.State(1, 2, 1, tpDoor);
  {
    std::lock_guard lock(device->state_lock());
    auto& s = device->doors().LockedByAddr(1)->Locked().state;
    // The two door events leave the door in pstCrack, which the next read shows. Confirming event
    // 6 then reports DevState 1, with zone 2.
    states::ApplyDoorEvent(s, tpDoor, 6, std::nullopt, std::nullopt, true);
    states::ApplyDoorEvent(s, tpDoor, 8, std::nullopt, std::nullopt, true);
  }
  EXPECT_EQ(site.State(1, 2, 1, tpDoor), pstCrack);
  ASSERT_EQ(d.ConfirmEvent(1, 2, 1, tpDoor, 6), com::S_OK);
  ASSERT_EQ(site.DevStateReports().size(), 2u);
  EXPECT_EQ(site.DevStateReports()[1].ToString(),
            "OnNewDevState2 QMNetAddr=1 QMAddr=2 DevType=3 DevAddr=1 DevState=1 ZoneState=2");
  // Repeat confirmations, a zone (which has nothing to confirm) and unknown controller 5 all
  // return S_OK and add no report.
  ASSERT_EQ(d.ConfirmEvent(1, 2, 1, tpDoor, 6), com::S_OK);
  ASSERT_EQ(d.ConfirmEvent(1, 2, 3, tpZone, 6), com::S_OK);  // not confirmable
  ASSERT_EQ(d.ConfirmEvent(1, 5, 0, tpCU, 6), com::S_OK);    // unknown controller
  EXPECT_EQ(site.DevStateReports().size(), 2u);
}

TEST_F(DeviceStates, GoingOfflineReportsEverySubdeviceWhoseIconChanged) {
  {
    std::lock_guard lock(device->state_lock());
    auto& rt = device->Locked();
    // Input 6 is added in zone state 4, which reads 48, like input 3. Input 22 and output 19 lie
    // beyond the collected range, and the cracked door keeps its state, so none of these three is
    // reported.
    rt.inputs.FindOrAdd(6).zone_state = 4;   // 48 -> 5
    rt.inputs.FindOrAdd(22).zone_state = 2;  // beyond the collected inputs
    rt.outs.FindOrAdd(19).on = 1;            // beyond the collected outputs
    // A cracked door keeps its state offline.
    TDoor::Runtime& door = device->doors().LockedByAddr(1)->Locked();
    door.state.s1 = 1;
  }
  OnlineChange change = SetControllerOffline(*site.Net(1), 2, true);
  // Each report carries network, controller, type, address, the new state and, last, the zone or
  // partition state: input zone 4, partition 3.
  std::vector<DevStateReport> expected = {
      {1, 2, tpZone, 3, pstTrouble, 4}, {1, 2, tpZone, 6, pstTrouble, 4},
      {1, 2, tpOut, 1, pstTrouble, 0},  {1, 2, tpGroup, 2, pstTrouble, 0},
      {1, 2, tpPart, 1, pstTrouble, 3},
  };
  EXPECT_EQ(change.reports, expected);
  // Going offline never asks for states.
  EXPECT_FALSE(change.query_states);
  // No change, no reports.
  EXPECT_TRUE(SetControllerOffline(*site.Net(1), 2, true).reports.empty());
  // Back online before the first state answer: the queries are due.
  change = SetControllerOffline(*site.Net(1), 2, false);
  EXPECT_EQ(change.reports.size(), expected.size());
  // The controller comes back before any state answer has arrived, so it reports the same objects
  // and marks the queries as due.
  EXPECT_TRUE(change.query_states);
  // Unknown controller 9 yields no reports.
  EXPECT_TRUE(SetControllerOffline(*site.Net(1), 9, true).reports.empty());
}

TEST_F(DeviceStates, TheDriverDeliversOnlineChangesAndQueriesANewcomer) {
  // ChangeControllerOnline returns whether the online state changed. Going offline sends five
  // reports and no link commands; repeating it returns false.
  EXPECT_TRUE(ChangeControllerOnline(site.driver(), *site.Net(1), 2, false));
  const auto reports = site.DevStateReports();
  ASSERT_EQ(reports.size(), 5u);  // door 1 (normal), input 3, output 1, group 2, partition 1
  EXPECT_EQ(reports[0].ToString(),
            "OnNewDevState2 QMNetAddr=1 QMAddr=2 DevType=3 DevAddr=1 DevState=5 ZoneState=0");
  EXPECT_EQ(link->commands.load(), 0);
  EXPECT_FALSE(ChangeControllerOnline(site.driver(), *site.Net(1), 2, false));
  EXPECT_TRUE(ChangeControllerOnline(site.driver(), *site.Net(1), 2, true));
  // Coming back online adds five more reports and sends two commands over the link.
  EXPECT_EQ(site.DevStateReports().size(), 10u);
  EXPECT_EQ(link->commands.load(), 2);  // device states and counters
}

// A controller that has never answered counts its first connection as coming online. It keeps
// asking only while awaiting_first_state is set.
TEST_F(DeviceStates, AControllersFirstConnectionAsksForItsStatesUntilTheyCame) {
  // Not marked offline at creation, yet never heard from: its first
  // connection is a coming online.
  EXPECT_TRUE(ChangeControllerOnline(site.driver(), *site.Net(1), 2, true));
  EXPECT_TRUE(site.DevStateReports().empty());
  EXPECT_EQ(link->commands.load(), 2);
  {
    const auto device = site.Device(1, 2);
    std::lock_guard lock(device->state_lock());
    device->Locked().awaiting_first_state = false;  // the device-state answer came
  }
  // With the first state received and the controller already online, nothing changes and no
  // further command is sent.
  EXPECT_FALSE(ChangeControllerOnline(site.driver(), *site.Net(1), 2, true));
  EXPECT_EQ(link->commands.load(), 2);
}

TEST_F(DeviceStates, AnOfflineDoorInNormalReadsTrouble) {
  (void)SetControllerOffline(*site.Net(1), 2, true);
  // Once offline, a door in the normal state reads pstTrouble, and so does the controller.
  EXPECT_EQ(site.State(1, 2, 1, tpDoor), pstTrouble);
  EXPECT_EQ(site.State(1, 2, 0, tpCU), pstTrouble);
}

}  // namespace
