/*
 * Keeps a catalogue of command codes and extended sub-codes with the string lengths each may have,
 * and turns it at compile time into two 128-slot lookup tables. PacketBuilder writes one of three
 * header forms, and Finish checks the built length against those tables before masking every byte
 * after the start byte to 7 bits. The reading functions each check a string's length before
 * indexing it, and CommandStringFault chains them into one verdict for a received string.
 * SplitPackedCommands cuts back-to-back strings at their start bytes.
 */
#include "driver/command/command_packet.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kavrin::command {
namespace {

// At most three lengths per entry; unused slots are 0.
struct Lengths {
  // Only the first `count` entries are meaningful; a code with no catalogue entry keeps count 0,
  // so its span of allowed lengths is empty.
  std::array<uint8_t, 3> values{};
  uint8_t count = 0;
};

struct CatalogueEntry {
  uint8_t key;
  Lengths lengths;
};

// One overload per number of allowed lengths, so each catalogue row sets `count` to match the
// values it lists.
constexpr Lengths L(uint8_t a) { return {{a, 0, 0}, 1}; }
constexpr Lengths L(uint8_t a, uint8_t b) { return {{a, b, 0}, 2}; }
constexpr Lengths L(uint8_t a, uint8_t b, uint8_t c) { return {{a, b, c}, 3}; }

// Command codes and their lengths (header included, trailer excluded).
constexpr CatalogueEntry kCommands[] = {
    {0, L(14)},  {4, L(19)},          {5, L(8)},       {6, L(14)},      {7, L(8)},
    {8, L(11)},  {9, L(9)},           {10, L(24)},     {11, L(12, 16)}, {12, L(7)},
    {13, L(7)},  {14, L(11)},         {15, L(14, 12)}, {17, L(7)},      {18, L(13)},
    {19, L(8)},  {20, L(17)},         {21, L(9)},      {22, L(16)},     {23, L(24)},
    {24, L(10)}, {25, L(13)},         {26, L(7)},      {27, L(19)},     {28, L(21)},
    {30, L(10)}, {31, L(10)},         {32, L(10)},     {33, L(9)},      {34, L(12)},
    {35, L(7)},  {36, L(12, 17, 22)}, {37, L(8, 6)},   {39, L(13, 17)}, {42, L(22, 29)},
    {46, L(20)}, {70, L(7)},          {80, L(22, 24)}, {81, L(9)},      {82, L(21)},
    {83, L(7)},  {84, L(13)},         {85, L(22, 36)}, {86, L(7)},      {87, L(18, 28)},
    {90, L(29)},
};

// Extended command sub-codes and their lengths.
constexpr CatalogueEntry kExtendedSubcodes[] = {
    {0, L(8)},   {1, L(20)},  {2, L(21)},  {3, L(18)},  {4, L(8)},   {5, L(10)},
    {6, L(18)},  {7, L(8)},   {8, L(15)},  {9, L(23)},  {16, L(19)}, {17, L(20)},
    {18, L(53)}, {19, L(89)}, {20, L(13)}, {21, L(13)}, {22, L(57)},
};

// Direct lookup tables, built once at compile time.
template <size_t N, size_t M>
constexpr std::array<Lengths, N> Index(const CatalogueEntry (&entries)[M]) {
  // Each slot is indexed directly by its key, and keys with no entry stay empty. A repeated key
  // keeps its last entry. A key of N or more would index past the array, so the constant
  // evaluation and the build would fail.
  std::array<Lengths, N> table{};
  for (const auto& e : entries) table[e.key] = e.lengths;
  return table;
}

constexpr auto kByCode = Index<128>(kCommands);
constexpr auto kBySubcode = Index<128>(kExtendedSubcodes);

// Every catalogued form must be buildable: a length above kMaxCommandLength could never be
// reached, because Put stops at CommandString's capacity.
constexpr bool CatalogueFitsStrings() {
  for (const auto& table : {kByCode, kBySubcode})
    for (const auto& lengths : table)
      for (uint8_t i = 0; i < lengths.count; ++i)
        if (lengths.values[i] > kMaxCommandLength) return false;
  return true;
}
static_assert(CatalogueFitsStrings(), "kMaxCommandLength is below a catalogued length");

// For any code but the extended one the sub-code is ignored. For example, code 15 gives {14, 12},
// and code 71 with sub-code 19 gives {89}. A code or sub-code of 128 or more yields the empty
// entry.
const Lengths& LookUp(Code code, uint8_t subcode) {
  static constexpr Lengths kNone{};
  const auto c = static_cast<uint8_t>(code);
  if (c >= kByCode.size()) return kNone;
  if (code == Code::kExtended) return subcode < kBySubcode.size() ? kBySubcode[subcode] : kNone;
  return kByCode[c];
}

}  // namespace

