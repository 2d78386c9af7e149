/*
 * Builds answer frames and answer-data areas byte by byte and checks the qnlink codec against
 * them. ParseAnswer splits a frame into a header with its status block and three areas (answer
 * data, messages, QN messages), marking a cut frame as truncated with a fault; EncodeAnswer must
 * write the parsed parts back into the same bytes, and AnswerMatches pairs a header with a command
 * id. The Decode functions each read one answer-data layout, rejecting wrong sizes or counts, and
 * SubnetStatusTracker compares each subnet status with the entries it stored, turning changes into
 * connection messages and hardware reports.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/qnframe/answer_data.h"
#include "driver/qnframe/frame.h"
#include "hex_bytes.h"

namespace {

using namespace kavrin::qnlink;

// A plain answer written out byte by byte: A_CmdId 0x89 (a sub-link's 9),
// CmdResult 1, AnswerSize 2, MsgId 0x33, MsgsSize 3, MsgCount 1, CmdNo 0x81,
// QNMsgsSize 8, QNMsgCount 1, MAC, status block 0x10 … 0x27.
std::vector<std::uint8_t> HandMadeAnswer() {
  // Sizes: 17 leading bytes, 14 of fields, 6 of MAC and 24 of status make a 61-byte header; the
  // areas of 2, 3 and 8 bytes bring the frame to 74.
  return HexBytes(
      "00 0000000000000000 0000000000000000 "
      "89 01 0200 33 0300 0100 81 0800 0100 "
      "A1 A2 A3 A4 A5 A6 "
      "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 "
      "EE FF "
      "91 05 81 "
      "01 02 03 04 05 06 07 08");
}

TEST(Answer, HeaderFieldsAndAreas) {
  const auto frame = HandMadeAnswer();
  const auto a = ParseAnswer(frame);
  ASSERT_TRUE(a);
  const AnswerHeader& h = a->header;
  EXPECT_EQ(h.a_cmd_id, 0x89);
  EXPECT_EQ(h.cmd_result, 1);
  EXPECT_EQ(h.answer_size, 2);
  EXPECT_EQ(h.msg_id, 0x33);
  EXPECT_EQ(h.msgs_size, 3);
  EXPECT_EQ(h.msg_count, 1);
  EXPECT_EQ(h.cmd_no, 0x81);
  EXPECT_EQ(h.qn_msgs_size, 8);
  EXPECT_EQ(h.qn_msg_count, 1);
  // Little-endian: A1 is the lowest byte of the MAC.
  EXPECT_EQ(h.mac_value(), 0xA6A5A4A3A2A1u);
  // frame_size, computed from the header, matches all 74 bytes given.
  EXPECT_EQ(h.frame_size(), frame.size());
  EXPECT_EQ(HexText(a->answer_data), "EE FF");
  EXPECT_EQ(HexText(a->messages), "91 05 81");
  EXPECT_EQ(HexText(a->qn_messages), "01 02 03 04 05 06 07 08");
  EXPECT_FALSE(a->truncated);
  EXPECT_TRUE(a->faults.empty());

  // Each status byte is 0x10 plus its offset, so every expected value shows the bytes a field
  // reads, little-endian: device_mask is bytes 2 to 9, online_mask 10 to 17, udp_port overlaps
  // max_err_count and delay_before_sending, and table_checksum overlaps the two timeouts.
  const StatusBlock& s = h.status;
  EXPECT_EQ(s.line_speed_code(), 0x10);
  EXPECT_EQ(s.multimaster(), 0x11);
  EXPECT_EQ(s.device_mask(), 0x1918171615141312u);
  EXPECT_EQ(s.online_mask(), 0x21201F1E1D1C1B1Au);
  EXPECT_EQ(s.max_err_count(), 0x22);
  EXPECT_EQ(s.delay_before_sending(), 0x23);
  EXPECT_EQ(s.timeout_interval(), 0x2524);
  EXPECT_EQ(s.timeout_total(), 0x2726);
  EXPECT_EQ(s.udp_port(), 0x2322);
  EXPECT_EQ(s.table_checksum(), 0x27262524u);
}

TEST(Answer, EncodeWritesTheSameLayout) {
  const auto frame = HandMadeAnswer();
  const auto a = ParseAnswer(frame);
  ASSERT_TRUE(a);
  EXPECT_EQ(EncodeAnswer(a->header, a->answer_data, a->messages, a->qn_messages), frame);
}

TEST(Answer, ShortFramesAndTruncatedAreas) {
  const auto frame = HandMadeAnswer();
  // 60 bytes is one short of the header and fails; 61 parses even with every area missing.
  EXPECT_FALSE(ParseAnswer(std::span(frame).first(60)));
  ASSERT_TRUE(ParseAnswer(std::span(frame).first(61)));

  struct Case {
    std::size_t keep;
    bool data, messages, qn;
  };
  // Cut inside the QN area, inside the message area, inside the answer data.
  for (const Case c :
       {Case{70, true, true, false}, Case{65, true, false, false}, Case{62, false, false, false}}) {
    // At 70 the QN area (bytes 66 to 73) is cut, at 65 the message area (63 to 65), at 62 the
    // answer data (61 to 62); the cut area and those after it come back empty, earlier ones whole,
    // with a single kTruncatedArea fault.
    const auto a = ParseAnswer(std::span(frame).first(c.keep));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->truncated) << c.keep;
    ASSERT_EQ(a->faults.size(), 1u) << c.keep;
    EXPECT_EQ(a->faults[0].kind, FaultKind::kTruncatedArea);
    EXPECT_EQ(!a->answer_data.empty(), c.data) << c.keep;
    EXPECT_EQ(!a->messages.empty(), c.messages) << c.keep;
    EXPECT_EQ(!a->qn_messages.empty(), c.qn) << c.keep;
  }
}

TEST(Answer, MatchesCommandIdWithBitSevenIgnored) {
  AnswerHeader h;
  h.a_cmd_id = 0x89;
  h.cmd_no = 17;
  // 0x89 matches 9 and 0x89 alike, as bit 7 is ignored, but 8 differs in the low bits.
  EXPECT_TRUE(AnswerMatches(h, 9));
  EXPECT_TRUE(AnswerMatches(h, 0x89));
  EXPECT_FALSE(AnswerMatches(h, 8));
  h.a_cmd_id = 27;
  EXPECT_TRUE(AnswerMatches(h, 27 | cmd::kSubLinkBit));
  // With a third argument cmd_no must match too: 17 does, 18 does not.
  EXPECT_TRUE(AnswerMatches(h, 27, 17));
  EXPECT_FALSE(AnswerMatches(h, 27, 18));
}

TEST(AnswerData, InitCommandAnswerNeedsSixteenBytes) {
  // Three little-endian fields of 4, 4 and 8 bytes; one byte fewer is rejected.
  const auto data = HexBytes("01000000 2A000000 0500000000000080");
  const auto p = DecodeInitCommandAnswer(data);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->highest_value, 1u);
  EXPECT_EQ(p->executed, 42u);
  EXPECT_EQ(p->failed, 0x8000000000000005u);
  EXPECT_FALSE(DecodeInitCommandAnswer(std::span(data).first(15)));
}

TEST(AnswerData, QnOnlineBySize) {
  std::vector<std::uint8_t> data(89, 0);
  // Word w sits at 45 + 8w, so the four words end at byte 77; only their low bytes are set.
  for (std::size_t w = 0; w < 4; ++w) data[45 + 8 * w] = static_cast<std::uint8_t>(w + 1);
  data[77] = 0x77;
  data[85] = 0x03;  // state flag false, version present
  data[86] = 0x0A;
  data[87] = 0x02;

  // Only sizes 77, 85 and 89 decode: 77 has the words, 85 adds qme_word at 77, and 89 adds byte 85
  // and the version at 86 to 87.
  const auto q89 = DecodeQnOnline(data);
  ASSERT_TRUE(q89);
  EXPECT_EQ(q89->words, (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(q89->qme_word, 0x77u);
  EXPECT_FALSE(q89->state_flag);
  EXPECT_EQ(q89->firmware_version, 0x020A);

  const auto q85 = DecodeQnOnline(std::span(data).first(85));
  ASSERT_TRUE(q85);
  EXPECT_EQ(q85->qme_word, 0x77u);
  EXPECT_TRUE(q85->state_flag);
  EXPECT_FALSE(q85->firmware_version);

  const auto q77 = DecodeQnOnline(std::span(data).first(77));
  ASSERT_TRUE(q77);
  EXPECT_FALSE(q77->qme_word);
  EXPECT_EQ(q77->words[3], 4u);

  // Byte 85 zero gives state_flag true and no version, as with the 85-byte form.
  data[85] = 0x00;
  EXPECT_TRUE(DecodeQnOnline(data)->state_flag);
  EXPECT_FALSE(DecodeQnOnline(data)->firmware_version);
  for (std::size_t size : {0, 76, 80, 86, 88})
    EXPECT_FALSE(DecodeQnOnline(std::span(data).first(size))) << size;
}

TEST(AnswerData, AddressScanCountIsChecked) {
  // A little-endian count of 2, then two 8-byte entries; entry 1 starts with value 8 because the
  // bytes run 0 to 15.
  std::vector<std::uint8_t> data = {2, 0};
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(i));
  const auto ok = DecodeAddressScan(data);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.value->count, 2);
  ASSERT_EQ(ok.value->entries.size(), 2u);
  EXPECT_EQ(ok.value->entries[1][0], 8);

  data[0] = 3;  // three announced, two present
  const auto short_area = DecodeAddressScan(data);
  EXPECT_FALSE(short_area.value);
  ASSERT_EQ(short_area.faults.size(), 1u);
  EXPECT_EQ(short_area.faults[0].kind, FaultKind::kMalformedAnswerData);

  std::vector<std::uint8_t> many(2 + 65 * 8, 0);
  many[0] = 65;  // more than there are addresses, though the bytes are there
  EXPECT_FALSE(DecodeAddressScan(many).value);
  // One byte cannot hold the two-byte count.
  EXPECT_FALSE(DecodeAddressScan(std::vector<std::uint8_t>{1}).value);
}

TEST(AnswerData, SerialSearchCountIsCheckedWithinTheReadLimit) {
  // An 8-byte header (count at 4, position at 6, maximum at 7) and 32-byte records; record 1 byte
  // 10 is at 8 + 32 + 10.
  std::vector<std::uint8_t> data(8 + 2 * 32, 0);
  data[4] = 2;
  data[6] = 5;
  data[7] = 9;
  data[8 + 32 + 10] = 0x2A;
  const auto ok = DecodeSerialSearch(data);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.value->position, 5);
  EXPECT_EQ(ok.value->max_position, 9);
  ASSERT_EQ(ok.value->records.size(), 2u);
  EXPECT_EQ(ok.value->records[1][10], 0x2A);

  data[4] = 3;
  EXPECT_FALSE(DecodeSerialSearch(data).value);
  // 25 records fit in 808 bytes, but only the first 776 count.
  std::vector<std::uint8_t> big(8 + 25 * 32, 0);
  big[4] = 25;
  EXPECT_FALSE(DecodeSerialSearch(big).value);
  // 24 records need 8 + 24 * 32 = 776 bytes, the read limit exactly.
  big[4] = 24;
  EXPECT_EQ(DecodeSerialSearch(big).value->records.size(), 24u);
  EXPECT_FALSE(DecodeSerialSearch(std::vector<std::uint8_t>(7, 0)).value);
}

TEST(AnswerData, SubLinkSearchRecordSizeIsChecked) {
  // Index 3 and record size 33, both two-byte little-endian, then two 33-byte records.
  std::vector<std::uint8_t> data = {3, 0, 33, 0};
  data.resize(4 + 2 * 33, 0);
  data[4 + 33] = 0x5A;
  const auto ok = DecodeSubLinkSearch(data);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.value->index, 3);
  ASSERT_EQ(ok.value->records.size(), 2u);
  EXPECT_EQ(ok.value->records[1][0], 0x5A);

  auto wrong_size = data;
  // A record size other than 33 is rejected, as is a byte left over after whole records or a run
  // of 17 records.
  wrong_size[2] = 32;
  EXPECT_FALSE(DecodeSubLinkSearch(wrong_size).value);
  auto ragged = data;
  ragged.push_back(0);
  EXPECT_FALSE(DecodeSubLinkSearch(ragged).value);
  std::vector<std::uint8_t> too_many = {0, 0, 33, 0};
  too_many.resize(4 + 17 * 33, 0);
  EXPECT_FALSE(DecodeSubLinkSearch(too_many).value);
  // A three-byte area is too short for the header.
  EXPECT_FALSE(DecodeSubLinkSearch(std::vector<std::uint8_t>{1, 0, 33}).value);
}

TEST(AnswerData, SubnetStatusSizeIsChecked) {
  // 768 bytes are 64 entries of 12: a 6-byte little-endian value, then 6 state bytes; entry 5
  // starts at byte 60.
  std::vector<std::uint8_t> data(768, 0);
  data[12 * 5 + 0] = 0x01;
  data[12 * 5 + 5] = 0x06;
  data[12 * 5 + 6] = 0xA0;
  data[12 * 5 + 11] = 0xA5;
  const auto ok = DecodeSubnetStatus(data);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ((*ok.value)[5].value, 0x060000000001u);
  EXPECT_EQ((*ok.value)[5].state, (std::array<std::uint8_t, 6>{0xA0, 0, 0, 0, 0, 0xA5}));
  const auto short_status = DecodeSubnetStatus(std::span(data).first(767));
  EXPECT_FALSE(short_status.value);
  EXPECT_EQ(short_status.faults.size(), 1u);
}

SubnetEntry Entry(std::uint64_t v, std::array<std::uint8_t, 6> s) { return {v, s}; }

TEST(SubnetStatusTracker, ConnectionMessagesAndHardwareReports) {
  SubnetStatusTracker tracker;
  SubnetStatus status{};
  // Address 4: connected (bit 0) and a hardware report (S4 ≠ 0) — but with
  // bit 0 set it is not reachable, so no report yet.
  status[4] = Entry(0xAABBCCDDEEFF, {0x01, 0x02, 0x03, 0x04, 0x05, 0x36});
  // Address 0 never gives connection messages.
  status[0] = Entry(1, {0x01, 0, 0, 0, 0, 0});
  // V 0 or all states 0: skipped.
  status[6] = Entry(0, {0x01, 0, 0, 0, 0, 0});
  status[7] = Entry(5, {0, 0, 0, 0, 0, 0});
  // ~0ull sets every bit of the online mask; of the four entries set, only address 4 yields a
  // connection message.
  auto first = tracker.Accept(status, ~0ull);
  ASSERT_EQ(first.connection_messages.size(), 1u);
  EXPECT_EQ(first.connection_messages[0],
            (ConnectionMessage{0xAB, 0x00, 4, 0x10, 0x7F, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(first.hardware.empty());
  EXPECT_EQ(tracker.stored(6), SubnetEntry{});

  // The same status again changes nothing.
  auto same = tracker.Accept(status, ~0ull);
  EXPECT_TRUE(same.connection_messages.empty());
  EXPECT_TRUE(same.hardware.empty());

  // Bit 0 clears, bit 1 sets: 0xAC then 0xAD. Still not reachable (bit 1).
  status[4].state[0] = 0x02;
  auto second = tracker.Accept(status, ~0ull);
  ASSERT_EQ(second.connection_messages.size(), 2u);
  EXPECT_EQ(second.connection_messages[0][0], 0xAC);
  EXPECT_EQ(second.connection_messages[1][0], 0xAD);

  // Both clear: bit 1 clearing sends nothing; now reachable when online.
  status[4].state[0] = 0x00;
  auto offline = tracker.Accept(status, 0);
  EXPECT_TRUE(offline.connection_messages.empty());
  EXPECT_TRUE(offline.hardware.empty());  // bit 3 of the online mask is clear
  status[4].state[2] = 0x09;              // a change, so the entry is looked at again
  auto online = tracker.Accept(status, 1ull << 3);
  ASSERT_EQ(online.hardware.size(), 1u);
  // The report's numbers come from the entry: 0x0504 from state bytes 3 and 4, 3 and 6 from 0x36,
  // 0x0902 from bytes 1 and 2, plus the entry's value.
  EXPECT_EQ(online.hardware[0], (HardwareReport{4, 0x0504, 0xAABBCCDDEEFF, 3, 6, 0x0902}));
}

}  // namespace
