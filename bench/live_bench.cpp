// The whole road over loopback: emulated network controllers (tarvo-sim's
// servers, in this process) report events, the driver polls, acknowledges,
// decodes and calls the host.
//
//   BM_EventsToHost/N      events per second from N network controllers'
//                          sockets to the host's OnMessage, 200 passages per
//                          controller line per round; ceiling_ratio: how
//                          close the lines ran to the protocol's ceiling
//                          while messages waited, one answer (a batch of
//                          msgs_per_answer) every 5 ms of busy pacing
//                          (target at least 0.95)
//   BM_IdleLinkCpu/N       CPU time of the driver's threads with N idle
//                          polled lines, connected and settled, in percent
//                          of one core: in all and per line (targets: below
//                          0.1 % with no line, 0.05 % per line, 5 % for 256);
//                          wakeups/s: how often those threads were put on a
//                          core, which the CPU time follows on any machine
//                          (an idle line needs two per request: the request
//                          and its answer)
//   BM_QmeEventsToHost/N   events (denied cards, a record each) per second
//                          from one UDP sub-network of N Ethernet
//                          controllers to OnMessage, full answers;
//                          ceiling_ratio: each controller's events per
//                          second after its first answer over the
//                          ceiling of 150 answers/s (the 1/150 s pause) × 33
//                          records = 4 950 (target at least 0.95)
//   BM_QmeIdleCpu/S/N      CPU time of the driver's threads with S UDP
//                          sub-networks of N idle Ethernet controllers each,
//                          in percent of one core: in all and per controller
//                          (target below 0.01 % per controller)

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/wait_for.h"
#include "com/comptr.h"
#include "driver/qnlink/tcp_exchange.h"
#include "driver/sca/tarvo_sca.h"
#include "hostkit/callback_sink.h"
#include "hostkit/line_site.h"
#include "sim/event.h"
#include "sim/qme.h"
#include "sim/server.h"

namespace {

using namespace kavrin;
using Clock = std::chrono::steady_clock;

constexpr int kPassagesPerLine = 200;

// The Ethernet sub-networks' socket binds its own loopback address.
constexpr const char* kQmeBindText = "127.87.0.1";

// The driver reads its settings from a file of its own (logs off).
void IsolateSettings() {
  static const bool done = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kavrin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "KavrinSettings.ini")
        << "[Common Settings]\nQMEBindAddr=" << kQmeBindText << "\n";
    ::setenv("KAVRIN_SETTINGS", (dir / "KavrinSettings.ini").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // no logger there
    return true;
  }();
  (void)done;
}

using bench::WaitFor;

