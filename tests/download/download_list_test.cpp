/*
 * Builds download command lists with DownloadList and the free packing functions, then checks each
 * command's id, size and bytes. It covers the begin command, network settings with their checksum,
 * card pieces, ops update blocks, partition tables with control readers and indication devices,
 * and firmware images. Each case fills a list through one Add call and reads it back through
 * commands(), whose Data() gives a command's bytes. Long tables are cut into pieces that carry
 * their own first index or count, so several cases rejoin or count the pieces to show nothing is
 * lost.
 */
#include "driver/qnlink/download_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hex_bytes.h"

namespace {

using kavrin::TQNPart;
using kavrin::qnlink::DownloadCommand;
using kavrin::qnlink::DownloadList;
using kavrin::qnlink::QnControlReader;
using kavrin::qnlink::QnPartitionTables;
using kavrin::qnlink::QnSettingsBlocks;
namespace cmd = kavrin::qnlink::cmd;
namespace ops = kavrin::qnlink::ops_record;

using Bytes = std::vector<uint8_t>;

// Fixed settings content: bytes 8 to 11 of each of the 256 twelve-byte peer entries and the whole
// zone table set to 0xFF, so the checksum 0xCB26 below can be matched exactly.
std::shared_ptr<QnSettingsBlocks> KnownSettings() {
  auto b = std::make_shared<QnSettingsBlocks>();
  for (size_t e = 0; e < 256; ++e)
    for (size_t i = 8; i < 12; ++i) b->peer_table[e * 12 + i] = 0xFF;
  b->zone_table.fill(0xFF);
  return b;
}

std::vector<uint8_t> Ids(const DownloadList& list) {
  std::vector<uint8_t> ids;
  for (const auto& c : list.commands()) ids.push_back(c.id);
  return ids;
}

TEST(DownloadList, BeginOnAMasterLinkOnly) {
  DownloadList list;
  // Begin(false) adds one kDownloadBegin with a single zero byte; Begin(true) afterwards leaves
  // the list empty, that command included.
  list.Begin(false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.commands()[0].id, cmd::kDownloadBegin);
  EXPECT_EQ(list.commands()[0].Data(), Bytes{0});
  EXPECT_TRUE(list.only_begin());
  list.Begin(true);
  EXPECT_TRUE(list.empty());
}

TEST(DownloadList, NetworkSettingsAndTheirChecksum) {
  auto blocks = KnownSettings();
  DownloadList list;
  list.AddNetworkSettings(blocks);
  EXPECT_EQ(Ids(list),
            (std::vector<uint8_t>{14, 15, 15, 15, 15, 15, 15, 15, 15, 15, 16, 17, 23, 18}));
  const auto& c = list.commands();
  // A peer piece is 2 bytes plus 12 per entry: 65 entries give 782, the last 61 give 734, and 65 ×
  // 3 + 61 covers all 256 entries.
  const std::vector<size_t> sizes = {45, 24, 259, 515, 259, 67, 782, 782, 782, 734, 640, 256, 3, 2};
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(c[i].size(), sizes[i]) << i;
  // Peer pieces: first indexes 0, 65, 130, 195 and 65, 65, 65, 61 entries.
  for (size_t p = 0; p < 4; ++p) {
    const auto data = c[6 + p].Data();
    EXPECT_EQ(data[0], 65 * p);
    EXPECT_EQ(data[1], p < 3 ? 65 : 61);
  }
  EXPECT_EQ(c[1].Data()[2], 1);
  EXPECT_EQ(c[5].Data()[2], 64);
  EXPECT_EQ(c[12].Data(), (Bytes{0, 0, 3}));
  // The last command carries the checksum low byte first, the value computed directly below.
  EXPECT_EQ(c[13].Data(), HexBytes("26 CB"));

  // The zone table's last 256 bytes are not checked.
  auto changed = std::make_shared<QnSettingsBlocks>(*blocks);
  // The zone table is 640 bytes, as c[10] shows, so only the first 384 count: byte 639 leaves
  // 0xCB26, byte 383 changes it.
  changed->zone_table[639] = 0;
  EXPECT_EQ(kavrin::qnlink::NetworkSettingsChecksum(*changed), 0xCB26);
  changed->zone_table[383] = 0;
  EXPECT_NE(kavrin::qnlink::NetworkSettingsChecksum(*changed), 0xCB26);
}

TEST(DownloadList, CardPieces) {
  struct Case {
    size_t cards, size;
    std::vector<size_t> pieces;
  };
  // A piece takes as many whole cards as fit: 265 three-byte cards make 795 bytes, but six-byte
  // cards stop at 132 (792), since 133 would need 798. With no cards only the begin command
  // remains.
  for (const Case& c : {Case{300, 3, {265, 35}}, Case{300, 6, {132, 132, 36}}, Case{0, 3, {}}}) {
    auto buffer = std::make_shared<Bytes>(c.cards * c.size);
    for (size_t i = 0; i < buffer->size(); ++i) (*buffer)[i] = static_cast<uint8_t>(i);
    DownloadList list;
    list.AddCards(buffer, c.size);
    ASSERT_EQ(list.size(), 1 + c.pieces.size()) << c.cards << "×" << c.size;
    EXPECT_EQ(list.commands()[0].id, cmd::kDownloadCardsBegin);
    EXPECT_EQ(list.commands()[0].size(), 0u);
    Bytes joined;
    for (size_t p = 0; p < c.pieces.size(); ++p) {
      const auto data = list.commands()[1 + p].Data();
      // Each piece starts with its card count, low byte first, then the card size, hence the 3
      // extra bytes; numbered bytes show on rejoining that no card is lost or reordered.
      EXPECT_EQ(data[0] | (data[1] << 8), static_cast<int>(c.pieces[p]));
      EXPECT_EQ(data[2], c.size);
      EXPECT_EQ(data.size(), c.pieces[p] * c.size + 3);
      joined.insert(joined.end(), data.begin() + 3, data.end());
    }
    EXPECT_EQ(joined, *buffer);
  }
}

TEST(DownloadList, OpsUpdateRecords) {
  const auto one =
      kavrin::qnlink::PackOpsUpdate({ops::User(0x123456789ABC, 7), ops::DeletedGroup(9)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, cmd::kDownloadBlock);
  EXPECT_EQ(one[0].Data(), HexBytes("FF FF 10 04 01 0A BC 9A 78 56 34 12 07 00 00 00 05 01 04 09 "
                                    "00 00 00 00"));
  // Sixty-one 13-byte user records fill one block with 60 (3 + 780 + 1 bytes) and put the last in
  // a second.
  std::vector<std::vector<uint8_t>> many(61, ops::User(1, 2));
  const auto two = kavrin::qnlink::PackOpsUpdate(many);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 3 + 60 * 13 + 1u);
  EXPECT_EQ(two[1].size(), 3 + 13 + 1u);
  EXPECT_EQ(ops::DeletedUser(0x0102030405).size(), 9u);
  EXPECT_EQ(ops::ChangedGroup(1).size(), 7u);
  EXPECT_EQ(ops::GroupItem(1, 2, true, true), HexBytes("03 01 09 01 00 00 00 02 00 00 00 03"));
}

TEST(DownloadList, ControlReaders) {
  QnPartitionTables t;
  t.parts.resize(9);
  for (uint32_t i = 0; i < 9; ++i) t.parts[i].PartID = 100 + i;
  t.readers = {{5, 2, {-1}}, {5, 3, {101, 108, 4711}}, {6, 1, {0}}};
  DownloadList list;
  // An empty log means nothing was rejected; the next case shows a rejected item reported there.
  EXPECT_TRUE(list.AddPartitionTables(t).empty());
  std::vector<Bytes> readers;
  for (const auto& c : list.commands())
    if (c.size() > 2 && c.Data()[2] == 7) readers.push_back(c.Data());
  ASSERT_EQ(readers.size(), 3u);
  EXPECT_EQ(readers[0], HexBytes("FF FF 07 01 09 00 00 00 00 00 00 00 05 02 01"));
  EXPECT_EQ(readers[1], HexBytes("FF FF 07 01 0B 00 01 00 00 00 02 00 05 03 00 FD FE"));
  EXPECT_EQ(readers[2], HexBytes("FF FF 07 01 0B 00 02 00 00 00 02 00 06 01 02 FF FF"));
}

TEST(DownloadList, PartitionTablesInOrder) {
  {
    DownloadList list;
    list.AddPartitionTables({});
    ASSERT_EQ(list.size(), 1u) << "no partitions: the start alone";
    EXPECT_EQ(list.commands()[0].Data(), HexBytes("FF FF 05 00"));
  }
  QnPartitionTables t;
  // Eighty 10-byte partitions exceed one command: 79 fit (4 + 3 + 790 bytes) and the 80th starts
  // another.
  for (uint32_t i = 0; i < 80; ++i) {
    TQNPart p;
    p.PartID = 0x01020300 + i;
    p.PartNo = static_cast<int32_t>(i);
    p.qm_addr = i == 0 ? 0 : 3;
    p.qm_part_addr = 9;
    t.parts.push_back(p);
  }
  t.pcn_outputs.assign(9 * 2, 1);
  t.output_links.assign(21 * 38, 2);
  t.part_items.assign(7, 3);
  t.group_links.assign(21, 4);
  t.indication_table.assign(256, 5);
  // Each device is a 258-byte record whose byte 1 is its entry count n, sent as 2 + 4n bytes; 64
  // entries fill it exactly.
  t.indication_devices.assign(258 * 4, 0);
  for (size_t d = 0; d < 4; ++d) {
    t.indication_devices[d * 258] = static_cast<uint8_t>(d);
    t.indication_devices[d * 258 + 1] = 64;
  }
  t.indication_devices[3 * 258 + 1] = 65;  // cannot fit its record
  t.indication_devices.resize(258 * 5, 0);
  t.indication_devices[4 * 258] = 4;
  t.indication_devices[4 * 258 + 1] = 5;
  t.ops_group_items.assign(9, 6);
  t.ops_users.assign(10, 7);
  DownloadList list;
  const auto log = list.AddPartitionTables(t);
  // Device 3 needs 2 + 4 × 65 = 262 bytes, more than its record, so it is left out and logged
  // while device 4 is still sent.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("indication device 3"), std::string::npos);
  std::vector<uint8_t> kinds;
  for (const auto& c : list.commands()) kinds.push_back(c.Data()[2]);
  // Two partition pieces (6), two output-link pieces (13) and two device pieces (18), closing with
  // 31.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{5, 6, 6, 12, 13, 13, 11, 15, 17, 18, 18, 10, 8, 9, 31}));
  const auto& c = list.commands();
  // Partitions: 79 then 1, the owner's address cleared for the own partition.
  EXPECT_EQ(c[1].size(), 4 + 3 + 79 * 10u);
  const auto first = c[1].Data();
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 17),
            HexBytes("FF FF 06 01 00 00 4F 00 03 02 01 00 00 00 00 00 00"));
  EXPECT_EQ(Bytes(first.begin() + 17, first.begin() + 27),
            HexBytes("01 03 02 01 01 00 00 00 03 09"));
  const auto second = c[2].Data();
  EXPECT_EQ(Bytes(second.begin() + 4, second.begin() + 7), HexBytes("4F 00 01"));
  // Output links: 37 then 1, with 32-bit indexes and the record size.
  const auto links = c[5].Data();
  EXPECT_EQ(Bytes(links.begin() + 4, links.begin() + 10), HexBytes("25 00 00 00 01 15"));
  EXPECT_EQ(c[8].size(), 260u);
  // Devices as 2 + 4n bytes in commands of at most 792 bytes after the
  // header: three of 258 fill one, the next starts another.
  EXPECT_EQ(c[9].size(), 4 + 3 * 258u);
  EXPECT_EQ(c[10].size(), 4 + 2 + 5 * 4u);
  EXPECT_EQ(c[10].Data()[4], 4);
  EXPECT_EQ(c[11].Data(), HexBytes("FF FF 0A"));
  EXPECT_EQ(c[12].Data()[4], 1) << "the count alone";
  EXPECT_EQ(c[14].Data(), HexBytes("FF FF 1F"));
}

