// The option members: normalization, skipped records, array checks.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "driver/model/device_options.h"
#include "driver_site.h"

namespace {

using namespace kavrin;
using namespace testsupport;
using com::ComPtr;

// One table row: set changes one field of a raw third-generation record, get reads that field back
// after normalization, and expected is the value get must return.
struct ControllerCase {
  const char* what;
  std::function<void(TQMDeviceOpt3&)> set;
  std::function<int32_t(const TQMDeviceOpt3&)> get;
  int32_t expected;
};

TEST(ControllerNormalization, Table) {
  // Out-of-range values are replaced either by 0, by tpUnknown or by a default. For example,
  // DelayTime 0 becomes 100, TmOutTime -5 becomes 300 and PauseBeforeSending 0 becomes 15. The
  // limits are shown by pairs: TMAPBTime 1441 drops to 0 while 1440 is kept. QMType 15, 6 and -1
  // all become tpUnknown while 19 is kept, so the QMType check is not a plain upper bound.
  // BaseType keeps only its low byte.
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
      // The memory type is the low byte; the capability bits stay apart.
      {"BaseType with capability bits", [](auto& r) { r.BaseType = 0x0302; },
       [](auto& r) { return r.BaseType; }, 2},
      {"MaxCardCount negative", [](auto& r) { r.MaxCardCount = -1; },
       [](auto& r) { return r.MaxCardCount; }, 0},
      {"MMTmout 251", [](auto& r) { r.MMTmout = 251; }, [](auto& r) { return r.MMTmout; }, 0},
      {"ReplyDelay 128", [](auto& r) { r.ReplyDelay = 128; }, [](auto& r) { return r.ReplyDelay; },
       0},
      {"LockCardTime 127 kept", [](auto& r) { r.LockCardTime = 127; },
       [](auto& r) { return r.LockCardTime; }, 127},
  };
  // Each row starts from a fresh record, so one row's change cannot leak into the next.
  for (const auto& c : cases) {
    TQMDeviceOpt3 r = Controller(1, 1);
    // These fields start at 1 rather than at a value whose replacement the table shows (DelayTime
    // 0 becomes 100, for example).
    r.DelayTime = 1;
    r.TmOutTime = 1;
    r.MaxErrCount = 1;
    r.MaxSendCount = 1;
    r.PauseBeforeSending = 1;
    c.set(r);
    // Opt3 is the record kind. The trailing true is the network's enabled flag, which matters for
    // older kinds as shown below.
    const ControllerOptions o = NormalizeControllerRecord(r, ControllerRecordKind::Opt3, true);
    EXPECT_EQ(c.get(o.opt), c.expected) << c.what;
  }
}

// BaseType 0x0502 splits into memory type 2 (the low byte) and capability bits 0b101 (the high
// byte). InitErrstatus 0b1010 sets bits 1 and 3, which map to init_err indexes 1 and 3.
TEST(ControllerNormalization, CapabilityBitsEnabledAndInitErrors) {
  TQMDeviceOpt3 r = Controller(1, 1);
  r.BaseType = 0x0502;
  r.InitErrstatus = 0b1010;
  r.Enabled = com::VARIANT_FALSE;
  ControllerOptions o = NormalizeControllerRecord(r, ControllerRecordKind::Opt3, true);
  EXPECT_EQ(o.capability_bits, 0b101);
  // The third-generation record's own Enabled flag is honored.
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.init_err, (std::array<bool, 4>{false, true, false, true}));
  // Older generations: enabled unless the network is disabled.
  o = NormalizeControllerRecord(WidenControllerRecord(TQMDeviceOpt{}), ControllerRecordKind::Opt1,
                                false);
  EXPECT_FALSE(o.enabled);
  // An all-zero first-generation record still gets the DelayTime default of 100.
  EXPECT_EQ(+o.opt.DelayTime, 100);
  // The same record read as Opt2 ignores its Enabled field and capability bits: enabled follows
  // the network flag (true here), and the bits come out 0.
  o = NormalizeControllerRecord(r, ControllerRecordKind::Opt2, true);
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.capability_bits, 0);
}

