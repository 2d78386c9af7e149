#pragma once
// Waiting in a benchmark's set-up for something other threads do (lines
// coming online): polls until it holds or the limit passes.

#include <chrono>
#include <functional>
#include <thread>

namespace bench {

inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace bench
