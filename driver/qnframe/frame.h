#pragma once
// Request and answer frames of the network-controller link, in plain form
// (before protection / after checking). Numbers are little-endian; offsets
// count from the first byte of the frame, protection header included.
//
// Request: 23-byte header, then `CmdSize` bytes of command data.
//   0 flag | 1 … 16 protection | 17 A_MsgId | 18 CmdId | 19 CmdSize (2)
//   21 CmdNo | 22 MMAddr | 23 data
// Answer: 61-byte header, then AnswerSize bytes of answer data, MsgsSize bytes
// of controller messages and QNMsgsSize bytes of QN messages.
//   17 A_CmdId | 18 CmdResult | 19 AnswerSize (2) | 21 MsgId | 22 MsgsSize (2)
//   24 MsgCount (2) | 26 CmdNo | 27 QNMsgsSize (2) | 29 QNMsgCount (2)
//   31 MAC (6) | 37 status block (24) | 61 answer data
//
// Everything read from a frame is checked against the frame's length first;
// what does not fit is reported as a FrameFault, never read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/protection.h"

namespace kavrin::qnlink {

inline constexpr std::size_t kRequestHeaderSize = 23;
inline constexpr std::size_t kAnswerHeaderSize = 61;
// The largest answer: header plus 800 bytes of answer data and messages.
inline constexpr std::size_t kMaxAnswerFrameSize = 861;
inline constexpr std::size_t kMaxAnswerBodySize = kMaxAnswerFrameSize - kAnswerHeaderSize;
// The largest command data (an init or download command: lead byte and 799).
inline constexpr std::size_t kMaxRequestDataSize = 800;
inline constexpr std::size_t kStatusBlockSize = 24;
inline constexpr std::size_t kMacSize = 6;
// A_MsgId of a request that acknowledges nothing.
inline constexpr std::uint8_t kNoMessageId = 255;

// Command ids (`CmdId`).
namespace cmd {
inline constexpr std::uint8_t kPoll = 0;
inline constexpr std::uint8_t kLineSetup = 1;
inline constexpr std::uint8_t kInitNext = 2;
inline constexpr std::uint8_t kInitEnd = 3;
inline constexpr std::uint8_t kInitFirst = 4;
inline constexpr std::uint8_t kInitAskAgain = 6;
inline constexpr std::uint8_t kControl = 7;
inline constexpr std::uint8_t kSearchStart = 8;
inline constexpr std::uint8_t kSearchPoll = 9;
inline constexpr std::uint8_t kSearchStop = 10;
inline constexpr std::uint8_t kSetAddress = 12;
inline constexpr std::uint8_t kClock = 13;
inline constexpr std::uint8_t kDownloadUdpSettings = 14;
inline constexpr std::uint8_t kDownloadBlock = 15;
inline constexpr std::uint8_t kDownloadZoneTable = 16;
inline constexpr std::uint8_t kDownloadSubnetTable = 17;
inline constexpr std::uint8_t kDownloadChecksum = 18;
inline constexpr std::uint8_t kDownloadBegin = 19;
inline constexpr std::uint8_t kDownloadAskAgain = 20;
inline constexpr std::uint8_t kDownloadCardsBegin = 22;
inline constexpr std::uint8_t kDownloadCards = 23;
inline constexpr std::uint8_t kStatus = 27;
inline constexpr std::uint8_t kFirmwarePiece = 28;
inline constexpr std::uint8_t kFirmwareEnd = 29;
// Set on the copy of a command id that a sub-link sends.
inline constexpr std::uint8_t kSubLinkBit = 0x80;
}  // namespace cmd

// What was wrong with a part of a received frame. The part is skipped; the
// text is for the traffic log.
enum class FaultKind : std::uint8_t {
  kTruncatedArea,       // an area announced by the header runs past the frame
  kCountMismatch,       // a count disagrees with the size of its area
  kUnfinishedMessage,   // a controller message without its end byte
  kInterruptedMessage,  // a controller message cut off by the next lead byte
  kMalformedQnArea,     // a QN message area fitting neither record layout
  kMalformedAnswerData  // answer data too short or inconsistent for its kind
};

struct FrameFault {
  FaultKind kind;
  std::string detail;
};

// ---- Requests ----

struct RequestHeader {
  std::uint8_t ack_msg_id = kNoMessageId;  // A_MsgId
  std::uint8_t cmd_id = cmd::kPoll;        // CmdId
  std::uint8_t cmd_no = 0;                 // CmdNo
  std::uint8_t mm_addr = 0;                // MMAddr
};

// MMAddr of a QN link for network `addr`: (addr − 1) mod 256.
std::uint8_t QnMmAddr(int addr) noexcept;
// MMAddr of a sub-link whose master serves network `master_addr`.
std::uint8_t SubLinkMmAddr(int master_addr) noexcept;

// The plain request: header (protection bytes zero) and data. CmdSize is the
// data's size; more than kMaxRequestDataSize throws std::invalid_argument.
std::vector<std::uint8_t> EncodeRequest(const RequestHeader& header,
                                        std::span<const std::uint8_t> data);

// The request as sent: encoded, padded and sealed.
std::vector<std::uint8_t> BuildRequest(const RequestHeader& header,
                                       std::span<const std::uint8_t> data,
                                       const FrameCipher& cipher, const Nonce& nonce);

struct ParsedRequest {
  RequestHeader header;
  std::span<const std::uint8_t> data;  // CmdSize bytes inside the parsed frame
};

// Reads a checked request frame (the controller's side). Empty when the frame
// is shorter than its header, or than the header plus CmdSize, or when
// CmdSize exceeds kMaxRequestDataSize. Padding after the data is ignored.
std::optional<ParsedRequest> ParseRequest(std::span<const std::uint8_t> frame);

// ---- Answers ----

// The 24-byte status block of an answer, with its fields on a QN link and on
// a sub-link.
struct StatusBlock {
  std::array<std::uint8_t, kStatusBlockSize> bytes{};

