#pragma once
// Cuts protected frames out of a TCP byte stream. A read may hold part of a
// frame or more than one; the reassembler keeps what it is given, checks a
// frame's protection header and reads its sizes as soon as its header is
// there, waits until the announced frame is complete, and keeps any bytes
// after it for the next frame. Sans-I/O: the caller reads the socket.
//
//   FrameReassembler rx(FrameKind::kAnswer);
//   rx.Feed(bytes_just_read);
//   for (;;) {
//     auto r = rx.Next(cipher);
//     if (r.status == FrameReassembler::Status::kNeedMore) break;
//     if (r.status == FrameReassembler::Status::kFrame) handle(r.frame);
//     else if (r.status == FrameReassembler::Status::kReset) { drop the connection; break; }
//     else { log r.detail; }  // kCheckFailed: buffered bytes were dropped
//   }
//
// Sizes: an answer is its 61-byte header plus AnswerSize + MsgsSize +
// QNMsgsSize bytes, sent without padding; more than kMaxAnswerFrameSize
// cannot be right. A request is its 23-byte header plus CmdSize bytes, padded
// to 1 + 8k; CmdSize above kMaxRequestDataSize cannot be right. An Ethernet
// controller's answer is its 33-byte header plus AnswerSize + MsgsSize bytes,
// padded; one that would not fit in a datagram cannot be right, nor can a
// request to it with CmdSize above qmelink::kMaxCommandSize.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/protection.h"

namespace kavrin::qnlink {

enum class FrameKind : std::uint8_t {
  kAnswer,      // what the driver receives
  kRequest,     // what a controller receives
  kQmeAnswer,   // what the driver receives from an Ethernet controller
  kQmeRequest,  // what an Ethernet controller receives
};

class FrameReassembler {
 public:
  enum class Status : std::uint8_t {
    kNeedMore,     // no complete frame buffered
    kFrame,        // `frame` holds one checked, plain frame
    kCheckFailed,  // the buffered bytes do not start with a frame under this
                   // key; they were dropped (like an undecryptable read)
    kReset,        // a frame announced sizes that cannot be right: the stream
                   // cannot be followed any more, reset the connection
  };

  struct Result {
    Status status = Status::kNeedMore;
    std::vector<std::uint8_t> frame;  // kFrame only
    std::string detail;               // kCheckFailed and kReset: why
  };

  explicit FrameReassembler(FrameKind kind) : kind_(kind) {}

  // Appends received bytes.
  void Feed(std::span<const std::uint8_t> bytes);

  // The next frame, if complete. Call until kNeedMore. After kReset the
  // buffer is empty; Clear is also due on every new connection.
  Result Next(const FrameCipher& cipher);

  // Forgets everything buffered (a new connection).
  void Clear();

  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::size_t HeaderSize() const;
  // The whole frame's size from its plain header; empty when impossible.
  std::optional<std::size_t> FrameSize(std::span<const std::uint8_t> plain_header,
                                       std::string& why) const;

  FrameKind kind_;
  std::vector<std::uint8_t> buffer_;
  // Known once the header of the frame at the front has been read.
  std::optional<Nonce> nonce_;
  std::size_t frame_size_ = 0;
};

}  // namespace kavrin::qnlink
