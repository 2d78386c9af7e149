#pragma once
// Automation, partition and zone commands of one controller: output formulas
// (19, 18), logic formulas (84), interlock card lists (85), pin codes (87),
// interlocks (21, 20), partitions (71 sub-codes 1, 17, 18), partition-
// controlled outputs (2, 22), indication modules (3, 4), OPS users (7, 9, 19,
// 8) and anti-passback zones (42, 46). Read from a ControllerSnapshot only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/command/command_block.h"
#include "driver/command/command_packet.h"
#include "driver/command/controller_snapshot.h"
#include "driver/command/hardware_commands.h"

namespace kavrin::command {

// --- Formulas

// Logic formula numbers 0 and 128 would encode the delete-all form.
inline constexpr int kMaxFormulaAddr = 127;

CommandString BuildDeleteAllOutputFormulas(uint16_t address);                        // 19
CommandString BuildOutputFormula(uint16_t address, const TOutformulaData& formula);  // 18
CommandString BuildDeleteAllLogicFormulas(uint16_t address);  // 84, byte 7 = 127
CommandString BuildLogicFormula(uint16_t address, const TLogformulaData& formula,
                                std::span<const TLogformulaData> all);  // 84
// Code of one logic-formula input (127: none); `all` resolves controller
// sources that name a formula by its ID.
unsigned LogicSourceCode(int address, int type, int parameter,
                         std::span<const TLogformulaData> all);

void PrepareOutputFormulas(const ControllerSnapshot& c, CommandBlock& out);
void PrepareLogicFormulas(const ControllerSnapshot& c, CommandBlock& out);

// --- Interlock cards and pin codes

inline constexpr size_t kInterlockCardSlots = 48;
inline constexpr size_t kPinSlots = 16;

// The cards interlocks of card class refer to, in list order, and for each
// interlock of the snapshot its card's position (nothing: not a card
// interlock, or its card has no position to send).
struct InterlockCards {
  std::vector<uint64_t> cards;                    // at most kInterlockCardSlots
  std::vector<std::optional<unsigned>> position;  // per interlock
  std::vector<bool> card_missing;                 // per interlock: not found or past 48
};
InterlockCards CollectInterlockCards(const ControllerSnapshot& c, const NetworkSnapshot& n);

// Command 85 for group g (0 … 11) of four cards; empty positions all ones.
CommandString BuildInterlockCardList(uint16_t address, unsigned group,
                                     std::span<const uint64_t> cards, bool long_codes);
void PrepareInterlockCardLists(const ControllerSnapshot& c, const NetworkSnapshot& n,
                               CommandBlock& out);

// Command 87 for group g (0 … 3) of the 16 slots.
CommandString BuildPinCodes(uint16_t address, unsigned group,
                            const std::array<uint32_t, kPinSlots>& slots, bool long_codes);
void PreparePinCodes(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out,
                     PreparationLog& log);

// --- Interlocks

// Interlock indexes are 11 bits in command 20.
inline constexpr unsigned kMaxInterlocks = 2048;

// What one interlock becomes in command 20.
struct InterlockEncoding {
  unsigned source_number = 0;
  unsigned source_kind = 0;
  unsigned event = 0;
  unsigned dest_number = 0;
  unsigned dest_kind = 0;
  unsigned action = 0;
  unsigned parameter = 0;
  unsigned condition = 127;  // formula Addr − 1, plus 0x80 when inverted
  bool has_condition = false;
  bool inverted = false;
};

// Source and destination classes; nothing when the pair has none.
std::optional<int> InterlockSourceClass(int source_type, int msg_id);
std::optional<int> InterlockDestinationClass(int dest_type, int action);

// The encoding of interlock `index` of the snapshot when it applies (card
// positions from CollectInterlockCards); nothing when it does not.
std::optional<InterlockEncoding> EncodeInterlock(const ControllerSnapshot& c, size_t index,
                                                 const InterlockCards& cards);
// The same with the controller's channel layout worked out once by the caller.
std::optional<InterlockEncoding> EncodeInterlock(const ControllerSnapshot& c, size_t index,
                                                 const InterlockCards& cards,
                                                 const std::array<ChannelUse, 4>& layout);

CommandString BuildDeleteAllInterlocks(uint16_t address);  // 21
CommandString BuildInterlock(uint16_t address, unsigned index, const InterlockEncoding& e);
// Command 21, then one command 20 per interlock that applies.
void PrepareInterlocks(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out,
                       PreparationLog& log);

// --- Partitions, partition outputs, indication modules

CommandString BuildPartition(uint16_t address, int number, const PartitionSnapshot* p);  // 1
CommandString BuildPartitionExtended(uint16_t address, const PartitionSnapshot& p);      // 17
CommandString BuildPartitionZones(uint16_t address, const PartitionSnapshot& p);         // 18
CommandString BuildPartitionOutput(uint16_t address, int number,
                                   const PartitionOutputSnapshot* o);  // 2
CommandString BuildPartitionOutputExtended(uint16_t address,
                                           const PartitionOutputSnapshot& o);               // 22
CommandString BuildIndicationModule(uint16_t address, int number, const TIndModuleOpt* m);  // 3

void PreparePartitions(const ControllerSnapshot& c, CommandBlock& out);
void PreparePartitionOutputs(const ControllerSnapshot& c, CommandBlock& out);
void PrepareIndicationModules(const ControllerSnapshot& c, CommandBlock& out);

// --- OPS users

// Adds one group item's partition: partitions 1 … 255 only, disarm only
// with arm.
void GrantOpsPartition(OpsPartitionSets& sets, int part_addr, bool can_arm, bool can_disarm);
// The partitions 1 … 255 a group's items grant on one controller.
OpsPartitionSets OpsSetsOf(std::span<const TOPSGroupItemData> items, int32_t group_id,
                           int16_t network, int16_t controller);

CommandString BuildOpsUser(uint16_t address, uint64_t card, const OpsPartitionSets& sets);  // 9
CommandString BuildOpsUserExtended(uint16_t address, uint64_t card,
                                   const OpsPartitionSets& sets);   // 19
CommandString BuildDeleteOpsUser(uint16_t address, uint64_t card);  // 8
// Sub-code 7, then sub-code 9 or 19 per user whose group the controller has.
void PrepareOpsUsers(const ControllerSnapshot& c, std::span<const TOPSUserData> users,
                     CommandBlock& out);

// --- Anti-passback zones

CommandString BuildAntiPassbackZones(const ControllerSnapshot& c, const NetworkSnapshot& n);  // 42
CommandString BuildZoneControllerSet(uint16_t address, const ApbZoneSlot& zone);              // 46
// Command 42, then 46 for zones 1 and 2 (and 3, 4 when 4-zone capable).
void PrepareAntiPassback(const ControllerSnapshot& c, const NetworkSnapshot& n, CommandBlock& out);

}  // namespace kavrin::command
