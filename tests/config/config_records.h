#pragma once
// Configuration records as the host hands them over, for this area's tests.

#include <cstdint>
#include <vector>

#include "driver/base/host_array.h"
#include "kavrin/records.h"

namespace config_test {

// The host's view of `v`: its address and count, named `what` in warnings.
template <class R>
kavrin::HostArray<R> Array(const std::vector<R>& v, const char* what = "p") {
  return kavrin::HostArray<R>(v.data(), static_cast<int32_t>(v.size()), what);
}

// Reader `rdr` of controller (net, qm) in access level `level`, through time
// block `tb`.
inline kavrin::TAccLevItemData Item(int16_t level, int16_t rdr, int16_t net, int16_t qm,
                                    int16_t tb) {
  kavrin::TAccLevItemData d{};
  d.Number = level;
  d.RdrAddr = rdr;
  d.QMNetAddr = net;
  d.QMAddr = qm;
  d.TimeBlockNo = tb;
  return d;
}

}  // namespace config_test
