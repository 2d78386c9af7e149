#pragma once
// The hardware part of an initialization for one controller: controller
// options (28, 36), inputs (22, or 71 sub-code 16 on type 10), outputs (33),
// output groups (34), readers (23) and passage channels (27), followed by the
// automation commands (automation_commands.h) and 35. Everything is read
// from a ControllerSnapshot; nothing here touches the model.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/command/command_block.h"
#include "driver/command/command_packet.h"
#include "driver/command/controller_snapshot.h"

namespace kavrin::command {

// Lines for the diagnostic log, written by the caller (this layer has no log).
using PreparationLog = std::vector<std::string>;

// --- Capabilities

// Version ≥ 290, or type 4, 5, 7 or 10.
bool NewConfigurationFormat(int type, int version);
// Version ≥ 292, or type 4, 5, 7, 8 or 10.
bool NewOptionFormat(int type, int version);
// Type 7 or 10; or type 0 … 3 with Version ≥ 580 and capability bit 0.
bool OpsUserCapable(int type, int version, uint8_t capability_bits);
bool OpsUserCapable(const ControllerSnapshot& controller);
// The network has the long-card capability and the controller's CodeSize is 6.
bool LongCodes(const NetworkSnapshot& network, const ControllerSnapshot& controller);

// False for type 3 and without doors; true when the first door is a
// turnstile; else exactly one door with two readers of that door, one with
// ReaderRole and one without.
bool TwoWayPassage(int type, std::span<const TDoorOpt2> doors,
                   std::span<const ReaderSnapshot> readers);

// The BaseType memory table has entries 0 … 5; 6 and 7 are sent as given
// and get no capacity.
inline constexpr int64_t kNoCapacity = -1;
// Events the controller's buffer holds beside its cards; kNoCapacity when
// the cards leave fewer than 20 or no table applies. 64-bit throughout: card
// counts times card sizes pass 32 bits.
int64_t EventBufferCapacity(const ControllerSnapshot& controller);

// --- Passage channels

// What lies on one of the four channels: door index in the snapshot's list
// (−1: none) and whether it is a turnstile's exit side.
struct ChannelUse {
  int door = -1;
  bool exit_side = false;
};
std::array<ChannelUse, 4> ChannelLayout(std::span<const TDoorOpt2> doors);

// 0x40 + (address − 1) for a reader, 31 without one.
uint8_t ReaderCode(const ReaderSnapshot* reader);

// --- Single commands

// Command 28.
CommandString BuildControllerOptions(const ControllerSnapshot& controller,
                                     const NetworkSnapshot& network);
// Command 36; empty for types 4, 5 and 8, which take none.
CommandString BuildControllerExtraOptions(const ControllerSnapshot& controller);
// Command 22 for input `number` (1 … 21); null sends the missing-input form.
CommandString BuildInputOptions(uint16_t address, int number, const TInputOpt2* input);
// Extended sub-code 16 (type 10) for an existing input 1 … 255.
CommandString BuildInputOptionsExtended(uint16_t address, const TInputOpt2& input);
// Command 33 for output `number`; null: the output does not exist.
CommandString BuildOutputOptions(uint16_t address, int number, const TOutOpt* output);
// Command 34 for group `number` (1 … 12); null: the group does not exist.
CommandString BuildOutputGroupOptions(uint16_t address, int number, const TOutGroupOpt* group);
// Command 23 for reader slot `number` (1 … 4); null sends the empty form.
// The old format never sets the QN-control-reader bit.
CommandString BuildReaderOptions(uint16_t address, int number, const ReaderSnapshot* reader,
                                 bool old_format);

// One side of a door on a channel, for command 27.
struct ChannelSide {
  const TDoorOpt2* door = nullptr;  // null: the disabled form
  bool exit_side = false;           // a turnstile's second channel
  const ReaderSnapshot* entry_reader = nullptr;
  const ReaderSnapshot* exit_reader = nullptr;
};
// Command 27 for `channel` 1 … 4. The old format carries no reader codes,
// no alarm, monitoring, control-unit and counter flags, and marks a
// turnstile's exit channel as an entry side too.
CommandString BuildPassageChannelOptions(uint16_t address, int channel, const ChannelSide& side,
                                         bool old_format);

// --- Sequences

// Commands 28 and 36.
void PrepareControllerOptions(const ControllerSnapshot& controller, const NetworkSnapshot& network,
                              CommandBlock& out);
// Commands 22, 33, 34 as the controller's type takes them.
void PrepareInputsOutputs(const ControllerSnapshot& controller, CommandBlock& out);
// Commands 23 then 27 (new format) or 27, 27, 23, 23 (old format).
void PrepareReadersAndChannels(const ControllerSnapshot& controller, bool old_format,
                               CommandBlock& out);
// The whole hardware part of one controller, in the order its type takes.
void PrepareHardware(const ControllerSnapshot& controller, const NetworkSnapshot& network,
                     CommandBlock& out, PreparationLog& log);

// --- Supported firmware

// The firmware versions the driver supports for a hardware type (HW_Type);
// empty for an unknown type. The arrays live as long as the library.
std::span<const int32_t> SupportedHardwareVersions(int hardware_type);

}  // namespace kavrin::command
