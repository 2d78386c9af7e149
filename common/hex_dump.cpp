/*
 * Formats bytes as uppercase two-digit hex, each followed by a space. It can also replace chosen
 * byte ranges with kMaskedText.
 */
#include "tarvo/hex_dump.h"

#include <vector>

namespace tarvo {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, uint8_t b) {
  out += kDigits[b >> 4];
  out += kDigits[b & 0x0F];
  out += ' ';
}

}  // namespace

std::string HexDump(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) AppendByte(out, b);
  return out;
}

std::string HexNumber(uint64_t value) {
  std::string digits;
  // The do-while emits at least one digit, so zero gives "0x0".
  do {
    digits.insert(digits.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

std::string HexDumpMasked(std::span<const uint8_t> bytes, std::span<const ByteRange> secrets) {
  std::vector<bool> hidden(bytes.size(), false);
  for (const ByteRange& r : secrets) {
    if (r.offset >= bytes.size()) continue;
    // Clip without computing offset + length, which may overflow.
    const size_t end = r.length > bytes.size() - r.offset ? bytes.size() : r.offset + r.length;
    for (size_t i = r.offset; i < end; ++i) hidden[i] = true;
  }
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (hidden[i]) {
      out += kMaskedText;
      out += ' ';
    } else {
      AppendByte(out, bytes[i]);
    }
  }
  return out;
}

}  // namespace tarvo
