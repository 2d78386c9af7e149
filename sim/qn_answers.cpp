// The emulated network controller's answers: line messages gathered into
// batches, answers sealed and written (with the faults asked for), and the
// record of each exchange.

#include "sim/qn.h"

#include <algorithm>
#include <string>

namespace tarvo::sim {

// Moves every message waiting in the outbox of each online controller whose bit is set in
// DeviceMask() into queue_, in outbox order, with address 1 on bit 0. Controllers that are offline
// or outside the mask keep their messages, so queued_messages() still counts them.
void EmulatedQn::CollectLineMessages() {
  for (auto& [address, c] : controllers_) {
    if (!c.online() || !(DeviceMask() >> (address - 1) & 1)) continue;
    auto& out = c.outbox();
    while (!out.empty()) {
      queue_.push_back({QueuedMessage::Area::kController, std::move(out.front())});
      out.pop_front();
    }
  }
}

// Builds one batch from the front of queue_, in queue order, and stops at the first message that
// would go past options_.batch_limit bytes. Controller messages can mix with network-controller
// records, but the records in one batch are either all short or all long. When nothing fits, for
// example when the queue is empty, batch_ is left as it was.
void EmulatedQn::FormBatch() {
  Batch b;
  std::optional<QueuedMessage::Area> qn_kind;
  size_t used = 0;
  while (!queue_.empty()) {
    const QueuedMessage& m = queue_.front();
    size_t cost = m.bytes.size();
    if (m.area != QueuedMessage::Area::kController) {
      if (qn_kind && *qn_kind != m.area) break;
      // Only the first long record pays for the count byte, which is pushed in front of the long
      // area when that record is added.
      if (m.area == QueuedMessage::Area::kQnLong && !qn_kind) ++cost;  // the count byte
      // Caps the long area at 255 blocks of 23 bytes, with the count byte included in the measured
      // size.
      if (m.area == QueuedMessage::Area::kQnLong && b.qn_area.size() / 23 >= 255) break;
    }
    // Example: with batch_limit 100 and 60 bytes already used, a 41-byte message ends the batch
    // and stays queued for the next one.
    if (used + cost > options_.batch_limit) break;
    used += cost;
    if (m.area == QueuedMessage::Area::kController) {
      b.controller_area.insert(b.controller_area.end(), m.bytes.begin(), m.bytes.end());
      ++b.controller_count;
    } else {
      if (!qn_kind && m.area == QueuedMessage::Area::kQnLong) b.qn_area.push_back(0);
      qn_kind = m.area;
      b.qn_area.insert(b.qn_area.end(), m.bytes.begin(), m.bytes.end());
      // Short records are counted in the header's qn_count, and long records in the count byte
      // that leads the area.
      if (m.area == QueuedMessage::Area::kQnShort)
        ++b.qn_count;
      else
        ++b.qn_area[0];
    }
    ++b.messages;
    queue_.pop_front();
  }
  if (b.messages == 0) return;
  b.id = next_batch_id_;
  // Ids run from 0 to kNoMessageId - 1 and then wrap to 0, so kNoMessageId stays free to mark an
  // answer that carries no batch.
  next_batch_id_ = static_cast<uint8_t>((next_batch_id_ + 1) % qnlink::kNoMessageId);
  batch_ = std::move(b);
}

// Called once for each sealed frame, so the wrong copy and the right copy of one answer are sealed
// under separate nonces.
qnlink::Nonce EmulatedQn::NextNonce() {
  const uint32_t a = nonce_random_();
  const uint32_t b = nonce_random_();
  return qnlink::MakeNonce(a, b);
}

void EmulatedQn::QueueWrite(Millis due, std::vector<uint8_t> bytes) {
  outputs_.push_back({Output::Kind::kWrite, due, std::move(bytes), false});
}

// Answers one request. It gathers controller messages, keeps the held batch or forms a new one,
// fills in the mac, status and area sizes, and seals the result. It then applies the current
// faults to what is queued in outputs_ and records the exchange. batch_ is left in place, so the
// next Answer sends it again while it is still set.
void EmulatedQn::Answer(const qnlink::RequestHeader& request, size_t request_size,
                        const qnlink::AnswerHeader& header_in, std::span<const uint8_t> data,
                        Millis now) {
  CollectLineMessages();
  if (!batch_) FormBatch();
  qnlink::AnswerHeader header = header_in;
  header.mac = options_.mac;
  header.status = StatusBlockNow();
  Bytes controller_area, qn_area;
  if (batch_) {
    header.msg_id = batch_->id;
    header.msg_count = batch_->controller_count;
    header.qn_msg_count = batch_->qn_count;
    controller_area = batch_->controller_area;
    qn_area = batch_->qn_area;
  } else {
    header.msg_id = qnlink::kNoMessageId;
  }
  header.answer_size = static_cast<uint16_t>(data.size());
  header.msgs_size = static_cast<uint16_t>(controller_area.size());
  header.qn_msgs_size = static_cast<uint16_t>(qn_area.size());
  auto seal = [&](const qnlink::AnswerHeader& h) {
    auto frame = qnlink::EncodeAnswer(h, data, controller_area, qn_area);
    cipher_.Seal(frame, NextNonce());
    return frame;
  };
  const std::vector<uint8_t> right = seal(header);

  // Faults apply only while faults_.answers is nonzero. A positive count is used up one answer at
  // a time and clears every fault when it reaches zero, while a negative count keeps the faults
  // for every answer.
  Faults f;
  if (faults_.answers != 0 && faults_.any()) {
    f = faults_;
    if (faults_.answers > 0 && --faults_.answers == 0) faults_ = Faults{};
  }
  // A negative answer_delay is treated as zero.
  const Millis due = now + std::max<Millis>(f.answer_delay, 0);
  // The exchange log stores nothing when the connection is closed or the answer is withheld, and
  // stores the wrong header when only the wrong answer goes out.
  std::optional<qnlink::AnswerHeader> recorded = header;
  bool driver_can_take = true;
  if (f.close) {
    outputs_.push_back({Output::Kind::kClose, due, {}, true});
    recorded.reset();
    driver_can_take = false;
  } else if (f.silent) {
    ++stats_.unanswered;
    recorded.reset();
    driver_can_take = false;
  } else {
    std::vector<uint8_t> bytes;
    if (f.stale_first) bytes = last_answer_;
    if (f.wrong_cmd_id) {
      qnlink::AnswerHeader wrong = header;
      // XOR with 0x40 always changes the id, so the wrong answer never matches the request's
      // command id.
      wrong.a_cmd_id = static_cast<uint8_t>(header.a_cmd_id ^ 0x40);
      const auto w = seal(wrong);
      bytes.insert(bytes.end(), w.begin(), w.end());
      // The batch counts as delivered only when the right answer follows the wrong one.
      driver_can_take = f.then_right;
      if (!f.then_right) recorded = wrong;
    }
    if (!f.wrong_cmd_id || f.then_right) bytes.insert(bytes.end(), right.begin(), right.end());
    // Splits the bytes into equal pieces, rounded up, with a shorter last piece. Example: 10 bytes
    // in 3 pieces gives a piece size of 4 and writes of 4, 4 and 2 bytes at due, due + split_pause
    // and due + 2 * split_pause. Capping the piece count at the byte count means no write is ever
    // empty.
    const size_t pieces = f.split_pieces > 1 ? std::min<size_t>(f.split_pieces, bytes.size()) : 1;
    const size_t piece = (bytes.size() + pieces - 1) / pieces;
    for (size_t i = 0, at = 0; at < bytes.size(); ++i, at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      QueueWrite(due + static_cast<Millis>(i) * f.split_pause,
                 std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    // Marks the last piece just queued as the end of this answer.
    outputs_.back().ends_answer = true;
    ++stats_.answers;
    // Only the right frame is kept for a later stale_first, never the wrong bytes or the stale
    // bytes.
    last_answer_ = right;
  }
  // ever_sent makes stats_.batches_sent count a batch once, however often it is resent.
  if (batch_ && driver_can_take) {
    batch_->sent_on_connection = true;
    if (!batch_->ever_sent) ++stats_.batches_sent;
    batch_->ever_sent = true;
  }
  Exchange e;
  e.seq = ++exchange_seq_;
  e.at = now;
  e.request = request;
  e.request_data_size = request_size;
  e.answer = recorded;
  // With a limit of zero nothing is logged, though exchange_seq_ still advances. When the log is
  // full, its older half is dropped: at a limit of 10, the first 5 entries go before the 11th is
  // added.
  if (exchange_limit_ > 0) {
    if (exchanges_.size() >= exchange_limit_)
      exchanges_.erase(exchanges_.begin(),
                       exchanges_.begin() + static_cast<std::ptrdiff_t>(exchanges_.size() / 2));
    exchanges_.push_back(std::move(e));
  }
}

std::string EmulatedQn::Describe(const qnlink::RequestHeader& h, size_t data_size) {
  return "A_MsgId = " + std::to_string(h.ack_msg_id) + "; CmdId = " + std::to_string(h.cmd_id) +
         ", CmdSize = " + std::to_string(data_size) + ", CmdNo = " + std::to_string(h.cmd_no) +
         ", MMAddr = " + std::to_string(h.mm_addr);
}

std::string EmulatedQn::Describe(const qnlink::AnswerHeader& h) {
  return "MsgId = " + std::to_string(h.msg_id) + "; A_CmdId = " + std::to_string(h.a_cmd_id) +
         "; AnswerSize = " + std::to_string(h.answer_size) +
         "; CmdNo = " + std::to_string(h.cmd_no) + "; CmdResult = " + std::to_string(h.cmd_result) +
         "; MsgsSize = " + std::to_string(h.msgs_size) +
         "; MsgCount = " + std::to_string(h.msg_count) +
         "; QNMsgsSize = " + std::to_string(h.qn_msgs_size) +
         "; QNMsgCount = " + std::to_string(h.qn_msg_count);
}

}  // namespace tarvo::sim
