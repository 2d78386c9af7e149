// The driver object's device control members: each finds the network, runs
// the action through site_control.h and reports state changes to the host
// once no lock is held.

#include <mutex>
#include <vector>

#include "driver/base/guard.h"
#include "driver/control/site_control.h"
#include "driver/model/site_states.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

// Runs `action` on the network `net_addr`; false for an unknown network.
template <class Action>
com::HRESULT ControlMember(TTarvoSCA& driver, const char* name, int16_t net_addr,
                           com::VARIANT_BOOL* result, Action&& action) {
  // Result starts as VARIANT_FALSE. With an unknown network the && short-circuits, so the action
  // never runs and Result stays false.
  return GuardedResult(name, result, com::VARIANT_FALSE, [&](com::VARIANT_BOOL& v) {
    const auto net = driver.network_list()->ByAddr(net_addr);
    v = com::ToVariantBool(net && action(*net));
  });
}

// Reports go to the host one by one in vector order; an empty vector sends nothing.
void Deliver(TTarvoSCA& driver, const std::vector<DevStateReport>& reports) {
  for (const DevStateReport& r : reports)
    driver.Dispatch().NewDevState(r.net, r.qm_addr, r.dev_type, r.dev_addr, r.state, r.zone_state);
}

}  // namespace

// The last argument is true only when card_size_code() is above 3: a code of 4 passes true, a code
// of 3 passes false.
com::HRESULT TTarvoSCA::ControlDoor(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                    int16_t AAction, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlDoor", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlPassage(net, QMAddr, DoorNo, tpDoor, AAction, card_size_code() > 3);
  });
}

// Same path as ControlDoor, with the passage type tpGate.
com::HRESULT TTarvoSCA::ControlGate(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                    int16_t AAction, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlGate", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlPassage(net, QMAddr, DoorNo, tpGate, AAction, card_size_code() > 3);
  });
}

// Same path as ControlDoor, with the passage type tpTurnstation.
com::HRESULT TTarvoSCA::ControlTurn(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                    int16_t AAction, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlTurn", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlPassage(net, QMAddr, DoorNo, tpTurnstation, AAction,
                                   card_size_code() > 3);
  });
}

// `outcome` lives outside the lambda so its reports outlive ControlMember's guarded call and can
// be delivered after it.
com::HRESULT TTarvoSCA::ControlOut(int16_t QMNetAddr, int16_t QMAddr, int16_t OutNo,
                                   int16_t AAction, int16_t Delay, int16_t ActHalfCycle,
                                   int16_t InActHalfCycle, int16_t RepCount, int16_t MUnit,
                                   com::VARIANT_BOOL IsGroup, com::VARIANT_BOOL* Result) {
  control::ControlResult outcome;
  const com::HRESULT hr =
      ControlMember(*this, "TTarvoSCA.ControlOut", QMNetAddr, Result, [&](TQMNet& net) {
        control::OutputRequest request;
        request.out_no = OutNo;
        request.action = AAction;
        // Any nonzero VARIANT_BOOL counts as a group request, not only VARIANT_TRUE.
        request.group = IsGroup != com::VARIANT_FALSE;
        // Negative values arrive as their 16-bit pattern; the layout masks them.
        request.formula.repeat_count = static_cast<uint16_t>(RepCount);
        request.formula.delay = static_cast<uint16_t>(Delay);
        request.formula.active_half_cycle = static_cast<uint16_t>(ActHalfCycle);
        request.formula.inactive_half_cycle = static_cast<uint16_t>(InActHalfCycle);
        request.formula.measure_unit = static_cast<uint16_t>(MUnit);
        outcome = control::ControlOutput(net, QMAddr, request);
        // Result reflects only outcome.sent, not whether any state reports came back.
        return outcome.sent;
      });
  // No lock is held here.
  Guarded("TTarvoSCA.ControlOut", [&] { Deliver(*this, outcome.reports); });
  // The control step's HRESULT is returned; the result of the delivery guard is discarded.
  return hr;
}

