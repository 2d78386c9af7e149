#pragma once
// The message areas of an answer, cut into the messages the received-frame
// handler takes, and the acknowledgement the next request must carry.
//
// Controller messages: a message starts with 0x91 and ends with the first
// byte b for which (b AND 0x91) = 0x81. Bytes outside a message are skipped.
// A 0x91 inside a message starts a new one: the cut-off start is reported
// and dropped, never merged into the next message.
//
// QN messages: with QNMsgCount > 0 the area holds QNMsgCount records of 8
// bytes, each delivered as 0xFE + record; when its size disagrees, every
// complete 8-byte record is still delivered and the rest reported with its
// bytes. Otherwise, when its size is 1 + 23 × F for its first byte F, F
// records of 23 bytes, each delivered as 0xFD + record; anything else is
// reported and nothing of it delivered.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/qnframe/frame.h"

namespace kavrin::qnlink {

inline constexpr std::uint8_t kMessageLead = 0x91;
inline constexpr std::uint8_t kQnRecordLead = 0xFE;      // 8-byte QN records
inline constexpr std::uint8_t kQnLongRecordLead = 0xFD;  // 23-byte QN records
inline constexpr std::size_t kQnRecordSize = 8;
inline constexpr std::size_t kQnLongRecordSize = 23;

// Whether `b` ends a controller message.
constexpr bool IsMessageEnd(std::uint8_t b) { return (b & 0x91) == 0x81; }

struct ControllerMessageCut {
  // Views into the area, each from its 0x91 through its end byte.
  std::vector<std::span<const std::uint8_t>> messages;
  std::size_t skipped_bytes = 0;   // outside any message
  std::vector<FrameFault> faults;  // interrupted and unfinished messages
};
ControllerMessageCut CutControllerMessages(std::span<const std::uint8_t> area);

struct QnMessageCut {
  std::vector<std::vector<std::uint8_t>> frames;  // 9-byte 0xFE or 24-byte 0xFD frames
  std::vector<FrameFault> faults;
};
QnMessageCut CutQnMessages(std::span<const std::uint8_t> area, std::uint16_t qn_msg_count);

// What an accepted answer's messages come to.
struct AnswerMessages {
  // In order, for the received-frame handler.
  std::vector<std::vector<std::uint8_t>> controller_messages;
  std::vector<std::vector<std::uint8_t>> qn_messages;
  // A_MsgId for the next request: the answer's MsgId when it carried message
  // areas (well-formed or not, so a bad batch cannot stall the line), else
  // kNoMessageId. A truncated frame is not acknowledged: it is resent.
  std::uint8_t ack_msg_id = kNoMessageId;
  // Something was delivered (the next poll follows quickly).
  bool consumed = false;
  std::vector<FrameFault> faults;
};

// Cuts both areas of an answer. Callers skip this while the driver is
// suspended (nothing delivered, nothing acknowledged).
AnswerMessages ExtractMessages(const ParsedAnswer& answer);

}  // namespace kavrin::qnlink
