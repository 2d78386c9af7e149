#pragma once
// TUDPThr: the discovery listener of the TCP link list, the shell around
// DiscoveryCore. One UDP socket and one worker, which sends what is due,
// takes up searches and drains every waiting datagram, sleeping until a
// datagram comes, the next deadline or a search starts. Host calls take the
// discovery lock only to change the core and send their first datagrams;
// answers reach the handlers with the lock released, so a handler may start
// another search.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/base/host_reports.h"
#include "driver/base/worker_thread.h"
#include "driver/qnlink/discovery_core.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/socket.h"
#include "tarvo/platform/wakeup.h"

namespace kavrin {

// The socket's receive buffer: room for 256 answers at the kernel's cost
// per datagram.
inline constexpr int kDiscoveryReceiveBuffer = 256 * 2048;

struct DiscoverySettings {
  std::vector<uint32_t> targets{qnlink::kLimitedBroadcast};  // first octet lowest
  uint16_t port = qnlink::kDiscoveryPort;
  uint32_t bind_ip = 0;  // first octet lowest; 0: every address
  qnlink::FrameKey default_key{};
};

// DiscoveryTargets as addresses; a word that is no dotted quad is left out
// and named in `rejected`.
std::vector<uint32_t> ParseDiscoveryTargets(std::string_view text,
                                            std::vector<std::string>* rejected = nullptr);

struct DiscoveryHandlers {
  // A network controller answered; `automatic`: Connect's own search.
  std::function<void(const QNSearchAnswer& answer, bool automatic)> qn_answer;
  std::function<void(const QMESearchAnswer& answer)> qme_answer;
  // The addresses of the connected master TCP links (UDP-mode repeats).
  std::function<std::vector<uint32_t>()> connected_links;
};

class DiscoveryListener {
 public:
  DiscoveryListener(const void* owner, const tarvo::platform::Clock& clock);
  ~DiscoveryListener();

  void SetHandlers(DiscoveryHandlers handlers);
  void SetKey(const qnlink::FrameKey& current);
  // Binds the socket and starts the worker; throws when the socket fails.
  void Open(const DiscoverySettings& settings);
  void SignalStop();
  void Close();
  bool opened() const;

  // The host's searches; false while the previous start waits or the
  // listener is not open. `member` names the caller in error logs.
  bool Start(const qnlink::SearchRequest& request, const char* member);
  bool QueueDirected(std::vector<uint8_t> datagram, std::string_view address);
  void RepeatUdpMode(uint8_t mode);

  // Answers as the host hears them (shared with tests and tools).
  static QNSearchAnswer ToHost(const qnlink::QnDiscoveryAnswer& a);
  static QMESearchAnswer ToHost(const qnlink::QmeDiscoveryAnswer& a);

 private:
  void Run(WorkerThread& thread);
  void Send(const std::vector<qnlink::DiscoverySend>& sends);
  void Deliver(const qnlink::DiscoveryActions& actions);
  void DrainSocket(qnlink::DiscoveryActions& out);

  const void* const owner_;
  const tarvo::platform::Clock& clock_;

  mutable std::mutex mutex_;  // the discovery lock
  qnlink::DiscoveryCore core_;
  DiscoveryHandlers handlers_;
  std::unique_ptr<tarvo::platform::UdpSocket> socket_;
  std::unique_ptr<WorkerThread> thread_;
  tarvo::platform::WakeupFd wakeup_;
};

}  // namespace kavrin
