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

// The configuration and option format predicates live with the command
// builders (driver/command/hardware_commands.h), which encode by them.

// ---------------------------------------------------------------- long cards

// The firmware each model needs for the long card format (card size 6).
// Models missing from the table never take it.
struct LongCardFirmware {
  int16_t qm_type;
  uint16_t min_version;
};
inline constexpr LongCardFirmware kLongCardFirmware[] = {
    {tpGrande, 575},  {tpMedio, 575}, {tpBasso, 575}, {tpGrande4, 575},
    {tpPiccolo, 534}, {tpQMKA, 0},    {tpKA2, 0},
};
// On an Ethernet sub-network the controllers' Ethernet module must carry
// them too.
inline constexpr uint16_t kLongCardEthernetModuleVersion = 514;

// Whether a controller of this model, firmware and Ethernet-module version
// (`ethernet_subnet`: it sits on an Ethernet sub-network) takes long cards.
constexpr bool TakesLongCards(int16_t qm_type, uint16_t version, bool ethernet_subnet,
                              uint16_t qme_version) {
  if (ethernet_subnet && qme_version < kLongCardEthernetModuleVersion) return false;
  for (const LongCardFirmware& row : kLongCardFirmware)
    if (row.qm_type == qm_type) return version >= row.min_version;
  return false;
}

}  // namespace kavrin
