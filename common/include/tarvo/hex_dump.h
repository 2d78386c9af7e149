#pragma once
// Hexadecimal dumps for traffic logs: every byte as two upper-case hex
// digits, high nibble first, followed by one blank ("91 0A FF ").
//
// The masked form hides secrets (PIN codes, passwords, keys) that travel in
// frames: each masked byte is written as "** ", so columns stay aligned and
// the frame length stays visible, but the value never reaches a log.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

// What a log writes in place of a secret byte, or of a secret value.
inline constexpr std::string_view kMaskedText = "**";

std::string HexDump(std::span<const uint8_t> bytes);

// A number as "0x" and upper-case hexadecimal digits, without leading zeros
// ("0x7", "0x8000000000000001").
std::string HexNumber(uint64_t value);

// A run of bytes inside a frame: `length` bytes from `offset`. Ranges may
// overlap or reach past the end; only bytes inside the frame are affected.
struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
};

std::string HexDumpMasked(std::span<const uint8_t> bytes, std::span<const ByteRange> secrets);
inline std::string HexDumpMasked(std::span<const uint8_t> bytes,
                                 std::initializer_list<ByteRange> secrets) {
  return HexDumpMasked(bytes, std::span<const ByteRange>(secrets.begin(), secrets.size()));
}

}  // namespace tarvo
