#pragma once
// A plain copy of everything the hardware, automation and anti-passback
// commands of one controller are built from. The model copies it under its
// locks; the builders then encode it without touching the model, so a large
// site is prepared without holding any lock.
//
// Records are the host's records as stored (normalised when stored); the
// builders read only the fields named in each comment.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kavrin/records.h"

namespace kavrin::command {

// 256 bits, bit (n − 1) for zone, partition or output n.
using Bits256 = std::array<uint64_t, 4>;

constexpr bool TestBit(const Bits256& bits, unsigned index) {
  return index < 256 && ((bits[index / 64] >> (index % 64)) & 1u) != 0;
}
constexpr void SetBit(Bits256& bits, unsigned index) {
  if (index < 256) bits[index / 64] |= uint64_t{1} << (index % 64);
}
constexpr bool AnyBit(const Bits256& bits) { return (bits[0] | bits[1] | bits[2] | bits[3]) != 0; }

// A reader with what the network derives for it.
struct ReaderSnapshot {
  TReaderOpt2 options{};  // Addr 1 … 4, ParentDoor = the Addr of its door
  bool qn_control_reader = false;
};

// A security partition: TPartOpt fields, and the 256-bit zone set that
// controllers of type 10 receive.
struct PartitionSnapshot {
  TPartOpt options{};  // Addr 1 … 8 (1 … 255 on type 10)
  Bits256 zone_set{};
};

// A partition-controlled output.
struct PartitionOutputSnapshot {
  TPCNOpt options{};  // Addr 1 … 8
  Bits256 zone_set{};
};

// One anti-passback zone slot of the controller (zones 1 … 4).
struct ApbZoneSlot {
  uint16_t number = 0;         // 0: no zone
  uint8_t global_index = 255;  // 255: none
  // Bit a for controller a of the network in the zone (bit 0: another
  // network shares it); empty when the number names no zone of the network.
  uint64_t controller_set = 0;
};

// Arm and disarm partition sets one OPS group gives on this controller.
struct OpsPartitionSets {
  Bits256 arm{};
  Bits256 disarm{};  // a subset of arm
};

struct ControllerSnapshot {
  // --- Identity and capabilities
  uint16_t address = 1;  // 1 … 63
  int type = 0;          // QMTypes
  int version = 0;       // firmware Version
  // TQMDeviceOpt3 as stored: BaseType holds the memory type 0 … 7 (its low
  // byte); the capability bits of its high byte are kept apart below.
  TQMDeviceOpt3 options{};
  uint8_t capability_bits = 0;  // bits 0 … 2
  bool two_way_passage = false;
  bool four_zone_capable = false;  // recorded with the zone assignment

  // --- Subdevices, each in the host's list order
  std::vector<TDoorOpt2> doors;  // DoorType 3 door, 4 gate, 22 turnstile; Addr
  std::vector<ReaderSnapshot> readers;
  std::vector<TInputOpt2> inputs;    // Addr 1 … 21 (1 … 255 on type 10)
  std::vector<TOutOpt> outputs;      // Addr 1 … 18
  std::vector<TOutGroupOpt> groups;  // Addr 1 … 12
  std::vector<TOutformulaData> output_formulas;
  std::vector<TLogformulaData> logic_formulas;
  std::vector<TInterlockData> interlocks;
  std::vector<TPincodeData> pin_codes;
  std::vector<PartitionSnapshot> partitions;
  std::vector<PartitionOutputSnapshot> partition_outputs;
  std::vector<TIndModuleOpt> indication_modules;  // Addr 1 … 3

  // --- Anti-passback assignment
  std::array<ApbZoneSlot, 4> zones{};
  std::array<uint8_t, 4> channel_flags{};

  // --- OPS groups this controller has: group id → its partition sets here
  std::unordered_map<int32_t, OpsPartitionSets> ops_groups;
};

// Site cards by PassID, built once per snapshot of the site; interlocks of
// card class refer to cards this way.
using CardsByPassId = std::unordered_map<int32_t, uint64_t>;

// What the network and the driver add to every controller's commands.
struct NetworkSnapshot {
  bool use_sites = false;                // the driver's UseSites
  bool check_apb_fault = true;           // the network's CheckAPBFault
  bool enhanced_apb = false;             // the network's EnhancedAPB
  bool long_card_capable = false;        // the network has the long-card capability
  const CardsByPassId* cards = nullptr;  // null: no site cards
};

}  // namespace kavrin::command
