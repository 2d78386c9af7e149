#pragma once
// The network controllers' own intrusion-alarm settings (LoadQNOPSSettings)
// and the test whether a reader arms and disarms through its network
// controller.
//
// Every network's lists are replaced. Records name their network by QNAddr
// or QMNetAddr; a record of an unknown network is skipped. Partitions go to
// the network's TQNParts in record order (a partition whose identifier stays
// keeps its icon state); partition items to TQNPartItems; control readers by
// (controller, reader) with their partition identifiers as given; groups by
// PartGroupID; partition outputs by (controller, output) with their items.
// An indication device is numbered by its QMAddr (0 ... 127), typed
// IndDevType, with IndDevCount entries (at most 64): entry k - 1 comes from
// the item with IndNo k and the others stay 0, so no indicator shifts.

#include <cstdint>
#include <mutex>

#include "driver/base/host_array.h"
#include "kavrin/records.h"

namespace kavrin {

class NetworkList;
class TQMNet;

struct QNOPSArrays {
  HostArray<TQNPartData> parts;
  HostArray<TQNControlReaderData> control_readers;
  HostArray<TQNPartItemData> part_items;
  HostArray<TQNPartGroupItemData> part_group_items;
  HostArray<TQNPCNData> pcn_outs;
  HostArray<TQNPCNItemData> pcn_items;
  HostArray<TQNIndDevData> ind_devs;
  HostArray<TQNIndDevItemData> ind_dev_items;
};

inline constexpr int16_t kMaxIndicationDeviceNo = 127;
inline constexpr int16_t kMaxIndicationEntries = 64;

// Builds every network's lists aside, then swaps them in under the
// configuration lock and each network's state lock.
void LoadQNOPSSettings(NetworkList& networks, std::mutex& config_lock, const QNOPSArrays& arrays,
                       const char* member);

// Whether reader `reader_addr` (1 ... 4, its index + 1) of controller
// `qm_addr` is a control reader of its network controller: on a
// network-controller line the network's own list holds it; on an Ethernet
// sub-network of a network controller its master's list holds it under the
// controller address XOR 0x40. With the configuration lock held.
bool LockedIsQNControlReader(const TQMNet& net, int16_t qm_addr, int16_t reader_addr);

}  // namespace kavrin
