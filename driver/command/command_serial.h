#pragma once
// What the serial line adds to command strings: the CRC trailer, and the
// 7-in-8 block packing of its extended exchanges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kavrin::command {

inline constexpr size_t kSerialTrailerLength = 3;

// The three bytes that follow a command string on the serial line: the
// CRC-16/ARC of the whole string split into 7-bit bytes, then 0x81 with
// bit 6 for CRC bit 15 and bit 5 for CRC bit 7. Only the last byte has
// bits 0 and 7 both set, which is how the end of a frame is recognised.
std::array<uint8_t, kSerialTrailerLength> SerialTrailer(std::span<const uint8_t> command);

// True when `framed` is a string followed by its own correct trailer.
bool HasValidSerialTrailer(std::span<const uint8_t> framed);

// --- 7-in-8 packing: groups of up to 7 bytes become the bytes with bit 7
// cleared plus one collector byte holding their bit 7s (bit i for byte i).

// Packing takes fewer than this many bytes: the packed length of 223 bytes
// is 255, the most a one-byte length can describe.
inline constexpr size_t kPackInputLimit = 224;

constexpr size_t PackedLength(size_t n) { return 8 * (n / 7) + (n % 7 ? n % 7 + 1 : 0); }
constexpr size_t UnpackedLength(size_t n) { return 7 * (n / 8) + (n % 8 ? n % 8 - 1 : 0); }

// Packs `input` into `output` and returns the packed length. `input` may be
// the start of `output` itself (packing in place). Throws std::length_error
// when input holds kPackInputLimit bytes or more, or output is too short.
size_t Pack7in8(std::span<const uint8_t> input, std::span<uint8_t> output);

// Restores packed bytes; returns the unpacked length. `output` may be
// `input` itself. Throws std::length_error when output is too short.
size_t Unpack7in8(std::span<const uint8_t> input, std::span<uint8_t> output);

}  // namespace kavrin::command
