/*
 * Emulates one line controller. Execute applies a command string to the state of doors, readers,
 * outputs, zones and partitions, or to the counts of the stored database. Apply plays a scripted
 * Event. Both queue encoded messages through Emit into a bounded outbox. Millisecond `now` drives
 * the door-close and output-off timers, which NextTimer and RunTimers serve. The set-clock command
 * stores its offset from line_seconds, and records are stamped with civil time derived from
 * line_seconds. Faults come back as text, where empty means success; only a bad configuration in
 * the constructor throws.
 */
#include "sim/controller.h"

#include <algorithm>
#include <stdexcept>

#include "driver/command/command_builders.h"
#include "driver/command/command_packet.h"

namespace tarvo::sim {
namespace {

namespace cmd = kavrin::command;

// The constructor accepts door type 3 besides these two. A turnstile takes two channels, while the
// other types take one.
constexpr int kTurnstile = 22;
constexpr int kGate = 4;

// Raw door event codes (the controller's own, before the driver maps them).
constexpr uint8_t kDoorForced = 6;
// The numbers 6 to 9 come back below as controller codes; the event's subject tells the two kinds
// apart.
constexpr uint8_t kDoorHeld = 7;
constexpr uint8_t kDoorClosed = 8;
constexpr uint8_t kDoorOpened = 9;
constexpr uint8_t kEntryLocked = 12;
constexpr uint8_t kEntryUnlocked = 13;
constexpr uint8_t kEntryNormal = 14;
constexpr uint8_t kExitLocked = 19;
constexpr uint8_t kExitUnlocked = 20;
constexpr uint8_t kExitNormal = 21;

// Raw controller event codes.
constexpr uint8_t kControllerPowerFail = 6;
constexpr uint8_t kControllerPowerOk = 7;
constexpr uint8_t kControllerCaseOpen = 8;
constexpr uint8_t kControllerCaseClosed = 9;
constexpr uint8_t kControllerSoftReset = 4;
constexpr uint8_t kControllerDatabaseCleared = 5;
constexpr uint8_t kControllerApbReset = 10;

// Raw output event codes.
constexpr uint8_t kOutputOn = 1;
constexpr uint8_t kOutputOff = 2;
constexpr uint8_t kOutputTimerOff = 3;

// Raw input and partition codes used by arming.
constexpr uint8_t kInputArmed = 5;
constexpr uint8_t kInputDisarmed = 9;
constexpr uint8_t kPartitionArmed = 1;
constexpr uint8_t kPartitionDisarmed = 2;
constexpr uint8_t kZoneDisarmed = 1;
constexpr uint8_t kZoneArmed = 3;

// Reader classes.
constexpr uint8_t kPassageClass = 0x08;
constexpr uint8_t kDeniedClass = 0x48;
constexpr uint8_t kRejectedClass = 0xB8;
constexpr uint8_t kConfirmedClass = 0xD8;
constexpr uint8_t kGrantedClass = 0xE0;

// Input records carry a state byte for inputs 1 … 15 only.
constexpr int kInputsWithState = 15;

// The zone state an input takes from its raw event code when the record
// carries no state: the driver's code is the raw one, 10 … 12 shifted by one.
uint8_t ZoneStateOfInputCode(int raw) {
  // Worked values: raw 9 stays 9 and gives 1; raw 10 becomes 11 and gives 4; raw 12 becomes 13 and
  // gives 6; raw 0, or above 12, gives 0.
  const int code = raw <= 9 ? raw : raw + 1;
  switch (code) {
    case 1:
    case 2:
    case 4:
    case 8:
      return 2;
    case 3:
    case 9:
      return 1;
    case 5:
      return 3;
    case 6:
    case 7:
      return 7;
    case 11:
      return 4;
    case 12:
      return 5;
    case 13:
      return 6;
    default:
      return 0;
  }
}

// Little-endian: bit i of the collector byte supplies bit 7 of byte i. Example: bytes 0x12, 0x34,
// 0x01 with collector 0b001 give 0x013492.
uint64_t ReadSplit(std::span<const uint8_t> c, size_t first, size_t count, size_t collector) {
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t b = c[first + i];
    if (c[collector] & (1u << i)) b |= 0x80;
    v |= b << (8 * i);
  }
  return v;
}

// A card number of commands 10 and 11 (and a 6-byte one of 11 and 90).
uint64_t ShortCardNumber(std::span<const uint8_t> c) { return ReadSplit(c, 7, 3, 11); }

std::string Unsupported(const char* what, unsigned value) {
  return std::string(what) + " " + std::to_string(value);
}

}  // namespace

uint8_t DoorState::StateByte() const {
  // The mode sits in the low bits and the sensor is shifted left by two.
  return static_cast<uint8_t>(static_cast<uint8_t>(mode) | static_cast<uint8_t>(sensor) << 2);
}

uint8_t DoorState::ExitStateByte() const {
  return static_cast<uint8_t>(static_cast<uint8_t>(exit_mode) | static_cast<uint8_t>(exit_sensor)
                                                                    << 2);
}

