#include "tarvo/des.h"

#include <bit>
#include <stdexcept>

namespace tarvo {
namespace {

// The standard's tables, bit positions counted from 1 at the most significant
// bit, as printed in FIPS 46-3.
constexpr std::uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};
constexpr std::uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
constexpr std::uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};
constexpr std::uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// The block function keeps both halves rotated left by one bit. In that form
// the six input bits of S-boxes 2, 4, 6 and 8 stand at bits 24, 16, 8 and 0
// of the half, and those of S-boxes 1, 3, 5 and 7 at the same places of the
// half rotated right by four more: the expansion E costs one rotation.
//
// kSp[j][v] is the round function's contribution of S-box j + 1 for its
// six-bit input v (first input bit most significant): the S-box output put in
// its place, permuted by P and rotated left by one like the halves.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables() {
  SpTables sp{};
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 0xF;
      const std::uint32_t before_p = static_cast<std::uint32_t>(kSBoxes[box][row][col])
                                     << (28 - 4 * box);
      std::uint32_t after_p = 0;
      for (int i = 0; i < 32; ++i) {
        if ((before_p >> (32 - kP[i])) & 1u) after_p |= 1u << (31 - i);
      }
      sp[box][v] = std::rotl(after_p, 1);
    }
  }
  return sp;
}

constexpr SpTables kSp = MakeSpTables();

inline std::uint32_t RoundFunction(std::uint32_t half, std::uint32_t key_odd,
                                   std::uint32_t key_even) noexcept {
  const std::uint32_t odd = std::rotr(half, 4) ^ key_odd;
  const std::uint32_t even = half ^ key_even;
  return kSp[0][(odd >> 24) & 0x3F] ^ kSp[2][(odd >> 16) & 0x3F] ^ kSp[4][(odd >> 8) & 0x3F] ^
         kSp[6][odd & 0x3F] ^ kSp[1][(even >> 24) & 0x3F] ^ kSp[3][(even >> 16) & 0x3F] ^
         kSp[5][(even >> 8) & 0x3F] ^ kSp[7][even & 0x3F];
}

// Exchanges the bits of `a` selected by `mask` << `shift` with the bits of `b`
// selected by `mask`; five such exchanges make up IP.
inline void SwapBits(std::uint32_t& a, std::uint32_t& b, int shift, std::uint32_t mask) noexcept {
  const std::uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP, leaving both halves rotated left by one.
inline void InitialPermutation(std::uint32_t& left, std::uint32_t& right) noexcept {
  SwapBits(left, right, 4, 0x0F0F0F0Fu);
  SwapBits(left, right, 16, 0x0000FFFFu);
  SwapBits(right, left, 2, 0x33333333u);
  SwapBits(right, left, 8, 0x00FF00FFu);
  right = std::rotl(right, 1);
  const std::uint32_t t = (left ^ right) & 0xAAAAAAAAu;
  left ^= t;
  right ^= t;
  left = std::rotl(left, 1);
}

// IP⁻¹ of (first, second), both rotated left by one; the exact reverse of
// InitialPermutation.
inline void FinalPermutation(std::uint32_t& first, std::uint32_t& second) noexcept {
  first = std::rotr(first, 1);
  const std::uint32_t t = (first ^ second) & 0xAAAAAAAAu;
  first ^= t;
  second ^= t;
  second = std::rotr(second, 1);
  SwapBits(second, first, 8, 0x00FF00FFu);
  SwapBits(second, first, 2, 0x33333333u);
  SwapBits(first, second, 16, 0x0000FFFFu);
  SwapBits(first, second, 4, 0x0F0F0F0Fu);
}

template <bool kDecrypt>
inline std::uint64_t Crypt(std::uint64_t block, const std::uint32_t* keys) noexcept {
  std::uint32_t left = static_cast<std::uint32_t>(block >> 32);
  std::uint32_t right = static_cast<std::uint32_t>(block);
  InitialPermutation(left, right);
  for (int round = 0; round < 16; round += 2) {
    const int a = kDecrypt ? 15 - round : round;
    const int b = kDecrypt ? 14 - round : round + 1;
    left ^= RoundFunction(right, keys[2 * a], keys[2 * a + 1]);
    right ^= RoundFunction(left, keys[2 * b], keys[2 * b + 1]);
  }
  // The output of the last round goes into IP⁻¹ with its halves exchanged.
  FinalPermutation(right, left);
  return (static_cast<std::uint64_t>(right) << 32) | left;
}

}  // namespace

