/*
 * Tests FormatLogText, a printf-style formatter that takes typed arguments. It checks the
 * conversions, widths, precisions and flags the driver uses. It also checks that any mismatch
 * between the format and its arguments throws std::invalid_argument, with a message that quotes
 * the whole format.
 */
#include "driver/base/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using kavrin::FormatLogText;

TEST(LogFormat, Conversions) {
  EXPECT_EQ(FormatLogText("CmdListId = %d, QMAddr = %d, ErrCount = %d, ErrDevices = %d", 12, 3, 0,
                          int64_t{-1}),
            "CmdListId = 12, QMAddr = 3, ErrCount = 0, ErrDevices = -1");
  // Non-ASCII text in the format is copied through unchanged, and 16-bit integers are accepted by
  // %d.
  EXPECT_EQ(FormatLogText("Контроллер %d.%d : ErrStatus = %d", int16_t{2}, int16_t{17}, 4),
            "Контроллер 2.17 : ErrStatus = 4");
  EXPECT_EQ(FormatLogText("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abc"), "ab|   ab|ab   |ab");
  EXPECT_EQ(FormatLogText("%x %X %4x %.4X", 255, 255, 10u, uint16_t{0xBEEF}), "ff FF    a BEEF");
  EXPECT_EQ(FormatLogText("%u %d", uint64_t{18446744073709551615ull}, INT64_MIN),
            "18446744073709551615 -9223372036854775808");
  EXPECT_EQ(FormatLogText("%05d|%-4d|%.3d|%3d", -42, 7, 5, 1234), "-0042|7   |005|1234");
  // %f defaults to two decimals. 2.25 and 2.5 are exact binary values, and their ties round to the
  // even digit, giving 2.2 and 2.
  EXPECT_EQ(FormatLogText("%f %.1f %.0f", 1.5, 2.25, 2.5), "1.50 2.2 2");
  EXPECT_EQ(FormatLogText("100%% done, %d%%", 5), "100% done, 5%");
  EXPECT_EQ(FormatLogText("no conversions"), "no conversions");
  // A bool counts as an integer for %d and prints as 1.
  EXPECT_EQ(FormatLogText("%d", true), "1");
}

TEST(LogFormat, MismatchesAreErrorsNamingTheFormat) {
  // Returns the exception text, or "no error" if the call returns normally, so each check compares
  // a single string.
  const auto fails = [](auto&&... call_args) {
    try {
      FormatLogText(call_args...);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(fails("Addr = %d", "text"), "Format 'Addr = %d' invalid or incompatible with argument");
  EXPECT_EQ(fails("%s", 5), "Format '%s' invalid or incompatible with argument");
  // Too few arguments, an unknown conversion, a lone trailing %, an int for %f and an oversized
  // width are all rejected with the same message.
  EXPECT_EQ(fails("%d and %d", 1), "Format '%d and %d' invalid or incompatible with argument");
  EXPECT_EQ(fails("%q", 1), "Format '%q' invalid or incompatible with argument");
  EXPECT_EQ(fails("trailing %", 1), "Format 'trailing %' invalid or incompatible with argument");
  EXPECT_EQ(fails("%f", 1), "Format '%f' invalid or incompatible with argument");
  EXPECT_EQ(fails("%99999d", 1), "Format '%99999d' invalid or incompatible with argument");
}

}  // namespace
