#pragma once
// What an emulated controller keeps of its hardware, automation and
// anti-passback settings, decoded from the commands that carried them, so
// tests compare it field by field with what the host described.
//
// Parsing is strict: the length the catalogue and the command's own flags
// announce, fixed bits, indexes within the controller type's limits, and
// commands the type does not take are faults (returned as text, which the
// network controller counts as violations).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "driver/command/automation_commands.h"
#include "kavrin/records.h"

namespace tarvo::sim {

namespace kcmd = kavrin::command;

// Command 28, decoded.
struct StoredControllerOptions {
  uint8_t flags7 = 0;   // byte 7 as sent (key, anti-passback, tamper, power …)
  uint8_t flags10 = 0;  // byte 10 (type 3, configuration format, night reset …)
  bool reader_interface = false;
  unsigned mm_tmout = 0;
  unsigned reply_delay = 0;
  unsigned lock_card_time = 0;
  uint8_t flags16 = 0;  // byte 16 (PIN as N1000, APB fault check off, TM APB …)
  unsigned tmapb_time = 0;
  bool capability2 = false;
};

// Command 36, decoded.
struct StoredExtraOptions {
  bool short_form = false;  // types 7 and 10
  bool pin_used = false;
  bool code_size6 = false;
  unsigned base_type = 0;
  bool ext_memory = false;
  int64_t capacity = -1;  // −1: none (all ones sent)
  unsigned al_items = 0;
  unsigned tz_items = 0;
  std::optional<uint32_t> card_limit;
};

struct StoredInput {
  bool exists = false;
  kavrin::TInputOpt2 options{};  // the fields the command carries
};

struct StoredReader {
  kavrin::TReaderOpt2 options{};  // the fields the command carries
  bool qn_control_reader = false;
  bool empty = false;  // the empty form
};

struct StoredChannel {
  bool enabled = false;
  uint8_t flags = 0;  // byte 8
  unsigned entry_reader = 31, exit_or_leave = 31, lock = 31, pin = 31;
  unsigned shunt = 0, latency = 0, time = 0;
  uint8_t kind_flags = 0;  // byte 16
  uint8_t counters = 0;    // byte 17
};

struct StoredLogicFormula {
  uint8_t ops = 0;  // byte 8
  std::array<unsigned, 3> sources{};
  bool invert = false;
};

struct StoredPartition {
  uint8_t flags = 0;  // bit 0: exists
  unsigned zones = 0, doors = 0, pin_arm = 0, pin_disarm = 0, control_readers = 0, guard = 0;
  kcmd::Bits256 zone_set{};
};

struct StoredPartitionOutput {
  unsigned control = 0;  // byte 9 (sub-code 2) or 10 (sub-code 22)
  unsigned control_out = 31;
  unsigned doors = 0, measure_unit = 0, zones = 0, repeat = 0;
  unsigned active = 0, inactive = 0, latency = 0;
  kcmd::Bits256 zone_set{};
};

struct StoredIndicationModule {
  unsigned control = 0;
  std::array<unsigned, 8> slots{};
};

struct StoredAntiPassback {
  std::array<unsigned, 4> zones{};
  std::array<uint8_t, 4> channel_flags{};
  bool four_zones = false;
  std::array<unsigned, 4> global_index{127, 127, 127, 127};
  uint8_t flags = 0;  // byte 19
  unsigned tmapb_time = 0;
};

struct HardwareMemory {
  std::optional<StoredControllerOptions> options;
  std::optional<StoredExtraOptions> extra;
  std::map<int, StoredInput> inputs;  // by number
  std::map<int, kavrin::TOutOpt> outputs;
  std::map<int, bool> output_exists;
  std::map<int, kavrin::TOutGroupOpt> groups;
  std::map<int, StoredReader> readers;
  std::map<int, StoredChannel> channels;
  std::map<int, kavrin::TOutformulaData> output_formulas;  // by Addr
  std::map<int, StoredLogicFormula> logic_formulas;        // by Addr
  std::map<unsigned, kcmd::InterlockEncoding> interlocks;  // by index
  std::array<uint64_t, kcmd::kInterlockCardSlots> interlock_cards{};
  bool long_interlock_cards = false;
  std::array<uint32_t, kcmd::kPinSlots> pins{};
  bool long_pins = false;
  std::map<int, StoredPartition> partitions;
  std::map<int, StoredPartitionOutput> partition_outputs;
  std::map<int, StoredIndicationModule> indication_modules;
  std::map<uint64_t, kcmd::OpsPartitionSets> ops_users;  // by code
  std::optional<StoredAntiPassback> anti_passback;
  std::map<unsigned, uint64_t> zone_sets;  // zone number → controller set
  unsigned hardware_parts_done = 0;        // commands 35 received

  HardwareMemory() {
    interlock_cards.fill(0xFFFFFFFFFFFFull);
    pins.fill(0xFFFFFFFFu);
  }
};

// True for the command codes (and extended sub-codes) this memory parses.
bool IsHardwareCommand(std::span<const uint8_t> command);

// Parses one hardware command for a controller of `type` and keeps it;
// returns the fault, empty when it was taken.
std::string ApplyHardwareCommand(std::span<const uint8_t> command, int type,
                                 HardwareMemory& memory);

}  // namespace tarvo::sim
