#pragma once
// The shell around one emulated network controller: a thread that listens
// on one address and port, takes one connection at a time (a new one
// replaces the old), feeds what it reads to the EmulatedQn and writes what
// the core says is due. Everything else lives in the core; tests reach it
// under the server's lock with With().
//
//   tarvo::sim::QnServer qn(options, {.address = *ParseIPv4("127.0.41.1")});
//   qn.Start();
//   qn.Inject(1, *tarvo::sim::ParseEvent("passage 1 in 4711"));
//   … run the driver against 127.0.41.1:4001 …
//   EXPECT_TRUE(qn.Violations().empty());

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/qn.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/socket.h"

namespace tarvo::sim {

struct ServerOptions {
  uint32_t address = 0x7F000001;  // host byte order
  uint16_t port = 4001;           // 0 picks a free port
  // Serving outside 127.0.0.0/8 must be asked for.
  bool allow_non_loopback = false;
  // Defaults to the steady clock.
  const platform::Clock* clock = nullptr;
  // Receives one line per exchange and per violation (--verbose), on the
  // server's thread, with no lock held.
  std::function<void(const std::string&)> trace;
};

class QnServer {
 public:
  // Binds at once: throws std::system_error when the address cannot be
  // bound and std::invalid_argument for an address outside 127.0.0.0/8
  // without allow_non_loopback.
  QnServer(QnOptions qn, ServerOptions options);
  ~QnServer();
  QnServer(const QnServer&) = delete;
  QnServer& operator=(const QnServer&) = delete;

  void Start();
  // Stops the thread and closes the connection; idempotent.
  void Stop();

  uint32_t address() const { return options_.address; }
  uint16_t port() const { return listener_.port(); }
  bool connected() const { return connected_.load(); }

  // Runs `f` on the core under the server's lock.
  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu_);
    return f(qn_);
  }

  // Shortcuts through the lock.
  std::string Inject(int address, const Event& event);
  // The event happens `delay_ms` from now.
  void InjectAfter(platform::Millis delay_ms, int address, const Event& event);
  void SetFaults(const Faults& faults);
  std::vector<Violation> Violations();
  QnStats Stats();
  // Closes the current connection at the next turn of the loop.
  void DropConnection() { drop_requested_ = true; }

 private:
  void Run();
  void Trace();
  platform::Millis Now() const { return clock_->Now(); }
  void CloseConnection(platform::Millis now);

  ServerOptions options_;
  const platform::Clock* clock_;
  platform::TcpListener listener_;
  platform::TcpStream stream_;  // the server thread's only

  std::mutex mu_;
  EmulatedQn qn_;
  uint64_t traced_exchanges_ = 0;  // under mu_
  size_t traced_violations_ = 0;   // under mu_

  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_requested_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

}  // namespace tarvo::sim
