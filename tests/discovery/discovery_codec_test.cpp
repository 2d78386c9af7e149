/*
 * Exercises the discovery answer codec by encoding an answer struct, cutting or patching its
 * bytes, and decoding it again. Network-controller answers are checked for which optional fields
 * survive, depending on version number and datagram length. Ethernet-controller answers are
 * checked for address clamping, type remapping and the client-address rule. Further tests pin the
 * network-number formula, the byte shared by error word and flags, and the rejection of foreign
 * type bytes. Each round trip relies on Encode producing a full-length datagram that Prefix can
 * then shorten.
 */
#include "driver/qnframe/discovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tarvo/ipv4.h"

namespace {

using kavrin::qnlink::DecodeQmeAnswer;
using kavrin::qnlink::DecodeQnAnswer;
using kavrin::qnlink::EncodeQmeAnswer;
using kavrin::qnlink::EncodeQnAnswer;
using kavrin::qnlink::QmeDiscoveryAnswer;
using kavrin::qnlink::QnDiscoveryAnswer;

// Takes the vector by value so the caller's encoding stays intact; resize truncates to n bytes,
// simulating a shorter datagram.
std::vector<std::uint8_t> Prefix(std::vector<std::uint8_t> bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}

TEST(DiscoveryCodec, NetworkControllerAnswerFieldsByVersionAndLength) {
  QnDiscoveryAnswer full;
  full.ip = *tarvo::ParseIPv4("127.0.51.1");
  full.mac = 0x0000AABBCCDDEEFF;
  full.mask = *tarvo::ParseIPv4("255.255.0.0");
  full.gateway = *tarvo::ParseIPv4("127.0.0.1");
  full.net_addr = 256;
  full.hw_type = 7;
  full.client_ip = *tarvo::ParseIPv4("127.0.51.100");
  // hw_type doubles as the expected-decode flag: nullopt means DecodeQnAnswer must return nullopt;
  // otherwise the decoded hw_type and client_ip must equal these values and every other field must
  // match the encoded input.
  struct Case {
    const char* name;
    std::uint16_t version;
    std::size_t length;
    std::optional<std::uint8_t> hw_type;  // empty: not decoded at all
    std::uint32_t client_ip = 0;
  };
  const std::uint32_t none = kavrin::qnlink::kNoClientAddress;
  // Rows at 44 bytes vary only the version: 520 keeps neither optional field, 521 adds the
  // hardware type, 522 adds the client address as well. Rows with version 0x0300 vary only the
  // length: 38 bytes fails outright, 39 yields hw_type 0, and 40 through 43 keep the hardware type
  // but report kNoClientAddress.
  const Case cases[] = {
      {"below 39 bytes", 0x0300, 38, std::nullopt},
      {"version 520: neither optional field", 520, 44, 0, none},
      {"version 521: hardware type", 521, 44, 7, none},
      {"version 522: both", 522, 44, 7, full.client_ip},
      {"39 bytes: no hardware type byte", 0x0300, 39, 0, none},
      {"40 bytes: no client address", 0x0300, 40, 7, none},
      {"43 bytes: still no client address", 0x0300, 43, 7, none},
  };
  for (const auto& c : cases) {
    // Each case starts from the full answer, so only version and length differ between rows.
    auto answer = full;
    answer.version = c.version;
    const auto decoded = DecodeQnAnswer(Prefix(EncodeQnAnswer(answer), c.length));
    ASSERT_EQ(decoded.has_value(), c.hw_type.has_value()) << c.name;
    if (!decoded) continue;
    // Only the two optional fields are overridden, so every mandatory field must survive
    // truncation unchanged.
    auto expected = answer;
    expected.hw_type = *c.hw_type;
    expected.client_ip = c.client_ip;
    EXPECT_EQ(*decoded, expected) << c.name;
  }
}

// Patching byte 27 of an encoded default answer gives net_addr = byte + 1, so 0 gives 1 and 255
// gives 256; a nonzero byte 36 switches to the unnumbered value 16448 even though byte 27 still
// holds 255.
TEST(DiscoveryCodec, NetworkNumberIsTheByteOnePlusOrTheUnnumberedValue) {
  auto bytes = EncodeQnAnswer({});
  bytes[27] = 0;
  EXPECT_EQ(DecodeQnAnswer(bytes)->net_addr, 1);
  bytes[27] = 255;
  EXPECT_EQ(DecodeQnAnswer(bytes)->net_addr, 256);
  bytes[36] = 1;
  EXPECT_EQ(DecodeQnAnswer(bytes)->net_addr, 16448);
}

TEST(DiscoveryCodec, EthernetControllerAnswerFields) {
  QmeDiscoveryAnswer base;
  base.ip = *tarvo::ParseIPv4("127.0.51.9");
  base.mac = 0x0000010203040506;
  base.udp_port = 4098;
  base.addr = 9;
  base.module_version = 0x0201;
  base.firmware_version = 0x0305;
  base.type_code = 5;
  base.xb_type = 2;
  base.error_word = 0x0400;
  base.hw_addr_set = true;
  base.client_ip = *tarvo::ParseIPv4("127.0.51.100");
  // addr_byte, type_code and module_version are what gets encoded; expected is the whole decoded
  // struct, built from base with only the row's differences applied.
  struct Case {
    const char* name;
    std::size_t length;
    std::uint8_t addr_byte;
    std::uint8_t type_code;
    std::uint16_t module_version;
    bool decoded;
    QmeDiscoveryAnswer expected;
  };
  // Copies base and applies the row's mutator, yielding that row's expected answer without
  // restating unchanged fields.
  auto with = [&](auto change) {
    auto a = base;
    change(a);
    return a;
  };
  const std::uint32_t none = kavrin::qnlink::kNoClientAddress;
  // Address byte 70 decodes as 0, just like 0 itself. Type code 4 with module version 0x0201 loses
  // the client address, while 0x0202 keeps it. Type byte 0x2F makes the decoder take the type from
  // the XB byte, here (2 × 8) | 0x20 = 0x30, and report xb_type 0.
  const Case cases[] = {
      {"all fields", 42, 9, 5, 0x0201, true, base},
      {"below 38 bytes", 37, 9, 5, 0x0201, false, {}},
      {"38 bytes: no client address", 38, 9, 5, 0x0201, true,
       with([&](auto& a) { a.client_ip = none; })},
      {"address 70 reports 0", 42, 70, 5, 0x0201, true, with([](auto& a) { a.addr = 0; })},
      {"address 0", 42, 0, 5, 0x0201, true, with([](auto& a) { a.addr = 0; })},
      {"old type and module: no client address", 42, 9, 4, 0x0201, true, with([&](auto& a) {
         a.type_code = 4;
         a.client_ip = none;
       })},
      {"old type, module above 513", 42, 9, 4, 0x0202, true, with([](auto& a) {
         a.type_code = 4;
         a.module_version = 0x0202;
       })},
      {"type in the XB byte", 42, 9, 0x2F, 0x0201, true, with([](auto& a) {
         a.type_code = 0x30;  // (2 × 8) | 0x20
         a.xb_type = 0;
       })},
  };
  for (const auto& c : cases) {
    // The base fields stay in place, so base.xb_type 2 is the value the "type in the XB byte" row
    // derives its type code from.
    auto plain = base;
    plain.addr = c.addr_byte;
    plain.type_code = c.type_code;
    plain.module_version = c.module_version;
    const auto decoded = DecodeQmeAnswer(Prefix(EncodeQmeAnswer(plain), c.length));
    ASSERT_EQ(decoded.has_value(), c.decoded) << c.name;
    if (decoded) {
      EXPECT_EQ(*decoded, c.expected) << c.name;
    }
  }
}

// An error word of 0x0004 alone leaves hw_addr_set false; writing 0x04 into byte 37 sets the flag
// and also raises the error word to 0x0404, so that one byte feeds both fields.
TEST(DiscoveryCodec, ErrorWordAndFlagsShareByte37) {
  QmeDiscoveryAnswer a;
  a.error_word = 0x0004;
  auto bytes = EncodeQmeAnswer(a);
  EXPECT_FALSE(DecodeQmeAnswer(bytes)->hw_addr_set);
  bytes[37] = 0x04;
  const auto decoded = DecodeQmeAnswer(bytes);
  EXPECT_TRUE(decoded->hw_addr_set);
  EXPECT_EQ(decoded->error_word, 0x0404) << "both read as written";
}

// A wrong type byte makes each decoder return nullopt rather than a partial answer.
TEST(DiscoveryCodec, OtherTypesAreNotAnswers) {
  auto bytes = EncodeQnAnswer({});
  bytes[0] = 21;
  EXPECT_EQ(DecodeQnAnswer(bytes), std::nullopt);
  bytes = EncodeQmeAnswer({});
  bytes[0] = 3;
  EXPECT_EQ(DecodeQmeAnswer(bytes), std::nullopt);
}

}  // namespace
