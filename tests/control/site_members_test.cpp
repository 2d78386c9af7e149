// The control members that send nothing: ClearAll, GetErrDevices and
// SetIconToNormalState.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control_site.h"
#include "driver/model/device_states.h"

namespace {

using namespace control_test;

// ---------------------------------------------------------------- GetErrDevices

TEST(ControlErrDevices, SetOfControllersWithAnInitializationError) {
  ControlSite site;
  site.AddQnLine(1);
  // Only b and c get an error status. The result bit is the address minus one: address 2 sets bit
  // 1 and address 63 sets bit 62.
  auto a = Controller(1, 1), b = Controller(1, 2), c = Controller(1, 63);
  b.InitErrstatus = 0b0100;  // cards
  c.InitErrstatus = 0b0001;  // hardware
  site.SetControllers({a, b, c});
  // Starts at -1 so the check shows that the call overwrote it.
  int64_t set = -1;
  ASSERT_EQ(site.driver().GetErrDevices(1, &set), com::S_OK);
  EXPECT_EQ(static_cast<uint64_t>(set), (uint64_t{1} << 1) | (uint64_t{1} << 62));
  // An unknown network gives an empty set and S_OK, not an error.
  ASSERT_EQ(site.driver().GetErrDevices(7, &set), com::S_OK);
  EXPECT_EQ(set, 0);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(site.driver().GetErrDevices(1, nullptr), com::E_POINTER);
}

// ---------------------------------------------------------------- SetIconToNormalState

class ControlIconReset : public ::testing::Test {
 protected:
  void SetUp() override {
    site.AddQnLine(1);
    site.SetControllers({Controller(1, 1)});
    site.SetDoors({Door(1, 1, 1), Door(1, 1, 2, tpTurnstation)});
    site.Attach(1);
    // First reads clear the state-changed-once flags.
    site.State2(1, 1, 0, tpCU);
    site.State2(1, 1, 1, tpDoor);
    site.State2(1, 1, 2, tpDoor);
    // AckMode is switched on before each test.
    ASSERT_EQ(site.Net(1)->put_AckMode(com::VARIANT_TRUE), com::S_OK);
  }
  void Reset(int16_t dev, int16_t type) {
    // The helper asserts S_OK for controller 1 of network 1, so a failing reset stops the test at
    // once.
    ASSERT_EQ(site.driver().SetIconToNormalState(1, 1, dev, type), com::S_OK);
  }
  ControlSite site;
};

TEST_F(ControlIconReset, ForcedDoorBackToNormalIsReported) {
  site.WithDoor(1, 1, 1, [](TDoor::Runtime& rt) {
    states::ApplyDoorEvent(rt.state, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  });
  // The icon state sits in the low byte of State2, so it is masked with 0xFF before the
  // comparison.
  ASSERT_EQ(site.State2(1, 1, 1, tpDoor) & 0xFF, pstCrack);
  Reset(1, tpDoor);
  EXPECT_EQ(site.StateReports(), std::vector<std::string>{"1:3/1=1"});  // pstNormal
  EXPECT_EQ(site.State2(1, 1, 1, tpDoor) & 0xFF, pstNormal);
  // Nothing changes the second time: nothing is reported.
  Reset(1, tpDoor);
  EXPECT_EQ(site.StateReports().size(), 1u);
  // The reset only changes the stored state and reports it. No command reaches the link.
  EXPECT_TRUE(site.link().Taken().empty());
}

TEST_F(ControlIconReset, TurnstileByItsOwnTypeAndHeldOpenDoors) {
  site.WithDoor(1, 1, 2, [](TDoor::Runtime& rt) {
    states::ApplyDoorEvent(rt.state, tpTurnstation, tarvo_msg_DrRetention, std::nullopt,
                           std::nullopt, true);
  });
  ASSERT_EQ(site.State2(1, 1, 2, tpTurnstation) & 0xFF, pstTroubleOpen);
  // The turnstile is reset by passing its own type, and that type is reported in its state report.
  Reset(2, tpTurnstation);
  EXPECT_EQ(site.StateReports(), std::vector<std::string>{"1:3/2=1"});
}

TEST_F(ControlIconReset, ControllerAlarmBackToActive) {
  {
    // The device lock is held only inside this block. The State2 call below runs after the lock is
    // released.
    auto device = site.Device(1, 1);
    std::lock_guard lock(device->state_lock());
    states::ApplyControllerEvent(device->Locked().state, tarvo_msg_PanCaseBreak, std::nullopt,
                                 true);
  }
  // The controller's state is compared whole, without the low-byte mask used for doors.
  ASSERT_EQ(site.State2(1, 1, 0, tpCU), pstAlarm);
  Reset(0, tpCU);
  EXPECT_EQ(site.StateReports(), std::vector<std::string>{"1:5/0=34"});
  EXPECT_EQ(site.State2(1, 1, 0, tpCU), pstActive);
}

TEST_F(ControlIconReset, OtherTypesAndUnknownObjectsReportNothing) {
  site.WithDoor(1, 1, 1, [](TDoor::Runtime& rt) {
    states::ApplyDoorEvent(rt.state, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  });
  // A zone type, unknown door 9 and unknown network 5 all return S_OK. They report nothing and
  // leave the broken door in pstCrack.
  Reset(1, tpZone);
  Reset(9, tpDoor);
  ASSERT_EQ(site.driver().SetIconToNormalState(5, 1, 1, tpDoor), com::S_OK);
  EXPECT_TRUE(site.StateReports().empty());
  EXPECT_EQ(site.State2(1, 1, 1, tpDoor) & 0xFF, pstCrack);
}

TEST_F(ControlIconReset, ReportIsMadeWithNoLockHeld) {
  int16_t seen = -1;
  // The callback reads the door's state from inside the report. Seeing pstNormal there shows the
  // new state is stored before the report is made, and that the read can take its lock.
  site.in_callback = [&] { seen = site.State2(1, 1, 1, tpDoor); };
  site.WithDoor(1, 1, 1, [](TDoor::Runtime& rt) {
    states::ApplyDoorEvent(rt.state, tpDoor, tarvo_msg_DrBreak, std::nullopt, std::nullopt, true);
  });
  Reset(1, tpDoor);
  EXPECT_EQ(seen & 0xFF, pstNormal);
}

// ---------------------------------------------------------------- ClearAll

TEST(ControlClearAll, RemovesNetworksTheHostKeepsValidAndCutOffFromLinks) {
  ControlSite site;
  site.AddQnLine(1);
  site.AddQnLine(2);
  site.SetControllers({Controller(1, 1)});
  site.SetDoors({Door(1, 1, 1)});
  site.Attach(1);

  // The host holds network 1 and its controller.
  com::ComPtr<IQMNets4> nets;
  // The host obtains and keeps pointers to the network collection, network 1 and its controller
  // before ClearAll runs.
  ASSERT_EQ(site.driver().get_QMNets4(nets.put()), com::S_OK);
  com::ComPtr<IQMNet4> held;
  ASSERT_EQ(nets->get_ItemByAddr4(1, held.put()), com::S_OK);
  ASSERT_TRUE(held);
  com::ComPtr<IQMDevices> devices;
  ASSERT_EQ(held->get_QMDevices(devices.put()), com::S_OK);
  com::ComPtr<IQMDevice> device;
  ASSERT_EQ(devices->get_ItemByAddr(1, device.put()), com::S_OK);
  ASSERT_TRUE(device);
  // `own` keeps the driver's network object itself alive after ClearAll, so its link state can
  // still be checked.
  auto own = site.Net(1);

  ASSERT_EQ(site.driver().ClearAll(), com::S_OK);
  int32_t count = -1;
  // The collection obtained before ClearAll now counts 0.
  ASSERT_EQ(nets->get_Count(&count), com::S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(site.Net(1));

  // Still valid objects …
  int16_t addr = 0;
  // The held pointers still answer, while the controller reads as offline.
  EXPECT_EQ(held->get_Addr(&addr), com::S_OK);
  EXPECT_EQ(addr, 1);
  com::VARIANT_BOOL online = com::VARIANT_TRUE;
  EXPECT_EQ(device->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  // … that reach no link, now or later.
  EXPECT_FALSE(own->Link());
  EXPECT_TRUE(own->RemovedFromSite());
  // A link attached after removal is ignored, and no command can be sent through it.
  own->AttachLink(std::make_shared<CaptureLink>());
  EXPECT_FALSE(own->Link());
  EXPECT_FALSE(own->SendCommand({0x91, 0, 0, 0, 17, 0, 1}));
  com::VARIANT_BOOL r = com::VARIANT_TRUE;
  // ControlDoor returns S_OK, but the out flag is false and nothing is taken by the link.
  EXPECT_EQ(site.driver().ControlDoor(1, 1, 1, tarvo_cc_DrOpen, &r), com::S_OK);
  EXPECT_FALSE(Yes(r));
  EXPECT_TRUE(site.link().Taken().empty());

  // A network of the same number is a new one.
  auto fresh = site.AddQnLine(1);
  // Adding network 1 again makes a new object, not the removed one.
  EXPECT_NE(fresh.get(), own.get());
}

TEST(ControlClearAll, DeletesEveryCommandSeries) {
  ControlSite site;
  site.AddQnLine(1);
  auto& book = site.driver().CmdLists().Book();
  // Two series are added, one of them begun as the current series, so ClearAll must remove both
  // the list and the current marker.
  book.Transact(site.driver().CmdLists().Context(0), [](CmdListTxn& txn) {
    txn.AddSeries(false, 11);
    txn.BeginCurrentSeries(12);
  });
  ASSERT_EQ(book.SeriesCount(), 2u);
  ASSERT_TRUE(book.HasCurrentSeries());
  ASSERT_EQ(site.driver().ClearAll(), com::S_OK);
  EXPECT_EQ(book.SeriesCount(), 0u);
  EXPECT_FALSE(book.HasCurrentSeries());
}

TEST(ControlClearAll, DoesNothingWhileConnected) {
  ControlSite site;
  site.AddNetwork(1);  // a serial line: no link is built for it here
  // ClearAll returns S_OK while connected but keeps the network. Only after Disconnect does it
  // remove the network.
  ASSERT_EQ(site.driver().Connect(), com::S_OK);
  ASSERT_EQ(site.driver().ClearAll(), com::S_OK);
  EXPECT_TRUE(site.Net(1));
  ASSERT_EQ(site.driver().Disconnect(), com::S_OK);
  ASSERT_EQ(site.driver().ClearAll(), com::S_OK);
  EXPECT_FALSE(site.Net(1));
}

}  // namespace
