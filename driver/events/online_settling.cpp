/*
 * Holds, per network key, the controllers that came back online until a settle delay passes with
 * no new arrival. Change adds or removes a controller and restarts the network's wait. TakeSettled
 * hands out copies of networks whose every controller has expired. The caller then passes that
 * copy to Complete, which drops the expired controllers, but only if no Change arrived in between;
 * the changed flag, set by Change and cleared by TakeSettled, tells which. Every method works
 * under mutex_.
 */
#include "driver/events/online_settling.h"

#include <algorithm>

namespace kavrin::events {

void OnlineSettling::Change(int32_t net_key, int16_t qm_addr, bool online, Millis now) {
  std::lock_guard lock(mutex_);
  auto found = lists_.find(net_key);
  if (found == lists_.end()) {
    // Going offline on a network with no list does nothing. Removing a network's last controller
    // removes the network.
    if (!online) return;
    found = lists_.emplace(net_key, TQNOnlineEvent{}).first;
    found->second.net_key = net_key;
  }
  TQNOnlineEvent& list = found->second;
  list.changed = true;
  auto& items = list.items;
  const auto item = std::find_if(items.begin(), items.end(),
                                 [&](const TQMOnlineEvent& e) { return e.qm_addr == qm_addr; });
  if (!online) {
    if (item != items.end()) items.erase(item);
    if (items.empty()) lists_.erase(found);
    return;
  }
  // A repeated arrival adds no second entry, but it still restarts every deadline below.
  if (item == items.end()) items.emplace_back().qm_addr = qm_addr;
  // A new arrival restarts the wait of the whole network, so controllers
  // that come back one after another are settled together.
  for (TQMOnlineEvent& e : items) {
    e.deadline = now + kSettleDelay;
    e.pending = true;
    e.expired = false;
  }
}

std::vector<TQNOnlineEvent> OnlineSettling::TakeSettled(
    Millis now, const std::function<bool(int32_t net_key)>& busy) {
  // Keys are copied so busy can run without the lock. A network added between the two locks is not
  // asked and is treated as not busy.
  std::vector<int32_t> keys;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, list] : lists_) keys.push_back(key);
  }
  // The network's condition is asked without the lock: it reads link state.
  std::vector<int32_t> busy_keys;
  for (const int32_t key : keys)
    if (busy && busy(key)) busy_keys.push_back(key);

  std::vector<TQNOnlineEvent> settled;
  std::lock_guard lock(mutex_);
  for (auto& [key, list] : lists_) {
    const bool restart = std::find(busy_keys.begin(), busy_keys.end(), key) != busy_keys.end();
    for (TQMOnlineEvent& e : list.items) {
      // A busy network has all its deadlines pushed back, so it never settles while busy.
      if (restart) {
        e.deadline = now + kSettleDelay;
        e.expired = false;
      }
      // A deadline equal to now already counts as expired.
      if (e.deadline <= now) {
        e.expired = true;
        e.pending = false;
      }
    }
    const bool all_expired =
        !list.items.empty() && std::all_of(list.items.begin(), list.items.end(),
                                           [](const TQMOnlineEvent& e) { return e.expired; });
    if (!all_expired) continue;
    list.changed = false;
    settled.push_back(list);
  }
  return settled;
}

bool OnlineSettling::Complete(const TQNOnlineEvent& settled) {
  std::lock_guard lock(mutex_);
  const auto found = lists_.find(settled.net_key);
  // False when the network has gone or changed since TakeSettled. The caller's copy is then stale
  // and nothing is removed.
  if (found == lists_.end() || found->second.changed) return false;
  auto& items = found->second.items;
  std::erase_if(items, [](const TQMOnlineEvent& e) { return e.expired; });
  if (items.empty()) lists_.erase(found);
  return true;
}

std::vector<TQNOnlineEvent> OnlineSettling::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<TQNOnlineEvent> out;
  for (const auto& [key, list] : lists_) out.push_back(list);
  return out;
}

bool OnlineSettling::Waiting() const {
  std::lock_guard lock(mutex_);
  return !lists_.empty();
}

}  // namespace kavrin::events
