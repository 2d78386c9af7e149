/*
 * Reads the fields of raw network messages into plain records. ClassifyMessage picks a form from
 * the first byte and, for 0x91 controller messages, from the type byte at offset 8; a reader for
 * that form then pulls out its fields. Each reader returns none when the message is shorter than
 * the bytes it reads. Many controller fields are 7-bit bytes whose bit 7 is carried in a separate
 * collector byte, rebuilt by With7. Network controller dates are six bytes, day first, with a
 * two-digit year.
 */
#include "driver/events/message_fields.h"

#include <algorithm>

#include "driver/command/command_serial.h"

namespace kavrin::events {
namespace {

constexpr uint8_t kStart = 0x91;
constexpr size_t kTypeByte = 8;

// A byte with its bit 7 taken from `bit` of `collector`.
uint8_t With7(uint8_t low, uint8_t collector, unsigned bit) {
  // Example: low 0x85 gives 0x85 when the collector bit is set and 0x05 when it is clear.
  return static_cast<uint8_t>((low & 0x7F) | ((collector >> bit) & 1) << 7);
}

uint64_t LittleEndian(Bytes m, size_t at, size_t width) {
  uint64_t v = 0;
  // Byte at + i lands in bits 8i ... 8i + 7, so a width of 6 gives a 48-bit value.
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(m[at + i]) << (8 * i);
  return v;
}

// Day, month, year − 2000, hour, minute, second.
tarvo::CivilTime ReadQnDate(Bytes r, size_t at) {
  // Nothing is range-checked here; QnEventTime falls back to the arrival time on bad fields.
  return {2000 + r[at + 2], r[at + 1], r[at], r[at + 3], r[at + 4], r[at + 5]};
}

// Three-bit value of object i (1-based) of a group starting at `first`:
// odd objects in bits 0 ... 2, even ones in bits 4 ... 6.
uint8_t Triple(Bytes m, size_t first, size_t i) {
  // Two objects share a byte: objects 1 and 2 are in byte first, and 3 and 4 in first + 1, with
  // object 3 in its low nibble.
  const uint8_t b = m[first + (i - 1) / 2];
  return static_cast<uint8_t>((i % 2 == 1 ? b : b >> 4) & 7);
}

// The fields every event record of a controller starts with.
template <class Record>
void ReadRecordHeader(Bytes m, Record& r) {
  r.address = m[2];
  r.old_event = m[3] & 0x01;
  r.day = m[9];
  r.hour = m[10];
}

}  // namespace

MessageKind ClassifyMessage(Bytes m) {
  // Empty input is Unknown; each later test reads only bytes whose presence it has confirmed.
  if (m.empty()) return MessageKind::Unknown;
  switch (m[0]) {
    case 0xFE:
      return MessageKind::QnEvent;
    case 0xFD:
      return MessageKind::QnRecord;
    case 0x55:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
      return MessageKind::Connection;
    case kStart:
      break;
    default:
      return MessageKind::Unknown;
  }
  // The 0x7F 0x7F pair is tested before the type-byte length check, so this answer is recognised
  // even when shorter than nine bytes.
  if (m.size() >= 3 && m[1] == 0x7F && m[2] == 0x7F) return MessageKind::PartitionStates;
  if (m.size() <= kTypeByte) return MessageKind::Unknown;
  const uint8_t type = m[kTypeByte];
  // A state-answer type counts only when bit 0 of byte 3 is clear; with it set, types 123 ... 127
  // are read as classic records.
  if ((m[3] & 1) == 0 && (type == kObjectStatesAnswer || type == kAllStatesAnswer ||
                          type == kDeviceStatesAnswer || type == kCountersAnswer))
    return MessageKind::StateAnswer;
  // For extended records byte 8 is the month plus 16 (17 ... 28 for months 1 ... 12), which
  // ReadExtendedRecord undoes; classic records keep the month itself there.
  if (type >= 17 && type <= 28) return MessageKind::Extended;
  return MessageKind::Classic;
}

std::optional<uint8_t> ControllerAddressOf(Bytes m) {
  if (m.size() < 3) return std::nullopt;
  return m[2];
}

std::optional<ConnectionChange> ReadConnectionChange(Bytes m) {
  // At least three bytes are required, though only byte 0 is read.
  if (m.size() < 3) return std::nullopt;
  switch (m[0]) {
    case 0x55:
      return ConnectionChange{10, false};
    case 0xAA:
      return ConnectionChange{11, true};
    case 0xAB:
      return ConnectionChange{41, false};
    case 0xAC:
      return ConnectionChange{42, true};
    case 0xAD:
      return ConnectionChange{43, false};
    default:
      return std::nullopt;
  }
}

std::optional<QnEventRecord> ReadQnEventRecord(Bytes m) {
  if (m.size() < 9 || m[0] != 0xFE) return std::nullopt;
  return QnEventRecord{m[1], ReadQnDate(m, 2)};
}

std::optional<QnRecord> ReadQnRecord(Bytes m) {
  if (m.size() < 24 || m[0] != 0xFD) return std::nullopt;
  // Offsets below are within r, one past the 0xFD byte; the date is r[1] ... r[6].
  const Bytes r = m.subspan(1);
  QnRecord out;
  const tarvo::CivilTime date = ReadQnDate(r, 1);
  const uint64_t card = LittleEndian(r, 14, 6);
  // Bit 1 of r[8] marks a partition record and wins over the access test. A record that is neither
  // gives a QnRecord with both fields empty.
  if (r[8] & 0x02) {
    out.partition =
        QnPartitionRecord{r[0], date, static_cast<uint32_t>(LittleEndian(r, 10, 4)), card, r[20]};
  } else if (r[9] == 19) {
    // The reader number is the low two bits of r[11] plus one, so always 1 ... 4.
    out.access = QnAccessRecord{r[0], date, r[10], (r[11] & 3) + 1, card};
  }
  return out;
}

std::optional<std::vector<PartitionStateItem>> ReadPartitionStates(Bytes m) {
  if (m.size() < 4) return std::nullopt;
  const size_t n = m[3];
  // Each item is seven bytes after a four-byte head; for example, n = 2 requires 19 bytes.
  if (m.size() < 7 * n + 5) return std::nullopt;
  std::vector<PartitionStateItem> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Bytes r = m.subspan(4 + 7 * i, 7);
    uint32_t id = 0;
    // The four identifier bytes take bit 7 from bits 0 ... 3 of the item's byte 6; item byte 5 is
    // not read.
    for (unsigned j = 0; j < 4; ++j) id |= static_cast<uint32_t>(With7(r[j], r[6], j)) << (8 * j);
    items.push_back({id, r[4]});
  }
  return items;
}

