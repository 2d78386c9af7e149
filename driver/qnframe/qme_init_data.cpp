/*
 * Builds the command data sent to an Ethernet controller: the settings sequence for one panel and
 * its sub-network, and two ways of cutting a firmware image into pieces. The participating panels
 * of the sub-network fill three tables: broadcast subnets, an IP table and a presence mask.
 * SettingsInit checksums the settings block, subnet list and IP table together, and sends
 * everything in a fixed order that starts with a gate command. Both firmware builders end their
 * list with a firmware-end command.
 */
#include "driver/qnframe/qme_init_data.h"

#include <algorithm>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/qme_datagram.h"
#include "tarvo/crc16.h"

namespace kavrin::qmelink {

using qnlink::WriteLe16;
using qnlink::WriteLe32;
using qnlink::WriteLe64;

std::array<std::uint8_t, kTableSize> SubnetList(const SubNetwork& net) {
  std::vector<std::uint32_t> subnets;
  auto add = [&](std::uint32_t ip, std::uint32_t mask) {
    // The broadcast address stands for the subnet. Example: 0xC0A8010A with mask 0xFFFFFF00 gives
    // 0xC0A801FF, and panels sharing that subnet add one entry.
    const std::uint32_t broadcast = ip | ~mask;
    if (std::find(subnets.begin(), subnets.end(), broadcast) == subnets.end())
      subnets.push_back(broadcast);
  };
  if (net.master_ip != 0) add(net.master_ip, net.master_mask);
  for (const PanelSettings& p : net.panels)
    if (p.participates()) add(p.ip, p.subnet_mask);
  std::array<std::uint8_t, kTableSize> list{};
  // The master's subnet comes first, then the panels in order. Entries that do not fit are
  // dropped, and unused bytes stay zero.
  for (std::size_t i = 0; i < subnets.size() && (i + 1) * 4 <= kTableSize; ++i)
    WriteLe32(list, i * 4, subnets[i]);
  return list;
}

std::array<std::uint8_t, kTableSize> IpTable(const SubNetwork& net) {
  std::array<std::uint8_t, kTableSize> table;
  // 0xFF marks empty slots. Slot 0 holds the master and slot n the panel at address n.
  table.fill(0xFF);
  if (net.master_ip != 0) WriteLe32(table, 0, net.master_ip);
  for (const PanelSettings& p : net.panels)
    if (p.participates() && p.addr < 64) WriteLe32(table, std::size_t{p.addr} * 4, p.ip);
  return table;
}

std::uint64_t PresenceMask(const SubNetwork& net) {
  // Bit 0 stands for the master, and bit n for a participating panel at address n below 64.
  std::uint64_t mask = net.master_ip != 0 ? 1 : 0;
  for (const PanelSettings& p : net.panels)
    if (p.participates() && p.addr < 64) mask |= std::uint64_t{1} << p.addr;
  return mask;
}

std::array<std::uint8_t, kSettingsBlockSize> SettingsBlock(const PanelSettings& panel,
                                                           const SubNetwork& net) {
  std::uint16_t highest = 0;
  for (const PanelSettings& p : net.panels)
    if (p.participates()) highest = std::max(highest, p.addr);
  std::array<std::uint8_t, kSettingsBlockSize> b{};
  b[0] = static_cast<std::uint8_t>(panel.flags);
  // One past the highest participating address, cut to one byte. With no participating panel it is
  // 1.
  b[1] = static_cast<std::uint8_t>(highest + 1);
  WriteLe16(b, 2, panel.values[0]);
  WriteLe16(b, 4, panel.values[1]);
  b[6] = static_cast<std::uint8_t>(panel.values[2]);
  b[7] = static_cast<std::uint8_t>(panel.values[4]);
  WriteLe16(b, 8, panel.values[3]);
  b[10] = static_cast<std::uint8_t>(panel.values[5]);
  WriteLe64(b, 11, PresenceMask(net));
  return b;  // 19 … 20 stay zero
}

std::vector<CommandData> SettingsInit(const PanelSettings& panel, const SubNetwork& net,
                                      std::uint8_t debug_mode, std::uint32_t debug_ip) {
  const auto block = SettingsBlock(panel, net);
  const auto subnets = SubnetList(net);
  const auto ips = IpTable(net);
  std::vector<std::uint8_t> debug(64, 0);
  debug[0] = debug_mode;
  WriteLe32(debug, 1, debug_ip);
  // The CRC chains the block, the subnet list and the IP table in that order; the debug settings
  // are not covered. It is sent low byte first.
  std::uint16_t crc = tarvo::Crc16Arc(block);
  crc = tarvo::Crc16Arc(subnets, crc);
  crc = tarvo::Crc16Arc(ips, crc);
  std::vector<CommandData> out;
  out.push_back({cmd::kSettingsGate, {0}});
  out.push_back({cmd::kSettingsBlock, {block.begin(), block.end()}});
  out.push_back({cmd::kSubnetList, {subnets.begin(), subnets.end()}});
  out.push_back({cmd::kIpTable, {ips.begin(), ips.end()}});
  out.push_back({cmd::kDebugSettings, std::move(debug)});
  out.push_back({cmd::kSettingsChecksum,
                 {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}});
  // The closing gate 1 is sent only when the low byte of values[5], also stored in b[10], is
  // non-zero.
  if (static_cast<std::uint8_t>(panel.values[5]) != 0) out.push_back({cmd::kSettingsGate, {1}});
  return out;
}

std::vector<CommandData> BuiltFirmware(std::span<const std::uint8_t> image,
                                       std::uint8_t low_nibble) {
  // Types 7, 13 and 14 take 768-byte pieces and all others 256. 5 + 768 equals kMaxCommandSize.
  const std::size_t piece = (low_nibble == 7 || low_nibble == 13 || low_nibble == 14) ? 768 : 256;
  std::vector<CommandData> out;
  for (std::size_t offset = 0; offset < image.size(); offset += piece) {
    const std::size_t n = std::min(piece, image.size() - offset);
    // Byte 0 is zero, bytes 1 … 4 hold the image offset little-endian, then come the image bytes.
    // Space past the image stays 0xFF.
    CommandData c{cmd::kFirmwarePiece, std::vector<std::uint8_t>(5 + piece, 0xFF)};
    c.data[0] = 0;
    WriteLe32(c.data, 1, static_cast<std::uint32_t>(offset));
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, c.data.begin() + 5);
    // The last piece shrinks to the smallest of 256, 512 or 768 bytes that holds it. Example: a
    // 1000-byte image cut into 768-byte pieces sends its last 232 bytes in 5 + 256 bytes. An empty
    // image gives only the end command.
    if (n < piece) c.data.resize(5 + (n < 256 ? 256 : n < 512 ? 512 : 768));
    out.push_back(std::move(c));
  }
  out.push_back({cmd::kFirmwareEnd, {}});
  return out;
}

