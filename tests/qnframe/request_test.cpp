/*
 * Tests how requests are encoded, sealed with padding and parsed back. Also tests the encoders for
 * the data blocks that requests carry, and the counters that number commands and choose poll
 * commands. The expected bytes are written out so the layout of each block can be read from the
 * test.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/request_data.h"
#include "hex_bytes.h"
#include "qn_wire.h"

namespace {

using namespace kavrin::qnlink;

TEST(Request, HeaderLayout) {
  RequestHeader h;
  h.ack_msg_id = 0x42;
  h.cmd_id = cmd::kControl;
  h.cmd_no = 5;
  h.mm_addr = QnMmAddr(3);
  const std::vector<std::uint8_t> data = {0x91, 0x00, 0x00, 0x81};
  // After the 17 zero bytes come ack_msg_id 42, cmd_id 07, the data size 4 as little-endian 04 00,
  // cmd_no 05 and mm_addr 02, then the data. The header is therefore 23 bytes.
  EXPECT_EQ(HexText(EncodeRequest(h, data)),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // flag and protection
            "42 07 04 00 05 02 91 00 00 81");
}

TEST(Request, MmAddrOfLinksAndSubLinks) {
  // QnMmAddr gives the number minus one, wrapped to a byte. SubLinkMmAddr gives 0x80 plus the
  // number minus one.
  EXPECT_EQ(QnMmAddr(1), 0x00);
  EXPECT_EQ(QnMmAddr(0), 0xFF);  // (0 − 1) mod 256
  EXPECT_EQ(QnMmAddr(257), 0x00);
  EXPECT_EQ(SubLinkMmAddr(1), 0x80);
  EXPECT_EQ(SubLinkMmAddr(5), 0x84);
}

TEST(Request, DataSizeLimit) {
  const std::vector<std::uint8_t> largest(kMaxRequestDataSize, 1);
  EXPECT_EQ(EncodeRequest({}, largest).size(), kRequestHeaderSize + kMaxRequestDataSize);
  const std::vector<std::uint8_t> too_large(kMaxRequestDataSize + 1, 1);
  // One byte over the limit throws instead of encoding.
  EXPECT_THROW(EncodeRequest({}, too_large), std::invalid_argument);
}

TEST(Request, BuildSealsAPaddedFrameTheControllerCanRead) {
  const auto cipher = testsupport::CipherFor();
  RequestHeader h;
  h.cmd_id = cmd::kClock;
  h.cmd_no = 200;
  const auto clock = EncodeClock({2024, 5, 4, 3, 2, 1});  // a Saturday
  auto sent = BuildRequest(h, clock, cipher, MakeNonce(9, 10));
  EXPECT_EQ(sent.size(), 41u);  // 23 + 14 = 37, padded to 41
  ASSERT_TRUE(cipher.Check(sent));
  const auto parsed = ParseRequest(sent);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.cmd_id, cmd::kClock);
  EXPECT_EQ(parsed->header.cmd_no, 200);
  // An ack_msg_id left at its default parses back as kNoMessageId.
  EXPECT_EQ(parsed->header.ack_msg_id, kNoMessageId);
  EXPECT_TRUE(std::equal(parsed->data.begin(), parsed->data.end(), clock.begin(), clock.end()));
}

TEST(Request, ParseRejectsSizesThatDoNotFit) {
  auto frame = EncodeRequest({}, std::vector<std::uint8_t>(4, 7));
  EXPECT_TRUE(ParseRequest(frame));
  // 22 bytes are one short of the 23-byte header.
  EXPECT_FALSE(ParseRequest(std::span(frame).first(22)));
  WriteLe16(frame, 19, 5);  // one more than present
  EXPECT_FALSE(ParseRequest(frame));
  frame.resize(kRequestHeaderSize + 900);
  WriteLe16(frame, 19, 801);  // present, but no request is that large
  // 900 bytes are present, but 801 is over the request data limit.
  EXPECT_FALSE(ParseRequest(frame));
}

TEST(RequestData, LineSpeedCodes) {
  // A rate missing from the table, such as 0, gets the same code 13 as 19200.
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {4800, 10}, {9600, 12}, {38400, 14}, {57600, 15}, {115200, 16}, {19200, 13}, {0, 13}};
  for (const auto& [baud, code] : cases) EXPECT_EQ(LineSpeedCode(baud), code) << baud;
}

TEST(RequestData, QnSetupWithItsCrc) {
  // The expected bytes below are, in order: speed code 0E for 38400, 01 for multimaster, the
  // 8-byte mask little-endian, max_err_count, the delay, the two timeouts as little-endian words,
  // four zero bytes, and the CRC low byte first.
  LineParameters line;
  line.baud_rate = 38400;
  line.multimaster = true;
  line.device_mask = 0x8000000000000006;
  line.max_err_count = 3;
  line.delay_before_sending = 5;
  line.timeout_interval = 0x0102;
  line.timeout_total = 0x0A0B;
  // CRC worked out with a bitwise CRC-16/ARC outside this code.
  EXPECT_EQ(HexText(EncodeQnSetup(line)),
            "0E 01 06 00 00 00 00 00 00 80 03 05 02 01 0B 0A 00 00 00 00 DA A4");
}

TEST(RequestData, SubnetSetupAndChecksum) {
  std::array<std::uint8_t, kSubnetTableSize> table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 5 + 1);
  // Word sum 0xC000, CRC-16/ARC 0x28B1, worked out outside this code.
  EXPECT_EQ(SubnetTableChecksum(table), 0xC00028B1u);
  const auto d = EncodeSubnetSetup(0x0102030405060708, 4100, table);
  ASSERT_EQ(d.size(), 270u);
  // The 14 leading bytes are the 64-bit value little-endian, the checksum little-endian (B1 28 00
  // C0), and port 4100 = 0x1004 as 04 10. The 256-byte table follows, making 14 + 256 = 270 bytes.
  EXPECT_EQ(HexText(std::span(d).first(14)), "08 07 06 05 04 03 02 01 B1 28 00 C0 04 10");
  EXPECT_TRUE(std::equal(table.begin(), table.end(), d.begin() + 14));
}

TEST(RequestData, ClockSearchAddressAndInitData) {
  // Second, minute, hour, day, month, year, day of week (a Wednesday: 4).
  EXPECT_EQ(HexText(EncodeClock({2025, 12, 31, 23, 30, 59})),
            "3B 00 1E 00 17 00 1F 00 0C 00 E9 07 04 00");
  // Sunday is day 1 of the week, held in the last two bytes.
  const auto sunday = EncodeClock({2025, 6, 15});
  EXPECT_EQ(HexText(std::span(sunday).last(2)), "01 00");
  EXPECT_EQ(HexText(EncodeSerialSearchStart(0x12345678)), "78 56 34 12");
  EXPECT_EQ(HexText(EncodeSerialSearchStart(0x7FFFFFFF)), "00 00 00 00");
  EXPECT_EQ(HexText(EncodeSerialSearchPoll()), "00 00");
  EXPECT_EQ(HexText(EncodeSubLinkSearchStart(4098)), "02 10");
  EXPECT_EQ(HexText(EncodeSetAddress(0x0105, 0x00FF, 0)), "05 01 7F 00");
  // With a nonzero 64-bit value, its low six bytes follow the two addresses, little-endian.
  EXPECT_EQ(HexText(EncodeSetAddress(3, 4, 0x0000A1B2C3D4E5F6)), "03 00 04 00 F6 E5 D4 C3 B2 A1");
  const std::vector<std::uint8_t> packed = {0x91, 0x01, 0x81};
  EXPECT_EQ(HexText(EncodeInitCommand(1, packed)), "01 91 01 81");
  // The init command puts one byte before the packed data, so packed data at the full limit
  // overflows and throws.
  EXPECT_THROW(EncodeInitCommand(0, std::vector<std::uint8_t>(kMaxRequestDataSize, 0)),
               std::invalid_argument);
}

TEST(RequestNumbers, EachKindWrapsInItsOwnRange) {
  // Control numbers cycle through 1 to 63, init numbers through 64 to 127 and automatic numbers
  // through 128 to 254. Each counter starts one above the bottom of its range and wraps to the
  // bottom.
  CommandNumbers n;
  std::vector<int> control, init, automatic;
  for (int i = 0; i < 64; ++i) control.push_back(n.NextControl());
  for (int i = 0; i < 65; ++i) init.push_back(n.NextInit());
  for (int i = 0; i < 128; ++i) automatic.push_back(n.NextAutomatic());
  EXPECT_EQ(control.front(), 2);
  EXPECT_EQ(control[61], 63);
  EXPECT_EQ(control[62], 1);
  EXPECT_EQ(control[63], 2);
  EXPECT_EQ(init.front(), 65);
  EXPECT_EQ(init[62], 127);
  EXPECT_EQ(init[63], 64);
  EXPECT_EQ(init[64], 65);
  EXPECT_EQ(automatic.front(), 129);
  EXPECT_EQ(automatic[125], 254);
  EXPECT_EQ(automatic[126], 128);
  EXPECT_EQ(automatic[127], 129);
}

TEST(RequestNumbers, EveryFifthPlainPollAsksForStatus) {
  PollCounter polls;
  std::vector<int> ids;
  // 0 stands for a plain poll, and every fifth call returns 27 instead.
  for (int i = 0; i < 10; ++i) ids.push_back(polls.NextPollCommand());
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 0, 0, 27, 0, 0, 0, 0, 27}));
}

}  // namespace
