/*
 * Runs one echo port on its own thread, started by the constructor and stopped by setting stop_
 * and joining. Each turn first applies the unplug and replug deadlines, counted from the thread's
 * start. Then, while the pty is present, it reads up to 4096 bytes, garbles them if the line's
 * rate differs from the configured one, and sends them back paced.
 */
#include "sim/serial_echo.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tarvo::sim {

SerialEchoPort::SerialEchoPort(const std::filesystem::path& dir, const SiteSerialPort& config,
                               std::function<void(const std::string&)> report)
    : config_(config), report_(std::move(report)), pty_(dir, config.number) {
  pty_.set_recording(false);
  thread_ = std::thread([this] { Run(); });
}

SerialEchoPort::~SerialEchoPort() {
  stop_ = true;
  thread_.join();
}

void SerialEchoPort::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::string name = "COM" + std::to_string(config_.number);
  // Without a positive vanish_after_ms the port never unplugs, and with down_ms at 0 it stays away
  // once unplugged.
  std::optional<Clock::time_point> vanish_at, return_at;
  if (config_.vanish_after_ms > 0)
    vanish_at = start + std::chrono::milliseconds(config_.vanish_after_ms);
  while (!stop_) {
    const auto now = Clock::now();
    if (vanish_at && now >= *vanish_at) {
      vanish_at.reset();
      pty_.Vanish();
      report_(name + ": unplugged");
      if (config_.down_ms > 0) return_at = now + std::chrono::milliseconds(config_.down_ms);
    }
    if (return_at && now >= *return_at) {
      return_at.reset();
      pty_.Return();
      report_(name + ": plugged in again");
    }
    if (!pty_.present()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Short waits keep the faults and the stop on time.
    auto bytes = pty_.Receive(4096, 20);
    if (bytes.empty()) continue;
    const auto line = pty_.Line();
    // A line with no settings reads as rate 0, so its bytes count as garbled.
    const uint32_t rate = line ? line->baud : 0;
    if (rate != config_.baud) {
      // A receiver at another rate samples the wrong bits.
      for (auto& b : bytes) b = static_cast<uint8_t>(~b ^ 0x5A);
      ++violations_;
      report_(name + ": " + std::to_string(bytes.size()) + " bytes at " + std::to_string(rate) +
              " baud on a " + std::to_string(config_.baud) + " baud port arrive garbled");
    }
    pty_.Send(bytes, /*paced=*/true);
    echoed_ += bytes.size();
  }
}

}  // namespace tarvo::sim
