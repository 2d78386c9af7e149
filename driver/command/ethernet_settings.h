#pragma once
// Settings records an Ethernet sub-network carried by a network controller
// sends its controllers at the start of the hardware part. Unlike command
// strings they are 8-bit: 0x91, 0xFF, controller address, record code, data
// length (least significant byte first), then up to 256 data bytes, so they
// are plain byte vectors of their own.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kavrin/records.h"

namespace kavrin::command {

inline constexpr size_t kEthernetRecordHeader = 6;
inline constexpr size_t kEthernetRecordMaxData = 256;

// What the sub-network contributes. IPv4 addresses are 32-bit values with
// the first octet in the lowest byte (as inet_addr gives them); they go out
// least significant byte first, so first octet first.
struct EthernetNetworkSettings {
  bool has_master = false;        // the sub-network has a master network
  uint32_t master_ip = 0;         // its network controller's IP …
  uint32_t master_mask = 0;       // … and SubNetMask
  int master_version = 0;         // its VersionNo
  bool check_apb_fault = true;    // the network's CheckAPBFault
  uint16_t base_udp_port = 4096;  // the driver's BaseUDPAddr
  int subnet_no = 1;              // SubNetNo
  uint8_t debug_mode = 0;         // the driver's UDP_DbgMode
  uint32_t debug_ip = 0;          // UDP_DbgIPAddr
};

// Computed once per sub-network from its controllers' options (Addr,
// Enabled, SendUDPMode, IPAddr, SubNetMask, QMEVersionNo and the timing
// fields); Records() then gives each controller its records.
class EthernetSettings {
 public:
  EthernetSettings(const EthernetNetworkSettings& network,
                   std::span<const TQMDeviceOpt3> controllers);

  // Records for one controller, in sending order: 19 (0), 14 settings
  // block, 17 subnet list, 15 IP table, 64 debug, 18 CRC, and 19 (1) when
  // the controller itself sends by UDP.
  std::vector<std::vector<uint8_t>> Records(const TQMDeviceOpt3& controller) const;

  // The 21-byte settings block of one controller.
  std::array<uint8_t, 21> SettingsBlock(const TQMDeviceOpt3& controller) const;
  const std::array<uint8_t, 256>& subnet_list() const { return subnets_; }
  const std::array<uint8_t, 256>& ip_table() const { return ips_; }
  uint64_t presence() const { return presence_; }

 private:
  EthernetNetworkSettings network_;
  std::array<uint8_t, 256> subnets_{};
  std::array<uint8_t, 256> ips_{};
  uint64_t presence_ = 0;
  uint8_t flags_ = 0;
  uint8_t highest_ = 0;
};

// A controller takes part when it is enabled and sends by UDP.
bool TakesPartInEthernetSettings(const TQMDeviceOpt3& controller);

}  // namespace kavrin::command
