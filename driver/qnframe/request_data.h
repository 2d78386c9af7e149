#pragma once
// Command data of requests to a network controller, and the numbering of
// requests. Pure builders; the poll loop decides which command is due.
//
//   CmdId 0 / 27 / 6 / 10 / 20 / 22   no data
//   CmdId 1   QN: EncodeQnSetup (22 bytes); sub-link: EncodeSubnetSetup (270)
//   CmdId 2 / 3 / 4   EncodeInitCommand: lead byte, packed controller commands
//   CmdId 7   packed controller commands, as they are
//   CmdId 8   EncodeSerialSearchStart (4) / EncodeSubLinkSearchStart (2) / none
//   CmdId 9   EncodeSerialSearchPoll (2) / none
//   CmdId 12  EncodeSetAddress (4 or 10)
//   CmdId 13  EncodeClock (14)
//   CmdId 14 … 19, 23, 28, 29   download data, built by the download list

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvo/civil_time.h"

namespace kavrin::qnlink {

// Line speed code of a baud rate: 4800 → 10, 9600 → 12, 38400 → 14,
// 57600 → 15, 115200 → 16, any other → 13.
std::uint8_t LineSpeedCode(std::uint32_t baud_rate) noexcept;

// The RS-485 line parameters of a network: what a network controller's line
// setup carries and what a serial link runs its line with.
struct LineParameters {
  std::uint32_t baud_rate = 0;
  bool multimaster = false;
  std::uint64_t device_mask = 0;  // bit a − 1 per configured address a
  std::uint8_t max_err_count = 0;
  std::uint8_t delay_before_sending = 0;
  std::uint16_t timeout_interval = 0;
  std::uint16_t timeout_total = 0;
};

inline constexpr std::size_t kQnSetupSize = 22;
inline constexpr std::size_t kSubnetTableSize = 256;
inline constexpr std::size_t kSubnetSetupSize = 14 + kSubnetTableSize;

// 0 speed code, 1 multimaster, 2 … 9 device mask, 10 MaxErrCount485,
// 11 DelayBeforeSending485, 12 … 13 TimeOutInterval485, 14 … 15
// TimeOutTotal485, 16 … 19 zero, 20 … 21 CRC-16/ARC of bytes 0 … 19.
std::array<std::uint8_t, kQnSetupSize> EncodeQnSetup(const LineParameters& line);

// High 16 bits: the sum of the table as 128 little-endian words; low 16 bits:
// its CRC-16/ARC.
std::uint32_t SubnetTableChecksum(std::span<const std::uint8_t, kSubnetTableSize> table);

// 0 … 7 device mask, 8 … 11 table checksum, 12 … 13 UDP port, 14 … 269 table.
std::vector<std::uint8_t> EncodeSubnetSetup(std::uint64_t device_mask, std::uint16_t udp_port,
                                            std::span<const std::uint8_t, kSubnetTableSize> table);

// Date and time for command 13: second, minute, hour, day, month, year and
// the day of the week (1 = Sunday), 16 bits each.
std::array<std::uint8_t, 14> EncodeClock(const tarvo::CivilTime& clock);

// Serial-number search start: the session number (0 … 0x7FFFFFFE, higher
// values are reduced modulo 0x7FFFFFFF), 4 bytes.
std::array<std::uint8_t, 4> EncodeSerialSearchStart(std::uint32_t session) noexcept;
// Serial-number search poll: 2 bytes 0.
std::array<std::uint8_t, 2> EncodeSerialSearchPoll() noexcept;
// Search start on a sub-link: the search value (UDP port), 2 bytes.
std::array<std::uint8_t, 2> EncodeSubLinkSearchStart(std::uint16_t value) noexcept;

// Lead byte (the burst flag, 1 or 0) then the packed controller commands.
// The whole must stay within kMaxRequestDataSize (std::invalid_argument).
std::vector<std::uint8_t> EncodeInitCommand(std::uint8_t lead,
                                            std::span<const std::uint8_t> packed);

// Old address, new address (bits 0 … 6 and 8 … 14 each, masked with 0x7F),
// then, when `serial` is not 0, its 6 low bytes, least significant first.
std::vector<std::uint8_t> EncodeSetAddress(std::uint16_t old_addr, std::uint16_t new_addr,
                                           std::uint64_t serial);

// Command numbers (`CmdNo`), echoed by the answers. Control commands take
// 1 … 63, init and download commands 64 … 127, requests made without a
// number 128 … 254, each range wrapping to its lowest. A network-controller
// link starts each one past its lowest (2, 65, 129); an Ethernet controller
// expects the lowest first (1, 64, 128).
class CommandNumbers {
 public:
  enum class Start : std::uint8_t { kPastLowest, kAtLowest };
  CommandNumbers() = default;
  explicit CommandNumbers(Start start) noexcept {
    if (start == Start::kAtLowest) {
      control_ = 63;
      init_ = 127;
      automatic_ = 254;
    }
  }
  std::uint8_t NextControl() noexcept { return Advance(control_, 1, 63); }
  std::uint8_t NextInit() noexcept { return Advance(init_, 64, 127); }
  std::uint8_t NextAutomatic() noexcept { return Advance(automatic_, 128, 254); }

 private:
  static std::uint8_t Advance(std::uint8_t& counter, std::uint8_t low, std::uint8_t high) noexcept {
    counter = counter >= high ? low : static_cast<std::uint8_t>(counter + 1);
    return counter;
  }
  std::uint8_t control_ = 1;
  std::uint8_t init_ = 64;
  std::uint8_t automatic_ = 128;
};

// Every fifth plain poll is a status request instead. The count runs on
// across other commands.
class PollCounter {
 public:
  // The command id of the next plain poll: cmd::kPoll or cmd::kStatus.
  std::uint8_t NextPollCommand() noexcept;

 private:
  unsigned count_ = 0;
};

}  // namespace kavrin::qnlink
