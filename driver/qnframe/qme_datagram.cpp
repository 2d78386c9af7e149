/*
 * Reads and writes the plain answers of Ethernet-controller datagrams and interprets parts of
 * them: which command ids belong to initialization, what the 6-byte status means, and where a
 * status answer carries the online map. Offsets start at 17 because bytes 0 … 16 are the
 * protection header that FrameCipher has already restored. SyntheticMessage builds controller
 * messages that the link reports on its own.
 */
#include "driver/qnframe/qme_datagram.h"

#include <algorithm>

#include "driver/qnframe/frame.h"

namespace kavrin::qmelink {

using qnlink::ReadLe16;
using qnlink::ReadLe64;
using qnlink::WriteLe16;

bool IsInitCommand(std::uint8_t id) noexcept {
  // Accepts ids 2, 4, 14 through 19, 28, 29 and 64.
  return id == cmd::kInit || id == cmd::kInitFirst || (id >= cmd::kSettingsBlock && id <= 19) ||
         id == cmd::kFirmwarePiece || id == cmd::kFirmwareEnd || id == cmd::kDebugSettings;
}

std::optional<ParsedAnswer> ParseAnswer(std::span<const std::uint8_t> d) {
  if (d.size() < kAnswerHeaderSize) return std::nullopt;
  ParsedAnswer a;
  AnswerHeader& h = a.header;
  h.a_cmd_id = d[17];
  h.cmd_result = d[18];
  h.answer_size = ReadLe16(d, 19);
  h.msg_id = d[21];
  h.msgs_size = ReadLe16(d, 22);
  h.msg_count = ReadLe16(d, 24);
  h.cmd_no = d[26];
  std::copy_n(d.begin() + 27, kStatusSize, h.status.begin());
  // The sum is taken in size_t, so the two 16-bit sizes cannot wrap. A datagram too short for its
  // areas keeps the header but gets empty spans.
  const std::size_t end = kAnswerHeaderSize + std::size_t{h.answer_size} + h.msgs_size;
  if (end <= d.size()) {
    a.areas_fit = true;
    a.answer_data = d.subspan(kAnswerHeaderSize, h.answer_size);
    a.messages = d.subspan(kAnswerHeaderSize + h.answer_size, h.msgs_size);
  }
  return a;
}

std::vector<std::uint8_t> EncodeAnswer(const AnswerHeader& h,
                                       std::span<const std::uint8_t> answer_data,
                                       std::span<const std::uint8_t> messages) {
  std::vector<std::uint8_t> d(kAnswerHeaderSize, 0);
  d[17] = h.a_cmd_id;
  d[18] = h.cmd_result;
  // Sizes come from the spans, not from the header's answer_size and msgs_size fields.
  WriteLe16(d, 19, static_cast<std::uint16_t>(answer_data.size()));
  d[21] = h.msg_id;
  WriteLe16(d, 22, static_cast<std::uint16_t>(messages.size()));
  WriteLe16(d, 24, h.msg_count);
  d[26] = h.cmd_no;
  std::copy(h.status.begin(), h.status.end(), d.begin() + 27);
  d.insert(d.end(), answer_data.begin(), answer_data.end());
  d.insert(d.end(), messages.begin(), messages.end());
  return d;
}

StatusInfo DecodeStatus(const Status& s) noexcept {
  // Only the top-two-bit pattern 10 marks the identification form. Anything else is read as a
  // little-endian 48-bit id.
  if ((s[0] & 0xC0) != 0x80) {
    std::uint64_t id = 0;
    for (std::size_t i = kStatusSize; i-- > 0;) id = (id << 8) | s[i];
    return id;
  }
  Identification i;
  i.device_type = static_cast<std::uint16_t>((s[3] | (s[4] << 8)) & 0x7FFF);
  i.version = static_cast<std::uint16_t>((s[1] | (s[2] << 8)) & 0x7FFF);
  // A sixth byte of 0x0F marks the older layout.
  if (s[5] != 0x0F) {
    i.low_nibble = s[5] & 0x0F;
    i.high_nibble = static_cast<std::uint8_t>(s[5] >> 4);
  } else {
    // Older controllers put their type in s1 and only a major version in s2.
    i.low_nibble = s[1];
    i.high_nibble = 0;
    i.version = static_cast<std::uint16_t>(s[2] << 8);
  }
  i.flag_a = (s[0] & 0x01) == 0;
  i.flag_b = (s[0] & 0x02) == 0;
  return i;
}

std::optional<std::uint64_t> OnlineMapOf(const ParsedAnswer& a) {
  constexpr std::size_t kMapAt = 21;
  constexpr std::size_t kMapAnswerSize = 29;
  // Offset 21 plus 8 bytes ends exactly at the required 29, so the read stays inside the answer
  // data.
  if (!a.areas_fit || a.header.answer_size != kMapAnswerSize) return std::nullopt;
  return ReadLe64(a.answer_data, kMapAt);
}

std::vector<std::uint8_t> SyntheticMessage(std::uint8_t lead, std::uint16_t addr) {
  // Only the low byte of the address is kept, and the message is 11 bytes long.
  return {lead, 0x00, static_cast<std::uint8_t>(addr), 0x10, 0x7F, 0, 0, 0, 0, 0, 0};
}

}  // namespace kavrin::qmelink
