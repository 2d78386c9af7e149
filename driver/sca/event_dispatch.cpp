/*
 * Forwards driver reports to the host's event sinks, which are fetched anew through sinks_ for
 * each report. For most reports it picks one sink, preferring the numbered interfaces over the
 * plain events sink; UDPSearch instead calls every sink present. Each host call goes through
 * HostCalls, which lets all calls of a report run and then throws the first failure as a
 * HostCallbackError. Messages take their own path. While delivery is suspended or another thread
 * delivers, they queue under queue_mutex_. One thread at a time drains them in order through
 * Deliver. It also decodes controller search words and maps UDP ports to sub-network numbers.
 */
#include "driver/sca/event_dispatch.h"

#include <cstdio>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/model/controller_types.h"
#include "kavrin/enums.h"

namespace kavrin {
namespace {

using com::ToVariantBool;

// Prints the HRESULT as eight hex digits. For example, hr 0x1F on "OnMessage" gives "OnMessage
// failed (HRESULT 0x0000001F)"; 32 bytes easily hold the 11 needed.
std::string CallbackErrorText(const char* callback, com::HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return std::string(callback) + " failed (HRESULT " + buf + ")";
}

// Calls into the host. Every call of a report is made even when an earlier
// one failed; the first failure is thrown at the end.
class HostCalls {
 public:
  // Runs the call and turns any exception into E_UNEXPECTED. Only the first failure's callback
  // name and HRESULT are kept; later failures are dropped.
  template <class Call>
  void Make(const char* callback, Call&& call) {
    com::HRESULT hr;
    try {
      hr = call();
    } catch (...) {
      // An exception must not cross the interface; from the driver's side it
      // is one more failed call.
      hr = com::E_UNEXPECTED;
    }
    if (com::Failed(hr) && !failed_callback_) {
      failed_callback_ = callback;
      failure_ = hr;
    }
  }
  // Throws only if some Make recorded a failure, so callers call it once after all their Make
  // calls.
  void Finish() const {
    if (failed_callback_) throw HostCallbackError(failed_callback_, failure_);
  }

