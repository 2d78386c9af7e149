/*
 * Serves one serial network on a pseudo-terminal from a single thread. The constructor models each
 * configured controller with the network's faults, sorts the script and starts Run. Each turn Run
 * applies unplug and replug, plays due script entries, ticks the line and reads from the master.
 * It then drops garbled bytes, feeds the rest to the SerialLineSim and writes the answer once the
 * request could have arrived. mu_ guards line_ for the thread and the public methods, and report_
 * is only called outside it.
 */
#include "sim/serial_network.h"

#include <algorithm>
#include <optional>

namespace tarvo::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReadWaitMs = 10;

// The line's time: the steady clock, whose zero the controllers' wall clock
// (civil_at_zero) is counted from.
Millis LineNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

SerialNetworkServer::SerialNetworkServer(const std::filesystem::path& dir, SiteSerialNetwork config,
                                         std::function<void(const std::string&)> report)
    : config_(std::move(config)), report_(std::move(report)), pty_(dir, config_.port_no) {
  pty_.set_recording(false);
  line_.SetCivilAtZero(config_.civil_at_zero);
  for (const auto& c : config_.controllers) {
    auto& sc = line_.AddModel(c);
    auto& f = sc.faults;
    const auto& nf = config_.faults;
    f.silent = nf.silent_addr == c.address;
    f.noise = nf.noise;
    f.corrupt_crc = nf.corrupt_crc;
    f.busy = nf.busy;
    // The controller at the stale address itself gets no stale frame.
    if (nf.stale_from != 0 && nf.stale_from != c.address) f.stale_from = nf.stale_from;
  }
  // The sort is stable, so entries with equal times keep their listed order; an empty script is
  // done at once and is never indexed.
  std::stable_sort(config_.script.begin(), config_.script.end(),
                   [](const auto& x, const auto& y) { return x.at < y.at; });
  script_done_ = config_.script.empty();
  thread_ = std::thread([this] { Run(); });
}

SerialNetworkServer::~SerialNetworkServer() {
  stop_ = true;
  thread_.join();
}

Millis SerialNetworkServer::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

std::string SerialNetworkServer::Inject(int addr, const Event& event) {
  // The range is checked before the narrowing cast, which would turn 257 into 1.
  if (addr < 1 || addr > 63) return "no controller " + std::to_string(addr);
  std::lock_guard lock(mu_);
  line_.Tick(LineNow());
  return line_.Inject(static_cast<uint8_t>(addr), event);
}

void SerialNetworkServer::With(const std::function<void(SerialLineSim&)>& f) {
  std::lock_guard lock(mu_);
  f(line_);
}

SerialNetworkStats SerialNetworkServer::Stats() const {
  SerialNetworkStats s;
  s.garbled_chunks = garbled_;
  std::lock_guard lock(mu_);
  s.frames = line_.frames();
  s.violations = line_.violations();
  for (const auto& c : config_.controllers)
    if (const auto* sc = line_.Find(static_cast<uint8_t>(c.address)))
      s.events_acknowledged += sc->events_acknowledged;
  return s;
}

void SerialNetworkServer::RunScript() {
  while (!script_done_) {
    const auto& s = config_.script[script_next_];
    // An entry is due at round times period plus its offset: period 5000, at 200 and round 2 give
    // 10200 ms after start. Because the entries are sorted, the first entry not yet due ends the
    // pass.
    if (script_round_ * config_.script_period + s.at > Elapsed()) return;
    std::string why;
    {
      std::lock_guard lock(mu_);
      line_.Tick(LineNow());
      why = line_.Inject(static_cast<uint8_t>(s.address), s.event);
    }
    if (!why.empty()) report_("COM" + std::to_string(config_.port_no) + ": script: " + why);
    if (++script_next_ < config_.script.size()) continue;
    script_next_ = 0;
    ++script_round_;
    // A period of 0 or less plays the script once.
    script_done_ = config_.script_period <= 0;
  }
}

void SerialNetworkServer::ReportNewViolations() {
  std::vector<std::string> fresh;
  {
    std::lock_guard lock(mu_);
    const auto& all = line_.violations();
    // Only violations added since the last call are copied. Reporting after the lock is released
    // lets report_ call Stats or With without deadlocking.
    fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(violations_reported_), all.end());
    violations_reported_ = all.size();
  }
  for (const auto& v : fresh) report_("COM" + std::to_string(config_.port_no) + ": " + v);
}

void SerialNetworkServer::Run() {
  const std::string name = "COM" + std::to_string(config_.port_no);
  std::optional<Clock::time_point> vanish_at, return_at;
  if (config_.faults.vanish_after_ms > 0)
    vanish_at = start_ + std::chrono::milliseconds(config_.faults.vanish_after_ms);
  // When the line is next free: the end of the last frame in either direction.
  Clock::time_point line_free = Clock::now();
  while (!stop_) {
    const auto now = Clock::now();
    // exchange clears a request even when there is nothing to do, and present() keeps a second
    // unplug from being reported again.
    if ((vanish_at && now >= *vanish_at) || unplug_.exchange(false)) {
      vanish_at.reset();
      if (pty_.present()) {
        pty_.Vanish();
        report_(name + ": unplugged");
        if (config_.faults.down_ms > 0)
          return_at = now + std::chrono::milliseconds(config_.faults.down_ms);
      }
    }
    if ((return_at && now >= *return_at) || replug_.exchange(false)) {
      return_at.reset();
      if (!pty_.present()) {
        pty_.Return();
        report_(name + ": plugged in again");
      }
    }
    // The controllers' events happen whether the adapter is there or not.
    RunScript();
    if (!pty_.present()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
      continue;
    }
    {
      std::lock_guard lock(mu_);
      line_.Tick(LineNow());
    }
    const auto bytes = pty_.ReceiveSome(kReadWaitMs);
    if (bytes.empty()) continue;
    const auto line = pty_.Line();
    const uint32_t rate = line ? line->baud : 0;
    if (rate != config_.baud) {
      // A receiver at another rate samples the wrong bits: nothing to answer.
      {
        std::lock_guard lock(mu_);
        line_.Garbled();
      }
      // Reports the first garbled chunk and every hundredth after it, at counts 0, 100, 200.
      if (garbled_++ % 100 == 0)
        report_(name + ": " + std::to_string(bytes.size()) + " bytes at " + std::to_string(rate) +
                " baud on a " + std::to_string(config_.baud) + " baud line arrive garbled");
      continue;
    }
    // The bytes left the driver about now; the last could have arrived once
    // all of them crossed the line.
    const auto byte_time = std::chrono::microseconds(10'000'000 / rate);
    const auto arrived =
        std::max(Clock::now(), line_free) + byte_time * static_cast<int64_t>(bytes.size());
    line_free = arrived;
    std::vector<uint8_t> answer;
    {
      std::lock_guard lock(mu_);
      line_.Tick(LineNow());
      answer = line_.Receive(bytes);
    }
    ReportNewViolations();
    if (answer.empty()) continue;
    // The answer starts only once the request's last byte could have arrived.
    std::this_thread::sleep_until(arrived);
    pty_.Send(answer, /*paced=*/true);
    line_free = Clock::now();
  }
}

}  // namespace tarvo::sim
