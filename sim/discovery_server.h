#pragma once
// The shell around the network controllers' discovery responders: one UDP
// socket per controller at its own address, and optionally one at a shared
// address that reaches them all, as a LAN broadcast would. One thread waits
// on every socket and sends each answer from its controller's own socket to
// the request's source when it is due. Tests reach the responders under the
// server's lock with With().
//
//   tarvo::sim::DiscoveryServer d({identity1, identity2}, {.shared_address = …});
//   d.Start();
//   … the driver searches, with DiscoveryTargets = the shared address …
//   d.With([](auto& responders) { … responders[0].records() … });

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/qn_discovery.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/socket.h"

namespace tarvo::sim {

inline constexpr uint16_t kDiscoveryPort = 4003;

struct DiscoveryServerOptions {
  uint16_t port = kDiscoveryPort;
  uint32_t shared_address = 0;  // host byte order; 0: none
  bool allow_non_loopback = false;
  const platform::Clock* clock = nullptr;  // defaults to the steady clock
  // One line per datagram taken or refused (--verbose), with no lock held.
  std::function<void(const std::string&)> trace;
};

class DiscoveryServer {
 public:
  // Binds at once: throws std::system_error when an address cannot be bound
  // and std::invalid_argument for one outside 127.0.0.0/8 unless allowed.
  DiscoveryServer(std::vector<DiscoveryIdentity> controllers, DiscoveryServerOptions options);
  ~DiscoveryServer();
  DiscoveryServer(const DiscoveryServer&) = delete;
  DiscoveryServer& operator=(const DiscoveryServer&) = delete;

  void Start();
  void Stop();

  // Runs `f` on the responders (in the order given) under the server's lock.
  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu_);
    return f(responders_);
  }
  void SetFaults(size_t controller, const DiscoveryFaults& faults);
  std::vector<DiscoveryRecord> Records(size_t controller);

 private:
  void Run();
  void Serve(size_t socket_index, platform::Millis now);

  DiscoveryServerOptions options_;
  const platform::Clock* clock_;
  // One per responder, then the shared one when there is one.
  std::vector<std::unique_ptr<platform::UdpSocket>> sockets_;

  std::mutex mu_;
  std::vector<DiscoveryResponder> responders_;
  std::vector<std::pair<size_t, DiscoveryAnswer>> pending_;  // under mu_: responder, answer

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvo::sim
