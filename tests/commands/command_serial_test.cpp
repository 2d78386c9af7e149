/*
 * Tests the three-byte serial trailer built from a CRC-16/ARC, the check that validates a framed
 * string by it, and 7-in-8 block packing. The trailer holds the CRC's high and low bytes with bit
 * 7 stripped; its third byte carries the end marker in bits 0 and 7, CRC bit 15 in bit 6 and CRC
 * bit 7 in bit 5. Packing writes the low 7 bits of up to seven input bytes and then a collector
 * byte whose bit k is bit 7 of input k. The packing tests check the lengths, both the out-of-place
 * and the in-place paths, and the size limits.
 */
#include "driver/command/command_serial.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "driver/command/command_builders.h"
#include "hex_bytes.h"
#include "tarvo/crc16.h"

namespace {

using namespace kavrin::command;

TEST(SerialTrailer, KnownAnswer) {
  // CRC-16/ARC of the reset command to controller 5 is 0xCF10: bit 15 set,
  // bit 7 clear.
  const std::vector<uint8_t> reset = {0x91, 0x00, 0x00, 0x00, 0x11, 0x00, 0x05};
  // High byte 0xCF loses bit 7 and becomes 0x4F; low byte 0x10 is unchanged. Bit 15 set adds 0x40
  // to the marker 0x81, giving 0xC1.
  ASSERT_EQ(tarvo::Crc16Arc(reset), 0xCF10);
  EXPECT_EQ(HexText(SerialTrailer(reset)), "4F 10 C1");
  // BuildReset(5) must produce the same seven bytes as the hand-written string.
  EXPECT_EQ(HexText(SerialTrailer(BuildReset(5))), "4F 10 C1");
}

TEST(SerialTrailer, SplitsEveryCrcBit) {
  // Over many strings every combination of CRC bits 7 and 15 turns up; the
  // trailer must keep all 16 bits and stay 7-bit but for its end marker.
  std::mt19937 rng(7);
  // Indexed by CRC bit 15, then CRC bit 7.
  int seen[2][2] = {};
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> s = {kStartByte};
    // Between 4 and 43 random 7-bit bytes follow the start byte.
    const size_t n = 4 + rng() % 40;
    for (size_t k = 0; k < n; ++k) s.push_back(rng() & 0x7F);
    const uint16_t crc = tarvo::Crc16Arc(s);
    const auto t = SerialTrailer(s);
    EXPECT_LE(t[0], 0x7F);
    EXPECT_LE(t[1], 0x7F);
    EXPECT_EQ(t[2] & 0x81, 0x81);
    // No bits other than 0x80, 0x40, 0x20 and 0x01 may be set in the third byte.
    EXPECT_EQ(t[2] & ~0xE1, 0);
    const uint16_t rebuilt =
        static_cast<uint16_t>((t[0] << 8) | t[1] | ((t[2] & 0x40) << 9) | ((t[2] & 0x20) << 2));
    EXPECT_EQ(rebuilt, crc);
    ++seen[(crc >> 15) & 1][(crc >> 7) & 1];
  }
  // All four combinations must have occurred in the 400 strings.
  for (auto& row : seen)
    for (int count : row) EXPECT_GT(count, 0);
}

TEST(SerialTrailer, CheckCatchesDamage) {
  const CommandString cmd = BuildAccessLevel(4, 1000, {0x2ABC, 0x1234, 5, 0});
  std::vector<uint8_t> framed(cmd.begin(), cmd.end());
  const auto t = SerialTrailer(cmd);
  framed.insert(framed.end(), t.begin(), t.end());
  EXPECT_TRUE(HasValidSerialTrailer(framed));
  // Flipping any single bit of any byte, trailer and marker included, must make the check fail.
  for (size_t i = 0; i < framed.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto damaged = framed;
      damaged[i] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_FALSE(HasValidSerialTrailer(damaged)) << i << ":" << bit;
    }
  }
  // Three bytes and an empty span are both rejected.
  EXPECT_FALSE(HasValidSerialTrailer(std::span(framed).first(3)));
  EXPECT_FALSE(HasValidSerialTrailer({}));
}

