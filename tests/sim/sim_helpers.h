#pragma once
// The driver's side of an exchange with the emulated network controller,
// built from the driver's own codec: requests numbered and sealed as the
// driver does, answers read with its reassembler and message cutter.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/reassembler.h"
#include "driver/qnframe/request_data.h"
#include "qn_wire.h"
#include "sim/qn.h"

namespace sim_test {

namespace q = kavrin::qnlink;
using tarvo::sim::Millis;

using kavrin::qnlink::kFactoryPass;
using testsupport::Answer;
using testsupport::ReadAnswer;

// 9 March 2025 14:05:00, the emulated wall clock at time 0.
inline constexpr tarvo::CivilTime kStart{2025, 3, 9, 14, 5, 0};

// A network with three controllers: 1 (two doors, four readers, four
// inputs, two outputs, two partitions), 2 (a turnstile and a gate, two
// readers) and 5 (type 10, inputs, outputs and partitions).
inline tarvo::sim::QnOptions SmallSite() {
  tarvo::sim::QnOptions o;
  o.network = 1;
  o.password = kFactoryPass;
  o.default_password = kFactoryPass;
  o.civil_at_zero = tarvo::CivilSeconds(kStart);
  o.line.baud_rate = 38400;
  o.line.max_err_count = 7;
  tarvo::sim::ControllerConfig c1;
  c1.address = 1;
  c1.doors = {3, 3};
  c1.readers = 4;
  c1.inputs = 4;
  c1.outputs = 2;
  c1.partitions = 2;
  tarvo::sim::ControllerConfig c2;
  c2.address = 2;
  c2.doors = {22, 4};
  c2.readers = 2;
  tarvo::sim::ControllerConfig c5;
  c5.address = 5;
  c5.type = 10;
  c5.inputs = 3;
  c5.outputs = 9;
  c5.partitions = 2;
  o.controllers = {c1, c2, c5};
  o.line.device_mask = 0b10011;
  return o;
}

class DriverSide {
 public:
  explicit DriverSide(tarvo::sim::EmulatedQn& qn, uint64_t password = kFactoryPass, int network = 1)
      : qn_(qn), cipher_(testsupport::CipherFor(password)), network_(network) {}

  void Connect(Millis now) {
    qn_.Connect(now);
    rx_.Clear();
    ack_ = q::kNoMessageId;
  }

  // The plain request, numbered as the driver numbers it.
  std::vector<uint8_t> Plain(uint8_t cmd_id, std::span<const uint8_t> data = {}) {
    q::RequestHeader h;
    h.ack_msg_id = ack_;
    h.cmd_id = cmd_id;
    h.mm_addr = q::QnMmAddr(network_);
    if (cmd_id == q::cmd::kControl)
      h.cmd_no = numbers_.NextControl();
    else if (cmd_id >= 2 && cmd_id <= 4)
      h.cmd_no = numbers_.NextInit();
    else
      h.cmd_no = numbers_.NextAutomatic();
    ack_ = q::kNoMessageId;
    last_cmd_id_ = cmd_id;
    return q::EncodeRequest(h, data);
  }

  // The request as the driver sends it: padded and sealed.
  std::vector<uint8_t> Build(uint8_t cmd_id, std::span<const uint8_t> data = {}) {
    return cipher_.Protect(Plain(cmd_id, data), NextNonce());
  }

  // Pads and seals a plain request (after a test changed it).
  std::vector<uint8_t> Protect(std::vector<uint8_t> plain) {
    return cipher_.Protect(std::move(plain), NextNonce());
  }

  // Seals without padding.
  std::vector<uint8_t> Seal(std::vector<uint8_t> plain) {
    cipher_.Seal(plain, NextNonce());
    return plain;
  }

  // Feeds bytes and takes what the emulator writes by `now`.
  std::vector<Answer> Send(std::span<const uint8_t> wire, Millis now) {
    qn_.Feed(wire, now);
    return Collect(now);
  }

  // One request and the answers written at once.
  std::vector<Answer> Request(uint8_t cmd_id, std::span<const uint8_t> data, Millis now) {
    return Send(Build(cmd_id, data), now);
  }
  Answer Poll(Millis now) {
    auto answers = Request(q::cmd::kPoll, {}, now);
    return answers.empty() ? Answer{} : answers.back();
  }

  // Takes the due writes; answers matching the last request are accepted as
  // the driver accepts them (their batch becomes the next acknowledgement,
  // unless auto_ack is off).
  std::vector<Answer> Collect(Millis now) {
    std::vector<Answer> answers;
    for (auto& out : qn_.TakeDue(now)) {
      if (out.kind == tarvo::sim::EmulatedQn::Output::Kind::kClose) {
        ++closes;
        continue;
      }
      writes.push_back(out.bytes);
      rx_.Feed(out.bytes);
      for (;;) {
        auto r = rx_.Next(cipher_);
        if (r.status != q::FrameReassembler::Status::kFrame) break;
        Answer a = ReadAnswer(r.frame);
        if (auto_ack && q::AnswerMatches(a.header, last_cmd_id_)) ack_ = a.cut.ack_msg_id;
        answers.push_back(std::move(a));
      }
    }
    return answers;
  }

  q::Nonce NextNonce() { return testsupport::TestNonce(++nonce_); }

  uint8_t& ack() { return ack_; }
  q::CommandNumbers& numbers() { return numbers_; }
  const q::FrameCipher& cipher() const { return cipher_; }

  bool auto_ack = true;
  int closes = 0;
  std::vector<std::vector<uint8_t>> writes;

 private:
  tarvo::sim::EmulatedQn& qn_;
  q::FrameCipher cipher_;
  int network_;
  q::CommandNumbers numbers_;
  q::FrameReassembler rx_{q::FrameKind::kAnswer};
  uint8_t ack_ = q::kNoMessageId;
  uint8_t last_cmd_id_ = 0;
  uint32_t nonce_ = 100;
};

// The fields of a classic event record (bit 7s restored).
struct Classic {
  int address = 0;
  uint8_t event_class = 0, code = 0, subject = 0, param1 = 0, param2 = 0;
  int state = -1;
  uint32_t card() const { return subject | param1 << 8 | param2 << 16; }
};

inline Classic ReadClassic(std::span<const uint8_t> m) {
  Classic c;
  if (m.size() < 24) return c;
  c.address = m[2];
  uint8_t f[5];
  for (int i = 0; i < 5; ++i) f[i] = static_cast<uint8_t>(m[12 + i] | ((m[17] >> i) & 1) << 7);
  c.event_class = f[0];
  c.code = f[1];
  c.subject = f[2];
  c.param1 = f[3];
  c.param2 = f[4];
  if (m[17] & 0x10) c.state = m[18];
  return c;
}

}  // namespace sim_test