// N lines of one controller each (two doors, four readers) on 127.86.x.y.
class Site {
 public:
  explicit Site(int line_count) {
    IsolateSettings();
    driver_ = com::ComPtr<TTarvoSCA>::Attach(
        static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())));
    sink_ = com::ComPtr<hostkit::CallbackSink>::Attach(
        new hostkit::CallbackSink([this](const hostkit::CallbackRecord& r) {
          if (r.name == "OnMessage") {
            if (r.Arg("MessageCode") == std::to_string(tarvo_msg_PanConnect)) ++connects_;
            if (r.Arg("DevType") == std::to_string(tpDoor)) ++door_events_;
          }
          return com::S_OK;
        }));
    driver_->SetEvents(sink_.get());
    std::vector<hostkit::LineSketch> lines;
    for (int i = 0; i < line_count; ++i) {
      const auto net = static_cast<int16_t>(i + 1);
      const uint32_t address = 0x7F560000u | static_cast<uint32_t>((i / 200) << 8 | (i % 200 + 1));
      tarvo::sim::ControllerConfig c;
      c.address = 1;
      c.doors = {3, 3};
      c.readers = 4;
      tarvo::sim::ServerOptions where;
      where.address = address;
      servers_.push_back(
          std::make_unique<tarvo::sim::QnServer>(tarvo::sim::MakeQnOptions(net, {c}), where));
      servers_.back()->Start();
      hostkit::LineSketch line;
      line.net = net;
      line.ip = address;
      line.controllers.push_back({.addr = 1, .type = 0, .door_types = {3, 3}, .readers = 4});
      lines.push_back(line);
    }
    hostkit::DescribeLines(*driver_, lines);
  }
  ~Site() {
    driver_->Disconnect();
    for (auto& s : servers_) s->Stop();
  }

  // Connected: each line's network controller and its controller reported.
  bool Connect() {
    driver_->Connect();
    return WaitFor([&] { return connects_.load() >= 2 * servers_.size(); },
                   std::chrono::seconds(60));
  }
  // Idle: connected, and no controller still settling after its connection.
  bool Settle() {
    return WaitFor([&] { return !driver_->OnlineEvents().Settling(); }, std::chrono::seconds(90));
  }
  void InjectPassages(int per_line) {
    const auto in = *tarvo::sim::ParseEvent("passage 1 in 4711");
    const auto out = *tarvo::sim::ParseEvent("passage 2 out 4712");
    for (auto& s : servers_)
      for (int i = 0; i < per_line; ++i) s->Inject(1, i % 2 ? out : in);
  }
  uint64_t door_events() const { return door_events_.load(); }
  std::string ConnectReport() const {
    return std::to_string(connects_.load()) + " connections of " +
           std::to_string(2 * servers_.size());
  }
  size_t lines() const { return servers_.size(); }

  // The exchanges each emulator has seen so far, to look at later ones only.
  std::vector<uint64_t> ExchangeMarks() {
    std::vector<uint64_t> marks;
    for (auto& s : servers_)
      marks.push_back(s->With([](tarvo::sim::EmulatedQn& qn) {
        return qn.exchanges().empty() ? uint64_t{0} : qn.exchanges().back().seq;
      }));
    return marks;
  }

  // The answers that carried messages since `marks`, per line: how many,
  // how many messages, and the time from the first to the last request.
  struct Drain {
    uint64_t intervals = 0;  // between answers with messages, summed over lines
    uint64_t answers = 0, messages = 0;
    int64_t span_ms = 0;
    void Add(const Drain& d) {
      intervals += d.intervals;
      answers += d.answers;
      messages += d.messages;
      span_ms += d.span_ms;
    }
  };
  Drain DrainSince(const std::vector<uint64_t>& marks) {
    Drain total;
    for (size_t i = 0; i < servers_.size(); ++i) {
      total.Add(servers_[i]->With([mark = marks[i]](tarvo::sim::EmulatedQn& qn) {
        Drain d;
        std::optional<int64_t> first, last;
        for (const auto& e : qn.exchanges()) {
          if (e.seq <= mark || !e.answer) continue;
          const uint64_t n = uint64_t{e.answer->msg_count} + e.answer->qn_msg_count;
          if (n == 0) continue;
          ++d.answers;
          d.messages += n;
          if (!first) first = e.at;
          last = e.at;
        }
        if (d.answers >= 2) {
          d.intervals = d.answers - 1;
          d.span_ms = *last - *first;
        }
        return d;
      }));
    }
    return total;
  }

 private:
  com::ComPtr<TTarvoSCA> driver_;
  com::ComPtr<hostkit::CallbackSink> sink_;
  std::vector<std::unique_ptr<tarvo::sim::QnServer>> servers_;
  std::atomic<uint64_t> connects_{0}, door_events_{0};
};

void BM_EventsToHost(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  if (!site.Connect()) {
    state.SkipWithError(("the lines did not come online: " + site.ConnectReport()).c_str());
    return;
  }
  uint64_t delivered = 0;
  Site::Drain drain;
  for (auto _ : state) {
    const uint64_t before = site.door_events();
    const uint64_t target = before + site.lines() * kPassagesPerLine;
    const auto marks = site.ExchangeMarks();
    const auto start = Clock::now();
    site.InjectPassages(kPassagesPerLine);
    if (!WaitFor([&] { return site.door_events() >= target; }, std::chrono::seconds(60))) {
      state.SkipWithError("events went missing");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    delivered += site.door_events() - before;
    drain.Add(site.DrainSince(marks));
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  if (drain.answers != 0 && drain.span_ms > 0) {
    state.counters["msgs_per_answer"] =
        static_cast<double>(drain.messages) / static_cast<double>(drain.answers);
    // Answers per busy pacing period while messages waited: the events per
    // second reached over the ceiling of that many messages every 5 ms.
    state.counters["ceiling_ratio"] =
        static_cast<double>(drain.intervals * kavrin::qnlink::kBusyPacingMs) /
        static_cast<double>(drain.span_ms);
  }
}
BENCHMARK(BM_EventsToHost)
    ->Arg(1)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// CPU time of this process's threads whose names the driver gives its own
// threads, in seconds, and how many times they ran (the scheduler's
// per-thread run time in ns and its count of time slices).
struct ThreadsRun {
  double cpu_seconds = 0;
  double slices = 0;
  ThreadsRun operator-(const ThreadsRun& o) const {
    return {cpu_seconds - o.cpu_seconds, slices - o.slices};
  }
};

ThreadsRun DriverThreadsRun() {
  ThreadsRun total;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return total;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(base + "/comm"), name);
    if (name.rfind("TThrQMNets", 0) != 0 && name.rfind("kavrin-", 0) != 0 &&
        name.rfind("TUDPMonitory", 0) != 0)
      continue;
    unsigned long long run_ns = 0, wait_ns = 0, slices = 0;
    std::ifstream(base + "/schedstat") >> run_ns >> wait_ns >> slices;
    total.cpu_seconds += static_cast<double>(run_ns) / 1e9;
    total.slices += static_cast<double>(slices);
  }
  ::closedir(dir);
  return total;
}

