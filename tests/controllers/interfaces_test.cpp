// The host's view of controllers, doors and readers.

#include <gtest/gtest.h>

#include <tuple>

#include "driver_site.h"
#include "stub_link.h"

namespace {

using namespace kavrin;
using namespace testsupport;
using com::ComPtr;

// The fixture puts controllers 5 and 3 on network 1 and 7 on network 2. The records are
// deliberately out of address order, so the tests can tell record order from sorted order.
class ControllerInterfaces : public ::testing::Test {
 protected:
  // Networks are added before the controller records, because a record that names a network that
  // does not exist is skipped.
  void SetUp() override {
    site.AddNetwork(1);
    site.AddNetwork(2);
    site.SetControllers({Controller(1, 5), Controller(1, 3), Controller(2, 7)});
  }
  DriverSite site;
};

// Network 1 holds only two of the three records; controller 7 belongs to network 2.
TEST_F(ControllerInterfaces, QMDevicesShowsTheNetworksControllersInRecordOrder) {
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(site.Net(1)->get_QMDevices(devices.put()), com::S_OK);
  int32_t count = 0;
  ASSERT_EQ(devices->get_Count(&count), com::S_OK);
  ASSERT_EQ(count, 2);
  for (int32_t i = 0; i < 2; ++i) {
    ComPtr<IQMDevice> d;
    ASSERT_EQ(devices->get_Items(i, d.put()), com::S_OK);
    ASSERT_TRUE(d);
    int16_t addr = 0;
    EXPECT_EQ(d->get_Addr(&addr), com::S_OK);
    // Index 0 gives address 5 and index 1 gives 3, so the collection keeps record order rather
    // than sorting by address.
    EXPECT_EQ(addr, i == 0 ? 5 : 3);
    // Items answers through the newest generation.
    ComPtr<IQMDevice3> d3;
    // The object handed out by Items must also answer QueryInterface for the third device
    // interface.
    EXPECT_EQ(d->QueryInterface(IID_IQMDevice3, reinterpret_cast<void**>(d3.put())), com::S_OK);
    com::VARIANT_BOOL enabled = com::VARIANT_FALSE;
    EXPECT_EQ(d3->get_Enabled(&enabled), com::S_OK);
    EXPECT_EQ(enabled, com::VARIANT_TRUE);
  }
}

// Each bad index still returns S_OK and leaves the out-pointer empty. Each bad index also writes a
// log line.
TEST_F(ControllerInterfaces, ItemsOutOfRangeGivesAnEmptyReferenceAndIsLogged) {
  site.SetDoors({Door(1, 5, 1)});
  site.SetReaders({Reader(1, 5, 1)});
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(site.Net(1)->get_QMDevices(devices.put()), com::S_OK);
  // With two controllers, 2 is the first index past the end; -1 and 1000 cover a negative index
  // and a far one.
  for (int32_t index : {-1, 2, 1000}) {
    ComPtr<IQMDevice> d;
    EXPECT_EQ(devices->get_Items(index, d.put()), com::S_OK);
    EXPECT_FALSE(d);
  }
  // Only the message for index 2 is checked word for word.
  EXPECT_TRUE(site.Logged("TQMDevices.GetItems: index 2 out of range"));

  // The door and reader collections follow the same rule. With one door and one reader, index 1 is
  // already past the end.
  auto device = site.HostDevice(1, 5);
  ComPtr<IDoors> doors;
  ASSERT_EQ(device->get_Doors(doors.put()), com::S_OK);
  ComPtr<IDoor> door;
  EXPECT_EQ(doors->get_Items(1, door.put()), com::S_OK);
  EXPECT_FALSE(door);
  // Only the log prefix is checked, so the rest of the message may change freely.
  EXPECT_TRUE(site.Logged("TDoors.GetItems: "));

  ComPtr<IReaders> readers;
  ASSERT_EQ(device->get_Readers(readers.put()), com::S_OK);
  ComPtr<IReader> reader;
  EXPECT_EQ(readers->get_Items(-3, reader.put()), com::S_OK);
  EXPECT_FALSE(reader);
  EXPECT_TRUE(site.Logged("TReaders.GetItems: "));
}

TEST_F(ControllerInterfaces, ItemByAddrOfAnUnknownAddressIsEmptyAndSucceeds) {
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(site.Net(1)->get_QMDevices(devices.put()), com::S_OK);
  ComPtr<IQMDevice> d;
  // ItemByAddr searches only this network's controllers, so an address that exists elsewhere still
  // gives an empty result with S_OK.
  EXPECT_EQ(devices->get_ItemByAddr(7, d.put()), com::S_OK);  // 7 lives on network 2
  EXPECT_FALSE(d);
  EXPECT_EQ(devices->get_ItemByAddr(3, d.put()), com::S_OK);
  EXPECT_TRUE(d);

  ComPtr<IDoors> doors;
  ASSERT_EQ(d->get_Doors(doors.put()), com::S_OK);
  ComPtr<IDoor> door;
  // No doors were set in the fixture, so any door address comes back empty.
  EXPECT_EQ(doors->get_ItemByAddr(2, door.put()), com::S_OK);
  EXPECT_FALSE(door);
}

// Readers arrive as 1, 4, 3, 2 but Items returns them sorted by address. Controllers, by contrast,
// keep record order.
TEST_F(ControllerInterfaces, ReadersAreKeptInAscendingAddressOrder) {
  site.SetDoors({Door(1, 5, 1)});
  site.SetReaders({Reader(1, 5, 1), Reader(1, 5, 5 - 1), Reader(1, 5, 3), Reader(1, 5, 2)});
  ComPtr<IReaders> readers;
  ASSERT_EQ(site.HostDevice(1, 5)->get_Readers(readers.put()), com::S_OK);
  int32_t count = 0;
  ASSERT_EQ(readers->get_Count(&count), com::S_OK);
  ASSERT_EQ(count, 4);
  std::vector<int16_t> order;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IReader> r;
    ASSERT_EQ(readers->get_Items(i, r.put()), com::S_OK);
    TReaderOpt opt{};
    ASSERT_EQ(r->get_Opt(&opt), com::S_OK);
    order.push_back(opt.Addr);
  }
  EXPECT_EQ(order, (std::vector<int16_t>{1, 2, 3, 4}));
}

