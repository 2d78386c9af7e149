#pragma once
// CRC-16/ARC: polynomial 0x8005 taken bit-reversed (0xA001), initial value 0,
// no final XOR; the check value of "123456789" is 0xBB3D. Controllers carry it
// low byte first.

#include <cstdint>
#include <span>

namespace tarvo {

// The CRC of `data`, continuing from `crc` (0 for a fresh start), so a CRC
// over several pieces equals the CRC over their concatenation.
std::uint16_t Crc16Arc(std::span<const std::uint8_t> data, std::uint16_t crc = 0) noexcept;

}  // namespace tarvo