std::optional<ClassicRecord> ReadClassicRecord(Bytes m) {
  if (m.size() < 18 || m[0] != kStart) return std::nullopt;
  ClassicRecord r;
  ReadRecordHeader(m, r);
  r.long_form = m[3] & 0x20;
  r.month = m[kTypeByte];
  r.minute = m[11];
  // Bits 0 ... 4 of byte 17 are bit 7 of class, code, subject and both parameters. Bit 4 doubles
  // as the flag for a state byte at 18, and bit 5 flags a card extension.
  const uint8_t high = m[17];
  r.event_class = With7(m[12], high, 0);
  r.code = With7(m[13], high, 1);
  r.subject = With7(m[14], high, 2);
  r.param1 = With7(m[15], high, 3);
  r.param2 = With7(m[16], high, 4);
  if (high & 0x10) {
    if (m.size() < 19) return std::nullopt;
    r.state = m[18];
  }
  // The second exists only past 23 bytes (33 in the long form); % 60 keeps it within 0 ... 59.
  if (m.size() > (r.long_form ? 33u : 23u)) r.second = m[20] % 60;
  if (r.long_form && (high & 0x20) && m.size() >= 25) {
    uint32_t ext = 0;
    // Bytes 21 ... 23 give extension bits 0 ... 23, with their bit 7 taken from bits 0 ... 2 of
    // byte 24.
    for (unsigned i = 0; i < 3; ++i)
      ext |= static_cast<uint32_t>(With7(m[21 + i], m[24], i)) << (8 * i);
    r.card_extension = ext;
  }
  return r;
}

std::optional<ExtendedRecord> ReadExtendedRecord(Bytes m) {
  if (m.size() < 22 || m[0] != kStart) return std::nullopt;
  ExtendedRecord r;
  ReadRecordHeader(m, r);
  r.month = m[kTypeByte] - 16;
  r.minute = m[11] & 0x3F;
  r.second = m[12];
  // The 15-bit index: byte 15 gives bits 0 ... 6, byte 16 gives bits 7 ... 13, and bit 6 of byte
  // 11 gives bit 14. For example, bytes 15 = 3 and 16 = 1 give 131, which is subject 132.
  const int index = ((m[16] * 128) & 0x3FFF) | (m[15] & 0x7F) | ((m[11] >> 6) & 1) << 14;
  r.subject_number = index + 1;
  r.subject_kind = (m[17] >> 1) & 0x3F;
  r.code = m[18] & 0x7F;
  r.state = m[19];
  // The partition's bit 7 is bit 6 of byte 21, whose low six bits are the partition state.
  r.partition = With7(m[20], m[21], 6);
  r.partition_state = m[21] & 0x3F;
  return r;
}

