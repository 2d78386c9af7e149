// Control members from several host threads while the host replaces the
// doors, readers and outputs they act on (run under the thread sanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "control_site.h"

namespace {

using namespace control_test;

TEST(ControlConcurrency, ActionsRaceOptionChangesAndStateReads) {
  ControlSite site;
  site.AddQnLine(1);
  site.SetControllers({Controller(1, 1)});
  const std::vector<TDoorOpt2> doors{Door(1, 1, 1), Door(1, 1, 2, tpTurnstation)};
  const std::vector<TReaderOpt2> readers{Reader(1, 1, 1, 1, false), Reader(1, 1, 2, 1, true)};
  site.SetDoors(doors);
  site.SetReaders(readers);
  std::vector<TOutOpt> outs;
  for (int16_t o = 1; o <= 18; ++o) outs.push_back(TOutOpt{1, 1, 0, 0, 0, o});
  std::vector<TInputOpt2> inputs(1, TInputOpt2{});
  inputs[0].QMNetAddr = 1, inputs[0].QMAddr = 1, inputs[0].Addr = 1;
  ASSERT_EQ(site.driver().ChangeInpOutOptions2(inputs.data(), 1, outs.data(),
                                               static_cast<int32_t>(outs.size()), nullptr, 0),
            com::S_OK);
  site.Attach(1);
  // The host reads a state inside every report.
  site.in_callback = [&] { site.State2(1, 1, 1, tpDoor); };

  constexpr int kRounds = 200;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      com::VARIANT_BOOL r = com::VARIANT_FALSE;
      site.driver().ControlDoor(1, 1, 1, i % 2 ? tarvo_cc_DrLock : tarvo_cc_DrConfirm, &r);
      sent += Yes(r);
      site.driver().ControlTurn(1, 1, 2, tarvo_cc_TsNormalAll, &r);
      site.driver().ControlOut(1, 1, 1 + i % 18, tarvo_cc_OutOn, 0, 0, 0, 0, 0, com::VARIANT_FALSE,
                               &r);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      site.driver().ChangeDoors2(doors.data(), static_cast<int32_t>(doors.size()));
      site.driver().ChangeReaders2(readers.data(), static_cast<int32_t>(readers.size()));
      // The outputs are described again: every one stays controllable.
      site.driver().ChangeInpOutOptions2(inputs.data(), 1, outs.data(),
                                         static_cast<int32_t>(outs.size()), nullptr, 0);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      site.driver().SetIconToNormalState(1, 1, 1, tpDoor);
      site.State2(1, 1, 2, tpDoor);
      int64_t set = 0;
      site.driver().GetErrDevices(1, &set);
    }
  });
  for (auto& t : threads) t.join();
  // Every door action found its door, whichever list was current.
  EXPECT_EQ(sent.load(), kRounds);
  EXPECT_EQ(site.link().Taken().size(), size_t{kRounds} * 4);
}

}  // namespace
