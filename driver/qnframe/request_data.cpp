/*
 * Builds the command data of requests to a network controller as little-endian byte layouts, and
 * picks the command of each plain poll. Most builders fill fixed offsets of a fixed-size array.
 * The two setup builders add checksums: CRC-16/ARC, and for the subnet table also a 16-bit word
 * sum. EncodeInitCommand rejects data over kMaxRequestDataSize with std::invalid_argument.
 */
#include "driver/qnframe/request_data.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "driver/qnframe/frame.h"
#include "tarvo/crc16.h"

namespace kavrin::qnlink {

// Any unlisted rate, including 0 and 19200, gets code 13.
std::uint8_t LineSpeedCode(std::uint32_t baud_rate) noexcept {
  switch (baud_rate) {
    case 4800:
      return 10;
    case 9600:
      return 12;
    case 38400:
      return 14;
    case 57600:
      return 15;
    case 115200:
      return 16;
    default:
      return 13;
  }
}

std::array<std::uint8_t, kQnSetupSize> EncodeQnSetup(const LineParameters& line) {
  std::array<std::uint8_t, kQnSetupSize> d{};
  d[0] = LineSpeedCode(line.baud_rate);
  d[1] = line.multimaster ? 1 : 0;
  WriteLe64(d, 2, line.device_mask);
  d[10] = line.max_err_count;
  d[11] = line.delay_before_sending;
  WriteLe16(d, 12, line.timeout_interval);
  WriteLe16(d, 14, line.timeout_total);
  // The CRC covers bytes 0 … 19, including the still-zero 16 … 19, so it must be written after
  // every other field.
  WriteLe16(d, 20, tarvo::Crc16Arc(std::span(d).first(20)));
  return d;
}

std::uint32_t SubnetTableChecksum(std::span<const std::uint8_t, kSubnetTableSize> table) {
  std::uint16_t sum = 0;
  // The sum wraps modulo 65536 at each step.
  for (std::size_t i = 0; i < kSubnetTableSize; i += 2)
    sum = static_cast<std::uint16_t>(sum + ReadLe16(table, i));
  return (std::uint32_t{sum} << 16) | tarvo::Crc16Arc(table);
}

std::vector<std::uint8_t> EncodeSubnetSetup(std::uint64_t device_mask, std::uint16_t udp_port,
                                            std::span<const std::uint8_t, kSubnetTableSize> table) {
  std::vector<std::uint8_t> d(kSubnetSetupSize, 0);
  WriteLe64(d, 0, device_mask);
  WriteLe32(d, 8, SubnetTableChecksum(table));
  WriteLe16(d, 12, udp_port);
  // The table follows the 14-byte head; kSubnetSetupSize is 14 + 256, so the table fills the
  // vector exactly.
  std::copy(table.begin(), table.end(), d.begin() + 14);
  return d;
}

std::array<std::uint8_t, 14> EncodeClock(const tarvo::CivilTime& c) {
  std::array<std::uint8_t, 14> d{};
  // Each int is narrowed to 16 bits and written at twice its index: the second at offset 0, the
  // day of the week at 12.
  const int fields[7] = {
      c.second, c.minute, c.hour, c.day, c.month, c.year, tarvo::DayOfWeekSunday1(c)};
  for (std::size_t i = 0; i < 7; ++i) WriteLe16(d, 2 * i, static_cast<std::uint16_t>(fields[i]));
  return d;
}

std::array<std::uint8_t, 4> EncodeSerialSearchStart(std::uint32_t session) noexcept {
  // The modulo keeps the value below bit 31: 0x7FFFFFFF becomes 0 and 0xFFFFFFFF becomes 1.
  const std::uint32_t v = session % 0x7FFFFFFFu;
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::array<std::uint8_t, 2> EncodeSerialSearchPoll() noexcept { return {0, 0}; }

std::array<std::uint8_t, 2> EncodeSubLinkSearchStart(std::uint16_t value) noexcept {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

std::vector<std::uint8_t> EncodeInitCommand(std::uint8_t lead,
                                            std::span<const std::uint8_t> packed) {
  // The +1 counts the lead byte, so at most kMaxRequestDataSize − 1 packed bytes are accepted.
  if (packed.size() + 1 > kMaxRequestDataSize)
    throw std::invalid_argument("init command of " + std::to_string(packed.size()) +
                                " packed bytes does not fit a request");
  std::vector<std::uint8_t> d;
  d.reserve(packed.size() + 1);
  d.push_back(lead);
  d.insert(d.end(), packed.begin(), packed.end());
  return d;
}

std::vector<std::uint8_t> EncodeSetAddress(std::uint16_t old_addr, std::uint16_t new_addr,
                                           std::uint64_t serial) {
  // Each address splits into a low and a high byte with 7 bits kept in each; e.g. 0x0105 gives
  // 0x05, 0x01.
  std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(old_addr & 0x7F),
                                 static_cast<std::uint8_t>((old_addr >> 8) & 0x7F),
                                 static_cast<std::uint8_t>(new_addr & 0x7F),
                                 static_cast<std::uint8_t>((new_addr >> 8) & 0x7F)};
  // A serial of 0 means none, and the data stays 4 bytes; otherwise it is 10.
  if (serial != 0)
    for (int i = 0; i < 6; ++i) d.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  return d;
}

std::uint8_t PollCounter::NextPollCommand() noexcept {
  // Starting from 0, successive calls give counts 1, 2, 3, 4, 0, so every fifth call returns the
  // status command.
  count_ = (count_ + 1) % 5;
  return count_ == 0 ? cmd::kStatus : cmd::kPoll;
}

}  // namespace kavrin::qnlink