TEST(DownloadList, FirmwareCutting) {
  auto image = std::make_shared<Bytes>(64);
  for (size_t i = 0; i < 64; ++i) (*image)[i] = static_cast<uint8_t>(i + 1);
  DownloadList list;
  ASSERT_TRUE(list.AddFirmware(image, 0, 0));
  ASSERT_EQ(list.size(), 2u);
  Bytes expected = HexBytes("00 02 00 00 00 01 00 00 00");
  expected.insert(expected.end(), image->begin(), image->end());
  expected.insert(expected.end(), 192, 0xFF);
  EXPECT_EQ(list.commands()[0].id, cmd::kFirmwarePiece);
  EXPECT_EQ(list.commands()[0].Data(), expected);
  EXPECT_EQ(list.commands()[1].id, cmd::kFirmwareEnd);
  EXPECT_EQ(list.commands()[1].Data(), HexBytes("00 00"));

  struct Case {
    size_t size;
    int mode;
    uint16_t target;
    std::vector<size_t> sizes;  // of the 28s, then 29's 2
  };
  // Whole 768-byte pieces take 777 with the 9-byte head and the 288-byte rest is padded to 512;
  // target 3 sends 512 bytes as two 256-byte pieces. 8323 = 29 × 287 and 64575 = 225 × 287, each
  // piece being a 4-byte head, 287 bytes and a zero; 64575 passes only in mode 1.
  const Case cases[] = {
      {2 * 768 + 288, 0, 0, {777, 777, 521}},
      {512, 0, 3, {265, 265}},
      {8323, 0, 4, std::vector<size_t>(29, 292)},
      {64575, 1, 4, std::vector<size_t>(225, 292)},
      {64575, 0, 4, {}},
      {100, 0, 4, {}},
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    DownloadList l;
    EXPECT_EQ(l.AddFirmware(std::make_shared<Bytes>(c.size, 0x55), c.mode, c.target),
              !c.sizes.empty());
    if (c.sizes.empty()) {
      EXPECT_TRUE(l.empty());
      continue;
    }
    ASSERT_EQ(l.size(), c.sizes.size() + 1);
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(l.commands()[i].size(), c.sizes[i]);
    const auto end = l.commands().back().Data();
    // The end command's first byte is the target, with 0x80 added when mode is not zero.
    EXPECT_EQ(end[0], c.mode != 0 ? (c.target | 0x80) : c.target);
  }
  // Records keep their numbers and the target, last byte zero.
  DownloadList records;
  ASSERT_TRUE(records.AddFirmware(std::make_shared<Bytes>(8323, 0x55), 0, 4));
  const auto second = records.commands()[1].Data();
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 4), HexBytes("01 00 04 00"));
  EXPECT_EQ(second.back(), 0);
}

// Pieces run to hundreds of bytes, so this bound holds only because their bytes live outside the
// command object.
TEST(DownloadList, CommandsStaySmallBesideTheirBuffers) { EXPECT_LE(sizeof(DownloadCommand), 64u); }

}  // namespace