 private:
  const char* failed_callback_ = nullptr;
  com::HRESULT failure_ = com::S_OK;
};

// Passes the message's fields in OnMessage's parameter order, converting IsOldEvent to a variant
// bool.
com::HRESULT CallOnMessage(ITarvoEvents& sink, const TTarvoMessage& m) {
  return sink.OnMessage(m.QMNetAddr, m.QMAddr, m.DevType, m.DevAddr, m.MessageCode, m.CardNo,
                        m.PinCode, m._Year, m._Month, m._Day, m._Hour, m._Min, m._Sec,
                        ToVariantBool(m.IsOldEvent), m.DevState);
}

}  // namespace

// Keeps the HRESULT beside the text built by CallbackErrorText.
HostCallbackError::HostCallbackError(const char* callback, com::HRESULT hr)
    : std::runtime_error(CallbackErrorText(callback, hr)), hr_(hr) {}

// word_a holds the address in bits 0–15, the raw type in bits 16–23 and the variant in bits 24–27;
// any of bits 28–31 set means found. Example: 0x12340005 gives QMAddr 5, RawType 0x34, XBVariant 2
// and Finded true.
SearchReport DecodeSearchWords(uint32_t word_a, uint32_t word_b) {
  SearchReport r;
  r.QMAddr = static_cast<int16_t>(word_a & 0xFFFF);
  r.RawType = static_cast<int>((word_a >> 16) & 0xFF);
  r.XBVariant = static_cast<int16_t>((word_a >> 24) & 0x0F);
  r.Finded = word_a > 0x0FFFFFFFu;
  r.VersionHi = static_cast<int16_t>((word_b >> 24) & 0xFF);
  r.VersionLo = static_cast<int16_t>((word_b >> 16) & 0xFF);
  r.QMVariant = MapRawControllerType(r.RawType);
  r.HWAddr = (word_b & 1) != 0;
  r.HWBAud = (word_b & 2) != 0;
  // The not-found check runs after the tpIOQM override, so an unfound controller reports both
  // flags false whatever its type.
  if (r.QMVariant == tpIOQM) r.HWAddr = r.HWBAud = true;
  if (!r.Finded) r.HWAddr = r.HWBAud = false;
  // Keeps both version bytes with the top bit of each cleared. For example, word_b 0x8102xxxx
  // gives 0x0102.
  r.HWVersion = static_cast<uint16_t>((word_b >> 16) & 0x7F7F);
  return r;
}

// Port 0 gives 0. Ports base … base+508 map in pairs (base and base+1 give 1, base+508 gives 255).
// Any other port also gives 255. The sums are done in int32 so they cannot wrap.
int16_t SubNetFromUDPPort(uint16_t port, uint16_t base_udp_addr) {
  if (port == 0) return 0;
  const int32_t p = port, base = base_udp_addr;
  if (p >= base && p <= base + 508) return static_cast<int16_t>((p - base) / 2 + 1);
  return 255;
}

// sinks_ is called at every report, so sinks the host sets or clears take effect on the next
// report.
EventDispatch::EventDispatch(SinkSource sinks) : sinks_(std::move(sinks)) {}

// ---------------------------------------------------------------- OnMessage

void EventDispatch::Message(const TTarvoMessage& m) {
  // Without an events sink the message is dropped, not queued.
  const HostSinks s = sinks_();
  if (!s.events) return;
  bool deliver_queue = false;
  {
    std::lock_guard lock(queue_mutex_);
    // Deciding and queueing under one lock: a resume either sees this
    // message in the queue or happened before the decision.
    if (suspended_ || delivering_ || !queue_.empty()) {
      queue_.push_back(m);
      // The suspended flag or the delivering thread will pick this message up later, in order.
      if (suspended_ || delivering_) return;
      // Messages left over from a resume without a sink go first, in order;
      // this thread delivers them.
      delivering_ = true;
      deliver_queue = true;
    }
  }
  // Deliver sends the leftovers first and this message after them.
  if (deliver_queue) {
    Deliver();
    return;
  }
  // Direct path (not suspended, nobody delivering, queue empty): delivered on this thread without
  // the lock. A failure throws to the caller, whereas Deliver only logs it.
  HostCalls calls;
  calls.Make("OnMessage", [&] { return CallOnMessage(*s.events, m); });
  calls.Finish();
}

bool EventDispatch::Suspended() const {
  std::lock_guard lock(queue_mutex_);
  return suspended_;
}

size_t EventDispatch::QueuedMessages() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

// Suspending just sets the flag; a running Deliver stops at its next check. Resuming starts
// delivery on this thread only if messages wait and no thread is delivering.
void EventDispatch::SetSuspended(bool suspended) {
  {
    std::lock_guard lock(queue_mutex_);
    suspended_ = suspended;
    if (suspended || delivering_ || queue_.empty()) return;
    delivering_ = true;
  }
  Deliver();
}

void EventDispatch::Deliver() {
  // Runs on the one thread that set delivering_; takes one message at a time
  // under the lock and calls the host without it, so the host may suspend
  // or resume from inside OnMessage, and messages arriving meanwhile are
  // delivered after the earlier ones.
  for (;;) {
    com::ComPtr<ITarvoEvents> sink;
    TTarvoMessage m;
    // If fetching the sinks throws, delivering_ is cleared and the queue kept, so a later message
    // or resume restarts delivery.
    try {
      sink = sinks_().events;
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(queue_mutex_);
        delivering_ = false;
      }
      SendEvent(kLibrarySource, std::string("TTarvoSCA.DoSuspendedMessages_2:") + e.what(),
                EventType::Error);
      return;
    }
    {
      std::lock_guard lock(queue_mutex_);
      // delivering_ is cleared under the same lock as the check, so a Message arriving just after
      // takes over delivery itself. Without a sink the messages stay queued.
      if (suspended_ || queue_.empty() || !sink) {
        delivering_ = false;
        return;
      }
      m = queue_.front();
      queue_.pop_front();
    }
    try {
      HostCalls calls;
      calls.Make("OnMessage", [&] { return CallOnMessage(*sink, m); });
      calls.Finish();
    } catch (const std::exception& e) {
      // The message is gone from the queue either way.
      SendEvent(kLibrarySource, std::string("TTarvoSCA.DoSuspendedMessages_1:") + e.what(),
                EventType::Error);
    }
  }
}

// ---------------------------------------------------------------- the others

void EventDispatch::NewDevState(int16_t net, int16_t qm_addr, int16_t dev_type, int16_t dev_addr,
                                int16_t state, int16_t zone_state) {
  // events2 gets the zone state. Otherwise the plain sink gets the report without it. With neither
  // sink nothing is called and Finish does nothing.
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events2) {
    calls.Make("OnNewDevState2", [&] {
      return s.events2->OnNewDevState2(net, qm_addr, dev_type, dev_addr, state, zone_state);
    });
  } else if (s.events) {
    calls.Make("OnNewDevState",
               [&] { return s.events->OnNewDevState(net, qm_addr, dev_type, dev_addr, state); });
  }
  calls.Finish();
}

