#pragma once
// A settings init and a firmware download through a running sub-network
// link, checked on the emulated controller that took them; shared by the
// UDP and TCP tests.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/qmelink/udp_client.h"
#include "sim/qme.h"
#include "wait_for.h"

namespace testsupport {

// What controller `index` (0 = address 1) received so far.
using QmeStatsOf = std::function<tarvo::sim::QmeStats(int index)>;

// Controller 2's settings (flags 3, taking part), checked by its checksum.
inline void ExpectSettingsInitReachesController(kavrin::TTarvoUDPCLient& link,
                                                const QmeStatsOf& stats) {
  kavrin::qmelink::PanelSettings settings;
  settings.addr = 2;
  settings.subnet_mask = 0x00FFFFFF;
  settings.values = {100, 300, 20, 15, 21, 1};
  settings.flags = 3;
  link.SetPanelSettings(settings);
  kavrin::InitListRequest settings_init;
  settings_init.kind = 1;
  settings_init.devices = 0b10;
  ASSERT_TRUE(link.StartInit(settings_init));
  ASSERT_TRUE(WaitFor([&] { return !link.IsInInit(); }));
  const auto received = stats(1);
  EXPECT_TRUE(received.settings_checked);
  ASSERT_EQ(received.settings.size(), 7u);
  EXPECT_EQ(received.settings[1].data[10], 1);  // takes part
}

// A 1600-byte image to controller 1, reassembled there.
inline void ExpectFirmwareReachesController(kavrin::TTarvoUDPCLient& link,
                                            const QmeStatsOf& stats) {
  std::vector<uint8_t> image(1600);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(link.StartDLInit(image, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return !link.IsInInit(); }));
  const auto firmware = stats(0);
  EXPECT_TRUE(firmware.firmware_complete);
  ASSERT_GE(firmware.firmware.size(), image.size());
  EXPECT_EQ(std::vector<uint8_t>(firmware.firmware.begin(), firmware.firmware.begin() + 1600),
            image);
}

}  // namespace testsupport
