#pragma once
// Card numbers and PIN codes of online events. Controllers send a 24-bit
// card code (or, on long-card networks, 48 bits); the site's card table and
// the intrusion-alarm users give the full number. Pure functions over
// snapshots of the two containers.

#include <cstdint>
#include <optional>
#include <string>

#include "driver/config/cards.h"

namespace kavrin::events {

struct CardTables {
  int16_t card_size_code = 3;  // the driver's card-size code
  int16_t net_card_size = 3;   // the network's CardSize
  const config::TCards* cards = nullptr;
  const config::TOPSUsers* ops_users = nullptr;
};

struct CardResult {
  uint64_t card = 0;
  std::string error;  // "GetCardNoFromMessage: ..." when the lookup failed
};

// The card of a classic record (GetCardNoFromMessage): with the extension
// (bits 24 ... 47) on a network whose CardSize is 6, the 48-bit number
// itself; with card-size code 3 the number of the card whose low 24 bits
// match, else of the OPS user; with the other codes the card found under the
// short code, else the OPS user; else the code itself.
CardResult CardFromCode(uint32_t code24, std::optional<uint32_t> extension,
                        const CardTables& tables);

// A card number a network controller sent: a 24-bit one is widened through
// the card table only with card-size code 3 and long numbers among the
// cards; a longer one is taken as it is.
CardResult WidenQnCard(uint64_t card, const CardTables& tables);

// The PIN a reader reports in the card field: the 24-bit code, cut to its
// low 16 bits unless the network's CardSize is 6.
uint64_t PinFromCode(uint32_t code24, int16_t net_card_size);

// Whether the card is in the site's card table.
bool CardKnown(uint64_t card, const CardTables& tables);

}  // namespace kavrin::events