// Only events2 receives the hardware address and baud flags.
void EventDispatch::SearchEvent(int16_t net, const SearchReport& r) {
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events2) {
    calls.Make("OnSearchEvent2", [&] {
      return s.events2->OnSearchEvent2(net, r.QMAddr, ToVariantBool(r.Finded), r.VersionHi,
                                       r.VersionLo, r.QMVariant, r.XBVariant,
                                       ToVariantBool(r.HWAddr), ToVariantBool(r.HWBAud));
    });
  } else if (s.events) {
    calls.Make("OnSearchEvent", [&] {
      return s.events->OnSearchEvent(net, r.QMAddr, ToVariantBool(r.Finded), r.VersionHi,
                                     r.VersionLo, r.QMVariant, r.XBVariant);
    });
  }
  calls.Finish();
}

void EventDispatch::InitProgressEvent(const InitProgress& p) {
  const HostSinks s = sinks_();
  HostCalls calls;
  // With events3 present, both OnInitProgressEvent and OnInitProgressEvent3 go to it unless
  // SuppressReports is set. The plain sink is not used then, even when reports are suppressed.
  // With only the plain sink, repeat inits are not reported.
  if (s.events3) {
    if (!p.SuppressReports) {
      calls.Make("OnInitProgressEvent", [&] {
        return s.events3->OnInitProgressEvent(p.Pos, p.MaxPos, p.ErrDevices, p.ErrCount,
                                              ToVariantBool(p.Breaked), p.QMNetAddr);
      });
      calls.Make("OnInitProgressEvent3", [&] {
        return s.events3->OnInitProgressEvent3(
            p.Pos, p.MaxPos, p.ErrDevices, p.ErrCount, ToVariantBool(p.Breaked), p.QMNetAddr,
            ToVariantBool(p.IsRepeatInit), p.InitOptions, p.OKDevices, p.EvErrDevices);
      });
    }
  } else if (s.events && !p.IsRepeatInit) {
    calls.Make("OnInitProgressEvent", [&] {
      return s.events->OnInitProgressEvent(p.Pos, p.MaxPos, p.ErrDevices, p.ErrCount,
                                           ToVariantBool(p.Breaked), p.QMNetAddr);
    });
  }
  calls.Finish();
}

void EventDispatch::ShowCounters(const TConfigCounters& counters, int16_t qm_addr, int16_t net) {
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events)
    calls.Make("OnShowCounters", [&] { return s.events->OnShowCounters(counters, qm_addr, net); });
  calls.Finish();
}

void EventDispatch::QNInitProgressEvent(const QNInitProgress& p) {
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events) {
    calls.Make("OnQNInitProgressEvent", [&] {
      // The first four ErrDevices entries go as separate arguments.
      return s.events->OnQNInitProgressEvent(p.Pos, p.MaxPos, ToVariantBool(p.Breaked),
                                             p.ErrDevices[0], p.ErrDevices[1], p.ErrDevices[2],
                                             p.ErrDevices[3]);
    });
  }
  calls.Finish();
}

void EventDispatch::UDPSearch(const QNSearchAnswer& a) {
  const HostSinks s = sinks_();
  // Converted once and shared by all three calls.
  const auto exists = ToVariantBool(a.NetworkExists);
  HostCalls calls;
  if (s.events) {
    calls.Make("OnUDPSearch", [&] {
      return s.events->OnUDPSearch(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.QMNetAddr,
                                   a.VersionNo, exists);
    });
  }
  // Unlike the other reports, every present sink is called, so a host with events, events2 and
  // events4 gets three calls for one answer.
  if (s.events2) {
    calls.Make("OnUDPSearch2", [&] {
      return s.events2->OnUDPSearch2(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.QMNetAddr,
                                     a.VersionNo, exists, a.HWType);
    });
  }
  if (s.events4) {
    calls.Make("OnUDPSearch4", [&] {
      return s.events4->OnUDPSearch4(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.QMNetAddr,
                                     a.VersionNo, exists, a.HWType, a.ClientIPAddr);
    });
  }
  calls.Finish();
}

