// The host's queries of a whole network: device states, counters, zones.
// The answers come back as ordinary messages of the event road.

#include "driver/base/guard.h"
#include "driver/command/hardware_commands.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

com::HRESULT Query(const TTarvoSCA& driver, const char* name, int16_t net_addr,
                   NetworkQuery query) {
  return Guarded(name, [&] {
    if (const com::ComPtr<TQMNet> net = driver.network_list()->ByAddr(net_addr))
      net->SendQuery(query);
  });
}

}  // namespace

com::HRESULT TTarvoSCA::QueryDevStates(int16_t AQMNetAddr) {
  return Query(*this, "TTarvoSCA.QueryDevStates", AQMNetAddr, NetworkQuery::DeviceStates);
}

com::HRESULT TTarvoSCA::QueryCounters(int16_t AQMNetAddr) {
  return Query(*this, "TTarvoSCA.QueryCounters", AQMNetAddr, NetworkQuery::Counters);
}

com::HRESULT TTarvoSCA::QueryZonesStates(int16_t AQMNetAddr) {
  return Query(*this, "TTarvoSCA.QueryZonesStates", AQMNetAddr, NetworkQuery::ZoneStates);
}

// The arrays are constants of the library, so the host may keep the pointer.
com::HRESULT TTarvoSCA::GetSupportedHWVersions(int16_t hwType, const int32_t** PVersions,
                                               int32_t* ACount) {
  if (PVersions) *PVersions = nullptr;
  if (ACount) *ACount = 0;
  return Guarded("TTarvoSCA.GetSupportedHWVersions", [&] {
    const auto versions = command::SupportedHardwareVersions(hwType);
    if (versions.empty()) return;
    if (PVersions) *PVersions = versions.data();
    if (ACount) *ACount = static_cast<int32_t>(versions.size());
  });
}

}  // namespace kavrin
