#pragma once
// Monotonic time for protocol cores and their shells. Cores take the time
// as an argument; shells read it from a Clock, which tests replace.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarvo::platform {

// Milliseconds on a monotonic scale with an arbitrary origin.
using Millis = int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis Now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  Millis Now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static const SteadyClock& Instance() {
    static const SteadyClock clock;
    return clock;
  }
};

// A clock that moves only when told to; safe to read from other threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Millis start = 0) : now_(start) {}
  Millis Now() const override { return now_.load(); }
  void Advance(Millis ms) { now_.fetch_add(ms); }
  void Set(Millis ms) { now_.store(ms); }

 private:
  std::atomic<Millis> now_;
};

}  // namespace tarvo::platform
