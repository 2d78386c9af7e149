#pragma once
// Byte strings as "91 00 0A" text, so failures show the whole string.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace commands_test {

inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (const uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace commands_test
