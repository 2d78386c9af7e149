#include "tarvo/ipv4.h"

namespace tarvo {

std::string FormatIPv4(uint32_t address) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += '.';
    text += std::to_string((address >> (8 * i)) & 0xFFu);
  }
  return text;
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t address = 0;
  size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    uint32_t value = 0;
    // At most three digits are read per octet; a fourth digit is left unread and fails the dot or
    // end check, so "1234.0.0.0" is rejected.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return std::nullopt;
    address |= value << (8 * octet);
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

uint32_t IPv4OrNone(std::string_view text) { return ParseIPv4(text).value_or(kNoIPv4Address); }

}  // namespace tarvo
