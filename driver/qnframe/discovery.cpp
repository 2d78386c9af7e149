/*
 * Builds the plain discovery request datagrams and reads and writes the answers of network and
 * Ethernet controllers at fixed byte offsets. Each request starts as a zero-filled buffer with the
 * type byte first, so bytes 1 … 8 stay zero for protection and any payload starts at byte 9. Each
 * decoder checks the minimum size and the type byte, reads the shared address fields at 9 … 26,
 * then the fields of its own kind. Fields gated by a version or code are read only when the
 * datagram is also long enough to hold them. The encoders are the inverse and always write every
 * field.
 */
#include "driver/qnframe/discovery.h"

#include "driver/qnframe/frame.h"

namespace kavrin::qnlink {
namespace {

constexpr std::size_t kPayloadAt = 9;  // after the type and the check block

// Fields shared by both answers.
constexpr std::size_t kIpAt = 9;
// The MAC takes six bytes, 13 … 18, so the mask follows at 19.
constexpr std::size_t kMacAt = 13;
constexpr std::size_t kMaskAt = 19;
constexpr std::size_t kGatewayAt = 23;

// Network-controller answer.
constexpr std::size_t kQnNetAt = 27;
constexpr std::size_t kQnUnnumberedAt = 36;
constexpr std::size_t kQnVersionAt = 37;
constexpr std::size_t kQnHwTypeAt = 39;
constexpr std::size_t kQnClientAt = 40;
constexpr std::uint16_t kQnHwTypeFromVersion = 521;  // above 520
constexpr std::uint16_t kQnClientFromVersion = 522;  // above 521

// Ethernet-controller answer.
constexpr std::size_t kQmePortAt = 27;
constexpr std::size_t kQmeAddrAt = 29;
constexpr std::size_t kQmeModuleAt = 30;
constexpr std::size_t kQmeFirmwareAt = 32;
constexpr std::size_t kQmeTypeAt = 34;
constexpr std::size_t kQmeXbAt = 35;
constexpr std::size_t kQmeErrorAt = 36;
constexpr std::size_t kQmeFlagsAt = 37;
constexpr std::uint8_t kQmeHwAddrFlag = 0x04;
// This lies past kQmeAnswerMinSize (38), so a minimal answer has no client address and Holds must
// be checked first.
constexpr std::size_t kQmeClientAt = 38;

// Callers pass sizes of at least 9, so d[0] always exists.
std::vector<std::uint8_t> Request(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> d(size, 0);
  d[0] = type;
  return d;
}

// Example: a 42-byte datagram with at = 40 and width = 4 needs 44 bytes, so this gives false and
// the optional field keeps its default.
bool Holds(std::span<const std::uint8_t> d, std::size_t at, std::size_t width) {
  return d.size() >= at + width;
}

// Writes the low 48 bits of mac, lowest byte first, which is the order ReadLe48 reads; higher bits
// are dropped.
void WriteMac(std::span<std::uint8_t> d, std::uint64_t mac) {
  for (std::size_t i = 0; i < 6; ++i) d[kMacAt + i] = static_cast<std::uint8_t>(mac >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> QnDiscoveryRequest() { return Request(discovery_type::kQnRequest, 9); }

std::vector<std::uint8_t> QnQueryRequest(std::uint32_t ip) {
  auto d = Request(discovery_type::kQnRequest, 17);
  WriteLe32(d, kPayloadAt, ip);
  return d;
}

std::vector<std::uint8_t> QmeDiscoveryRequest(std::uint16_t subnet) {
  auto d = Request(discovery_type::kQmeRequest, 11);
  WriteLe16(d, kPayloadAt, subnet);
  return d;
}

// The IP goes to 11 … 14, after two zero bytes where the subnet sits in QmeDiscoveryRequest; bytes
// 15 … 16 stay zero.
std::vector<std::uint8_t> QmeQueryRequest(std::uint32_t ip) {
  auto d = Request(discovery_type::kQmeRequest, 17);
  WriteLe32(d, kPayloadAt + 2, ip);
  return d;
}

std::vector<std::uint8_t> UdpModeRequest(std::uint8_t mode) {
  auto d = Request(discovery_type::kUdpMode, 10);
  d[kPayloadAt] = mode;
  return d;
}

std::optional<QnDiscoveryAnswer> DecodeQnAnswer(std::span<const std::uint8_t> d) {
  if (d.size() < kQnAnswerMinSize || d[0] != discovery_type::kQnAnswer) return std::nullopt;
  QnDiscoveryAnswer a;
  a.ip = ReadLe32(d, kIpAt);
  a.mac = ReadLe48(d, kMacAt);
  a.mask = ReadLe32(d, kMaskAt);
  a.gateway = ReadLe32(d, kGatewayAt);
  // Example: byte 27 = 4 gives network 5. A nonzero byte 36 gives kUnnumberedNetwork whatever byte
  // 27 holds.
  a.net_addr =
      d[kQnUnnumberedAt] != 0 ? kUnnumberedNetwork : static_cast<std::int16_t>(d[kQnNetAt] + 1);
  a.version = ReadLe16(d, kQnVersionAt);
  // Version 520 leaves hw_type at 0. Version 521 reads it only from a datagram of at least 40
  // bytes.
  if (a.version >= kQnHwTypeFromVersion && Holds(d, kQnHwTypeAt, 1)) a.hw_type = d[kQnHwTypeAt];
  if (a.version >= kQnClientFromVersion && Holds(d, kQnClientAt, 4))
    a.client_ip = ReadLe32(d, kQnClientAt);
  return a;
}

std::optional<QmeDiscoveryAnswer> DecodeQmeAnswer(std::span<const std::uint8_t> d) {
  if (d.size() < kQmeAnswerMinSize || d[0] != discovery_type::kQmeAnswer) return std::nullopt;
  QmeDiscoveryAnswer a;
  a.ip = ReadLe32(d, kIpAt);
  a.mac = ReadLe48(d, kMacAt);
  a.mask = ReadLe32(d, kMaskAt);
  a.gateway = ReadLe32(d, kGatewayAt);
  a.udp_port = ReadLe16(d, kQmePortAt);
  const std::uint8_t addr = d[kQmeAddrAt];
  // Bytes 0 and 64 … 255 both become 0.
  a.addr = addr >= 1 && addr <= 63 ? addr : 0;
  a.module_version = ReadLe16(d, kQmeModuleAt);
  a.firmware_version = ReadLe16(d, kQmeFirmwareAt);
  a.type_code = d[kQmeTypeAt];
  a.xb_type = d[kQmeXbAt];
  // A low nibble of 0x0F marks the newer form. Example: raw code 0x2F with XB 0x05 gives (0x28 &
  // 0x7F) | 0x20 = 0x28, and XB is cleared because its value now lives in type_code.
  if ((a.type_code & 0x0F) == 0x0F) {
    // Newer controllers carry their type in the XB byte.
    a.type_code = static_cast<std::uint8_t>(((a.xb_type * 8) & 0x7F) | (a.type_code & 0x70));
    a.xb_type = 0;
  }
  // The error word spans 36 … 37, so its high byte is the same flags byte tested on the next line.
  a.error_word = ReadLe16(d, kQmeErrorAt);
  a.hw_addr_set = (d[kQmeFlagsAt] & kQmeHwAddrFlag) != 0;
  // The raw code decides, as the controller wrote it.
  const bool carries_client = d[kQmeTypeAt] > 4 || a.module_version > 513;
  // Example: raw code 3 with module version 513 reads no client address; raw code 0x2F does, even
  // though it was rebuilt above.
  if (carries_client && Holds(d, kQmeClientAt, 4)) a.client_ip = ReadLe32(d, kQmeClientAt);
  return a;
}

std::vector<std::uint8_t> EncodeQnAnswer(const QnDiscoveryAnswer& a) {
  // The buffer is 44 bytes, which holds hw_type and client_ip whatever the version. Decoding them
  // again depends on the version checks in DecodeQnAnswer.
  auto d = Request(discovery_type::kQnAnswer, kQnClientAt + 4);
  WriteLe32(d, kIpAt, a.ip);
  WriteMac(d, a.mac);
  WriteLe32(d, kMaskAt, a.mask);
  WriteLe32(d, kGatewayAt, a.gateway);
  // Network 5 is written as byte 27 = 4. An unnumbered network sets byte 36 and leaves byte 27 at
  // zero.
  if (a.net_addr == kUnnumberedNetwork)
    d[kQnUnnumberedAt] = 1;
  else
    d[kQnNetAt] = static_cast<std::uint8_t>(a.net_addr - 1);
  WriteLe16(d, kQnVersionAt, a.version);
  d[kQnHwTypeAt] = a.hw_type;
  WriteLe32(d, kQnClientAt, a.client_ip);
  return d;
}

std::vector<std::uint8_t> EncodeQmeAnswer(const QmeDiscoveryAnswer& a) {
  auto d = Request(discovery_type::kQmeAnswer, kQmeClientAt + 4);
  WriteLe32(d, kIpAt, a.ip);
  WriteMac(d, a.mac);
  WriteLe32(d, kMaskAt, a.mask);
  WriteLe32(d, kGatewayAt, a.gateway);
  WriteLe16(d, kQmePortAt, a.udp_port);
  d[kQmeAddrAt] = a.addr;
  WriteLe16(d, kQmeModuleAt, a.module_version);
  WriteLe16(d, kQmeFirmwareAt, a.firmware_version);
  d[kQmeTypeAt] = a.type_code;
  d[kQmeXbAt] = a.xb_type;
  WriteLe16(d, kQmeErrorAt, a.error_word);
  // This must follow the error word: WriteLe16 at 36 rewrites byte 37 and would wipe the flag.
  if (a.hw_addr_set) d[kQmeFlagsAt] |= kQmeHwAddrFlag;
  WriteLe32(d, kQmeClientAt, a.client_ip);
  return d;
}

}  // namespace kavrin::qnlink
