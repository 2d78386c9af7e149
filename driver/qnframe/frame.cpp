/*
 * Provides bounds-checked little-endian field access, the status-block and answer-header
 * accessors, and the encoders and parsers of request and answer frames at fixed header offsets.
 * Every multi-byte read or write passes through CheckRange, which throws std::out_of_range for a
 * field past the end. BuildRequest encodes the plain frame and then hands the whole of it to
 * FrameCipher::Protect. ParseAnswer reads the header through ParseAnswerHeader, then cuts the
 * answer data, controller messages and QN messages in that order. It stops at the first area that
 * does not fit. AnswerMatches pairs an answer with its request by command id and, optionally,
 * command number.
 */
#include "driver/qnframe/frame.h"

#include <algorithm>
#include <stdexcept>

namespace kavrin::qnlink {
namespace {

// Request header offsets.
constexpr std::size_t kReqAckMsgId = 17;
constexpr std::size_t kReqCmdId = 18;
constexpr std::size_t kReqCmdSize = 19;
constexpr std::size_t kReqCmdNo = 21;
constexpr std::size_t kReqMmAddr = 22;

// Answer header offsets.
constexpr std::size_t kAnsCmdId = 17;
constexpr std::size_t kAnsCmdResult = 18;
constexpr std::size_t kAnsAnswerSize = 19;
constexpr std::size_t kAnsMsgId = 21;
constexpr std::size_t kAnsMsgsSize = 22;
constexpr std::size_t kAnsMsgCount = 24;
constexpr std::size_t kAnsCmdNo = 26;
constexpr std::size_t kAnsQnMsgsSize = 27;
constexpr std::size_t kAnsQnMsgCount = 29;
// The MAC ends at 37, where the status block begins, and 37 + 24 = 61 is kAnswerHeaderSize.
constexpr std::size_t kAnsMac = 31;
constexpr std::size_t kAnsStatus = 37;

void CheckRange(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  // Compares width with the bytes left instead of adding at + width, so the sum cannot wrap.
  // Example: 10 bytes, at = 9, width = 2: 2 > 1, so it throws.
  if (at > bytes.size() || width > bytes.size() - at)
    throw std::out_of_range("frame field at " + std::to_string(at) + " past the end (" +
                            std::to_string(bytes.size()) + " bytes)");
}

std::uint64_t ReadLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  CheckRange(bytes, at, width);
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts each lower one in. Example: bytes 0x34 0x12 give 0x1234.
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes[at + i];
  return v;
}

void WriteLe(std::span<std::uint8_t> bytes, std::size_t at, std::size_t width, std::uint64_t v) {
  CheckRange(bytes, at, width);
  // Bits of v above width bytes are dropped.
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string AreaText(const char* name, std::size_t from, std::size_t size, std::size_t frame) {
  return std::string(name) + " of " + std::to_string(size) + " bytes at " + std::to_string(from) +
         " runs past the frame's " + std::to_string(frame) + " bytes";
}

}  // namespace

std::uint16_t ReadLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(ReadLe(b, at, 2));
}
std::uint32_t ReadLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(ReadLe(b, at, 4));
}
std::uint64_t ReadLe64(std::span<const std::uint8_t> b, std::size_t at) { return ReadLe(b, at, 8); }
std::uint64_t ReadLe48(std::span<const std::uint8_t> b, std::size_t at) { return ReadLe(b, at, 6); }
void WriteLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) { WriteLe(b, at, 2, v); }
void WriteLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) { WriteLe(b, at, 4, v); }
void WriteLe64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) { WriteLe(b, at, 8, v); }

// Bytes 18 … 23 have two readings: the QN-link fields (max_err_count, delay, both timeouts) and
// the sub-link fields (udp_port, table_checksum). The block does not record which reading applies.
std::uint64_t StatusBlock::device_mask() const { return ReadLe64(bytes, 2); }
std::uint64_t StatusBlock::online_mask() const { return ReadLe64(bytes, 10); }
std::uint16_t StatusBlock::timeout_interval() const { return ReadLe16(bytes, 20); }
std::uint16_t StatusBlock::timeout_total() const { return ReadLe16(bytes, 22); }
std::uint16_t StatusBlock::udp_port() const { return ReadLe16(bytes, 18); }
std::uint32_t StatusBlock::table_checksum() const { return ReadLe32(bytes, 20); }

