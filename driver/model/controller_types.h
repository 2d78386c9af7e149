#pragma once
// Controller models: the controllers' own type codes mapped to _QMTypes.

#include <cstdint>

#include "kavrin/enums.h"

namespace kavrin {

// The type code a controller reports (1 ... 19) as a _QMTypes member;
// every other code is tpUnknown.
constexpr int16_t MapRawControllerType(int raw_type) {
  if (raw_type >= 1 && raw_type <= 6) return static_cast<int16_t>(raw_type - 1);
  if (raw_type >= 7 && raw_type <= 19) return static_cast<int16_t>(raw_type);
  return tpUnknown;
}

struct MappedControllerType {
  int16_t qm_type;
  int16_t xb_type;
};

// Controllers that report tpUnknown2 carry their real model in the XB type
// field: the model is the code 8 x XB type, and the XB type becomes 0.
constexpr MappedControllerType MapControllerType(int raw_type, int16_t xb_type) {
  const int16_t first = MapRawControllerType(raw_type);
  if (first != tpUnknown2) return {first, xb_type};
  return {MapRawControllerType(8 * xb_type), 0};
}

}  // namespace kavrin
