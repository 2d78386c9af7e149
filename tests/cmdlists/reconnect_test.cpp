// A controller that drops off during an update, through the driver: the
// link's report, the controller's connection changes, the settling of its
// reconnection and the resend of its list, up to what the host is told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_list_fixture.h"
#include "driver/base/settings.h"
#include "driver/sca/online_event_service.h"
#include "driver/sca/tarvo_sca.h"
#include "hostkit/callback_sink.h"
#include "stub_link.h"
#include "support/driver_fixture.h"
#include "tarvo/platform/clock.h"

namespace {

using namespace kavrin;
using cmdlists_test::Bit;
using cmdlists_test::FakeSite;

// Address 3 on network 1 is the one controller these tests update.
constexpr uint8_t kController = 3;
// Taken from the service itself, so advancing by this amount always matches the delay it waits
// for.
constexpr Millis kSettleDelay = events::OnlineSettling::kSettleDelay;

class Reconnection : public ::testing::Test {
 protected:
  Reconnection() {
    // Site and clock are set before network 1 is added with the stub link. The controller starts
    // online and the host sink is installed last.
    driver->CmdLists().Book().SetSite(site);
    driver->CmdLists().SetClock(&clock);
    net = driver->network_list()->AddWithNumber(1);
    net->AttachLink(link);
    site->Online(1, Bit(kController));
    driver->SetEvents(sink.get());
  }
  // The destructor body runs before the members are destroyed, so the link is detached while net
  // and driver still exist.
  ~Reconnection() override { net->DetachLink(); }

  // An update for the controller, as the change preparation makes it.
  int32_t Update(int32_t pc_id) {
    int32_t id = 0;
    driver->CmdLists().Book().Transact(Context(), [&](CmdListTxn& txn) {
      id = txn.BeginCurrentSeries(pc_id)->CmdListID();
      txn.AddCommand(1, kController, false, command::BuildReset(kController));
      txn.EndCurrentSeries();
    });
    return id;
  }
  // The link worked through the controller's list.
  void LinkEnds(int32_t id, bool reached) {
    driver->CmdLists().Book().PostEvent(
        cmdlists_test::UpdateListEnd(id, 1, kController, reached ? 0 : Bit(kController)));
  }
  // The housekeeping steps at stake, in their order: settling, link events.
  void Pass() {
    settling.CheckQMOnlineEvents();
    CmdListBookkeeper& book = driver->CmdLists().Book();
    // Drains the queue one event at a time, and delivers each event's reports to the host before
    // taking the next.
    while (book.QueuedEventCount() != 0)
      driver->DeliverCmdListReports(book.ProcessNextEvent(Context()));
  }
  void GiveUpExpired() {
    driver->DeliverCmdListReports(driver->CmdLists().Book().GiveUpExpired(Context()));
  }
  CmdListContext Context() const { return driver->CmdLists().Context(0); }
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const auto& r : host.Records())
      if (r.name == "OnNewCmdListStatus") out.push_back(r.ToString());
    return out;
  }
  static std::string Status(int32_t pc_id, CmdListStates state) {
    return "OnNewCmdListStatus ACmdListID=" + std::to_string(pc_id) +
           " ASstatus=" + std::to_string(static_cast<int>(state));
  }

  DriverSandbox box;
  tarvo::platform::ManualClock clock{5'000};
  std::shared_ptr<FakeSite> site = std::make_shared<FakeSite>();
  com::ComPtr<TTarvoSCA> driver = com::ComPtr<TTarvoSCA>::Attach(
      static_cast<TTarvoSCA*>(static_cast<ITarvoSCA*>(CreateTarvoSCA())));
  com::ComPtr<TQMNet> net;
  std::shared_ptr<testsupport::StubLink> link = std::make_shared<testsupport::StubLink>();
  hostkit::CallbackLog host;
  com::ComPtr<hostkit::CallbackSink> sink =
      com::ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(host.Handler()));
  // The driver's own settling runs on the steady clock; this one on the test's.
  OnlineEventService settling{*driver, clock};
};

TEST_F(Reconnection, ControllerOfflineDuringAnUpdateGetsItAfterReconnecting) {
  const int32_t id = Update(700);
  // The controller drops off before the link's end arrives, so the failed end finds it offline.
  settling.ChangeQMOnlineEvent(1, kController, false);
  LinkEnds(id, false);
  Pass();
  EXPECT_EQ(Statuses(), std::vector<std::string>{Status(700, cmdlist_Started)})
      << "never told loaded";

  settling.ChangeQMOnlineEvent(1, kController, true);
  // One millisecond short of the delay, so nothing is resent yet.
  clock.Advance(kSettleDelay - 1);
  Pass();
  EXPECT_TRUE(site->Starts().empty()) << "the reconnection has not settled";
  clock.Advance(1);
  // Two passes once the delay is reached: after them the list must have been resent exactly once.
  Pass();
  Pass();
  const auto starts = site->Starts();
  ASSERT_EQ(starts.size(), 1u) << "sent once";
  EXPECT_EQ(starts[0].id, id);
  EXPECT_EQ(starts[0].qm, kController);
  // The repeated flag marks this start as a resend.
  EXPECT_TRUE(starts[0].repeated);

  LinkEnds(id, true);
  Pass();
  EXPECT_EQ(Statuses(), (std::vector<std::string>{Status(700, cmdlist_Started),
                                                  Status(700, cmdlist_FinishedOK)}));
  EXPECT_TRUE(site->Failed().empty());
}

TEST_F(Reconnection, ControllerThatNeverComesBackIsReportedFailedAtTheEndOfTheLifetime) {
  // A lifetime of 60 needs 60 × 60,000 = 3,600,000 ms. Expiry does not fire at exactly that; it
  // fires one millisecond later, so the lifetime has to be passed strictly.
  box.WriteSettings("[Common Settings]\nChangesLifeTime=60\n");
  LoadIniFileData();
  const int32_t id = Update(701);
  settling.ChangeQMOnlineEvent(1, kController, false);
  LinkEnds(id, false);
  Pass();

  clock.Advance(Millis{60} * 60'000);
  Pass();
  GiveUpExpired();
  EXPECT_EQ(Statuses(), std::vector<std::string>{Status(701, cmdlist_Started)});
  clock.Advance(1);
  GiveUpExpired();
  EXPECT_EQ(Statuses(), (std::vector<std::string>{Status(701, cmdlist_Started),
                                                  Status(701, cmdlist_FinishedErr)}));
  // The failure is recorded for network 1 with the controller's bit. No start is ever sent,
  // because the controller never returns.
  EXPECT_EQ(site->Failed(), (std::vector<FakeSite::Marks>{{1, Bit(kController)}}));
  EXPECT_TRUE(site->Starts().empty());
}

}  // namespace
