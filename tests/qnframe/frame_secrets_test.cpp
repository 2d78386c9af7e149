/*
 * Checks that QmeAnswerSecretRanges reports which bytes of an encoded QME answer datagram to keep
 * out of logs. The 16 bytes from offset 1 are reported in every case, and each PIN event among the
 * controller messages adds its 4-byte code. Plain turns the ranges into offset-length pairs so
 * EXPECT_EQ can compare and print them.
 */
#include "driver/qnframe/frame_secrets.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/qnframe/qme_datagram.h"

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

Ranges Plain(const std::vector<tarvo::ByteRange>& ranges) {
  Ranges out;
  for (const auto& r : ranges) out.emplace_back(r.offset, r.length);
  return out;
}

// A PIN event: its code (4 bytes from offset 14) stays out of the logs.
const std::vector<std::uint8_t> kPinEvent = {0x91, 0,  1,    0, 0,    0,    0,    0,    6,   1,
                                             12,   30, 0x30, 1, 0x52, 0x04, 0x00, 0x04, 0x81};
const std::vector<std::uint8_t> kPassage = {0x91, 0x01, 0x02, 0x00, 0x08, 0x05, 0x06, 0x81};

TEST(FrameSecrets, EthernetControllerAnswersHideThePinEventsAmongTheirMessages) {
  namespace qme = kavrin::qmelink;
  struct Case {
    std::size_t answer_size;
    std::vector<std::vector<std::uint8_t>> messages;
    Ranges expected;
  };
  // With no answer data the message area starts at offset 33, so a lone PIN event's code sits at
  // 33 + 14 = 47. In the last case 29 bytes of answer data and the 8-byte passage message come
  // first, which puts the code at 33 + 29 + 8 + 14 = 84. A passage message adds no range.
  const std::vector<Case> cases = {
      {0, {}, {{1, 16}}},
      {0, {kPassage}, {{1, 16}}},
      {0, {kPinEvent}, {{1, 16}, {33 + 14, 4}}},
      {29, {kPassage, kPinEvent}, {{1, 16}, {33 + 29 + kPassage.size() + 14, 4}}},
  };
  for (const Case& c : cases) {
    qme::AnswerHeader h;
    std::vector<std::uint8_t> messages;
    for (const auto& m : c.messages) messages.insert(messages.end(), m.begin(), m.end());
    // The header's message count is set to the number of messages joined into the area, so header
    // and area agree.
    h.msg_count = static_cast<std::uint16_t>(c.messages.size());
    const auto datagram =
        qme::EncodeAnswer(h, std::vector<std::uint8_t>(c.answer_size, 0x91), messages);
    EXPECT_EQ(Plain(kavrin::qnlink::QmeAnswerSecretRanges(datagram)), c.expected)
        << c.answer_size << " " << c.messages.size();
  }
}

}  // namespace