// The span points into static tables, so it stays valid after the call.
std::span<const uint8_t> CatalogueLengths(Code code, uint8_t subcode) {
  const Lengths& l = LookUp(code, subcode);
  return {l.values.data(), l.count};
}

bool IsCatalogueLength(Code code, uint8_t subcode, size_t length) {
  for (const uint8_t allowed : CatalogueLengths(code, subcode))
    if (allowed == length) return true;
  return false;
}

// The address is split into its high and low 7 bits, so address 5 gives bytes 0 and 5, and
// kBroadcastAddress gives 0x7F 0x7F with the flag in byte 3.
PacketBuilder::PacketBuilder(Code code, uint16_t address) : code_(code) {
  const bool broadcast = address == kBroadcastAddress;
  Put(kStartByte).Put(0).Put(0).Put(broadcast ? kBroadcastFlag : 0);
  Put(static_cast<uint8_t>(code)).Put((address >> 8) & 0x7F).Put(address & 0x7F);
}

// Only 5 header bytes and no address. The callers add the data to reach 12 bytes for set date and
// time, or 6 for baud rate.
PacketBuilder PacketBuilder::ShortBroadcast(Code code) {
  PacketBuilder b;
  b.code_ = code;
  b.Put(kStartByte).Put(0).Put(0).Put(kBroadcastFlag).Put(static_cast<uint8_t>(code));
  return b;
}

// Sub-codes outside the template ranges (0 and 5 to 15) get the ordinary header plus the sub-code
// in byte 7. The template form never sets the broadcast flag and keeps only the low 6 address bits
// in byte 6.
PacketBuilder PacketBuilder::Extended(uint8_t subcode, uint16_t address) {
  if (!UsesExtendedTemplate(subcode)) {
    PacketBuilder b(Code::kExtended, address);
    b.subcode_ = subcode;
    b.Put(subcode);
    return b;
  }
  PacketBuilder b;
  b.code_ = Code::kExtended;
  b.subcode_ = subcode;
  b.Put(kStartByte).Put(0).Put(0).Put(0).Put(static_cast<uint8_t>(Code::kExtended));
  b.Put(0).Put(address & 0x3F).Put(subcode);
  return b;
}

// The length is checked before masking. `subcode_` stays 0 for any command built without Extended,
// so the lookup for those codes is unaffected. A bad build reads, for example, "command 71.5:
// length 9 is not catalogued".
CommandString PacketBuilder::Finish() {
  if (!IsCatalogueLength(code_, subcode_, size_)) {
    throw std::logic_error("command " + std::to_string(static_cast<unsigned>(code_)) +
                           (code_ == Code::kExtended ? "." + std::to_string(subcode_) : "") +
                           ": length " + std::to_string(size_) + " is not catalogued");
  }
  // The template form of the extended command is masked too: a data byte
  // with bit 7 set would break the line framing and could pass for a start.
  for (size_t i = 1; i < size_; ++i) out_.bytes_[i] &= 0x7F;
  out_.size_ = static_cast<uint8_t>(size_);
  return out_;
}

// Bytes are copied exactly as given, with no masking and no catalogue check; CommandStringFault is
// the way to vet such a string.
CommandString::CommandString(std::span<const uint8_t> bytes) {
  if (bytes.size() > kCapacity)
    throw std::length_error("command string of " + std::to_string(bytes.size()) +
                            " bytes, at most " + std::to_string(kCapacity));
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  size_ = static_cast<uint8_t>(bytes.size());
}

void PacketBuilder::Overflow() {
  throw std::logic_error("command string longer than " + std::to_string(kMaxCommandLength));
}

// Five bytes are needed to read the code in byte 4, so both short broadcast forms qualify.
std::optional<uint8_t> CommandCodeOf(std::span<const uint8_t> command) {
  if (command.size() < kShortHeaderLength || command[0] != kStartByte) return std::nullopt;
  return command[4];
}

