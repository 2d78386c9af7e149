/*
 * Tests how controller messages and QN records are cut out of answer areas, and how
 * ExtractMessages combines both cuts with the message id to acknowledge. CutControllerMessages
 * scans an area for messages that open with 0x91 and close at an end byte, counting stray bytes
 * and reporting faults. CutQnMessages splits the QN area into records that come back with a
 * leading marker byte. ExtractMessages runs both cuts on a parsed answer and gathers their
 * messages, faults and acknowledgement. Texts renders each result as spaced hex so that mismatches
 * print readably.
 */
#include "driver/qnframe/messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "hex_bytes.h"
#include "qn_wire.h"

namespace {

using namespace kavrin::qnlink;

// Renders each message as HexText so expectations can be written as spaced hex strings; this
// overload takes spans into the cut area.
std::vector<std::string> Texts(const std::vector<std::span<const std::uint8_t>>& messages) {
  std::vector<std::string> out;
  for (const auto m : messages) out.push_back(HexText(m));
  return out;
}

// Same rendering for owned byte vectors.
std::vector<std::string> Texts(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(HexText(m));
  return out;
}

TEST(ControllerMessages, CutAtEndBytesSkippingBytesOutside) {
  // 0x83 and 0xA5 end messages ((b AND 0x91) = 0x81); 0x11 and 0x80 do not.
  const auto area = HexBytes("00 7F 91 01 11 80 83 55 91 02 A5 91 03 81");
  const auto cut = CutControllerMessages(area);
  EXPECT_EQ(Texts(cut.messages),
            (std::vector<std::string>{"91 01 11 80 83", "91 02 A5", "91 03 81"}));
  // The three skipped bytes are 00 and 7F before the first lead byte and 55 between two messages.
  EXPECT_EQ(cut.skipped_bytes, 3u);
  EXPECT_TRUE(cut.faults.empty());
}

TEST(ControllerMessages, LeadByteInsideAMessageRestartsIt) {
  const auto area = HexBytes("91 01 02 91 03 81");
  const auto cut = CutControllerMessages(area);
  // Not "91 01 02 91 03 81" merged into one.
  EXPECT_EQ(Texts(cut.messages), (std::vector<std::string>{"91 03 81"}));
  // The partial "91 01 02" is dropped and reported once as interrupted; the second 0x91 opens the
  // message that is delivered.
  ASSERT_EQ(cut.faults.size(), 1u);
  EXPECT_EQ(cut.faults[0].kind, FaultKind::kInterruptedMessage);
}

TEST(ControllerMessages, UnfinishedMessageIsReportedNotDelivered) {
  const auto area = HexBytes("91 01 81 91 02 03");
  const auto cut = CutControllerMessages(area);
  // The trailing "91 02 03" has no end byte, so it is withheld and reported as unfinished.
  EXPECT_EQ(Texts(cut.messages), (std::vector<std::string>{"91 01 81"}));
  ASSERT_EQ(cut.faults.size(), 1u);
  EXPECT_EQ(cut.faults[0].kind, FaultKind::kUnfinishedMessage);
  // An empty area yields no messages.
  EXPECT_TRUE(CutControllerMessages({}).messages.empty());
}

TEST(QnMessages, EightByteRecordsWholeAreDeliveredWhateverTheCount) {
  const std::string r1 = "FE 01 02 03 04 05 06 07 08", r2 = "FE 11 12 13 14 15 16 17 18";
  struct Case {
    const char* area;
    std::uint16_t count;
    std::vector<std::string> frames;
    const char* fault;  // empty: none
  };
  // Each whole 8-byte record comes back as 9 bytes led by FE, whatever count the header claims. A
  // count that disagrees adds one count-mismatch fault. Its detail gives the count, the area size
  // and the number delivered, and when the area is not a multiple of 8 it also lists the left-over
  // bytes in hex. For example, 11 bytes give one record and 3 bytes over.
  const Case cases[] = {
      {"01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18", 2, {r1, r2}, ""},
      {"01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18",
       1,
       {r1, r2},
       "QNMsgCount 1 does not fit 16 bytes of 8-byte records; 2 delivered"},
      {"01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18",
       3,
       {r1, r2},
       "QNMsgCount 3 does not fit 16 bytes of 8-byte records; 2 delivered"},
      {"01 02 03 04 05 06 07 08 11 12 13",
       2,
       {r1},
       "QNMsgCount 2 does not fit 11 bytes of 8-byte records; 1 delivered, 3 bytes left over: "
       "11 12 13 "},
      {"01 02 03 04 05",
       0xFFFF,
       {},
       "QNMsgCount 65535 does not fit 5 bytes of 8-byte records; 0 delivered, 5 bytes left over: "
       "01 02 03 04 05 "},
  };
  for (const Case& c : cases) {
    const auto cut = CutQnMessages(HexBytes(c.area), c.count);
    EXPECT_EQ(Texts(cut.frames), c.frames) << c.area << " / " << c.count;
    // An empty fault string marks a case where no fault is expected.
    if (std::string(c.fault).empty()) {
      EXPECT_TRUE(cut.faults.empty()) << c.area << " / " << c.count;
      continue;
    }
    ASSERT_EQ(cut.faults.size(), 1u) << c.area << " / " << c.count;
    EXPECT_EQ(cut.faults[0].kind, FaultKind::kCountMismatch);
    EXPECT_EQ(cut.faults[0].detail, c.fault);
  }
}

TEST(QnMessages, TwentyThreeByteRecordsAfterTheirCount) {
  // With a count of 0 the area is read as a count byte (2 here) followed by 23-byte records, and
  // each record comes back as 24 bytes led by FD. The second record starts at area offset 1 + 23 =
  // 24, whose value is 23, and ends with 45.
  std::vector<std::uint8_t> area = {2};
  for (int i = 0; i < 46; ++i) area.push_back(static_cast<std::uint8_t>(i));
  const auto cut = CutQnMessages(area, 0);
  ASSERT_EQ(cut.frames.size(), 2u);
  EXPECT_EQ(cut.frames[0].size(), 24u);
  EXPECT_EQ(cut.frames[0][0], 0xFD);
  EXPECT_EQ(cut.frames[1][1], 23);
  EXPECT_EQ(cut.frames[1][23], 45);

  area.pop_back();  // 1 + 23 × 2 no more
  // With one byte gone, the 46 bytes left no longer match 1 + 23 × 2, so nothing is delivered and
  // a single malformed-area fault is raised.
  const auto bad = CutQnMessages(area, 0);
  EXPECT_TRUE(bad.frames.empty());
  ASSERT_EQ(bad.faults.size(), 1u);
  EXPECT_EQ(bad.faults[0].kind, FaultKind::kMalformedQnArea);
  // A count byte of 0 with nothing after it is a well-formed empty area.
  EXPECT_TRUE(CutQnMessages(std::vector<std::uint8_t>{0}, 0).faults.empty());
}

// Records a test failure if the frame does not parse, then returns the parsed answer.
ParsedAnswer Parse(const std::vector<std::uint8_t>& frame) {
  auto a = ParseAnswer(frame);
  EXPECT_TRUE(a);
  return *a;
}

TEST(AnswerMessages, DeliveredAndAcknowledged) {
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, 9);
  h.msg_count = 2;
  h.qn_msg_count = 1;
  const auto msgs = HexBytes("91 01 81 91 02 81");
  const auto qn = HexBytes("01 02 03 04 05 06 07 08");
  const auto frame = testsupport::PlainAnswer(h, {}, msgs, qn);
  // Because the answer carried message areas, the acknowledgement echoes the header's msg_id 9,
  // and with messages delivered consumed is true.
  const auto out = ExtractMessages(Parse(frame));
  EXPECT_EQ(Texts(out.controller_messages), (std::vector<std::string>{"91 01 81", "91 02 81"}));
  EXPECT_EQ(Texts(out.qn_messages), (std::vector<std::string>{"FE 01 02 03 04 05 06 07 08"}));
  EXPECT_EQ(out.ack_msg_id, 9);
  EXPECT_TRUE(out.consumed);
  EXPECT_TRUE(out.faults.empty());
}

