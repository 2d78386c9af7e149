// The driver's CPU time per polled network controller while the line is
// idle: one 125 ms round (request built and sealed, answer checked, status
// compared, pacing) through the exchange core. At 8 rounds a second per
// controller, the time per round times 8 is the CPU share one idle
// controller costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnlink/tcp_exchange.h"

namespace {

using namespace kavrin::qnlink;

void BM_IdleRound(benchmark::State& state) {
  const FrameKey key = DeriveFrameKey(0x1122334455667788, 0);
  std::uint32_t n = 0;
  TcpExchangeCore core(ExchangeConfig{.addr = 1}, key, [&n] {
    ++n;
    return MakeNonce(n * 2654435761u, n + 3);
  });
  core.Open();
  const FrameCipher qn(key);
  Millis now = 0;
  std::vector<std::uint8_t> answer;
  for (auto _ : state) {
    auto sent = core.Step(now, true);
    // The controller's side: open the request, answer it (not measured
    // separately; it is what a real line costs the other end).
    qn.Check(sent.send);
    const auto request = ParseRequest(sent.send);
    AnswerHeader h;
    h.a_cmd_id = request->header.cmd_id;
    h.cmd_no = request->header.cmd_no;
    h.cmd_result = 1;
    h.status.bytes[0] = 13;
    answer = EncodeAnswer(h, {}, {}, {});
    qn.Seal(answer, MakeNonce(n, n + 1));
    auto taken = core.Step(now + 2, true, answer);
    benchmark::DoNotOptimize(taken);
    now = core.next_poll();
    core.Step(now, true);
  }
  state.counters["rounds/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleRound);

}  // namespace

BENCHMARK_MAIN();
