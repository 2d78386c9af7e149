// The driver object's members for controllers, doors, readers and device
// states.

#include <vector>

#include "driver/base/guard.h"
#include "driver/base/host_array.h"
#include "driver/model/controller_online.h"
#include "driver/model/device_options.h"
#include "driver/model/site_states.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

// An option member: reads the host's array of `Record`s and replaces that
// kind of object on every network. The configuration's per-controller share
// lives in the controllers, so it is derived again for what is there now
// (new controllers start with none).
template <class Record>
com::HRESULT ChangeOptions(void (*replace)(NetworkList&, const HostArray<Record>&, const char*),
                           TTarvoSCA& driver, const void* records, int32_t count,
                           const char* array_name, const char* member) {
  // `member` serves both as the guard's name and as the last argument to `replace`. The subsets
  // are derived only after the replacement has finished.
  return Guarded(member, [&] {
    replace(*driver.network_list(), HostArray<Record>(records, count, array_name), member);
    driver.DeriveConfigSubsets();
  });
}

}  // namespace

// `online` is inverted into the offline flag. The host receives every report before any state
// queries go out. The result is true when there were reports or queries were sent; for example, no
// reports but query_states set still gives true.
bool ChangeControllerOnline(TTarvoSCA& driver, TQMNet& net, int16_t qm_addr, bool online) {
  const OnlineChange change = SetControllerOffline(net, qm_addr, !online);
  // No lock is held from here on.
  for (const DevStateReport& r : change.reports)
    driver.Dispatch().NewDevState(r.net, r.qm_addr, r.dev_type, r.dev_addr, r.state, r.zone_state);
  if (change.query_states) net.SendStateQueries(qm_addr);
  return !change.reports.empty() || change.query_states;
}

// The three controller members differ only in the record type read from the host array.
com::HRESULT TTarvoSCA::ChangeQMDevices(const void* pQMDevices, int32_t ACount) {
  return ChangeOptions(ReplaceControllers<TQMDeviceOpt>, *this, pQMDevices, ACount, "pQMDevices",
                       "TTarvoSCA.ChangeQMDevices");
}
com::HRESULT TTarvoSCA::ChangeQMDevices2(const void* pQMDevices, int32_t ACount) {
  return ChangeOptions(ReplaceControllers<TQMDeviceOpt2>, *this, pQMDevices, ACount, "pQMDevices",
                       "TTarvoSCA.ChangeQMDevices2");
}
com::HRESULT TTarvoSCA::ChangeQMDevices3(const void* pQMDevices, int32_t ACount) {
  return ChangeOptions(ReplaceControllers<TQMDeviceOpt3>, *this, pQMDevices, ACount, "pQMDevices",
                       "TTarvoSCA.ChangeQMDevices3");
}

// The two door members differ only in their record type.
com::HRESULT TTarvoSCA::ChangeDoors(const void* pDoors, int32_t ADoorCount) {
  return ChangeOptions(ReplaceDoors<TDoorOpt>, *this, pDoors, ADoorCount, "pDoors",
                       "TTarvoSCA.ChangeDoors");
}
com::HRESULT TTarvoSCA::ChangeDoors2(const void* pDoors, int32_t ADoorCount) {
  return ChangeOptions(ReplaceDoors<TDoorOpt2>, *this, pDoors, ADoorCount, "pDoors",
                       "TTarvoSCA.ChangeDoors2");
}

// The two reader members differ only in their record type.
com::HRESULT TTarvoSCA::ChangeReaders(const void* pReaders, int32_t AReaderCount) {
  return ChangeOptions(ReplaceReaders<TReaderOpt>, *this, pReaders, AReaderCount, "pReaders",
                       "TTarvoSCA.ChangeReaders");
}
com::HRESULT TTarvoSCA::ChangeReaders2(const void* pReaders, int32_t AReaderCount) {
  return ChangeOptions(ReplaceReaders<TReaderOpt2>, *this, pReaders, AReaderCount, "pReaders",
                       "TTarvoSCA.ChangeReaders2");
}

// Result stays 0 for an unknown network; this member reads StateGeneration::First.
com::HRESULT TTarvoSCA::GetDevState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                    int16_t DevType, int16_t* Result) {
  return GuardedResult("TTarvoSCA.GetDevState", Result, int16_t{0}, [&](int16_t& v) {
    if (const auto net = network_list()->ByAddr(QMNetAddr))
      v = ReadDevState(*net, QMAddr, DevAddr, DevType, StateGeneration::First);
  });
}

// Same as GetDevState, but it reads StateGeneration::Second.
com::HRESULT TTarvoSCA::GetDevState2(int16_t AQMNetAddr, int16_t AQMAddr, int16_t AAddr,
                                     int16_t ADevType, int16_t* Result) {
  return GuardedResult("TTarvoSCA.GetDevState2", Result, int16_t{0}, [&](int16_t& v) {
    if (const auto net = network_list()->ByAddr(AQMNetAddr))
      v = ReadDevState(*net, AQMAddr, AAddr, ADevType, StateGeneration::Second);
  });
}

// The last parameter is unnamed and ignored. An unknown network yields no reports, so nothing is
// dispatched.
com::HRESULT TTarvoSCA::ConfirmEvent(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                     int16_t DevType, int16_t) {
  return Guarded("TTarvoSCA.ConfirmEvent", [&] {
    std::vector<DevStateReport> reports;
    if (const auto net = network_list()->ByAddr(QMNetAddr))
      reports = ConfirmDeviceEvents(*net, QMAddr, DevAddr, DevType);
    // No lock is held here.
    for (const DevStateReport& r : reports)
      Dispatch().NewDevState(r.net, r.qm_addr, r.dev_type, r.dev_addr, r.state, r.zone_state);
  });
}

}  // namespace kavrin