TEST(AnswerMessages, NoAreasNothingToAcknowledge) {
  const auto frame = testsupport::PlainAnswer(testsupport::AnswerHeaderFor(cmd::kPoll, 9));
  const auto out = ExtractMessages(Parse(frame));
  // With both areas empty, no id is acknowledged and nothing is consumed.
  EXPECT_EQ(out.ack_msg_id, kNoMessageId);
  EXPECT_FALSE(out.consumed);
}

TEST(AnswerMessages, MalformedBatchIsStillAcknowledged) {
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, 4);
  h.msg_count = 2;  // only one complete message follows
  h.qn_msg_count = 0;
  const auto msgs = HexBytes("91 01 81 91 02");
  const auto qn = HexBytes("05 AA");  // not 1 + 23 × 5
  // Faults come in this order: the unfinished second controller message, the mismatch between
  // msg_count 2 and the one message delivered, then the QN area whose count byte 5 would need 1 +
  // 23 × 5 bytes. The batch is still acknowledged with msg_id 4.
  const auto out = ExtractMessages(Parse(testsupport::PlainAnswer(h, {}, msgs, qn)));
  EXPECT_EQ(Texts(out.controller_messages), (std::vector<std::string>{"91 01 81"}));
  EXPECT_TRUE(out.qn_messages.empty());
  EXPECT_EQ(out.ack_msg_id, 4);
  std::vector<FaultKind> kinds;
  for (const auto& f : out.faults) kinds.push_back(f.kind);
  EXPECT_EQ(kinds, (std::vector<FaultKind>{FaultKind::kUnfinishedMessage, FaultKind::kCountMismatch,
                                           FaultKind::kMalformedQnArea}));
}

