/*
 * Protects data frames, Ethernet-controller datagrams and discovery datagrams under one DES key
 * schedule, and makes the keys, packed passwords and nonces this needs. Sending runs Protect, then
 * PadDataFrame, then Seal; Seal masks the payload with the plain nonce before it writes the
 * encrypted nonce and check block. Receiving runs Check, then OpenHeader, then RestoreFrame, which
 * unmasks the payload again with the recovered nonce. Discovery datagrams use plain DES-CBC over
 * everything after byte 0, with the check block as the first plain block.
 */
#include "driver/qnframe/protection.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "driver/qnframe/protection_constants.h"

namespace kavrin::qnlink {
namespace {

constexpr std::size_t kNonceAt = 1;
constexpr std::size_t kCheckAt = 9;

// Byte 0 becomes the least significant byte.
std::uint64_t LoadLittle64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLittle32(std::uint32_t v, std::uint8_t* p) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Byte 0 becomes the most significant byte, the opposite of LoadLittle64.
constexpr std::uint64_t BigEndian64(const std::array<std::uint8_t, 8>& b) {
  std::uint64_t v = 0;
  for (const std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

constexpr std::uint64_t kCheckBlockValue = BigEndian64(kCheckBlock);
constexpr std::uint64_t kChainingStartValue = BigEndian64(kChainingStart);

}  // namespace

FrameKey DeriveFrameKey(std::uint64_t pass, std::uint64_t default_pass) noexcept {
  FrameKey key;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<std::uint8_t>(pass >> (8 * i));
    // Example: for a non-default password, byte 0x81 becomes 0x02.
    key[i] = pass == default_pass ? byte : static_cast<std::uint8_t>(byte << 1);
  }
  return key;
}

bool PackPassword(std::string_view text, std::uint64_t& out) {
  if (text.size() > 8) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    v |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  out = v;
  return true;
}

Nonce MakeNonce(std::uint32_t first, std::uint32_t second) noexcept {
  Nonce n;
  StoreLittle32(first & 0x7FFFFFFFu, n.data());
  StoreLittle32(second & 0x7FFFFFFFu, n.data() + 4);
  return n;
}

Nonce DrawSystemNonce() {
  std::uint32_t words[2];
  auto* out = reinterpret_cast<unsigned char*>(words);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or fail with EINTR, so the loop retries until all
  // 8 bytes are filled.
  while (got < sizeof words) {
    const ssize_t r = getrandom(out + got, sizeof words - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(r);
  }
  return MakeNonce(words[0], words[1]);
}

std::size_t PaddedFrameSize(std::size_t n) noexcept {
  if (n == 0) return 1;
  // Example: 18 bytes become 25 and 17 stay 17, because only the bytes after the flag are rounded
  // up to whole 8-byte blocks.
  return 1 + ((n - 1 + 7) / 8) * 8;
}

void PadDataFrame(std::vector<std::uint8_t>& frame) {
  if (frame.size() < kProtectionHeaderSize)
    throw std::invalid_argument("data frame shorter than its protection header");
  const std::size_t target = PaddedFrameSize(frame.size());
  frame.reserve(target);
  // Each appended byte copies the payload byte as many places back as the
  // payload is long, so a short payload repeats.
  for (std::size_t k = 0; frame.size() < target; ++k) {
    // Each index reaches at most one place past the bytes already present, so earlier appends are
    // read back and the payload repeats cyclically. Example: an 18-byte frame gets its single
    // payload byte seven times.
    const std::uint8_t b = frame[kProtectionHeaderSize + k];
    frame.push_back(b);
  }
}

// The payload mask is its own inverse: the mixing table bytes and the rotating
// nonce are XORed in one pass.
void FrameCipher::UnmaskPayload(std::span<std::uint8_t> frame, const Nonce& nonce) {
  if (frame.size() <= kProtectionHeaderSize) return;
  // Example: nonce bytes 0x10 and 0x05 give a start of (16 + 1280) mod 1024 = 272. nonce[2] is the
  // stride.
  std::uint32_t start = (nonce[0] + 256u * nonce[1]) % kMixingTableSize;
  const std::uint32_t step = nonce[2];
  std::uint32_t acc = 0;
  std::uint64_t rotating = LoadLittle64(nonce.data());
  std::uint8_t* p = frame.data() + kProtectionHeaderSize;
  std::size_t left = frame.size() - kProtectionHeaderSize;
  while (left > 0) {
    const std::size_t chunk = left < 8 ? left : 8;
    for (std::size_t j = 0; j < chunk; ++j) {
      p[j] ^= static_cast<std::uint8_t>(rotating >> (8 * j)) ^
              kMixingTable[(start + acc) % kMixingTableSize];
      acc += step;
      // When the stride counter reaches the table size, it restarts at 0 and the base index moves
      // up by one. A stride of 0 keeps reading the same entry.
      if (acc >= kMixingTableSize) {
        acc = 0;
        ++start;
      }
    }
    // The nonce part of the mask rotates one bit per 8 payload bytes.
    rotating = std::rotl(rotating, 1);
    p += chunk;
    left -= chunk;
  }
}

void FrameCipher::Seal(std::span<std::uint8_t> frame, const Nonce& nonce) const {
  if (frame.size() < kProtectionHeaderSize)
    throw std::invalid_argument("data frame shorter than its protection header");
  // Masking comes first because it needs the plain nonce, which the header then replaces.
  UnmaskPayload(frame, nonce);
  frame[0] = 0;
  const std::uint64_t e1 =
      schedule_.Encrypt(tarvo::LoadDesBlock(nonce.data()) ^ kChainingStartValue);
  tarvo::StoreDesBlock(e1, frame.data() + kNonceAt);
  tarvo::StoreDesBlock(schedule_.Encrypt(kCheckBlockValue ^ e1), frame.data() + kCheckAt);
}

std::vector<std::uint8_t> FrameCipher::Protect(std::vector<std::uint8_t> frame,
                                               const Nonce& nonce) const {
  PadDataFrame(frame);
  Seal(frame, nonce);
  return frame;
}

std::optional<Nonce> FrameCipher::OpenHeader(std::span<const std::uint8_t> frame) const {
  if (frame.size() < kProtectionHeaderSize) return std::nullopt;
  const std::uint64_t e1 = tarvo::LoadDesBlock(frame.data() + kNonceAt);
  // Reverses Seal's second step: this gives back the check block only under the key that sealed
  // the frame.
  const std::uint64_t check = schedule_.Decrypt(tarvo::LoadDesBlock(frame.data() + kCheckAt)) ^ e1;
  if (check != kCheckBlockValue) return std::nullopt;
  Nonce nonce;
  tarvo::StoreDesBlock(schedule_.Decrypt(e1) ^ kChainingStartValue, nonce.data());
  return nonce;
}

void FrameCipher::RestoreFrame(std::span<std::uint8_t> frame, const Nonce& nonce) {
  if (frame.size() < kProtectionHeaderSize)
    throw std::invalid_argument("data frame shorter than its protection header");
  // The plain nonce and check block replace their encrypted forms before the payload is unmasked.
  std::memcpy(frame.data() + kNonceAt, nonce.data(), nonce.size());
  std::memcpy(frame.data() + kCheckAt, kCheckBlock.data(), kCheckBlock.size());
  UnmaskPayload(frame, nonce);
}

bool FrameCipher::Check(std::span<std::uint8_t> frame) const {
  const auto nonce = OpenHeader(frame);
  if (!nonce) return false;
  RestoreFrame(frame, *nonce);
  return true;
}

std::vector<std::uint8_t> FrameCipher::ProtectDiscovery(std::vector<std::uint8_t> datagram) const {
  // A datagram shorter than 9 bytes is zero-extended first. In a longer one, bytes 1 … 8 are
  // overwritten by the check block.
  if (datagram.size() < 1 + kCheckBlock.size()) datagram.resize(1 + kCheckBlock.size(), 0);
  std::memcpy(datagram.data() + 1, kCheckBlock.data(), kCheckBlock.size());
  datagram.resize(PaddedFrameSize(datagram.size()), 0);
  tarvo::DesCbcEncrypt(schedule_, kChainingStart, std::span(datagram).subspan(1));
  return datagram;
}

bool FrameCipher::CheckDiscovery(std::span<std::uint8_t> datagram) const {
  if (datagram.size() < 1 + kCheckBlock.size() || (datagram.size() - 1) % 8 != 0) return false;
  // The first block alone decides; the rest is decrypted only for a match.
  const std::uint64_t first = tarvo::LoadDesBlock(datagram.data() + 1);
  // This is CBC's first plain block, so a wrong key is rejected without changing the datagram.
  if ((schedule_.Decrypt(first) ^ kChainingStartValue) != kCheckBlockValue) return false;
  tarvo::DesCbcDecrypt(schedule_, kChainingStart, datagram.subspan(1));
  return true;
}

}  // namespace kavrin::qnlink