std::optional<AllStatesAnswer> ReadAllStates(Bytes m) {
  if (m.size() < 24 || m[kTypeByte] != kAllStatesAnswer) return std::nullopt;
  AllStatesAnswer a;
  // Inputs fill bytes 9 ... 16, doors 17 ... 18 and partitions 19 ... 22, two 3-bit values per
  // byte.
  for (size_t i = 1; i <= a.inputs.size(); ++i) a.inputs[i - 1] = Triple(m, 9, i);
  for (size_t i = 1; i <= a.doors.size(); ++i) a.doors[i - 1] = Triple(m, 17, i);
  for (size_t i = 1; i <= a.partitions.size(); ++i) a.partitions[i - 1] = Triple(m, 19, i);
  // Outputs 1 ... 14 are bit 3 of bytes 9 ... 22, between the two 3-bit values. Outputs 15 ... 17
  // are bits 4 ... 6 of byte 16, and output 18 is bit 0 of byte 23.
  for (size_t i = 1; i <= 14; ++i) a.outputs[i - 1] = m[8 + i] & 0x08;
  for (size_t i = 15; i <= 17; ++i) a.outputs[i - 1] = (m[16] >> (i - 11)) & 1;
  a.outputs[17] = m[23] & 0x01;
  return a;
}

std::optional<DeviceStatesAnswer> ReadDeviceStates(Bytes m) {
  if (m.size() < 19 || m[kTypeByte] != kDeviceStatesAnswer) return std::nullopt;
  return DeviceStatesAnswer{m[13], {m[14], m[15], m[16], m[18]}};
}

std::optional<ObjectStatesAnswer> ReadObjectStates(Bytes m) {
  if (m.size() < 18 || m[kTypeByte] != kObjectStatesAnswer) return std::nullopt;
  ObjectStatesAnswer a;
  a.kind = m[9];
  if (a.kind != 1 && a.kind != 4 && a.kind != 6) return std::nullopt;
  const uint8_t high = m[17];
  a.first = With7(m[10], high, 1) + 1;
  // The count is sent minus one, so it ranges over 1 ... 256.
  const size_t count = static_cast<size_t>(With7(m[11], high, 2)) + 1;
  const bool one_bit = a.kind == 4;
  // Outputs (kind 4) pack eight values per byte and the others two: 10 outputs need 2 bytes, 10
  // inputs need 5.
  const size_t needed = one_bit ? (count + 7) / 8 : (count + 1) / 2;
  std::vector<uint8_t> data(needed, 0);
  // The first four data bytes sit at 13 ... 16 with bit 7 in bits 3 ... 6 of byte 17; the rest
  // follow from byte 18, packed seven in eight.
  for (size_t i = 0; i < 4 && i < needed; ++i)
    data[i] = With7(m[13 + i], high, 3 + static_cast<unsigned>(i));
  if (needed > 4) {
    const size_t packed = command::PackedLength(needed - 4);
    if (m.size() < 18 + packed) return std::nullopt;
    std::vector<uint8_t> rest(command::UnpackedLength(packed));
    command::Unpack7in8(m.subspan(18, packed), rest);
    // The copy is bounded by both the unpacked size and the bytes still needed.
    std::copy_n(rest.begin(), std::min(rest.size(), needed - 4), data.begin() + 4);
  }
  a.values.resize(count);
  for (size_t k = 0; k < count; ++k)
    a.values[k] =
        one_bit ? (data[k / 8] >> (k % 8)) & 1 : (data[k / 2] >> (k % 2 == 0 ? 0 : 4)) & 7;
  return a;
}

std::optional<CountersAnswer> ReadCounters(Bytes m) {
  if (m.size() < 21 || m.size() > 100 || m[kTypeByte] != kCountersAnswer) return std::nullopt;
  // A 16-bit count from two 7-bit bytes; bit 7 of each in `collector`.
  auto count16 = [&](size_t at, uint8_t collector, unsigned bit) {
    return static_cast<int32_t>(With7(m[at], collector, bit)) |
           static_cast<int32_t>(With7(m[at + 1], collector, bit + 1)) << 8;
  };
  // The card totals take their bit 7s from byte 13 and the item counts from byte 19; the holiday
  // count in byte 18 is taken whole.
  int32_t total = count16(9, m[13], 0);
  int32_t temporary = count16(11, m[13], 2);
  CountersAnswer a;
  a.counters.TZItemCount = count16(14, m[19], 0);
  a.counters.ALItemCount = count16(16, m[19], 2);
  a.counters.HolidayCount = m[18];
  // Bit 5 of byte 19 adds a third byte to both card totals and, when present, the
  // lost-configuration flag in byte 22.
  if (m[19] & 0x20) {
    total |= static_cast<int32_t>(m[20]) << 16;
    if (m.size() > 21) temporary |= static_cast<int32_t>(m[21]) << 16;
    if (m.size() > 22) a.lost_configuration = m[22] & 1;
  }
  // The card count excludes temporary cards and is clamped at zero: a total of 5 with 7 temporary
  // gives 0.
  a.counters.CardCount = std::max(total - temporary, 0);
  a.counters.CardTmCount = temporary;
  return a;
}

}  // namespace kavrin::events
