#pragma once
// Settling of controller reconnections. A controller that comes back online
// may flap; its pending command lists are sent again only once it (and every
// other controller that came back on the same network) has stayed connected
// for a settling delay, and only while the network is not busy.
//
// Sans-I/O: the time is an argument and the network's condition comes from
// the caller. The object has its own lock (the event-queue lock); nothing is
// called while it is held.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tarvo/platform/clock.h"

namespace kavrin::events {

using tarvo::platform::Millis;

// A network controller's own entries are kept under its network number plus
// this offset.
inline constexpr int32_t kNetworkControllerKey = 0x4000;

// TQMOnlineEvent: one controller that came online.
struct TQMOnlineEvent {
  int16_t qm_addr = 0;
  Millis deadline = 0;
  bool pending = true;
  bool expired = false;
};

// TQNOnlineEvent: the controllers of one network waiting to settle.
struct TQNOnlineEvent {
  int32_t net_key = 0;
  bool changed = false;
  std::vector<TQMOnlineEvent> items;
};

class OnlineSettling {
 public:
  static constexpr Millis kSettleDelay = 30'000;

  // ChangeQMOnlineEvent. Online: the controller joins its network's list
  // when missing, and every deadline of that list moves to now + delay.
  // Offline: the controller leaves the list; an emptied list goes.
  void Change(int32_t net_key, int16_t qm_addr, bool online, Millis now);

  // CheckQMOnlineEvents, first half: restarts the deadlines of lists whose
  // network `busy` says is initializing, downloading or offline, expires
  // entries whose deadline passed, and returns copies of the lists whose
  // entries have all expired (marked unchanged, so Complete can tell whether
  // a change came in meanwhile).
  std::vector<TQNOnlineEvent> TakeSettled(Millis now,
                                          const std::function<bool(int32_t net_key)>& busy);

  // Second half, for a list TakeSettled returned whose network may go on:
  // removes its expired entries (an emptied list is deleted) unless the list
  // changed after TakeSettled. True when removed.
  bool Complete(const TQNOnlineEvent& settled);

  // Copies of the current lists, for inspection.
  std::vector<TQNOnlineEvent> Snapshot() const;
  // Whether any list waits to settle (TakeSettled has work).
  bool Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, TQNOnlineEvent> lists_;
};

}  // namespace kavrin::events
