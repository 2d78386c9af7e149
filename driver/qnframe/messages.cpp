/*
 * Turns the two message areas of an accepted answer into the byte vectors the received-frame
 * handler takes, and picks the MsgId the next request acknowledges. ExtractMessages passes the
 * controller area to CutControllerMessages, whose spans view into the answer and are copied out.
 * It passes the QN area and its count to CutQnMessages, which builds new frames with a lead byte
 * in front. Each irregularity is added to one fault list instead of stopping the cut, so whatever
 * arrived whole is still delivered.
 */
#include "driver/qnframe/messages.h"

#include <string>
#include <utility>

#include "tarvo/hex_dump.h"

namespace kavrin::qnlink {

// Two-state scan. Outside a message, a byte is either a 0x91 lead or counted as skipped. Inside, a
// new lead restarts the message and the first end byte closes it. Example: 00 91 05 81 gives one
// skipped byte and the message 91 05 81. A lead can never close a message, since 0x91 AND 0x91 is
// 0x91, not 0x81.
ControllerMessageCut CutControllerMessages(std::span<const std::uint8_t> area) {
  ControllerMessageCut cut;
  std::size_t start = 0;
  bool inside = false;
  for (std::size_t i = 0; i < area.size(); ++i) {
    const std::uint8_t b = area[i];
    if (!inside) {
      if (b == kMessageLead) {
        inside = true;
        start = i;
      } else {
        ++cut.skipped_bytes;
      }
    } else if (b == kMessageLead) {
      // Example: 91 05 91 07 81 reports the message at 0 as cut off after 2 bytes, then keeps 91
      // 07 81 from offset 2.
      cut.faults.push_back({FaultKind::kInterruptedMessage,
                            "controller message at " + std::to_string(start) + " cut off after " +
                                std::to_string(i - start) + " bytes by a new message"});
      start = i;
    } else if (IsMessageEnd(b)) {
      // The span includes both the lead and the end byte, and it views into `area`.
      cut.messages.push_back(area.subspan(start, i - start + 1));
      inside = false;
    }
  }
  // A message still open at the end of the area is reported and never delivered.
  if (inside)
    cut.faults.push_back({FaultKind::kUnfinishedMessage,
                          "controller message at " + std::to_string(start) + " has no end byte (" +
                              std::to_string(area.size() - start) + " bytes)"});
  return cut;
}

QnMessageCut CutQnMessages(std::span<const std::uint8_t> area, std::uint16_t qn_msg_count) {
  QnMessageCut cut;
  // Each record becomes its own vector: the lead byte followed by `size` record bytes. Callers
  // pass only whole multiples of `size`.
  auto deliver = [&](std::uint8_t lead, std::span<const std::uint8_t> records, std::size_t size) {
    for (std::size_t at = 0; at < records.size(); at += size) {
      std::vector<std::uint8_t> frame{lead};
      frame.insert(frame.end(), records.begin() + at, records.begin() + at + size);
      cut.frames.push_back(std::move(frame));
    }
  };
  if (qn_msg_count > 0) {
    // A count that disagrees with the area must not cost the records that
    // came whole: they go, what is left over is reported with its bytes.
    const std::size_t whole = area.size() / kQnRecordSize * kQnRecordSize;
    deliver(kQnRecordLead, area.first(whole), kQnRecordSize);
    // This compares with the announced count, not with `whole`. Example: 3 records announced in 20
    // bytes deliver 2 and report 4 leftover bytes; 2 announced in 24 bytes deliver 3 and report a
    // fault with no leftovers.
    if (area.size() != std::size_t{qn_msg_count} * kQnRecordSize) {
      std::string detail = "QNMsgCount " + std::to_string(qn_msg_count) + " does not fit " +
                           std::to_string(area.size()) + " bytes of 8-byte records; " +
                           std::to_string(whole / kQnRecordSize) + " delivered";
      // Network-controller records carry no secret: nothing to mask.
      if (const auto rest = area.subspan(whole); !rest.empty())
        detail += ", " + std::to_string(rest.size()) + " bytes left over: " + tarvo::HexDump(rest);
      cut.faults.push_back({FaultKind::kCountMismatch, std::move(detail)});
    }
    return cut;
  }
  // With a zero count the 23-byte layout applies, and an empty area simply means no messages.
  if (area.empty()) return cut;
  const std::size_t records = area[0];
  // F = 2 needs exactly 47 bytes. A lone zero byte passes with no records and no fault.
  if (area.size() != 1 + records * kQnLongRecordSize) {
    cut.faults.push_back(
        {FaultKind::kMalformedQnArea, "QN message area of " + std::to_string(area.size()) +
                                          " bytes fits neither record layout (first byte " +
                                          std::to_string(records) + ")"});
    return cut;
  }
  deliver(kQnLongRecordLead, area.subspan(1), kQnLongRecordSize);
  return cut;
}

AnswerMessages ExtractMessages(const ParsedAnswer& answer) {
  AnswerMessages out;
  const AnswerHeader& h = answer.header;
  // No areas are announced, so there is nothing to acknowledge and ack_msg_id stays kNoMessageId.
  if (h.msgs_size == 0 && h.qn_msgs_size == 0) return out;
  // Returning before ack_msg_id is set leaves it at kNoMessageId, so the batch is not
  // acknowledged.
  if (answer.truncated) {
    out.faults.push_back({FaultKind::kTruncatedArea, "message batch " + std::to_string(h.msg_id) +
                                                         " incomplete; left unacknowledged"});
    return out;
  }

  auto cut = CutControllerMessages(answer.messages);
  for (const auto m : cut.messages) out.controller_messages.emplace_back(m.begin(), m.end());
  out.faults.insert(out.faults.end(), cut.faults.begin(), cut.faults.end());
  // Only complete messages count toward MsgCount, so dropped interrupted or unfinished messages
  // also show up here.
  if (cut.messages.size() != h.msg_count)
    out.faults.push_back({FaultKind::kCountMismatch,
                          "MsgCount " + std::to_string(h.msg_count) + ", found " +
                              std::to_string(cut.messages.size()) + " complete messages"});

  auto qn = CutQnMessages(answer.qn_messages, h.qn_msg_count);
  out.qn_messages = std::move(qn.frames);
  out.faults.insert(out.faults.end(), qn.faults.begin(), qn.faults.end());

  out.consumed = !out.controller_messages.empty() || !out.qn_messages.empty();
  // Set even when faults were found, so a malformed batch is still acknowledged.
  out.ack_msg_id = h.msg_id;
  return out;
}

}  // namespace kavrin::qnlink
