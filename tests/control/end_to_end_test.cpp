// The driver object connected over loopback to tarvo-sim's emulated network
// controller: a door opened through ControlDoor opens on the emulated
// controller, which reports it back on the line.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_site.h"
#include "sim/server.h"
#include "wait_for.h"

namespace {

using namespace kavrin;
namespace sim = tarvo::sim;

using testsupport::WaitFor;

TEST(ControlEndToEnd, DoorOpenedThroughTheDriverOpensOnTheEmulatedController) {
  // The emulated line: controller 1 with one door and its two readers, on a
  // loopback address of this test's own, port 4001 as in the field.
  sim::ControllerConfig controller;
  controller.address = 1;
  controller.doors = {tpDoor};
  controller.readers = 2;
  controller.door_open_ms = 600'000;  // stays open while the test looks
  sim::ServerOptions where;
  where.address = 0x7F490101;  // 127.73.1.1
  where.port = 4001;
  sim::QnServer qn(sim::MakeQnOptions(1, {controller}), where);
  qn.Start();

  testsupport::DriverSite site;
  TTarvoSCA& driver = site.driver();
  auto net = site.AddQnLine(1);
  ASSERT_EQ(net->put_IP(0x0101497F), com::S_OK);  // first octet in the lowest byte
  site.SetControllers({testsupport::Controller(1, 1)});
  site.SetDoors({testsupport::Door(1, 1, 1)});

  ASSERT_EQ(driver.Connect(), com::S_OK);
  const auto device = site.HostDevice(1, 1);
  ASSERT_TRUE(device);
  ASSERT_TRUE(WaitFor([&] {
    com::VARIANT_BOOL online = com::VARIANT_FALSE;
    return device->get_Online(&online) == com::S_OK && online != com::VARIANT_FALSE;
  })) << "controller 1 never came online";

  const uint64_t delivered_before = qn.Stats().messages_delivered;
  com::VARIANT_BOOL sent = com::VARIANT_FALSE;
  ASSERT_EQ(driver.ControlDoor(1, 1, 1, tarvo_cc_DrOpen, &sent), com::S_OK);
  EXPECT_NE(sent, com::VARIANT_FALSE);

  // The emulated door opened …
  EXPECT_TRUE(WaitFor([&] {
    return qn.With([](sim::EmulatedQn& q) {
      const auto* door = q.controller(1)->door(1);
      return door && door->sensor == sim::DoorSensor::kOpen;
    });
  }));
  // … and its report went to the driver, which acknowledged it.
  EXPECT_TRUE(WaitFor([&] { return qn.Stats().messages_delivered > delivered_before; }));

  // A lock goes the same way.
  ASSERT_EQ(driver.ControlDoor(1, 1, 1, tarvo_cc_DrLock, &sent), com::S_OK);
  EXPECT_NE(sent, com::VARIANT_FALSE);
  EXPECT_TRUE(WaitFor([&] {
    return qn.With([](sim::EmulatedQn& q) {
      return q.controller(1)->door(1)->mode == sim::DoorMode::kLocked;
    });
  }));

  // The network controller's own line rate goes out with the next line
  // setup, and the network keeps it.
  ASSERT_EQ(driver.ControlQM(1, 0, tarvo_cc_SetBaud, 57600, &sent), com::S_OK);
  EXPECT_NE(sent, com::VARIANT_FALSE);
  EXPECT_TRUE(WaitFor(
      [&] { return qn.With([](sim::EmulatedQn& q) { return q.line().baud_rate == 57600u; }); }));
  uint32_t baud = 0;
  ASSERT_EQ(net->get_BaudRate(&baud), com::S_OK);
  EXPECT_EQ(baud, 57600u);

  ASSERT_EQ(driver.Disconnect(), com::S_OK);
  qn.Stop();
  for (const auto& v : qn.Violations()) ADD_FAILURE() << v.detail;
}

}  // namespace
