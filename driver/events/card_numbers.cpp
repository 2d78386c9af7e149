#include "driver/events/card_numbers.h"

#include <exception>

namespace kavrin::events {
namespace {

constexpr char kErrorPrefix[] = "GetCardNoFromMessage: ";

// The full number of the entry whose low 24 bits are `code`, if any. A list
// keyed by the low 24 bits answers through its key; others through their
// low-24-bit index.
template <class List>
std::optional<uint64_t> FullFromLow24(const List* list, uint64_t code) {
  if (!list || list->Count() == 0) return std::nullopt;
  if (list->card_size() == config::CardSize::Three) {
    if (!list->CardExist(code)) return std::nullopt;
    return list->GetFullCardNo_By_ShortCardNo(code);
  }
  const uint64_t full = list->GetFullCardNo_By_ShortCardNo_2(code);
  if (full == code && !list->CardExist(code)) return std::nullopt;
  return full;
}

// The full number of the entry found under its own card-size key.
template <class List>
std::optional<uint64_t> FullFromShort(const List* list, uint64_t code) {
  if (!list || !list->CardExist(code)) return std::nullopt;
  return list->GetFullCardNo_By_ShortCardNo(code);
}

template <class Lookup>
CardResult Guarded(Lookup&& lookup) {
  try {
    return {lookup(), {}};
  } catch (const std::exception& e) {
    return {0, kErrorPrefix + std::string(e.what())};
  }
}

}  // namespace

CardResult CardFromCode(uint32_t code24, std::optional<uint32_t> extension,
                        const CardTables& tables) {
  return Guarded([&]() -> uint64_t {
    const uint64_t code = code24 & 0xFFFFFFu;
    if (tables.net_card_size == 6 && extension)
      return code | static_cast<uint64_t>(*extension & 0xFFFFFFu) << 24;
    if (tables.card_size_code == 3) {
      if (const auto full = FullFromLow24(tables.cards, code)) return *full;
      if (const auto full = FullFromLow24(tables.ops_users, code)) return *full;
      return code;
    }
    if (const auto full = FullFromShort(tables.cards, code)) return *full;
    if (const auto full = FullFromShort(tables.ops_users, code)) return *full;
    return code;
  });
}

CardResult WidenQnCard(uint64_t card, const CardTables& tables) {
  return Guarded([&]() -> uint64_t {
    // A number longer than 24 bits is already a full one.
    if (card == 0 || card > 0xFFFFFFu || tables.card_size_code != 3 || !tables.cards ||
        !tables.cards->long_numbers())
      return card;
    return FullFromLow24(tables.cards, card).value_or(card);
  });
}

uint64_t PinFromCode(uint32_t code24, int16_t net_card_size) {
  const uint32_t code = code24 & 0xFFFFFFu;
  return net_card_size == 6 ? code : code & 0xFFFFu;
}

bool CardKnown(uint64_t card, const CardTables& tables) {
  return tables.cards && tables.cards->CardExist(card);
}

}  // namespace kavrin::events
