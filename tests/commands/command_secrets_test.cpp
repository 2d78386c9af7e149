/*
 * Tests the finders that report the offsets and lengths of PINs and keys inside outgoing command
 * strings, inside packed runs of several strings, and inside incoming messages. Plain turns the
 * library's ranges into Range pairs that EXPECT_EQ can compare, and Bytes copies a CommandString
 * into a byte vector. Card makes a minimal card command whose PIN is the only variable.
 */
#include "driver/command/command_secrets.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/command/command_builders.h"

namespace {

using namespace kavrin::command;

// Defaulted == lets vectors of ranges be compared directly.
struct Range {
  size_t offset, length;
  bool operator==(const Range&) const = default;
};
std::vector<Range> Plain(const std::vector<tarvo::ByteRange>& ranges) {
  std::vector<Range> out;
  for (const auto& r : ranges) out.push_back({r.offset, r.length});
  return out;
}

std::vector<uint8_t> Bytes(const CommandString& c) { return {c.begin(), c.end()}; }

// Only the address, the number and the PIN are set; the other fields keep their defaults.
CardCommand Card(uint64_t pin) {
  CardCommand c;
  c.address = 1;
  c.number = 0x123456;
  c.pin = pin;
  return c;
}

TEST(CommandSecrets, PinsAndKeysOfEachCommandString) {
  // A hand-built code-87 string padded to 18 bytes; its secret runs from byte 8 to the end, 10
  // bytes.
  std::vector<uint8_t> pin_codes = {0x91, 0, 0, 0, 87, 0, 1, 0};
  pin_codes.resize(18, 0x11);
  // A code-71 string of 20 bytes, whose secret is bytes 13 to 17.
  std::vector<uint8_t> partition = {0x91, 0, 0, 0, 71, 0, 1, 1};  // sub-code 1
  partition.resize(20, 0x22);
  // Byte 4 gives a payload of 43 bytes after the 6-byte header, 49 bytes in all. The secret is the
  // last 8, from offset 41.
  std::vector<uint8_t> qme_settings = {0x91, 0xFF, 0x00, 0x16, 43, 0x00};
  qme_settings.resize(6 + 43, 0x91);  // 8-bit record bytes, 0x91 among them
  struct Case {
    const char* what;
    std::vector<uint8_t> command;
    std::vector<Range> secrets;
  } cases[] = {
      {"card record", Bytes(BuildCard(Card(1234))), {{12, 3}}},
      {"card record, 6-byte number", Bytes(BuildCard6(Card(1234))), {{15, 5}}},
      {"pin codes", pin_codes, {{8, 10}}},
      {"partition options", partition, {{13, 5}}},
      {"Ethernet-controller settings", qme_settings, {{41, 8}}},
      {"door control", {0x91, 0, 0, 0, 31, 0, 1, 0, 2, 0}, {}},
      {"query", {0x91, 0, 0, 0, 86, 0, 1}, {}},
      {"too short for a code", {0x91, 0}, {}},
  };
  // c.what names the failing case. The two-byte string is too short to hold a code, so it yields
  // no ranges.
  for (const Case& c : cases) EXPECT_EQ(Plain(CommandSecretRanges(c.command)), c.secrets) << c.what;
}

// Packs a lead byte, a card, an Ethernet settings record and a second card. Each secret must be
// found at its own offset, and the 0x91 bytes inside the record must not be taken as the start of
// another string.
TEST(CommandSecrets, PackedStringsAreMaskedWhereTheyLie) {
  const CommandString card = BuildCard(Card(1234));
  std::vector<uint8_t> qme_settings = {0x91, 0xFF, 0x00, 0x16, 43, 0x00};
  qme_settings.resize(6 + 43, 0x91);
  std::vector<uint8_t> packed = {1};  // an init command's lead byte
  packed.insert(packed.end(), card.begin(), card.end());
  packed.insert(packed.end(), qme_settings.begin(), qme_settings.end());
  packed.insert(packed.end(), card.begin(), card.end());
  // The second card starts after the lead byte, the first card and the 49-byte record.
  const size_t second_card = 1 + card.size() + qme_settings.size();
  EXPECT_EQ(Plain(PackedSecretRanges(packed)),
            (std::vector<Range>{{13, 3}, {1 + card.size() + 41, 8}, {second_card + 12, 3}}));
}

// Message ranges cover only events whose class marks a PIN entry. The class is read as byte 12
// plus bit 0 of byte 17 as its bit 7.
TEST(CommandSecrets, OnlyPinEventsHideTheirCode) {
  // Class byte 12 with its bit 7 in bit 0 of byte 17.
  std::vector<uint8_t> message = {0x91, 0,  1,    0, 0,    0,    0,    0,    6,   1,
                                  12,   30, 0x30, 1, 0x52, 0x04, 0x00, 0x04, 0x81};
  // Bytes 14 to 17 are hidden for class 0x30.
  EXPECT_EQ(Plain(MessageSecretRanges(message)), (std::vector<Range>{{14, 4}}));
  // Class 0x37 is hidden as well.
  message[12] = 0x37;
  EXPECT_EQ(Plain(MessageSecretRanges(message)), (std::vector<Range>{{14, 4}}));
  message[17] |= 0x01;  // class 0xB7: a card read, its number stays readable
  EXPECT_TRUE(MessageSecretRanges(message).empty());
  message[17] = 0x04;
  message[12] = 0x08;  // a passage
  EXPECT_TRUE(MessageSecretRanges(message).empty());
  // A 17-byte message, shorter than the 19-byte one above, yields no ranges.
  EXPECT_TRUE(MessageSecretRanges(std::vector<uint8_t>(17, 0x91)).empty());
}

}  // namespace
