/*
 * Tests FrameReassembler, which takes a byte stream in pieces through Feed and is asked for
 * results through Next with a cipher. Each Next call gives one whole checked frame, asks for more
 * bytes, or reports a reset or a failed check. A reassembler is built for one FrameKind, which
 * sets how the frame length is read from its size fields and which sizes are possible. The helpers
 * build answers, drain every result a buffer holds, and compare frames past their flag and
 * protection bytes. The tests feed sealed frames that are split, joined or corrupted, and check
 * both the results and what stays buffered.
 */
#include "driver/qnframe/reassembler.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/qme_datagram.h"
#include "hex_bytes.h"
#include "qn_wire.h"

namespace {

using namespace kavrin::qnlink;
using Status = FrameReassembler::Status;

// Each message is 91, a counter masked to 7 bits, then 81, so the middle byte never reads as a
// lead or end byte.
std::vector<std::uint8_t> AnswerWithMessages(std::uint8_t msg_id, std::size_t message_count) {
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, msg_id);
  std::vector<std::uint8_t> msgs;
  for (std::size_t i = 0; i < message_count; ++i) {
    const std::vector<std::uint8_t> m = {0x91, static_cast<std::uint8_t>(i & 0x7F), 0x81};
    msgs.insert(msgs.end(), m.begin(), m.end());
  }
  h.msg_count = static_cast<std::uint16_t>(message_count);
  return testsupport::PlainAnswer(h, {}, msgs);
}

// Everything Next gives until it needs more.
std::vector<FrameReassembler::Result> Drain(FrameReassembler& rx, const FrameCipher& cipher) {
  std::vector<FrameReassembler::Result> out;
  // Stops at the first kNeedMore; resets and failed checks are collected just like frames.
  for (;;) {
    auto r = rx.Next(cipher);
    if (r.status == Status::kNeedMore) return out;
    out.push_back(std::move(r));
  }
}

std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& frame) {
  // Skips the 17 flag and protection bytes so a received frame can be compared with the plain
  // frame it was sealed from.
  return {frame.begin() + 17, frame.end()};
}

TEST(Reassembler, FrameSplitByteByByte) {
  const auto cipher = testsupport::CipherFor();
  const auto plain = AnswerWithMessages(5, 3);
  const auto wire = testsupport::Sealed(cipher, plain);
  FrameReassembler rx(FrameKind::kAnswer);
  // Every byte but the last leaves the frame incomplete.
  for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
    rx.Feed(std::span(wire).subspan(i, 1));
    ASSERT_EQ(rx.Next(cipher).status, Status::kNeedMore) << "after byte " << i;
  }
  rx.Feed(std::span(wire).last(1));
  auto r = rx.Next(cipher);
  ASSERT_EQ(r.status, Status::kFrame);
  EXPECT_EQ(Payload(r.frame), Payload(plain));
  // The completed frame leaves nothing behind in the buffer.
  EXPECT_EQ(rx.buffered(), 0u);
  EXPECT_EQ(rx.Next(cipher).status, Status::kNeedMore);
}

TEST(Reassembler, CoalescedFramesAndAPartialThird) {
  const auto cipher = testsupport::CipherFor();
  const auto a = AnswerWithMessages(1, 2);
  const auto b = testsupport::PlainAnswer(testsupport::AnswerHeaderFor(cmd::kStatus, 2));
  const auto c = AnswerWithMessages(3, 7);
  const auto wa = testsupport::Sealed(cipher, a, 1);
  const auto wb = testsupport::Sealed(cipher, b, 2);
  const auto wc = testsupport::Sealed(cipher, c, 3);
  std::vector<std::uint8_t> stream = wa;
  stream.insert(stream.end(), wb.begin(), wb.end());
  // Only the first 40 bytes of the third frame are in this read.
  stream.insert(stream.end(), wc.begin(), wc.begin() + 40);

  FrameReassembler rx(FrameKind::kAnswer);
  rx.Feed(stream);
  auto got = Drain(rx, cipher);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Payload(got[0].frame), Payload(a));
  EXPECT_EQ(Payload(got[1].frame), Payload(b));
  // The partial third frame is kept for the next Feed.
  EXPECT_EQ(rx.buffered(), 40u);

  rx.Feed(std::span(wc).subspan(40));
  got = Drain(rx, cipher);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].status, Status::kFrame);
  EXPECT_EQ(Payload(got[0].frame), Payload(c));
  const auto parsed = ParseAnswer(got[0].frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.msg_id, 3);
}