EmulatedController::EmulatedController(ControllerConfig config) : config_(std::move(config)) {
  // An address outside 1 to 63 throws, while the object counts are only clamped into range.
  if (config_.address < 1 || config_.address > 63)
    throw std::invalid_argument("controller address " + std::to_string(config_.address));
  config_.readers = std::clamp(config_.readers, 0, kMaxReaders);
  config_.inputs = std::clamp(config_.inputs, 0, kMaxInputs);
  config_.outputs = std::clamp(config_.outputs, 0, kMaxOutputs);
  config_.partitions = std::clamp(config_.partitions, 0, kMaxPartitions);
  online_ = config_.online;
  const auto channels = cmd::AssignPassageChannels(config_.doors);
  for (size_t i = 0; i < config_.doors.size(); ++i) {
    DoorState d;
    d.type = config_.doors[i];
    if (d.type != 3 && d.type != kGate && d.type != kTurnstile)
      throw std::invalid_argument("door type " + std::to_string(d.type));
    // A channel outside 1 to 4 becomes 0, which means the door has no channel. DoorOfChannel,
    // DeviceStatesNow and Apply's door lookup all skip such doors.
    d.channel = channels[i] >= 1 && channels[i] <= 4 ? channels[i] : 0;
    doors_.push_back(d);
  }
  readers_.resize(static_cast<size_t>(config_.readers));
  inputs_.assign(static_cast<size_t>(config_.inputs), 0);
  partitions_.assign(static_cast<size_t>(config_.partitions), 0);
  outputs_.resize(static_cast<size_t>(config_.outputs));
}

void EmulatedController::Emit(Bytes message) {
  // When the outbox is full, the oldest message is dropped and counted, so the newest ones are
  // always kept.
  if (outbox_.size() >= kOutboxLimit) {
    outbox_.pop_front();
    ++lost_messages_;
  }
  outbox_.push_back(std::move(message));
}

CivilTime EmulatedController::Now(int64_t line_seconds) const {
  return CivilFromSeconds(ClockSeconds(line_seconds));
}

const DoorState* EmulatedController::door(int n) const {
  return n >= 1 && n <= static_cast<int>(doors_.size()) ? &doors_[static_cast<size_t>(n - 1)]
                                                        : nullptr;
}

const ReaderState* EmulatedController::reader(int n) const {
  return n >= 1 && n <= static_cast<int>(readers_.size()) ? &readers_[static_cast<size_t>(n - 1)]
                                                          : nullptr;
}

std::optional<uint8_t> EmulatedController::input(int n) const {
  if (n < 1 || n > static_cast<int>(inputs_.size())) return std::nullopt;
  return inputs_[static_cast<size_t>(n - 1)];
}

std::optional<uint8_t> EmulatedController::partition(int n) const {
  if (n < 1 || n > static_cast<int>(partitions_.size())) return std::nullopt;
  return partitions_[static_cast<size_t>(n - 1)];
}

std::optional<bool> EmulatedController::output(int n) const {
  if (n < 1 || n > static_cast<int>(outputs_.size())) return std::nullopt;
  return outputs_[static_cast<size_t>(n - 1)].on;
}

bool EmulatedController::output_group(int group) const {
  const auto it = output_groups_.find(group);
  return it != output_groups_.end() && it->second.on;
}

uint8_t EmulatedController::StateByte() const {
  // A power failure sets bits 0 and 1, and an open case sets bits 2 and 3; both together give
  // 0x0F.
  return static_cast<uint8_t>((power_failing_ ? 3 : 0) | (case_open_ ? 3 << 2 : 0));
}

uint8_t EmulatedController::DoorSubject(const DoorState& door) {
  // Example: channel 3 gives subject 0x52.
  return static_cast<uint8_t>(0x50 | ((door.channel - 1) & 3));
}

void EmulatedController::EmitObjectEvent(int64_t line_seconds, uint8_t subject, uint8_t code,
                                         std::optional<uint8_t> state, uint8_t param1) {
  ClassicEvent e;
  e.address = config_.address;
  e.time = Now(line_seconds);
  e.event_class = kObjectEventClass;
  e.code = code;
  e.subject = subject;
  e.param1 = param1;
  e.state = state;
  Emit(EncodeClassicEvent(e));
}

void EmulatedController::EmitCardEvent(int64_t line_seconds, uint8_t event_class, uint8_t code,
                                       uint32_t card) {
  Emit(EncodeClassicEvent(CardEvent(config_.address, Now(line_seconds), event_class, code, card)));
}

void EmulatedController::EmitControllerEvent(int64_t line_seconds, uint8_t code, uint8_t param1) {
  // The state byte is read at emit time, so a case or power event shows the flags after Apply has
  // changed them.
  EmitObjectEvent(line_seconds, kControllerSubject, code, StateByte(), param1);
}

