#pragma once
// The network controller's wire as tests build and read it, on the driver's
// own codec: passwords and the ciphers they give, repeatable nonces, answers
// built and sealed as a controller sends them, requests and answers read
// back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"
#include "driver/qnframe/protection.h"

namespace testsupport {

// ---------------------------------------------------------------- passwords

// A password of the tests' own, not the factory one.
inline constexpr std::uint64_t kTestPass = 0x1122334455667788;

// A password from its text (up to eight characters), as the settings pack it.
inline std::uint64_t PackedPass(std::string_view text) {
  std::uint64_t pass = 0;
  EXPECT_TRUE(kavrin::qnlink::PackPassword(text, pass)) << text;
  return pass;
}

// The frame key for that password, the factory one being the default.
inline kavrin::qnlink::FrameKey FrameKeyFor(std::uint64_t pass = kavrin::qnlink::kFactoryPass) {
  return kavrin::qnlink::DeriveFrameKey(pass, kavrin::qnlink::kFactoryPass);
}
inline kavrin::qnlink::FrameCipher CipherFor(std::uint64_t pass = kavrin::qnlink::kFactoryPass) {
  return kavrin::qnlink::FrameCipher(FrameKeyFor(pass));
}

// ---------------------------------------------------------------- nonces

// The n-th nonce of a test: the same n gives the same nonce, so sealed frames
// are the same on every run.
inline kavrin::qnlink::Nonce TestNonce(std::uint32_t n) {
  return kavrin::qnlink::MakeNonce(n * 2654435761u, n + 3);
}
inline kavrin::qnlink::NonceSource CountingNonces() {
  auto n = std::make_shared<std::uint32_t>(0);
  return [n] { return TestNonce(++*n); };
}

// ---------------------------------------------------------------- answers

// An answer header as a controller fills it: done (result 1), command 130.
inline kavrin::qnlink::AnswerHeader AnswerHeaderFor(std::uint8_t cmd_id, std::uint8_t msg_id = 1) {
  kavrin::qnlink::AnswerHeader h;
  h.a_cmd_id = cmd_id;
  h.cmd_result = 1;
  h.msg_id = msg_id;
  h.cmd_no = 130;
  return h;
}

inline std::vector<std::uint8_t> PlainAnswer(const kavrin::qnlink::AnswerHeader& h,
                                             std::span<const std::uint8_t> data = {},
                                             std::span<const std::uint8_t> messages = {},
                                             std::span<const std::uint8_t> qn_messages = {}) {
  return kavrin::qnlink::EncodeAnswer(h, data, messages, qn_messages);
}

// A plain frame sealed with the n-th nonce, as it travels.
inline std::vector<std::uint8_t> Sealed(const kavrin::qnlink::FrameCipher& cipher,
                                        std::vector<std::uint8_t> plain, std::uint32_t n = 1) {
  cipher.Seal(plain, TestNonce(n));
  return plain;
}

// The status block of a network controller running the default line setup
// (speed code 13, everything else 0) with that device mask and online set.
inline kavrin::qnlink::StatusBlock Status(std::uint64_t online_mask, std::uint64_t device_mask) {
  kavrin::qnlink::StatusBlock b;
  b.bytes[0] = 13;
  kavrin::qnlink::WriteLe64(b.bytes, 2, device_mask);
  kavrin::qnlink::WriteLe64(b.bytes, 10, online_mask);
  return b;
}

// A whole answer described by its values.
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

inline std::vector<std::uint8_t> SealedAnswer(const kavrin::qnlink::FrameCipher& cipher,
                                              const AnswerPlan& a, std::uint32_t n = 7) {
  kavrin::qnlink::AnswerHeader h;
  h.a_cmd_id = a.cmd_id;
  h.cmd_no = a.cmd_no;
  h.cmd_result = a.result;
  h.msg_id = a.msg_id;
  h.msg_count = a.msg_count;
  h.qn_msg_count = a.qn_msg_count;
  h.mac = {1, 2, 3, 4, 5, 6};
  h.status = Status(a.online_mask, a.device_mask);
  return Sealed(cipher, PlainAnswer(h, a.data, a.messages, a.qn_messages), n);
}

// One controller message: 0x91 … end byte 0x81.
inline std::vector<std::uint8_t> ControllerMessage(std::uint8_t addr, std::uint8_t code) {
  return {0x91, 0x01, addr, 0x00, code, 0x05, 0x06, 0x07, 0x81};
}

// An answer read back, its messages cut as the driver cuts them.
struct Answer {
  kavrin::qnlink::AnswerHeader header;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> messages;     // controller message area
  std::vector<std::uint8_t> qn_messages;  // network controller message area
  kavrin::qnlink::AnswerMessages cut;
};

// Reads one plain answer frame; all empty when it does not parse.
inline Answer ReadAnswer(std::span<const std::uint8_t> frame) {
  const auto parsed = kavrin::qnlink::ParseAnswer(frame);
  Answer a;
  if (!parsed) return a;
  a.header = parsed->header;
  a.data.assign(parsed->answer_data.begin(), parsed->answer_data.end());
  a.messages.assign(parsed->messages.begin(), parsed->messages.end());
  a.qn_messages.assign(parsed->qn_messages.begin(), parsed->qn_messages.end());
  a.cut = kavrin::qnlink::ExtractMessages(*parsed);
  return a;
}

// ---------------------------------------------------------------- requests

struct Request {
  kavrin::qnlink::RequestHeader header;
  std::vector<std::uint8_t> data;
};

// Reads one plain request frame; empty when it does not parse.
inline std::optional<Request> ReadRequest(std::span<const std::uint8_t> frame) {
  const auto parsed = kavrin::qnlink::ParseRequest(frame);
  if (!parsed) return std::nullopt;
  return Request{parsed->header, {parsed->data.begin(), parsed->data.end()}};
}

// Checks and reads a sealed request; empty when it does not check.
inline std::optional<Request> OpenRequest(const kavrin::qnlink::FrameCipher& cipher,
                                          std::vector<std::uint8_t> sealed) {
  if (!cipher.Check(sealed)) return std::nullopt;
  return ReadRequest(sealed);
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

}  // namespace testsupport
