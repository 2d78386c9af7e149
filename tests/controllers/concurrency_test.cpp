// Host reads while the host replaces controllers, doors and readers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver_site.h"

namespace {

using namespace kavrin;
using namespace testsupport;
using com::ComPtr;

TEST(ControllerConcurrency, ReadsDuringReplacementSeeWholeLists) {
  DriverSite site;
  site.AddNetwork(1);
  ComPtr<IQMDevices> devices;
  ASSERT_EQ(site.Net(1)->get_QMDevices(devices.put()), com::S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};

  // The reader thread walks the collection until stopped, while the main thread replaces
  // controllers, doors and readers.
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t count = 0;
      EXPECT_EQ(devices->get_Count(&count), com::S_OK);
      for (int32_t i = 0; i < count; ++i) {
        ComPtr<IQMDevice> d;
        EXPECT_EQ(devices->get_Items(i, d.put()), com::S_OK);
        // A controller can be gone between get_Count and get_Items, and a null item is skipped.
        if (!d) continue;  // replaced meanwhile
        ComPtr<IDoors> doors;
        EXPECT_EQ(d->get_Doors(doors.put()), com::S_OK);
        ComPtr<IDoor> door;
        EXPECT_EQ(doors->get_Items(0, door.put()), com::S_OK);
        if (door) {
          TDoorOpt opt{};
          EXPECT_EQ(door->get_Opt(&opt), com::S_OK);
          // Every door in every replacement has address 1, so any other value would mean a
          // half-built list.
          EXPECT_EQ(+opt.Addr, 1);
        }
      }
      int16_t v = 0;
      EXPECT_EQ(site.driver().GetDevState2(1, 1, 1, tpDoor, &v), com::S_OK);
      ++reads;
    }
  });

  // At least 200 rounds and at least 20 reads, with a stop after round 100000 in case the reader
  // thread stalls.
  for (int round = 0; round < 200 || reads.load() < 20; ++round) {
    site.SetControllers({Controller(1, 1), Controller(1, 2)});
    site.SetDoors({Door(1, 1, 1), Door(1, 2, 1)});
    site.SetReaders({Reader(1, 1, 2), Reader(1, 1, 1)});
    if (round > 100000) break;
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  int32_t count = 0;
  ASSERT_EQ(devices->get_Count(&count), com::S_OK);
  // After the last replacement the collection holds the two controllers of that round.
  EXPECT_EQ(count, 2);
}

}  // namespace