// Zone control passes the zone number, action and parameter straight through to the site control
// layer.
com::HRESULT TTarvoSCA::ControlZone(int16_t QMNetAddr, int16_t QMAddr, int16_t ZoneNo,
                                    int16_t AAction, int16_t AParam, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlZone", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlZone(net, QMAddr, ZoneNo, AAction, AParam);
  });
}

// Partition control uses the partition address; it takes no extra parameter.
com::HRESULT TTarvoSCA::ControlPart(int16_t AQMNetAddr, int16_t AQMAddr, int16_t APartAddr,
                                    int16_t AAction, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlPart", AQMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlPartition(net, AQMAddr, APartAddr, AAction);
  });
}

// Reader control passes the reader number, action and parameter through.
com::HRESULT TTarvoSCA::ControlReader(int16_t QMNetAddr, int16_t QMAddr, int16_t ReaderNo,
                                      int16_t AAction, int16_t AParam, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlReader", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlReader(net, QMAddr, ReaderNo, AAction, AParam);
  });
}

// Controller control is the only one here whose parameter is 32-bit.
com::HRESULT TTarvoSCA::ControlQM(int16_t QMNetAddr, int16_t QMAddr, int16_t AAction,
                                  int32_t AParam, com::VARIANT_BOOL* Result) {
  return ControlMember(*this, "TTarvoSCA.ControlQM", QMNetAddr, Result, [&](TQMNet& net) {
    return control::ControlController(net, QMAddr, AAction, AParam);
  });
}

// Result stays 0 for an unknown network; otherwise it is the count from ControllersWithInitError,
// widened to int64_t.
com::HRESULT TTarvoSCA::GetErrDevices(int16_t AQMNetAddr, int64_t* Result) {
  return GuardedResult("TTarvoSCA.GetErrDevices", Result, int64_t{0}, [&](int64_t& v) {
    if (const auto net = network_list()->ByAddr(AQMNetAddr))
      v = static_cast<int64_t>(control::ControllersWithInitError(*net));
  });
}

// With an unknown network the report vector stays empty, so Deliver sends nothing.
com::HRESULT TTarvoSCA::SetIconToNormalState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                             int16_t DevType) {
  return Guarded("TTarvoSCA.SetIconToNormalState", [&] {
    std::vector<DevStateReport> reports;
    if (const auto net = network_list()->ByAddr(QMNetAddr))
      reports = ResetAlarmState(*net, QMAddr, DevAddr, DevType);
    // No lock is held here.
    Deliver(*this, reports);
  });
}

// The lambda returns without clearing when the lifecycle lock is busy or the driver is connected.
com::HRESULT TTarvoSCA::ClearAll() {
  return Guarded("TTarvoSCA.ClearAll", [&] {
    std::vector<com::ComPtr<TQMNet>> removed;
    CmdListReports reports;
    {
      // A Connect or Disconnect in progress (perhaps waiting for this very
      // callback thread) wins: the site is not cleared under it.
      std::unique_lock lifecycle(lifecycle_mutex_, std::try_to_lock);
      if (!lifecycle.owns_lock() || Connected()) return;
      // The removed networks are kept in `removed`, so their references stay held until the lock
      // is dropped.
      removed = network_list()->RemoveAll();
      // One transaction ends the current series and deletes every command list, because the
      // predicate returns true for each.
      reports = CmdLists().Book().Transact(CmdLists().Context(srv_id()), [](CmdListTxn& txn) {
        txn.EndCurrentSeries();
        txn.Lists().DeleteIf([](const TSysCmdList&) { return true; });
      });
    }
    // Networks the host does not hold go here, with no lock held.
    removed.clear();
    // Command list reports from the transaction go to the host after the lifecycle lock has been
    // released.
    DeliverCmdListReports(reports);
  });
}

}  // namespace kavrin
