#include "driver/command/command_secrets.h"

#include <algorithm>

#include "driver/command/command_packet.h"

namespace kavrin::command {
namespace {

// An Ethernet-controller settings record queued through a network
// controller: 0x91 0xFF 0x00 0x16, the record's length, 0x00, the record.
// Its bytes are 8-bit, so a 0x91 inside does not start another string.
constexpr std::size_t kQmeSettingsHeader = 6;
constexpr std::size_t kQmeSettingsKeyOffset = kQmeSettingsHeader + 35;
constexpr std::size_t kKeySize = 8;

bool IsQmeSettingsRecord(std::span<const std::uint8_t> s) {
  return s.size() >= kQmeSettingsHeader && s[0] == kStartByte && s[1] == 0xFF && s[2] == 0x00 &&
         s[3] == 0x16;
}

// Event classes whose card field is a typed PIN code.
constexpr bool IsPinEventClass(unsigned event_class) {
  return event_class >= 0x30 && event_class <= 0x37;
}

}  // namespace

std::vector<tarvo::ByteRange> CommandSecretRanges(std::span<const std::uint8_t> command) {
  if (IsQmeSettingsRecord(command)) return {{kQmeSettingsKeyOffset, kKeySize}};
  const auto code = CommandCodeOf(command);
  if (!code || IsShortBroadcast(command)) return {};
  switch (static_cast<Code>(*code)) {
    case Code::kCard:
      return {{12, 3}};
    case Code::kCard6:
      return {{15, 5}};
    case Code::kPinCodes:
      if (command.size() <= 8) return {};
      return {{8, command.size() - 8}};
    case Code::kExtended: {
      const auto subcode = ExtendedSubcodeOf(command);
      if (subcode == 1 || subcode == 17) return {{13, 5}};
      return {};
    }
    default:
      return {};
  }
}

std::vector<tarvo::ByteRange> PackedSecretRanges(std::span<const std::uint8_t> packed) {
  std::vector<tarvo::ByteRange> out;
  std::size_t start = 0;
  while (start < packed.size() && packed[start] != kStartByte) ++start;
  while (start < packed.size()) {
    std::size_t end = start + 1;
    const auto rest = packed.subspan(start);
    if (IsQmeSettingsRecord(rest)) {
      end = std::min(packed.size(), start + kQmeSettingsHeader + rest[4]);
    } else {
      while (end < packed.size() && packed[end] != kStartByte) ++end;
    }
    for (const tarvo::ByteRange& r : CommandSecretRanges(packed.subspan(start, end - start)))
      out.push_back({start + r.offset, r.length});
    start = end;
    while (start < packed.size() && packed[start] != kStartByte) ++start;
  }
  return out;
}

std::vector<tarvo::ByteRange> MessageSecretRanges(std::span<const std::uint8_t> message) {
  // Class byte 12, its bit 7 in bit 0 of byte 17.
  if (message.size() < 18 || message[0] != kStartByte) return {};
  const unsigned event_class = (message[12] & 0x7Fu) | ((message[17] & 0x01u) << 7);
  if (!IsPinEventClass(event_class)) return {};
  return {{14, 4}};
}

}  // namespace kavrin::command
