/*
 * Tests the COM-style runtime layer: GUID text formatting and parsing, automation dates encoded to
 * and from doubles, UTF-8 strings round-tripped through UTF-16 BSTRs, and class registration with
 * lookup and creation. Each registry test first creates a TempRegistry. While it lives,
 * com::RegistryPath() reports its path, so RegisterClasses, FindClass, UnregisterClasses and
 * CoCreateInstance work on that registry.
 */
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_registry.h"
#include "tarvo/ini_file.h"

namespace {

// Sample class id shared by the GUID tests and the registry tests.
constexpr com::GUID kSample = {
    0x6F1C2B7E, 0x93D4, 0x4A58, {0xB0, 0xE1, 0x5C, 0x7A, 0x9D, 0x2F, 0x4E, 0x31}};

TEST(Guid, FormatsAndParses) {
  EXPECT_EQ(com::GuidToString(kSample), "{6F1C2B7E-93D4-4A58-B0E1-5C7A9D2F4E31}");
  // Parsing accepts lower-case hex and the form without braces; the bad inputs below are empty,
  // one digit short, a wrong separator and non-hex digits.
  EXPECT_EQ(com::GuidFromString("{6f1c2b7e-93d4-4a58-b0e1-5c7a9d2f4e31}"), kSample);
  EXPECT_EQ(com::GuidFromString("6F1C2B7E-93D4-4A58-B0E1-5C7A9D2F4E31"), kSample);
  for (const char* bad :
       {"", "{6F1C2B7E-93D4-4A58-B0E1-5C7A9D2F4E3}", "{6F1C2B7E+93D4-4A58-B0E1-5C7A9D2F4E31}",
        "{6F1C2B7E-93D4-4A58-B0E1-5C7A9D2F4EXY}"})
    EXPECT_FALSE(com::GuidFromString(bad).has_value()) << bad;
}

TEST(Dates, KnownAutomationDates) {
  struct Case {
    tarvo::CivilTime parts;
    double value;
  };
  // Day 0 is 30 December 1899, so 1 January 1900 is 2.0 and noon adds 0.5; the fraction counts
  // time forward even below zero, so 06:00 on the day before day 0 is -1.25, not -0.75.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},    {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5}, {{2025, 6, 15, 6, 0, 0, 0}, 45823.25},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
  };
  for (const auto& c : cases) {
    auto d = com::EncodeDate(c.parts);
    ASSERT_TRUE(d.has_value());
    EXPECT_DOUBLE_EQ(*d, c.value);
    // The decoded value is compared only down to the minute.
    const auto back = com::DecodeDate(c.value);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
    EXPECT_EQ(back.minute, c.parts.minute);
  }
  // 2025 is not a leap year, so 29 February is rejected, as are month 13 and hour 24.
  EXPECT_FALSE(com::EncodeDate({2025, 2, 29, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(com::EncodeDate({2025, 13, 1, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(com::EncodeDate({2025, 1, 1, 24, 0, 0, 0}).has_value());
  // A time just short of midnight does not round into the wrong day.
  const auto late = com::DecodeDate(*com::EncodeDate({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(late.day, 29);
  EXPECT_EQ(late.second, 59);
}

TEST(Strings, RoundTripUtf8ThroughUtf16) {
  // Ten Cyrillic letters, " 1.2 " and " ok" take one UTF-16 unit per character (18), and the
  // four-byte lock sign takes two, giving 20.
  const std::string text = "Контроллер 1.2 \xF0\x9F\x94\x92 ok";
  com::BSTR b = com::SysAllocStringUtf8(text);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(com::SysStringLen(b), 20u);  // the lock sign takes two UTF-16 units
  EXPECT_EQ(com::BstrToUtf8(b), text);
  com::SysFreeString(b);
  // A null BSTR has length 0, and freeing null is allowed.
  EXPECT_EQ(com::SysStringLen(nullptr), 0u);
  com::SysFreeString(nullptr);
}

TEST(Registry, RegisterFindAndUnregisterOnlyOwnEntries) {
  TempRegistry reg;
  EXPECT_EQ(com::RegistryPath(), reg.path());
  const com::GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(com::RegisterClasses(
                {{kSample, "/opt/a/liba.so", "Both", "A"}, {other, "/opt/b/libb.so", "Both", "B"}}),
            com::S_OK);
  auto found = com::FindClass(kSample);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->library, "/opt/a/liba.so");
  EXPECT_EQ(found->threading_model, "Both");
  EXPECT_EQ(found->name, "A");

  // Another library's entry survives; an entry naming another path for our
  // class id is not ours to remove either.
  EXPECT_EQ(com::UnregisterClasses({kSample, other}, "/opt/a/liba.so"), com::S_OK);
  EXPECT_FALSE(com::FindClass(kSample).has_value());
  EXPECT_TRUE(com::FindClass(other).has_value());
}

TEST(Registry, UnknownClassIsNotRegistered) {
  TempRegistry reg;
  // Seeded non-null so the test shows that a failed creation clears the out pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(com::CoCreateInstance(kSample, nullptr, com::IID_IUnknown, &object),
            com::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST(Registry, MissingLibraryIsReported) {
  TempRegistry reg;
  // Registration returns S_OK for a library path that does not exist; the failure shows up only at
  // creation.
  ASSERT_EQ(com::RegisterClasses({{kSample, "/nonexistent/libnothing.so", "Both", "x"}}),
            com::S_OK);
  void* object = nullptr;
  EXPECT_EQ(com::CoCreateInstance(kSample, nullptr, com::IID_IUnknown, &object),
            com::CO_E_DLLNOTFOUND);
}

}  // namespace