// A turnstile answers its own channel for entry and the next channel for exit. For example, a
// turnstile on channel 2 matches channel 3 with exit_side set. The first door in the list that
// matches wins.
DoorState* EmulatedController::DoorOfChannel(int channel, bool& exit_side) {
  for (auto& d : doors_) {
    if (d.channel == 0) continue;
    if (d.channel == channel) {
      exit_side = false;
      return &d;
    }
    if (d.type == kTurnstile && d.channel + 1 == channel) {
      exit_side = true;
      return &d;
    }
  }
  return nullptr;
}

void EmulatedController::SetDoorSensor(DoorState& door, DoorSensor sensor, uint8_t code,
                                       int64_t line_seconds) {
  door.sensor = sensor;
  EmitObjectEvent(line_seconds, DoorSubject(door), code, door.StateByte());
}

std::string EmulatedController::DoorAction(DoorState& door, bool exit_side, unsigned action,
                                           Millis now, int64_t line_seconds) {
  // All three tables are indexed by action - 1: 1 locks, 2 sets normal, 3 unlocks.
  static constexpr uint8_t kEntryCodes[] = {kEntryLocked, kEntryNormal, kEntryUnlocked};
  static constexpr uint8_t kExitCodes[] = {kExitLocked, kExitNormal, kExitUnlocked};
  static constexpr DoorMode kModes[] = {DoorMode::kLocked, DoorMode::kNormal, DoorMode::kUnlocked};
  const uint8_t subject = DoorSubject(door);
  if (door.type == kTurnstile) {
    if (action > 3) return Unsupported("turnstile action", action);
    DoorMode& mode = exit_side ? door.exit_mode : door.mode;
    DoorSensor& sensor = exit_side ? door.exit_sensor : door.sensor;
    if (action == 0) {
      sensor = DoorSensor::kOpen;
      (exit_side ? door.exit_close_at : door.close_at) = now + config_.door_open_ms;
      EmitObjectEvent(line_seconds, subject, kDoorOpened,
                      exit_side ? door.ExitStateByte() : door.StateByte());
      return {};
    }
    mode = kModes[action - 1];
    EmitObjectEvent(line_seconds, subject, (exit_side ? kExitCodes : kEntryCodes)[action - 1],
                    exit_side ? door.ExitStateByte() : door.StateByte());
    return {};
  }
  switch (action) {
    case 0:
      SetDoorSensor(door, DoorSensor::kOpen, kDoorOpened, line_seconds);
      // A gate stays open until told to close; a door closes on its own.
      if (door.type != kGate) door.close_at = now + config_.door_open_ms;
      return {};
    case 1:
    case 2:
    case 3:
      // A gate has no unlocked mode. Instead it takes 4 to close and 5 to stop.
      if (door.type == kGate && action == 3) return Unsupported("gate action", action);
      door.mode = kModes[action - 1];
      EmitObjectEvent(line_seconds, subject, kEntryCodes[action - 1], door.StateByte());
      return {};
    case 4:
      if (door.type != kGate) return Unsupported("door action", action);
      // -1 means no timer; NextTimer and RunTimers ignore negative times.
      door.close_at = -1;
      SetDoorSensor(door, DoorSensor::kClosed, kDoorClosed, line_seconds);
      return {};
    case 5:
      if (door.type != kGate) return Unsupported("door action", action);
      return {};  // a stopped gate reports nothing until it moves again
    default:
      return Unsupported(door.type == kGate ? "gate action" : "door action", action);
  }
}

std::string EmulatedController::SwitchOutput(int index, unsigned action, Millis now,
                                             int64_t line_seconds, bool by_formula) {
  OutputState* out = nullptr;
  // Indexes 0 up to the output count address physical outputs. Indexes from kOutputGroupOffset to
  // 31 address group index - offset + 1, which operator[] creates on first use. Any other index is
  // reported as index + 1.
  if (index >= 0 && index < static_cast<int>(outputs_.size())) {
    out = &outputs_[static_cast<size_t>(index)];
  } else if (index >= cmd::kOutputGroupOffset && index < 32) {
    out = &output_groups_[index - cmd::kOutputGroupOffset + 1];
  } else {
    return Unsupported("no output", static_cast<unsigned>(index + 1));
  }
  bool on = out->on;
  // The formula path always switches on and sets a formula_on_ms timer. Otherwise action 0
  // switches off, 2 switches on and 3 toggles. Any other action is rejected before anything
  // changes.
  if (by_formula) {
    on = true;
    out->off_at = now + config_.formula_on_ms;
  } else if (action == 0) {
    on = false;
  } else if (action == 2) {
    on = true;
  } else if (action == 3) {
    on = !on;
  } else {
    return Unsupported("output action", action);
  }
  // A manual switch cancels any pending formula timer.
  if (!by_formula) out->off_at = -1;
  out->on = on;
  // The event is emitted even when the state did not change.
  EmitObjectEvent(line_seconds, static_cast<uint8_t>(0x20 | index), on ? kOutputOn : kOutputOff,
                  std::nullopt);
  return {};
}

