#pragma once
// UDP discovery of network and Ethernet controllers, without sockets,
// threads or clocks. The host's search calls start a search (refused while
// the previous start has not been taken up); the listener takes the start up
// with its next Step, which opens a 3000 ms window; answers are accepted
// only inside a window, opened with the default key or the key current when
// the search started. A second copy of every request, sealed with the
// current key, is due 100 ms after the first when that key is not the
// default. The shell holds the core under its discovery lock, sends what the
// actions say and calls the handlers with the lock released.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/qnframe/discovery.h"
#include "driver/qnframe/protection.h"

namespace kavrin::qnlink {

using DiscoveryMillis = std::int64_t;

inline constexpr DiscoveryMillis kDiscoveryWindowMs = 3000;
inline constexpr DiscoveryMillis kSecondCopyDelayMs = 100;
// The listener's pace between repeated UDP-mode requests.
inline constexpr DiscoveryMillis kListenerPassMs = 100;
inline constexpr int kUdpModeRepeats = 3;
// The broadcast address the targets default to.
inline constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

struct DiscoveryConfig {
  // Where broadcast forms go: one datagram per target.
  std::vector<std::uint32_t> broadcast_targets{kLimitedBroadcast};
  std::uint16_t port = kDiscoveryPort;
  FrameKey default_key{};
};

enum class SearchKind : std::uint8_t { kQnBroadcast, kQnQuery, kQmeBroadcast, kQmeQuery };

struct SearchRequest {
  SearchKind kind = SearchKind::kQnBroadcast;
  bool automatic = false;    // answers only refresh the networks (Connect's search)
  std::uint32_t ip = 0;      // the queries' target
  std::uint16_t subnet = 0;  // the Ethernet-controller broadcast's word
};

struct DiscoverySend {
  std::vector<std::uint8_t> bytes;
  std::uint32_t ip = 0;  // first octet lowest
  std::uint16_t port = 0;
  bool operator==(const DiscoverySend&) const = default;
};

struct FoundQn {
  QnDiscoveryAnswer answer;
  bool automatic = false;
};
struct FoundQme {
  QmeDiscoveryAnswer answer;
  bool automatic = false;
};

struct DiscoveryActions {
  std::vector<DiscoverySend> sends;
  std::vector<FoundQn> qn;
  std::vector<FoundQme> qme;
  std::vector<std::string> log;
  bool empty() const { return sends.empty() && qn.empty() && qme.empty() && log.empty(); }
};

// Why a received datagram was not taken.
enum class DiscoveryReceipt : std::uint8_t {
  kTaken,
  kOutsideWindow,
  kUnopened,  // neither key opens it
  kShort,
  kOtherType,
};

class DiscoveryCore {
 public:
  explicit DiscoveryCore(DiscoveryConfig config);

  // The key of the driver's current password.
  void SetKey(const FrameKey& current);
  const FrameKey& key() const { return current_.key(); }
  void SetBroadcastTargets(std::vector<std::uint32_t> targets);
  const DiscoveryConfig& config() const { return config_; }

  // A search: false (nothing sent) while the previous start waits to be
  // taken up. Otherwise the first copy goes into `out` at once.
  bool Start(const SearchRequest& request, DiscoveryMillis now, DiscoveryActions& out);
  // A sealed datagram for the listener to send to `address` (dotted quad).
  // Other text is refused with a log line rather than read as a broadcast.
  bool QueueDirected(std::vector<std::uint8_t> datagram, std::string_view address,
                     DiscoveryActions& out);
  // The UDP-mode request goes out on the listener's next `count` passes,
  // to the broadcast targets and to every connected network controller.
  void RepeatUdpMode(std::uint8_t mode, int count = kUdpModeRepeats);

  // The listener's step at `now`: due copies, queued datagrams, taking up a
  // start, closing the window, the UDP-mode repeat. `connected_links`: the
  // addresses of the master TCP links whose sockets are connected.
  DiscoveryActions Step(DiscoveryMillis now, std::span<const std::uint32_t> connected_links = {});
  // One received datagram; opened in place when taken.
  DiscoveryReceipt Receive(std::span<std::uint8_t> datagram, DiscoveryMillis now,
                           DiscoveryActions& out);
  // When Step has work next; empty when only a start or a datagram can
  // bring some.
  std::optional<DiscoveryMillis> NextDue() const;

  bool start_pending() const { return start_pending_; }
  bool window_open(DiscoveryMillis now) const { return window_open_ && now < window_end_; }
  int udp_mode_repeats_left() const { return repeat_count_; }

 private:
  struct Delayed {
    DiscoveryMillis due = 0;
    DiscoverySend send;
  };
  void Emit(const std::vector<std::uint8_t>& plain, const FrameCipher& cipher,
            std::span<const std::uint32_t> targets, std::vector<DiscoverySend>& out) const;

  DiscoveryConfig config_;
  FrameCipher default_;
  FrameCipher current_;

  // The start waiting to be taken up.
  bool start_pending_ = false;
  bool pending_automatic_ = false;
  FrameCipher pending_key_;

  // The open window.
  bool window_open_ = false;
  DiscoveryMillis window_end_ = 0;
  bool window_automatic_ = false;
  FrameCipher window_key_;

  std::deque<Delayed> delayed_;  // due times in order: each is now + a fixed delay
  std::deque<DiscoverySend> directed_;

  int repeat_count_ = 0;
  std::uint8_t repeat_mode_ = 0;
  DiscoveryMillis next_repeat_at_ = 0;
};

}  // namespace kavrin::qnlink
