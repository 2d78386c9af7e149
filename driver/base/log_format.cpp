/*
 * FormatLogText scans the format text once, parsing each conversion into a Conversion (flags,
 * width, precision, type) and taking the next argument in order. Integers go through Integer and
 * Digits, %f through snprintf, and Pad then applies the width. Any malformed conversion or
 * argument of the wrong kind reaches Invalid, which throws; arguments left over after the last
 * conversion are ignored.
 */
#include "driver/base/log_format.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kavrin {
namespace {

struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char type = 0;
};

[[noreturn]] void Invalid(std::string_view format) {
  throw std::invalid_argument("Format '" + std::string(format) +
                              "' invalid or incompatible with argument");
}

std::string Pad(std::string body, const Conversion& s) {
  // The default width 0 never pads.
  if (static_cast<int>(body.size()) >= s.width) return body;
  const size_t fill = static_cast<size_t>(s.width) - body.size();
  if (s.left) return body + std::string(fill, ' ');
  if (s.zero && s.type != 's') {
    // Zeros go after the sign.
    const size_t sign = !body.empty() && body[0] == '-' ? 1 : 0;
    return body.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + body;
}

std::string Digits(uint64_t v, bool hex, bool upper) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint64_t base = hex ? 16 : 10;
  std::string r;
  // Digits are prepended least significant first; the do-while makes 0 come out as "0".
  do {
    r.insert(r.begin(), d[v % base]);
    v /= base;
  } while (v != 0);
  return r;
}

std::string Integer(const LogArg& arg, const Conversion& s, std::string_view format) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (const auto* i = std::get_if<int64_t>(&arg)) {
    // Only %d honours the sign; %u, %x or %X print a negative int64 as its 64-bit two's
    // complement, so -1 with %x gives "ffffffffffffffff".
    negative = *i < 0 && s.type == 'd';
    // Negating in unsigned arithmetic keeps INT64_MIN valid, giving magnitude 9223372036854775808.
    magnitude = negative ? 0 - static_cast<uint64_t>(*i) : static_cast<uint64_t>(*i);
  } else if (const auto* u = std::get_if<uint64_t>(&arg)) {
    magnitude = *u;
  } else {
    Invalid(format);
  }
  std::string digits = Digits(magnitude, s.type == 'x' || s.type == 'X', s.type == 'X');
  // Zeros from the precision go before the sign is added: -5 with "%.3d" gives "-005"; 0 with ".0"
  // still gives "0".
  if (s.precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(s.precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

}  // namespace

std::string FormatLogText(std::string_view format, std::span<const LogArg> args) {
  std::string out;
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // A '%' as the last character is invalid.
    if (++i >= format.size()) Invalid(format);
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    Conversion s;
    // Flags may repeat and mix in any order, e.g. "%-05d".
    for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i)
      (format[i] == '-' ? s.left : s.zero) = true;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
      s.width = s.width * 10 + (format[i] - '0');
      // Width and precision are capped at 4096, which bounds the padding and keeps the int from
      // overflowing.
      if (s.width > 4096) Invalid(format);
    }
    if (i < format.size() && format[i] == '.') {
      // A '.' with no digits after it means precision 0.
      s.precision = 0;
      for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        s.precision = s.precision * 10 + (format[i] - '0');
        if (s.precision > 4096) Invalid(format);
      }
    }
    if (i >= format.size()) Invalid(format);
    s.type = format[i];
    // Each conversion other than %% consumes exactly one argument, left to right.
    if (next_arg >= args.size()) Invalid(format);
    const LogArg& arg = args[next_arg++];
    switch (s.type) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
        out += Pad(Integer(arg, s, format), s);
        break;
      case 's': {
        const auto* text = std::get_if<std::string>(&arg);
        if (!text) Invalid(format);
        std::string body = *text;
        // The precision truncates to that many bytes.
        if (s.precision >= 0 && body.size() > static_cast<size_t>(s.precision))
          body.resize(static_cast<size_t>(s.precision));
        out += Pad(std::move(body), s);
        break;
      }
      case 'f': {
        const auto* d = std::get_if<double>(&arg);
        if (!d) Invalid(format);
        char buf[512];
        // Two decimals by default; with at most 64, even the fixed form of the largest double (309
        // integer digits) fits the 512-byte buffer.
        std::snprintf(buf, sizeof buf, "%.*f", s.precision < 0 ? 2 : std::min(s.precision, 64), *d);
        out += Pad(buf, s);
        break;
      }
      default:
        Invalid(format);
    }
  }
  return out;
}

}  // namespace kavrin