std::optional<size_t> ShortBroadcastLength(uint8_t code) {
  if (code == static_cast<uint8_t>(Code::kSetDateTime)) return 12;
  if (code == static_cast<uint8_t>(Code::kSetBaudRate)) return 6;
  return std::nullopt;
}

// Both conditions must hold: a 12-byte code-15 string without the flag is not a short broadcast.
bool IsShortBroadcast(std::span<const uint8_t> command) {
  const auto code = CommandCodeOf(command);
  if (!code || !(command[3] & kBroadcastFlag)) return false;
  return ShortBroadcastLength(*code) == command.size();
}

// The broadcast flag is read before the address bytes are needed, so a 5-byte short form still
// yields kBroadcastAddress.
std::optional<uint16_t> TargetAddressOf(std::span<const uint8_t> command) {
  if (!CommandCodeOf(command)) return std::nullopt;
  if (command[3] & kBroadcastFlag) return kBroadcastAddress;
  if (command.size() < kHeaderLength) return std::nullopt;
  return static_cast<uint16_t>((command[5] << 8) | command[6]);
}

// The sub-code sits at index 7, so the string needs at least 8 bytes.
std::optional<uint8_t> ExtendedSubcodeOf(std::span<const uint8_t> command) {
  const auto code = CommandCodeOf(command);
  if (!code || *code != static_cast<uint8_t>(Code::kExtended) || command.size() <= 7)
    return std::nullopt;
  return command[7];
}

// The checks run in a fixed order and only the first failure is reported; later checks rely on the
// earlier ones having passed.
std::string CommandStringFault(std::span<const uint8_t> command) {
  const auto code = CommandCodeOf(command);
  if (!code) return "not a command string (" + std::to_string(command.size()) + " bytes)";
  if (command[1] != 0 || command[2] != 0) return "bytes 1 and 2 are not zero";
  for (size_t i = 1; i < command.size(); ++i)
    if (command[i] & 0x80) return "byte " + std::to_string(i) + " has bit 7 set";
  // A string that is not an extended command is looked up with sub-code 0, which the lookup
  // ignores for other codes.
  const uint8_t subcode = ExtendedSubcodeOf(command).value_or(0);
  const std::string name =
      std::to_string(*code) +
      (*code == static_cast<uint8_t>(Code::kExtended) ? "." + std::to_string(subcode) : "");
  if (!IsCatalogueLength(static_cast<Code>(*code), subcode, command.size()))
    return "command " + name + " with " + std::to_string(command.size()) + " bytes";
  if (IsShortBroadcast(command)) return {};
  // The short form's length belongs to the short form: read as an addressed
  // string it would end before its last fields.
  if (ShortBroadcastLength(*code) == command.size())
    return "command " + name + " with " + std::to_string(command.size()) +
           " bytes has no broadcast flag";
  if (command.size() < kHeaderLength) return "command " + name + " without an address";
  const bool flag = (command[3] & kBroadcastFlag) != 0;
  const uint16_t address = static_cast<uint16_t>((command[5] << 8) | command[6]);
  // Template strings are exempt from the flag-versus-address rule. Their byte 6 then goes through
  // the address checks below, so 0 is refused and 1 to 63 pass.
  if (*code == static_cast<uint8_t>(Code::kExtended) && UsesExtendedTemplate(subcode)) {
    if (flag || command[5] != 0) return "command " + name + " breaks its fixed template";
  } else if (flag != (address == kBroadcastAddress)) {
    return "command " + name + ": broadcast flag " + (flag ? "set" : "clear") + " for address " +
           std::to_string(address);
  }
  // Reaching here with the broadcast address means the flag matched it above.
  if (address == kBroadcastAddress) return {};
  if (address == 0 && *code != static_cast<uint8_t>(Code::kNetworkPartition))
    return "command " + name + " for address 0";
  if (address > 63) return "command " + name + " for address " + std::to_string(address);
  return {};
}

// For example, bytes {0x05, 0x91, 1, 2, 0x91, 3} give stray 1 and the strings {0x91, 1, 2} and
// {0x91, 3}. The spans point into `packed` and are valid only while it lives.
PackedCommands SplitPackedCommands(std::span<const uint8_t> packed) {
  PackedCommands out;
  size_t start = 0;
  while (start < packed.size() && packed[start] != kStartByte) ++start;
  out.stray = start;
  while (start < packed.size()) {
    size_t end = start + 1;
    while (end < packed.size() && packed[end] != kStartByte) ++end;
    out.strings.push_back(packed.subspan(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace kavrin::command
