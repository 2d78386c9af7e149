#pragma once
// The plain (unprotected) discovery datagrams on UDP port 4003: the requests
// the driver sends and the answers of network and Ethernet controllers.
// FrameCipher::ProtectDiscovery seals a request, CheckDiscovery opens an
// answer; this codec only lays out and reads the bytes. Addresses are
// numbers with the first octet lowest (tarvo/ipv4.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavrin::qnlink {

inline constexpr std::uint16_t kDiscoveryPort = 4003;

namespace discovery_type {
inline constexpr std::uint8_t kQnRequest = 2;
inline constexpr std::uint8_t kQnAnswer = 3;
inline constexpr std::uint8_t kUdpMode = 8;
inline constexpr std::uint8_t kQmeRequest = 20;
inline constexpr std::uint8_t kQmeAnswer = 21;
}  // namespace discovery_type

// Bytes 1 … 8 of every request are left zero for the protection.
std::vector<std::uint8_t> QnDiscoveryRequest();                       // 9 bytes
std::vector<std::uint8_t> QnQueryRequest(std::uint32_t ip);           // 17 bytes
std::vector<std::uint8_t> QmeDiscoveryRequest(std::uint16_t subnet);  // 11 bytes
std::vector<std::uint8_t> QmeQueryRequest(std::uint32_t ip);          // 17 bytes
std::vector<std::uint8_t> UdpModeRequest(std::uint8_t mode);          // 10 bytes

// Shorter answers are dropped: they lack a field every answer carries.
inline constexpr std::size_t kQnAnswerMinSize = 39;
inline constexpr std::size_t kQmeAnswerMinSize = 38;
// The PC-interface address when the answer carries none.
inline constexpr std::uint32_t kNoClientAddress = 0xFFFFFFFFu;
// Network number reported for an answer whose byte 36 is set.
inline constexpr std::int16_t kUnnumberedNetwork = 16448;

struct QnDiscoveryAnswer {
  std::uint32_t ip = 0;
  std::uint64_t mac = 0;  // first byte lowest
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;
  std::int16_t net_addr = 0;
  std::uint16_t version = 0;
  std::uint8_t hw_type = 0;                    // only from versions above 520
  std::uint32_t client_ip = kNoClientAddress;  // only from versions above 521
  bool operator==(const QnDiscoveryAnswer&) const = default;
};

struct QmeDiscoveryAnswer {
  std::uint32_t ip = 0;
  std::uint64_t mac = 0;
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;
  std::uint16_t udp_port = 0;
  std::uint8_t addr = 0;  // 0 for anything outside 1 … 63
  std::uint16_t module_version = 0;
  std::uint16_t firmware_version = 0;
  std::uint8_t type_code = 0;
  std::uint8_t xb_type = 0;
  std::uint16_t error_word = 0;  // bytes 36 … 37; byte 37 is also the flags
  bool hw_addr_set = false;      // flags bit 2
  std::uint32_t client_ip = kNoClientAddress;
  bool operator==(const QmeDiscoveryAnswer&) const = default;
};

// Both read an opened datagram (type byte first); empty when the type is
// another or the datagram is too short. An optional field the datagram is
// too short to hold counts as absent.
std::optional<QnDiscoveryAnswer> DecodeQnAnswer(std::span<const std::uint8_t> datagram);
std::optional<QmeDiscoveryAnswer> DecodeQmeAnswer(std::span<const std::uint8_t> datagram);

// The inverse, for the emulator and tests: the plain answer of `answer`
// carrying every field, before protection.
std::vector<std::uint8_t> EncodeQnAnswer(const QnDiscoveryAnswer& answer);
std::vector<std::uint8_t> EncodeQmeAnswer(const QmeDiscoveryAnswer& answer);

}  // namespace kavrin::qnlink
