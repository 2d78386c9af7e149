// The serial-port component against a paced emulated port at 115200 baud
// (11 520 bytes a second). Targets: receiving with 1-byte reads (the serial
// line's pattern) and with 256-byte reads, and writing frames back to back,
// each at least 95 % of the line rate; the overshoot of a 4 ms read time-out;
// the CPU of 64 idle open ports: none measurable with events off, under
// 0.05 % of a core each with events on.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "com/server.h"
#include "pormix/pormix.h"
#include "serialport/comm.h"
#include "sim/pty_port.h"

namespace {

using namespace pormix;
using com::ComPtr;
using tarvo::sim::PtyPort;

constexpr uint32_t kBaud = 115200;
constexpr double kLineRate = kBaud / 10.0;

struct BenchDir {
  BenchDir() {
    path = std::filesystem::temp_directory_path() / ("pormix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    ::setenv("PORMIX_PORT_DIR", path.c_str(), 1);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

ComPtr<IComm> OpenComm(int port, bool events = false, ICommEvents* sink = nullptr) {
  auto comm = ComPtr<IComm>::Attach(CreateComm());
  comm->put_Port(port);
  comm->put_BaudRate(cbr115200);
  if (sink) comm->put_Events(sink);
  comm->put_EventsEnabled(ToBool(events));
  comm->put_Enabled(kTrue);
  return comm;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Receives one second of paced line traffic in reads of `chunk` bytes.
void Receive(benchmark::State& state, int chunk) {
  PtyPort pty(Dir().path, 1);
  auto comm = OpenComm(1);
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  t->put_ReadTotalConstant(200);
  const std::vector<uint8_t> data(static_cast<size_t>(kLineRate), 0x3C);
  double rate = 0;
  for (auto _ : state) {
    std::thread sender([&] { pty.Send(data, /*paced=*/true); });
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    while (total < data.size()) {
      int32_t got = 0;
      BOOL ok;
      comm->Read(buf.data(), chunk, &got, &ok);
      if (got == 0) break;
      total += static_cast<size_t>(got);
    }
    rate = total / Seconds(std::chrono::steady_clock::now() - start);
    sender.join();
  }
  state.counters["bytes_per_s"] = rate;
  state.counters["pct_of_line"] = 100.0 * rate / kLineRate;
}

void BM_ReceiveOneByteReads(benchmark::State& state) { Receive(state, 1); }
void BM_Receive256ByteReads(benchmark::State& state) { Receive(state, 256); }

// Frames of 12 bytes written back to back while the far side drains them.
// A pseudo-terminal does not pace what the slave sends, so this shows the
// component's own cost per frame against the line's time for it.
void BM_WriteFramesBackToBack(benchmark::State& state) {
  PtyPort pty(Dir().path, 2);
  pty.set_recording(false);
  auto comm = OpenComm(2);
  const std::vector<uint8_t> frame = {0xFF, 0x91, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x05, 0x7F, 0x6C, 0x0B, 0xE1};
  const int frames = static_cast<int>(kLineRate) / 12;
  double rate = 0;
  for (auto _ : state) {
    std::thread drain([&] { pty.Receive(frames * frame.size(), 5000); });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      BOOL ok = kFalse;
      while (!FromBool(ok)) comm->Write(frame.data(), 12, &ok);
    }
    rate = frames * 12.0 / Seconds(std::chrono::steady_clock::now() - start);
    drain.join();
  }
  state.counters["bytes_per_s"] = rate;
  state.counters["pct_of_line"] = 100.0 * rate / kLineRate;
}

void BM_ReadTimeOutOvershoot(benchmark::State& state) {
  PtyPort pty(Dir().path, 3);
  auto comm = OpenComm(3);
  ComPtr<ICommTimeOuts> t;
  comm->get_TimeOuts(t.put());
  t->put_ReadInterval(0);
  t->put_ReadTotalConstant(4);
  double worst = 0, sum = 0;
  int64_t n = 0;
  for (auto _ : state) {
    uint8_t b;
    int32_t got;
    BOOL ok;
    const auto start = std::chrono::steady_clock::now();
    comm->Read(&b, 1, &got, &ok);
    const double over = Seconds(std::chrono::steady_clock::now() - start) * 1000.0 - 4.0;
    worst = std::max(worst, over);
    sum += over;
    ++n;
  }
  state.counters["overshoot_ms_mean"] = n ? sum / n : 0;
  state.counters["overshoot_ms_max"] = worst;
}

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class NullSink final : public com::Object<ICommEvents> {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&IID_ICommEvents});
  }
  com::HRESULT RxChar(const void*, int32_t) override { return com::S_OK; }
  com::HRESULT TxEmpty() override { return com::S_OK; }
  com::HRESULT ModemStatus(int32_t) override { return com::S_OK; }
  com::HRESULT StateChanged(TCommState) override { return com::S_OK; }
};

// CPU of 64 open ports with nothing on their lines, over two seconds.
void IdlePorts(benchmark::State& state, bool events) {
  constexpr int kPorts = 64;
  std::vector<std::unique_ptr<PtyPort>> ptys;
  std::vector<ComPtr<IComm>> comms;
  auto sink = ComPtr<NullSink>::Attach(new NullSink);
  for (int i = 0; i < kPorts; ++i) {
    ptys.push_back(std::make_unique<PtyPort>(Dir().path, 100 + i));
    comms.push_back(OpenComm(100 + i, events, sink.get()));
  }
  double per_port_pct = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = Seconds(std::chrono::steady_clock::now() - start);
    per_port_pct = 100.0 * (ProcessCpuSeconds() - cpu0) / wall / kPorts;
  }
  state.counters["cpu_pct_per_port"] = per_port_pct;
}

void BM_IdlePortsEventsOff(benchmark::State& state) { IdlePorts(state, false); }
void BM_IdlePortsEventsOn(benchmark::State& state) { IdlePorts(state, true); }

}  // namespace

BENCHMARK(BM_ReceiveOneByteReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Receive256ByteReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFramesBackToBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTimeOutOvershoot)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePortsEventsOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePortsEventsOn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
