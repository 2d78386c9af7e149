#pragma once
// The controller command string and the one helper that assembles it.
//
// Every request to a line controller, whatever link carries it, is one short
// byte string: 0x91, 0, 0, flags, command code, address high 7 bits, address
// low 7 bits, then 7-bit data. Only the start byte has bit 7 set, which is
// what lets a receiver find the start of a frame; so every builder goes
// through PacketBuilder, which masks every byte after the first to 7 bits
// when the string is finished and checks the length against the catalogue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavrin::command {

inline constexpr uint8_t kStartByte = 0x91;
// Bytes 5 and 6 both 0x7F, with the broadcast flag in byte 3.
inline constexpr uint16_t kBroadcastAddress = 0x7F7F;
inline constexpr uint8_t kBroadcastFlag = 0x02;
inline constexpr size_t kHeaderLength = 7;
// Header of the two commands that have a form without address bytes.
inline constexpr size_t kShortHeaderLength = 5;
// The longest catalogued string (extended command, OPS user with partition lists).
inline constexpr size_t kMaxCommandLength = 89;

enum class Code : uint8_t {
  kNetworkPartition = 0,
  kDayPattern = 4,
  kClearTimeBlockData = 5,
  kTimeBlockItemOld = 6,
  kClearTimeBlocksOld = 7,
  kAccessLevelItemOld = 8,
  kDeleteAccessLevel = 9,
  kCard = 10,
  kDeleteCard = 11,
  kDeleteAllCards = 12,
  kDeleteAllHolidays = 13,
  kHoliday = 14,
  kSetDateTime = 15,
  kReset = 17,
  kOutputFormula = 18,
  kDeleteAllOutputFormulas = 19,
  kInterlock = 20,
  kDeleteAllInterlocks = 21,
  kInputOptions = 22,
  kReaderOptions = 23,
  kZoneControl = 24,
  kOutputByFormula = 25,
  kClear = 26,
  kPassageChannelOptions = 27,
  kControllerOptions = 28,
  kReaderControl = 30,
  kPassageControl = 31,
  kOutputControl = 32,
  kOutputOptions = 33,
  kOutputGroupOptions = 34,
  kResetDeviceStates = 35,
  kControllerExtraOptions = 36,
  kSetBaudRate = 37,
  kConfirmPassage = 39,
  kAntiPassbackZone = 42,
  kZoneControllerSet = 46,
  kQueryCounters = 70,
  kExtended = 71,
  kTimeInterval = 80,
  kTimeBlockHeader = 81,
  kAccessLevel = 82,
  kResetAntiPassback = 83,
  kLogicFormula = 84,
  kInterlockCardList = 85,
  kQueryDeviceStates = 86,
  kPinCodes = 87,
  kCard6 = 90,
};

// Lengths a finished string of this code (and, for the extended command,
// sub-code) may have, header included, serial trailer excluded. Empty when
// the code is not catalogued.
std::span<const uint8_t> CatalogueLengths(Code code, uint8_t subcode = 0);
bool IsCatalogueLength(Code code, uint8_t subcode, size_t length);

// Extended sub-codes built on the fixed template (byte 5 = 0, byte 6 =
// address & 0x3F, no broadcast flag) instead of the ordinary header.
constexpr bool UsesExtendedTemplate(uint8_t subcode) {
  return (subcode >= 1 && subcode <= 4) || (subcode >= 16 && subcode <= 22);
}

// A command string: inline storage, no allocation. Builders finish it
// through PacketBuilder; the byte constructors take strings that arrive
// whole (a stored list, a test's literal) and are what links carry. Empty
// means "nothing to send" (a card without a number); callers skip empty
// strings.
class CommandString {
 public:
  static constexpr size_t kCapacity = kMaxCommandLength;

  CommandString() = default;
  // More than kCapacity bytes is a caller's defect: std::length_error.
  explicit CommandString(std::span<const uint8_t> bytes);
  CommandString(std::initializer_list<uint8_t> bytes)
      : CommandString(std::span<const uint8_t>(bytes.begin(), bytes.size())) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  operator std::span<const uint8_t>() const { return bytes(); }
  const uint8_t* begin() const { return bytes_.data(); }
  const uint8_t* end() const { return bytes_.data() + size_; }

  // Appends the string to a caller's contiguous buffer; returns the offset
  // at which it starts.
  size_t AppendTo(std::vector<uint8_t>& buffer) const {
    const size_t offset = buffer.size();
    buffer.insert(buffer.end(), begin(), end());
    return offset;
  }

  friend bool operator==(const CommandString& a, const CommandString& b) {
    return a.size_ == b.size_ && std::memcmp(a.data(), b.data(), a.size_) == 0;
  }

 private:
  friend class PacketBuilder;
  std::array<uint8_t, kCapacity> bytes_;
  uint8_t size_ = 0;
};

