#pragma once
// The controller model codes that controllers report, mapped to the
// interface's _QMTypes.

#include <cstdint>

#include "kavrin/enums.h"

namespace kavrin {

// Codes 1 ... 6 give tpGrande ... tpPiccolo (0 ... 5), codes 7 ... 19 the
// member of the same value, every other code tpUnknown.
constexpr int16_t QMTypeFromRawCode(int raw_code) {
  if (raw_code >= 1 && raw_code <= 6) return static_cast<int16_t>(raw_code - 1);
  if (raw_code >= 7 && raw_code <= 19) return static_cast<int16_t>(raw_code);
  return static_cast<int16_t>(tpUnknown);
}

}  // namespace kavrin