std::uint64_t LoadDesBlock(const std::uint8_t* bytes) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

void StoreDesBlock(std::uint64_t block, std::uint8_t* bytes) noexcept {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<std::uint8_t>(block);
    block >>= 8;
  }
}

DesKeySchedule::DesKeySchedule() noexcept : DesKeySchedule(DesKey{}) {}

DesKeySchedule::DesKeySchedule(const DesKey& key) noexcept {
  // Made once per key, so plain bit selection is fine here.
  const std::uint64_t k = LoadDesBlock(key.data());
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | static_cast<std::uint32_t>((k >> (64 - kPc1[i])) & 1u);
    d = (d << 1) | static_cast<std::uint32_t>((k >> (64 - kPc1[28 + i])) & 1u);
  }
  constexpr std::uint32_t kMask28 = (1u << 28) - 1;
  for (int round = 0; round < 16; ++round) {
    const int s = kKeyShifts[round];
    c = ((c << s) | (c >> (28 - s))) & kMask28;
    d = ((d << s) | (d >> (28 - s))) & kMask28;
    const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;
    std::uint64_t subkey = 0;
    for (int i = 0; i < 48; ++i) subkey = (subkey << 1) | ((cd >> (56 - kPc2[i])) & 1u);
    auto group = [subkey](int g) {  // g = 1 … 8
      return static_cast<std::uint32_t>((subkey >> (48 - 6 * g)) & 0x3F);
    };
    subkeys_[2 * round] = (group(1) << 24) | (group(3) << 16) | (group(5) << 8) | group(7);
    subkeys_[2 * round + 1] = (group(2) << 24) | (group(4) << 16) | (group(6) << 8) | group(8);
  }
}

std::uint64_t DesKeySchedule::Encrypt(std::uint64_t block) const noexcept {
  return Crypt<false>(block, subkeys_.data());
}

std::uint64_t DesKeySchedule::Decrypt(std::uint64_t block) const noexcept {
  return Crypt<true>(block, subkeys_.data());
}

DesBlock DesKeySchedule::Encrypt(const DesBlock& block) const noexcept {
  DesBlock out;
  StoreDesBlock(Encrypt(LoadDesBlock(block.data())), out.data());
  return out;
}

DesBlock DesKeySchedule::Decrypt(const DesBlock& block) const noexcept {
  DesBlock out;
  StoreDesBlock(Decrypt(LoadDesBlock(block.data())), out.data());
  return out;
}

void DesCbcEncrypt(const DesKeySchedule& schedule, const DesBlock& iv,
                   std::span<std::uint8_t> data) {
  if (data.size() % 8 != 0) throw std::invalid_argument("DES-CBC: length is not a multiple of 8");
  std::uint64_t chain = LoadDesBlock(iv.data());
  for (std::size_t at = 0; at < data.size(); at += 8) {
    chain = schedule.Encrypt(LoadDesBlock(data.data() + at) ^ chain);
    StoreDesBlock(chain, data.data() + at);
  }
}

void DesCbcDecrypt(const DesKeySchedule& schedule, const DesBlock& iv,
                   std::span<std::uint8_t> data) {
  if (data.size() % 8 != 0) throw std::invalid_argument("DES-CBC: length is not a multiple of 8");
  std::uint64_t chain = LoadDesBlock(iv.data());
  for (std::size_t at = 0; at < data.size(); at += 8) {
    const std::uint64_t cipher = LoadDesBlock(data.data() + at);
    StoreDesBlock(schedule.Decrypt(cipher) ^ chain, data.data() + at);
    chain = cipher;
  }
}

}  // namespace tarvo
