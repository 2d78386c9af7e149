// Loading a site's cards and looking card numbers up, at a million cards.
//
// Counters: bytes_per_card is the growth of the resident set from before the
// first load to after the last one (the driver then holds one card version);
// peak_bytes_per_card is the high-water mark of the resident set over the
// same baseline, which includes the old version still alive during a swap.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "driver/sca/tarvo_sca.h"

namespace {

using namespace kavrin;

constexpr int32_t kCards = 1'000'000;

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// A host array of cards in no particular order: distinct low 24 bits (an odd
// multiplier is a bijection modulo 2^24) under site codes in bits 24 ... 31.
std::vector<TCardData> HostCards(int32_t n) {
  std::vector<TCardData> cards(static_cast<size_t>(n));
  std::mt19937_64 rng(42);
  for (int32_t i = 0; i < n; ++i) {
    TCardData& c = cards[static_cast<size_t>(i)];
    std::memset(&c, 0, sizeof c);
    const uint64_t low = (static_cast<uint64_t>(i) * 2654435761u) & 0xFFFFFF;
    c.CardNo = (rng() % 200 + 1) << 24 | low;
    c.PinCode = rng() % 10000;
    c.AccLevNo = static_cast<int32_t>(rng() % 50) + 1;
    c.ProfID = static_cast<int32_t>(rng() % 10);
    c.PassID = i + 1;
    c.BeginDay = 1, c.BeginMonth = 1, c.BeginYear = 2024;
    c.EndDay = 31, c.EndMonth = 12, c.EndYear = 2030;
  }
  return cards;
}

com::ComPtr<TTarvoSCA> NewDriver() { return com::ComPtr<TTarvoSCA>::Attach(new TTarvoSCA()); }

com::HRESULT LoadCards(TTarvoSCA& driver, const std::vector<TCardData>& cards) {
  return driver.ChangeConfig(nullptr, 0, nullptr, 0, nullptr, 0, cards.data(),
                             static_cast<int32_t>(cards.size()), nullptr, 0);
}

void BM_ChangeConfigMillionCards(benchmark::State& state) {
  const std::vector<TCardData> host = HostCards(kCards);
  auto driver = NewDriver();
  const int64_t before = ResidentBytes();
  for (auto _ : state) {
    if (LoadCards(*driver, host) != com::S_OK) state.SkipWithError("ChangeConfig failed");
  }
  const int64_t after = ResidentBytes();
  const int64_t peak = PeakResidentBytes();
  const size_t loaded = driver->configuration().cards.Snapshot()->Count();
  if (loaded != static_cast<size_t>(kCards)) state.SkipWithError("cards missing after the load");
  state.counters["cards"] = static_cast<double>(loaded);
  state.counters["bytes_per_card"] = static_cast<double>(after - before) / kCards;
  state.counters["peak_bytes_per_card"] = static_cast<double>(peak - before) / kCards;
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_ChangeConfigMillionCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Short numbers as card events carry them: the low 24 bits of known cards,
// and one in ten unknown.
struct LookupFixture {
  std::vector<TCardData> host = HostCards(kCards);
  com::ComPtr<TTarvoSCA> driver = NewDriver();
  std::vector<uint64_t> probes;

  LookupFixture() {
    LoadCards(*driver, host);
    std::mt19937_64 rng(7);
    probes.resize(1 << 16);
    for (uint64_t& p : probes) {
      p = host[rng() % host.size()].CardNo & 0xFFFFFF;
      if (rng() % 10 == 0) p = 0xFFFFFF;  // not among the multiples used
    }
  }
};

LookupFixture& Lookups() {
  static LookupFixture f;
  return f;
}

void BM_ShortToFullLookup(benchmark::State& state) {
  LookupFixture& f = Lookups();
  const auto cards = f.driver->configuration().cards.Snapshot();
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += cards->GetFullCardNo_By_ShortCardNo(f.probes[i++ & 0xFFFF]);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["cards"] = static_cast<double>(cards->Count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortToFullLookup);

// As an event decoder does it: take the current version, then look up.
void BM_SnapshotAndLookup(benchmark::State& state) {
  LookupFixture& f = Lookups();
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    const auto cards = f.driver->configuration().cards.Snapshot();
    sum += cards->GetFullCardNo_By_ShortCardNo(f.probes[i++ & 0xFFFF]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnapshotAndLookup);

// The linear variant, served by its index (built on the first call).
void BM_ShortToFullLookupIndexed(benchmark::State& state) {
  LookupFixture& f = Lookups();
  const auto cards = f.driver->configuration().cards.Snapshot();
  cards->GetFullCardNo_By_ShortCardNo_2(1);
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += cards->GetFullCardNo_By_ShortCardNo_2(f.probes[i++ & 0xFFFF]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortToFullLookupIndexed);

}  // namespace

BENCHMARK_MAIN();
