// The configuration members of the driver object.

#include "driver/base/guard.h"
#include "driver/config/driver_config.h"
#include "driver/model/site_slots.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {

// Every host array is wrapped as a HostArray inside Guarded under the member's name; then
// ReplaceConfiguration receives config_, the arrays, the network list's UseSites() flag and
// CardSizeCode(), and one view of the site's slots taken for this call.
com::HRESULT TTarvoSCA::ChangeConfig(const void* pAL, int32_t ALItemCount, const void* pTB,
                                     int32_t TZItemCount, const void* pHolidays,
                                     int32_t HolidayCount, const void* pCards, int32_t CardCount,
                                     const void* pPersProfiles, int32_t PPItemCount) {
  return Guarded("TTarvoSCA.ChangeConfig", [&] {
    // Every array is checked before anything is replaced.
    const config::ConfigArrays arrays{
        HostArray<TAccLevItemData>(pAL, ALItemCount, "pAL"),
        HostArray<TTimeIntervalData>(pTB, TZItemCount, "pTB"),
        HostArray<THolidayData>(pHolidays, HolidayCount, "pHolidays"),
        HostArray<TCardData>(pCards, CardCount, "pCards"),
        HostArray<TPPItemData>(pPersProfiles, PPItemCount, "pPersProfiles"),
    };
    // The subsets go to the networks and controllers the site holds now.
    const SiteConfigSlots site(*network_list());
    // site.view() comes from the local `site`, which outlives this call, so the view stays valid
    // for the whole replacement.
    config::ReplaceConfiguration(
        config_, arrays, {network_list()->UseSites(), network_list()->CardSizeCode()}, site.view());
  });
}

// The slot snapshot is built before config_.mutex is taken; then, under the lock, the optional
// change runs on that same view and the subsets are derived from the access levels and time
// blocks. An empty function skips the change step, and the order lets DeriveSubsets see what the
// change did.
void TTarvoSCA::DeriveConfigSubsets(const std::function<void(config::SiteView)>& change) {
  const SiteConfigSlots site(*network_list());
  std::lock_guard lock(config_.mutex);
  if (change) change(site.view());
  config::DeriveSubsets(config_.access_levels, config_.time_blocks, site.view());
}

com::HRESULT TTarvoSCA::ChangeIABlocks(const void* ABlocks, int32_t ACount) {
  return Guarded("TTarvoSCA.ChangeIABlocks", [&] {
    const HostArray<TIABlockData> blocks(ABlocks, ACount, "ABlocks");
    // The blocks are distributed through the change callback, so distribution and the later subset
    // derivation happen under one hold of config_.mutex.
    DeriveConfigSubsets([&](config::SiteView site) { config::DistributeIABlocks(blocks, site); });
  });
}

}  // namespace kavrin
