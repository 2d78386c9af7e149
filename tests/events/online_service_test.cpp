// The driver's side of reconnection settling: what an online change sets
// going, and when a settled network's command lists are sent again.

#include "driver/sca/online_event_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "driver/sca/tarvo_sca.h"
#include "driver_fixture.h"
#include "stub_link.h"
#include "tarvo/platform/clock.h"

namespace {

using namespace kavrin;

using IdleLink = testsupport::StubLink;

// Builds a driver with network 1 on an idle stub link, plus a manual clock that the service reads.
// The first settled handler records keys in resent and the second in followed, so tests can see
// which stage each pass reached.
struct Fixture {
  Fixture() {
    net = driver->network_list()->AddWithNumber(1);
    net->AttachLink(link);
    service.SetSettledHandlers(
        {[this](const events::TQNOnlineEvent& l) { resent.push_back(l.net_key); },
         [this](const events::TQNOnlineEvent& l) { followed.push_back(l.net_key); }});
  }
  ~Fixture() { net->DetachLink(); }

  DriverSandbox box;
  // Members are initialized in declaration order, so the service constructed from driver and clock
  // must stay declared after both of them.
  com::ComPtr<TTarvoSCA> driver = NewDriver();
  com::ComPtr<TQMNet> net;
  std::shared_ptr<IdleLink> link = std::make_shared<IdleLink>();
  tarvo::platform::ManualClock clock;
  OnlineEventService service{*driver, clock};
  std::vector<int32_t> resent, followed;
};

// Before the settle delay has passed, a pass resends nothing. After the clock moves by exactly
// kSettleDelay, the first pass resends network 1 and the second follows it up. Each handler fires
// exactly once, since both vectors hold a single key.
TEST(OnlineEventService, ASettledNetworkIsResentThenFollowedUpOnce) {
  Fixture f;
  f.service.ChangeQMOnlineEvent(1, 5, true);
  f.service.CheckQMOnlineEvents();
  EXPECT_TRUE(f.resent.empty());
  f.clock.Advance(events::OnlineSettling::kSettleDelay);
  f.service.CheckQMOnlineEvents();
  f.service.CheckQMOnlineEvents();
  EXPECT_EQ(f.resent, std::vector<int32_t>{1});
  EXPECT_EQ(f.followed, std::vector<int32_t>{1});
}

TEST(OnlineEventService, ABusyOrLoadedNetworkWaits) {
  Fixture f;
  f.service.ChangeQMOnlineEvent(1, 5, true);
  // A link in its init phase makes the network busy. The pass below then resends nothing and
  // restarts the deadline.
  f.link->in_init = true;
  f.clock.Advance(events::OnlineSettling::kSettleDelay);
  f.service.CheckQMOnlineEvents();
  EXPECT_TRUE(f.resent.empty()) << "initializing restarts the wait";

  f.link->in_init = false;
  // Init data exactly at kInitDataGate is enough to hold back the follow-up, though the resend
  // still happens.
  f.link->init_bytes = OnlineEventService::kInitDataGate;
  // The clock has to move a whole settle delay again because the busy pass restarted the deadline.
  f.clock.Advance(events::OnlineSettling::kSettleDelay);
  f.service.CheckQMOnlineEvents();
  EXPECT_EQ(f.resent, std::vector<int32_t>{1});
  EXPECT_TRUE(f.followed.empty()) << "too much init data queued";

  f.link->init_bytes = 0;
  // Once the queued init data is gone, the next pass follows up without any further clock advance.
  f.service.CheckQMOnlineEvents();
  EXPECT_EQ(f.followed, std::vector<int32_t>{1});
}

TEST(OnlineEventService, GoingOfflineTellsTheCommandListsOfTheControllerOnly) {
  Fixture f;
  // Counts are taken relative to this starting value, so events the driver queued on its own do
  // not matter.
  const size_t before = f.driver->CmdLists().Book().QueuedEventCount();
  f.service.ChangeQMOnlineEvent(1, 5, false);
  EXPECT_EQ(f.driver->CmdLists().Book().QueuedEventCount(), before + 1);
  // A network controller's own connection has no command lists of its own.
  f.service.ChangeQMOnlineEvent(1 + events::kNetworkControllerKey, 1, false);
  EXPECT_EQ(f.driver->CmdLists().Book().QueuedEventCount(), before + 1);
}

}  // namespace
