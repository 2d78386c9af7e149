// The option members: normalization, skipped records, array checks.

#include <gtest/gtest.h>

#include <functional>

#include "driver/model/device_options.h"
#include "driver_site.h"

namespace {

using namespace kavrin;
using namespace testsupport;
using com::ComPtr;

struct ControllerCase {
  const char* what;
  std::function<void(TQMDeviceOpt3&)> set;
  std::function<int32_t(const TQMDeviceOpt3&)> get;
  int32_t expected;
};

TEST(ControllerNormalization, Table) {
  const ControllerCase cases[] = {
      {"QMType 15", [](auto& r) { r.QMType = 15; }, [](auto& r) { return r.QMType; }, tpUnknown},
      {"QMType 6", [](auto& r) { r.QMType = 6; }, [](auto& r) { return r.QMType; }, tpUnknown},
      {"QMType 19 kept", [](auto& r) { r.QMType = 19; }, [](auto& r) { return r.QMType; }, 19},
      {"QMType -1", [](auto& r) { r.QMType = -1; }, [](auto& r) { return r.QMType; }, tpUnknown},
      {"TMAPBTime 1441", [](auto& r) { r.TMAPBTime = 1441; }, [](auto& r) { return r.TMAPBTime; },
       0},
      {"TMAPBTime 1440 kept", [](auto& r) { r.TMAPBTime = 1440; },
       [](auto& r) { return r.TMAPBTime; }, 1440},
      {"DelayTime 0", [](auto& r) { r.DelayTime = 0; }, [](auto& r) { return r.DelayTime; }, 100},
      {"TmOutTime -5", [](auto& r) { r.TmOutTime = -5; }, [](auto& r) { return r.TmOutTime; }, 300},
      {"MaxErrCount 0", [](auto& r) { r.MaxErrCount = 0; }, [](auto& r) { return r.MaxErrCount; },
       20},
      {"MaxSendCount 0", [](auto& r) { r.MaxSendCount = 0; },
       [](auto& r) { return r.MaxSendCount; }, 20},
      {"PauseBeforeSending 0", [](auto& r) { r.PauseBeforeSending = 0; },
       [](auto& r) { return r.PauseBeforeSending; }, 15},
      {"SendUDPMode 4", [](auto& r) { r.SendUDPMode = 4; }, [](auto& r) { return r.SendUDPMode; },
       0},
      {"KeyType 3", [](auto& r) { r.KeyType = 3; }, [](auto& r) { return r.KeyType; }, 1},
      {"ReaderInterface 3", [](auto& r) { r.ReaderInterface = 3; },
       [](auto& r) { return r.ReaderInterface; }, 0},
      {"BaseType with capability bits", [](auto& r) { r.BaseType = 0x0302; },
       [](auto& r) { return r.BaseType; }, 0},
      {"MaxCardCount negative", [](auto& r) { r.MaxCardCount = -1; },
       [](auto& r) { return r.MaxCardCount; }, 0},
      {"MMTmout 251", [](auto& r) { r.MMTmout = 251; }, [](auto& r) { return r.MMTmout; }, 0},
      {"ReplyDelay 128", [](auto& r) { r.ReplyDelay = 128; }, [](auto& r) { return r.ReplyDelay; },
       0},
      {"LockCardTime 127 kept", [](auto& r) { r.LockCardTime = 127; },
       [](auto& r) { return r.LockCardTime; }, 127},
  };
  for (const auto& c : cases) {
    TQMDeviceOpt3 r = Controller(1, 1);
    r.DelayTime = 1;
    r.TmOutTime = 1;
    r.MaxErrCount = 1;
    r.MaxSendCount = 1;
    r.PauseBeforeSending = 1;
    c.set(r);
    const ControllerOptions o = NormalizeControllerRecord(r, ControllerRecordKind::Opt3, true);
    EXPECT_EQ(c.get(o.opt), c.expected) << c.what;
  }
}

TEST(ControllerNormalization, CapabilityBitsEnabledAndInitErrors) {
  TQMDeviceOpt3 r = Controller(1, 1);
  r.BaseType = 0x0502;
  r.InitErrstatus = 0b1010;
  r.Enabled = com::VARIANT_FALSE;
  ControllerOptions o = NormalizeControllerRecord(r, ControllerRecordKind::Opt3, true);
  EXPECT_EQ(o.capability_bits, 0b101);
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.init_err, (std::array<bool, 4>{false, true, false, true}));
  // Older generations: enabled unless the network is disabled.
  o = NormalizeControllerRecord(WidenControllerRecord(TQMDeviceOpt{}), ControllerRecordKind::Opt1,
                                false);
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(+o.opt.DelayTime, 100);
  o = NormalizeControllerRecord(r, ControllerRecordKind::Opt2, true);
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.capability_bits, 0);
}

