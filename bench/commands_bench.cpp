// Building command strings at site scale: 100 000 cards for each of 63
// controllers, stored the way command lists keep them (one contiguous byte
// buffer per controller plus the offset of each string).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/command/command_block.h"
#include "driver/command/command_builders.h"
#include "driver/command/command_serial.h"
#include "driver/command/hardware_commands.h"

namespace {

using namespace kavrin::command;

// The number of cards built for every controller.
constexpr int kCards = 100000;
// The number of controllers, each given its own list; BuildFor addresses them as 1 to 63.
constexpr int kControllers = 63;

// Reports the process's peak resident set so far, not its current size, so the value can only grow
// during a run.
double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

std::vector<kavrin::TCardData> MakeCards() {
  // A fixed seed, so every run builds the same cards and the timings compare across runs.
  std::mt19937_64 rng(42);
  std::vector<kavrin::TCardData> cards(kCards);
  for (auto& c : cards) {
    c = {};
    // The remainder lies in 0 to 0xFFFFFE, so card numbers run from 1 to 0xFFFFFF and are never
    // zero.
    c.CardNo = 1 + rng() % 0xFFFFFF;
    // PIN codes fall in 0 to 9999.
    c.PinCode = rng() % 10000;
    c.AccLevNo = static_cast<int32_t>(rng() % 2000);
    if (rng() % 4 == 0) {  // a quarter are temporary cards
      c.IsTempCard = -1;
      c.BeginYear = 2025, c.BeginMonth = 1, c.BeginDay = 1;
      c.EndYear = 2026, c.EndMonth = static_cast<int16_t>(1 + rng() % 12), c.EndDay = 1;
    }
  }
  return cards;
}

// One controller's command list: every string's bytes one after another in `bytes`, and in
// `offsets` one entry per stored string, holding what AppendTo returned for it.
struct CommandList {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets;
};

struct Site {
  // The default member initializer runs before the constructor body, so every Site starts from the
  // same 100 000 seeded cards.
  std::vector<kavrin::TCardData> cards = MakeCards();
  std::vector<kavrin::TPPItemData> profiles;
  tarvo::CivilTime today{2025, 6, 15};

  // One profile per controller, indexed by the controller's position 0 to 62.
  Site() : profiles(kControllers) {
    for (int a = 0; a < kControllers; ++a) {
      profiles[a] = {};
      // Odd positions get -1 and even ones 0, so the two values alternate between controllers.
      profiles[a].ProxOnly = (a % 2) ? -1 : 0;
      // ROptions cycles through 0, 1, 2 and 3.
      profiles[a].ROptions = static_cast<int16_t>(a % 4);
    }
  }

