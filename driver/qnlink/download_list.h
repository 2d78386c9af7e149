#pragma once
// A network controller's download list: the commands that write its own
// configuration (exchange settings, peer, zone and subnet tables, cards,
// partition and OPS tables) and firmware images, built without sockets or
// threads. The TCP link sends one command per exchange while its list runs.
//
// A list is filled on the host's thread while idle:
//   DownloadList list;
//   list.Begin(false);                      // 19 (0) on a master link
//   list.AddNetworkSettings(blocks);        // 14, 15 kinds 1 … 4 and 64, peers, 16, 17, 23, 18
//   list.AddCards(cards, size);             // 22, 23 …
//   list.AddPartitionTables(tables);        // 15 kinds 5 … 31
//   list.AddFirmware(image, mode, target);  // 28 …, 29
// Commands hold views into the buffers they were given and share their
// ownership, so a card buffer that every link sends is held once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/model/qn_parts.h"
#include "driver/qnframe/frame.h"

namespace kavrin::qnlink {

// The largest data a download command carries.
inline constexpr std::size_t kMaxDownloadData = 799;

// One command: data = header, then the body (a view), then `fill` bytes of
// `fill_byte`.
struct DownloadCommand {
  static constexpr std::size_t kMaxHeader = 15;

  std::uint8_t id = 0;
  std::uint8_t header_size = 0;
  std::array<std::uint8_t, kMaxHeader> header{};
  std::uint16_t fill = 0;
  std::uint8_t fill_byte = 0;
  std::span<const std::uint8_t> body;
  std::shared_ptr<const void> keep;  // owns what `body` views, when shared

  std::size_t size() const { return header_size + body.size() + fill; }
  void AppendData(std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> Data() const;
};

// The network settings blocks the initialization computes, at their sizes.
struct QnSettingsBlocks {
  std::array<std::uint8_t, 13> udp_settings{};
  std::array<std::uint8_t, 32> network_bitmap{};
  std::array<std::uint8_t, 21> ethernet_options{};
  std::array<std::uint8_t, 256> ethernet_ip_table{};
  std::array<std::uint8_t, 512> ethernet_zone_table{};
  std::array<std::uint8_t, 256> ethernet_subnet_table{};
  std::array<std::uint8_t, 64> diagnostics{};
  std::array<std::uint8_t, 3072> peer_table{};  // 256 entries of 12 bytes
  std::array<std::uint8_t, 640> zone_table{};
  std::array<std::uint8_t, 256> subnet_table{};
};

// Command 18's checksum: CRC-16/ARC over the 45 bytes of command 14, the
// peer table, the zone table's first 384 bytes and the subnet table.
std::uint16_t NetworkSettingsChecksum(const QnSettingsBlocks& blocks);

// A control reader and the partitions its list names (−1: all, 0: none).
struct QnControlReader {
  std::uint8_t qm_addr = 0;
  std::uint8_t reader_addr = 0;
  std::vector<std::int64_t> part_ids;
};

// The partition and OPS tables, from plain values; the fixed-record tables
// the options work derives arrive as their records, in order.
struct QnPartitionTables {
  std::vector<TQNPart> parts;
  std::vector<QnControlReader> readers;
  std::vector<std::uint8_t> pcn_outputs;         // 9-byte records
  std::vector<std::uint8_t> output_links;        // 21-byte records
  std::vector<std::uint8_t> part_items;          // 7-byte records
  std::vector<std::uint8_t> group_links;         // 21-byte records
  std::vector<std::uint8_t> indication_table;    // used when exactly 256 bytes
  std::vector<std::uint8_t> indication_devices;  // 258-byte records
  std::vector<std::uint8_t> ops_group_items;     // 9-byte records
  std::vector<std::uint8_t> ops_users;           // 10-byte records
};

// OPS update records of a network controller's own OPS data.
namespace ops_record {
std::vector<std::uint8_t> DeletedUser(std::uint64_t card);
std::vector<std::uint8_t> ChangedGroup(std::uint32_t group);
std::vector<std::uint8_t> GroupItem(std::uint32_t group, std::uint32_t part, bool can_arm,
                                    bool can_disarm);
std::vector<std::uint8_t> User(std::uint64_t card, std::uint32_t group);
std::vector<std::uint8_t> DeletedGroup(std::uint32_t group);
}  // namespace ops_record

// Packs update records into commands 15 kind 16, each closed with a zero.
std::vector<DownloadCommand> PackOpsUpdate(const std::vector<std::vector<std::uint8_t>>& records);

// Cuts a firmware image for the controller at `target` (0: the network
// controller); `mode` plays the role of the Ethernet controllers' device
// type. Empty when the cutter refuses the length.
std::vector<DownloadCommand> CutFirmware(std::shared_ptr<const std::vector<std::uint8_t>> image,
                                         int mode, std::uint16_t target);

class DownloadList {
 public:
  // Empties the list; a master link's list starts with 19 (0).
  void Begin(bool sub_link);
  void AddNetworkSettings(std::shared_ptr<const QnSettingsBlocks> blocks);
  // `cards`: `count` records of `record_size` (3 or 6) bytes.
  void AddCards(std::shared_ptr<const std::vector<std::uint8_t>> cards, std::size_t record_size);
  // Returns the lines to log for input that does not fit and was skipped.
  std::vector<std::string> AddPartitionTables(const QnPartitionTables& tables);
  // False (nothing added) when the cutter refuses the image.
  bool AddFirmware(std::shared_ptr<const std::vector<std::uint8_t>> image, int mode,
                   std::uint16_t target);

  const std::vector<DownloadCommand>& commands() const { return commands_; }
  std::size_t size() const { return commands_.size(); }
  bool empty() const { return commands_.empty(); }
  void Clear() { commands_.clear(); }
  // Only the begin command.
  bool only_begin() const {
    return commands_.size() == 1 && commands_[0].id == cmd::kDownloadBegin;
  }

 private:
  std::vector<DownloadCommand> commands_;
};

}  // namespace kavrin::qnlink
