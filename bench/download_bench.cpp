// Download lists at scale: 256 networks each given the same 1 M cards (one
// shared buffer), the memory a command costs beside its buffer, and cutting
// a firmware image.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/qnlink/download_list.h"

namespace {

using kavrin::qnlink::DownloadCommand;
using kavrin::qnlink::DownloadList;

// One million cards, the size the single shared buffer holds.
constexpr std::size_t kCards = 1'000'000;
constexpr std::size_t kNetworks = 256;

void BM_CardListsOf256Networks(benchmark::State& state) {
  // A single 3 MB buffer that every list shares through the shared_ptr, so its bytes are never
  // repeated per network.
  const auto cards = std::make_shared<const std::vector<std::uint8_t>>(kCards * 3, 0x5A);
  std::size_t commands = 0;
  for (auto _ : state) {
    std::vector<DownloadList> lists(kNetworks);
    for (auto& list : lists) {
      list.Begin(false);
      // The buffer is sized at three bytes per card, the same 3 passed here.
      list.AddCards(cards, 3);
    }
    // Every list is built the same way, so the first list's size times 256 gives the total command
    // count.
    commands = lists[0].size() * kNetworks;
    benchmark::DoNotOptimize(lists.data());
  }
  state.counters["commands"] = static_cast<double>(commands);
  // The memory each command costs beside the shared buffer.
  state.counters["bytes_per_command"] = static_cast<double>(sizeof(DownloadCommand));
}
BENCHMARK(BM_CardListsOf256Networks)->Unit(benchmark::kMillisecond);

void BM_CutFirmware(benchmark::State& state) {
  // The image size comes from the benchmark argument.
  const auto image = std::make_shared<const std::vector<std::uint8_t>>(
      static_cast<std::size_t>(state.range(0)), 0x33);
  for (auto _ : state) {
    DownloadList list;
    list.Begin(false);
    benchmark::DoNotOptimize(list.AddFirmware(image, 0, 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Two image sizes: 256 KiB and 4 MiB.
BENCHMARK(BM_CutFirmware)->Arg(256 * 1024)->Arg(4 * 1024 * 1024);

}  // namespace

BENCHMARK_MAIN();