  // The card records of every card for controller `a`, appended to `list`.
  void BuildFor(int a, CommandList& list) const {
    // Reserves about 24 bytes per card on top of what the list already holds: 2 400 000 bytes for
    // 100 000 cards. The vector still grows if the strings come out longer.
    list.bytes.reserve(list.bytes.size() + size_t{kCards} * 24);
    list.offsets.reserve(list.offsets.size() + kCards);
    // Positions 0, 3, 6 and so on take the long validity, which is 21 of the 63 controllers.
    const bool long_validity = a % 3 == 0;
    for (const auto& card : cards) {
      const CardCommand c =
          CardCommandFor(static_cast<uint16_t>(a + 1), card, &profiles[a], today, long_validity);
      const CommandString s = BuildCard(c);
      // An empty string is stored nowhere, so `offsets` can hold fewer entries than there are
      // cards.
      if (s.empty()) continue;
      list.offsets.push_back(static_cast<uint32_t>(s.AppendTo(list.bytes)));
    }
  }
};

void Report(benchmark::State& state, const std::vector<CommandList>& lists, double baseline) {
  size_t strings = 0, bytes = 0;
  for (const auto& l : lists) strings += l.offsets.size(), bytes += l.bytes.size();
  state.counters["strings"] = static_cast<double>(strings);
  state.counters["MiB_stored"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  // kIsIterationInvariantRate multiplies the per-iteration string count by the iteration count and
  // divides by the elapsed time.
  state.counters["strings_per_s"] = benchmark::Counter(
      static_cast<double>(strings), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["baseline_rss_MiB"] = baseline;
}

// Every iteration builds all lists into fresh storage, as a first download
// does: the time includes the kernel mapping the new memory.
void BM_CardsToAllControllers(benchmark::State& state) {
  // The site and its cards are built before the timed loop, so the card generation is not
  // measured.
  const Site site;
  // The peak resident set before any list exists, so peak_rss_MiB minus this value is what the
  // lists cost.
  const double baseline = PeakRssMiB();
  std::vector<CommandList> lists;
  for (auto _ : state) {
    // Assigning a new vector frees the previous iteration's lists, so each iteration appends into
    // storage that starts with no capacity.
    lists = std::vector<CommandList>(kControllers);
    for (int a = 0; a < kControllers; ++a) site.BuildFor(a, lists[a]);
    // DoNotOptimize and ClobberMemory keep the compiler from dropping the built lists as unused.
    benchmark::DoNotOptimize(lists.data());
    benchmark::ClobberMemory();
  }
  Report(state, lists, baseline);
}
BENCHMARK(BM_CardsToAllControllers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into list storage that is already mapped (cleared and refilled),
// which isolates the cost of building from that of fresh memory.
void BM_CardsToAllControllersReusedStorage(benchmark::State& state) {
  const Site site;
  const double baseline = PeakRssMiB();
  std::vector<CommandList> lists(kControllers);
  // A first fill outside the timing gives every list its full capacity.
  for (int a = 0; a < kControllers; ++a) site.BuildFor(a, lists[a]);
  for (auto _ : state) {
    for (int a = 0; a < kControllers; ++a) {
      // clear keeps the capacity, so the reserve in BuildFor finds the room already there and the
      // loop times only the building.
      lists[a].bytes.clear();
      lists[a].offsets.clear();
      site.BuildFor(a, lists[a]);
    }
    benchmark::DoNotOptimize(lists.data());
    benchmark::ClobberMemory();
  }
  Report(state, lists, baseline);
}
BENCHMARK(BM_CardsToAllControllersReusedStorage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hardware part of every controller of a site of 256 lines of 63
// controllers, each into its own block as an init list holds it: about 1.3
// million strings. The snapshots are copied once, outside the timing.
constexpr int kLines = 256;

kavrin::command::ControllerSnapshot HardwareSnapshot(int line, int address) {
  kavrin::command::ControllerSnapshot c;
  c.address = static_cast<uint16_t>(address);
  c.type = (line + address) % 5 == 0 ? 10 : address % 2;
  c.version = 600;
  c.options.BaseType = 2;
  c.options.PinUsed = -1;
  c.options.MaxCardCount = 5000;
  c.options.CodeSize = 3;
  for (int16_t d = 1; d <= 2; ++d) {
    kavrin::TDoorOpt2 door{};
    door.Addr = d;
    door.DoorType = 3;
    door.LockCtrlOut = d;
    c.doors.push_back(door);
    for (const bool exit : {false, true}) {
      kavrin::command::ReaderSnapshot r;
      // Reader addresses are 2d-1 for entry and 2d for exit. Door 2's exit reader is 2*2-1+1 = 4,
      // so the four readers are numbered 1 to 4.
      r.options.Addr = static_cast<int16_t>(2 * d - 1 + exit);
      r.options.ParentDoor = d;
      r.options.ReaderRole = exit ? -1 : 0;
      r.options.CardLimit = 1;
      c.readers.push_back(r);
    }
  }
  for (int16_t i = 1; i <= 8; ++i) {
    kavrin::TInputOpt2 in{};
    in.Addr = i;
    in.IntegrTime = 70;
    c.inputs.push_back(in);
    kavrin::TOutOpt out{};
    out.Addr = i;
    c.outputs.push_back(out);
  }
  kavrin::TInterlockData il{};
  il.SourceType = 10;
  il.SourceAddr = 1;
  il.MsgID = 1;
  il.DestType = 10;
  il.DestAddr = 2;
  // Four identical interlocks.
  c.interlocks.assign(4, il);
  kavrin::command::PartitionSnapshot part;
  part.options.Addr = 1;
  part.options.Zones = 0xFF;
  c.partitions.push_back(part);
  return c;
}

void BM_HardwareOfWholeSite(benchmark::State& state) {
  std::vector<kavrin::command::ControllerSnapshot> snapshots;
  // 256 lines of 63 controllers make 16 128 snapshots, all built before the timing.
  snapshots.reserve(size_t{kLines} * kControllers);
  for (int line = 0; line < kLines; ++line)
    for (int a = 1; a <= kControllers; ++a) snapshots.push_back(HardwareSnapshot(line, a));
  const kavrin::command::NetworkSnapshot network;
  const double baseline = PeakRssMiB();
  std::vector<kavrin::CommandBlock> blocks;
  size_t log_lines = 0;
  for (auto _ : state) {
    // Fresh blocks each iteration, as in BM_CardsToAllControllers.
    blocks = std::vector<kavrin::CommandBlock>(snapshots.size());
    kavrin::command::PreparationLog log;
    for (size_t i = 0; i < snapshots.size(); ++i)
      kavrin::command::PrepareHardware(snapshots[i], network, blocks[i], log);
    // Only the last iteration's log count is kept for the counter.
    log_lines = log.size();
    benchmark::DoNotOptimize(blocks.data());
    benchmark::ClobberMemory();
  }
  size_t strings = 0, bytes = 0;
  // The counters describe the blocks of the final iteration.
  for (const auto& b : blocks) strings += b.size(), bytes += b.byte_size();
  state.counters["controllers"] = static_cast<double>(snapshots.size());
  state.counters["strings"] = static_cast<double>(strings);
  state.counters["MiB_stored"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["log_lines"] = static_cast<double>(log_lines);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["baseline_rss_MiB"] = baseline;
}
BENCHMARK(BM_HardwareOfWholeSite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildOneCard(benchmark::State& state) {
  CardCommand c{17, 0xABCDEF, 1234, 300, 0x6C1, {{2025, 3, 9}, 300}};
  for (auto _ : state) {
    // Masking to 24 bits makes the number wrap from 0xFFFFFF to 0, and each iteration builds a
    // different card.
    c.number = (c.number + 1) & 0xFFFFFF;
    benchmark::DoNotOptimize(BuildCard(c));
  }
}
BENCHMARK(BM_BuildOneCard);

void BM_SerialTrailer(benchmark::State& state) {
  // The string is built once, so only SerialTrailer is timed.
  const CommandString s = BuildCard({17, 0xABCDEF, 1234, 300, 0x6C1, {{2025, 3, 9}, 300}});
  for (auto _ : state) benchmark::DoNotOptimize(SerialTrailer(s));
}
BENCHMARK(BM_SerialTrailer);

void BM_Pack7in8Largest(benchmark::State& state) {
  // The largest input below kPackInputLimit, with the output sized by PackedLength for that
  // length.
  std::vector<uint8_t> in(kPackInputLimit - 1, 0xA5), out(PackedLength(in.size()));
  for (auto _ : state) benchmark::DoNotOptimize(Pack7in8(in, out));
  // The throughput counts input bytes, not packed output bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Pack7in8Largest);

}  // namespace

BENCHMARK_MAIN();
