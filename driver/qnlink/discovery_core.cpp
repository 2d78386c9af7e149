/*
 * Drives UDP discovery of network and Ethernet controllers without doing I/O. Start seals a search
 * request and schedules its sends. Step releases due sends and opens or closes the answer window.
 * Receive filters and decodes answers inside that window, and NextDue tells the caller when Step
 * is next needed. A started search stays pending until the next Step opens its window; that Step
 * also fixes the key and automatic flag for answers taken in the window. Requests are sealed with
 * the default key, and when a different current key is set a second copy under it follows after a
 * delay.
 */
#include "driver/qnlink/discovery_core.h"

#include <algorithm>
#include <utility>

#include "tarvo/ipv4.h"

namespace kavrin::qnlink {

// All four ciphers begin on the default key, so until SetKey runs no second copy is sent and the
// window accepts only default-sealed answers.
DiscoveryCore::DiscoveryCore(DiscoveryConfig config)
    : config_(std::move(config)),
      default_(config_.default_key),
      current_(config_.default_key),
      pending_key_(config_.default_key),
      window_key_(config_.default_key) {}

// Affects only searches started later; a pending or open window keeps the key captured at Start.
void DiscoveryCore::SetKey(const FrameKey& current) { current_ = FrameCipher(current); }

void DiscoveryCore::SetBroadcastTargets(std::vector<std::uint32_t> targets) {
  config_.broadcast_targets = std::move(targets);
}

void DiscoveryCore::Emit(const std::vector<std::uint8_t>& plain, const FrameCipher& cipher,
                         std::span<const std::uint32_t> targets,
                         std::vector<DiscoverySend>& out) const {
  const auto sealed = cipher.ProtectDiscovery(plain);
  for (const std::uint32_t ip : targets) out.push_back({sealed, ip, config_.port});
}

bool DiscoveryCore::Start(const SearchRequest& request, DiscoveryMillis now,
                          DiscoveryActions& out) {
  // Only one start may wait for Step, and a second call before it returns false and sends nothing.
  // A start while a window is open is accepted, and the next Step reopens the window from that
  // moment.
  if (start_pending_) return false;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint32_t> targets;
  switch (request.kind) {
    case SearchKind::kQnBroadcast:
      plain = QnDiscoveryRequest();
      targets = config_.broadcast_targets;
      break;
    case SearchKind::kQnQuery:
      plain = QnQueryRequest(request.ip);
      targets = {request.ip};
      break;
    case SearchKind::kQmeBroadcast:
      plain = QmeDiscoveryRequest(request.subnet);
      targets = config_.broadcast_targets;
      break;
    case SearchKind::kQmeQuery:
      plain = QmeQueryRequest(request.ip);
      targets = {request.ip};
      break;
  }
  start_pending_ = true;
  pending_automatic_ = request.automatic;
  // The key is captured now, so a SetKey before Step does not change which key answers are checked
  // with.
  pending_key_ = current_;
  Emit(plain, default_, targets, out.sends);
  if (current_.key() != default_.key()) {
    std::vector<DiscoverySend> copies;
    Emit(plain, current_, targets, copies);
    // These copies wait in delayed_ until Step sees their due time reached.
    for (auto& c : copies) delayed_.push_back({now + kSecondCopyDelayMs, std::move(c)});
  }
  return true;
}

bool DiscoveryCore::QueueDirected(std::vector<std::uint8_t> datagram, std::string_view address,
                                  DiscoveryActions& out) {
  const auto ip = tarvo::ParseIPv4(address);
  if (!ip) {
    out.log.push_back("Discovery: no datagram to \"" + std::string(address) +
                      "\": not an IPv4 address");
    return false;
  }
  // Directed datagrams are not sealed here; they go out as given at the next Step.
  directed_.push_back({std::move(datagram), *ip, config_.port});
  return true;
}

void DiscoveryCore::RepeatUdpMode(std::uint8_t mode, int count) {
  repeat_mode_ = mode;
  // A negative count becomes 0, which stops repetition; next_repeat_at_ is not reset here.
  repeat_count_ = std::max(count, 0);
}

DiscoveryActions DiscoveryCore::Step(DiscoveryMillis now,
                                     std::span<const std::uint32_t> connected_links) {
  DiscoveryActions out;
  // Only the front is checked, so delayed sends are released in insertion order.
  while (!delayed_.empty() && delayed_.front().due <= now) {
    out.sends.push_back(std::move(delayed_.front().send));
    delayed_.pop_front();
  }
  while (!directed_.empty()) {
    out.sends.push_back(std::move(directed_.front()));
    directed_.pop_front();
  }
  // The window opens here, not in Start, so its length counts from the Step that first sees the
  // start.
  if (start_pending_) {
    start_pending_ = false;
    window_open_ = true;
    window_end_ = now + kDiscoveryWindowMs;
    window_automatic_ = pending_automatic_;
    window_key_ = pending_key_;
  }
  // A window closes on the first Step at or after window_end_.
  if (window_open_ && now >= window_end_) window_open_ = false;
  // The UDP-mode request waits for the end of a window, as the listener's
  // pass does.
  if (!window_open_ && repeat_count_ > 0 && now >= next_repeat_at_) {
    const auto plain = UdpModeRequest(repeat_mode_);
    Emit(plain, current_, config_.broadcast_targets, out.sends);
    // The request goes to the broadcast targets and to each connected link's address, all sealed
    // with the current key.
    Emit(plain, current_, connected_links, out.sends);
    --repeat_count_;
    // Repeats are spaced by at least kListenerPassMs; e.g. a count of 3 sends three requests, each
    // outside a window.
    next_repeat_at_ = now + kListenerPassMs;
  }
  return out;
}

DiscoveryReceipt DiscoveryCore::Receive(std::span<std::uint8_t> datagram, DiscoveryMillis now,
                                        DiscoveryActions& out) {
  if (!window_open(now)) return DiscoveryReceipt::kOutsideWindow;
  // A datagram is taken if it checks under the default key, or under the window's key when that
  // differs from the default.
  if (!default_.CheckDiscovery(datagram) &&
      (window_key_.key() == default_.key() || !window_key_.CheckDiscovery(datagram)))
    return DiscoveryReceipt::kUnopened;
  // The first byte selects the answer type; an empty datagram reads as type 0.
  const std::uint8_t type = datagram.empty() ? 0 : datagram[0];
  if (type == discovery_type::kQnAnswer) {
    const auto a = DecodeQnAnswer(datagram);
    if (!a) {
      out.log.push_back("Discovery: network-controller answer of " +
                        std::to_string(datagram.size()) + " bytes dropped");
      return DiscoveryReceipt::kShort;
    }
    // Each answer carries the automatic flag of the window it arrived in.
    out.qn.push_back({*a, window_automatic_});
    return DiscoveryReceipt::kTaken;
  }
  if (type == discovery_type::kQmeAnswer) {
    const auto a = DecodeQmeAnswer(datagram);
    if (!a) {
      out.log.push_back("Discovery: Ethernet-controller answer of " +
                        std::to_string(datagram.size()) + " bytes dropped");
      return DiscoveryReceipt::kShort;
    }
    out.qme.push_back({*a, window_automatic_});
    return DiscoveryReceipt::kTaken;
  }
  return DiscoveryReceipt::kOtherType;
}

std::optional<DiscoveryMillis> DiscoveryCore::NextDue() const {
  std::optional<DiscoveryMillis> due;
  auto take = [&due](DiscoveryMillis at) { due = due ? std::min(*due, at) : at; };
  // Pending starts and directed sends are due at once, reported as time 0.
  if (start_pending_ || !directed_.empty()) take(0);
  if (!delayed_.empty()) take(delayed_.front().due);
  if (window_open_) take(window_end_);
  // The repeat time counts only outside a window, matching the condition in Step.
  if (repeat_count_ > 0 && !window_open_) take(next_repeat_at_);
  return due;
}

}  // namespace kavrin::qnlink
