#pragma once
// Delivery of everything the driver learns to the host's callback sinks.
//
// Each report has one function here that picks the sink generation and the
// callback, builds the arguments and calls the host on the calling thread,
// with no driver lock held. A callback that fails (a failure HRESULT, or an
// exception escaping the host) becomes a HostCallbackError thrown to the
// calling activity, which handles it as its own error.
//
// OnMessage calls are held back while the driver is suspended and delivered
// in arrival order when it resumes, by the thread that resumes it.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "com/comptr.h"
#include "driver/base/host_reports.h"
#include "driver/base/local_time.h"
#include "kavrin/interfaces.h"

namespace kavrin {

// The host's sinks as stored by SetEvents, one reference each; a generation
// the host does not support is empty.
struct HostSinks {
  com::ComPtr<ITarvoEvents> events;
  com::ComPtr<ITarvoEvents2> events2;
  com::ComPtr<ITarvoEvents3> events3;
  com::ComPtr<ITarvoEvents4> events4;
  com::ComPtr<ITarvoEvents5> events5;
};
using SinkSource = std::function<HostSinks()>;

class HostCallbackError : public std::runtime_error {
 public:
  HostCallbackError(const char* callback, com::HRESULT hr);
  com::HRESULT code() const { return hr_; }

 private:
  com::HRESULT hr_;
};

// Word A: address (bits 0-15), raw type (16-23), XB type (24-27), found when
// above 0x0FFFFFFF. Word B: version high (24-31) and low (16-23), HWAddr
// (bit 0), HWBAud (bit 1). tpIOQM controllers always have both flags; a
// missing controller has neither.
SearchReport DecodeSearchWords(uint32_t word_a, uint32_t word_b);

// The Ethernet sub-network of an answering UDP port: 0 for port 0,
// (port - base) / 2 + 1 for base <= port <= base + 508, else 255.
int16_t SubNetFromUDPPort(uint16_t port, uint16_t base_udp_addr);

class EventDispatch {
 public:
  explicit EventDispatch(SinkSource sinks);
  EventDispatch(const EventDispatch&) = delete;
  EventDispatch& operator=(const EventDispatch&) = delete;

  // ---- OnMessage and the suspended queue
  // Without a sink nothing happens. While suspended (or while held-back
  // messages are still being delivered) the message joins the queue;
  // otherwise OnMessage is called at once. Throws HostCallbackError only for
  // an immediate call.
  void Message(const TTarvoMessage& m);
  bool Suspended() const;
  // Stores the flag; clearing it delivers the held-back messages on this
  // thread, oldest first, unless another thread is delivering them already.
  void SetSuspended(bool suspended);
  size_t QueuedMessages() const;

  // ---- the other callbacks (table of the driver's reports)
  // OnNewDevState2 through Events2, else OnNewDevState through Events.
  void NewDevState(int16_t net, int16_t qm_addr, int16_t dev_type, int16_t dev_addr, int16_t state,
                   int16_t zone_state);
  // OnSearchEvent2 through Events2, else OnSearchEvent through Events.
  void SearchEvent(int16_t net, const SearchReport& r);
  // With Events3: OnInitProgressEvent and OnInitProgressEvent3 unless the
  // network suppresses reports. Without: OnInitProgressEvent through Events
  // unless it is a repeated initialization.
  void InitProgressEvent(const InitProgress& p);
  void ShowCounters(const TConfigCounters& counters, int16_t qm_addr, int16_t net);
  void QNInitProgressEvent(const QNInitProgress& p);
  // OnUDPSearch, OnUDPSearch2, OnUDPSearch4: each one whose sink is present.
  void UDPSearch(const QNSearchAnswer& a);
  // The newest of OnQMESearch5, OnQMESearch4, OnQMESearch whose sink is
  // present. `controller_exists(sub_net, qm_addr)` is asked only for the
  // generations that report it.
  void QMESearch(const QMESearchAnswer& a, uint16_t base_udp_addr,
                 const std::function<bool(int16_t sub_net, int16_t qm_addr)>& controller_exists);
  // Through Events3; state 5 (finished with errors) is reported as 6
  // (finished) when `delete_changes_finished_err`.
  void NewCmdListStatus(int32_t cmd_list_id, int16_t state, bool delete_changes_finished_err);
  void NewQMInitErrStatus(int16_t net, int16_t qm_addr, int16_t status);
  // Through Events5 only; the reserved value is 0.
  void SerialSearchEvent(const SerialSearchReport& r);

  // A network controller connected or disconnected. Only for a network
  // controller line (`is_qm_net` and not `is_qme_subnet`): records the
  // online change (network + 0x4000, controller 1) through
  // `record_online_change`, then sends OnMessage (network, controller 0,
  // tpCU, device 0, PanConnect or PanDisconnect, `now`, `icon_state`).
  void NetworkControllerConnection(int16_t net, bool is_qm_net, bool is_qme_subnet, bool connected,
                                   int16_t icon_state, const tarvo::CivilTime& now,
                                   const std::function<void(int16_t net_key, int16_t qm_addr,
                                                            bool connected)>& record_online_change);

 private:
  void Deliver();

  SinkSource sinks_;
  mutable std::mutex queue_mutex_;  // guards the three below
  bool suspended_ = false;
  bool delivering_ = false;
  std::deque<TTarvoMessage> queue_;
};

}  // namespace kavrin