TEST(BlockPacking, KnownAnswer) {
  // Seven inputs become 01 02 7F 04 05 06 07 plus collector 0x45, which has bits 0, 2 and 6 set
  // for 0x81, 0xFF and 0x87. The eighth input, 0x88, becomes 08 followed by collector 01.
  const std::vector<uint8_t> in = {0x81, 0x02, 0xFF, 0x04, 0x05, 0x06, 0x87, 0x88};
  std::vector<uint8_t> out(PackedLength(in.size()));
  ASSERT_EQ(Pack7in8(in, out), 10u);
  EXPECT_EQ(HexText(out), "01 02 7F 04 05 06 07 45 08 01");
  std::vector<uint8_t> back(UnpackedLength(out.size()));
  ASSERT_EQ(Unpack7in8(out, back), 8u);
  EXPECT_EQ(back, in);
}

TEST(BlockPacking, Lengths) {
  struct Case {
    size_t n, packed;
  };
  // PackedLength(n) is n plus one collector per started group of seven: 8 gives 8 + 2 = 10, and
  // 223 gives 223 + 32 = 255.
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{6, 7}, Case{7, 8}, Case{8, 10}, Case{14, 16},
                       Case{223, 255}}) {
    EXPECT_EQ(PackedLength(c.n), c.packed) << c.n;
    EXPECT_EQ(UnpackedLength(c.packed), c.n) << c.n;
  }
  // Nine bytes are one full group of eight, holding seven data bytes, plus a single byte that adds
  // none.
  EXPECT_EQ(UnpackedLength(9), 7u);  // a lone collector yields nothing
  EXPECT_EQ(UnpackedLength(1), 0u);
}

TEST(BlockPacking, RoundTripsAtEveryLengthUpToTheLimit) {
  std::mt19937 rng(11);
  // Covers every length from 0 up to kPackInputLimit - 1, which packs to 255 bytes.
  for (size_t n = 0; n < kPackInputLimit; ++n) {
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    if (n) in[n - 1] |= 0x80;  // the last group always carries a set bit 7

    std::vector<uint8_t> packed(PackedLength(n));
    ASSERT_EQ(Pack7in8(in, packed), packed.size()) << n;
    // Every packed byte, collectors included, must be 7-bit.
    for (const uint8_t b : packed) ASSERT_LE(b, 0x7F) << n;

    std::vector<uint8_t> unpacked(UnpackedLength(packed.size()));
    ASSERT_EQ(Unpack7in8(packed, unpacked), n);
    ASSERT_EQ(unpacked, in) << n;

    // In place, as the line does it: the input at the start of the buffer.
    std::vector<uint8_t> buffer(packed.size());
    std::copy(in.begin(), in.end(), buffer.begin());
    // The in-place result must equal the out-of-place one, so packing must never overwrite an
    // input byte it has not yet read.
    Pack7in8(std::span(buffer).first(n), buffer);
    ASSERT_EQ(buffer, packed) << n;
    // Unpacking in place leaves the n data bytes at the front of the buffer, which is why the
    // buffer is cut to n.
    ASSERT_EQ(Unpack7in8(buffer, buffer), n);
    buffer.resize(n);
    ASSERT_EQ(buffer, in) << n;
  }
}

// kPackInputLimit inputs throw even into 300 bytes, while one input fewer packs to exactly 255
// bytes. An output of 254 bytes throws, and so does unpacking 10 packed bytes into 7, where 8 are
// needed.
TEST(BlockPacking, LimitsAreEnforced) {
  std::vector<uint8_t> in(kPackInputLimit, 0xAA);
  std::vector<uint8_t> out(300);
  EXPECT_THROW(Pack7in8(in, out), std::length_error);
  in.resize(kPackInputLimit - 1);
  EXPECT_EQ(Pack7in8(in, out), 255u);
  std::vector<uint8_t> small(254);
  EXPECT_THROW(Pack7in8(in, small), std::length_error);
  std::vector<uint8_t> packed(10, 0);
  std::vector<uint8_t> too_small(7);
  EXPECT_THROW(Unpack7in8(packed, too_small), std::length_error);
}

}  // namespace