std::uint64_t AnswerHeader::mac_value() const { return ReadLe48(mac, 0); }

// The conversion to uint8_t is modular: network 1 gives 0, and 0 gives 255.
std::uint8_t QnMmAddr(int addr) noexcept { return static_cast<std::uint8_t>(addr - 1); }

std::uint8_t SubLinkMmAddr(int master_addr) noexcept {
  // Flips bit 7. Example: master network 3 gives 2 ^ 0x80 = 0x82.
  return static_cast<std::uint8_t>(QnMmAddr(master_addr) ^ 0x80);
}

std::vector<std::uint8_t> EncodeRequest(const RequestHeader& header,
                                        std::span<const std::uint8_t> data) {
  // The size is checked before it is cast into the 16-bit CmdSize, so the field cannot be
  // truncated.
  if (data.size() > kMaxRequestDataSize)
    throw std::invalid_argument("command data of " + std::to_string(data.size()) +
                                " bytes exceeds " + std::to_string(kMaxRequestDataSize));
  // Zero-filled, so the flag byte and protection bytes 1 … 16 start as zero. Example: 5 data bytes
  // give a 28-byte frame with CmdSize 5.
  std::vector<std::uint8_t> frame(kRequestHeaderSize + data.size(), 0);
  frame[kReqAckMsgId] = header.ack_msg_id;
  frame[kReqCmdId] = header.cmd_id;
  WriteLe16(frame, kReqCmdSize, static_cast<std::uint16_t>(data.size()));
  frame[kReqCmdNo] = header.cmd_no;
  frame[kReqMmAddr] = header.mm_addr;
  std::copy(data.begin(), data.end(), frame.begin() + kRequestHeaderSize);
  return frame;
}

std::vector<std::uint8_t> BuildRequest(const RequestHeader& header,
                                       std::span<const std::uint8_t> data,
                                       const FrameCipher& cipher, const Nonce& nonce) {
  return cipher.Protect(EncodeRequest(header, data), nonce);
}

std::optional<ParsedRequest> ParseRequest(std::span<const std::uint8_t> frame) {
  if (frame.size() < kRequestHeaderSize) return std::nullopt;
  const std::size_t size = ReadLe16(frame, kReqCmdSize);
  // The earlier size check keeps this subtraction from wrapping. Example: a 30-byte frame with
  // CmdSize 8 has only 7 data bytes and is rejected.
  if (size > kMaxRequestDataSize || size > frame.size() - kRequestHeaderSize) return std::nullopt;
  ParsedRequest r;
  r.header.ack_msg_id = frame[kReqAckMsgId];
  r.header.cmd_id = frame[kReqCmdId];
  r.header.cmd_no = frame[kReqCmdNo];
  r.header.mm_addr = frame[kReqMmAddr];
  // A view, valid only while the caller's frame storage lives.
  r.data = frame.subspan(kRequestHeaderSize, size);
  return r;
}

std::optional<AnswerHeader> ParseAnswerHeader(std::span<const std::uint8_t> frame) {
  // Past this check every fixed header offset is inside the frame, so the copy_n calls below need
  // no range checks of their own.
  if (frame.size() < kAnswerHeaderSize) return std::nullopt;
  AnswerHeader h;
  h.a_cmd_id = frame[kAnsCmdId];
  h.cmd_result = frame[kAnsCmdResult];
  h.answer_size = ReadLe16(frame, kAnsAnswerSize);
  h.msg_id = frame[kAnsMsgId];
  h.msgs_size = ReadLe16(frame, kAnsMsgsSize);
  h.msg_count = ReadLe16(frame, kAnsMsgCount);
  h.cmd_no = frame[kAnsCmdNo];
  h.qn_msgs_size = ReadLe16(frame, kAnsQnMsgsSize);
  h.qn_msg_count = ReadLe16(frame, kAnsQnMsgCount);
  std::copy_n(frame.begin() + kAnsMac, kMacSize, h.mac.begin());
  std::copy_n(frame.begin() + kAnsStatus, kStatusBlockSize, h.status.bytes.begin());
  return h;
}