  std::uint8_t line_speed_code() const { return bytes[0]; }
  std::uint8_t multimaster() const { return bytes[1]; }
  std::uint64_t device_mask() const;  // QN: 2 … 9; sub-link: 2 … 9
  std::uint64_t online_mask() const;  // 10 … 17, bit a − 1 for address a
  std::uint8_t max_err_count() const { return bytes[18]; }
  std::uint8_t delay_before_sending() const { return bytes[19]; }
  std::uint16_t timeout_interval() const;  // 20 … 21
  std::uint16_t timeout_total() const;     // 22 … 23
  std::uint16_t udp_port() const;          // sub-link: 18 … 19
  std::uint32_t table_checksum() const;    // sub-link: 20 … 23

  bool operator==(const StatusBlock&) const = default;
};

struct AnswerHeader {
  std::uint8_t a_cmd_id = 0;    // A_CmdId
  std::uint8_t cmd_result = 0;  // CmdResult: 0 not done / refused
  std::uint16_t answer_size = 0;
  std::uint8_t msg_id = kNoMessageId;
  std::uint16_t msgs_size = 0;
  std::uint16_t msg_count = 0;
  std::uint8_t cmd_no = 0;
  std::uint16_t qn_msgs_size = 0;
  std::uint16_t qn_msg_count = 0;
  std::array<std::uint8_t, kMacSize> mac{};
  StatusBlock status;

  // The MAC as a 48-bit number, first byte lowest.
  std::uint64_t mac_value() const;
  // Answer data and both message areas.
  std::size_t body_size() const { return std::size_t{answer_size} + msgs_size + qn_msgs_size; }
  std::size_t frame_size() const { return kAnswerHeaderSize + body_size(); }
};

// Reads the header of a checked answer: empty for fewer than 61 bytes. The
// sizes are returned as received; see ParseAnswer for their checks.
std::optional<AnswerHeader> ParseAnswerHeader(std::span<const std::uint8_t> frame);

struct ParsedAnswer {
  AnswerHeader header;
  // Views into the parsed frame: empty when the area did not fit.
  std::span<const std::uint8_t> answer_data;
  std::span<const std::uint8_t> messages;     // controller messages
  std::span<const std::uint8_t> qn_messages;  // QN messages
  // True when an area did not fit in the frame; its messages are then not
  // acknowledged either, so the controller sends them again.
  bool truncated = false;
  std::vector<FrameFault> faults;
};

// Reads a checked answer frame. Empty below 61 bytes. Areas that run past
// the frame's end are reported (kTruncatedArea) and left empty, along with
// those after them. Bytes beyond the announced areas are ignored.
std::optional<ParsedAnswer> ParseAnswer(std::span<const std::uint8_t> frame);

// The plain answer frame (the controller's side): sizes come from the spans,
// everything else from `header`.
std::vector<std::uint8_t> EncodeAnswer(const AnswerHeader& header,
                                       std::span<const std::uint8_t> answer_data,
                                       std::span<const std::uint8_t> messages,
                                       std::span<const std::uint8_t> qn_messages);

// Whether an answer belongs to the request with command id `request_cmd_id`:
// the ids compare with bit 7 ignored (a sub-link sends its ids with bit 7).
bool AnswerMatches(const AnswerHeader& answer, std::uint8_t request_cmd_id) noexcept;
// For a synchronous exchange: the command number must match as well.
bool AnswerMatches(const AnswerHeader& answer, std::uint8_t request_cmd_id,
                   std::uint8_t request_cmd_no) noexcept;

// ---- Little-endian helpers shared by the codec ----
std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t ReadLe64(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t ReadLe48(std::span<const std::uint8_t> bytes, std::size_t at);
void WriteLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t v);
void WriteLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v);
void WriteLe64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t v);

}  // namespace kavrin::qnlink