void BM_IdleLinkCpu(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  if (!site.Connect()) {
    state.SkipWithError(("the lines did not come online: " + site.ConnectReport()).c_str());
    return;
  }
  if (!site.Settle()) {
    state.SkipWithError("the controllers did not settle");
    return;
  }
  ThreadsRun run;
  double wall = 0;
  for (auto _ : state) {
    const ThreadsRun before = DriverThreadsRun();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ThreadsRun used = DriverThreadsRun() - before;
    run.cpu_seconds += used.cpu_seconds;
    run.slices += used.slices;
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  const double lines = static_cast<double>(site.lines());
  state.counters["cpu_percent_total"] = 100.0 * run.cpu_seconds / wall;
  state.counters["wakeups/s"] = run.slices / wall;
  if (lines != 0) {
    state.counters["cpu_percent_per_line"] = 100.0 * run.cpu_seconds / wall / lines;
    state.counters["wakeups/s_per_line"] = run.slices / wall / lines;
  }
}
BENCHMARK(BM_IdleLinkCpu)
    ->Arg(0)
    ->Arg(1)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// S UDP sub-networks (SubNetNo 1 … S) of N Ethernet controllers each (two
// doors, four readers), controller a of sub-network k on 127.87.k.(a + 1).
class QmeSite {
 public:
  QmeSite(int subnets, int per_subnet) {
    IsolateSettings();
    driver_ = com::ComPtr<TTarvoSCA>::Attach(
        static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())));
    sink_ = com::ComPtr<hostkit::CallbackSink>::Attach(
        new hostkit::CallbackSink([this](const hostkit::CallbackRecord& r) {
          if (r.name != "OnMessage") return com::S_OK;
          if (r.Arg("MessageCode") == std::to_string(tarvo_msg_PanConnect)) {
            ++connects_;
            return com::S_OK;
          }
          const auto at = Clock::now();
          std::lock_guard lock(mu_);
          auto& seen = seen_[{std::stoi(r.Arg("QMNetAddr")), std::stoi(r.Arg("QMAddr"))}];
          if (seen.count++ == 0) seen.first = at;
          seen.last = at;
          ++records_;
          return com::S_OK;
        }));
    driver_->SetEvents(sink_.get());
    std::vector<hostkit::LineSketch> lines;
    for (int k = 1; k <= subnets; ++k) {
      hostkit::LineSketch line;
      line.net = static_cast<int16_t>(k);
      line.ethernet_protocol = vxpUDP;
      line.subnet_no = static_cast<int16_t>(k);
      const auto port = static_cast<uint16_t>(4096 + 2 * (k - 1));
      for (int a = 1; a <= per_subnet; ++a) {
        const uint32_t address = 0x7F570000u | static_cast<uint32_t>(k << 8 | (a + 1));
        tarvo::sim::QmeOptions o;
        o.controller.address = a;
        o.controller.doors = {3, 3};
        o.controller.readers = 4;
        servers_.push_back(std::make_unique<tarvo::sim::QmeServer>(o, address, port));
        servers_.back()->Start();
        line.controllers.push_back({.addr = static_cast<int16_t>(a),
                                    .type = 0,
                                    .door_types = {3, 3},
                                    .readers = 4,
                                    .ip = address});
      }
      lines.push_back(line);
    }
    hostkit::DescribeLines(*driver_, lines);
  }
  ~QmeSite() {
    driver_->Disconnect();
    for (auto& s : servers_) s->Stop();
  }

  bool Connect() {
    driver_->Connect();
    return WaitFor([&] { return connects_.load() >= servers_.size(); }, std::chrono::seconds(60));
  }
  bool Settle() {
    return WaitFor([&] { return !driver_->OnlineEvents().Settling(); }, std::chrono::seconds(90));
  }
  // Denied cards: one record each, no door moves (no later records).
  void InjectDenials(int per_controller) {
    {
      std::lock_guard lock(mu_);
      seen_.clear();
    }
    std::vector<tarvo::sim::Event> denied;
    for (int i = 0; i < per_controller; ++i)  // each card once: no record repeats another
      denied.push_back(*tarvo::sim::ParseEvent("denied 1 " + std::to_string(100000 + i)));
    for (auto& s : servers_)
      s->With([&](tarvo::sim::EmulatedQme& q) {
        for (const auto& e : denied) q.Inject(e, 0);
      });
  }
  uint64_t records() const { return records_.load(); }
  // Messages the controllers saw acknowledged, and still waiting in them.
  std::pair<uint64_t, uint64_t> AcknowledgedAndWaiting() {
    uint64_t acknowledged = 0, waiting = 0;
    for (auto& s : servers_)
      s->With([&](tarvo::sim::EmulatedQme& q) {
        acknowledged += q.stats().messages_delivered;
        waiting += q.controller().outbox().size();
      });
    return {acknowledged, waiting};
  }
  std::string ConnectReport() const {
    return std::to_string(connects_.load()) + " connections of " + std::to_string(servers_.size());
  }
  size_t controllers() const { return servers_.size(); }
  // Each controller's records per second after its first answer: what came
  // after the first full answer over the time from the first record to the last.
  std::vector<double> RatesAfterFirstAnswer(int per_answer) {
    std::lock_guard lock(mu_);
    std::vector<double> rates;
    for (const auto& [where, seen] : seen_) {
      const double span = std::chrono::duration<double>(seen.last - seen.first).count();
      if (span > 0 && seen.count > static_cast<uint64_t>(per_answer))
        rates.push_back(static_cast<double>(seen.count - static_cast<uint64_t>(per_answer)) / span);
    }
    return rates;
  }

 private:
  struct Seen {
    uint64_t count = 0;
    Clock::time_point first, last;
  };
  com::ComPtr<TTarvoSCA> driver_;
  com::ComPtr<hostkit::CallbackSink> sink_;
  std::vector<std::unique_ptr<tarvo::sim::QmeServer>> servers_;
  std::atomic<uint64_t> connects_{0}, records_{0};
  std::mutex mu_;
  std::map<std::pair<int, int>, Seen> seen_;
};

