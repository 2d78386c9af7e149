/*
 * Checks that HostArray reads packed TQMDeviceOpt records from raw host memory at any alignment,
 * and that it rejects a negative count, a null pointer with a nonzero count or a range running
 * past the top of the address space before reading, naming the array in its error.
 */
#include "driver/base/host_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "kavrin/records.h"

namespace {

using kavrin::HostArray;
using kavrin::TQMDeviceOpt;

TEST(HostArray, ReadsUnalignedPackedRecords) {
  // One leading byte puts the records at an odd address; 62 is used as the record stride.
  std::vector<unsigned char> bytes(1 + 3 * sizeof(TQMDeviceOpt), 0);
  for (int i = 0; i < 3; ++i) {
    // QMNetAddr at 34 of each record, the array starting at an odd address.
    bytes[1 + i * 62 + 34] = static_cast<unsigned char>(10 + i);
  }
  HostArray<TQMDeviceOpt> arr(bytes.data() + 1, 3, "pQMDevices");
  ASSERT_EQ(arr.size(), 3u);
  int expected = 10;
  for (const TQMDeviceOpt opt : arr) EXPECT_EQ(opt.QMNetAddr, expected++);
}

TEST(HostArray, RejectsBadArraysBeforeReading) {
  TQMDeviceOpt one{};
  EXPECT_THROW(HostArray<TQMDeviceOpt>(&one, -1, "pQMDevices"), std::invalid_argument);
  EXPECT_THROW(HostArray<TQMDeviceOpt>(nullptr, 2, "pQMDevices"), std::invalid_argument);
  EXPECT_THROW(HostArray<TQMDeviceOpt>(reinterpret_cast<const void*>(UINTPTR_MAX - 100), 2, "p"),
               std::invalid_argument);
  EXPECT_TRUE(HostArray<TQMDeviceOpt>(nullptr, 0, "pQMDevices").empty());
  try {
    HostArray<TQMDeviceOpt>(nullptr, 5, "pDoors");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("pDoors"), std::string::npos);
  }
}

}  // namespace