// Widening a second-generation record must carry each field across to the field of the same name
// in the third generation.
TEST(ControllerNormalization, SecondGenerationFieldsArriveByName) {
  TQMDeviceOpt2 r{};
  r.IPAddr = 0x0100007F;
  r.SubNetMask = 0x00FFFFFF;
  r.GatewayAddr = 0x0200007F;
  r.DelayTime = 55;
  const TQMDeviceOpt3 w = WidenControllerRecord(r);
  // Unary plus promotes the narrow field to int before comparing and printing.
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
  // DoorType 5 becomes tpDoor while 22 is kept. LockCtrlOut 31 drops to 0 while 30 is kept.
  // DoorPin 22, OutTime 128 and ControlUnit 2 all drop to 0.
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
  // Each row starts from a fresh door record.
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
    // qm_type defaults to 0 for rows whose result does not depend on the controller model.
    int16_t qm_type = 0;
  };
  // GreenLedOut 0 and 31 both read as 0 while 30 is kept. CardLimit 0 and 4 both become 1.
  // PinProxTime 128 becomes 12 and GuardLatency -1 becomes 3. PartNo 9 drops to 0 on a default
  // controller, but 200 is kept on tpKA2, so the PartNo range depends on the controller model.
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
    // Each row's controller type goes in with the record, because some limits depend on it.
    EXPECT_EQ(c.get(NormalizeReaderRecord(r, c.qm_type)), c.expected) << c.what;
  }
  // The first generation starts with both LEDs at 31, which reads as none.
  const TReaderOpt2 first = NormalizeReaderRecord(WidenReaderRecord(TReaderOpt{}), 0);
  EXPECT_EQ(+first.GreenLedOut, 0);
  EXPECT_EQ(+first.RedLedOut, 0);
  EXPECT_EQ(+first.CardLimit, 1);
}

// Controller records with address 64 or 0, or on the absent network 9, are skipped. Only address
// 63 survives, so Count is 1.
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
  // The log names the record by its index in the array: record 0 is address 64 and record 3 is
  // network 9.
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices3: record 0 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeQMDevices3: record 3 skipped: network 9"));
}

TEST(OptionMembers, DoorsAndReadersWithBadKeysAreSkipped) {
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1)});
  // Record 0 has door address 5, record 1 names absent controller 2 and record 2 names absent
  // network 3; all three are skipped. Record 3 is kept as door 2, with its type 5 normalized.
  site.SetDoors({Door(1, 1, 5), Door(1, 2, 1), Door(3, 1, 1), Door(1, 1, 2, 5)});
  auto device = site.Device(1, 1);
  auto doors = device->doors().Snapshot();
  ASSERT_EQ(doors.size(), 1u);
  EXPECT_EQ(doors[0]->addr(), 2);
  EXPECT_EQ(doors[0]->type(), tpDoor);  // 5 normalized
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 0 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 1 skipped"));
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeDoors2: record 2 skipped"));

  // Reader address 0 and absent controller 7 are skipped, leaving only reader 2.
  site.SetReaders({Reader(1, 1, 0), Reader(1, 1, 2), Reader(1, 7, 1)});
  auto readers = device->readers().Snapshot();
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ(readers[0]->addr(), 2);
}

// Two records for controller 4 produce one controller, and its model comes from the later record.
TEST(OptionMembers, ALaterRecordOverwritesTheEarlierOneInPlace) {
  DriverSite site;
  site.AddNetwork(1);
  auto second = Controller(1, 4, 2);
  site.SetControllers({Controller(1, 4, 1), Controller(1, 8), second});
  auto devices = site.Net(1)->DeviceMask();
  // Only bits 3 and 7 are set (addresses 4 and 8), so the duplicate added no third controller.
  EXPECT_EQ(devices, (uint64_t{1} << 3) | (uint64_t{1} << 7));
  EXPECT_EQ(site.Device(1, 4)->qm_type(), 2);
}

// A null array with a nonzero count, and a negative count, are rejected. Each call still returns
// S_OK, and the error reaches only the log.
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
  // A null array with count 0 is accepted as empty, so controller 1 is gone.
  EXPECT_FALSE(site.HostDevice(1, 1));
}

// A plain array of first-generation records is passed in. Both controllers appearing shows the
// driver steps through it at that record's own size.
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
  // Record 0's QMType 15 becomes tpUnknown.
  EXPECT_EQ(site.Device(1, 2)->qm_type(), tpUnknown);
  // Record 1 is all zero apart from its keys, so its DelayTime gets the default 100.
  EXPECT_EQ(site.Device(1, 3)->options().opt.DelayTime, 100);
}

