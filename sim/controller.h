#pragma once
// One emulated controller of a line: its doors, readers, inputs, outputs and
// partitions with the raw states the controller itself keeps, the commands it
// executes and the messages it puts on the line.
//
// Numbering. Doors are numbered 1 … in the configured order and take passage
// channels as the driver assigns them (a door or gate the lowest free one, a
// turnstile two adjacent ones). Records name a door by its channel − 1 (a
// turnstile by its entry channel); reader r belongs to door ⌈r / 2⌉, odd
// readers being entry and even readers exit readers.
//
// Raw states as reported in records and state answers:
//   door      bits 0 … 1 mode (0 normal, 1 locked, 2 unlocked); bits 2 … 5
//             sensor (0 closed, 1 forced, 2 open, 3 held open, 4 not locked)
//   input     zone state 0 … 7; partition likewise
//   output    on / off
//   controller bits 0 … 1 power (3 = failing), bits 2 … 3 case (3 = open)
//
// Pure: time comes in as arguments; messages collect in an outbox the
// network controller takes them from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/event.h"
#include "sim/hardware_memory.h"
#include "sim/records.h"
#include "tarvo/platform/clock.h"

namespace tarvo::sim {

using platform::Millis;

inline constexpr int kMaxInputs = 21;
inline constexpr int kMaxOutputs = 18;
inline constexpr int kMaxPartitions = 8;
inline constexpr int kMaxReaders = 4;
// The controller's event memory: beyond it the oldest message is lost.
inline constexpr size_t kOutboxLimit = 4096;

struct ControllerConfig {
  int address = 1;
  int type = 0;            // the controller type code (10: objects reported by answer 123)
  int version = 580;       // firmware version
  std::vector<int> doors;  // subdevice types in list order: 3 door, 4 gate, 22 turnstile
  int readers = 0;
  int inputs = 0;
  int outputs = 0;
  int partitions = 0;
  bool online = true;  // on the line at start
  // How long a door opened by command stays open before it reports closing.
  Millis door_open_ms = 3000;
  // How long an output switched by formula stays on.
  Millis formula_on_ms = 2000;
  // Fault: command codes (71 for any extended command) the controller
  // refuses; it does not execute them and its init list fails.
  std::set<uint8_t> refused_codes;
};

enum class DoorMode : uint8_t { kNormal = 0, kLocked = 1, kUnlocked = 2 };
enum class DoorSensor : uint8_t {
  kClosed = 0,
  kForced = 1,
  kOpen = 2,
  kHeldOpen = 3,
  kNotLocked = 4
};

struct DoorState {
  int type = 3;     // 3 door, 4 gate, 22 turnstile
  int channel = 0;  // 1 … 4, 0 when it got none
  DoorMode mode = DoorMode::kNormal;
  DoorSensor sensor = DoorSensor::kClosed;
  DoorMode exit_mode = DoorMode::kNormal;  // turnstile exit direction
  DoorSensor exit_sensor = DoorSensor::kClosed;
  uint8_t zone = 0;      // the 3-bit door value of state answer 125
  Millis close_at = -1;  // an open-by-command that will close then
  Millis exit_close_at = -1;

  uint8_t StateByte() const;
  uint8_t ExitStateByte() const;
};

struct ReaderState {
  bool locked = false;
  bool restricted = false;
  uint8_t parameter = 0;
  uint64_t confirmed_card = 0;  // last card confirmed or denied
};

struct OutputState {
  bool on = false;
  Millis off_at = -1;  // switched on by a formula
};

// What the controller holds of its configuration, as counted for answer 127.
struct StoredConfiguration {
  std::map<uint64_t, bool> cards;                   // number → temporary
  std::set<unsigned> holidays;                      // positions
  std::map<unsigned, unsigned> access_level_items;  // level → items
  std::map<unsigned, unsigned> time_block_items;    // block → intervals
  bool lost = false;
};

class EmulatedController {
 public:
  explicit EmulatedController(ControllerConfig config);

  const ControllerConfig& config() const { return config_; }
  int address() const { return config_.address; }

  bool online() const { return online_; }
  void SetOnline(bool online) { online_ = online; }

  // The controller's own clock: the line's time plus what a set-clock
  // command moved it by.
  int64_t ClockSeconds(int64_t line_seconds) const { return line_seconds + clock_offset_; }