TEST(Reassembler, ImpossibleSizesAskForAReset) {
  const auto cipher = testsupport::CipherFor();
  struct Case {
    std::uint16_t answer_size, msgs_size, qn_msgs_size;
  };
  // 801 bytes of body, one more than any answer has; and garbage.
  for (const Case c : {Case{801, 0, 0}, Case{1, 400, 400}, Case{0xFFFF, 0xFFFF, 0xFFFF}}) {
    auto plain = testsupport::PlainAnswer(testsupport::AnswerHeaderFor(cmd::kPoll));
    // Offsets 19, 22 and 27 hold the sizes of the answer data, the messages and the QN messages.
    // Both 801 bytes of answer data and 1 + 400 + 400 = 801 across the three areas exceed the body
    // limit, and the last case sets every bit. Each must give a reset with a reason and leave the
    // buffer empty.
    WriteLe16(plain, 19, c.answer_size);
    WriteLe16(plain, 22, c.msgs_size);
    WriteLe16(plain, 27, c.qn_msgs_size);
    FrameReassembler rx(FrameKind::kAnswer);
    rx.Feed(testsupport::Sealed(cipher, plain));
    const auto r = rx.Next(cipher);
    EXPECT_EQ(r.status, Status::kReset) << c.answer_size;
    EXPECT_FALSE(r.detail.empty());
    EXPECT_EQ(rx.buffered(), 0u);
  }
  // The largest possible answer is fine.
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll);
  // Answer data of kMaxAnswerBodySize alone reaches the top limit and must still come through
  // whole.
  const std::vector<std::uint8_t> data(kMaxAnswerBodySize, 0x55);
  FrameReassembler rx(FrameKind::kAnswer);
  rx.Feed(testsupport::Sealed(cipher, testsupport::PlainAnswer(h, data)));
  const auto r = rx.Next(cipher);
  ASSERT_EQ(r.status, Status::kFrame);
  EXPECT_EQ(r.frame.size(), kMaxAnswerFrameSize);
}

TEST(Reassembler, WrongKeyDropsWhatIsBuffered) {
  const auto cipher = testsupport::CipherFor();
  const auto other = testsupport::CipherFor(12345);
  FrameReassembler rx(FrameKind::kAnswer);
  rx.Feed(testsupport::Sealed(other, AnswerWithMessages(1, 1)));
  // A frame sealed under another key fails the check and is dropped from the buffer, so none of
  // its bytes are read as the start of the next frame.
  const auto r = rx.Next(cipher);
  EXPECT_EQ(r.status, Status::kCheckFailed);
  EXPECT_EQ(rx.buffered(), 0u);
  // The next answer under the right key goes through.
  rx.Feed(testsupport::Sealed(cipher, AnswerWithMessages(2, 1)));
  EXPECT_EQ(rx.Next(cipher).status, Status::kFrame);
}

TEST(Reassembler, ClearStartsAfresh) {
  const auto cipher = testsupport::CipherFor();
  const auto wire = testsupport::Sealed(cipher, AnswerWithMessages(1, 4));
  FrameReassembler rx(FrameKind::kAnswer);
  // 70 bytes are not yet a whole frame.
  rx.Feed(std::span(wire).first(70));
  EXPECT_EQ(rx.Next(cipher).status, Status::kNeedMore);
  // Without Clear, the full frame fed next would sit behind the 70 stale bytes.
  rx.Clear();
  rx.Feed(wire);
  EXPECT_EQ(rx.Next(cipher).status, Status::kFrame);
}

TEST(Reassembler, RequestsArePaddedFrames) {
  // The controller's side: requests in a stream, each padded to 1 + 8k.
  const auto cipher = testsupport::CipherFor();
  RequestHeader poll;
  poll.cmd_no = 129;
  RequestHeader control;
  control.cmd_id = cmd::kControl;
  control.cmd_no = 2;
  const auto command = HexBytes("91 00 00 56 00 05 81");
  const auto w1 = BuildRequest(poll, {}, cipher, MakeNonce(1, 2));
  const auto w2 = BuildRequest(control, command, cipher, MakeNonce(3, 4));
  // The poll's 23-byte header alone pads to 25 = 1 + 8 × 3, and the control request's 23 + 7 = 30
  // bytes pad to 33 = 1 + 8 × 4.
  ASSERT_EQ(w1.size(), 25u);
  ASSERT_EQ(w2.size(), 33u);  // 30 padded
  std::vector<std::uint8_t> stream = w1;
  stream.insert(stream.end(), w2.begin(), w2.end());

  FrameReassembler rx(FrameKind::kRequest);
  // Fed one byte at a time, the stream must still yield both requests.
  for (const std::uint8_t b : stream) rx.Feed(std::span(&b, 1));
  const auto got = Drain(rx, cipher);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].frame.size(), 25u);
  const auto parsed = ParseRequest(got[1].frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.cmd_id, cmd::kControl);
  EXPECT_EQ(HexText(parsed->data), HexText(command));

  auto bad = EncodeRequest({}, {});
  // A request data size of 801 must reset.
  WriteLe16(bad, 19, 801);
  FrameReassembler rx2(FrameKind::kRequest);
  rx2.Feed(cipher.Protect(bad, MakeNonce(5, 6)));
  EXPECT_EQ(rx2.Next(cipher).status, Status::kReset);
}

