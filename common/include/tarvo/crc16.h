#pragma once
// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, no final
// XOR. Check value 0xBB3D for "123456789". Table-driven.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo {

uint16_t Crc16Arc(std::span<const uint8_t> data, uint16_t crc = 0);

}  // namespace tarvo
