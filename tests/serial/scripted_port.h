#pragma once
// A serial port on a manual clock in front of emulated controllers: what the
// line core writes reaches the controllers at once, their answer arrives byte
// by byte at the line's rate, and a read with nothing to come waits out the
// total time-out. No test using it sleeps.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/serial/line_core.h"
#include "driver/serial/line_port.h"
#include "sim/serial_line.h"

namespace kavrin::serial::testing {

// The configured-controller mask of these addresses.
inline std::uint64_t Mask(std::initializer_list<int> addrs) {
  std::uint64_t m = 0;
  for (const int a : addrs) m |= 1ull << (a - 1);
  return m;
}

class ScriptedPort : public LinePort {
 public:
  tarvo::sim::SerialLineSim line;
  pormix::TCommState state = pormix::csEnabled;
  // What Enabled := true leaves the state at (an unplugged adapter: failed).
  pormix::TCommState state_when_enabled = pormix::csEnabled;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<pormix::TCommBaudRate> rates;
  std::vector<PortTimeouts> timeouts_set;
  int purges = 0;
  int enables = 0;
  Micros now = 1'000'000;
  bool stopping = false;

  bool Write(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    now += ByteTime() * static_cast<Micros>(bytes.size());
    const auto answer = line.Receive(bytes);
    Micros at = now;
    for (const auto b : answer) {
      at += ByteTime();
      incoming_.push_back({at, b});
    }
    return true;
  }
  // Bytes another station puts on the line, arriving from now at the
  // line's rate.
  void Arrive(std::span<const std::uint8_t> bytes) {
    Micros at = now;
    for (const auto b : bytes) {
      at += ByteTime();
      incoming_.push_back({at, b});
    }
  }
  std::optional<std::uint8_t> ReadByte() override {
    if (incoming_.empty() || state != pormix::csEnabled) {
      now += timeouts_.read_total_ms * kMillis;
      return std::nullopt;
    }
    const auto [at, b] = incoming_.front();
    incoming_.pop_front();
    if (at > now) now = at;
    return b;
  }
  void Purge() override {
    ++purges;
    incoming_.clear();
  }
  void SetEnabled(bool enabled) override {
    if (enabled) ++enables;
    state = enabled ? state_when_enabled : pormix::csDisabled;
  }
  void SetBaudRate(pormix::TCommBaudRate rate) override {
    rates.push_back(rate);
    baud_ = pormix::BaudRateOf(rate);
  }
  void SetTimeouts(const PortTimeouts& t) override {
    timeouts_ = t;
    timeouts_set.push_back(t);
  }
  pormix::TCommState State() override { return state; }
  std::string StateText() override {
    return state == pormix::csEnabled ? "enabled" : "device missing";
  }
  Micros Now() override { return now; }
  void Pause(Micros d) override { now += d; }
  bool Stopping() override { return stopping; }

  Micros ByteTime() const { return 10'000'000 / baud_; }
  const PortTimeouts& timeouts() const { return timeouts_; }

 private:
  struct Incoming {
    Micros at;
    std::uint8_t value;
  };
  std::deque<Incoming> incoming_;
  std::uint32_t baud_ = 9600;
  PortTimeouts timeouts_{40, 150};
};

class RecordingSink : public LineSink {
 public:
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<HardwareOptionsReport> infos;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<LinkInitProgress> progress;
  std::vector<std::pair<std::int32_t, std::uint64_t>> items_done;  // list id, failed

  void LinkMessage(std::span<const std::uint8_t> bytes) override {
    messages.emplace_back(bytes.begin(), bytes.end());
  }
  void DeviceInfo(const HardwareOptionsReport& r) override { infos.push_back(r); }
  void Log(std::string_view text) override { log.emplace_back(text); }
  void Error(std::string_view text) override { errors.emplace_back(text); }
  void InitProgress(const LinkInitProgress& p) override { progress.push_back(p); }
  void InitItemDone(std::int32_t id, std::uint64_t failed) override {
    items_done.emplace_back(id, failed);
  }

  // Messages whose first byte is `kind` (0xAA found, 0x55 lost, 0x91 events).
  std::vector<std::vector<std::uint8_t>> Of(std::uint8_t kind) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& m : messages)
      if (!m.empty() && m[0] == kind) out.push_back(m);
    return out;
  }
};

}  // namespace kavrin::serial::testing
