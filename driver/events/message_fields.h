#pragma once
// The fields of the messages a network hands the online event decoder, read
// from the raw bytes. Every reader checks the message length before each
// field; a message too short for its form gives nothing. Pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kavrin/records.h"
#include "tarvo/civil_time.h"

namespace kavrin::events {

using Bytes = std::span<const uint8_t>;

// ---------------------------------------------------------------- message kinds

enum class MessageKind {
  Unknown,
  QnEvent,          // 0xFE, network controller event record
  QnRecord,         // 0xFD, network controller partition or access record
  PartitionStates,  // 0x91 0x7F 0x7F n, broadcast partition-state answer
  StateAnswer,      // 0x91, byte 8 = 123, 125, 126 or 127
  Extended,         // 0x91, byte 8 in 17 ... 28
  Classic,          // 0x91 otherwise
  Connection,       // 0x55, 0xAA, 0xAB, 0xAC, 0xAD
};
MessageKind ClassifyMessage(Bytes m);

// State answer types (byte 8).
inline constexpr uint8_t kObjectStatesAnswer = 123;
inline constexpr uint8_t kAllStatesAnswer = 125;
inline constexpr uint8_t kDeviceStatesAnswer = 126;
inline constexpr uint8_t kCountersAnswer = 127;

// The controller address of a controller message (byte 2), when present.
std::optional<uint8_t> ControllerAddressOf(Bytes m);

// ---------------------------------------------------------------- connection changes

// The _QMEvents code of a connection message (10, 11, 41, 42, 43) and
// whether it reports the controller online.
struct ConnectionChange {
  int32_t code = 0;
  bool online = false;
};
std::optional<ConnectionChange> ReadConnectionChange(Bytes m);

// ---------------------------------------------------------------- network controller records

struct QnEventRecord {
  int code = 0;
  tarvo::CivilTime date;  // the fields as sent; the year is 2000 + its two digits
};
std::optional<QnEventRecord> ReadQnEventRecord(Bytes m);

struct QnPartitionRecord {
  int code = 0;
  tarvo::CivilTime date;
  uint32_t part_id = 0;
  uint64_t card = 0;
  int state = 0;
};
struct QnAccessRecord {
  int event_class = 0;
  tarvo::CivilTime date;
  uint8_t controller = 0;  // bit 6: a controller of the slave sub-network
  int reader = 1;          // 1 ... 4
  uint64_t card = 0;
};
struct QnRecord {
  std::optional<QnPartitionRecord> partition;
  std::optional<QnAccessRecord> access;  // only with byte 9 = 19
};
std::optional<QnRecord> ReadQnRecord(Bytes m);

// ---------------------------------------------------------------- broadcast partition states

struct PartitionStateItem {
  uint32_t part_id = 0;
  int state = 0;
};
// None when the message holds fewer than 7n + 5 bytes.
std::optional<std::vector<PartitionStateItem>> ReadPartitionStates(Bytes m);

// ---------------------------------------------------------------- classic event records

struct ClassicRecord {
  uint8_t address = 0;
  bool old_event = false;
  bool long_form = false;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t event_class = 0, code = 0, subject = 0, param1 = 0, param2 = 0;
  std::optional<uint8_t> state;
  // Bits 24 ... 47 of the card number (long form with the extension bit).
  std::optional<uint32_t> card_extension;

  // The 24-bit card code: subject, parameter 1, parameter 2, low byte first.
  uint32_t Code24() const {
    return static_cast<uint32_t>(subject) | static_cast<uint32_t>(param1) << 8 |
           static_cast<uint32_t>(param2) << 16;
  }
};
std::optional<ClassicRecord> ReadClassicRecord(Bytes m);

// ---------------------------------------------------------------- extended event records

struct ExtendedRecord {
  uint8_t address = 0;
  bool old_event = false;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int subject_number = 1;  // 1 ... 32768
  int subject_kind = 0;    // 1 ... 7 name a subject (ExtendedSubject)
  int code = 0;
  uint8_t state = 0;
  int partition = 255;  // 255: none
  uint8_t partition_state = 0;
};
std::optional<ExtendedRecord> ReadExtendedRecord(Bytes m);

// ---------------------------------------------------------------- state answers

// Answer 125: 3-bit values of inputs 1 ... 15, doors 1 ... 4, partitions
// 1 ... 8, and outputs 1 ... 18.
struct AllStatesAnswer {
  std::array<uint8_t, 15> inputs{};
  std::array<uint8_t, 4> doors{};
  std::array<uint8_t, 8> partitions{};
  std::array<bool, 18> outputs{};
};
std::optional<AllStatesAnswer> ReadAllStates(Bytes m);

// Answer 126: the controller's state byte and the state bytes of the four
// passage channels.
struct DeviceStatesAnswer {
  uint8_t controller = 0;
  std::array<uint8_t, 4> channels{};
};
std::optional<DeviceStatesAnswer> ReadDeviceStates(Bytes m);

// Answer 123: the values of objects `first` ... of one kind (1 inputs, 4
// outputs, 6 partitions): 3-bit zone states or 0/1 for outputs.
struct ObjectStatesAnswer {
  int kind = 0;
  int first = 1;
  std::vector<uint8_t> values;
};
std::optional<ObjectStatesAnswer> ReadObjectStates(Bytes m);

// Answer 127 (21 to 100 bytes): the counters a controller reports, and
// whether it says it lost its configuration.
struct CountersAnswer {
  TConfigCounters counters{};
  bool lost_configuration = false;
};
std::optional<CountersAnswer> ReadCounters(Bytes m);

}  // namespace kavrin::events