std::string EmulatedController::ArmZone(int zone, bool arm, int64_t line_seconds) {
  // Zones are numbered from 1, while the emitted subject is zone - 1. Only zones 1 to 15 carry a
  // state byte.
  if (zone < 1 || zone > static_cast<int>(inputs_.size())) return Unsupported("no zone", zone);
  uint8_t& state = inputs_[static_cast<size_t>(zone - 1)];
  state = arm ? kZoneArmed : kZoneDisarmed;
  EmitObjectEvent(line_seconds, static_cast<uint8_t>(zone - 1), arm ? kInputArmed : kInputDisarmed,
                  zone <= kInputsWithState ? std::optional<uint8_t>(state) : std::nullopt);
  return {};
}

std::string EmulatedController::ArmPartition(int partition, bool arm, int64_t line_seconds) {
  if (partition < 1 || partition > static_cast<int>(partitions_.size()))
    return Unsupported("no partition", partition);
  uint8_t& state = partitions_[static_cast<size_t>(partition - 1)];
  state = arm ? kZoneArmed : kZoneDisarmed;
  // Example: partition 1 is reported under subject 24.
  EmitObjectEvent(line_seconds, static_cast<uint8_t>(23 + partition),
                  arm ? kPartitionArmed : kPartitionDisarmed, state);
  return {};
}

bool EmulatedController::Refuses(std::span<const uint8_t> c) const {
  const auto code = cmd::CommandCodeOf(c);
  // Refusal applies only to commands in the long form. A refused command is dropped silently and
  // is not counted as a fault.
  return code && !cmd::IsShortBroadcast(c) && config_.refused_codes.count(*code) != 0;
}

std::string EmulatedController::Execute(std::span<const uint8_t> c, Millis now,
                                        int64_t line_seconds) {
  if (Refuses(c)) return {};  // the link learns of it from the failed init
  std::string fault = ExecuteOne(c, now, line_seconds);
  // faults_ counts every non-empty result, whatever its cause.
  if (!fault.empty()) ++faults_;
  return fault;
}

