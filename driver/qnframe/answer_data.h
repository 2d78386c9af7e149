#pragma once
// Readers of the answer data that particular commands get back. Each checks
// the sizes and counts it is given against the data it has before reading;
// data that does not add up yields no value and a FrameFault, never a read
// past its end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/qnframe/frame.h"

namespace kavrin::qnlink {

template <class T>
struct Decoded {
  std::optional<T> value;
  std::vector<FrameFault> faults;
};

// Answers to init commands (2 … 6), used when there are more than 15 bytes:
// 0 … 3 highest reported value, 4 … 7 controller commands executed in the
// current list, 8 … 15 the set of controllers that failed. Fewer bytes give
// no value (and no fault: the controller simply reports nothing).
struct InitCommandAnswer {
  std::uint32_t highest_value = 0;
  std::uint32_t executed = 0;
  std::uint64_t failed = 0;
};
std::optional<InitCommandAnswer> DecodeInitCommandAnswer(std::span<const std::uint8_t> data);

// Status request answers (27) on a QN link, by size: 77 four words W0 … W3
// at 45, 53, 61, 69; 85 also the QME multimaster word at 77; 89 also flags
// at 85 (bit 0: the network controller's state flag is false; bit 1: 86 … 87
// hold its firmware version). Other sizes give no value.
struct QnOnline {
  std::array<std::uint64_t, 4> words{};  // W0 … W3
  std::optional<std::uint64_t> qme_word;
  bool state_flag = true;
  std::optional<std::uint16_t> firmware_version;
};
std::optional<QnOnline> DecodeQnOnline(std::span<const std::uint8_t> data);

// Address scan poll answer (9): a count n (at most 64) and n entries of 8
// bytes, one per address in address order.
inline constexpr std::size_t kScanEntrySize = 8;
inline constexpr std::size_t kMaxScanEntries = 64;
struct AddressScanAnswer {
  std::uint16_t count = 0;
  std::vector<std::span<const std::uint8_t>> entries;  // entry i at index i
};
Decoded<AddressScanAnswer> DecodeAddressScan(std::span<const std::uint8_t> data);

// Serial-number search poll answer (9) through a QN: at most the first 776
// bytes count; 4 … 5 record count, 6 position (A), 7 maximum position (B),
// 32-byte records from 8.
inline constexpr std::size_t kSerialRecordSize = 32;
inline constexpr std::size_t kSerialAnswerLimit = 776;
struct SerialSearchAnswer {
  std::uint8_t position = 0;
  std::uint8_t max_position = 0;
  std::vector<std::span<const std::uint8_t>> records;
};
Decoded<SerialSearchAnswer> DecodeSerialSearch(std::span<const std::uint8_t> data);

// Search poll answer (9) on a sub-link: 0 … 1 group index (above 126 the
// search is over), 2 … 3 the record size, which must be 33, then up to 16
// records of 33 bytes.
inline constexpr std::size_t kSubLinkRecordSize = 33;
inline constexpr std::size_t kSubLinkGroupSize = 16;
struct SubLinkSearchAnswer {
  std::uint16_t index = 0;
  std::vector<std::span<const std::uint8_t>> records;
};
Decoded<SubLinkSearchAnswer> DecodeSubLinkSearch(std::span<const std::uint8_t> data);

// Sub-network status (answer data of 27 on a sub-link): 64 entries of 12
// bytes, entry a for Ethernet controller address a.
inline constexpr std::size_t kSubnetStatusEntries = 64;
inline constexpr std::size_t kSubnetStatusEntrySize = 12;
struct SubnetEntry {
  std::uint64_t value = 0;              // 48-bit V, bytes 0 … 5
  std::array<std::uint8_t, 6> state{};  // S0 … S5, bytes 6 … 11
  bool operator==(const SubnetEntry&) const = default;
};
using SubnetStatus = std::array<SubnetEntry, kSubnetStatusEntries>;
Decoded<SubnetStatus> DecodeSubnetStatus(std::span<const std::uint8_t> data);

// What a sub-network status changes.
struct HardwareReport {
  std::uint8_t address = 0;
  std::uint16_t firmware_version = 0;  // S4 × 256 + S3
  std::uint64_t mac = 0;               // V
  std::uint8_t xb_type = 0;            // S5 bits 4 … 7
  std::uint8_t type_code = 0;          // S5 bits 0 … 3
  std::uint16_t module_version = 0;    // S2 × 256 + S1
  bool operator==(const HardwareReport&) const = default;
};
using ConnectionMessage = std::array<std::uint8_t, 11>;
struct SubnetChanges {
  // For the received-frame handler, as if the QN had sent them.
  std::vector<ConnectionMessage> connection_messages;
  // For the hardware-options handler.
  std::vector<HardwareReport> hardware;
};

// Keeps the last entry of every address of one sub-link. An entry with V 0,
// with all state bytes 0, or equal to the stored one changes nothing. For a
// changed S0 of address 1 … 63: bit 0 set → message 0xAB, cleared → 0xAC;
// bit 1 set → 0xAD (each 0x??, 0x00, a, 0x10, 0x7F and six zeros), bit 0
// first. A hardware report follows when S4 is not 0 and the address is
// reachable (online and neither low bit of S0 set).
class SubnetStatusTracker {
 public:
  SubnetChanges Accept(const SubnetStatus& status, std::uint64_t online_mask);
  void Reset() { stored_ = {}; }
  const SubnetEntry& stored(std::size_t address) const { return stored_.at(address); }

 private:
  SubnetStatus stored_{};
};

}  // namespace kavrin::qnlink
