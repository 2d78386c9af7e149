#pragma once
// A plain copy of everything the hardware and automation commands of one
// controller are built from, taken under the configuration lock and the
// network's state lock, so the commands are encoded with no lock held.

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/config/site_lists.h"
#include "driver/model/qm_device.h"
#include "driver/model/qm_net.h"
#include "kavrin/records.h"

namespace kavrin {

struct DoorSnapshot {
  TDoorOpt2 opt{};
  int16_t entry_reader = 0;  // reader addresses; 0 = none
  int16_t exit_reader = 0;
  int16_t entry_zone = 0;  // anti-passback zones; 0 = none
  int16_t exit_zone = 0;
};

struct ReaderSnapshot {
  TReaderOpt2 opt{};
  bool qn_control_reader = false;  // arms and disarms through the network controller
};

struct ControllerSnapshot {
  NetworkProperties network;
  bool network_has_master = false;  // an Ethernet sub-network carried by a network controller
  ControllerOptions options;
  bool two_way_passage = false;
  bool apb_err = false;
  ApbAssignment apb;

  std::vector<DoorSnapshot> doors;      // in door order
  std::vector<ReaderSnapshot> readers;  // ascending addresses
  std::vector<TInputOpt2> inputs;       // lists in the order the host first named each
  std::vector<TOutOpt> outs;
  std::vector<TOutGroupOpt> groups;
  std::vector<TPartOpt2> partitions;
  std::vector<TPCNOpt2> partition_outputs;
  std::vector<TIndModuleOpt> indication_modules;

  std::vector<config::TInterlock> interlocks;
  std::vector<config::TOutFormula> out_formulas;
  std::vector<config::TLogFormula> log_formulas;
  std::vector<config::TPinCode> pin_codes;
  std::vector<config::TOPSGroup> ops_groups;  // the groups that mention the controller
  std::bitset<128> ia_blocks;
  // The network's anti-passback zones with their global indices and
  // controller sets.
  std::vector<config::TAPBZone> network_zones;
};

// The controller `qm_addr` of `net`, or none. Takes `config_lock` (the
// driver's configuration lock), then the network's state lock.
std::optional<ControllerSnapshot> SnapshotController(TQMNet& net, std::mutex& config_lock,
                                                     int16_t qm_addr);

}  // namespace kavrin
