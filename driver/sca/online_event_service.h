#pragma once
// The road of received messages inside the driver object: every message a
// link receives is decoded against the site model and the resulting calls
// are delivered to the host; controller connection changes are settled
// before their command lists are sent again.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "driver/events/online_decoder.h"
#include "driver/events/online_settling.h"
#include "tarvo/platform/clock.h"

namespace kavrin {

class TTarvoSCA;
class TQMNet;

class OnlineEventService {
 public:
  explicit OnlineEventService(TTarvoSCA& driver, const tarvo::platform::Clock& clock =
                                                     tarvo::platform::SteadyClock::Instance());

  // Decodes one received message of `net` and delivers what it produces,
  // in order, with no driver lock held. Runs on the link's thread. A
  // failure (of the host, or of the decoding) is logged with the message's
  // bytes in the link's traffic log, secrets masked; the message still
  // counts as handled.
  void MessageReceived(TQMNet& net, std::span<const uint8_t> message);

  // A network controller reported a new set of reachable controllers: each
  // address whose bit changed is decoded as a connection message.
  void OnlineMaskChanged(TQMNet& net, uint64_t online, uint64_t previous);

  // ChangeQMOnlineEvent: records a connection change for settling; an
  // offline change also tells the command lists the controller failed.
  void ChangeQMOnlineEvent(int32_t net_key, int16_t qm_addr, bool online);

  // CheckQMOnlineEvents (housekeeping): settles the networks whose
  // controllers stayed connected long enough.
  void CheckQMOnlineEvents();
  // Whether controllers wait to settle: CheckQMOnlineEvents has work.
  bool Settling() const { return settling_.Waiting(); }

  // What a settled network triggers in the download subsystem: its pending
  // command lists sent again, then the follow-up once the settled entries
  // are gone. The resend goes to the driver's command lists unless replaced;
  // the follow-up is empty until the initialization needs one.
  struct SettledHandlers {
    std::function<void(const events::TQNOnlineEvent&)> resend_pending;
    std::function<void(const events::TQNOnlineEvent&)> follow_up;
  };
  void SetSettledHandlers(SettledHandlers handlers);

  events::OnlineSettling& settling() { return settling_; }

  // Queued init data at or above this keeps a settled network waiting.
  static constexpr int64_t kInitDataGate = 150'000'000;

 private:
  // Delivers every call; rethrows the first host failure after the last.
  void Deliver(TQMNet& net, const events::DecodeOutcome& outcome);
  void HandlingFailed(TQMNet& net, std::span<const uint8_t> message, const std::string& error);
  // The update lists that wait for the settled controllers go out again.
  void ResendPendingCmdLists(const events::TQNOnlineEvent& settled);

  TTarvoSCA& driver_;
  const tarvo::platform::Clock& clock_;
  events::OnlineSettling settling_;
  std::mutex handlers_mutex_;
  SettledHandlers handlers_;
};

}  // namespace kavrin
