/*
 * Tests StatusTracker, which turns successive status blocks into reports of the online set as
 * pairs of current and earlier sets. It remembers the last block, so an unchanged block reports
 * nothing and a loss makes the next block report again. Also tests the checks that compare a
 * status block's bytes with the configured line or subnet values to decide whether setup must be
 * sent.
 */
#include "driver/qnframe/status.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kavrin::qnlink;

StatusBlock BlockWithOnline(std::uint64_t online) {
  StatusBlock b;
  // The online set is the 64-bit little-endian word at byte 10.
  WriteLe64(b.bytes, 10, online);
  return b;
}

TEST(StatusTracker, FirstStatusReportsTwice) {
  StatusTracker t;
  EXPECT_TRUE(t.awaiting_first_status());
  const auto reports = t.Accept(BlockWithOnline(0b101));
  // The first block gives two reports: one against an empty earlier set and one against
  // kAllControllers.
  EXPECT_EQ(reports, (std::vector<OnlineReport>{{0b101, 0}, {0b101, kAllControllers}}));
  EXPECT_FALSE(t.awaiting_first_status());
  EXPECT_EQ(t.online_mask(), 0b101u);
}

TEST(StatusTracker, OnlyChangedBlocksReport) {
  StatusTracker t;
  t.Accept(BlockWithOnline(0b101));
  EXPECT_TRUE(t.Accept(BlockWithOnline(0b101)).empty());
  EXPECT_EQ(t.Accept(BlockWithOnline(0b100)), (std::vector<OnlineReport>{{0b100, 0b101}}));
  // Another byte of the block changes, the online set does not: still one
  // report, with equal sets.
  auto b = BlockWithOnline(0b100);
  b.bytes[0] = 14;
  EXPECT_EQ(t.Accept(b), (std::vector<OnlineReport>{{0b100, 0b100}}));
}

TEST(StatusTracker, ZeroBlockIsReportedWhenItIsTheFirst) {
  StatusTracker t;
  EXPECT_EQ(t.Accept(StatusBlock{}).size(), 2u);
}

TEST(StatusTracker, LossForgetsTheBlockSoAReconnectReportsAgain) {
  StatusTracker t;
  t.Accept(BlockWithOnline(0b11));
  // The loss reports everything stored as gone and forgets the block, so the next block counts as
  // a change even if it is the same.
  EXPECT_EQ(t.ResetOnLoss(0xFF), (OnlineReport{0, 0b11}));
  EXPECT_EQ(t.online_mask(), 0u);
  EXPECT_FALSE(t.stored());
  // The controller comes back with the very same block: the controllers the
  // loss took offline are reported online again.
  EXPECT_EQ(t.Accept(BlockWithOnline(0b11)), (std::vector<OnlineReport>{{0b11, 0}}));
  EXPECT_EQ(t.online_mask(), 0b11u);
}

TEST(StatusTracker, LossBeforeTheFirstStatusReportsTheConfiguredSet) {
  StatusTracker t;
  // With no block yet stored, the loss reports the set passed in as what went offline.
  EXPECT_EQ(t.ResetOnLoss(0b1110), (OnlineReport{0, 0b1110}));
  EXPECT_FALSE(t.awaiting_first_status());
  t.AwaitFirstStatus();  // the list opens again
  EXPECT_EQ(t.Accept(BlockWithOnline(1)).size(), 2u);
}

TEST(LineSetup, AnyConfiguredValueDifferingMakesItDue) {
  LineParameters line;
  line.baud_rate = 57600;
  line.multimaster = true;
  line.device_mask = 0x8000000000000003;
  line.max_err_count = 4;
  line.delay_before_sending = 2;
  line.timeout_interval = 300;
  line.timeout_total = 900;
  // The bytes compared are 0 for the speed code (15 for 57600), 1 for multimaster, 2 to 9 for the
  // device mask, 18 for the error count, 19 for the delay, and 20–21 and 22–23 for the two
  // timeouts. Bytes 10 to 17 hold the online set.
  StatusBlock match;
  match.bytes[0] = 15;
  match.bytes[1] = 1;
  WriteLe64(match.bytes, 2, line.device_mask);
  WriteLe64(match.bytes, 10, 0x3);  // the online set is not a setting
  match.bytes[18] = 4;
  match.bytes[19] = 2;
  WriteLe16(match.bytes, 20, 300);
  WriteLe16(match.bytes, 22, 900);
  EXPECT_FALSE(LineSetupNeeded(match, line));
  // Flipping the low bit of any settings byte, with the mask checked at both ends, makes setup
  // due.
  for (const std::size_t byte : {0, 1, 2, 9, 18, 19, 20, 21, 22, 23}) {
    auto b = match;
    b.bytes[byte] ^= 0x01;
    EXPECT_TRUE(LineSetupNeeded(b, line)) << byte;
  }
}

TEST(LineSetup, SubLinkComparesMaskPortAndChecksum) {
  StatusBlock b;
  // The subnet check reads the mask at byte 2, the port at 18 and the checksum at 20, all
  // little-endian. Any value that differs makes setup due.
  WriteLe64(b.bytes, 2, 0x10);
  WriteLe16(b.bytes, 18, 4098);
  WriteLe32(b.bytes, 20, 0xC00028B1);
  EXPECT_FALSE(SubnetSetupNeeded(b, 0x10, 4098, 0xC00028B1));
  EXPECT_TRUE(SubnetSetupNeeded(b, 0x11, 4098, 0xC00028B1));
  EXPECT_TRUE(SubnetSetupNeeded(b, 0x10, 4096, 0xC00028B1));
  EXPECT_TRUE(SubnetSetupNeeded(b, 0x10, 4098, 0xC00028B0));
}

}  // namespace
