#pragma once
// Protection of network-controller frames, Ethernet-controller datagrams and
// discovery datagrams, keyed by the driver password. Pure: bytes in, bytes
// out; the nonce comes from an injectable source.
//
// Data frame (requests, answers, Ethernet-controller datagrams):
//   byte 0       flag, 0
//   bytes 1 … 8  the nonce, DES-encrypted after XOR with kChainingStart (E1)
//   bytes 9 … 16 kCheckBlock XOR E1, DES-encrypted
//   bytes 17 …   payload, XORed with the mixing table from a place the nonce
//                picks and, per 8-byte step, with the nonce rotated one more
//                bit left each step
// Requests and datagrams are padded first (PadDataFrame); answers go as they
// are, their length being given by their header.
//
// Discovery datagram: byte 0 the type, bytes 1 … 8 kCheckBlock, then the
// payload, zero-padded to 1 + 8k bytes; bytes 1 … end DES-CBC encrypted with
// kChainingStart as the initial vector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/des.h"

namespace kavrin::qnlink {

using FrameKey = tarvo::DesKey;

// The frame key of a password: its 8 bytes, least significant first. For the
// controllers' built-in default password they are used as they are; for any
// other password each byte is shifted left by one bit (its top bit lost), so
// passwords differing only in top bits share a key.
FrameKey DeriveFrameKey(std::uint64_t pass, std::uint64_t default_pass) noexcept;

// The controllers' factory password, "bimqaroz" read as a little-endian
// number: the default of the driver's DefaultPass setting.
inline constexpr std::uint64_t kFactoryPass = 0x7A6F7261716D6962ull;

// A password of up to eight characters as the number the key is made from,
// first character least significant; false (and `out` untouched) when longer.
bool PackPassword(std::string_view text, std::uint64_t& out);

// The 8 plain nonce bytes of a data frame.
using Nonce = std::array<std::uint8_t, 8>;

// Two 31-bit numbers (higher bits are dropped), each little-endian, `first`
// in bytes 0 … 3: the nonce format the controllers expect.
Nonce MakeNonce(std::uint32_t first, std::uint32_t second) noexcept;

// Where nonces come from; tests inject fixed ones.
using NonceSource = std::function<Nonce()>;
// A fresh nonce from the operating system's random source (getrandom).
// Throws std::system_error when the source fails.
Nonce DrawSystemNonce();

// Flag, encrypted nonce, encrypted check block.
inline constexpr std::size_t kProtectionHeaderSize = 17;

// The size a data frame of n bytes has after padding: n − 1 rounded up to a
// multiple of 8, plus 1.
std::size_t PaddedFrameSize(std::size_t n) noexcept;

// Pads in place by repeating payload bytes (from offset 17) at the end until
// size − 1 is a multiple of 8. A 23-byte request becomes 25 bytes; 25 stays.
// Requires size >= 17 (std::invalid_argument otherwise); a payload shorter
// than the padding is repeated as often as needed.
void PadDataFrame(std::vector<std::uint8_t>& frame);

// A key with its DES schedule; a plain value, one per link.
class FrameCipher {
 public:
  explicit FrameCipher(const FrameKey& key) : key_(key), schedule_(key) {}

  const FrameKey& key() const { return key_; }

  // Pads and seals a request or datagram; returns the bytes to send.
  std::vector<std::uint8_t> Protect(std::vector<std::uint8_t> frame, const Nonce& nonce) const;
  // The same with a nonce drawn from `nonces`.
  std::vector<std::uint8_t> Protect(std::vector<std::uint8_t> frame,
                                    const NonceSource& nonces) const {
    return Protect(std::move(frame), nonces());
  }

  // Seals `frame` in place exactly as long as it is (no padding): an answer.
  // Bytes 0 … 16 are overwritten. Requires size >= 17 (std::invalid_argument).
  void Seal(std::span<std::uint8_t> frame, const Nonce& nonce) const;

  // Checks a received data frame and, when its check block matches, restores
  // it in place (bytes 1 … 8 become the plain nonce, 9 … 16 the check block)
  // and returns true. A frame of 16 bytes or fewer, or sealed with another
  // key, gives false and is left as it was.
  bool Check(std::span<std::uint8_t> frame) const;

  // For readers that see a frame before all of it has arrived: the plain
  // nonce when bytes 1 … 16 of `frame` (at least 17 bytes) pass the check.
  std::optional<Nonce> OpenHeader(std::span<const std::uint8_t> frame) const;
  // Restores payload bytes [17, frame.size()) in place, given the plain nonce.
  // Works on any prefix of a frame; unmasking the same prefix twice undoes it.
  static void UnmaskPayload(std::span<std::uint8_t> frame, const Nonce& nonce);
  // What Check does once the header passed: the plain nonce and check block
  // into bytes 1 … 16, the payload unmasked. `frame` has at least 17 bytes.
  static void RestoreFrame(std::span<std::uint8_t> frame, const Nonce& nonce);

  // Discovery datagrams. Protect: byte 0 is the type; bytes 1 … 8 are set
  // to the check block (the datagram is first extended to 9 bytes if
  // shorter); zero padding to 1 + 8k bytes; CBC over bytes 1 … end.
  std::vector<std::uint8_t> ProtectDiscovery(std::vector<std::uint8_t> datagram) const;
  // Check: size − 1 a positive multiple of 8 and, after CBC decryption,
  // bytes 1 … 8 equal to the check block; then the datagram is left
  // decrypted in place and true returned. Otherwise false, bytes unchanged.
  bool CheckDiscovery(std::span<std::uint8_t> datagram) const;

  // The DES primitive under this key, for tests and benchmarks.
  const tarvo::DesKeySchedule& schedule() const { return schedule_; }

 private:
  FrameKey key_;
  tarvo::DesKeySchedule schedule_;
};

}  // namespace kavrin::qnlink
