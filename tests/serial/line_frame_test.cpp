/*
 * Checks the serial framing helpers against fixed expectations. Frame turns a body into a checked
 * frame, and WireBytes gives what is written to the port. FrameCheck and AnswerCheck accept or
 * reject frames. FrameCollector rebuilds a frame from a byte stream, and TimeoutsFor and RateOf
 * pick port timeouts per mode and baud rate. Expected bytes are built with HexBytes and compared
 * through HexText, so a mismatch prints as readable hex.
 */
#include "driver/serial/line_frame.h"

#include <gtest/gtest.h>

#include "hex_bytes.h"

namespace kavrin::serial {
namespace {

TEST(LineFrame, KnownAnswers) {
  // Both expected wire images start with 0xFF ahead of the 0x91 that begins the framed body, while
  // the bare announcement frame below has no such lead.
  EXPECT_EQ(HexText(WireBytes(Frame(PollBody(5, 0x7F)))),
            HexText(HexBytes("FF 91 00 00 00 01 00 05 7F 6C 0B E1")));
  EXPECT_EQ(HexText(WireBytes(Frame(IdentifyBody(5)))),
            HexText(HexBytes("FF 91 00 00 00 3E 00 05 06 21 81")));
  const auto announcement = Frame(AnnouncementBody(true, 6));
  EXPECT_EQ(HexText(announcement), HexText(HexBytes("91 00 00 02 2B 7F 7F 01 06 6C 2D C1")));
  const auto written = WireBytes(AnnouncementPayload(announcement));
  // The 12-byte announcement gives 22 + 12 + 6 * (4 + 12) = 130 bytes: a run of 0xFF, the frame,
  // then six repeats each preceded by four 0xFF.
  ASSERT_EQ(written.size(), 130u);
  std::vector<std::uint8_t> expected(22, 0xFF);
  expected.insert(expected.end(), announcement.begin(), announcement.end());
  for (int i = 0; i < 6; ++i) {
    expected.insert(expected.end(), 4, 0xFF);
    expected.insert(expected.end(), announcement.begin(), announcement.end());
  }
  EXPECT_EQ(written, expected);
}

TEST(LineFrame, FrameCheck) {
  // The cases below take this frame's second-to-last byte as part of the CRC and its last byte as
  // carrying both the 0x01 and 0x80 bits.
  const auto good = Frame(HexBytes("91 00 05 00 11 00 00"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    bool passes;
  };
  // Copies the good frame with one byte replaced, so each case breaks exactly one property.
  auto with = [&](size_t i, std::uint8_t v) {
    auto f = good;
    f[i] = v;
    return f;
  };
  const Case cases[] = {
      {"good", good, true},
      {"first byte not 0x91", with(0, 0x90), false},
      {"last byte lacks 0x01", with(good.size() - 1, good.back() & ~0x01), false},
      {"last byte lacks 0x80", with(good.size() - 1, good.back() & ~0x80), false},
      {"wrong crc", with(good.size() - 2, good[good.size() - 2] ^ 0x01), false},
      {"too short", Frame(HexBytes("91 00 05")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameCheck(c.frame), c.passes) << c.name;
  // The same check with a correct CRC over a body whose first byte is wrong.
  EXPECT_FALSE(FrameCheck(Frame(HexBytes("92 00 05 00 11 00 00"))));
}

TEST(LineFrame, AnswerCheckTakesOnlyAddressesOfTheLine) {
  struct Case {
    std::uint8_t source;
    unsigned limit;
    bool passes;
  };
  // Byte 2 of the body is the source address: it must be at least 1 and below the limit, so 5
  // passes with limit 6 while 0 and 6 fail.
  const Case cases[] = {{0, 6, false}, {1, 6, true}, {5, 6, true}, {6, 6, false}, {63, 64, true}};
  for (const auto& c : cases)
    EXPECT_EQ(
        AnswerCheck(Frame(std::vector<std::uint8_t>{0x91, 0, c.source, 0, 0x11, 0, 0}), c.limit),
        c.passes)
        << int(c.source) << " limit " << c.limit;
}

TEST(LineFrame, CollectorRestartsAtEveryFrameStart) {
  FrameCollector collector(kMaxAnswerBytes);
  const auto frame = Frame(HexBytes("91 00 05 00 11 00 00"));
  // Noise, then a 0x91 start followed by only two bytes: the collector must drop that partial
  // frame when the next 0x91 arrives and keep only the complete one.
  std::vector<std::uint8_t> stream = HexBytes("FF 13 91 00 07");
  stream.insert(stream.end(), frame.begin(), frame.end());
  bool ended = false;
  // ended holds only the result for the last byte, so the check is that the final byte completes a
  // frame.
  for (const auto b : stream) ended = collector.Feed(b);
  EXPECT_TRUE(ended);
  EXPECT_EQ(collector.frame(), frame);
}

TEST(LineFrame, TimeoutsByModeAndRate) {
  struct Case {
    LineMode mode;
    std::uint32_t baud;
    std::uint16_t interval, total;
    PortTimeouts expected;
  };
  // Master polling with 0 for both values derives the interval from the rate (40 at 9600, 4 at
  // 115200, 80 at 4800 and at an unlisted rate) with a total of 150; nonzero values are used as
  // given, and firmware mode ignores them.
  const Case cases[] = {
      {LineMode::kMasterPolling, 9600, 0, 0, {40, 150}},
      {LineMode::kMasterPolling, 115200, 0, 0, {4, 150}},
      {LineMode::kMasterPolling, 4800, 0, 0, {80, 150}},
      {LineMode::kMasterPolling, 1234, 0, 0, {80, 150}},
      {LineMode::kMasterPolling, 9600, 9, 99, {9, 99}},
      {LineMode::kMultimaster, 19200, 0, 0, {0, 20}},
      {LineMode::kMultimaster, 57600, 3, 0, {3, 7}},
      {LineMode::kFirmware, 9600, 9, 99, {50, 1000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeoutsFor(c.mode, c.baud, c.interval, c.total), c.expected) << c.baud;
  // A listed rate yields an entry whose slot for 38400 is 14 * kMillis; the unlisted 1234 yields
  // nothing.
  ASSERT_TRUE(RateOf(38400));
  EXPECT_EQ(RateOf(38400)->slot, 14 * kMillis);
  EXPECT_FALSE(RateOf(1234));
}

}  // namespace
}  // namespace kavrin::serial
