#pragma once
// A network controller's side of the exchange, built from the frame codec:
// opens requests and seals answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"

namespace tcplink_test {

inline constexpr std::uint64_t kPass = 0x1122334455667788;

inline kavrin::qnlink::FrameKey TestKey() { return kavrin::qnlink::DeriveFrameKey(kPass, 0); }

inline kavrin::qnlink::NonceSource CountingNonces() {
  auto n = std::make_shared<std::uint32_t>(0);
  return [n] {
    const std::uint32_t k = ++*n;
    return kavrin::qnlink::MakeNonce(k * 2654435761u, k + 3);
  };
}

struct Request {
  kavrin::qnlink::RequestHeader header;
  std::vector<std::uint8_t> data;
};

// Checks and reads a sealed request; empty when it does not check.
inline std::optional<Request> OpenRequest(const kavrin::qnlink::FrameCipher& cipher,
                                          std::vector<std::uint8_t> sealed) {
  if (!cipher.Check(sealed)) return std::nullopt;
  const auto parsed = kavrin::qnlink::ParseRequest(sealed);
  if (!parsed) return std::nullopt;
  return Request{parsed->header, {parsed->data.begin(), parsed->data.end()}};
}

struct AnswerPlan {
  std::uint8_t cmd_id = 0;
  std::uint8_t cmd_no = 0;
  std::uint8_t result = 1;
  std::uint8_t msg_id = 0;
  std::uint64_t online_mask = 0;
  std::uint64_t device_mask = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> messages;
  std::vector<std::uint8_t> qn_messages;
  std::uint16_t qn_msg_count = 0;
  std::uint16_t msg_count = 0;
};

// The status block of a QN running the default line setup (speed code 13,
// everything else 0) with that device mask and online set.
inline kavrin::qnlink::StatusBlock Status(std::uint64_t online_mask, std::uint64_t device_mask) {
  kavrin::qnlink::StatusBlock b;
  b.bytes[0] = 13;
  kavrin::qnlink::WriteLe64(b.bytes, 2, device_mask);
  kavrin::qnlink::WriteLe64(b.bytes, 10, online_mask);
  return b;
}

inline std::vector<std::uint8_t> SealedAnswer(const kavrin::qnlink::FrameCipher& cipher,
                                              const AnswerPlan& a, std::uint32_t nonce = 7) {
  kavrin::qnlink::AnswerHeader h;
  h.a_cmd_id = a.cmd_id;
  h.cmd_no = a.cmd_no;
  h.cmd_result = a.result;
  h.msg_id = a.msg_id;
  h.msg_count = a.msg_count;
  h.qn_msg_count = a.qn_msg_count;
  h.mac = {1, 2, 3, 4, 5, 6};
  h.status = Status(a.online_mask, a.device_mask);
  auto frame = kavrin::qnlink::EncodeAnswer(h, a.data, a.messages, a.qn_messages);
  cipher.Seal(frame, kavrin::qnlink::MakeNonce(nonce * 40503u, nonce + 11));
  return frame;
}

// The answer to `r` with that online set.
inline AnswerPlan AnswerTo(const Request& r, std::uint64_t online_mask = 0,
                           std::uint64_t device_mask = 0) {
  AnswerPlan a;
  a.device_mask = device_mask;
  a.cmd_id = r.header.cmd_id;
  a.cmd_no = r.header.cmd_no;
  a.online_mask = online_mask;
  return a;
}

// One controller message: 0x91 … end byte 0x81.
inline std::vector<std::uint8_t> Message(std::uint8_t addr, std::uint8_t code) {
  return {0x91, 0x01, addr, 0x00, code, 0x05, 0x06, 0x07, 0x81};
}

}  // namespace tcplink_test
