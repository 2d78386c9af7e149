#pragma once
// IPv4 addresses as the controllers and the host carry them: a 32-bit number
// whose lowest byte is the first octet ("a.b.c.d" is a | b << 8 | c << 16 |
// d << 24), the layout of an address in network byte order read on a
// little-endian machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// "a.b.c.d", first octet from the lowest byte.
std::string FormatIPv4(uint32_t address);

// Strict dotted-quad text: four decimal octets 0 ... 255, nothing else.
std::optional<uint32_t> ParseIPv4(std::string_view text);

// As the classic inet_addr: text that is not a dotted quad gives
// 0xFFFFFFFF (255.255.255.255, "no address").
inline constexpr uint32_t kNoIPv4Address = 0xFFFFFFFFu;
uint32_t IPv4OrNone(std::string_view text);

}  // namespace tarvo
