#pragma once
// Datagrams between the driver and an Ethernet controller. Both directions
// are data frames protected like the network controller's (FrameCipher),
// padded to 1 + 8k bytes. A request is the network controller's request
// (qnlink::EncodeRequest) with MMAddr = the controller's address and at most
// kMaxCommandSize bytes of data. An answer has a 33-byte header:
//
//   17 A_CmdId | 18 CmdResult | 19 AnswerSize (2) | 21 MsgId | 22 MsgsSize (2)
//   24 MsgCount (2) | 26 CmdNo | 27 status (6) | 33 answer data | messages
//
// Everything is read inside the datagram received, never past it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kavrin::qmelink {

inline constexpr std::size_t kAnswerHeaderSize = 33;
// The largest datagram either side sends (an 825-byte padded answer fits).
inline constexpr std::size_t kMaxDatagramSize = 832;
// The largest command data: a firmware piece of 768 bytes and its 5-byte head.
inline constexpr std::size_t kMaxCommandSize = 773;
inline constexpr std::size_t kStatusSize = 6;
// MsgId of a request acknowledging nothing, and of "no batch delivered yet".
inline constexpr std::uint8_t kNoBatch = 255;

namespace cmd {
inline constexpr std::uint8_t kPoll = 0;
inline constexpr std::uint8_t kInit = 2;
inline constexpr std::uint8_t kInitFirst = 4;
inline constexpr std::uint8_t kControl = 7;
inline constexpr std::uint8_t kSettingsBlock = 14;
inline constexpr std::uint8_t kIpTable = 15;
inline constexpr std::uint8_t kSubnetList = 17;
inline constexpr std::uint8_t kSettingsChecksum = 18;
inline constexpr std::uint8_t kSettingsGate = 19;
inline constexpr std::uint8_t kHistoryReport = 26;
inline constexpr std::uint8_t kStatus = 27;
inline constexpr std::uint8_t kFirmwarePiece = 28;
inline constexpr std::uint8_t kFirmwareEnd = 29;
inline constexpr std::uint8_t kDebugSettings = 64;
}  // namespace cmd

// Commands whose answers move an initialization on.
bool IsInitCommand(std::uint8_t cmd_id) noexcept;

using Status = std::array<std::uint8_t, kStatusSize>;

struct AnswerHeader {
  std::uint8_t a_cmd_id = 0;
  std::uint8_t cmd_result = 0;  // 0 = not done
  std::uint16_t answer_size = 0;
  std::uint8_t msg_id = kNoBatch;
  std::uint16_t msgs_size = 0;
  std::uint16_t msg_count = 0;
  std::uint8_t cmd_no = 0;
  Status status{};
};

struct ParsedAnswer {
  AnswerHeader header;
  // Views into the datagram; both empty when the announced areas do not fit
  // in it (`areas_fit` false): then the answer counts by its header only.
  std::span<const std::uint8_t> answer_data;
  std::span<const std::uint8_t> messages;
  bool areas_fit = false;
};

// Reads a checked, plain answer; empty below 33 bytes.
std::optional<ParsedAnswer> ParseAnswer(std::span<const std::uint8_t> datagram);

// The plain answer (the controller's side), sizes from the spans; the caller
// pads and seals it.
std::vector<std::uint8_t> EncodeAnswer(const AnswerHeader& header,
                                       std::span<const std::uint8_t> answer_data,
                                       std::span<const std::uint8_t> messages);

// The status in its identification form ((s0 AND 0xC0) = 0x80).
struct Identification {
  std::uint16_t device_type = 0;
  std::uint16_t version = 0;
  std::uint8_t low_nibble = 0;
  std::uint8_t high_nibble = 0;
  bool flag_a = true;  // s0 bit 0 clear
  bool flag_b = true;  // s0 bit 1 clear
  bool operator==(const Identification&) const = default;
};
// Otherwise the status is the controller's 6-byte identifier, s0 lowest.
using StatusInfo = std::variant<Identification, std::uint64_t>;
StatusInfo DecodeStatus(const Status& s) noexcept;

// A status poll of CmdId 27 answered with 29 bytes carries the controller's
// online map at answer data offset 21; empty otherwise.
std::optional<std::uint64_t> OnlineMapOf(const ParsedAnswer& answer);

// A message the link makes up itself: `lead` (0xAA found, 0x55 lost, 0xAB,
// 0xAC, 0xAD status changes), 0x00, the address, 0x10, 0x7F, six zeros.
std::vector<std::uint8_t> SyntheticMessage(std::uint8_t lead, std::uint16_t addr);
inline constexpr std::uint8_t kFoundLead = 0xAA;
inline constexpr std::uint8_t kLostLead = 0x55;
inline constexpr std::uint8_t kFlagAClearedLead = 0xAB;
inline constexpr std::uint8_t kFlagASetLead = 0xAC;
inline constexpr std::uint8_t kFlagBClearedLead = 0xAD;

}  // namespace kavrin::qmelink
