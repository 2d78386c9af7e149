// Network-controller frames: the protection check, stream reassembly and
// the parsers behind them (answer header and areas, controller and QN
// message cutting, answer data of every command, status blocks, requests).
//
// The first byte picks the form of the rest:
//   0  plain bytes straight into every parser;
//   1  unsealed bytes through the check and the reassembler;
//   2  frames built from the input (header fields, areas, sizes that may be
//      forged), sealed with the protection, sent as a stream cut at places
//      the input picks, possibly with stray bytes between frames.
// Properties: nothing read outside the input; each cut message is one whole
// message; a stream of well-formed sealed frames comes out as exactly those
// frames, in order, and nothing else.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/qnframe/answer_data.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/reassembler.h"
#include "driver/qnframe/status.h"
#include "fuzz_check.h"

namespace {

using namespace kavrin::qnlink;
using Bytes = std::vector<uint8_t>;

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void AnswerData(std::span<const uint8_t> data) {
  (void)DecodeInitCommandAnswer(data);
  (void)DecodeQnOnline(data);
  for (const auto& entry : DecodeAddressScan(data).value.value_or(AddressScanAnswer{}).entries)
    FUZZ_CHECK(Inside(entry, data) && entry.size() == kScanEntrySize);
  for (const auto& r : DecodeSerialSearch(data).value.value_or(SerialSearchAnswer{}).records)
    FUZZ_CHECK(Inside(r, data) && r.size() == kSerialRecordSize);
  for (const auto& r : DecodeSubLinkSearch(data).value.value_or(SubLinkSearchAnswer{}).records)
    FUZZ_CHECK(Inside(r, data) && r.size() == kSubLinkRecordSize);
  if (const auto status = DecodeSubnetStatus(data).value) {
    SubnetStatusTracker tracker;
    (void)tracker.Accept(*status, kAllControllers);
    const auto again = tracker.Accept(*status, kAllControllers);
    FUZZ_CHECK(again.connection_messages.empty() && again.hardware.empty());
  }
}

void Messages(const ParsedAnswer& answer) {
  const AnswerMessages m = ExtractMessages(answer);
  for (const Bytes& message : m.controller_messages) {
    FUZZ_CHECK(message.size() >= 2 && message.front() == kMessageLead);
    FUZZ_CHECK(IsMessageEnd(message.back()));
    FUZZ_CHECK(std::count(message.begin(), message.end(), kMessageLead) == 1);
  }
  for (const Bytes& record : m.qn_messages)
    FUZZ_CHECK((record.size() == 1 + kQnRecordSize && record[0] == kQnRecordLead) ||
               (record.size() == 1 + kQnLongRecordSize && record[0] == kQnLongRecordLead));
  if (answer.truncated) FUZZ_CHECK(m.ack_msg_id == kNoMessageId);
}

// Every parser on one plain frame (or any bytes).
void Plain(std::span<const uint8_t> frame) {
  if (const auto answer = ParseAnswer(frame)) {
    FUZZ_CHECK(Inside(answer->answer_data, frame) && Inside(answer->messages, frame) &&
               Inside(answer->qn_messages, frame));
    Messages(*answer);
    AnswerData(answer->answer_data);
    StatusTracker status;
    (void)status.Accept(answer->header.status);
    FUZZ_CHECK(status.Accept(answer->header.status).empty());
    (void)status.ResetOnLoss(kAllControllers);
    (void)LineSetupNeeded(answer->header.status, LineParameters{});
    (void)SubnetSetupNeeded(answer->header.status, 1, 2, 3);
  } else {
    FUZZ_CHECK(frame.size() < kAnswerHeaderSize);
  }
  AnswerData(frame);
  (void)CutControllerMessages(frame);
  if (frame.size() >= 2) (void)CutQnMessages(frame.subspan(2), ReadLe16(frame, 0));
  if (const auto request = ParseRequest(frame)) {
    FUZZ_CHECK(Inside(request->data, frame) && request->data.size() <= kMaxRequestDataSize);
  }
}

FrameCipher CipherFrom(FuzzedDataProvider& in) {
  const auto pass = in.ConsumeIntegral<uint64_t>();
  return FrameCipher(DeriveFrameKey(pass, in.ConsumeBool() ? pass : kFactoryPass));
}

// Feeds `stream` in pieces the input picks; returns the frames that came out.
std::vector<Bytes> Reassemble(FuzzedDataProvider& in, FrameKind kind, const FrameCipher& cipher,
                              std::span<const uint8_t> stream, bool& clean) {
  FrameReassembler rx(kind);
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t piece =
        std::min(stream.size() - at, in.ConsumeIntegralInRange<size_t>(1, 2 * kMaxAnswerFrameSize));
    rx.Feed(stream.subspan(at, piece));
    at += piece;
    for (;;) {
      auto r = rx.Next(cipher);
      if (r.status == FrameReassembler::Status::kNeedMore) break;
      if (r.status == FrameReassembler::Status::kFrame) {
        Plain(r.frame);
        frames.push_back(std::move(r.frame));
      } else {
        clean = false;
        FUZZ_CHECK(!r.detail.empty());
        if (r.status == FrameReassembler::Status::kReset) FUZZ_CHECK(rx.buffered() == 0);
      }
    }
  }
  if (rx.buffered() != 0) clean = false;
  return frames;
}