TEST(AnswerMessages, QnAreaFittingNoLayoutStillAcknowledges) {
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, 6);
  const auto qn = HexBytes("01 02 03");
  // Three QN bytes give no records, so nothing is delivered or consumed, yet the id is still
  // acknowledged.
  const auto out = ExtractMessages(Parse(testsupport::PlainAnswer(h, {}, {}, qn)));
  EXPECT_TRUE(out.qn_messages.empty());
  EXPECT_FALSE(out.consumed);
  EXPECT_EQ(out.ack_msg_id, 6);
}

TEST(AnswerMessages, FullSizeAreaIsDelivered) {
  // 800 bytes of answer data and messages: a full 861-byte answer.
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, 12);
  std::vector<std::uint8_t> msgs;
  // 4-byte messages are added while they fit in 780 bytes, which gives 195 of them and leaves 800
  // − 780 = 20 bytes for answer data. The middle byte is masked to 7 bits, so it is never 0x91 or
  // an end byte and cannot split a message.
  while (msgs.size() + 4 <= 780) {
    const std::vector<std::uint8_t> m = {0x91, 0x00, static_cast<std::uint8_t>(msgs.size() & 0x7F),
                                         0x81};
    msgs.insert(msgs.end(), m.begin(), m.end());
  }
  h.msg_count = static_cast<std::uint16_t>(msgs.size() / 4);
  const std::vector<std::uint8_t> data(800 - msgs.size(), 0x20);
  const auto frame = testsupport::PlainAnswer(h, data, msgs);
  ASSERT_EQ(frame.size(), kMaxAnswerFrameSize);
  const auto out = ExtractMessages(Parse(frame));
  EXPECT_EQ(out.controller_messages.size(), msgs.size() / 4);
  EXPECT_EQ(out.ack_msg_id, 12);
  EXPECT_TRUE(out.faults.empty());
}

TEST(AnswerMessages, TruncatedFrameIsNeitherDeliveredNorAcknowledged) {
  auto h = testsupport::AnswerHeaderFor(cmd::kPoll, 3);
  h.msg_count = 1;
  auto frame = testsupport::PlainAnswer(h, {}, HexBytes("91 01 81"));
  // Dropping the last byte leaves the frame shorter than its header says: one truncated-area
  // fault, nothing delivered, no id acknowledged.
  frame.pop_back();
  const auto out = ExtractMessages(Parse(frame));
  EXPECT_TRUE(out.controller_messages.empty());
  EXPECT_EQ(out.ack_msg_id, kNoMessageId);
  ASSERT_EQ(out.faults.size(), 1u);
  EXPECT_EQ(out.faults[0].kind, FaultKind::kTruncatedArea);
}

}  // namespace
