#pragma once
// The controller, door and reader option members: normalization of the
// host's records (pure) and the replacement of a whole kind of object on
// every network of a site.
//
// A replacement builds every new object first, without any lock, then swaps
// the lists of one network in under that network's state lock; the old
// objects are released after the lock is dropped (a host may still hold
// them, and they stay valid).

#include <cstdint>
#include <string>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/model/qm_device.h"
#include "kavrin/records.h"

namespace kavrin {

class NetworkList;

// ---------------------------------------------------------------- normalization

// Every generation of the controller record widened to the newest one; the
// fields an older generation lacks keep the values a controller starts with.
TQMDeviceOpt3 WidenControllerRecord(const TQMDeviceOpt& r);
TQMDeviceOpt3 WidenControllerRecord(const TQMDeviceOpt2& r);
inline TQMDeviceOpt3 WidenControllerRecord(const TQMDeviceOpt3& r) { return r; }

// Which generation a record came from: what it carries decides the enabled
// flag, the capability bits and the init error status.
enum class ControllerRecordKind { Opt1, Opt2, Opt3 };

ControllerOptions NormalizeControllerRecord(TQMDeviceOpt3 r, ControllerRecordKind kind,
                                            bool network_enabled);

TDoorOpt2 WidenDoorRecord(const TDoorOpt& r);
inline TDoorOpt2 WidenDoorRecord(const TDoorOpt2& r) { return r; }
TDoorOpt2 NormalizeDoorRecord(TDoorOpt2 r);

// The first generation gets the values a reader starts with for the fields
// it lacks (GreenLedOut and RedLedOut 31, the others 0).
TReaderOpt2 WidenReaderRecord(const TReaderOpt& r);
inline TReaderOpt2 WidenReaderRecord(const TReaderOpt2& r) { return r; }
// `qm_type` is the controller's model (tpKA2 takes partitions up to 255).
TReaderOpt2 NormalizeReaderRecord(TReaderOpt2 r, int16_t qm_type);

// Two-way passage: false for a tpGrande4 and without doors; true when the
// first door is a turnstile; else true exactly for one door with two readers
// of parent door 1, one in each role.
bool TwoWayPassage(int16_t qm_type, const TDoors::Items& doors, const TReaders::Items& readers);

// ---------------------------------------------------------------- replacement

// `member` names the interface member in log lines ("TTarvoSCA.ChangeDoors").
// Records whose keys do not fit are skipped and logged; a later record with
// the same key overwrites the earlier one.
template <class Record>
void ReplaceControllers(NetworkList& networks, const HostArray<Record>& records,
                        const char* member);
template <class Record>
void ReplaceDoors(NetworkList& networks, const HostArray<Record>& records, const char* member);
template <class Record>
void ReplaceReaders(NetworkList& networks, const HostArray<Record>& records, const char* member);

}  // namespace kavrin
