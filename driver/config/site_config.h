#pragma once
// The configuration each network and each controller holds, and how it is
// derived from the driver-level containers.
//
// Networks and controllers own a NetworkConfig and a ControllerConfig; the
// functions here reach them through a SiteView, a plain list of the site's
// networks with their controllers, so they work without the model objects.

#include <bitset>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/config/access_levels.h"
#include "driver/config/schedules.h"
#include "driver/config/site_lists.h"

namespace kavrin::config {

using NumberSet = std::set<int16_t>;

struct ControllerConfig {
  // For every level with items for this controller, a level holding only
  // those items; and the blocks those levels use plus the intrusion-alarm
  // blocks that apply here.
  TAccessLevels AccessLevels;
  NumberSet TimeBlocks;
  // The two above as they were before the last derivation.
  TAccessLevels PrevAccLevels;
  NumberSet PrevTimeBlocks;
  // Change lists of an incremental update.
  NumberSet UpdAccLevels;
  NumberSet AddedAccLevels;
  NumberSet AddedTimeBlocks;

  TInterlocks Interlocks;
  TOutFormulas OutFormulas;
  TLogFormulas LogFormulas;
  TPinCodes PinCodes;
  // Copies of the intrusion-alarm groups that mention this controller.
  std::vector<TOPSGroup> OPSGroups;
  // Time blocks 1 ... 127 marked for intrusion-alarm use on this controller.
  std::bitset<128> IABlocks;
};

struct NetworkConfig {
  NumberSet AccessLevels;  // numbers of the levels with items on this network
  NumberSet TimeBlocks;    // numbers of the blocks used on this network
  TAPBZones APBZones;
  // The network controller's own intrusion-alarm tables.
  TQNPartItems PartItems;
  TQNControlReaders ControlReaders;
  TQNPartGroups PartGroups;
  TQNPCNOuts PCNOuts;
  TQNIndControlDevs IndControlDevs;
};

struct ControllerSlot {
  int16_t addr = 0;
  // Supports the new configuration format (decided by the controller model).
  bool new_format = false;
  ControllerConfig* config = nullptr;
};

struct NetworkSlot {
  int16_t addr = 0;
  NetworkConfig* config = nullptr;
  std::vector<ControllerSlot> controllers;
};

using SiteView = std::span<const NetworkSlot>;

// Derives the per-network and per-controller subsets after a load of access
// levels and time blocks, in one pass over the level items: every network's
// numbers are rebuilt, every controller's levels and blocks move to Prev…
// and are rebuilt. Items of unknown networks or controllers are skipped.
void DeriveSubsets(const TAccessLevels& levels, const TTimeBlocks& blocks, SiteView site);

// Told of every record left out: which array, its position and why.
using SkippedRecord = std::function<void(const char* array, size_t index, const std::string& why)>;

// Clears the interlocks, formulas and PIN codes of every controller, then
// gives each record to the controller it names. Records naming an unknown
// controller, and those the lists do not keep, go to `skipped` (if given).
void DistributeControllerLists(const HostArray<TInterlockData>& interlocks,
                               const HostArray<TOutformulaData>& out_formulas,
                               const HostArray<TLogformulaData>& log_formulas,
                               const HostArray<TPincodeData>& pin_codes, SiteView site,
                               const SkippedRecord& skipped = {});

// Empties every controller's intrusion-alarm block set, then adds each
// record's block (1 ... 127) to the controller it names (records naming an
// unknown controller are dropped).
void DistributeIABlocks(const HostArray<TIABlockData>& blocks, SiteView site);

// Gives every controller copies of the groups that mention it.
void DistributeOPSGroups(const TOPSGroups& groups, SiteView site);

}  // namespace kavrin::config
