// The hardware option members at the largest site: 256 network-controller
// lines of 63 controllers (16 128 controllers).
//
// ChangeInpOutOptions2 gets every controller's 21 inputs, 18 outputs and 12
// groups (about 820 000 records); ChangeAPBZones two doors per controller,
// both sides (about 64 500 door items, zones shared by neighbouring lines).

#include <benchmark/benchmark.h>

#include <vector>

#include "com/comptr.h"
#include "driver/sca/tarvo_sca.h"

namespace {

using namespace kavrin;

// The 256 lines of 63 controllers each make 16 128 controllers. All loops below count from 1 up to
// these limits, so addresses start at 1.
constexpr int16_t kNetworks = 256;
constexpr int16_t kControllers = 63;

// Builds the same site for each benchmark before its timed loop. Every line is flagged as a
// network-controller line, and every controller gets two doors, which makes 32 256 doors. The
// controllers and doors are each loaded in a single call.
com::ComPtr<TTarvoSCA> LargeSite() {
  auto driver = com::ComPtr<TTarvoSCA>::Attach(new TTarvoSCA());
  std::vector<TQMDeviceOpt3> controllers;
  std::vector<TDoorOpt2> doors;
  for (int16_t n = 1; n <= kNetworks; ++n) {
    driver->network_list()->AddWithNumber(n)->put_IsQMNet(com::VARIANT_TRUE);
    for (int16_t a = 1; a <= kControllers; ++a) {
      TQMDeviceOpt3 c{};
      c.QMNetAddr = n, c.Addr = a, c.KeyType = 1, c.Version = 600, c.Enabled = com::VARIANT_TRUE;
      controllers.push_back(c);
      for (int16_t d = 1; d <= 2; ++d) {
        TDoorOpt2 door{};
        door.QMNetAddr = n, door.QMAddr = a, door.Addr = d, door.DoorType = tpDoor;
        doors.push_back(door);
      }
    }
  }
  driver->ChangeQMDevices3(controllers.data(), static_cast<int32_t>(controllers.size()));
  driver->ChangeDoors2(doors.data(), static_cast<int32_t>(doors.size()));
  return driver;
}

void BM_ChangeInpOutOptions2(benchmark::State& state) {
  auto driver = LargeSite();
  std::vector<TInputOpt2> inputs;
  std::vector<TOutOpt> outs;
  std::vector<TOutGroupOpt> groups;
  for (int16_t n = 1; n <= kNetworks; ++n)
    for (int16_t a = 1; a <= kControllers; ++a) {
      for (int16_t i = 1; i <= 21; ++i) {
        TInputOpt2 r{};
        r.QMNetAddr = n, r.QMAddr = a, r.Addr = i, r.IntegrTime = 70;
        inputs.push_back(r);
      }
      for (int16_t o = 1; o <= 18; ++o) outs.push_back({n, a, 0, 0, 0, o});
      for (int16_t g = 1; g <= 12; ++g) groups.push_back({n, a, 0, 0, 0x3, g});
    }
  // The count covers 16 128 controllers times 51 records (21 + 18 + 12), which is 822 528. It is
  // taken once, outside the timed loop.
  const size_t records = inputs.size() + outs.size() + groups.size();
  // Every iteration sends the same full set of records again. A failed call stops the run with an
  // error and does not count as time.
  for (auto _ : state) {
    if (driver->ChangeInpOutOptions2(inputs.data(), static_cast<int32_t>(inputs.size()),
                                     outs.data(), static_cast<int32_t>(outs.size()), groups.data(),
                                     static_cast<int32_t>(groups.size())) != com::S_OK)
      state.SkipWithError("ChangeInpOutOptions2 failed");
  }
  state.counters["records"] = static_cast<double>(records);
  // With 5 fixed iterations this reports 4 112 640 records processed.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records));
}
BENCHMARK(BM_ChangeInpOutOptions2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// There are 16 128 controllers, each with 2 doors and 2 sides, which gives 64 512 zone items.
void BM_ChangeAPBZones(benchmark::State& state) {
  auto driver = LargeSite();
  std::vector<TAPBZoneData> items;
  for (int16_t n = 1; n <= kNetworks; ++n)
    for (int16_t a = 1; a <= kControllers; ++a) {
      // Zone pairs per line; every fourth controller's exit zone is shared
      // with the next line, so some zones span lines.
      const auto base = static_cast<int16_t>(n * 16);
      const auto shared = static_cast<int16_t>((n % kNetworks + 1) * 16);
      // Controllers 4, 8, … 60 (15 per line) take the shared exit zone. The rest use base + 1.
      const int16_t entry = base, exit = a % 4 == 0 ? shared : static_cast<int16_t>(base + 1);
      for (int16_t d = 1; d <= 2; ++d) {
        // The entry side is passed as VARIANT_FALSE and the exit side as VARIANT_TRUE.
        items.push_back({entry, com::VARIANT_FALSE, n, a, d});
        items.push_back({exit, com::VARIANT_TRUE, n, a, d});
      }
    }
  for (auto _ : state) {
    if (driver->ChangeAPBZones(items.data(), static_cast<int32_t>(items.size())) != com::S_OK)
      state.SkipWithError("ChangeAPBZones failed");
  }
  state.counters["items"] = static_cast<double>(items.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ChangeAPBZones)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