// Collects bit 7 of split bytes into one byte that follows their group.
class Collector {
 public:
  // Records bit 7 of `value` as bit `bit` of the collector.
  void Take(unsigned value, unsigned bit) {
    if (value & 0x80) bits_ |= static_cast<uint8_t>(1u << bit);
  }
  // Records a plain flag.
  void Set(unsigned bit, bool on = true) {
    if (on) bits_ |= static_cast<uint8_t>(1u << bit);
  }
  uint8_t value() const { return bits_; }

 private:
  uint8_t bits_ = 0;
};

// Assembles one command string. Data bytes may be written with any value:
// Finish() keeps the start byte and masks every other byte to 7 bits, so a
// value a layout does not split is cut, never leaked into bit 7.
class PacketBuilder {
 public:
  // Ordinary header; the broadcast address also sets the broadcast flag.
  PacketBuilder(Code code, uint16_t address);

  // 0x91, 0, 0, broadcast flag, code: the address-less broadcast form.
  static PacketBuilder ShortBroadcast(Code code);
  // Extended command with its sub-code in byte 7; the header form (ordinary
  // or fixed template) follows from the sub-code.
  static PacketBuilder Extended(uint8_t subcode, uint16_t address);

  size_t size() const { return size_; }

  PacketBuilder& Put(unsigned value) {
    if (size_ == CommandString::kCapacity) Overflow();
    out_.bytes_[size_++] = static_cast<uint8_t>(value);
    return *this;
  }
  PacketBuilder& Zeros(size_t count) {
    for (size_t i = 0; i < count; ++i) Put(0);
    return *this;
  }
  // A 14-bit value as low 7 bits, then bits 7 to 13.
  PacketBuilder& Put14(unsigned value) { return Put(value & 0x7F).Put((value >> 7) & 0x7F); }
  // One byte of a split value: its low 7 bits here, its bit 7 in `collector`.
  PacketBuilder& PutSplit(unsigned value, Collector& collector, unsigned bit) {
    collector.Take(value, bit);
    return Put(value & 0x7F);
  }
  PacketBuilder& Put(const Collector& collector) { return Put(collector.value()); }

  // Masks, checks the length against the catalogue and hands the string out.
  // A length the catalogue does not list is a builder defect: logic_error.
  CommandString Finish();

 private:
  PacketBuilder() = default;
  [[noreturn]] static void Overflow();

  CommandString out_;
  size_t size_ = 0;
  Code code_ = Code::kReset;
  uint8_t subcode_ = 0;
};

// --- Reading strings back (links, logs, the clock refresh). Every reader
// checks the length before it looks at a byte.

// The command code, or nothing when the string is too short to carry one or
// does not start with the start byte.
std::optional<uint8_t> CommandCodeOf(std::span<const uint8_t> command);

// The length of a code's address-less broadcast form (set date and time 12
// bytes, baud rate 6 bytes), or nothing for a code without one. A string of
// that length is the short form or nothing: it is too short for the fields of
// the addressed form.
std::optional<size_t> ShortBroadcastLength(uint8_t code);

// True for the address-less broadcast forms: the short form's length and the
// broadcast flag.
bool IsShortBroadcast(std::span<const uint8_t> command);

// The controller a string is meant for: kBroadcastAddress for any broadcast,
// the address from bytes 5 and 6 otherwise; nothing for a string too short
// or not starting with the start byte.
std::optional<uint16_t> TargetAddressOf(std::span<const uint8_t> command);

// The sub-code of an extended command (byte 7), or nothing for another
// command or a string too short to carry one.
std::optional<uint8_t> ExtendedSubcodeOf(std::span<const uint8_t> command);

// What is wrong with a received command string, or empty when nothing is:
// start byte, bytes 1 and 2 zero, every later byte 7-bit, a catalogued
// length for its code (and sub-code), the broadcast flag exactly with the
// broadcast address (or a short broadcast form), the extended template's
// byte 5 zero, and an address of 1 … 63 (0 only for command 0).
std::string CommandStringFault(std::span<const uint8_t> command);

// Cuts command strings packed back to back (as a request to a network
// controller carries them): each starts at a start byte and runs to the next
// one. Bytes before the first start byte are returned in `stray` (0 when the
// data starts with a string).
struct PackedCommands {
  std::vector<std::span<const uint8_t>> strings;
  size_t stray = 0;
};
PackedCommands SplitPackedCommands(std::span<const uint8_t> packed);

// One-based numbers go out zero-based.
constexpr unsigned ZeroBased(int number) { return static_cast<unsigned>(number) - 1u; }

// Year modulo 100, also for a negative value.
constexpr unsigned YearOfCentury(int year) {
  return static_cast<unsigned>(((year % 100) + 100) % 100);
}

// A query that is pointless to queue twice: a "V" or "F" query (7 bytes) or a
// "G" query (8 bytes, byte 7 = 0). Links skip it when an identical one waits.
constexpr bool IsQueueOnceQuery(std::span<const uint8_t> c) {
  return (c.size() == 7 && (c[4] == 'V' || c[4] == 'F')) ||
         (c.size() == 8 && c[4] == 'G' && c[7] == 0);
}

}  // namespace kavrin::command