  // Executes one command string addressed to this controller (or broadcast).
  // Returns a description of what was wrong with it, empty when it was
  // executed or deliberately ignored; each fault counts in faults().
  std::string Execute(std::span<const uint8_t> command, Millis now, int64_t line_seconds);
  // Whether the refused-code fault makes the controller refuse this string.
  bool Refuses(std::span<const uint8_t> command) const;
  uint64_t faults() const { return faults_; }

  // Makes an event happen: updates the raw states and reports it. Returns
  // why it could not happen (no such door …), empty on success. QN events
  // are not for controllers.
  std::string Apply(const Event& event, Millis now, int64_t line_seconds);

  // Timers (doors closing, formulas ending).
  std::optional<Millis> NextTimer() const;
  void RunTimers(Millis now, int64_t line_seconds);

  // Messages waiting to go on the line, oldest first.
  std::deque<Bytes>& outbox() { return outbox_; }
  const std::deque<Bytes>& outbox() const { return outbox_; }
  // Messages lost because nobody fetched them in time.
  uint64_t lost_messages() const { return lost_messages_; }

  // --- Inspection
  const std::vector<DoorState>& doors() const { return doors_; }
  const DoorState* door(int number) const;
  const ReaderState* reader(int number) const;
  std::optional<uint8_t> input(int number) const;
  std::optional<uint8_t> partition(int number) const;
  std::optional<bool> output(int number) const;
  bool output_group(int group) const;
  bool case_open() const { return case_open_; }
  bool power_failing() const { return power_failing_; }
  uint8_t StateByte() const;
  const StoredConfiguration& stored() const { return stored_; }
  // The hardware, automation and anti-passback settings it was told.
  const HardwareMemory& hardware() const { return hardware_; }
  uint32_t baud_rate_code() const { return baud_rate_code_; }
  // The state answers the controller gives now.
  AllStates AllStatesNow() const;
  DeviceStates DeviceStatesNow() const;
  Counters CountersNow() const;

 private:
  CivilTime Now(int64_t line_seconds) const;
  void Emit(Bytes message);
  void EmitObjectEvent(int64_t line_seconds, uint8_t subject, uint8_t code,
                       std::optional<uint8_t> state, uint8_t param1 = 0);
  void EmitCardEvent(int64_t line_seconds, uint8_t event_class, uint8_t code, uint32_t card);
  void EmitControllerEvent(int64_t line_seconds, uint8_t code, uint8_t param1 = 0);
  void AnswerStateQuery();
  void AnswerObjectStates();
  void EmitObjectStates(uint8_t kind, const std::vector<uint8_t>& values);

  DoorState* DoorOfChannel(int channel, bool& exit_side);
  static uint8_t DoorSubject(const DoorState& door);
  // Door, gate or turnstile action from command 31 (or the same effect
  // requested otherwise); returns the fault text.
  std::string DoorAction(DoorState& door, bool exit_side, unsigned action, Millis now,
                         int64_t line_seconds);
  void SetDoorSensor(DoorState& door, DoorSensor sensor, uint8_t code, int64_t line_seconds);
  std::string SwitchOutput(int index, unsigned action, Millis now, int64_t line_seconds,
                           bool by_formula);
  std::string ArmZone(int zone, bool arm, int64_t line_seconds);
  std::string ArmPartition(int partition, bool arm, int64_t line_seconds);
  std::string Store(std::span<const uint8_t> command);
  std::string ExecuteOne(std::span<const uint8_t> command, Millis now, int64_t line_seconds);

  ControllerConfig config_;
  bool online_ = true;
  int64_t clock_offset_ = 0;
  std::vector<DoorState> doors_;
  std::vector<ReaderState> readers_;
  std::vector<uint8_t> inputs_;
  std::vector<uint8_t> partitions_;
  std::vector<OutputState> outputs_;
  std::map<int, OutputState> output_groups_;
  bool case_open_ = false;
  bool power_failing_ = false;
  uint32_t baud_rate_code_ = 0;
  StoredConfiguration stored_;
  HardwareMemory hardware_;
  uint64_t faults_ = 0;
  std::deque<Bytes> outbox_;
  uint64_t lost_messages_ = 0;
};

}  // namespace tarvo::sim
