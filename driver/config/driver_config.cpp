#include "driver/config/driver_config.h"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavrin::config {
namespace {

// A full reload frees tens of megabytes in the middle of the heap, which the
// allocator would otherwise keep resident; hand those pages back.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void ChangeSets::Clear(CardSize cards_size, CardSize ops_users_size) {
  ChangedTimeBlocks.clear();
  DeletedTimeBlocks.clear();
  ChangedProfiles.clear();
  DeletedCards = TCards(cards_size);
  ChangedOPSUsers = TOPSUsers(ops_users_size);
  DeletedOPSUsers = TOPSUsers(ops_users_size);
  DeletedAccLevels.clear();
  ChangedAccLevels.clear();
  HolidaysChanged = false;
}

void ReplaceConfiguration(DriverConfig& config, const ConfigArrays& arrays, CardSettings settings,
                          SiteView site) {
  THolidays holidays;
  holidays.Load(arrays.holidays);
  TTimeBlocks blocks;
  blocks.Load(arrays.time_intervals);
  TAccessLevels levels;
  levels.Load(arrays.access_levels);
  auto cards = std::make_shared<TCards>();
  cards->Load(arrays.cards, settings.use_sites, settings.card_size_code);
  TPersonalProfiles profiles;
  profiles.Load(arrays.profiles);

  std::shared_ptr<const TCards> old_cards;
  {
    std::lock_guard lock(config.mutex);
    std::swap(config.holidays, holidays);
    std::swap(config.time_blocks, blocks);
    std::swap(config.access_levels, levels);
    std::swap(config.profiles, profiles);
    old_cards = config.cards.Replace(std::move(cards));
    DeriveSubsets(config.access_levels, config.time_blocks, site);
  }
  // The previous versions go here, outside the locks (a reader may still
  // hold the old cards; they then go with its last reference).
  holidays = {};
  blocks = {};
  levels = {};
  profiles = {};
  const bool old_cards_freed = old_cards.use_count() == 1;
  old_cards.reset();
  if (old_cards_freed) ReturnFreedMemory();
}

}  // namespace kavrin::config