std::string EmulatedController::ExecuteOne(std::span<const uint8_t> c, Millis now,
                                           int64_t line_seconds) {
  const auto code = cmd::CommandCodeOf(c);
  if (!code) return "not a command string";
  // Hardware commands bypass the code switch and never reach Store.
  if (IsHardwareCommand(c)) return ApplyHardwareCommand(c, config_.type, hardware_);
  const bool short_form = cmd::IsShortBroadcast(c);
  switch (static_cast<cmd::Code>(*code)) {
    case cmd::Code::kSetDateTime: {
      // The short broadcast form carries its payload from byte 5 instead of byte 7.
      const size_t at = short_form ? 5 : 7;
      CivilTime t;
      t.second = c[at];
      t.minute = c[at + 1];
      t.hour = c[at + 2];
      const int weekday = c[at + 3];  // Monday = 1 … Sunday = 7
      t.day = c[at + 4];
      t.month = c[at + 5];
      // The year byte is an offset from 2000.
      t.year = 2000 + c[at + 6];
      if (!IsValidCivilTime(t)) return "set-clock command with an impossible date or time";
      // The weekday must match the date, with Monday = 1. On a mismatch the fault is returned and
      // the clock keeps its offset.
      if (DayOfWeekMonday1(t) != weekday)
        return "set-clock command with day of week " + std::to_string(weekday) + " for " +
               std::to_string(t.day) + "." + std::to_string(t.month) + "." + std::to_string(t.year);
      // The offset is stored relative to line_seconds, so the emulated clock then advances with
      // the line's time.
      clock_offset_ = CivilSeconds(t) - line_seconds;
      return {};
    }
    case cmd::Code::kReset:
      EmitControllerEvent(line_seconds, kControllerSoftReset);
      return {};
    case cmd::Code::kClear:
      stored_ = {};
      EmitControllerEvent(line_seconds, kControllerDatabaseCleared, 1);
      return {};
    case cmd::Code::kResetDeviceStates:
      ++hardware_.hardware_parts_done;
      // Each door keeps only its type and channel. Outputs return to their defaults and the groups
      // are forgotten.
      for (auto& d : doors_) {
        const int type = d.type;
        const int channel = d.channel;
        d = DoorState{};
        d.type = type;
        d.channel = channel;
      }
      for (auto& o : outputs_) o = OutputState{};
      output_groups_.clear();
      return {};
    case cmd::Code::kSetBaudRate:
      baud_rate_code_ = c[short_form ? 5 : 7];
      return {};
    case cmd::Code::kResetAntiPassback:
      EmitControllerEvent(line_seconds, kControllerApbReset);
      return {};
    case cmd::Code::kQueryCounters:
      Emit(EncodeCounters(CountersNow()));
      return {};
    case cmd::Code::kQueryDeviceStates:
      AnswerStateQuery();
      return {};
    case cmd::Code::kZoneControl: {
      const unsigned target = c[7];
      const unsigned action = c[8];
      if (action > 1) return Unsupported("zone action", action);
      // A target below 32 is zone target + 1; 32 and up is partition target - 31, so 32 gives
      // partition 1.
      return target < 32 ? ArmZone(static_cast<int>(target) + 1, action == 1, line_seconds)
                         : ArmPartition(static_cast<int>(target) - 31, action == 1, line_seconds);
    }
    case cmd::Code::kOutputByFormula:
      // A formula command always acts as switch-on with a timer; the action argument is ignored
      // there.
      return SwitchOutput(c[7], 2, now, line_seconds, true);
    case cmd::Code::kOutputControl:
      return SwitchOutput(c[7], c[8], now, line_seconds, false);
    case cmd::Code::kReaderControl: {
      // Readers pair up on doors: (r + 1) / 2 maps readers 1 and 2 to door 1, with odd readers on
      // entry and even ones on exit. Actions 2 and 3 only set `restricted` and emit nothing. The
      // parameter byte is stored for any valid action.
      const int r = c[7] + 1;
      const unsigned action = c[8];
      if (r > static_cast<int>(readers_.size())) return Unsupported("no reader", r);
      if (action > 3) return Unsupported("reader action", action);
      ReaderState& rs = readers_[static_cast<size_t>(r - 1)];
      rs.parameter = c[9];
      if (action >= 2) {
        rs.restricted = action == 2;
        return {};
      }
      rs.locked = action == 0;
      // Locking a reader locks its direction of the door it serves.
      const DoorState* d = door((r + 1) / 2);
      if (d && d->channel) {
        const bool exit = r % 2 == 0;
        const uint8_t code =
            rs.locked ? (exit ? kExitLocked : kEntryLocked) : (exit ? kExitNormal : kEntryNormal);
        EmitObjectEvent(line_seconds, DoorSubject(*d), code, std::nullopt);
      }
      return {};
    }
    case cmd::Code::kPassageControl: {
      bool exit_side = false;
      DoorState* d = DoorOfChannel(c[7] + 1, exit_side);
      if (!d) return Unsupported("no door on channel", c[7] + 1u);
      return DoorAction(*d, exit_side, c[8], now, line_seconds);
    }
    case cmd::Code::kConfirmPassage: {
      // Bit 0 of byte 7 adds 1 and bit 2 adds 2 to the reader, and bit 1 chooses confirm over
      // reject. For example, 0x07 gives reader 4, confirmed.
      const int r = ((c[7] & 1) | ((c[7] >> 1) & 2)) + 1;
      const bool confirm = (c[7] & 2) != 0;
      if (r > static_cast<int>(readers_.size())) return Unsupported("no reader", r);
      uint64_t card = ReadSplit(c, 8, 3, 12);
      // Bit 0x10 of collector byte 12 flags a second group in bytes 13 to 15 with collector 16,
      // giving a 48-bit number. The event still carries only the low 24 bits.
      if ((c[12] & 0x10) && c.size() >= 17) card |= ReadSplit(c, 13, 3, 16) << 24;
      readers_[static_cast<size_t>(r - 1)].confirmed_card = card;
      EmitCardEvent(line_seconds,
                    static_cast<uint8_t>((confirm ? kConfirmedClass : kRejectedClass) | (r - 1)), 1,
                    static_cast<uint32_t>(card & 0xFFFFFF));
      return {};
    }
    case cmd::Code::kExtended: {
      const uint8_t sub = cmd::ExtendedSubcodeOf(c).value_or(0);
      if (sub == 0) {
        // Subcode 0 asks for every state. Type 10 answers with one object-state record per kind,
        // and other types with the single all-states record.
        if (config_.type == 10)
          AnswerObjectStates();
        else
          Emit(EncodeAllStates(AllStatesNow()));
        return {};
      }
      if (sub == 20 || sub == 21) {
        // The number is two bytes, with their top bits taken from byte 10. For example, bytes 5
        // and 1 with byte 10 = 1 give 0x185 = 389, so n is 390.
        unsigned n_minus_1 = c[8] | (c[9] << 8);
        if (c[10] & 1) n_minus_1 |= 0x80;
        if (c[10] & 2) n_minus_1 |= 0x8000;
        const unsigned action = c[11];
        if (action > 1) return Unsupported("zone action", action);
        const int n = static_cast<int>(n_minus_1 & 0xFFFF) + 1;
        return sub == 20 ? ArmZone(n, action == 1, line_seconds)
                         : ArmPartition(n, action == 1, line_seconds);
      }
      return {};  // options and person counters: nothing to report
    }
    default:
      // Every other code goes to Store. Store tracks only the tables the counters report and never
      // returns a fault.
      return Store(c);
  }
}

