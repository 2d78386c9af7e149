/*
 * Encodes the messages emulated devices send, byte for byte. Controller messages start from a
 * zeroed body made by MessageBody, get their fields written at fixed offsets, and then get the
 * line trailer from FinishMessage. Values of eight bits are split into a 7-bit byte plus a bit in
 * a collector byte. QN records are fixed-size arrays without a trailer. Out-of-range input throws
 * std::invalid_argument instead of producing a malformed message.
 */
#include "sim/records.h"

#include <stdexcept>
#include <string>

#include "driver/command/command_packet.h"
#include "driver/command/command_serial.h"

namespace tarvo::sim {
namespace {

constexpr size_t kTypeByte = 8;

// 0x91, 0, address, flags, four zeros; `size` bytes in all.
Bytes MessageBody(int address, size_t size, uint8_t flags = 0) {
  // Throws for addresses outside 1 … 63, so every message carries a 7-bit address.
  if (address < 1 || address > 63)
    throw std::invalid_argument("controller address " + std::to_string(address));
  Bytes m(size, 0);
  m[0] = kavrin::command::kStartByte;
  m[2] = static_cast<uint8_t>(address);
  m[3] = flags;
  return m;
}

// Three-bit values two per byte: odd numbers in bits 0 … 2, even in 4 … 6.
void PutTriples(Bytes& m, size_t first_byte, std::span<const uint8_t> values) {
  // The function only ORs values in, so the target bytes must start at zero. Values are masked to
  // 3 bits. For example, {3, 5, 2} at byte 9 gives m[9] = 0x53 and m[10] = 0x02.
  for (size_t i = 0; i < values.size(); ++i) {
    const unsigned shift = i % 2 == 0 ? 0 : 4;
    m[first_byte + i / 2] |= static_cast<uint8_t>((values[i] & 7) << shift);
  }
}

void PutDate(std::span<uint8_t> r, size_t at, const CivilTime& t) {
  r[at] = static_cast<uint8_t>(t.day);
  r[at + 1] = static_cast<uint8_t>(t.month);
  r[at + 2] = static_cast<uint8_t>(t.year - 2000);
  r[at + 3] = static_cast<uint8_t>(t.hour);
  r[at + 4] = static_cast<uint8_t>(t.minute);
  r[at + 5] = static_cast<uint8_t>(t.second);
}

// Little-endian, `width` bytes. Width 4 with 0x01020304 writes 04 03 02 01; higher bits are
// dropped.
void PutLe(std::span<uint8_t> r, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes FinishMessage(Bytes body) {
  // The trailer is computed over the whole body, from its 0x91 on, so every field must be written
  // before this call.
  const auto trailer = kavrin::command::SerialTrailer(body);
  body.insert(body.end(), trailer.begin(), trailer.end());
  return body;
}

Bytes EncodeClassicEvent(const ClassicEvent& e) {
  // Bit 4 of byte 17 announces the state byte. A parameter 2 with bit 7 set would also set that
  // bit, so this combination is rejected.
  if (e.state && (e.param2 & 0x80))
    throw std::invalid_argument("a classic record with a state byte keeps parameter 2 below 0x80");
  Bytes m = MessageBody(e.address, 21, e.old ? 1 : 0);
  m[kTypeByte] = static_cast<uint8_t>(e.time.month);
  m[9] = static_cast<uint8_t>(e.time.day);
  m[10] = static_cast<uint8_t>(e.time.hour);
  m[11] = static_cast<uint8_t>(e.time.minute);
  const uint8_t fields[5] = {e.event_class, e.code, e.subject, e.param1, e.param2};
  uint8_t high = 0;
  for (int i = 0; i < 5; ++i) {
    // Code 0x85, for example, gives m[13] = 0x05 and sets bit 1 of the collector.
    m[12 + i] = fields[i] & 0x7F;
    if (fields[i] & 0x80) high |= static_cast<uint8_t>(1u << i);
  }
  if (e.state) {
    high |= 0x10;
    m[18] = *e.state & 0x7F;
  }
  m[17] = high;
  m[20] = static_cast<uint8_t>(e.time.second % 60);
  return FinishMessage(std::move(m));
}

ClassicEvent CardEvent(int address, const CivilTime& time, uint8_t event_class, uint8_t code,
                       uint32_t card) {
  ClassicEvent e;
  e.address = address;
  e.time = time;
  e.event_class = event_class;
  e.code = code;
  // Card 0x123456 gives subject 0x56, param1 0x34 and param2 0x12; bits above 23 are lost.
  e.subject = static_cast<uint8_t>(card);
  e.param1 = static_cast<uint8_t>(card >> 8);
  e.param2 = static_cast<uint8_t>(card >> 16);
  return e;
}

Bytes EncodeExtendedEvent(const ExtendedEvent& e) {
  if (e.number < 1 || e.number > 0x8000)
    throw std::invalid_argument("extended record subject " + std::to_string(e.number));
  // The 15-bit index is split into bits 0 … 6 at byte 15, bits 7 … 13 at byte 16 and bit 14 at bit
  // 6 of byte 11. For example, number 16385 gives index 16384, which sets only that minute-byte
  // bit.
  const unsigned index = static_cast<unsigned>(e.number - 1);
  Bytes m = MessageBody(e.address, 22);
  m[kTypeByte] = static_cast<uint8_t>(e.time.month + 16);
  m[9] = static_cast<uint8_t>(e.time.day);
  m[10] = static_cast<uint8_t>(e.time.hour);
  m[11] = static_cast<uint8_t>((e.time.minute & 0x3F) | ((index >> 14) & 1) << 6);
  m[12] = static_cast<uint8_t>(e.time.second);
  m[15] = index & 0x7F;
  m[16] = (index >> 7) & 0x7F;
  m[17] = static_cast<uint8_t>(static_cast<unsigned>(e.kind) << 1) & 0x7F;
  m[18] = e.code & 0x7F;
  m[19] = e.state & 0x7F;
  m[20] = e.partition & 0x7F;
  // Partition 255 ("none") gives m[20] = 0x7F and sets bit 6 here.
  m[21] = static_cast<uint8_t>((e.partition_state & 0x3F) | ((e.partition >> 7) & 1) << 6);
  return FinishMessage(std::move(m));
}

Bytes EncodeAllStates(const AllStates& s) {
  Bytes m = MessageBody(s.address, 24);
  m[kTypeByte] = kAllStatesAnswer;
  // The inputs fill bytes 9 … 16, with input 15 alone in byte 16, the doors fill 17 … 18 and the
  // partitions 19 … 22. Output bits 3 and 4 … 6 are ORed in afterwards; triples use bits 0 … 2 and
  // 4 … 6 only.
  PutTriples(m, 9, s.inputs);
  PutTriples(m, 17, s.doors);
  PutTriples(m, 19, s.partitions);
  for (size_t i = 0; i < 14; ++i)
    if (s.outputs[i]) m[9 + i] |= 0x08;
  for (size_t i = 14; i < 17; ++i)
    if (s.outputs[i]) m[16] |= static_cast<uint8_t>(0x10u << (i - 14));
  if (s.outputs[17]) m[23] |= 0x01;
  return FinishMessage(std::move(m));
}

Bytes EncodeDeviceStates(const DeviceStates& s) {
  Bytes m = MessageBody(s.address, 19);
  m[kTypeByte] = kDeviceStatesAnswer;
  m[13] = s.controller & 0x7F;
  m[14] = s.channels[0] & 0x7F;
  m[15] = s.channels[1] & 0x7F;
  m[16] = s.channels[2] & 0x7F;
  m[18] = s.channels[3] & 0x7F;
  return FinishMessage(std::move(m));
}

Bytes EncodeObjectStates(const ObjectStates& s) {
  const size_t count = s.values.size();
  if (count == 0 || count > 224 || s.first < 1 || s.first > 256)
    throw std::invalid_argument("state answer 123 for " + std::to_string(count) + " objects from " +
                                std::to_string(s.first));
  const bool bits = s.kind == 4;
  // Outputs (kind 4) take one bit each and other kinds one 3-bit nibble. Ten outputs need 2 bytes,
  // while ten inputs need 5.
  Bytes data(bits ? (count + 7) / 8 : (count + 1) / 2, 0);
  for (size_t k = 0; k < count; ++k) {
    if (bits) {
      if (s.values[k]) data[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    } else {
      data[k / 2] |= static_cast<uint8_t>((s.values[k] & 7) << (k % 2 == 0 ? 0 : 4));
    }
  }
  const unsigned first = static_cast<unsigned>(s.first - 1);
  const unsigned last = static_cast<unsigned>(count - 1);
  Bytes m = MessageBody(s.address, 18);
  m[kTypeByte] = kObjectStatesAnswer;
  m[9] = s.kind & 0x7F;
  m[10] = first & 0x7F;
  m[11] = last & 0x7F;
  // First 200, for example, gives first − 1 = 0xC7, so m[10] = 0x47 and bit 1 of the collector is
  // set.
  uint8_t high = static_cast<uint8_t>(((first >> 7) & 1) << 1 | ((last >> 7) & 1) << 2);
  for (size_t i = 0; i < 4 && i < data.size(); ++i) {
    m[13 + i] = data[i] & 0x7F;
    if (data[i] & 0x80) high |= static_cast<uint8_t>(1u << (3 + i));
  }
  m[17] = high;
  // The body is 18 bytes, so the packed remainder starts at byte 18.
  if (data.size() > 4) {
    const std::span<const uint8_t> rest(data.data() + 4, data.size() - 4);
    Bytes packed(kavrin::command::PackedLength(rest.size()));
    kavrin::command::Pack7in8(rest, packed);
    m.insert(m.end(), packed.begin(), packed.end());
  }
  return FinishMessage(std::move(m));
}

Bytes EncodeCounters(const Counters& c) {
  Bytes m = MessageBody(c.address, 23);
  m[kTypeByte] = kCountersAnswer;
  uint8_t low_high = 0;
  // Splits a count into two 7-bit bytes and puts bits 7 and 15 into two adjacent collector bits.
  // For example, cards 0x18081 give m[9] = 0x01, m[10] = 0x00, collector bits 0 and 1 set, and
  // m[20] = 0x01.
  auto split16 = [&](size_t at, uint32_t v, uint8_t& collector, unsigned bit) {
    m[at] = v & 0x7F;
    m[at + 1] = (v >> 8) & 0x7F;
    if (v & 0x80) collector |= static_cast<uint8_t>(1u << bit);
    if (v & 0x8000) collector |= static_cast<uint8_t>(1u << (bit + 1));
  };
  split16(9, c.cards, low_high, 0);
  split16(11, c.temporary_cards, low_high, 2);
  m[13] = low_high;
  uint8_t items_high = 0x20;  // the wide counts follow
  split16(14, c.time_zone_items, items_high, 0);
  split16(16, c.access_level_items, items_high, 2);
  m[18] = c.holidays & 0x7F;
  m[19] = items_high;
  m[20] = (c.cards >> 16) & 0x7F;
  m[21] = (c.temporary_cards >> 16) & 0x7F;
  m[22] = c.lost_configuration ? 1 : 0;
  return FinishMessage(std::move(m));
}

Bytes EncodePartitionStates(std::span<const PartitionState> states) {
  if (states.size() > 100) throw std::invalid_argument("too many partition states");
  // The count fits one byte, and at most 100 records keep it within 7 bits.
  Bytes m = {kavrin::command::kStartByte, 0x7F, 0x7F, static_cast<uint8_t>(states.size())};
  for (const auto& s : states) {
    uint8_t high = 0;
    for (int j = 0; j < 4; ++j) {
      const auto b = static_cast<uint8_t>(s.part_id >> (8 * j));
      m.push_back(b & 0x7F);
      if (b & 0x80) high |= static_cast<uint8_t>(1u << j);
    }
    // Each record is four identifier bytes, the state, a zero and the collector.
    m.push_back(s.state & 0x7F);
    m.push_back(0);
    m.push_back(high);
  }
  return FinishMessage(std::move(m));
}

std::array<uint8_t, 8> EncodeQnEvent(uint8_t code, const CivilTime& time) {
  // Byte 7 stays zero.
  std::array<uint8_t, 8> r{};
  r[0] = code;
  r[1] = static_cast<uint8_t>(time.day);
  r[2] = static_cast<uint8_t>(time.month);
  r[3] = static_cast<uint8_t>(time.year - 2000);
  r[4] = static_cast<uint8_t>(time.hour);
  r[5] = static_cast<uint8_t>(time.minute);
  r[6] = static_cast<uint8_t>(time.second);
  return r;
}

std::array<uint8_t, 23> EncodeQnPartitionRecord(uint8_t code, const CivilTime& time,
                                                uint32_t part_id, uint64_t card, uint8_t state) {
  std::array<uint8_t, 23> r{};
  r[0] = code;
  PutDate(r, 1, time);
  r[8] = 0x02;
  // Bytes 7 and 9 stay zero. The card takes 6 bytes, so bits above 47 are dropped.
  PutLe(r, 10, 4, part_id);
  PutLe(r, 14, 6, card);
  r[20] = state;
  return r;
}

std::array<uint8_t, 23> EncodeQnAccessRecord(uint8_t event_class, const CivilTime& time,
                                             uint8_t controller, int reader, uint64_t card) {
  std::array<uint8_t, 23> r{};
  r[0] = event_class;
  PutDate(r, 1, time);
  r[9] = 19;
  r[10] = controller;
  // Reader − 1 is masked to 2 bits, so only readers 1 … 4 are distinct; reader 5 encodes as 0.
  r[11] = static_cast<uint8_t>((reader - 1) & 3);
  PutLe(r, 14, 6, card);
  return r;
}

}  // namespace tarvo::sim
