/*
 * Computes the three-byte CRC trailer that ends a command string on the serial line, checks a
 * received frame against it, and converts bytes to and from 7-in-8 packed blocks. Both conversions
 * can run in place. Packing walks the groups from last to first, and unpacking from first to last,
 * so no input byte is overwritten before it is read.
 */
#include "driver/command/command_serial.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tarvo/crc16.h"

namespace kavrin::command {

std::array<uint8_t, kSerialTrailerLength> SerialTrailer(std::span<const uint8_t> command) {
  const uint16_t crc = tarvo::Crc16Arc(command);
  // Example: CRC 0x8081 gives 0x00 (bits 8 … 14), 0x01 (bits 0 … 6) and 0x81 | 0x40 | 0x20 = 0xE1,
  // since CRC bits 15 and 7 are both set.
  uint8_t last = 0x81;
  if (crc & 0x8000) last |= 0x40;
  if (crc & 0x0080) last |= 0x20;
  return {static_cast<uint8_t>((crc >> 8) & 0x7F), static_cast<uint8_t>(crc & 0x7F), last};
}

bool HasValidSerialTrailer(std::span<const uint8_t> framed) {
  // A frame must hold at least one body byte, so a lone trailer is rejected.
  if (framed.size() <= kSerialTrailerLength) return false;
  const auto body = framed.first(framed.size() - kSerialTrailerLength);
  const auto trailer = SerialTrailer(body);
  const auto got = framed.last(kSerialTrailerLength);
  return got[0] == trailer[0] && got[1] == trailer[1] && got[2] == trailer[2];
}

size_t Pack7in8(std::span<const uint8_t> input, std::span<uint8_t> output) {
  const size_t n = input.size();
  if (n >= kPackInputLimit)
    throw std::length_error("7-in-8 packing takes fewer than 224 bytes, got " + std::to_string(n));
  const size_t packed = PackedLength(n);
  if (output.size() < packed)
    throw std::length_error("7-in-8 packing needs " + std::to_string(packed) + " bytes of room");
  // Last group first, and each group from its end, so that packing in place
  // never overwrites an input byte before it has been read.
  const size_t groups = (n + 6) / 7;
  // Example: 10 input bytes give two groups and PackedLength 12. Group 1 writes bytes 8 … 10 and
  // its collector at 11. Group 0 then writes bytes 0 … 6 and its collector at 7.
  for (size_t g = groups; g-- > 0;) {
    const size_t first = 7 * g;
    const size_t count = std::min<size_t>(7, n - first);
    uint8_t collector = 0;
    for (size_t i = 0; i < count; ++i)
      if (input[first + i] & 0x80) collector |= static_cast<uint8_t>(1u << i);
    // The collector sits right after the group's data, so a short last group takes count + 1
    // bytes.
    output[8 * g + count] = collector;
    for (size_t i = count; i-- > 0;) output[8 * g + i] = input[first + i] & 0x7F;
  }
  return packed;
}

size_t Unpack7in8(std::span<const uint8_t> input, std::span<uint8_t> output) {
  const size_t n = input.size();
  const size_t unpacked = UnpackedLength(n);
  if (output.size() < unpacked)
    throw std::length_error("7-in-8 unpacking needs " + std::to_string(unpacked) +
                            " bytes of room");
  // First group first: output positions never run ahead of input ones.
  for (size_t first = 0; first < n; first += 8) {
    const size_t count = std::min<size_t>(8, n - first);
    // The collector is the last byte of each packed group of up to 8. A trailing group of one byte
    // holds only a collector and yields no output, matching UnpackedLength.
    const uint8_t collector = input[first + count - 1];
    // Group g of the packed input starts unpacked output at 7 × g.
    const size_t to = first / 8 * 7;
    for (size_t i = 0; i + 1 < count; ++i) {
      const uint8_t high = (collector >> i) & 1 ? 0x80 : 0x00;
      output[to + i] = static_cast<uint8_t>((input[first + i] & 0x7F) | high);
    }
  }
  return unpacked;
}

}  // namespace kavrin::command
