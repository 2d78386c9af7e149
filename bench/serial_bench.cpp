// The serial line end to end: tarvo-sim's serial network on a
// pseudo-terminal (in this process), the driver polling it through the
// serial-port component, events delivered to the host.
//
//   BM_SerialEventsPerSecond  controller messages per second to the host's OnMessage
//                             from a 115200 baud line of 32 controllers that
//                             always have an event waiting; ceiling_ratio:
//                             that rate ÷ (11 520 ÷ the bytes of a poll and
//                             its event answer) (target at least 0.9)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/wait_for.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "driver/sca/tarvo_sca.h"
#include "driver/serial/line_frame.h"
#include "hostkit/callback_sink.h"
#include "hostkit/driver_host.h"
#include "hostkit/line_site.h"
#include "sim/event.h"
#include "sim/serial_network.h"

namespace {

using namespace kavrin;
using Clock = std::chrono::steady_clock;

constexpr int kControllers = 32;
constexpr uint32_t kBaud = 115200;
constexpr int16_t kPortNo = 4;

// A settings file, a registry and a port folder of the benchmark's own.
std::filesystem::path Isolate() {
  static const std::filesystem::path dir = [] {
    const auto d = std::filesystem::temp_directory_path() /
                   ("kavrin-serial-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "ports");
    ::setenv("KAVRIN_SETTINGS", (d / "KavrinSettings.ini").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    ::setenv("TARVO_COM_REGISTRY", (d / "com-registry.ini").c_str(), 1);
    ::setenv("PORMIX_PORT_DIR", (d / "ports").c_str(), 1);
    com::RegisterServerLibrary(hostkit::DefaultPormixLibrary());
    return d;
  }();
  return dir;
}

using bench::WaitFor;

void BM_SerialEventsPerSecond(benchmark::State& state) {
  const auto dir = Isolate();
  tarvo::sim::SiteSerialNetwork line;
  line.network = 1;
  line.port_no = kPortNo;
  line.baud = kBaud;
  hostkit::LineSketch sketch;
  sketch.net = 1;
  sketch.port_no = kPortNo;
  sketch.baud = kBaud;
  for (int a = 1; a <= kControllers; ++a) {
    tarvo::sim::ControllerConfig c;
    c.address = a;
    c.doors = {3};
    c.readers = 2;
    line.controllers.push_back(c);
    sketch.controllers.push_back({static_cast<int16_t>(a), 0, {3}, 2});
  }
  tarvo::sim::SerialNetworkServer server(dir / "ports", line, [](const std::string&) {});
  std::atomic<int64_t> events{0}, connects{0};
  auto driver = com::ComPtr<TTarvoSCA>::Attach(
      static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())));
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        if (r.name == "OnMessage") {
          if (r.Arg("MessageCode") == std::to_string(tarvo_msg_PanConnect))
            ++connects;
          else
            ++events;
        }
        return com::S_OK;
      }));
  driver->SetEvents(sink.get());
  hostkit::DescribeLines(*driver, {sketch});
  driver->Connect();
  if (!WaitFor([&] { return connects >= kControllers; }, std::chrono::seconds(30))) {
    state.SkipWithError("the controllers were not found");
    driver->Disconnect();
    return;
  }
  const auto passage = *tarvo::sim::ParseEvent("passage 1 in 4242");
  // Every controller keeps a long queue of events: each poll is answered
  // with one.
  constexpr int kQueued = 400;
  for (int a = 1; a <= kControllers; ++a)
    for (int i = 0; i < kQueued; ++i) server.Inject(a, passage);
  std::vector<uint8_t> answer_bytes;
  server.With([&](tarvo::sim::SerialLineSim& sim) {
    const auto& e = sim.Find(1)->events;
    if (!e.empty()) answer_bytes = e.front();
  });
  // A poll (lead, 8 body bytes, trailer) and its event answer (8 header
  // bytes, the data, trailer).
  const double exchange_bytes = 12.0 + 8.0 + static_cast<double>(answer_bytes.size()) + 3.0;
  const double ceiling = kBaud / 10.0 / exchange_bytes;
  double rate = 0;
  for (auto _ : state) {
    const int64_t start = events;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    rate = static_cast<double>(events - start) / seconds;
  }
  driver->Disconnect();
  driver->SetEvents(nullptr);
  state.counters["events_per_s"] = rate;
  state.counters["ceiling_ratio"] = rate / ceiling;
  state.counters["exchange_bytes"] = exchange_bytes;
}
BENCHMARK(BM_SerialEventsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