std::string EmulatedController::Store(std::span<const uint8_t> c) {
  switch (static_cast<cmd::Code>(c[4])) {
    case cmd::Code::kCard: {
      // Two 7-bit flag bytes. Bit 0x400 marks the card as temporary, which CountersNow counts
      // through the stored true value.
      const unsigned flags = c[17] | (c[18] << 7);
      stored_.cards[ShortCardNumber(c)] = (flags & 0x400) != 0;
      break;
    }
    case cmd::Code::kCard6: {
      const unsigned flags = c[22] | (c[23] << 7);
      // A 6-byte number in bytes 8 to 13, with collector byte 14.
      stored_.cards[ReadSplit(c, 8, 6, 14)] = (flags & 0x400) != 0;
      break;
    }
    case cmd::Code::kDeleteCard: {
      uint64_t number = ShortCardNumber(c);
      // The same 0x10 flag as in passage confirmation, here with the second group in bytes 12 to
      // 14 and collector 15.
      if ((c[11] & 0x10) && c.size() >= 16) number |= ReadSplit(c, 12, 3, 15) << 24;
      stored_.cards.erase(number);
      break;
    }
    case cmd::Code::kDeleteAllCards:
      stored_.cards.clear();
      break;
    case cmd::Code::kDeleteAllHolidays:
      stored_.holidays.clear();
      break;
    case cmd::Code::kHoliday:
      stored_.holidays.insert(c[10]);
      break;
    case cmd::Code::kClearTimeBlockData:
    case cmd::Code::kClearTimeBlocksOld:
      stored_.time_block_items.clear();
      break;
    case cmd::Code::kTimeBlockHeader:
      // A header clears the block's item count, and the intervals that follow count it up again.
      // The block number is byte 7 plus byte 8 shifted by 7.
      stored_.time_block_items.erase(c[7] | (c[8] << 7));
      break;
    case cmd::Code::kTimeInterval:
      ++stored_.time_block_items[c[7] | (c[8] << 7)];
      break;
    case cmd::Code::kTimeBlockItemOld:
      ++stored_.time_block_items[c[7]];
      break;
    case cmd::Code::kAccessLevel: {
      const unsigned level = c[7] | (c[8] << 7);
      // Each of the four time-zone numbers is built from its own byte plus bit groups spread over
      // bytes 11, 14, 15 and 16.
      const unsigned t[4] = {
          c[9] | (c[11] & 7u) << 7 | (c[15] & 7u) << 10 | (c[11] & 0x40u) << 7,
          c[10] | (c[11] >> 3 & 7u) << 7 | (c[15] >> 3 & 7u) << 10 | (c[14] & 0x40u) << 7,
          c[12] | (c[14] & 7u) << 7 | (c[16] & 7u) << 10 | (c[15] & 0x40u) << 7,
          c[13] | (c[14] >> 3 & 7u) << 7 | (c[16] >> 3 & 7u) << 10 | (c[16] & 0x40u) << 7,
      };
      const auto items =
          static_cast<unsigned>(std::count_if(t, t + 4, [](unsigned v) { return v; }));
      // The level's item count is how many of the four are non-zero; all zero removes the level.
      if (items == 0)
        stored_.access_level_items.erase(level);
      else
        stored_.access_level_items[level] = items;
      break;
    }
    case cmd::Code::kDeleteAccessLevel: {
      const unsigned level = c[7] | (c[8] << 7);
      // Level 0 deletes every level.
      if (level == 0)
        stored_.access_level_items.clear();
      else
        stored_.access_level_items.erase(level);
      break;
    }
    case cmd::Code::kAccessLevelItemOld:
      // The old form takes the level from byte 7 and the low three bits of byte 8.
      ++stored_.access_level_items[c[7] | ((c[8] & 7) << 7)];
      break;
    default:
      break;  // options and tables the emulation does not count
  }
  return {};
}

void EmulatedController::AnswerStateQuery() {
  // A state query always gets two records: device states first, then all states.
  Emit(EncodeDeviceStates(DeviceStatesNow()));
  Emit(EncodeAllStates(AllStatesNow()));
}

void EmulatedController::EmitObjectStates(uint8_t kind, const std::vector<uint8_t>& values) {
  // A kind with no objects sends no record at all.
  if (values.empty()) return;
  ObjectStates s;
  s.address = config_.address;
  s.kind = kind;
  s.values = values;
  Emit(EncodeObjectStates(s));
}

void EmulatedController::AnswerObjectStates() {
  // Kinds 1, 4 and 6 carry inputs, outputs as 0 or 1, and partitions.
  EmitObjectStates(1, inputs_);
  std::vector<uint8_t> outputs(outputs_.size(), 0);
  for (size_t i = 0; i < outputs_.size(); ++i) outputs[i] = outputs_[i].on ? 1 : 0;
  EmitObjectStates(4, outputs);
  EmitObjectStates(6, partitions_);
}

