// Decoding on a link thread while the host reads states and replaces the
// controllers: the decoder's model changes stay under the state lock (the
// thread sanitizer watches).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "events_site.h"

namespace evtest {
namespace {

namespace sim = tarvo::sim;

TEST(DecoderConcurrency, DecodingWhileTheHostReadsAndReplaces) {
  EventSite s;
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) {
      (void)s.site.State2(1, 2, 1, tpDoor);
      (void)s.site.State2(1, 2, 1, tpZone);
      (void)s.site.State(1, 2, 0, tpCU);
    }
  });
  size_t calls = 0;
  for (int i = 0; i < 300; ++i) {
    sim::ClassicEvent e;
    e.address = 2;
    e.time = {2026, 12, 13, 11, 30, i % 60};
    e.event_class = 0xF8;
    e.code = static_cast<uint8_t>(i % 2 ? 6 : 8);
    e.subject = static_cast<uint8_t>(i % 3 ? 0x50 : 0);
    calls += s.Decode(sim::EncodeClassicEvent(e)).calls.size();
    calls += s.Decode(events::ConnectionMessage(2, i % 2 == 0)).calls.size();
    if (i % 50 == 0) s.site.SetDoors({Door(1, 2, 1), Door(1, 2, 2)});
  }
  done = true;
  host.join();
  EXPECT_GE(calls, 600u);
}

// The option members replace inputs, outputs, partitions and the zone
// assignment while the decoder walks them (connection messages collect
// every subdevice's icon state).
TEST(DecoderConcurrency, DecodingWhileTheHostReplacesHardwareOptions) {
  EventSite s;
  std::vector<TInputOpt2> inputs;
  for (int16_t a : {1, 2, 16}) {
    TInputOpt2 r{};
    r.QMNetAddr = 1, r.QMAddr = 2, r.Addr = a;
    inputs.push_back(r);
  }
  const std::vector<TOutOpt> outs{{1, 2, 0, 0, 0, 1}, {1, 2, 0, 0, 0, 18}};
  const std::vector<TOutGroupOpt> groups{{1, 2, 0, 0, 3, 1}};
  TPartOpt2 part{};
  part.QMNetAddr = 1, part.QMAddr = 2, part.Addr = 1;
  const std::vector<TAPBZoneData> zones{{5, com::VARIANT_FALSE, 1, 2, 1},
                                        {6, com::VARIANT_TRUE, 1, 2, 1}};
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread host([&] {
    while (!done.load() || rounds.load() < 20) {
      auto& d = s.site.driver();
      EXPECT_EQ(d.ChangeInpOutOptions2(inputs.data(), int32_t(inputs.size()), outs.data(),
                                       int32_t(outs.size()), groups.data(), 1),
                com::S_OK);
      EXPECT_EQ(d.ChangeOPSOptions2(&part, 1, nullptr, 0), com::S_OK);
      EXPECT_EQ(d.ChangeAPBZones(zones.data(), int32_t(zones.size())), com::S_OK);
      (void)s.site.State2(1, 2, 16, tpZone);
      ++rounds;
    }
  });
  size_t calls = 0;
  for (int i = 0; i < 300; ++i)
    calls += s.Decode(events::ConnectionMessage(2, i % 2 == 0)).calls.size();
  done = true;
  host.join();
  EXPECT_GT(calls, 0u);
  EXPECT_GE(rounds.load(), 20);
}

}  // namespace
}  // namespace evtest
