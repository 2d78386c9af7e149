// Settings init and firmware commands of an Ethernet controller, byte for
// byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "driver/qnframe/qme_datagram.h"
#include "driver/qnframe/qme_init_data.h"

namespace {

using namespace kavrin::qmelink;
using Bytes = std::vector<std::uint8_t>;

// One controller taking part (values[5] is 1), with no master address or checksum value passed.
// SettingsInit gives seven commands that start and end with id 19, with data 0 first and 1 last.
TEST(QmeSettingsInit, OneParticipatingControllerWithoutMaster) {
  PanelSettings p;
  p.addr = 3;
  p.ip = 0x0D00147F;           // 127.20.0.13
  p.subnet_mask = 0x00FFFFFF;  // /24
  p.values = {100, 300, 20, 15, 21, 1};
  p.flags = 0x03;
  SubNetwork net;
  net.panels = {p};
  const auto commands = SettingsInit(p, net, 0, 0);
  std::vector<int> ids;
  for (const auto& c : commands) ids.push_back(c.cmd_id);
  EXPECT_EQ(ids, (std::vector<int>{19, 14, 17, 15, 64, 18, 19}));
  EXPECT_EQ(commands[0].data, Bytes{0});
  EXPECT_EQ(commands[1].data,
            (Bytes{0x03, 0x04, 0x64, 0x00, 0x2C, 0x01, 0x14, 0x15, 0x0F, 0x00, 0x01,
                   0x08, 0,    0,    0,    0,    0,    0,    0,    0,    0}));
  // The subnet list is 256 bytes. Only the first entry is filled, and every unused byte stays
  // zero.
  Bytes subnets(256, 0);
  subnets[0] = 0x7F;
  subnets[1] = 0x14;
  subnets[3] = 0xFF;
  EXPECT_EQ(commands[2].data, subnets);
  // The IP table is 256 bytes of 0xFF with four bytes per address. Address 3 therefore fills bytes
  // 3 × 4 = 12 to 15.
  Bytes ips(256, 0xFF);
  ips[12] = 0x7F;
  ips[13] = 0x14;
  ips[14] = 0x00;
  ips[15] = 0x0D;
  EXPECT_EQ(commands[3].data, ips);
  EXPECT_EQ(commands[4].data, Bytes(64, 0));
  EXPECT_EQ(commands[5].data, (Bytes{0x4B, 0xB4}));
  EXPECT_EQ(commands[6].data, Bytes{1});
}

TEST(QmeSettingsInit, MasterComesFirstAndNonParticipantsAreLeftOut) {
  PanelSettings a;
  a.addr = 1;
  a.ip = 0x0200007F;
  a.subnet_mask = 0x0000FFFF;
  a.values[5] = 1;
  PanelSettings b = a;
  b.addr = 2;
  b.ip = 0x0300007F;  // same subnet: listed once
  PanelSettings off = a;
  off.addr = 9;
  off.values[5] = 0;
  // The master's address and mask come first. The controller at address 9 has values[5] 0, so it
  // does not take part.
  SubNetwork net{0x0100007F, 0x000000FF, {a, b, off}};
  EXPECT_EQ(PresenceMask(net), 0b111u);
  const auto list = SubnetList(net);
  // The master's subnet comes first, then the one subnet that a and b share. The remaining entries
  // stay zero.
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 12),
            (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0xFF, 0xFF, 0, 0, 0, 0}));
  const auto table = IpTable(net);
  // The first four bytes of the table hold the master's address.
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 4), (Bytes{0x7F, 0, 0, 1}));
  // Address 9's slot starts at 9 × 4 = 36 and keeps its 0xFF fill.
  EXPECT_EQ(table[36], 0xFF);  // address 9 does not take part
  EXPECT_EQ(SettingsBlock(off, net)[1], 3);
  // Even for a controller that does not take part, a master and a nonzero checksum value still
  // make the list end with the settings checksum.
  EXPECT_EQ(SettingsInit(off, net, 1, 0x04030201).back().cmd_id, cmd::kSettingsChecksum);
  EXPECT_EQ(SettingsInit(off, net, 1, 0x04030201)[4].data[1], 1);
}

// With type 7, one 773-byte piece carries a 5-byte zero header, all 544 image bytes and 224 bytes
// of 0xFF padding: 5 + 544 + 224 = 773.
TEST(QmeFirmware, BuiltPiecesFollowTheControllersBlockLength) {
  Bytes image(544);
  std::iota(image.begin(), image.end(), std::uint8_t{0});
  const auto big = BuiltFirmware(image, 7);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].cmd_id, cmd::kFirmwarePiece);
  ASSERT_EQ(big[0].data.size(), 773u);
  EXPECT_EQ(Bytes(big[0].data.begin(), big[0].data.begin() + 5), Bytes(5, 0));
  EXPECT_EQ(Bytes(big[0].data.begin() + 5, big[0].data.begin() + 549), image);
  EXPECT_EQ(Bytes(big[0].data.begin() + 549, big[0].data.end()), Bytes(224, 0xFF));
  EXPECT_EQ(big[1], (CommandData{cmd::kFirmwareEnd, {}}));
  // With type 3, each piece is 261 bytes, leaving 256 for image data. 544 bytes therefore need
  // three pieces plus the end command, and the third piece starts at offset 512.
  const auto small = BuiltFirmware(image, 3);
  ASSERT_EQ(small.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(small[i].data.size(), 261u);
  EXPECT_EQ(small[2].data[2], 2);  // offset 512, little-endian
}

TEST(QmeFirmware, PreparedBlocksOnlyForTheirTwoSizes) {
  // A 64575-byte image is accepted and split into 226 commands. Mode 2, or a 1000-byte image,
  // gives no value.
  Bytes image(64575, 0x5A);
  const auto mode0 = PreparedFirmware(image, 0, 6);
  ASSERT_TRUE(mode0.has_value());
  ASSERT_EQ(mode0->size(), 226u);
  // The second prepared piece starts with its index 1 and the 6 passed in, each written as two
  // bytes, followed by image bytes.
  EXPECT_EQ(Bytes((*mode0)[1].data.begin(), (*mode0)[1].data.begin() + 5),
            (Bytes{1, 0, 6, 0, 0x5A}));
  EXPECT_EQ(mode0->back(), (CommandData{cmd::kFirmwareEnd, {6, 0}}));
  EXPECT_EQ(PreparedFirmware(image, 1, 6)->back().data, (Bytes{0, 0}));
  EXPECT_FALSE(PreparedFirmware(image, 2, 6).has_value());
  EXPECT_FALSE(PreparedFirmware(Bytes(1000), 0, 6).has_value());
}

}  // namespace
