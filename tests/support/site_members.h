#pragma once
// Describing controllers, doors and readers through the driver's host
// members, and reaching the driver's own controller object: shared by the
// site fixtures of several test areas.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "com/comptr.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/sca/tarvo_sca.h"

namespace testsupport {

inline void SetControllers(kavrin::TTarvoSCA& driver,
                           const std::vector<kavrin::TQMDeviceOpt3>& records) {
  ASSERT_EQ(driver.ChangeQMDevices3(records.data(), static_cast<int32_t>(records.size())),
            com::S_OK);
}
inline void SetDoors(kavrin::TTarvoSCA& driver, const std::vector<kavrin::TDoorOpt2>& records) {
  ASSERT_EQ(driver.ChangeDoors2(records.data(), static_cast<int32_t>(records.size())), com::S_OK);
}
inline void SetReaders(kavrin::TTarvoSCA& driver, const std::vector<kavrin::TReaderOpt2>& records) {
  ASSERT_EQ(driver.ChangeReaders2(records.data(), static_cast<int32_t>(records.size())), com::S_OK);
}

// The driver's own controller object, or empty.
inline com::ComPtr<kavrin::TQMDevice> DeviceOf(kavrin::TQMNet& net, int16_t addr) {
  auto anchor = net.Anchor();
  std::lock_guard lock(anchor->state);
  const auto set = kavrin::LockedControllers(*anchor);
  return com::ComPtr<kavrin::TQMDevice>(set ? set->ByAddr(addr) : nullptr);
}

}  // namespace testsupport