AllStates EmulatedController::AllStatesNow() const {
  AllStates s;
  s.address = config_.address;
  for (size_t i = 0; i < inputs_.size() && i < s.inputs.size(); ++i) s.inputs[i] = inputs_[i];
  // Inputs and doors are copied only up to the record's capacity.
  for (size_t i = 0; i < doors_.size() && i < s.doors.size(); ++i) s.doors[i] = doors_[i].zone;
  for (size_t i = 0; i < partitions_.size(); ++i) s.partitions[i] = partitions_[i];
  for (size_t i = 0; i < outputs_.size(); ++i) s.outputs[i] = outputs_[i].on;
  return s;
}

DeviceStates EmulatedController::DeviceStatesNow() const {
  DeviceStates s;
  s.address = config_.address;
  s.controller = StateByte();
  for (const auto& d : doors_) {
    if (d.channel < 1) continue;
    // Channel c lands at index c - 1. A turnstile's exit side fills the next slot only for
    // channels 1 to 3, so one on channel 4 reports its entry side only.
    s.channels[static_cast<size_t>(d.channel - 1)] = d.StateByte();
    if (d.type == kTurnstile && d.channel < 4)
      s.channels[static_cast<size_t>(d.channel)] = d.ExitStateByte();
  }
  return s;
}

Counters EmulatedController::CountersNow() const {
  Counters c;
  c.address = config_.address;
  c.cards = static_cast<uint32_t>(stored_.cards.size());
  c.temporary_cards = static_cast<uint32_t>(std::count_if(
      stored_.cards.begin(), stored_.cards.end(), [](const auto& e) { return e.second; }));
  unsigned tz = 0;
  for (const auto& [block, n] : stored_.time_block_items) tz += n;
  unsigned al = 0;
  for (const auto& [level, n] : stored_.access_level_items) al += n;
  // The totals are summed over every block and level, then cut down to 16 bits.
  c.time_zone_items = static_cast<uint16_t>(tz);
  c.access_level_items = static_cast<uint16_t>(al);
  c.holidays = static_cast<uint8_t>(stored_.holidays.size());
  c.lost_configuration = stored_.lost;
  return c;
}

std::string EmulatedController::Apply(const Event& e, Millis now, int64_t line_seconds) {
  (void)now;
  // Only doors that have a channel count; others give "no door".
  auto door_of = [&](int n) -> DoorState* {
    return n >= 1 && n <= static_cast<int>(doors_.size()) &&
                   doors_[static_cast<size_t>(n - 1)].channel
               ? &doors_[static_cast<size_t>(n - 1)]
               : nullptr;
  };
  switch (e.kind) {
    case EventKind::kPassage: {
      const DoorState* d = door_of(e.device);
      if (!d) return Unsupported("no door", static_cast<unsigned>(e.device));
      // Example: an exit through a door on channel 2 gives 0x08 | 1 << 1 | 1 = 0x0B.
      const auto cls =
          static_cast<uint8_t>(kPassageClass | ((d->channel - 1) & 3) << 1 | (e.exit ? 1 : 0));
      EmitCardEvent(line_seconds, cls, 1, e.card);
      return {};
    }
    case EventKind::kGranted:
    case EventKind::kDenied: {
      if (e.device < 1 || e.device > static_cast<int>(readers_.size()))
        return Unsupported("no reader", static_cast<unsigned>(e.device));
      const uint8_t base = e.kind == EventKind::kGranted ? kGrantedClass : kDeniedClass;
      EmitCardEvent(line_seconds, static_cast<uint8_t>(base | (e.device - 1)), 1, e.card);
      return {};
    }
    case EventKind::kForced:
    case EventKind::kHeld:
    case EventKind::kOpened:
    case EventKind::kClosed: {
      DoorState* d = door_of(e.device);
      if (!d) return Unsupported("no door", static_cast<unsigned>(e.device));
      // A scripted sensor event cancels any pending auto-close, so the timer cannot close the door
      // behind it.
      d->close_at = -1;
      switch (e.kind) {
        case EventKind::kForced:
          SetDoorSensor(*d, DoorSensor::kForced, kDoorForced, line_seconds);
          break;
        case EventKind::kHeld:
          SetDoorSensor(*d, DoorSensor::kHeldOpen, kDoorHeld, line_seconds);
          break;
        case EventKind::kOpened:
          SetDoorSensor(*d, DoorSensor::kOpen, kDoorOpened, line_seconds);
          break;
        default:
          SetDoorSensor(*d, DoorSensor::kClosed, kDoorClosed, line_seconds);
          break;
      }
      return {};
    }
    case EventKind::kInput: {
      if (e.device < 1 || e.device > static_cast<int>(inputs_.size()))
        return Unsupported("no input", static_cast<unsigned>(e.device));
      uint8_t& state = inputs_[static_cast<size_t>(e.device - 1)];
      // An explicit state keeps its low three bits; a negative one derives the state from the raw
      // code.
      state = e.state >= 0 ? static_cast<uint8_t>(e.state & 7) : ZoneStateOfInputCode(e.code);
      EmitObjectEvent(line_seconds, static_cast<uint8_t>(e.device - 1),
                      static_cast<uint8_t>(e.code),
                      e.device <= kInputsWithState ? std::optional<uint8_t>(state) : std::nullopt);
      return {};
    }
    case EventKind::kOutput: {
      if (e.device < 1 || e.device > static_cast<int>(outputs_.size()))
        return Unsupported("no output", static_cast<unsigned>(e.device));
      // A positive state switches on, anything else off, with no timer.
      return SwitchOutput(e.device - 1, e.state > 0 ? 2 : 0, now, line_seconds, false);
    }
    case EventKind::kPartition: {
      if (e.device < 1 || e.device > static_cast<int>(partitions_.size()))
        return Unsupported("no partition", static_cast<unsigned>(e.device));
      uint8_t& state = partitions_[static_cast<size_t>(e.device - 1)];
      // A negative state is stored as 0.
      state = static_cast<uint8_t>(std::max(e.state, 0) & 7);
      EmitObjectEvent(line_seconds, static_cast<uint8_t>(23 + e.device),
                      static_cast<uint8_t>(e.code), state);
      return {};
    }
    case EventKind::kExtended: {
      ExtendedEvent x;
      x.address = config_.address;
      x.time = Now(line_seconds);
      x.kind = e.subject;
      x.number = e.device;
      x.code = static_cast<uint8_t>(e.code);
      x.state = static_cast<uint8_t>(std::max(e.state, 0));
      x.partition = static_cast<uint8_t>(e.partition);
      x.partition_state = static_cast<uint8_t>(e.partition_state);
      // The extended event also updates a stored input, and a partition given by a 0-based index,
      // where 255 means none.
      if (e.subject == SubjectKind::kInput && e.device <= static_cast<int>(inputs_.size()))
        inputs_[static_cast<size_t>(e.device - 1)] = x.state & 7;
      if (x.partition != 255 && x.partition < partitions_.size())
        partitions_[x.partition] = x.partition_state & 7;
      Emit(EncodeExtendedEvent(x));
      return {};
    }
    case EventKind::kCaseOpen:
    case EventKind::kCaseClosed:
      case_open_ = e.kind == EventKind::kCaseOpen;
      EmitControllerEvent(line_seconds, case_open_ ? kControllerCaseOpen : kControllerCaseClosed);
      return {};
    case EventKind::kPowerFail:
    case EventKind::kPowerOk:
      power_failing_ = e.kind == EventKind::kPowerFail;
      EmitControllerEvent(line_seconds, power_failing_ ? kControllerPowerFail : kControllerPowerOk);
      return {};
    case EventKind::kOffline:
    case EventKind::kOnline:
      // Only the flag changes; nothing is emitted.
      online_ = e.kind == EventKind::kOnline;
      return {};
    case EventKind::kRaw:
      // Raw bytes go into the outbox unchanged and still count toward its limit.
      Emit(e.raw);
      return {};
    default:
      return "not an event of a line controller";
  }
}

