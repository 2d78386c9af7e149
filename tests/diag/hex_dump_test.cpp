/*
 * Checks the hex dump helpers. HexDump writes each byte as two upper-case hex digits followed by a
 * blank. HexDumpMasked prints "**" instead of every byte that falls inside any of the secret
 * ranges, each given as an offset and a length. The masked dump keeps the same length as the plain
 * dump, so columns line up.
 */
#include "tarvo/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using tarvo::ByteRange;
using tarvo::HexDump;
using tarvo::HexDumpMasked;

// An empty input gives an empty string. The trailing blank belongs to each byte's cell, so n bytes
// give 3n characters here.
TEST(HexDump, TwoUpperCaseDigitsAndOneBlankPerByte) {
  const std::vector<uint8_t> bytes{0x00, 0x09, 0x0A, 0x91, 0xAB, 0xFF};
  EXPECT_EQ(HexDump(bytes), "00 09 0A 91 AB FF ");
  EXPECT_EQ(HexDump({}), "");
}

TEST(HexDump, EveryByteValue) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string dump = HexDump(all);
  ASSERT_EQ(dump.size(), 256u * 3);
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Byte i's high nibble (i >> 4) picks the first digit and its low nibble (i & 15) picks the
    // second; for 0xAB that gives 'A' then 'B'.
    EXPECT_EQ(dump[3 * i], digits[i >> 4]);
    EXPECT_EQ(dump[3 * i + 1], digits[i & 15]);
    EXPECT_EQ(dump[3 * i + 2], ' ');
  }
}

TEST(HexDumpMasked, HidesExactlyTheSecretBytes) {
  // A frame carrying a 4-byte PIN at offset 3 and a key byte at the end.
  const std::vector<uint8_t> frame{0x91, 0x20, 0x05, 0x12, 0x34, 0x56, 0x78, 0x0D, 0xEE};
  // Ranges may overlap, run past the end, lie wholly outside the frame or be empty, and masking
  // clips each one to the frame. The case with length SIZE_MAX checks that offset plus length does
  // not wrap around and end up masking nothing.
  struct Case {
    std::vector<ByteRange> secrets;
    std::string expected;
  } cases[] = {
      {{}, "91 20 05 12 34 56 78 0D EE "},
      {{{3, 4}}, "91 20 05 ** ** ** ** 0D EE "},
      {{{3, 4}, {8, 1}}, "91 20 05 ** ** ** ** 0D ** "},
      {{{3, 2}, {4, 2}}, "91 20 05 ** ** ** 78 0D EE "},                           // overlapping
      {{{7, 100}}, "91 20 05 12 34 56 78 ** ** "},                                 // past the end
      {{{9, 1}, {50, 2}}, "91 20 05 12 34 56 78 0D EE "},                          // outside
      {{{1, std::numeric_limits<size_t>::max()}}, "91 ** ** ** ** ** ** ** ** "},  // no overflow
      {{{0, 0}}, "91 20 05 12 34 56 78 0D EE "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(HexDumpMasked(frame, c.secrets), c.expected);
  }
}

TEST(HexDumpMasked, NoSecretValueSurvives) {
  const std::vector<uint8_t> frame{0x01, 0x47, 0x11, 0x47, 0x02};
  const std::string dump = HexDumpMasked(frame, {{1, 3}});
  // With 0x47 and 0x11 masked, neither "47" nor "11" may appear anywhere in the dump, including
  // across cell boundaries.
  EXPECT_EQ(dump.find("47"), std::string::npos);
  EXPECT_EQ(dump.find("11"), std::string::npos);
  EXPECT_EQ(dump.size(), HexDump(frame).size());  // columns stay aligned
}

}  // namespace
