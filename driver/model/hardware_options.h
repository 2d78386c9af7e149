#pragma once
// The hardware option members beyond controllers, doors and readers:
// inputs, outputs and output groups; partitions, partition-controlled
// outputs and indication modules; anti-passback zones. Normalization is pure;
// each replacement builds every new list aside without a lock, then swaps
// the lists in under the driver's configuration lock and, network by
// network, the network's state lock. What is replaced is released after the
// locks are dropped.

#include <cstdint>
#include <mutex>

#include "driver/base/host_array.h"
#include "driver/config/driver_config.h"
#include "driver/model/qm_device.h"
#include "kavrin/records.h"

namespace kavrin {

class NetworkList;

// ---------------------------------------------------------------- normalization

// The first input generation: the options it lacks stay 0.
TInputOpt2 WidenInputRecord(const TInputOpt& r);
inline TInputOpt2 WidenInputRecord(const TInputOpt2& r) { return r; }
TInputOpt2 NormalizeInputRecord(TInputOpt2 r);
TOutGroupOpt NormalizeGroupRecord(TOutGroupOpt r);

// Highest input address: 21, or 255 for the second generation on a tpKA2.
int16_t MaxInputAddr(int16_t qm_type, bool second_generation);
inline constexpr int16_t kMaxOutputAddr = 18;
inline constexpr int16_t kMaxGroupAddr = 12;
// Highest partition address: 8, or 255 on a tpKA2.
int16_t MaxPartitionAddr(int16_t qm_type);
inline constexpr int16_t kMaxPartitionOutputAddr = 8;
// Indication modules 1 ... 3: the ones a controller receives.
inline constexpr int16_t kMaxIndicationModuleAddr = 3;
// Zone numbers fit the 14 bits their command carries.
inline constexpr int16_t kMaxApbZoneNo = 16383;

// Partitions: the first generation's 15 zone bits go to the low word of the
// zone set and its Doors keep 4 bits; the second generation's set loses bit
// 255 and its Doors become 0. Both keep the low 16 bits of the pin codes.
TPartOpt2 NormalizePartRecord(const TPartOpt& r);
TPartOpt2 NormalizePartRecord(TPartOpt2 r);
// Partition-controlled outputs, the same way; `qm_type` decides the range of
// ControlOutNo (1 ... 256 on a tpKA2, whose command carries it, else 1 ... 30).
TPCNOpt2 NormalizePCNRecord(const TPCNOpt& r, int16_t qm_type);
TPCNOpt2 NormalizePCNRecord(TPCNOpt2 r, int16_t qm_type);

// ---------------------------------------------------------------- replacement

// ChangeInpOutOptions (TInputOpt) and ChangeInpOutOptions2 (TInputOpt2).
// An input, output or group that keeps its address keeps the state the
// controller last reported.
template <class InputRecord>
void ReplaceInputsOutputs(NetworkList& networks, std::mutex& config_lock,
                          const HostArray<InputRecord>& inputs, const HostArray<TOutOpt>& outs,
                          const HostArray<TOutGroupOpt>& groups, const char* member);

// ChangeOPSOptions (with modules) and ChangeOPSOptions2 (`modules` null: the
// modules are cleared).
template <class PartRecord, class PCNRecord>
void ReplaceOPSOptions(NetworkList& networks, std::mutex& config_lock,
                       const HostArray<PartRecord>& parts, const HostArray<PCNRecord>& pcn_outs,
                       const HostArray<TIndModuleOpt>* modules, const char* member);

// ChangeAPBZones: reloads the driver's zones and derives the whole
// arrangement (apb_assignment.h) under the configuration lock.
void ReplaceAPBZones(NetworkList& networks, config::DriverConfig& config,
                     const HostArray<TAPBZoneData>& zones, const char* member);

}  // namespace kavrin