std::optional<Millis> EmulatedController::NextTimer() const {
  std::optional<Millis> next;
  auto consider = [&](Millis t) {
    // Negative times mean no timer, so the earliest non-negative one wins. No timers at all gives
    // nullopt.
    if (t >= 0 && (!next || t < *next)) next = t;
  };
  for (const auto& d : doors_) {
    consider(d.close_at);
    consider(d.exit_close_at);
  }
  for (const auto& o : outputs_) consider(o.off_at);
  for (const auto& [g, o] : output_groups_) consider(o.off_at);
  return next;
}

void EmulatedController::RunTimers(Millis now, int64_t line_seconds) {
  for (auto& d : doors_) {
    // A timer fires once its time is at or before now. It is cleared before emitting, so it fires
    // only once.
    if (d.close_at >= 0 && d.close_at <= now) {
      d.close_at = -1;
      SetDoorSensor(d, DoorSensor::kClosed, kDoorClosed, line_seconds);
    }
    if (d.exit_close_at >= 0 && d.exit_close_at <= now) {
      d.exit_close_at = -1;
      d.exit_sensor = DoorSensor::kClosed;
      // The exit side is closed directly because SetDoorSensor would change the entry sensor and
      // emit the entry state byte.
      EmitObjectEvent(line_seconds, DoorSubject(d), kDoorClosed, d.ExitStateByte());
    }
  }
  auto expire = [&](OutputState& o, int index) {
    if (o.off_at < 0 || o.off_at > now) return;
    o.off_at = -1;
    o.on = false;
    EmitObjectEvent(line_seconds, static_cast<uint8_t>(0x20 | index), kOutputTimerOff,
                    std::nullopt);
  };
  for (size_t i = 0; i < outputs_.size(); ++i) expire(outputs_[i], static_cast<int>(i));
  // Groups are reported under g + kOutputGroupOffset - 1, the index SwitchOutput was given, so
  // group 1 maps back to kOutputGroupOffset.
  for (auto& [g, o] : output_groups_) expire(o, g + cmd::kOutputGroupOffset - 1);
}

}  // namespace tarvo::sim
