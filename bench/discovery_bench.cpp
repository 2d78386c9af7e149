// Discovery of 256 emulated network controllers on loopback: one broadcast
// to the shared address, until every controller has been heard once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "driver/qnlink/discovery_listener.h"
#include "sim/discovery_server.h"
#include "tarvo/platform/clock.h"

namespace {

// The number of emulated controllers; an iteration ends once this many distinct answers have
// arrived.
constexpr int kControllers = 256;

// 127.95.210.1 … 127.95.211.2; the shared address and the driver's beside them.
std::uint32_t ControllerAddress(int i) { return 0x7F5FD200u + static_cast<std::uint32_t>(i + 1); }
constexpr std::uint32_t kShared = 0x7F5FD3FFu;  // 127.95.211.255
constexpr std::uint32_t kDriver = 0x7F5FD3C8u;  // 127.95.211.200

// Controller i gets network number i + 1, the value the answer handler collects as QMNetAddr.
void BM_Discover256(benchmark::State& state) {
  std::vector<tarvo::sim::DiscoveryIdentity> ids;
  for (int i = 0; i < kControllers; ++i) {
    tarvo::sim::DiscoveryIdentity id;
    id.address = ControllerAddress(i);
    id.network = i + 1;
    ids.push_back(id);
  }
  tarvo::sim::DiscoveryServerOptions options;
  options.shared_address = kShared;
  tarvo::sim::DiscoveryServer sim(std::move(ids), options);
  sim.Start();

  std::mutex mutex;
  std::set<int> found;
  std::size_t answers = 0;
  kavrin::DiscoveryListener listener(nullptr, tarvo::platform::SteadyClock::Instance());
  kavrin::DiscoveryHandlers h;
  // The handler touches state the timing thread reads, hence the mutex. A repeated answer raises
  // `answers` but not `found`.
  h.qn_answer = [&](const kavrin::QNSearchAnswer& a, bool) {
    std::lock_guard lock(mutex);
    found.insert(a.QMNetAddr);
    ++answers;
  };
  listener.SetHandlers(h);
  kavrin::DiscoverySettings settings;
  // The byte order of these addresses is reversed before they go into the settings.
  settings.targets = {__builtin_bswap32(kShared)};
  settings.bind_ip = __builtin_bswap32(kDriver);
  // Frames are protected with the key derived from the factory pass.
  settings.default_key =
      kavrin::qnlink::DeriveFrameKey(kavrin::qnlink::kFactoryPass, kavrin::qnlink::kFactoryPass);
  listener.Open(settings);
  for (auto _ : state) {
    {
      // Resets the counts so each iteration measures one full discovery.
      std::lock_guard lock(mutex);
      found.clear();
      answers = 0;
    }
    // Start is retried until it returns true.
    while (!listener.Start({}, "StartUDPSearch")) {
    }
    // A lost answer shows as found below 256 rather than a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Checks every 200 µs and stops at the first moment all 256 are found.
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex);
        if (found.size() == kControllers) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  listener.Close();
  sim.Stop();
  // These counters come from the last iteration only.
  state.counters["found"] = static_cast<double>(found.size());
  state.counters["answers"] = static_cast<double>(answers);
}
BENCHMARK(BM_Discover256)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
