// The name tables of the enumerations: every member of every enumeration has
// its declared name, and value and name lead to each other.

#include "kavrin/enum_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

using namespace kavrin;

template <class Enum>
void ExpectEveryMemberRoundTrips() {
  SCOPED_TRACE(std::string(EnumNames<Enum>::name));
  const auto members = MembersOf<Enum>();
  EXPECT_FALSE(members.empty());
  std::set<int32_t> values;
  for (const EnumMember& m : members) {
    const auto value = static_cast<Enum>(m.value);
    EXPECT_TRUE(values.insert(m.value).second) << m.name << ": a value two members share";
    EXPECT_EQ(MemberName(value), m.name);
    EXPECT_EQ(MemberNamed<Enum>(m.name), value) << m.name;
    EXPECT_TRUE(m.name.starts_with(EnumNames<Enum>::prefix)) << m.name;
    EXPECT_FALSE(ShortMemberName(value).empty()) << m.name;
  }
}

TEST(EnumerationNames, EveryMemberOfEveryEnumerationRoundTrips) {
#define CHECK_ENUMERATION(Enum, prefix) ExpectEveryMemberRoundTrips<Enum>();
  KAVRIN_ENUMERATIONS(CHECK_ENUMERATION)
#undef CHECK_ENUMERATION
}

// Through the enumerators themselves: each declared member, with its value,
// finds its own name.
TEST(EnumerationNames, DeclaredEnumeratorsFindTheirNames) {
  struct Declared {
    int32_t value, listed;
    std::string_view declared, found;
  };
#define DECLARED(member, value) \
  Declared{static_cast<int32_t>(member), value, #member, MemberName(member)},
#define DECLARED_MEMBERS(Enum, prefix) KAVRIN_MEMBERS_##Enum(DECLARED)
  const Declared members[] = {KAVRIN_ENUMERATIONS(DECLARED_MEMBERS)};
#undef DECLARED_MEMBERS
#undef DECLARED
  for (const Declared& m : members) {
    EXPECT_EQ(m.value, m.listed) << m.declared;
    EXPECT_EQ(m.found, m.declared);
  }
}

TEST(EnumerationNames, ShortNamesAndGaps) {
  EXPECT_EQ(ShortMemberName(tarvo_msg_DrEntrance), "DrEntrance");
  EXPECT_EQ(ShortMemberName(tarvo_msg_PanConnect), "PanConnect");
  EXPECT_EQ(ShortMemberName(tp24hAlarmZone), "24hAlarmZone");
  EXPECT_EQ(ShortMemberName(tpDoor), "Door");
  EXPECT_EQ(ShortMemberName(pstNormal), "Normal");
  EXPECT_EQ(ShortMemberName(XB128), "XB128");  // no shared prefix
  EXPECT_EQ(MemberName(tarvo_cc_TsDeny), "tarvo_cc_TsDeny");
  // Codes between members and outside the lists have no name.
  EXPECT_EQ(MemberName(static_cast<DoorEvents>(84)), "");
  EXPECT_EQ(ShortMemberName(static_cast<QMEvents>(18)), "");
  EXPECT_EQ(ShortMemberName(static_cast<IconStates>(-1)), "");
  EXPECT_FALSE(MemberNamed<SubdevTypes>("Door").has_value());  // declared names only
  EXPECT_EQ(MemberNamed<SubdevTypes>("tpDoor"), tpDoor);
}

}  // namespace
