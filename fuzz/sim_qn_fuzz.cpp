// The emulator's network controller against a hostile driver: requests built
// from the input (header fields, command data, packed command strings for
// controllers), sealed under the line's key, sent in pieces, with time
// passing in between.
//
// Properties: whatever is asked, nothing is read past a request or a command
// string; every write is an answer that checks under the key and parses with
// all its areas, below the driver's 800-byte limit.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <span>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/reassembler.h"
#include "fuzz_check.h"
#include "sim/qn.h"

namespace {

namespace q = kavrin::qnlink;
using tarvo::sim::Millis;
using Bytes = std::vector<uint8_t>;

// A line as the emulator's tests have it: controllers 1 (two doors, four
// readers, inputs, outputs, partitions), 2 (a turnstile and a gate) and 5
// (type 10).
tarvo::sim::QnOptions Line() {
  tarvo::sim::QnOptions o;
  o.civil_at_zero = 1'741'529'100;  // 9 March 2025 14:05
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

// Command data: for the commands that carry controller strings, strings from
// the input each starting with the start byte; else bytes as they come.
Bytes Data(FuzzedDataProvider& in, uint8_t cmd_id) {
  const bool packed =
      cmd_id == q::cmd::kControl || (cmd_id >= q::cmd::kInitNext && cmd_id <= q::cmd::kInitFirst);
  if (!packed || in.ConsumeIntegralInRange<int>(0, 7) == 7)
    return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, q::kMaxRequestDataSize));
  Bytes data;
  if (cmd_id != q::cmd::kControl) data.push_back(in.ConsumeIntegralInRange<uint8_t>(0, 1));
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 8); n > 0; --n) {
    const Bytes s = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 40));
    if (data.size() + 1 + s.size() > q::kMaxRequestDataSize) break;
    data.push_back(0x91);
    data.insert(data.end(), s.begin(), s.end());
  }
  return data;
}

void CheckWrites(const q::FrameCipher& cipher,
                 const std::vector<tarvo::sim::EmulatedQn::Output>& out, q::FrameReassembler& rx) {
  for (const auto& o : out) {
    if (o.kind != tarvo::sim::EmulatedQn::Output::Kind::kWrite) {
      rx.Clear();
      continue;
    }
    rx.Feed(o.bytes);
    for (;;) {
      auto r = rx.Next(cipher);
      if (r.status == q::FrameReassembler::Status::kNeedMore) break;
      FUZZ_CHECK(r.status == q::FrameReassembler::Status::kFrame);
      const auto answer = q::ParseAnswer(r.frame);
      FUZZ_CHECK(answer && !answer->truncated);
      FUZZ_CHECK(answer->header.body_size() < 800);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  tarvo::sim::EmulatedQn qn(Line());
  const q::FrameCipher cipher(q::DeriveFrameKey(q::kFactoryPass, q::kFactoryPass));
  q::FrameReassembler rx(q::FrameKind::kAnswer);
  Millis now = 0;
  qn.Connect(now);
  q::CommandNumbers numbers;
  uint8_t ack = q::kNoMessageId;
  for (int i = 0; i < 64 && in.remaining_bytes() > 0; ++i) {
    q::RequestHeader h;
    h.cmd_id = in.ConsumeIntegral<uint8_t>();
    // Numbered and addressed as the driver does, unless the input says not.
    const bool forged = in.ConsumeIntegralInRange<int>(0, 7) == 7;
    h.ack_msg_id = forged ? in.ConsumeIntegral<uint8_t>() : ack;
    h.mm_addr = forged ? in.ConsumeIntegral<uint8_t>() : q::QnMmAddr(1);
    if (forged)
      h.cmd_no = in.ConsumeIntegral<uint8_t>();
    else if (h.cmd_id == q::cmd::kControl)
      h.cmd_no = numbers.NextControl();
    else if (h.cmd_id >= q::cmd::kInitNext && h.cmd_id <= q::cmd::kInitFirst)
      h.cmd_no = numbers.NextInit();
    else
      h.cmd_no = numbers.NextAutomatic();
    const Bytes request_data = Data(in, h.cmd_id);
    q::Nonce nonce;
    for (auto& b : nonce) b = in.ConsumeIntegral<uint8_t>();
    const Bytes wire = q::BuildRequest(h, request_data, cipher, nonce);
    // In pieces, time passing.
    size_t at = 0;
    while (at < wire.size()) {
      const size_t piece =
          std::min(wire.size() - at, in.ConsumeIntegralInRange<size_t>(1, wire.size()));
      qn.Feed(std::span(wire).subspan(at, piece), now);
      at += piece;
      now += in.ConsumeIntegralInRange<Millis>(0, 3);
    }
    now += in.ConsumeIntegralInRange<Millis>(0, 5000);
    qn.Tick(now);
    const auto out = qn.TakeDue(now);
    CheckWrites(cipher, out, rx);
    // Acknowledge what the last answer carried, as the driver does.
    ack = qn.batch_id().value_or(q::kNoMessageId);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 15) {
      qn.Connect(now);
      rx.Clear();
    }
  }
  return 0;
}