TEST(ControllerNormalization, SecondGenerationFieldsArriveByName) {
  TQMDeviceOpt2 r{};
  r.IPAddr = 0x0100007F;
  r.SubNetMask = 0x00FFFFFF;
  r.GatewayAddr = 0x0200007F;
  r.DelayTime = 55;
  const TQMDeviceOpt3 w = WidenControllerRecord(r);
  EXPECT_EQ(+w.IPAddr, 0x0100007Fu);
  EXPECT_EQ(+w.SubNetMask, 0x00FFFFFFu);
  EXPECT_EQ(+w.GatewayAddr, 0x0200007Fu);
  EXPECT_EQ(+w.DelayTime, 55);
}

TEST(DoorNormalization, Table) {
  struct Case {
    const char* what;
    std::function<void(TDoorOpt2&)> set;
    std::function<int32_t(const TDoorOpt2&)> get;
    int32_t expected;
  };
  const Case cases[] = {
      {"DoorType 5", [](auto& r) { r.DoorType = 5; }, [](auto& r) { return r.DoorType; }, tpDoor},
      {"DoorType 22 kept", [](auto& r) { r.DoorType = 22; }, [](auto& r) { return r.DoorType; },
       22},
      {"LockCtrlOut 31", [](auto& r) { r.LockCtrlOut = 31; }, [](auto& r) { return r.LockCtrlOut; },
       0},
      {"LockCtrlOut 30 kept", [](auto& r) { r.LockCtrlOut = 30; },
       [](auto& r) { return r.LockCtrlOut; }, 30},
      {"DoorPin 22", [](auto& r) { r.DoorPin = 22; }, [](auto& r) { return r.DoorPin; }, 0},
      {"OutTime 128", [](auto& r) { r.OutTime = 128; }, [](auto& r) { return r.OutTime; }, 0},
      {"ControlUnit 2", [](auto& r) { r.ControlUnit = 2; }, [](auto& r) { return r.ControlUnit; },
       0},
  };
  for (const auto& c : cases) {
    TDoorOpt2 r = Door(1, 1, 1);
    c.set(r);
    EXPECT_EQ(c.get(NormalizeDoorRecord(r)), c.expected) << c.what;
  }
}

TEST(ReaderNormalization, Table) {
  struct Case {
    const char* what;
    std::function<void(TReaderOpt2&)> set;
    std::function<int32_t(const TReaderOpt2&)> get;
    int32_t expected;
    int16_t qm_type = 0;
  };
  const Case cases[] = {
      {"GreenLedOut 0", [](auto& r) { r.GreenLedOut = 0; }, [](auto& r) { return r.GreenLedOut; },
       0},
      {"GreenLedOut 31", [](auto& r) { r.GreenLedOut = 31; }, [](auto& r) { return r.GreenLedOut; },
       0},
      {"GreenLedOut 30 kept", [](auto& r) { r.GreenLedOut = 30; },
       [](auto& r) { return r.GreenLedOut; }, 30},
      {"CardLimit 0", [](auto& r) { r.CardLimit = 0; }, [](auto& r) { return r.CardLimit; }, 1},
      {"CardLimit 4", [](auto& r) { r.CardLimit = 4; }, [](auto& r) { return r.CardLimit; }, 1},
      {"PinProxTime 128", [](auto& r) { r.PinProxTime = 128; },
       [](auto& r) { return r.PinProxTime; }, 12},
      {"GuardLatency -1", [](auto& r) { r.GuardLatency = -1; },
       [](auto& r) { return r.GuardLatency; }, 3},
      {"TmErr 11", [](auto& r) { r.TmErr = 11; }, [](auto& r) { return r.TmErr; }, 0},
      {"PartNo 9", [](auto& r) { r.PartNo = 9; }, [](auto& r) { return r.PartNo; }, 0},
      {"PartNo 200 on tpKA2", [](auto& r) { r.PartNo = 200; }, [](auto& r) { return r.PartNo; },
       200, tpKA2},
  };
  for (const auto& c : cases) {
    TReaderOpt2 r = Reader(1, 1, 1);
    c.set(r);
    EXPECT_EQ(c.get(NormalizeReaderRecord(r, c.qm_type)), c.expected) << c.what;
  }
  // The first generation starts with both LEDs at 31, which reads as none.
  const TReaderOpt2 first = NormalizeReaderRecord(WidenReaderRecord(TReaderOpt{}), 0);
  EXPECT_EQ(+first.GreenLedOut, 0);
  EXPECT_EQ(+first.RedLedOut, 0);
  EXPECT_EQ(+first.CardLimit, 1);
}

