#pragma once
// The messages emulated devices send, byte for byte.
//
// Controller messages travel in an answer's controller-message area as the
// line carries them: 0x91, 0, address, flags, four zero bytes, the type or
// month byte (offset 8), the body, then the line's three-byte trailer whose
// last byte is the only one with bits 0 and 7 both set. Every byte after the
// first is 7-bit; 8-bit values put their bit 7 into a collector byte.
//
// Network-controller records travel in the QN message area: 8-byte event
// records (delivered as 0xFE frames) or 23-byte partition and access records
// (0xFD frames).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/civil_time.h"

namespace tarvo::sim {

using Bytes = std::vector<uint8_t>;

// Offset 8 of a state answer.
inline constexpr uint8_t kObjectStatesAnswer = 123;
inline constexpr uint8_t kAllStatesAnswer = 125;
inline constexpr uint8_t kDeviceStatesAnswer = 126;
inline constexpr uint8_t kCountersAnswer = 127;

// Classic event classes and subjects.
inline constexpr uint8_t kObjectEventClass = 0xF8;
inline constexpr uint8_t kControllerSubject = 255;
inline constexpr uint8_t kNoState = 127;

// Appends the line trailer to a message body (from its 0x91).
Bytes FinishMessage(Bytes body);

// A classic event record (24 bytes): month, day, hour, minute at 8 … 11;
// class, code, subject, parameters 1 and 2 at 12 … 16 with their bit 7 in
// byte 17 bits 0 … 4; byte 17 bit 4 also announces the state byte at 18
// (so parameter 2 must stay below 0x80 when a state byte is sent); the
// second at 20.
struct ClassicEvent {
  int address = 1;
  bool old = false;  // taken from the controller's memory
  CivilTime time;
  uint8_t event_class = 0;
  uint8_t code = 0;
  uint8_t subject = 0;
  uint8_t param1 = 0;
  uint8_t param2 = 0;
  std::optional<uint8_t> state;
};
Bytes EncodeClassicEvent(const ClassicEvent& e);

// A card-carrying classic record: the 24-bit card code in subject,
// parameter 1 and parameter 2, low byte first.
ClassicEvent CardEvent(int address, const CivilTime& time, uint8_t event_class, uint8_t code,
                       uint32_t card);

// An extended event record (25 bytes): byte 8 = month + 16 (17 … 28), 9 day,
// 10 hour, 11 minute with bit 6 = bit 14 of the subject index, 12 second,
// 15 … 16 subject index (number − 1) in 7-bit halves, 17 subject kind << 1,
// 18 event code, 19 state, 20 partition (7 low bits), 21 partition state in
// bits 0 … 5 and the partition's bit 7 in bit 6.
enum class SubjectKind : uint8_t {
  kInput = 1,
  kReader = 2,
  kDoor = 3,
  kOutput = 4,
  kOutputGroup = 5,
  kPartition = 6,
  kController = 7,
};
struct ExtendedEvent {
  int address = 1;
  CivilTime time;
  SubjectKind kind = SubjectKind::kInput;
  int number = 1;  // 1 … 32768
  uint8_t code = 0;
  uint8_t state = 0;
  uint8_t partition = 255;  // 255: none
  uint8_t partition_state = 0;
};
Bytes EncodeExtendedEvent(const ExtendedEvent& e);

// State answer 125: inputs 1 … 15, doors 1 … 4 and partitions 1 … 8 as 3-bit
// values (two per byte from 9, 17 and 19: odd numbers in bits 0 … 2, even in
// 4 … 6); outputs 1 … 14 in bit 3 of bytes 9 … 22, 15 … 17 in bits 4 … 6 of
// byte 16, 18 in bit 0 of byte 23.
struct AllStates {
  int address = 1;
  std::array<uint8_t, 15> inputs{};
  std::array<uint8_t, 4> doors{};
  std::array<uint8_t, 8> partitions{};
  std::array<bool, 18> outputs{};
};
Bytes EncodeAllStates(const AllStates& s);

// State answer 126: the controller's state byte at 13 and the state bytes of
// passage channels 1 … 4 at 14, 15, 16 and 18.
struct DeviceStates {
  int address = 1;
  uint8_t controller = 0;
  std::array<uint8_t, 4> channels{};
};
Bytes EncodeDeviceStates(const DeviceStates& s);

// State answer 123 (controllers of type 10): objects of one kind (1 inputs,
// 4 outputs, 6 partitions) from `first` on, 4 bits per input or partition
// and 1 bit per output. First − 1 and count − 1 at 10 and 11 (bit 7 in byte
// 17 bits 1 and 2); data bytes 0 … 3 at 13 … 16 (bit 7 in byte 17 bits
// 3 … 6), the rest 7-in-8 packed from byte 18. At most 224 objects.
struct ObjectStates {
  int address = 1;
  uint8_t kind = 1;
  int first = 1;
  std::vector<uint8_t> values;  // one per object
};
Bytes EncodeObjectStates(const ObjectStates& s);

// Counters answer 127: cards 9 … 10, temporary cards 11 … 12 (bit 7s in
// byte 13), time-zone items 14 … 15, access-level items 16 … 17 (bit 7s in
// byte 19), holidays 18; byte 19 bit 5 announces bits 16 … 22 of both card
// counts at 20 and 21 and the lost-configuration flag in byte 22 bit 0.
struct Counters {
  int address = 1;
  uint32_t cards = 0;  // all cards, temporary ones included
  uint32_t temporary_cards = 0;
  uint16_t time_zone_items = 0;
  uint16_t access_level_items = 0;
  uint8_t holidays = 0;
  bool lost_configuration = false;
};
Bytes EncodeCounters(const Counters& c);

// The broadcast partition-state answer: 0x91, 0x7F, 0x7F, n, then n records
// of 7 bytes (identifier bytes 0 … 3 with their bit 7 in record byte 6,
// state code in byte 4).
struct PartitionState {
  uint32_t part_id = 0;
  uint8_t state = 0;
};
Bytes EncodePartitionStates(std::span<const PartitionState> states);

// QN event record (8 bytes): code, day, month, year − 2000, hour, minute,
// second, 0.
std::array<uint8_t, 8> EncodeQnEvent(uint8_t code, const CivilTime& time);

// QN partition record (23 bytes): code, date and time at 1 … 6, byte 8 bit 1
// set, PartID at 10 … 13, card at 14 … 19, partition state at 20.
std::array<uint8_t, 23> EncodeQnPartitionRecord(uint8_t code, const CivilTime& time,
                                                uint32_t part_id, uint64_t card, uint8_t state);

// QN access record (23 bytes): class, date and time, byte 8 bit 1 clear,
// byte 9 = 19, controller address at 10, reader − 1 at 11, card at 14 … 19.
std::array<uint8_t, 23> EncodeQnAccessRecord(uint8_t event_class, const CivilTime& time,
                                             uint8_t controller, int reader, uint64_t card);

}  // namespace tarvo::sim