// InsertReaderOrdered is called directly, without the driver, so address 5 (outside the host's
// range) can be used.
TEST(ReaderOrder, AReaderOfAddressThreeGoesBetweenOneAndFive) {
  // Readers take addresses 1 ... 4 from the host; the ordered insertion
  // itself works on any address.
  TReaders::Items readers;
  for (int16_t addr : {1, 5, 3}) {
    TReaderOpt2 opt{};
    opt.Addr = addr;
    // Attach takes over the reference from new without adding another one.
    InsertReaderOrdered(readers, ComPtr<TReader>::Attach(new TReader(opt)));
  }
  ASSERT_EQ(readers.size(), 3u);
  EXPECT_EQ(readers[0]->addr(), 1);
  EXPECT_EQ(readers[1]->addr(), 3);
  EXPECT_EQ(readers[2]->addr(), 5);
}

// Reader 2, whose last argument is true, becomes door 1's exit reader and reader 1 its entry
// reader. Reader 3 becomes door 2's entry reader. Reader 4 names door 4, which does not exist, so
// door 2's exit reader stays 0.
TEST_F(ControllerInterfaces, DoorReaderLinksFollowParentDoorAndRole) {
  site.SetDoors({Door(1, 5, 1), Door(1, 5, 2)});
  site.SetReaders({Reader(1, 5, 1, 1, false), Reader(1, 5, 2, 1, true), Reader(1, 5, 3, 2),
                   Reader(1, 5, 4, 4)});
  auto device = site.Device(1, 5);
  // The door runtime reached through LockedByAddr and Locked() is read only while the controller's
  // state_lock is held.
  std::lock_guard lock(device->state_lock());
  auto* d1 = device->doors().LockedByAddr(1);
  auto* d2 = device->doors().LockedByAddr(2);
  EXPECT_EQ(d1->Locked().entry_reader, 1);
  EXPECT_EQ(d1->Locked().exit_reader, 2);
  EXPECT_EQ(d2->Locked().entry_reader, 3);
  EXPECT_EQ(d2->Locked().exit_reader, 0);
}

// The host holds the controller, its door collection and a door across a full replacement of the
// controllers and doors.
TEST_F(ControllerInterfaces, AHostKeepsAValidDoorAfterTheControllersAreReplaced) {
  site.SetDoors({Door(1, 5, 2, tpGate)});
  auto device = site.HostDevice(1, 5);
  ComPtr<IDoors> doors;
  ASSERT_EQ(device->get_Doors(doors.put()), com::S_OK);
  ComPtr<IDoor> door;
  ASSERT_EQ(doors->get_ItemByAddr(2, door.put()), com::S_OK);
  ASSERT_TRUE(door);

  // After this replacement only controller 9 exists, so a fresh lookup of controller 5 fails,
  // while the references taken earlier stay usable.
  site.SetControllers({Controller(1, 9)});
  site.SetDoors({});
  EXPECT_FALSE(site.HostDevice(1, 5));

  // The old objects answer with what they held.
  TDoorOpt opt{};
  ASSERT_EQ(door->get_Opt(&opt), com::S_OK);
  EXPECT_EQ(+opt.Addr, 2);
  EXPECT_EQ(+opt.DoorType, tpGate);
  int16_t addr = 0;
  ASSERT_EQ(device->get_Addr(&addr), com::S_OK);
  EXPECT_EQ(addr, 5);
  // Count starts at -1, so a call that returns S_OK without writing cannot pass as 1.
  int32_t count = -1;
  ASSERT_EQ(doors->get_Count(&count), com::S_OK);
  EXPECT_EQ(count, 1);
}