void EventDispatch::QMESearch(
    const QMESearchAnswer& a, uint16_t base_udp_addr,
    const std::function<bool(int16_t sub_net, int16_t qm_addr)>& controller_exists) {
  const HostSinks s = sinks_();
  const int16_t sub_net = SubNetFromUDPPort(a.UDPPort, base_udp_addr);
  const int16_t variant = MapRawControllerType(a.RawType);
  // Evaluated only for events5 or events4. A null controller_exists gives false.
  const auto exists = [&] {
    return ToVariantBool(controller_exists && controller_exists(sub_net, a.QMAddr));
  };
  HostCalls calls;
  if (s.events5) {
    // Variants numbered below tpIOQM always report a hardware address; from tpIOQM on it comes
    // from the answer.
    const bool hw_addr = variant < tpIOQM || a.HWAddr;
    // exists() runs outside Make, so an exception from controller_exists is not caught by
    // HostCalls and leaves this method.
    const auto connected = exists();
    calls.Make("OnQMESearch5", [&] {
      return s.events5->OnQMESearch5(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.UDPPort, sub_net,
                                     a.QMAddr, a.EVersion, a.QMVersion, variant, a.XBVariant,
                                     a.ErrConfig, a.ClientIPAddr, connected,
                                     ToVariantBool(hw_addr));
    });
  } else if (s.events4) {
    const auto connected = exists();
    calls.Make("OnQMESearch4", [&] {
      return s.events4->OnQMESearch4(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.UDPPort, sub_net,
                                     a.QMAddr, a.EVersion, a.QMVersion, variant, a.XBVariant,
                                     a.ErrConfig, a.ClientIPAddr, connected);
    });
  } else if (s.events2) {
    calls.Make("OnQMESearch", [&] {
      return s.events2->OnQMESearch(a.MAC, a.IP, a.SubNetMask, a.GatewayAddr, a.UDPPort, sub_net,
                                    a.QMAddr, a.EVersion, a.QMVersion, variant, a.XBVariant,
                                    a.ErrConfig);
    });
  }
  calls.Finish();
}

void EventDispatch::NewCmdListStatus(int32_t cmd_list_id, int16_t state,
                                     bool delete_changes_finished_err) {
  const HostSinks s = sinks_();
  // State 5 with delete_changes_finished_err set is reported as 6; every other state is passed
  // unchanged.
  const int16_t reported = state == 5 && delete_changes_finished_err ? int16_t{6} : state;
  HostCalls calls;
  if (s.events3) {
    calls.Make("OnNewCmdListStatus",
               [&] { return s.events3->OnNewCmdListStatus(cmd_list_id, reported); });
  }
  calls.Finish();
}

void EventDispatch::NewQMInitErrStatus(int16_t net, int16_t qm_addr, int16_t status) {
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events3) {
    calls.Make("OnNewQMInitErrStatus",
               [&] { return s.events3->OnNewQMInitErrStatus(net, qm_addr, status); });
  }
  calls.Finish();
}

void EventDispatch::SerialSearchEvent(const SerialSearchReport& r) {
  const HostSinks s = sinks_();
  HostCalls calls;
  if (s.events5) {
    calls.Make("OnSerialSearchEvent", [&] {
      return s.events5->OnSerialSearchEvent(r.QMNetAddr, ToVariantBool(r.Finded), r.Pos, r.MaxPos,
                                            r.QMAddr, r.SerialNo, r.VersionHi, r.VersionLo,
                                            r.DevType, r.DevType1, r.DevType2, r.HWStatus, 0);
    });
  }
  calls.Finish();
}

void EventDispatch::NetworkControllerConnection(
    int16_t net, bool is_qm_net, bool is_qme_subnet, bool connected, int16_t icon_state,
    const tarvo::CivilTime& now,
    const std::function<void(int16_t net_key, int16_t qm_addr, bool connected)>&
        record_online_change) {
  // Only QM networks that are not QME sub-networks are reported; for others nothing happens.
  if (!is_qm_net || is_qme_subnet) return;
  // Recorded under the network number plus 0x4000 with controller address 1. For example, net 3
  // gives key 16387.
  if (record_online_change) record_online_change(static_cast<int16_t>(net + 0x4000), 1, connected);
  TTarvoMessage m;
  m.QMNetAddr = net;
  m.QMAddr = 0;
  m.DevType = static_cast<int16_t>(tpCU);
  m.DevAddr = 0;
  // The message goes through Message, so it is queued while delivery is suspended like any other.
  // It carries type tpCU, address 0, the given time and the network's icon state.
  m.MessageCode = connected ? tarvo_msg_PanConnect : tarvo_msg_PanDisconnect;
  m._Year = static_cast<int16_t>(now.year);
  m._Month = static_cast<int16_t>(now.month);
  m._Day = static_cast<int16_t>(now.day);
  m._Hour = static_cast<int16_t>(now.hour);
  m._Min = static_cast<int16_t>(now.minute);
  m._Sec = static_cast<int16_t>(now.second);
  m.IsOldEvent = false;
  m.DevState = icon_state;
  Message(m);
}

}  // namespace kavrin