TEST(OptionMembers, TwoWayPassage) {
  DriverSite site;
  site.AddNetwork(1);
  // Controller 1 has a door with an entry and an exit reader, and reads true. Controller 2 has the
  // same layout but model tpGrande4, and reads false. Controller 3 has a tpTurnstation door and no
  // readers, and reads true.
  site.SetControllers({Controller(1, 1), Controller(1, 2, tpGrande4), Controller(1, 3)});
  site.SetDoors({Door(1, 1, 1), Door(1, 2, 1), Door(1, 3, 1, tpTurnstation)});
  site.SetReaders({Reader(1, 1, 1, 1, false), Reader(1, 1, 2, 1, true), Reader(1, 2, 1, 1, false),
                   Reader(1, 2, 2, 1, true)});
  // two_way_passage lives in the locked runtime, so it is read under state_lock.
  auto passage = [&](int16_t qm) {
    auto d = site.Device(1, qm);
    std::lock_guard lock(d->state_lock());
    return d->Locked().two_way_passage;
  };
  EXPECT_TRUE(passage(1));
  EXPECT_FALSE(passage(2));
  EXPECT_TRUE(passage(3));
}

// ---------------------------------------------------------------- configuration share

// Access levels of (network 1, controller a) using block b, and the blocks
// (b, intrusion-alarm use).
struct ConfigLoad {
  // levels and intervals are kept as vectors so SendTo can pass them as pointer-and-count arrays.
  std::vector<TAccLevItemData> levels;
  std::vector<TTimeIntervalData> intervals;

  void Level(int16_t number, int16_t qm, int16_t block) {
    // Every level is placed on network 1, reader 1. Only the controller and the block vary.
    levels.push_back({block, number, 1, qm, 1});  // TimeBlockNo, Number, QMNetAddr, QMAddr, RdrAddr
  }
  void Block(int16_t number, bool ia_used) {
    TTimeIntervalData ti{};
    ti.Number = number;
    ti.EndHour = 18;
    // IAUsed marks the block as one that ChangeIABlocks may hand out as an intrusion-alarm block.
    ti.IAUsed = com::ToVariantBool(ia_used);
    intervals.push_back(ti);
  }
  // Only levels and intervals are sent; the other three array pairs go as null with count 0.
  com::HRESULT SendTo(TTarvoSCA& d) const {
    return d.ChangeConfig(levels.data(), int32_t(levels.size()), intervals.data(),
                          int32_t(intervals.size()), nullptr, 0, nullptr, 0, nullptr, 0);
  }
};

// One controller's share: its access-level numbers and time-block numbers. The defaulted == lets
// EXPECT_EQ compare two shares.
struct Share {
  std::set<int16_t> levels, blocks;
  bool operator==(const Share&) const = default;
};

Share ShareOf(DriverSite& site, int16_t qm) {
  Share out;
  auto device = site.Device(1, qm);
  // Config() on a controller and the network's anchor config are read only under the configuration
  // mutex.
  std::lock_guard lock(site.driver().configuration().mutex);
  for (const config::TAccessLevel& l : device->Config().AccessLevels.Items())
    out.levels.insert(l.Number());
  out.blocks = {device->Config().TimeBlocks.begin(), device->Config().TimeBlocks.end()};
  return out;
}