void RawStream(FuzzedDataProvider& in) {
  const FrameCipher cipher = CipherFrom(in);
  const FrameKind kind = in.ConsumeBool() ? FrameKind::kAnswer : FrameKind::kRequest;
  const size_t split = in.ConsumeIntegral<uint16_t>();
  Bytes stream = in.ConsumeRemainingBytes<uint8_t>();
  bool clean = true;
  FuzzedDataProvider pieces(stream.data(), std::min(split, stream.size()));
  (void)Reassemble(pieces, kind, cipher, stream, clean);
  Bytes copy = stream;
  if (cipher.Check(copy)) Plain(copy);
  if (cipher.CheckDiscovery(copy)) Plain(copy);
}

// A plain answer from the input; `forged` when its sizes may not fit it.
Bytes BuildAnswer(FuzzedDataProvider& in, bool& forged) {
  AnswerHeader h;
  h.a_cmd_id = in.ConsumeIntegral<uint8_t>();
  h.cmd_result = in.ConsumeIntegral<uint8_t>();
  h.msg_id = in.ConsumeIntegral<uint8_t>();
  h.msg_count = in.ConsumeIntegral<uint16_t>();
  h.cmd_no = in.ConsumeIntegral<uint8_t>();
  h.qn_msg_count = in.ConsumeIntegral<uint8_t>() % 4;
  for (auto& b : h.mac) b = in.ConsumeIntegral<uint8_t>();
  for (auto& b : h.status.bytes) b = in.ConsumeIntegral<uint8_t>();
  size_t room = kMaxAnswerBodySize;
  Bytes areas[3];
  for (Bytes& area : areas) {
    area = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, room));
    room -= area.size();
  }
  Bytes frame = EncodeAnswer(h, areas[0], areas[1], areas[2]);
  if (in.ConsumeIntegralInRange<int>(0, 7) == 7) {
    static constexpr size_t kSizeFields[] = {19, 22, 27};
    WriteLe16(frame, kSizeFields[in.ConsumeIntegralInRange<size_t>(0, 2)],
              in.ConsumeIntegral<uint16_t>());
    forged = true;
  }
  return frame;
}

// A plain request from the input, padded as it travels.
Bytes BuildRequest(FuzzedDataProvider& in, bool& forged) {
  RequestHeader h;
  h.ack_msg_id = in.ConsumeIntegral<uint8_t>();
  h.cmd_id = in.ConsumeIntegral<uint8_t>();
  h.cmd_no = in.ConsumeIntegral<uint8_t>();
  h.mm_addr = in.ConsumeIntegral<uint8_t>();
  const Bytes data =
      in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxRequestDataSize));
  Bytes frame = EncodeRequest(h, data);
  if (in.ConsumeIntegralInRange<int>(0, 7) == 7) {
    WriteLe16(frame, 19, in.ConsumeIntegral<uint16_t>());
    forged = true;
  }
  PadDataFrame(frame);
  return frame;
}

void SealedStream(FuzzedDataProvider& in) {
  const FrameCipher cipher = CipherFrom(in);
  const FrameKind kind = in.ConsumeBool() ? FrameKind::kAnswer : FrameKind::kRequest;
  const size_t count = in.ConsumeIntegralInRange<size_t>(1, 6);
  bool forged = false;  // forged sizes or stray bytes: the stream need not come out whole
  std::vector<Bytes> plain;
  Bytes stream;
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Bytes frame = kind == FrameKind::kAnswer ? BuildAnswer(in, forged) : BuildRequest(in, forged);
    Nonce nonce;
    for (auto& b : nonce) b = in.ConsumeIntegral<uint8_t>();
    Bytes sealed = frame;
    cipher.Seal(sealed, nonce);
    // The check restores exactly what was sealed.
    Bytes opened = sealed;
    FUZZ_CHECK(cipher.Check(opened));
    FUZZ_CHECK(std::equal(opened.begin() + kProtectionHeaderSize, opened.end(),
                          frame.begin() + kProtectionHeaderSize, frame.end()));
    if (in.ConsumeIntegralInRange<int>(0, 15) == 15) {
      // Stray bytes: a torn write, or a frame under another key.
      const Bytes stray = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
      stream.insert(stream.end(), stray.begin(), stray.end());
      forged = forged || !stray.empty();
    }
    stream.insert(stream.end(), sealed.begin(), sealed.end());
    plain.push_back(std::move(frame));
  }
  bool clean = true;
  const std::vector<Bytes> frames = Reassemble(in, kind, cipher, stream, clean);
  if (forged) return;
  FUZZ_CHECK(clean);
  FUZZ_CHECK(frames.size() == plain.size());
  for (size_t i = 0; i < frames.size(); ++i)
    FUZZ_CHECK(std::equal(frames[i].begin() + kProtectionHeaderSize, frames[i].end(),
                          plain[i].begin() + kProtectionHeaderSize, plain[i].end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      const Bytes rest = in.ConsumeRemainingBytes<uint8_t>();
      Plain(rest);
      break;
    }
    case 1:
      RawStream(in);
      break;
    default:
      SealedStream(in);
      break;
  }
  return 0;
}