std::optional<ParsedAnswer> ParseAnswer(std::span<const std::uint8_t> frame) {
  auto header = ParseAnswerHeader(frame);
  if (!header) return std::nullopt;
  ParsedAnswer a;
  a.header = *header;
  std::size_t at = kAnswerHeaderSize;
  // at never passes frame.size(), so the subtraction cannot wrap. Once one area is truncated,
  // later areas come back empty with no fault of their own. The result therefore holds at most one
  // kTruncatedArea fault.
  auto take = [&](const char* name, std::size_t size) -> std::span<const std::uint8_t> {
    if (a.truncated) return {};
    if (size > frame.size() - at) {
      a.truncated = true;
      a.faults.push_back({FaultKind::kTruncatedArea, AreaText(name, at, size, frame.size())});
      return {};
    }
    const auto area = frame.subspan(at, size);
    at += size;
    return area;
  };
  // The order follows the frame layout. Example: a 70-byte frame with answer_size 5 and msgs_size
  // 10 takes bytes 61 … 65, then finds 10 > 4 and marks the frame truncated.
  a.answer_data = take("answer data", a.header.answer_size);
  a.messages = take("controller message area", a.header.msgs_size);
  a.qn_messages = take("QN message area", a.header.qn_msgs_size);
  return a;
}

std::vector<std::uint8_t> EncodeAnswer(const AnswerHeader& header,
                                       std::span<const std::uint8_t> answer_data,
                                       std::span<const std::uint8_t> messages,
                                       std::span<const std::uint8_t> qn_messages) {
  // Each area is checked before its size is cast into a 16-bit header field. The header's own size
  // fields are ignored, while its counts are copied as given.
  for (const auto size : {answer_data.size(), messages.size(), qn_messages.size()})
    if (size > 0xFFFF) throw std::invalid_argument("answer area above 65535 bytes");
  std::vector<std::uint8_t> frame(kAnswerHeaderSize, 0);
  frame[kAnsCmdId] = header.a_cmd_id;
  frame[kAnsCmdResult] = header.cmd_result;
  WriteLe16(frame, kAnsAnswerSize, static_cast<std::uint16_t>(answer_data.size()));
  frame[kAnsMsgId] = header.msg_id;
  WriteLe16(frame, kAnsMsgsSize, static_cast<std::uint16_t>(messages.size()));
  WriteLe16(frame, kAnsMsgCount, header.msg_count);
  frame[kAnsCmdNo] = header.cmd_no;
  WriteLe16(frame, kAnsQnMsgsSize, static_cast<std::uint16_t>(qn_messages.size()));
  WriteLe16(frame, kAnsQnMsgCount, header.qn_msg_count);
  std::copy(header.mac.begin(), header.mac.end(), frame.begin() + kAnsMac);
  std::copy(header.status.bytes.begin(), header.status.bytes.end(), frame.begin() + kAnsStatus);
  frame.insert(frame.end(), answer_data.begin(), answer_data.end());
  frame.insert(frame.end(), messages.begin(), messages.end());
  frame.insert(frame.end(), qn_messages.begin(), qn_messages.end());
  return frame;
}

bool AnswerMatches(const AnswerHeader& answer, std::uint8_t request_cmd_id) noexcept {
  // Example: 0x87 against 7 gives 0x80, and 0x80 & 0x7F = 0, so they match.
  return ((answer.a_cmd_id ^ request_cmd_id) & 0x7F) == 0;
}

bool AnswerMatches(const AnswerHeader& answer, std::uint8_t request_cmd_id,
                   std::uint8_t request_cmd_no) noexcept {
  return AnswerMatches(answer, request_cmd_id) && answer.cmd_no == request_cmd_no;
}

}  // namespace kavrin::qnlink
