/*
 * Builds the 8-bit settings records that an Ethernet sub-network's controllers receive. The
 * constructor gathers, from the master and the participating controllers, what every controller
 * shares: a list of directed-broadcast subnet addresses, a 4-byte IP slot per address, a presence
 * bit mask, the highest address and a flags byte. SettingsBlock adds one controller's own timing
 * fields to that shared data. Records frames the blocks in a fixed order and closes them with a
 * CRC chained over the block, the subnet list and the IP table.
 */
#include "driver/command/ethernet_settings.h"

#include <algorithm>
#include <stdexcept>

#include "tarvo/crc16.h"

namespace kavrin::command {
namespace {

// Little-endian, so an address stored with its first octet in the lowest byte goes out first octet
// first.
void Put32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
void Put16(uint8_t* at, unsigned v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Throws std::length_error for more than 256 data bytes. The address keeps only its low byte, and
// the length goes out least significant byte first.
std::vector<uint8_t> Record(uint16_t address, uint8_t code, std::span<const uint8_t> data) {
  if (data.size() > kEthernetRecordMaxData) throw std::length_error("settings record too long");
  std::vector<uint8_t> r(kEthernetRecordHeader + data.size());
  r[0] = 0x91;
  r[1] = 0xFF;
  r[2] = static_cast<uint8_t>(address);
  r[3] = code;
  Put16(&r[4], static_cast<unsigned>(data.size()));
  std::copy(data.begin(), data.end(), r.begin() + kEthernetRecordHeader);
  return r;
}

}  // namespace

bool TakesPartInEthernetSettings(const TQMDeviceOpt3& c) {
  return c.Enabled != 0 && c.SendUDPMode != 0;
}

EthernetSettings::EthernetSettings(const EthernetNetworkSettings& network,
                                   std::span<const TQMDeviceOpt3> controllers)
    : network_(network) {
  // The table has 64 four-byte slots: slot 0 for the master and slot a for controller a. Slots of
  // absent controllers stay 0xFF.
  ips_.fill(0xFF);
  std::vector<uint32_t> subnets;
  const auto add_subnet = [&](uint32_t ip, uint32_t mask) {
    const uint32_t subnet = ip | ~mask;
    if (std::find(subnets.begin(), subnets.end(), subnet) == subnets.end() &&
        subnets.size() < subnets_.size() / 4)
      subnets.push_back(subnet);
  };
  if (network.has_master) {
    add_subnet(network.master_ip, network.master_mask);
    Put32(ips_.data(), network.master_ip);
    // Presence bit 0 stands for the master and bit a for controller a.
    presence_ |= 1;
  }
  bool old_controller = false;
  for (const auto& c : controllers) {
    // Addresses outside 1 … 63 are skipped, which keeps both the shift and the IP slot in range.
    if (!TakesPartInEthernetSettings(c) || c.Addr < 1 || c.Addr > 63) continue;
    add_subnet(c.IPAddr, c.SubNetMask);
    Put32(ips_.data() + 4 * c.Addr, c.IPAddr);
    presence_ |= uint64_t{1} << c.Addr;
    highest_ = std::max(highest_, static_cast<uint8_t>(c.Addr));
    old_controller = old_controller || c.QMEVersionNo < 514;
  }
  for (size_t i = 0; i < subnets.size(); ++i) Put32(subnets_.data() + 4 * i, subnets[i]);
  // Flags bit 1 is set only when there is no master, or it is newer than 521, and no participating
  // controller is below 514. Bit 0 mirrors check_apb_fault.
  const bool new_master = !network.has_master || network.master_version > 521;
  flags_ = static_cast<uint8_t>((network.check_apb_fault ? 1 : 0) |
                                (new_master && !old_controller ? 2 : 0));
}

std::array<uint8_t, 21> EthernetSettings::SettingsBlock(const TQMDeviceOpt3& c) const {
  std::array<uint8_t, 21> b{};
  b[0] = flags_;
  // One more than the highest participating address, or 1 when none takes part.
  b[1] = static_cast<uint8_t>(highest_ + 1);
  Put16(&b[2], static_cast<uint16_t>(c.DelayTime));
  Put16(&b[4], static_cast<uint16_t>(c.TmOutTime));
  b[6] = static_cast<uint8_t>(c.MaxErrCount);
  b[7] = static_cast<uint8_t>(c.MaxSendCount);
  Put16(&b[8], static_cast<uint16_t>(c.PauseBeforeSending));
  b[10] = static_cast<uint8_t>(c.SendUDPMode);
  // Bytes 11 … 18 carry the 64-bit presence mask, least significant byte first.
  for (int k = 0; k < 8; ++k) b[11 + k] = static_cast<uint8_t>(presence_ >> (8 * k));
  // Controllers read this port; it is BaseUDPAddr + 2 × SubNetNo − 1.
  Put16(&b[19], static_cast<unsigned>(network_.base_udp_port + 2 * network_.subnet_no - 1));
  return b;
}

std::vector<std::vector<uint8_t>> EthernetSettings::Records(const TQMDeviceOpt3& c) const {
  const auto address = static_cast<uint16_t>(c.Addr);
  const auto block = SettingsBlock(c);
  // Record 64 carries the debug mode, then the debug IP; its remaining bytes stay zero.
  std::array<uint8_t, 64> debug{};
  debug[0] = network_.debug_mode;
  Put32(&debug[1], network_.debug_ip);
  // The block holds this controller's timing fields, so the CRC, sent low byte first in record 18,
  // differs per controller.
  uint16_t crc = tarvo::Crc16Arc(block);
  crc = tarvo::Crc16Arc(subnets_, crc);
  crc = tarvo::Crc16Arc(ips_, crc);
  const uint8_t crc_bytes[] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
  const uint8_t off[] = {0};
  const uint8_t on[] = {1};

  std::vector<std::vector<uint8_t>> records;
  records.push_back(Record(address, 19, off));
  records.push_back(Record(address, 14, block));
  records.push_back(Record(address, 17, subnets_));
  records.push_back(Record(address, 15, ips_));
  records.push_back(Record(address, 64, debug));
  records.push_back(Record(address, 18, crc_bytes));
  // The closing 19 (1) depends only on this controller's SendUDPMode; Records does not check
  // TakesPartInEthernetSettings.
  if (c.SendUDPMode != 0) records.push_back(Record(address, 19, on));
  return records;
}

}  // namespace kavrin::command
