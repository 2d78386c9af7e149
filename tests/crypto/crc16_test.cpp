/*
 * Checks the CRC-16/ARC routine against the catalogue check value for "123456789", an empty input
 * and a single byte, and that passing a running value back in continues a split computation.
 */
#include "tarvo/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Crc16Arc, CatalogueCheckValue) {
  EXPECT_EQ(tarvo::Crc16Arc(Bytes("123456789")), 0xBB3D);
  EXPECT_EQ(tarvo::Crc16Arc({}), 0x0000);
  const std::vector<std::uint8_t> one = {0x01};
  EXPECT_EQ(tarvo::Crc16Arc(one), 0xC0C1);  // a single set bit: table entry 1
}

TEST(Crc16Arc, ContinuesAcrossPieces) {
  const auto whole = Bytes("123456789");
  const std::uint16_t first = tarvo::Crc16Arc(std::span(whole).first(4));
  EXPECT_EQ(tarvo::Crc16Arc(std::span(whole).subspan(4), first), 0xBB3D);
}

}  // namespace
