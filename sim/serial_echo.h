#pragma once
// An echo port: what the far side of a serial line receives it sends back,
// paced at the port's rate. Bytes sent at another rate arrive garbled, as on
// a real line, and each such burst is reported as a broken rule. Faults
// unplug the port after a while and plug it back in later.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "sim/pty_port.h"
#include "sim/site.h"

namespace tarvo::sim {

class SerialEchoPort {
 public:
  // `report` gets one line per broken rule and per unplug and replug, on the
  // port's thread.
  SerialEchoPort(const std::filesystem::path& dir, const SiteSerialPort& config,
                 std::function<void(const std::string&)> report);
  ~SerialEchoPort();

  const PtyPort& pty() const { return pty_; }
  uint64_t echoed() const { return echoed_; }
  uint64_t violations() const { return violations_; }

 private:
  void Run();

  SiteSerialPort config_;
  std::function<void(const std::string&)> report_;
  PtyPort pty_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> echoed_{0}, violations_{0};
  std::thread thread_;
};

}  // namespace tarvo::sim
