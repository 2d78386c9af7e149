// Decoding on a link thread while the host reads states and replaces the
// controllers: the decoder's model changes stay under the state lock (the
// thread sanitizer watches).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace evtest
