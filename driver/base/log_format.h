#pragma once
// Formatting of log lines from a format text and typed arguments.
//
// Conversions: %d (signed), %u (unsigned), %x / %X (hexadecimal), %s (text),
// %f (fixed point), %% (a percent sign); each may carry a '-' flag (left
// align), a width and a precision (".n": minimum digits for integers, digits
// after the point for %f, maximum characters for %s). A conversion without
// an argument, an argument of the wrong kind or an unknown conversion is an
// error (std::invalid_argument), never undefined behaviour.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kavrin {

using LogArg = std::variant<int64_t, uint64_t, double, std::string>;

template <class T>
LogArg ToLogArg(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return int64_t{v ? 1 : 0};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return int64_t{v};
  } else if constexpr (std::is_integral_v<T>) {
    return uint64_t{v};
  } else if constexpr (std::is_enum_v<T>) {
    return int64_t{static_cast<std::underlying_type_t<T>>(v)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return double{v};
  } else {
    return std::string(std::string_view(v));
  }
}

// Throws std::invalid_argument "Format '<format>' invalid or incompatible
// with argument" on any mismatch.
std::string FormatLogText(std::string_view format, std::span<const LogArg> args);

template <class... Args>
std::string FormatLogText(std::string_view format, const Args&... args) {
  const LogArg list[] = {LogArg{}, ToLogArg(args)...};
  return FormatLogText(format, std::span<const LogArg>(list + 1, sizeof...(Args)));
}

}  // namespace kavrin
