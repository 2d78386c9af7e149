#pragma once
// DES (FIPS 46-3) on single 8-byte blocks, the one block cipher of the suite.
//
// Blocks and keys are byte sequences in the standard's order: byte 0 holds
// bits 1 … 8, so a block read as a big-endian 64-bit number is the standard's
// bit string. The low bit of each key byte is the parity bit and is ignored.
//
// A DesKeySchedule is a plain value: every user (each link, each emulated
// controller) keeps its own, there is no shared cache and nothing to lock.
// The block function works on two 32-bit halves with combined
// S-box/permutation tables built at compile time; no bit loops.
//
// Modes are left to the callers (the frame protection builds its own), except
// CBC, which discovery datagrams use as is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo {

using DesBlock = std::array<std::uint8_t, 8>;
using DesKey = std::array<std::uint8_t, 8>;

class DesKeySchedule {
 public:
  // The schedule of the all-zero key.
  DesKeySchedule() noexcept;
  explicit DesKeySchedule(const DesKey& key) noexcept;

  // One block; `block` read as a big-endian number (byte 0 most significant).
  std::uint64_t Encrypt(std::uint64_t block) const noexcept;
  std::uint64_t Decrypt(std::uint64_t block) const noexcept;

  DesBlock Encrypt(const DesBlock& block) const noexcept;
  DesBlock Decrypt(const DesBlock& block) const noexcept;

  // Two schedules are equal when they came from keys equal but for parity.
  bool operator==(const DesKeySchedule&) const = default;

 private:
  // Per round two words: the subkey groups for S-boxes 1, 3, 5, 7 and for
  // 2, 4, 6, 8, each six bits at bit 24, 16, 8 and 0.
  std::array<std::uint32_t, 32> subkeys_{};
};

// Big-endian load and store of a block, for callers that work on numbers.
std::uint64_t LoadDesBlock(const std::uint8_t* bytes) noexcept;
void StoreDesBlock(std::uint64_t block, std::uint8_t* bytes) noexcept;

// CBC over whole blocks, in place. `data.size()` must be a multiple of 8
// (std::invalid_argument otherwise).
void DesCbcEncrypt(const DesKeySchedule& schedule, const DesBlock& iv,
                   std::span<std::uint8_t> data);
void DesCbcDecrypt(const DesKeySchedule& schedule, const DesBlock& iv,
                   std::span<std::uint8_t> data);

}  // namespace tarvo
