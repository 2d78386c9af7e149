/*
 * Checks Crc16Arc against the standard check value for "123456789", against empty input, and
 * against a command frame, and shows that seeding with a prefix's CRC yields the whole buffer's
 * CRC.
 */
#include "tarvo/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(Crc16Arc, KnownAnswers) {
  const std::string_view check = "123456789";
  EXPECT_EQ(tarvo::Crc16Arc({reinterpret_cast<const uint8_t*>(check.data()), check.size()}),
            0xBB3D);
  EXPECT_EQ(tarvo::Crc16Arc({}), 0x0000);
  const std::vector<uint8_t> command = {0x91, 0x00, 0x00, 0x00, 0x11, 0x00, 0x05};
  EXPECT_EQ(tarvo::Crc16Arc(command), 0xCF10);
}

TEST(Crc16Arc, IncrementalEqualsWhole) {
  const std::vector<uint8_t> data = {0x91, 0x0A, 0x05, 0x7F, 0x00, 0x33, 0x44, 0x55};
  const std::span<const uint8_t> all(data);
  const uint16_t first = tarvo::Crc16Arc(all.first(3));
  // The second argument carries the running CRC of the first three bytes into the rest.
  EXPECT_EQ(tarvo::Crc16Arc(all.subspan(3), first), tarvo::Crc16Arc(all));
}

}  // namespace
