/*
 * Implements the frame reassembler declared in reassembler.h. Feed appends bytes. Next opens the
 * protection header of the frame at the front of the buffer, reads the frame's size from the
 * unmasked header, then waits until that many bytes are buffered before cutting and restoring the
 * frame. The front frame's nonce and size are kept between calls, so a header is checked once
 * however many reads its body takes. Clear resets buffer, nonce and size together, and Next calls
 * it on a failed check or an impossible size.
 */
#include "driver/qnframe/reassembler.h"

#include "driver/qnframe/frame.h"
#include "driver/qnframe/qme_datagram.h"

namespace kavrin::qnlink {

void FrameReassembler::Feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameReassembler::Clear() {
  buffer_.clear();
  nonce_.reset();
  frame_size_ = 0;
}

// Only the two answer kinds have their own header size; both request kinds fall through to the
// request header size.
std::size_t FrameReassembler::HeaderSize() const {
  switch (kind_) {
    case FrameKind::kAnswer:
      return kAnswerHeaderSize;
    case FrameKind::kQmeAnswer:
      return qmelink::kAnswerHeaderSize;
    case FrameKind::kRequest:
    case FrameKind::kQmeRequest:
      break;
  }
  return kRequestHeaderSize;
}

std::optional<std::size_t> FrameReassembler::FrameSize(std::span<const std::uint8_t> plain_header,
                                                       std::string& why) const {
  if (kind_ == FrameKind::kAnswer) {
    const auto h = ParseAnswerHeader(plain_header);
    if (h && h->frame_size() <= kMaxAnswerFrameSize) return h->frame_size();
    why = "answer announces " + std::to_string(h ? h->frame_size() : 0) + " bytes (AnswerSize " +
          std::to_string(h ? h->answer_size : 0) + ", MsgsSize " +
          std::to_string(h ? h->msgs_size : 0) + ", QNMsgsSize " +
          std::to_string(h ? h->qn_msgs_size : 0) + "), more than " +
          std::to_string(kMaxAnswerFrameSize);
    return std::nullopt;
  }
  if (kind_ == FrameKind::kQmeAnswer) {
    // AnswerSize at offset 19 and MsgsSize at 22 come from the plain header; the size_t operand
    // makes the sum in size_t. Unlike a network-controller answer, the total is padded.
    const std::size_t body = std::size_t{ReadLe16(plain_header, 19)} + ReadLe16(plain_header, 22);
    const std::size_t size = PaddedFrameSize(qmelink::kAnswerHeaderSize + body);
    if (size <= qmelink::kMaxDatagramSize) return size;
    why = "answer announces " + std::to_string(body) + " bytes after its header, " +
          std::to_string(size) + " padded, more than " + std::to_string(qmelink::kMaxDatagramSize);
    return std::nullopt;
  }
  // Both request kinds read CmdSize at offset 19 after the same request header; only the limit
  // differs.
  const std::size_t limit =
      kind_ == FrameKind::kQmeRequest ? qmelink::kMaxCommandSize : kMaxRequestDataSize;
  const std::size_t cmd_size = ReadLe16(plain_header, 19);
  // The limit is checked on CmdSize before padding, so a CmdSize equal to the limit is still
  // accepted.
  if (cmd_size <= limit) return PaddedFrameSize(kRequestHeaderSize + cmd_size);
  why = "request announces CmdSize " + std::to_string(cmd_size) + ", more than " +
        std::to_string(limit);
  return std::nullopt;
}

FrameReassembler::Result FrameReassembler::Next(const FrameCipher& cipher) {
  Result r;
  // The header is opened once per frame: while nonce_ is set, later calls go straight to the
  // completeness check.
  if (!nonce_) {
    const std::size_t header = HeaderSize();
    if (buffer_.size() < header) return r;
    const auto nonce = cipher.OpenHeader(buffer_);
    if (!nonce) {
      r.status = Status::kCheckFailed;
      r.detail = "frame check failed; " + std::to_string(buffer_.size()) + " bytes dropped";
      Clear();
      return r;
    }
    // The header is unmasked in a copy, so the buffered bytes stay as received for RestoreFrame to
    // process as a whole frame.
    std::vector<std::uint8_t> plain(buffer_.begin(), buffer_.begin() + header);
    FrameCipher::UnmaskPayload(plain, *nonce);
    const auto size = FrameSize(plain, r.detail);
    if (!size) {
      // With an impossible size the frame boundary is lost, so everything buffered is dropped and
      // the caller must reset the connection.
      r.status = Status::kReset;
      Clear();
      return r;
    }
    nonce_ = nonce;
    frame_size_ = *size;
  }
  // Bytes past frame_size_ stay buffered for the next call; e.g. 100 bytes buffered with a 57-byte
  // frame leave 43.
  if (buffer_.size() < frame_size_) return r;
  r.status = Status::kFrame;
  r.frame.assign(buffer_.begin(), buffer_.begin() + frame_size_);
  buffer_.erase(buffer_.begin(), buffer_.begin() + frame_size_);
  FrameCipher::RestoreFrame(r.frame, *nonce_);
  // Resetting nonce_ makes the next call read the following frame's header.
  nonce_.reset();
  frame_size_ = 0;
  return r;
}

}  // namespace kavrin::qnlink
