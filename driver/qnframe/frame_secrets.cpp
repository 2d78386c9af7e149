/*
 * Lists the byte ranges of a plain frame that carry secret material. Every list starts with the
 * protection bytes, offset 1 for 16 bytes. Requests add ranges only for control and init commands,
 * taken from their command data. Answers, both QN frames and Ethernet-controller datagrams, cut
 * the controller message area into messages and add each message's ranges. The ranges the command
 * helpers return for a message or data block are shifted to offsets in the whole frame.
 */
#include "driver/qnframe/frame_secrets.h"

#include <algorithm>

#include "driver/command/command_secrets.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"
#include "driver/qnframe/qme_datagram.h"

namespace kavrin::qnlink {
namespace {

constexpr tarvo::ByteRange kProtection{1, 16};

void AddShifted(std::vector<tarvo::ByteRange>& out, const std::vector<tarvo::ByteRange>& ranges,
                std::size_t by) {
  // Example: range {2, 4} shifted by 23 becomes {25, 4}.
  for (const tarvo::ByteRange& r : ranges) out.push_back({by + r.offset, r.length});
}

bool CarriesCommandStrings(std::uint8_t cmd_id) {
  // Masking the sub-link bit makes 0x87 count as a control command.
  switch (cmd_id & ~cmd::kSubLinkBit) {
    case cmd::kControl:
    case cmd::kInitFirst:
    case cmd::kInitNext:
    case cmd::kInitEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<tarvo::ByteRange> RequestSecretRanges(std::span<const std::uint8_t> frame) {
  std::vector<tarvo::ByteRange> out{kProtection};
  // A frame of exactly 23 bytes has no command data. The size test also keeps frame[18] and the
  // CmdSize read at 19 in range.
  if (frame.size() <= kRequestHeaderSize || !CarriesCommandStrings(frame[18])) return out;
  const std::size_t size =
      std::min<std::size_t>(ReadLe16(frame, 19), frame.size() - kRequestHeaderSize);
  // An init command's lead byte (0 or 1) is no start byte: it is skipped.
  AddShifted(out, command::PackedSecretRanges(frame.subspan(kRequestHeaderSize, size)),
             kRequestHeaderSize);
  return out;
}

namespace {

std::vector<tarvo::ByteRange> MessagesSecretRanges(std::span<const std::uint8_t> frame,
                                                   std::span<const std::uint8_t> messages) {
  std::vector<tarvo::ByteRange> out{kProtection};
  // messages must be a view into frame; the pointer difference gives the area's offset in the
  // frame.
  const auto area_offset = static_cast<std::size_t>(messages.data() - frame.data());
  for (const auto message : CutControllerMessages(messages).messages)
    AddShifted(out, command::MessageSecretRanges(message),
               area_offset + static_cast<std::size_t>(message.data() - messages.data()));
  return out;
}

}  // namespace

std::vector<tarvo::ByteRange> AnswerSecretRanges(std::span<const std::uint8_t> frame) {
  const auto answer = ParseAnswer(frame);
  // Frames that fail to parse, or that have no message area or a truncated one, yield only the
  // protection range.
  if (!answer || answer->messages.empty()) return {kProtection};
  return MessagesSecretRanges(frame, answer->messages);
}

std::vector<tarvo::ByteRange> QmeAnswerSecretRanges(std::span<const std::uint8_t> datagram) {
  const auto answer = qmelink::ParseAnswer(datagram);
  if (!answer || answer->messages.empty()) return {kProtection};
  return MessagesSecretRanges(datagram, answer->messages);
}

}  // namespace kavrin::qnlink
