/*
 * Builds outgoing frames and checks incoming ones. To send, a body goes through Frame, which
 * appends the CRC trailer, and then through WireBytes or AnnouncementPayload, which add the lead
 * bytes. FrameCollector cuts received bytes into candidate frames. FrameCheck and AnswerCheck then
 * recompute CRC-16/ARC over all but the last three bytes and compare it with a trailer whose two
 * top bits travel in the end byte. The file also builds the fixed bodies the line sends or
 * reports, and maps a baud rate to its port rate, slot time and read time-outs.
 */
#include "driver/serial/line_frame.h"

#include "driver/command/command_serial.h"
#include "tarvo/crc16.h"

namespace kavrin::serial {

std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  const auto trailer = command::SerialTrailer(body);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

std::vector<std::uint8_t> WireBytes(std::span<const std::uint8_t> framed) {
  std::vector<std::uint8_t> out;
  out.reserve(framed.size() + 1);
  out.push_back(kLead);
  out.insert(out.end(), framed.begin(), framed.end());
  return out;
}

bool FrameCheck(std::span<const std::uint8_t> frame) {
  const std::size_t n = frame.size();
  if (n < kMinFrame || frame[0] != kFrameStart) return false;
  const std::uint8_t last = frame[n - 1];
  // The end byte must carry bits 0 and 7.
  if ((last & 0x81) != 0x81) return false;
  // Trailer bytes carry only 7 bits, so their top bits come from bits 6 and 5 of the end byte.
  // Example: frame[n-3]=0x12, frame[n-2]=0x34, last=0xC1 gives high 0x92, low 0x34 and an expected
  // CRC of 0x9234.
  const unsigned high = frame[n - 3] | ((last & 0x40) ? 0x80u : 0u);
  const unsigned low = frame[n - 2] | ((last & 0x20) ? 0x80u : 0u);
  // The CRC covers the start byte through the byte before the trailer, which excludes the two
  // trailer bytes and the end byte.
  return tarvo::Crc16Arc(frame.first(n - 3)) == ((high << 8) | low);
}

bool AnswerCheck(std::span<const std::uint8_t> frame, unsigned limit) {
  // Byte 2 is the sender's address. The kMinFrame check inside FrameCheck guarantees that index 2
  // exists.
  return FrameCheck(frame) && frame[2] >= 1 && frame[2] < limit;
}

bool FrameCollector::Feed(std::uint8_t b) {
  // kFrameStart never satisfies EndsFrame because its bit 4 is set, so it can only open a frame.
  if (b == kFrameStart) bytes_.clear();
  // Once limit_ bytes are held, all of them are discarded and the new byte starts a fresh buffer.
  if (bytes_.size() >= limit_) bytes_.clear();
  bytes_.push_back(b);
  return EndsFrame(b);
}

std::vector<std::uint8_t> PollBody(std::uint8_t addr, std::uint8_t message_number) {
  // The address sits at index 6, which is where CommandDestination looks for a single controller.
  return {kFrameStart, 0x00, 0x00, 0x00, kCodePoll, 0x00, addr, message_number};
}

std::vector<std::uint8_t> IdentifyBody(std::uint8_t addr) {
  return {kFrameStart, 0x00, 0x00, 0x00, kCodeIdentify, 0x00, addr};
}

std::vector<std::uint8_t> AnnouncementBody(bool multimaster, std::uint8_t limit) {
  // Byte 3 carries kFlagToAll. Byte 7 is 1 for multimaster and 0 otherwise, and byte 8 is the
  // address limit.
  return {kFrameStart,   0x00, 0x00, kFlagToAll,
          kCodeAnnounce, 0x7F, 0x7F, static_cast<std::uint8_t>(multimaster ? 1 : 0),
          limit};
}

std::vector<std::uint8_t> AnnouncementPayload(std::span<const std::uint8_t> framed) {
  // Size is 17 + 7 × (4 + framed.size()). For a 12-byte frame that is 129 bytes, before the
  // write's own lead byte.
  std::vector<std::uint8_t> out(17, kLead);
  for (int i = 0; i < 7; ++i) {
    out.insert(out.end(), 4, kLead);
    out.insert(out.end(), framed.begin(), framed.end());
  }
  return out;
}

namespace {
std::vector<std::uint8_t> DeviceMessage(std::uint8_t kind, std::uint8_t addr) {
  // An 11-byte message with the kind byte first and the address at index 2.
  return {kind, 0x00, addr, 0x10, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}
}  // namespace

std::vector<std::uint8_t> FoundMessage(std::uint8_t addr) { return DeviceMessage(0xAA, addr); }
std::vector<std::uint8_t> LostMessage(std::uint8_t addr) { return DeviceMessage(0x55, addr); }

std::vector<std::uint8_t> NoticeMessage(LineNotice notice) {
  return {0xFE, static_cast<std::uint8_t>(notice), 0, 0, 0, 0, 0, 0, 0};
}

std::optional<RateEntry> RateOf(std::uint32_t baud) {
  // Columns are baud, port rate, slot time and default read time-out in ms. Only exact matches
  // count, so 14400 yields nothing.
  static constexpr RateEntry kRates[] = {
      {4800, pormix::cbr4800, 48 * kMillis, 80},   {9600, pormix::cbr9600, 24 * kMillis, 40},
      {19200, pormix::cbr19200, 18 * kMillis, 20}, {38400, pormix::cbr38400, 14 * kMillis, 10},
      {57600, pormix::cbr57600, 13 * kMillis, 7},  {115200, pormix::cbr115200, 12 * kMillis, 4},
  };
  for (const auto& r : kRates)
    if (r.baud == baud) return r;
  return std::nullopt;
}

PortTimeouts TimeoutsFor(LineMode mode, std::uint32_t baud, std::uint16_t interval_override,
                         std::uint16_t total_override) {
  const auto rate = RateOf(baud);
  // An unsupported rate falls back to 80 ms, the same as the 4800 entry.
  const std::int32_t d = rate ? rate->default_timeout_ms : 80;
  switch (mode) {
    case LineMode::kMasterPolling:
      // A zero override means unset. Example: 19200 with no overrides gives {20, 150}.
      return {interval_override ? interval_override : d, total_override ? total_override : 150};
    case LineMode::kMultimaster:
      // The interval is taken as given, so it stays 0 when not overridden. The total falls back to
      // the rate's default.
      return {interval_override, total_override ? total_override : d};
    case LineMode::kFirmware:
      // Firmware mode ignores both the rate and the overrides.
      return {50, 1000};
  }
  // Reached only for a mode value outside the enum, which yields zero time-outs.
  return {};
}

}  // namespace kavrin::serial
