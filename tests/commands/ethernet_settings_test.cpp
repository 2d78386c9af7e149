// Settings records of an Ethernet sub-network carried by a network controller.

#include "driver/command/ethernet_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "tarvo/crc16.h"

namespace {

using namespace kavrin::command;
using kavrin::TQMDeviceOpt3;

// True in these 16-bit flag fields is -1, with all bits set.
constexpr int16_t kTrue = -1;

// 192.168.1.x with the first octet in the lowest byte.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // For example, Ip(10, 0, 0, 1) is 0x0100000A.
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

// Builds an enabled controller with a /24 mask. DelayTime 0x1234 makes the byte order visible in
// the settings block.
TQMDeviceOpt3 Controller(int16_t addr, int16_t send_mode, uint32_t ip, int16_t qme_version = 520) {
  TQMDeviceOpt3 c{};
  c.Addr = addr;
  c.Enabled = kTrue;
  c.SendUDPMode = send_mode;
  c.IPAddr = ip;
  c.SubNetMask = Ip(255, 255, 255, 0);
  c.QMEVersionNo = qme_version;
  c.DelayTime = 0x1234;
  c.TmOutTime = 300;
  c.MaxErrCount = 3;
  c.MaxSendCount = 4;
  c.PauseBeforeSending = 10;
  return c;
}

TEST(EthernetSettings, RecordsOfOneController) {
  EthernetNetworkSettings n;
  n.has_master = true;
  n.master_ip = Ip(10, 0, 0, 1);
  n.master_mask = Ip(255, 0, 0, 0);
  n.master_version = 522;
  n.base_udp_port = 4096;
  n.subnet_no = 3;
  n.debug_mode = 1;
  n.debug_ip = Ip(127, 0, 0, 9);
  std::vector<TQMDeviceOpt3> controllers;
  controllers.push_back(Controller(2, 1, Ip(192, 168, 1, 2)));
  controllers.push_back(Controller(5, 1, Ip(192, 168, 1, 5)));
  // Controller 7 is not included because it does not send by UDP.
  controllers.push_back(Controller(7, 0, Ip(192, 168, 2, 7)));  // not by UDP: takes no part
  controllers.push_back(Controller(9, 1, Ip(192, 168, 3, 9)));
  controllers[3].Enabled = 0;  // disabled: takes no part
  ASSERT_EQ(controllers[0].Addr, 2);
  const EthernetSettings settings(n, controllers);

  // Presence has bit 0 and bits 2 and 5 set for the two controllers taking part.
  EXPECT_EQ(settings.presence(), 1ull | 1ull << 2 | 1ull << 5);
  // Distinct subnets in order of first appearance, first octet first.
  const auto& subnets = settings.subnet_list();
  EXPECT_EQ(std::vector<uint8_t>(subnets.begin(), subnets.begin() + 12),
            (std::vector<uint8_t>{10, 255, 255, 255, 192, 168, 1, 255, 0, 0, 0, 0}));
  // The table is indexed by 4 × address + octet. Address 0 starts with 10, byte 3 of address 5 is
  // 5, and address 7 takes no part, so its first byte reads 0xFF.
  EXPECT_EQ(settings.ip_table()[0], 10);
  EXPECT_EQ(settings.ip_table()[4 * 5 + 3], 5);
  EXPECT_EQ(settings.ip_table()[4 * 7], 0xFF);

  const auto records = settings.Records(controllers[1]);
  std::vector<unsigned> codes;
  // Each record starts 0x91 0xFF, then the controller address and a record code. Bytes 4 and 5
  // give the payload length, low byte first.
  for (const auto& r : records) {
    ASSERT_GE(r.size(), kEthernetRecordHeader);
    EXPECT_EQ(r[0], 0x91);
    EXPECT_EQ(r[1], 0xFF);
    EXPECT_EQ(r[2], 5);
    EXPECT_EQ(r.size(), kEthernetRecordHeader + (r[4] | r[5] << 8));
    EXPECT_LE(r.size(), 262u);
    codes.push_back(r[3]);
  }
  // Code 19 opens and closes the sequence; the first copy ends in 0 and the last in 1.
  EXPECT_EQ(codes, (std::vector<unsigned>{19, 14, 17, 15, 64, 18, 19}));
  EXPECT_EQ(records[0].back(), 0);
  EXPECT_EQ(records[6].back(), 1);

  const auto& block = records[1];
  ASSERT_EQ(block.size(), 6u + 21u);
  EXPECT_EQ(block[6 + 0], 0x03);  // CheckAPBFault; new master, no old controller
  // The highest address taking part is 5, so this byte is 6.
  EXPECT_EQ(block[6 + 1], 6);     // highest taking part + 1
  // DelayTime is sent low byte first.
  EXPECT_EQ(block[6 + 2], 0x34);
  EXPECT_EQ(block[6 + 3], 0x12);
  EXPECT_EQ(block[6 + 11], 0x25);  // presence, low byte
  // The base port plus twice the subnet number minus one: 4096 + 6 - 1 = 4101.
  EXPECT_EQ(block[6 + 19] | block[6 + 20] << 8, 4096 + 2 * 3 - 1);

  // The code-64 record carries debug mode 1, then the debug IP with its first octet first.
  EXPECT_EQ(records[4][6], 1);
  EXPECT_EQ(std::vector<uint8_t>(records[4].begin() + 7, records[4].begin() + 11),
            (std::vector<uint8_t>{127, 0, 0, 9}));

  // The code-18 record holds, low byte first, the CRC-16/ARC over the payloads of the code-14,
  // code-17 and code-15 records, in that order.
  std::vector<uint8_t> covered(block.begin() + 6, block.end());
  covered.insert(covered.end(), records[2].begin() + 6, records[2].end());
  covered.insert(covered.end(), records[3].begin() + 6, records[3].end());
  const uint16_t crc = tarvo::Crc16Arc(covered);
  EXPECT_EQ(records[5][6] | records[5][7] << 8, crc);
}

// Bit 1 of the flags byte is cleared here for a master at version 521 and for a controller at QME
// version 513. In the other two cases both bits stay set.
TEST(EthernetSettings, OldFirmwareClearsTheNewProtocolFlag) {
  struct Case {
    bool master;
    int master_version;
    int16_t qme_version;
    uint8_t flags;
  };
  const Case cases[] = {
      {false, 0, 520, 0x03}, {true, 522, 520, 0x03}, {true, 521, 520, 0x01}, {false, 0, 513, 0x01}};
  for (const auto& k : cases) {
    EthernetNetworkSettings n;
    n.has_master = k.master;
    n.master_version = k.master_version;
    const std::vector<TQMDeviceOpt3> controllers = {
        Controller(1, 1, Ip(1, 2, 3, 4), k.qme_version)};
    const EthernetSettings settings(n, controllers);
    EXPECT_EQ(settings.SettingsBlock(controllers[0])[0], k.flags);
  }
  // A controller that does not send by UDP gets no closing record.
  const std::vector<TQMDeviceOpt3> quiet = {Controller(1, 0, Ip(1, 2, 3, 4))};
  // With default network settings, a controller that does not send by UDP gets six records,
  // without the final code-19 one.
  EXPECT_EQ(EthernetSettings({}, quiet).Records(quiet[0]).size(), 6u);
}

}  // namespace
