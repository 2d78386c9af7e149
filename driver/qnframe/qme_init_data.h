#pragma once
// The command data of an Ethernet controller's settings init and firmware
// download. Pure builders; the panel queues what they return.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavrin::qmelink {

// One command to queue: its id and data (the number is given when queued).
struct CommandData {
  std::uint8_t cmd_id = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const CommandData&) const = default;
};

// What a controller's device record gives its panel before a settings init.
struct PanelSettings {
  std::uint16_t addr = 0;
  std::uint32_t ip = 0;  // first octet in the lowest byte
  std::uint32_t subnet_mask = 0;
  // DelayTime, TmOutTime, MaxErrCount, PauseBeforeSending, MaxSendCount,
  // SendUDPMode. A controller whose sixth value is 0 takes no part in the
  // sub-network's exchange between controllers.
  std::array<std::uint16_t, 6> values{};
  std::uint16_t flags = 0;
  bool participates() const { return values[5] != 0; }
};

struct SubNetwork {
  std::uint32_t master_ip = 0;  // 0: no master network controller
  std::uint32_t master_mask = 0;
  std::vector<PanelSettings> panels;  // every panel of the link, in order
};

inline constexpr std::size_t kSettingsBlockSize = 21;
inline constexpr std::size_t kTableSize = 256;

std::array<std::uint8_t, kTableSize> SubnetList(const SubNetwork& net);
std::array<std::uint8_t, kTableSize> IpTable(const SubNetwork& net);
std::uint64_t PresenceMask(const SubNetwork& net);
std::array<std::uint8_t, kSettingsBlockSize> SettingsBlock(const PanelSettings& panel,
                                                           const SubNetwork& net);

// The settings init of one panel: 19 (0), 14 block, 17 subnet list, 15 IP
// table, 64 debug settings, 18 CRC-16/ARC of the three, and 19 (1) when it
// takes part.
std::vector<CommandData> SettingsInit(const PanelSettings& panel, const SubNetwork& net,
                                      std::uint8_t debug_mode, std::uint32_t debug_ip);

// A firmware image of a multiple of 32 bytes in pieces of 768 bytes (low
// nibble 7, 13 or 14) or 256: 28 (0, offset, piece) each, the last filled
// with 0xFF and sized 261, 517 or 773; then 29 without data.
std::vector<CommandData> BuiltFirmware(std::span<const std::uint8_t> image,
                                       std::uint8_t low_nibble);

// A prepared image of 287-byte blocks (142639 or 64575 bytes, mode 0 or 1):
// 28 (block number, target, block) each, then 29 (target); target is the
// address in mode 0, else 0. Empty for any other size or mode.
std::optional<std::vector<CommandData>> PreparedFirmware(std::span<const std::uint8_t> image,
                                                         int mode, std::uint16_t addr);

}  // namespace kavrin::qmelink
