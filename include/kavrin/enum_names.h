#pragma once
// Names of the type library's enumeration members, built from the member
// lists the enumerations are declared from (enums.h): every member has its
// name, and a new member has one without further edits.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kavrin/enums.h"

namespace kavrin {

struct EnumMember {
  int32_t value;
  std::string_view name;  // as declared, e.g. "tarvo_msg_DrEntrance"
};

// Per enumeration: its name, the prefix its member names share ("" when
// they share none) and its members in declaration order.
template <class Enum>
struct EnumNames;

#define KAVRIN_ENUM_NAME_ENTRY(member, value) EnumMember{value, #member},
#define KAVRIN_ENUM_NAMES(Enum, member_prefix)                                               \
  template <>                                                                                \
  struct EnumNames<Enum> {                                                                   \
    static constexpr std::string_view name = #Enum;                                          \
    static constexpr std::string_view prefix = member_prefix;                                \
    static constexpr EnumMember members[] = {KAVRIN_MEMBERS_##Enum(KAVRIN_ENUM_NAME_ENTRY)}; \
  };
KAVRIN_ENUMERATIONS(KAVRIN_ENUM_NAMES)
#undef KAVRIN_ENUM_NAMES
#undef KAVRIN_ENUM_NAME_ENTRY

template <class Enum>
constexpr std::span<const EnumMember> MembersOf() {
  return EnumNames<Enum>::members;
}

// The declared name of a value ("tarvo_msg_DrEntrance"); empty when no
// member has that value.
template <class Enum>
constexpr std::string_view MemberName(Enum value) {
  for (const EnumMember& m : EnumNames<Enum>::members)
    if (m.value == static_cast<int32_t>(value)) return m.name;
  return {};
}

// The name without the enumeration's prefix ("DrEntrance", "Door",
// "Normal"); empty when no member has that value.
template <class Enum>
constexpr std::string_view ShortMemberName(Enum value) {
  const std::string_view name = MemberName(value);
  return name.empty() ? name : name.substr(EnumNames<Enum>::prefix.size());
}

// The member of that declared name.
template <class Enum>
constexpr std::optional<Enum> MemberNamed(std::string_view name) {
  for (const EnumMember& m : EnumNames<Enum>::members)
    if (m.name == name) return static_cast<Enum>(m.value);
  return std::nullopt;
}

}  // namespace kavrin