// The controllers' share of the access levels and time blocks is derived
// again whenever the controllers, doors or readers are replaced: new
// controllers would otherwise be initialized with no levels at all.
TEST(OptionMembers, ReplacedControllersGetTheirShareOfTheConfiguration) {
  // Level 1 uses block 3 on controller 1. Level 2 uses block 4 on controllers 2 and 3. Controller
  // 3 does not exist yet when the configuration arrives.
  DriverSite site;
  site.AddNetwork(1);
  site.SetControllers({Controller(1, 1), Controller(1, 2)});
  ConfigLoad config;
  config.Level(1, 1, 3);
  config.Level(2, 2, 4);
  config.Level(2, 3, 4);  // a controller that comes later
  config.Block(3, false);
  config.Block(4, false);
  ASSERT_EQ(config.SendTo(site.driver()), com::S_OK);
  ASSERT_EQ(ShareOf(site, 1), (Share{{1}, {3}}));

  // Once controller 3 is added, it receives level 2 and block 4 from the configuration already
  // loaded, and the existing controllers keep their shares.
  site.SetControllers({Controller(1, 1), Controller(1, 2), Controller(1, 3)});
  EXPECT_EQ(ShareOf(site, 1), (Share{{1}, {3}}));
  EXPECT_EQ(ShareOf(site, 2), (Share{{2}, {4}}));
  EXPECT_EQ(ShareOf(site, 3), (Share{{2}, {4}}));
  // Replacing the doors or the readers derives the shares again, and the result must stay
  // unchanged.
  site.SetDoors({Door(1, 1, 1)});
  site.SetReaders({Reader(1, 1, 1)});
  EXPECT_EQ(ShareOf(site, 1), (Share{{1}, {3}}));
  {
    std::lock_guard lock(site.driver().configuration().mutex);
    // The network anchor holds the union over its controllers: levels 1 and 2, blocks 3 and 4.
    const auto& net = site.Net(1)->Anchor()->config;
    EXPECT_EQ(net.AccessLevels, (std::set<int16_t>{1, 2}));
    EXPECT_EQ(net.TimeBlocks, (std::set<int16_t>{3, 4}));
  }
  // Fewer controllers: the ones left keep their share.
  site.SetControllers({Controller(1, 2)});
  EXPECT_EQ(ShareOf(site, 2), (Share{{2}, {4}}));
}

// Intrusion-alarm blocks reach the controllers of the new configuration
// format whose block set names them; the set goes with the controller.
TEST(OptionMembers, IntrusionAlarmBlocksReachTheControllersThatTakeThem) {
  // Controller 1 has version 290 and controller 2 has 289. Controllers 3 and 4 are tpIOQM and
  // tpPiccolo with default records.
  DriverSite site;
  site.AddNetwork(1);
  auto with_version = [](TQMDeviceOpt3 r, int16_t version) {
    r.Version = version;
    return r;
  };
  site.SetControllers({with_version(Controller(1, 1), 290), with_version(Controller(1, 2), 289),
                       Controller(1, 3, tpIOQM), Controller(1, 4, tpPiccolo)});
  ConfigLoad config;
  config.Block(5, true);
  config.Block(6, true);
  config.Block(7, false);
  ASSERT_EQ(config.SendTo(site.driver()), com::S_OK);
  // Each entry is network, controller, block. Controller 1 takes block 5. Controller 2 gets
  // nothing because it uses the old format. Controller 3 keeps only 6, since 7 is not an
  // intrusion-alarm block. Controller 4's block 200 is out of range. Controller 9 and network 2 do
  // not exist.
  const std::vector<TIABlockData> blocks = {
      {1, 1, 5}, {1, 2, 5}, {1, 3, 6}, {1, 3, 7}, {1, 4, 200}, {1, 9, 5}, {2, 1, 6},
  };
  ASSERT_EQ(site.driver().ChangeIABlocks(blocks.data(), int32_t(blocks.size())), com::S_OK);
  EXPECT_EQ(ShareOf(site, 1).blocks, (std::set<int16_t>{5}));
  EXPECT_EQ(ShareOf(site, 2).blocks, (std::set<int16_t>{}));   // old format
  EXPECT_EQ(ShareOf(site, 3).blocks, (std::set<int16_t>{6}));  // 7 is no intrusion-alarm block
  EXPECT_EQ(ShareOf(site, 4).blocks, (std::set<int16_t>{}));   // 200 is out of range
  // A later ChangeIABlocks replaces the sets; new controllers start empty.
  const TIABlockData only = {1, 1, 6};
  // The new array replaces every set. Controller 1 moves to 6, and controller 3, which is not
  // named, ends up empty.
  ASSERT_EQ(site.driver().ChangeIABlocks(&only, 1), com::S_OK);
  EXPECT_EQ(ShareOf(site, 1).blocks, (std::set<int16_t>{6}));
  EXPECT_EQ(ShareOf(site, 3).blocks, (std::set<int16_t>{}));
  // A replaced controller starts with an empty set, even though the previous array named it.
  site.SetControllers({with_version(Controller(1, 1), 290)});
  EXPECT_EQ(ShareOf(site, 1).blocks, (std::set<int16_t>{}));
  // A null array with count 1 is logged and still returns S_OK.
  EXPECT_EQ(site.driver().ChangeIABlocks(nullptr, 1), com::S_OK);
  EXPECT_TRUE(site.Logged("TTarvoSCA.ChangeIABlocks:ABlocks: null address"));
}

