#pragma once
// Builders for answer frames as a controller would send them.

#include <cstdint>
#include <span>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"

namespace qnframe_test {

inline constexpr std::uint64_t kDefaultPass = 0x7A6F7261716D6962;

inline kavrin::qnlink::FrameCipher DefaultCipher() {
  return kavrin::qnlink::FrameCipher(kavrin::qnlink::DeriveFrameKey(kDefaultPass, kDefaultPass));
}

inline kavrin::qnlink::AnswerHeader Header(std::uint8_t cmd_id, std::uint8_t msg_id = 1) {
  kavrin::qnlink::AnswerHeader h;
  h.a_cmd_id = cmd_id;
  h.cmd_result = 1;
  h.msg_id = msg_id;
  h.cmd_no = 130;
  return h;
}

// A plain answer frame.
inline std::vector<std::uint8_t> PlainAnswer(const kavrin::qnlink::AnswerHeader& h,
                                             std::span<const std::uint8_t> data = {},
                                             std::span<const std::uint8_t> messages = {},
                                             std::span<const std::uint8_t> qn_messages = {}) {
  return kavrin::qnlink::EncodeAnswer(h, data, messages, qn_messages);
}

// The same frame sealed, as it travels.
inline std::vector<std::uint8_t> SealedAnswer(const kavrin::qnlink::FrameCipher& cipher,
                                              std::vector<std::uint8_t> plain,
                                              std::uint32_t nonce_seed = 1) {
  cipher.Seal(plain, kavrin::qnlink::MakeNonce(nonce_seed * 2654435761u, nonce_seed + 17));
  return plain;
}

// Overwrites a 16-bit size field of a plain frame (to forge bad headers).
inline void SetLe16(std::vector<std::uint8_t>& frame, std::size_t at, std::uint16_t v) {
  frame[at] = static_cast<std::uint8_t>(v);
  frame[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace qnframe_test
