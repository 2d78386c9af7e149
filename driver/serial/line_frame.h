#pragma once
// Serial line framing: what goes on the wire around a command string, how
// answers are cut from the byte stream and checked, and the fixed bodies the
// line itself sends (poll, identification, mode announcement) or reports
// (found, lost, mode and port-state messages).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/serial/line_port.h"

namespace kavrin::serial {

inline constexpr std::uint8_t kLead = 0xFF;
inline constexpr std::uint8_t kFrameStart = 0x91;
inline constexpr std::uint8_t kNoMessage = 0x7F;  // message number: none taken
inline constexpr std::size_t kMinFrame = 7;
inline constexpr std::size_t kMaxAnswerBytes = 50;

// Byte 3 flags and byte 4 codes.
inline constexpr std::uint8_t kFlagToAll = 0x02;
inline constexpr std::uint8_t kFlagNothing = 0x40;
inline constexpr std::uint8_t kCodePoll = 0x01;
inline constexpr std::uint8_t kCodeIdentify = 0x3E;
inline constexpr std::uint8_t kCodeAnnounce = 0x2B;
inline constexpr std::uint8_t kAnswerEvent = 0x7F;
inline constexpr std::uint8_t kAnswerIdentity = 0x3F;
inline constexpr std::uint8_t kAnswerBusy = 0x7E;
inline constexpr std::uint8_t kAnswerDone = 0x11;

// Body followed by its CRC trailer (no lead byte).
std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> body);
// What one write puts on the wire: the lead byte, then `framed`.
std::vector<std::uint8_t> WireBytes(std::span<const std::uint8_t> framed);

// The whole-frame check of a received frame (start, end mark, CRC).
bool FrameCheck(std::span<const std::uint8_t> frame);
// A frame from a controller of this line: source 1 ... limit - 1.
bool AnswerCheck(std::span<const std::uint8_t> frame, unsigned limit);

// True for the byte that ends a frame: bits 0 and 7 set, bit 4 clear.
constexpr bool EndsFrame(std::uint8_t b) { return (b & 0x91) == 0x81; }

// Collects received bytes into a frame: 0x91 starts it afresh, an end byte
// completes it. `limit` bytes at most are kept (the oldest dropped).
class FrameCollector {
 public:
  explicit FrameCollector(std::size_t limit) : limit_(limit) {}
  // True when `b` ended a frame (the frame is then frame()).
  bool Feed(std::uint8_t b);
  void Clear() { bytes_.clear(); }
  const std::vector<std::uint8_t>& frame() const { return bytes_; }

 private:
  std::size_t limit_;
  std::vector<std::uint8_t> bytes_;
};

// ---- the line's own bodies
std::vector<std::uint8_t> PollBody(std::uint8_t addr, std::uint8_t message_number);
std::vector<std::uint8_t> IdentifyBody(std::uint8_t addr);
std::vector<std::uint8_t> AnnouncementBody(bool multimaster, std::uint8_t limit);
// The announcement's write: 17 leads, then seven times (4 leads, frame); the
// write puts its own lead in front.
std::vector<std::uint8_t> AnnouncementPayload(std::span<const std::uint8_t> framed);

// ---- synthetic link messages
std::vector<std::uint8_t> FoundMessage(std::uint8_t addr);
std::vector<std::uint8_t> LostMessage(std::uint8_t addr);
enum class LineNotice : std::uint8_t {
  kMultimaster = 0x0A,
  kMasterPolling = 0x0B,
  kPortDown = 0xC8,
  kPortUp = 0xC9,
};
std::vector<std::uint8_t> NoticeMessage(LineNotice notice);

// ---- rates and time-outs
struct RateEntry {
  std::uint32_t baud;
  pormix::TCommBaudRate rate;
  Micros slot;
  std::int32_t default_timeout_ms;
};
// The entry of a supported rate; empty for any other.
std::optional<RateEntry> RateOf(std::uint32_t baud);
// A rate outside the table keeps the port at 9600 and its slot time.
inline constexpr std::uint32_t kFallbackBaud = 9600;

enum class LineMode : std::uint8_t { kMasterPolling, kMultimaster, kFirmware };
PortTimeouts TimeoutsFor(LineMode mode, std::uint32_t baud, std::uint16_t interval_override,
                         std::uint16_t total_override);

}  // namespace kavrin::serial