TEST(OptionMembers, ControllerAddressSixtyFourIsSkippedAndSixtyThreeKept) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 64), Controller(1, 63), Controller(1, 0), Controller(9, 2)});
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(site.Net(1)->get_QMDevices(devices.put()), com::S_OK);
  int32_t count = 0;
  ASSERT_EQ(devices->get_Count(&count), com::S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(site.HostDevice(1, 63));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices3: record 0 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices3: record 3 skipped: network 9"));
}

TEST(OptionMembers, DoorsAndReadersWithBadKeysAreSkipped) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1)});
  site.SetDoors({Door(1, 1, 5), Door(1, 2, 1), Door(3, 1, 1), Door(1, 1, 2, 5)});
  auto device = site.Device(1, 1);
  auto doors = device->doors().Snapshot();
  ASSERT_EQ(doors.size(), 1u);
  EXPECT_EQ(doors[0]->addr(), 2);
  EXPECT_EQ(doors[0]->type(), tpDoor);  // 5 normalized
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 0 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 2 skipped"));

  site.SetReaders({Reader(1, 1, 0), Reader(1, 1, 2), Reader(1, 7, 1)});
  auto readers = device->readers().Snapshot();
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ(readers[0]->addr(), 2);
}

TEST(OptionMembers, ALaterRecordOverwritesTheEarlierOneInPlace) {
  DriverSite site;
  site.AddNetwork(1);
  auto second = Controller(1, 4, 2);
  site.SetControllers({Controller(1, 4, 1), Controller(1, 8), second});
  auto devices = site.Net(1)->DeviceMask();
  EXPECT_EQ(devices, (uint64_t{1} << 3) | (uint64_t{1} << 7));
  EXPECT_EQ(site.Device(1, 4)->qm_type(), 2);
}

TEST(OptionMembers, ArrayChecksErrOutThroughTheGuard) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1)});
  auto& d = site.driver();
  EXPECT_EQ(d.ChangeQMDevices(nullptr, 2), com::S_OK);
  EXPECT_EQ(d.ChangeQMDevices2(nullptr, -1), com::S_OK);
  EXPECT_EQ(d.ChangeDoors(nullptr, 1), com::S_OK);
  EXPECT_EQ(d.ChangeReaders(nullptr, -4), com::S_OK);
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices:pQMDevices: null address"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices2:pQMDevices: negative count"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors:pDoors: null address"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeReaders:pReaders: negative count"));
  // Nothing was replaced.
  EXPECT_TRUE(site.HostDevice(1, 1));
  // An empty array is no error: it removes every controller.
  EXPECT_EQ(d.ChangeQMDevices3(nullptr, 0), com::S_OK);
  EXPECT_FALSE(site.HostDevice(1, 1));
}

TEST(OptionMembers, FirstGenerationRecordsArePackedAtTheirOwnSize) {
  DriverSite site;
  site.AddNetwork(1);
  TQMDeviceOpt records[2]{};
  records[0].QMNetAddr = 1;
  records[0].Addr = 2;
  records[0].QMType = 15;
  records[1].QMNetAddr = 1;
  records[1].Addr = 3;
  ASSERT_EQ(site.driver().ChangeQMDevices(records, 2), com::S_OK);
  ASSERT_TRUE(site.Device(1, 2));
  ASSERT_TRUE(site.Device(1, 3));
  EXPECT_EQ(site.Device(1, 2)->qm_type(), tpUnknown);
  EXPECT_EQ(site.Device(1, 3)->options().opt.DelayTime, 100);
}

TEST(OptionMembers, TwoWayPassage) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1), Controller(1, 2, tpGrande4), Controller(1, 3)});
  site.SetDoors({Door(1, 1, 1), Door(1, 2, 1), Door(1, 3, 1, tpTurnstation)});
  site.SetReaders({Reader(1, 1, 1, 1, false), Reader(1, 1, 2, 1, true), Reader(1, 2, 1, 1, false),
                   Reader(1, 2, 2, 1, true)});
  auto passage = [&](int16_t qm) {
    auto d = site.Device(1, qm);
    std::lock_guard lock(d->state_lock());
    return d->Locked().two_way_passage;
  };
  EXPECT_TRUE(passage(1));
  EXPECT_FALSE(passage(2));
  EXPECT_TRUE(passage(3));
}

}  // namespace