TEST(Reassembler, EthernetControllerFramesArePaddedAndBoundedByTheDatagram) {
  const auto cipher = testsupport::CipherFor();
  namespace qme = kavrin::qmelink;
  struct Case {
    std::size_t answer_size, messages_size;
    bool possible;
    std::size_t wire_size;  // padded to 1 + 8k
  };
  // 825 bytes fill the largest padded answer; one more pads past a datagram.
  for (const Case c :
       {Case{0, 0, true, 33}, Case{1, 0, true, 41}, Case{4, 9, true, 49}, Case{792, 0, true, 825},
        Case{700, 92, true, 825}, Case{793, 0, false, 0}, Case{0xFFFF, 0xFFFF, false, 0}}) {
    // The wire size is the 33-byte empty answer plus the body, padded to 1 + 8k. One byte gives 34
    // → 41, 4 + 9 = 13 gives 46 → 49, and 792 gives exactly 825. At 793 the frame would pad to
    // 833, past a datagram, so it resets.
    qme::AnswerHeader h;
    h.a_cmd_id = qme::cmd::kPoll;
    h.cmd_no = 130;
    // Data and messages are capped at 792 bytes each when encoding. The size fields are then
    // overwritten with the case's values, which may claim more than is present.
    const std::vector<std::uint8_t> data(std::min<std::size_t>(c.answer_size, 792), 0x5A);
    const std::vector<std::uint8_t> msgs(std::min<std::size_t>(c.messages_size, 792), 0x91);
    auto plain = qme::EncodeAnswer(h, data, msgs);
    WriteLe16(plain, 19, static_cast<std::uint16_t>(c.answer_size));
    WriteLe16(plain, 22, static_cast<std::uint16_t>(c.messages_size));
    const auto wire = cipher.Protect(plain, MakeNonce(7, 8));
    // Split in two reads, and a second answer behind it in the same stream.
    const auto next = cipher.Protect(qme::EncodeAnswer(h, {}, {}), MakeNonce(9, 10));
    FrameReassembler rx(FrameKind::kQmeAnswer);
    // The first 20 bytes end before the message-size field at offset 22, so the length cannot be
    // known yet.
    rx.Feed(std::span(wire).first(20));
    EXPECT_EQ(rx.Next(cipher).status, Status::kNeedMore);
    rx.Feed(std::span(wire).subspan(20));
    rx.Feed(next);
    const auto got = Drain(rx, cipher);
    // A reset drops the whole buffer, including the second answer fed behind the bad one, so only
    // one result comes out.
    if (!c.possible) {
      ASSERT_EQ(got.size(), 1u) << c.answer_size;
      EXPECT_EQ(got[0].status, Status::kReset) << c.answer_size;
      EXPECT_EQ(rx.buffered(), 0u);
      continue;
    }
    ASSERT_EQ(got.size(), 2u) << c.answer_size;
    EXPECT_EQ(got[0].frame.size(), c.wire_size);
    const auto parsed = qme::ParseAnswer(got[0].frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.cmd_no, 130);
    EXPECT_EQ(parsed->answer_data.size(), c.answer_size);
    // The empty answer behind it comes out at its own 33 bytes, which shows the first frame's end
    // was found exactly.
    EXPECT_EQ(got[1].frame.size(), 33u);
  }
  // Requests to it carry at most a firmware block's 773 bytes.
  for (const std::uint16_t cmd_size : {std::uint16_t{773}, std::uint16_t{774}}) {
    // The encoder is given 773 bytes, then the size field and the frame length are both set to the
    // case's value. They agree, so only the size decides the outcome.
    auto request = EncodeRequest({}, std::vector<std::uint8_t>(773, 0x11));
    WriteLe16(request, 19, cmd_size);
    request.resize(kRequestHeaderSize + cmd_size);
    FrameReassembler rx(FrameKind::kQmeRequest);
    rx.Feed(cipher.Protect(request, MakeNonce(5, 6)));
    EXPECT_EQ(rx.Next(cipher).status, cmd_size == 773 ? Status::kFrame : Status::kReset);
  }
}

}  // namespace
