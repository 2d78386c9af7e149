#pragma once
// The driver object's configuration store: the access-control containers the
// host hands over, the change-tracking sets of incremental updates, and the
// two locks that guard them.
//
// Lock order: the command-list lock (elsewhere), then `mutex` (the
// configuration lock), then the card lock inside `cards`/`ops_users`. The
// card lock is held only to swap a version in or take a snapshot, so event
// decoding never waits for a load: loads build the new version outside all
// locks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/config/access_levels.h"
#include "driver/config/cards.h"
#include "driver/config/compare.h"
#include "driver/config/schedules.h"
#include "driver/config/site_config.h"
#include "driver/config/site_lists.h"

namespace kavrin::config {

// Filled while a new configuration is compared with the previous one and
// emptied once the resulting commands are prepared.
struct ChangeSets {
  NumberSet ChangedTimeBlocks;
  NumberSet DeletedTimeBlocks;
  std::set<int32_t> ChangedProfiles;
  // Deletion containers use the card size of the cards they track, so two
  // deleted long numbers never merge into one.
  TCards DeletedCards;
  TOPSUsers ChangedOPSUsers;
  TOPSUsers DeletedOPSUsers;
  NumberSet DeletedAccLevels;
  std::vector<TAccessLevel> ChangedAccLevels;
  bool HolidaysChanged = false;

  // Empties every set; the card containers take the sizes of the current
  // cards and intrusion-alarm users.
  void Clear(CardSize cards_size, CardSize ops_users_size);
};

// The host's arrays of a full configuration, already checked.
struct ConfigArrays {
  HostArray<TAccLevItemData> access_levels;
  HostArray<TTimeIntervalData> time_intervals;
  HostArray<THolidayData> holidays;
  HostArray<TCardData> cards;
  HostArray<TPPItemData> profiles;
};

// How card numbers are keyed: the driver's UseSites and card-size code.
struct CardSettings {
  bool use_sites = true;
  int16_t card_size_code = 3;
};

struct DriverConfig {
  std::mutex mutex;  // the configuration lock: guards everything but the two stores

  THolidays holidays;
  TTimeBlocks time_blocks;
  TAccessLevels access_levels;
  TPersonalProfiles profiles;
  TAPBZones apb_zones;
  TOPSGroups ops_groups;
  ChangeSets changes;

  // Read by event decoding on the link threads: immutable versions.
  SnapshotStore<TCards> cards;
  SnapshotStore<TOPSUsers> ops_users;

  // "Now" for the date rules of the comparisons; tests replace it.
  Clock clock = SystemNow;
};

// Replaces holidays, time blocks, access levels, cards and personal profiles
// with the arrays' content, without comparison, then derives the subsets of
// `site`. The new containers are built before any lock is taken, and the old
// ones are freed after the locks are released.
void ReplaceConfiguration(DriverConfig& config, const ConfigArrays& arrays, CardSettings settings,
                          SiteView site);

}  // namespace kavrin::config