// A full answer: 33 records of 24 bytes; 150 of them a second.
constexpr int kRecordsPerAnswer = 33;
constexpr double kQmeCeiling = 150.0 * kRecordsPerAnswer;
constexpr int kQmeRecords = 40 * kRecordsPerAnswer;  // 40 full answers

void BM_QmeEventsToHost(benchmark::State& state) {
  QmeSite site(1, static_cast<int>(state.range(0)));
  if (!site.Connect()) {
    state.SkipWithError(("the controllers did not come online: " + site.ConnectReport()).c_str());
    return;
  }
  uint64_t delivered = 0, missing = 0;
  double ratio_sum = 0;
  int ratio_count = 0;
  for (auto _ : state) {
    const uint64_t before = site.records();
    const uint64_t target = before + site.controllers() * kQmeRecords;
    const auto start = Clock::now();
    site.InjectDenials(kQmeRecords);
    // Until all arrived, or none for five seconds (the missing ones are counted).
    uint64_t seen = before;
    auto last_change = Clock::now();
    WaitFor(
        [&] {
          if (site.records() != seen) {
            seen = site.records();
            last_change = Clock::now();
          }
          return seen >= target || Clock::now() - last_change > std::chrono::seconds(5);
        },
        std::chrono::seconds(60));
    state.SetIterationTime(std::chrono::duration<double>(last_change - start).count());
    delivered += site.records() - before;
    missing += target - std::min(target, site.records());
    for (double rate : site.RatesAfterFirstAnswer(kRecordsPerAnswer)) {
      ratio_sum += rate / kQmeCeiling;
      ++ratio_count;
    }
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  if (ratio_count != 0) state.counters["ceiling_ratio"] = ratio_sum / ratio_count;
  state.counters["missing"] = static_cast<double>(missing);
  const auto [acknowledged, waiting] = site.AcknowledgedAndWaiting();
  state.counters["acknowledged"] = static_cast<double>(acknowledged);
  state.counters["waiting"] = static_cast<double>(waiting);
}
BENCHMARK(BM_QmeEventsToHost)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_QmeIdleCpu(benchmark::State& state) {
  QmeSite site(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!site.Connect()) {
    state.SkipWithError(("the controllers did not come online: " + site.ConnectReport()).c_str());
    return;
  }
  if (!site.Settle()) {
    state.SkipWithError("the controllers did not settle");
    return;
  }
  ThreadsRun run;
  double wall = 0;
  for (auto _ : state) {
    const ThreadsRun before = DriverThreadsRun();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ThreadsRun used = DriverThreadsRun() - before;
    run.cpu_seconds += used.cpu_seconds;
    run.slices += used.slices;
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  const double controllers = static_cast<double>(site.controllers());
  state.counters["cpu_percent_total"] = 100.0 * run.cpu_seconds / wall;
  state.counters["cpu_percent_per_controller"] = 100.0 * run.cpu_seconds / wall / controllers;
  state.counters["wakeups/s"] = run.slices / wall;
}
BENCHMARK(BM_QmeIdleCpu)
    ->Args({1, 63})
    ->Args({16, 63})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
