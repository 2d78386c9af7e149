/*
 * Turns every frame a network's link receives into host calls. MessageReceived builds a decoding
 * environment from the driver's current state, decodes the frame, and Deliver applies the outcome
 * in a fixed order: network log lines, debug events, online changes, state queries, then host
 * calls. Connection changes go into settling_ through ChangeQMOnlineEvent, which wakes the
 * driver's housekeeping. CheckQMOnlineEvents runs as a housekeeping step: it takes the settled
 * networks and runs the resend and follow-up handlers, which are copied under handlers_mutex_ and
 * then run without that lock.
 */
#include "driver/sca/online_event_service.h"

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/base/local_time.h"
#include "driver/cmdlists/cmd_list_service.h"
#include "driver/command/command_secrets.h"
#include "driver/model/qm_net.h"
#include "driver/model/qm_nets.h"
#include "driver/sca/event_dispatch.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

// The network a settling list belongs to (a network controller's own list
// carries its network number plus the offset).
com::ComPtr<TQMNet> NetworkOfKey(NetworkList& networks, int32_t net_key) {
  // Keys at or above kNetworkControllerKey have that offset removed first, so key
  // kNetworkControllerKey + 3 and key 3 both look up network 3.
  const auto addr = static_cast<int16_t>(
      net_key >= events::kNetworkControllerKey ? net_key - events::kNetworkControllerKey : net_key);
  return networks.ByAddr(addr);
}

}  // namespace

OnlineEventService::OnlineEventService(TTarvoSCA& driver, const tarvo::platform::Clock& clock)
    : driver_(driver), clock_(clock) {
  // The default resend handler. SetSettledHandlers replaces both handlers at once, so a
  // replacement whose resend_pending is empty stops resending.
  handlers_.resend_pending = [this](const events::TQNOnlineEvent& settled) {
    ResendPendingCmdLists(settled);
  };
}

void OnlineEventService::ResendPendingCmdLists(const events::TQNOnlineEvent& settled) {
  // A network controller's own entries name its OPS list: the same offset.
  static_assert(events::kNetworkControllerKey == kQNOpsListFlag);
  // Only controller addresses 1 through kMaxCmdListQMAddr add a bit to the mask; every other
  // address is left out.
  uint64_t devices = 0;
  for (const events::TQMOnlineEvent& e : settled.items)
    if (e.qm_addr >= 1 && e.qm_addr <= kMaxCmdListQMAddr) devices |= CmdListDeviceMask(e.qm_addr);
  CmdListService& lists = driver_.CmdLists();
  // The key keeps its offset in the cast, and the reports that come back are delivered to the host
  // at once.
  driver_.DeliverCmdListReports(lists.Book().ResendPending(
      static_cast<uint16_t>(settled.net_key), devices, lists.Context(driver_.srv_id())));
}

void OnlineEventService::SetSettledHandlers(SettledHandlers handlers) {
  // Replaced under the same lock that CheckQMOnlineEvents holds while it copies the handlers on
  // the housekeeping thread.
  std::lock_guard lock(handlers_mutex_);
  handlers_ = std::move(handlers);
}

void OnlineEventService::MessageReceived(TQMNet& net, std::span<const uint8_t> message) {
  try {
    // The environment is rebuilt for each message from what the driver holds right now.
    events::DecodeEnvironment env;
    env.now = tarvo::LocalNow();
    env.card_size_code = driver_.card_size_code();
    env.cards = driver_.configuration().cards.Snapshot();
    env.ops_users = driver_.configuration().ops_users.Snapshot();
    // Whether the host offers the fourth sink generation is checked for each message.
    env.host_has_events4 = static_cast<bool>(driver_.Events4());
    // Decoding failures and the first host failure that Deliver rethrows both end up in the catch
    // below.
    Deliver(net, events::DecodeOnlineMessage(net, message, env));
  } catch (const std::exception& e) {
    // The message counts as handled: it is acknowledged with its batch.
    HandlingFailed(net, message, e.what());
  }
}

void OnlineEventService::HandlingFailed(TQMNet& net, std::span<const uint8_t> message,
                                        const std::string& error) {
  // The failure goes to the library's event stream first, then to the link's own log.
  SendEvent(kLibrarySource, "TTarvoTCPCLient.DoQMEvent_1: " + error, EventType::Error);
  try {
    const auto link = net.Link();
    // Without a link, only the event above is sent.
    if (!link) return;
    link->WriteLogString("Addr = " + std::to_string(net.addr()) + ": Ошибка протоколирования");
    const auto secrets = command::MessageSecretRanges(message);
    link->WriteLog(message.data(), message.size(), secrets);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.DoQMEvent_2: ") + e.what(),
              EventType::Error);
  }
}

