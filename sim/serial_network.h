#pragma once
// A serial network served on a pseudo-terminal: the slave is COM<PortNo> in
// the port folder, the master is the line, and behind it the network's
// controllers (SerialLineSim with the controllers' model).
//
// Wire timing, in microseconds at the rate read from the master: a frame is
// taken when its last byte could have arrived, and the answer is written
// when its first byte would have left, paced at that rate. Bytes written at
// a rate other than the network's arrive garbled: they are not answered and
// are counted. Faults (per network): noise ahead of answers, a silent
// controller, corrupted CRCs, a stale frame from another address, busy
// answers, and the adapter unplugged and plugged back in. Scripted events
// happen at their times.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/controller.h"
#include "sim/event.h"
#include "sim/pty_port.h"
#include "sim/qn.h"
#include "sim/serial_line.h"

namespace tarvo::sim {

struct SerialLineFaults {
  bool noise = false;
  int silent_addr = 0;         // this controller never answers
  int corrupt_crc = 0;         // the first this many answers of each controller
  int stale_from = 0;          // a frame of this address ahead of every answer
  int busy = 0;                // each controller answers commands busy this often; < 0: for ever
  Millis vanish_after_ms = 0;  // unplug this long after the start (0: never)
  Millis down_ms = 0;          // plug back in this long after (0: stay away)
};

struct SiteSerialNetwork {
  int network = 1;
  int port_no = 1;
  uint32_t baud = 9600;
  bool multimaster = false;
  std::vector<ControllerConfig> controllers;
  SerialLineFaults faults;
  int64_t civil_at_zero = 0;
  // Scripted events (ms after the start); script_period > 0 repeats them.
  std::vector<QnOptions::Scripted> script;
  Millis script_period = 0;
};

struct SerialNetworkStats {
  uint64_t frames = 0;          // frames the controllers took
  uint64_t garbled_chunks = 0;  // writes at another rate
  std::vector<std::string> violations;
  uint64_t events_acknowledged = 0;
};

class SerialNetworkServer {
 public:
  // `report` gets a line per broken rule, garbled write, unplug and replug,
  // on the server's thread. Throws std::system_error without a pty.
  SerialNetworkServer(const std::filesystem::path& dir, SiteSerialNetwork config,
                      std::function<void(const std::string&)> report);
  ~SerialNetworkServer();
  SerialNetworkServer(const SerialNetworkServer&) = delete;
  SerialNetworkServer& operator=(const SerialNetworkServer&) = delete;

  const PtyPort& pty() const { return pty_; }
  const SiteSerialNetwork& config() const { return config_; }
  // Makes an event happen at controller `addr`; why it could not, or empty.
  std::string Inject(int addr, const Event& event);
  // Runs `f` on the line under its lock (tests: faults at run time).
  void With(const std::function<void(SerialLineSim&)>& f);
  // The adapter goes away / comes back (done on the server's thread).
  void Unplug() { unplug_ = true; }
  void Replug() { replug_ = true; }
  SerialNetworkStats Stats() const;

 private:
  void Run();
  Millis Elapsed() const;
  void ReportNewViolations();
  void RunScript();

  SiteSerialNetwork config_;
  std::function<void(const std::string&)> report_;
  PtyPort pty_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  SerialLineSim line_;
  size_t violations_reported_ = 0;
  size_t script_next_ = 0;
  int64_t script_round_ = 0;
  bool script_done_ = false;
  std::atomic<uint64_t> garbled_{0};
  std::atomic<bool> stop_{false}, unplug_{false}, replug_{false};
  std::thread thread_;
};

}  // namespace tarvo::sim
