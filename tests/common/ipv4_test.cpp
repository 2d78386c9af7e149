/*
 * Checks that FormatIPv4 and ParseIPv4 treat the first dotted octet as the value's lowest byte.
 * Anything but four decimal octets in range, with no extra characters, yields no value from
 * ParseIPv4 and kNoIPv4Address from IPv4OrNone.
 */
#include "tarvo/ipv4.h"

#include <gtest/gtest.h>

namespace {

TEST(IPv4, FirstOctetIsTheLowestByte) {
  // Reading bytes from the low end, 0xC0, 0xA8, 0x01, 0x0A give 192.168.1.10.
  EXPECT_EQ(tarvo::FormatIPv4(0x0A01A8C0u), "192.168.1.10");
  EXPECT_EQ(tarvo::FormatIPv4(0x0100007Fu), "127.0.0.1");
  EXPECT_EQ(tarvo::FormatIPv4(0), "0.0.0.0");
  EXPECT_EQ(tarvo::ParseIPv4("192.168.1.10"), 0x0A01A8C0u);
  EXPECT_EQ(tarvo::ParseIPv4("255.255.255.255"), 0xFFFFFFFFu);
}

TEST(IPv4, RejectsAnythingButADottedQuad) {
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d",
                          "1.2.3.0004", "-1.2.3.4", "588.371.895.997"}) {
    EXPECT_FALSE(tarvo::ParseIPv4(bad).has_value()) << bad;
    EXPECT_EQ(tarvo::IPv4OrNone(bad), tarvo::kNoIPv4Address) << bad;
  }
  EXPECT_EQ(tarvo::IPv4OrNone("127.0.0.2"), 0x0200007Fu);
}

}  // namespace