void OnlineEventService::Deliver(TQMNet& net, const events::DecodeOutcome& outcome) {
  // Changes to driver state come before any host call, so online changes and state queries still
  // happen when the host later fails.
  for (const std::string& line : outcome.net_log) net.WriteNetLog(line);
  for (const std::string& text : outcome.errors) SendEvent(kLibrarySource, text, EventType::Debug);
  for (const events::OnlineNote& note : outcome.online_changes)
    ChangeQMOnlineEvent(note.net, note.qm_addr, note.online);
  for (const int16_t qm_addr : outcome.query_states) net.SendStateQueries(qm_addr);
  // A host failure on one call must not cost the calls behind it; the
  // first one is the message's failure.
  std::exception_ptr failure;
  // For example, if the second of three calls throws, the third still runs, and the second call's
  // exception is rethrown after the last call.
  const auto call_host = [&failure](const auto& call) {
    try {
      call();
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  };
  // Counters go to the host before every other call of the outcome.
  for (const events::CountersReport& c : outcome.counters)
    call_host([&] { driver_.Dispatch().ShowCounters(c.counters, c.qm_addr, c.net); });
  for (const events::HostCall& call : outcome.calls) {
    call_host([&] {
      // Each call is either a message, which the dispatcher holds back while suspended, or a
      // device state report.
      if (const auto* m = std::get_if<TTarvoMessage>(&call)) {
        driver_.Dispatch().Message(*m);
      } else {
        const auto& r = std::get<DevStateReport>(call);
        driver_.Dispatch().NewDevState(r.net, r.qm_addr, r.dev_type, r.dev_addr, r.state,
                                       r.zone_state);
      }
    });
  }
  if (failure) std::rethrow_exception(failure);
}

void OnlineEventService::OnlineMaskChanged(TQMNet& net, uint64_t online, uint64_t previous) {
  // The XOR keeps only the bits that flipped. For example, online 0b101 against previous 0b110
  // gives 0b011: address 1 is reported as connected and address 2 as disconnected.
  const uint64_t changed = online ^ previous;
  // Addresses 1 to 63 map to bits 0 to 62; bit 63 is never examined.
  for (int16_t addr = 1; addr <= 63; ++addr) {
    const uint64_t bit = uint64_t{1} << (addr - 1);
    if ((changed & bit) == 0) continue;
    const std::vector<uint8_t> message = events::ConnectionMessage(addr, (online & bit) != 0);
    // The built message takes the same decode and delivery path as a received one, including its
    // failure handling.
    MessageReceived(net, message);
  }
}

void OnlineEventService::ChangeQMOnlineEvent(int32_t net_key, int16_t qm_addr, bool online) {
  try {
    // Stamped with the injected clock, which is the same clock CheckQMOnlineEvents passes to
    // TakeSettled.
    settling_.Change(net_key, qm_addr, online, clock_.Now());
    // A sleeping housekeeping loop is woken so it can see the new settling work.
    driver_.WakeHousekeeping();
    // Only ordinary network keys post a device error. A network controller's own key, which
    // carries the offset, does not.
    if (!online && net_key < events::kNetworkControllerKey) {
      TCmdListEvent event;
      event.QMNetAddr = static_cast<uint16_t>(net_key);
      event.QMAddr = static_cast<uint8_t>(qm_addr);
      event.DeviceError = true;
      driver_.CmdLists().Book().PostEvent(event);
    }
  } catch (const std::exception& e) {
    // No exception leaves; the failure is reported only as a debug event.
    SendEvent(kLibrarySource, std::string("TTarvoSCA.ChangeQMOnlineEvent:") + e.what(),
              EventType::Debug);
  }
}

void OnlineEventService::CheckQMOnlineEvents() {
  try {
    NetworkList& networks = *driver_.network_list();
    // A network counts as busy if it is missing, has no link, or its link is offline or
    // initializing.
    const auto busy = [&networks](int32_t net_key) {
      const auto net = NetworkOfKey(networks, net_key);
      const auto link = net ? net->Link() : nullptr;
      return !link || !link->IsOnline() || link->IsInInit();
    };
    const auto settled = settling_.TakeSettled(clock_.Now(), busy);
    if (settled.empty()) return;
    // Copied so that the handlers run without handlers_mutex_ held.
    SettledHandlers handlers;
    {
      std::lock_guard lock(handlers_mutex_);
      handlers = handlers_;
    }
    for (const events::TQNOnlineEvent& list : settled) {
      // The resend runs for every settled list, before the gate below is checked.
      if (handlers.resend_pending) handlers.resend_pending(list);
      const auto net = NetworkOfKey(networks, list.net_key);
      const auto link = net ? net->Link() : nullptr;
      // The follow-up needs the link online, not initializing, and holding less init data than
      // kInitDataGate. Because && short-circuits, settling_.Complete is not called for a list
      // whose link fails these checks.
      const bool may_go_on =
          link && link->IsOnline() && !link->IsInInit() && link->GetInitCmdSize() < kInitDataGate;
      if (may_go_on && settling_.Complete(list) && handlers.follow_up) handlers.follow_up(list);
    }
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoSCA.CheckQMOnlineEvents:") + e.what(),
              EventType::Debug);
  }
}

}  // namespace kavrin
