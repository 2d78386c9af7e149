#pragma once
// The three fixed values of frame and datagram protection. The controllers'
// firmware holds the same values; change them only together with it. Nothing
// else in the suite repeats them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrin::qnlink {

// Encrypted into every protected frame; a frame that does not decrypt to it
// was sealed with another key (or is not a frame at all).
inline constexpr std::array<std::uint8_t, 8> kCheckBlock = {0x3A, 0x91, 0x5C, 0xE7,
                                                            0x08, 0xB4, 0x6D, 0x21};

// Hides the nonce of data frames; the initial vector of discovery datagrams.
inline constexpr std::array<std::uint8_t, 8> kChainingStart = {0xC5, 0x1E, 0x72, 0xA9,
                                                               0x4F, 0x03, 0xD8, 0x66};

inline constexpr std::size_t kMixingTableSize = 1024;

// table[i] = (151 * i + 37 * (i >> 8) + 89) mod 256.
constexpr std::array<std::uint8_t, kMixingTableSize> MakeMixingTable() {
  std::array<std::uint8_t, kMixingTableSize> table{};
  for (std::size_t i = 0; i < kMixingTableSize; ++i)
    table[i] = static_cast<std::uint8_t>((151 * i + 37 * (i >> 8) + 89) % 256);
  return table;
}

// XORed over the payload of data frames, from a place the nonce selects.
inline constexpr std::array<std::uint8_t, kMixingTableSize> kMixingTable = MakeMixingTable();

}  // namespace kavrin::qnlink