// Online needs two things: a link attached to the network, and that link reporting its devices as
// online.
TEST_F(ControllerInterfaces, OnlineFollowsTheLinkAndTheControllersAddress) {
  auto device = site.HostDevice(1, 5);
  com::VARIANT_BOOL online = com::VARIANT_TRUE;
  ASSERT_EQ(device->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_FALSE);  // no link

  auto link = std::make_shared<StubLink>();
  site.Net(1)->AttachLink(link);
  ASSERT_EQ(device->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_TRUE);
  // Clearing the stub's devices_online flag turns Online false again while the link stays
  // attached.
  link->devices_online = false;
  ASSERT_EQ(device->get_Online(&online), com::S_OK);
  EXPECT_EQ(online, com::VARIANT_FALSE);
  site.Net(1)->DetachLink();
}

TEST_F(ControllerInterfaces, TheNetworksLinksSeeTheEnabledControllers) {
  // DeviceMask sets bit address-1 for each enabled controller. Network 1 gives bits 4 and 2
  // (addresses 5 and 3); network 2 gives bit 6 (address 7).
  EXPECT_EQ(site.Net(1)->DeviceMask(), (uint64_t{1} << 4) | (uint64_t{1} << 2));
  EXPECT_EQ(site.Net(2)->DeviceMask(), uint64_t{1} << 6);
}

// GetDeviceInterface hands out the same objects the host reaches through the
// collections, or null.
TEST_F(ControllerInterfaces, GetDeviceInterfaceGivesTheModelObjectOfEachKind) {
  site.SetDoors({Door(1, 5, 1), Door(1, 5, 2, tpGate)});
  site.SetReaders({Reader(1, 5, 1), Reader(1, 5, 2, 1, true)});
  // The result is taken with Attach, so a successful call passes over its reference and a miss
  // yields an empty pointer.
  auto get = [&](int16_t net, int16_t qm, int16_t dev, int16_t type) {
    com::IUnknown* raw = reinterpret_cast<com::IUnknown*>(0x1);  // must be overwritten
    EXPECT_EQ(site.driver().GetDeviceInterface(net, qm, dev, type, &raw), com::S_OK);
    return ComPtr<com::IUnknown>::Attach(raw);
  };
  // Identity is compared through IUnknown, because only that interface gives the same pointer for
  // the same object.
  auto same = [](const ComPtr<com::IUnknown>& got, auto expected) {
    return got && got == expected.template As<com::IUnknown>();
  };
  const ComPtr<IQMDevice> device = site.HostDevice(1, 5);
  ComPtr<IDoors> doors;
  ComPtr<IDoor> gate;
  ASSERT_EQ(device->get_Doors(doors.put()), com::S_OK);
  ASSERT_EQ(doors->get_ItemByAddr(2, gate.put()), com::S_OK);
  ComPtr<IReaders> readers;
  ComPtr<IReader> exit_reader;
  ASSERT_EQ(device->get_Readers(readers.put()), com::S_OK);
  ASSERT_EQ(readers->get_ItemByAddr(2, exit_reader.put()), com::S_OK);

  // Controller 0 with tpCU names the network object itself.
  EXPECT_TRUE(same(get(1, 0, 0, tpCU), site.Net(1)));
  EXPECT_TRUE(same(get(1, 5, 0, tpCU), device));
  EXPECT_TRUE(same(get(1, 5, 2, tpGate), gate));
  // Asking for tpDoor still finds door 2 even though its type is tpGate.
  EXPECT_TRUE(same(get(1, 5, 2, tpDoor), gate));  // any passage type names the door
  EXPECT_TRUE(same(get(1, 5, 2, tpReader), exit_reader));
  // These calls fail for different reasons: unknown network 9, absent controller 4, absent door 3,
  // absent reader 7, and tpZone, for which no object is handed out. Each still returns S_OK with
  // null.
  for (const auto& [net, qm, dev, type] : {std::tuple{9, 0, 0, tpCU},
                                           {1, 4, 0, tpCU},
                                           {1, 5, 3, tpDoor},
                                           {1, 5, 7, tpReader},
                                           {1, 5, 1, tpZone}})
    EXPECT_FALSE(get(static_cast<int16_t>(net), static_cast<int16_t>(qm), static_cast<int16_t>(dev),
                     static_cast<int16_t>(type)))
        << net << "." << qm << "." << dev << " type " << type;
  // A null out-pointer is the one case that changes the HRESULT.
  EXPECT_EQ(site.driver().GetDeviceInterface(1, 5, 0, tpCU, nullptr), com::E_POINTER);
}

}  // namespace
