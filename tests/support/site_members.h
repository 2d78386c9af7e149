#pragma once
// Controller, door and reader records as the host writes them, handing them
// to the driver through its host members, and reaching the driver's own
// controller object: shared by the site fixtures of several test areas.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "com/comptr.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "driver/sca/tarvo_sca.h"
#include "kavrin/enums.h"
#include "kavrin/records.h"

namespace testsupport {

// An enabled controller with the one key type every controller takes.
inline kavrin::TQMDeviceOpt3 Controller(int16_t net, int16_t addr, int16_t type = kavrin::tpGrande,
                                        bool enabled = true) {
  kavrin::TQMDeviceOpt3 r{};
  r.QMNetAddr = net;
  r.Addr = addr;
  r.QMType = type;
  r.KeyType = 1;
  r.Enabled = com::ToVariantBool(enabled);
  return r;
}

inline kavrin::TDoorOpt2 Door(int16_t net, int16_t qm, int16_t addr,
                              int16_t type = kavrin::tpDoor) {
  kavrin::TDoorOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.DoorType = type;
  return r;
}

// The entry (or, with `exit`, the exit) reader of door `parent`.
inline kavrin::TReaderOpt2 Reader(int16_t net, int16_t qm, int16_t addr, int16_t parent = 1,
                                  bool exit = false, bool used = true) {
  kavrin::TReaderOpt2 r{};
  r.QMNetAddr = net;
  r.QMAddr = qm;
  r.Addr = addr;
  r.ParentDoor = parent;
  r.ReaderRole = com::ToVariantBool(exit);
  r.RdrUsed = com::ToVariantBool(used);
  r.CardLimit = 1;
  return r;
}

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
