/*
 * Computes CRC-16/ARC one byte at a time from a 256-entry table built at compile time.
 */
#include "tarvo/crc16.h"

#include <array>

namespace tarvo {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1u) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001u) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint16_t Crc16Arc(std::span<const std::uint8_t> data, std::uint16_t crc) noexcept {
  for (const std::uint8_t b : data)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ b) & 0xFFu]);
  return crc;
}

}  // namespace tarvo