// ---------------------------------------------------------------- long cards

// Every controller the host sends is checked like one a link reports: its
// model and firmware (and, on an Ethernet sub-network, its Ethernet module)
// decide whether the network keeps the long card format.
TEST(OptionMembers, ControllersDecideTheNetworksLongCards) {
  enum Line { Serial, QnLine, EthernetSubNet };
  struct Case {
    Line line;
    int16_t qm_type;
    int16_t version;
    int16_t qme_version;
    bool keeps;
  };
  // Within a model the version is a threshold: tpGrande needs 575, tpGrande4 fails at 574 and
  // passes at 600, and tpPiccolo needs 534. tpQMKA and tpKA2 pass at version 0. tpIOQM, tpRX and
  // an unknown model fail even at 9999. On an Ethernet sub-network the module must also be at
  // least 514: tpGrande with 574 and module 600 still fails.
  const Case cases[] = {
      {QnLine, tpGrande, 575, 0, true},
      {QnLine, tpGrande, 574, 0, false},
      {QnLine, tpMedio, 574, 0, false},
      {QnLine, tpBasso, 575, 0, true},
      {Serial, tpGrande4, 574, 0, false},
      {Serial, tpGrande4, 600, 0, true},
      {QnLine, tpPiccolo, 534, 0, true},
      {QnLine, tpPiccolo, 533, 0, false},
      {QnLine, tpQMKA, 0, 0, true},
      {QnLine, tpKA2, 0, 0, true},
      {QnLine, tpIOQM, 9999, 0, false},
      {QnLine, tpRX, 9999, 0, false},
      {QnLine, 15, 9999, 0, false},  // stored as tpUnknown
      {EthernetSubNet, tpKA2, 0, 513, false},
      {EthernetSubNet, tpKA2, 0, 514, true},
      {EthernetSubNet, tpGrande, 575, 514, true},
      {EthernetSubNet, tpGrande, 574, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " type " << c.qm_type << " version "
                                    << c.version << " module " << c.qme_version);
    DriverSite site;
    auto net = site.AddNetwork(1);
    // The Serial line is the only one that is not a QM network. Only EthernetSubNet also marks a
    // sub-network.
    net->put_IsQMNet(com::ToVariantBool(c.line != Serial));
    net->put_IsQMESubNet(com::ToVariantBool(c.line == EthernetSubNet));
    // The extra tpKA2 controller with module 600 passes on every line in the table, so the outcome
    // depends on the second record alone.
    TQMDeviceOpt3 able = Controller(1, 1, tpKA2);
    able.QMEVersionNo = 600;
    TQMDeviceOpt3 r = Controller(1, 2, c.qm_type);
    r.Version = c.version;
    r.QMEVersionNo = c.qme_version;
    site.SetControllers({able, r});
    // A single failing controller is enough for the network to drop the long card format.
    EXPECT_EQ(net->CardSize6Capable(), c.keeps);
  }
}

// The older records carry no Ethernet-module version: on an Ethernet
// sub-network the module counts as too old.
TEST(OptionMembers, OlderControllerRecordsOnAnEthernetSubNetDropLongCards) {
  DriverSite site;
  auto qn = site.AddNetwork(1);
  qn->put_IsQMNet(com::VARIANT_TRUE);
  auto sub = site.AddNetwork(2);
  sub->put_IsQMNet(com::VARIANT_TRUE);
  sub->put_IsQMESubNet(com::VARIANT_TRUE);
  // The same tpKA2 record goes to both networks, so the only difference is the Ethernet
  // sub-network flag.
  TQMDeviceOpt2 records[2]{};
  for (int i = 0; i < 2; ++i) {
    records[i].QMNetAddr = int16_t(i + 1);
    records[i].Addr = 1;
    records[i].QMType = tpKA2;
  }
  ASSERT_EQ(site.driver().ChangeQMDevices2(records, 2), com::S_OK);
  EXPECT_TRUE(qn->CardSize6Capable());
  EXPECT_FALSE(sub->CardSize6Capable());
}

}  // namespace