std::optional<std::vector<CommandData>> PreparedFirmware(std::span<const std::uint8_t> image,
                                                         int mode, std::uint16_t addr) {
  constexpr std::size_t kBlock = 287;
  // Both accepted sizes are whole multiples of the block (142639 = 497 × 287, 64575 = 225 × 287),
  // so each copy below reads a full block.
  if ((image.size() != 142639 && image.size() != 64575) || (mode != 0 && mode != 1))
    return std::nullopt;
  // Mode 0 addresses the given controller, and mode 1 uses address 0.
  const std::uint16_t target = mode == 0 ? addr : 0;
  std::vector<CommandData> out;
  for (std::size_t i = 0; i * kBlock < image.size(); ++i) {
    // Each piece is 291 bytes: the block index and the target as little-endian 16-bit values, then
    // 287 image bytes.
    CommandData c{cmd::kFirmwarePiece, std::vector<std::uint8_t>(4 + kBlock, 0)};
    WriteLe16(c.data, 0, static_cast<std::uint16_t>(i));
    WriteLe16(c.data, 2, target);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(i * kBlock), kBlock,
                c.data.begin() + 4);
    out.push_back(std::move(c));
  }
  // The end command repeats the target, low byte first.
  out.push_back({cmd::kFirmwareEnd,
                 {static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(target >> 8)}});
  return out;
}

}  // namespace kavrin::qmelink
