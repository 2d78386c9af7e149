// The road of one event, end to end over loopback: the emulated controllers
// report, the driver's link polls and acknowledges, the decoder turns records
// into host calls.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "live_site.h"
#include "tools/kavrinctl/watch.h"

namespace {

using namespace online_test;

// Builds the address 127.b.c.d; for example, Loopback(81, 0, 3) is 0x7F510003.
constexpr uint32_t Loopback(uint8_t b, uint8_t c, uint8_t d) {
  return 0x7F000000u | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

// Collects the CardNo of each call in order, so whole sequences can be compared.
std::vector<std::string> CardsOf(const std::vector<hostkit::CallbackRecord>& calls) {
  std::vector<std::string> cards;
  for (const auto& c : calls) cards.push_back(c.Arg("CardNo"));
  return cards;
}

TEST(LiveEvents, ConnectReportsTheNetworkControllerAndEachControllerOnce) {
  // Network 3 has two controllers of two doors each, at controller addresses 1 and 4.
  LiveSite site(3, Loopback(81, 0, 3), {TwoDoors(1), TwoDoors(4)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(2));
  // Exactly one PanConnect per controller, so connecting does not repeat the report.
  EXPECT_EQ(site.Messages(tarvo_msg_PanConnect, 1).size(), 1u);
  EXPECT_EQ(site.Messages(tarvo_msg_PanConnect, 4).size(), 1u);
  for (const auto& m : site.Messages(tarvo_msg_PanConnect)) {
    EXPECT_EQ(m.Arg("QMNetAddr"), "3");
    EXPECT_EQ(m.Arg("DevType"), std::to_string(tpCU));
  }
  // The simulator recorded no violations while the driver talked to it.
  EXPECT_TRUE(site.sim().Violations().empty());
}

TEST(LiveEvents, EventsArriveOnceEachAndInOrderAndAreAcknowledged) {
  LiveSite site(2, Loopback(81, 0, 2), {TwoDoors(1)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  // More than one batch holds, so acknowledgement and resending both count.
  std::vector<std::string> expected;
  // Injects cards 5000 to 5119. The door 1 + i % 2 alternates between 1 and 2, and every third
  // event (i % 3 == 2) is an exit. For example, i = 0 gives door 1, in, card 5000, which is
  // checked below as DevAddr 1 and DrEntrance.
  for (int i = 0; i < 120; ++i) {
    const std::string card = std::to_string(5000 + i);
    site.Inject(1, "passage " + std::to_string(1 + i % 2) + (i % 3 == 2 ? " out " : " in ") + card);
    expected.push_back(card);
  }
  const auto passages = [&] {
    std::vector<hostkit::CallbackRecord> out;
    // Keeps only the door reports from controller 1.
    for (const auto& m : site.Calls("OnMessage"))
      if (m.Arg("QMAddr") == "1" && m.Arg("DevType") == std::to_string(tpDoor)) out.push_back(m);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return passages().size() >= expected.size(); }))
      << passages().size() << " of " << expected.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may come
  EXPECT_EQ(CardsOf(passages()), expected);
  const auto first = passages().front();
  EXPECT_EQ(first.Arg("DevAddr"), "1");
  EXPECT_EQ(first.Arg("MessageCode"), std::to_string(tarvo_msg_DrEntrance));
  // Everything was acknowledged: the simulator holds no queued messages and no batch id is
  // outstanding.
  EXPECT_TRUE(WaitFor([&] {
    return site.sim().With([](auto& qn) { return qn.queued_messages(); }) == 0 &&
           !site.sim().With([](auto& qn) { return qn.batch_id(); });
  }));
  EXPECT_TRUE(site.sim().Violations().empty());
}

TEST(LiveEvents, WhileSuspendedTheControllerKeepsItsEvents) {
  LiveSite site(5, Loopback(81, 0, 5), {TwoDoors(2)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  ASSERT_EQ(site.driver().put_Suspended(com::VARIANT_TRUE), com::S_OK);
  // Takes the request count before injecting, so the wait below counts only later polls.
  const auto polls = site.sim().Stats().requests;
  for (int i = 0; i < 5; ++i) site.Inject(2, "passage 1 in " + std::to_string(700 + i));
  // Several polls go by without the batch being taken.
  ASSERT_TRUE(WaitFor([&] { return site.sim().Stats().requests >= polls + 6; }));
  EXPECT_TRUE(site.Messages(tarvo_msg_DrEntrance, 2).empty());
  // While suspended, the batch is offered at least once but never acknowledged.
  EXPECT_GE(site.sim().Stats().batches_sent, 1u);
  EXPECT_EQ(site.sim().Stats().batches_acked, 0u);

  ASSERT_EQ(site.driver().put_Suspended(com::VARIANT_FALSE), com::S_OK);
  // After resuming, all five events arrive, in the order injected.
  ASSERT_TRUE(site.WaitForMessages(tarvo_msg_DrEntrance, 5, 2));
  EXPECT_EQ(CardsOf(site.Messages(tarvo_msg_DrEntrance, 2)),
            (std::vector<std::string>{"700", "701", "702", "703", "704"}));
}

TEST(LiveEvents, ALostConnectionIsReportedAndTheLinkComesBack) {
  LiveSite site(4, Loopback(81, 0, 4), {TwoDoors(1)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  // The simulator closes the connection after one answer.
  tarvo::sim::Faults close_once;
  close_once.close = true;
  close_once.answers = 1;
  site.sim().SetFaults(close_once);
  ASSERT_TRUE(site.WaitForMessages(tarvo_msg_PanDisconnect, 1, 0));
  // Connect produced the first PanConnect, so a second one means the link came back.
  ASSERT_TRUE(site.WaitForMessages(tarvo_msg_PanConnect, 2, 0)) << "reconnected";
  // A passage injected after reconnecting must still reach the host.
  site.Inject(1, "passage 2 in 31337");
  ASSERT_TRUE(site.WaitForMessages(tarvo_msg_DrEntrance, 1, 1));
  EXPECT_EQ(site.Messages(tarvo_msg_DrEntrance, 1).front().Arg("CardNo"), "31337");
}

TEST(LiveEvents, SplitAndCoalescedAnswersLoseNothing) {
  struct Case {
    const char* name;
    tarvo::sim::Faults faults;
  };
  // Tests three fault shapes, each on a new site: answers split into three pieces with pauses, a
  // stale copy sent before the answer, and a wrong command id followed by the right one.
  std::vector<Case> cases(3);
  cases[0].name = "split";
  cases[0].faults.split_pieces = 3;
  cases[0].faults.split_pause = 2;
  cases[1].name = "stale copy first";
  cases[1].faults.stale_first = true;
  cases[2].name = "wrong id then right";
  cases[2].faults.wrong_cmd_id = true;
  cases[2].faults.then_right = true;
  uint8_t host = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSite site(7, Loopback(81, 1, host++), {TwoDoors(3)});
    site.sim().SetFaults(c.faults);
    site.Connect();
    ASSERT_TRUE(site.WaitUntilOnline(1));
    for (int i = 0; i < 10; ++i) site.Inject(3, "passage 1 in " + std::to_string(900 + i));
    ASSERT_TRUE(site.WaitForMessages(tarvo_msg_DrEntrance, 10, 3));
    // This pause lets any late duplicate arrive, so a count of exactly ten shows that none was
    // delivered twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(site.Messages(tarvo_msg_DrEntrance, 3).size(), 10u);
  }
}

TEST(LiveEvents, AWrongPasswordIsNotUnderstood) {
  LiveSite site(8, Loopback(81, 0, 8), {TwoDoors(1)});
  // The password is set before Connect. The simulator then counts at least one failed check, sends
  // no answer, and the host hears no PanConnect.
  ASSERT_EQ(site.driver().put_Pass(0x0102030405060708), com::S_OK);
  site.Connect();
  ASSERT_TRUE(WaitFor([&] { return site.sim().Stats().check_failures >= 1; }));
  EXPECT_EQ(site.sim().Stats().answers, 0u);
  EXPECT_TRUE(site.Messages(tarvo_msg_PanConnect, 1).empty());
}

}  // namespace

namespace {

using namespace online_test;

// A door passage: its OnMessage, then the door's state report, before
// anything of the next event; kavrinctl's summary counts the report.
TEST(LiveStates, APassageIsFollowedByTheDoorsStateReport) {
  // 0x7F510008 is Loopback(81, 0, 8).
  LiveSite site(8, 0x7F510008, {TwoDoors(2)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  site.Inject(2, "passage 1 in 7001");
  site.Inject(2, "passage 2 out 7002");
  const auto is_passage = [](const hostkit::CallbackRecord& r, const char* card) {
    return r.name == "OnMessage" && r.Arg("CardNo") == card;
  };
  // Returns the index of the passage call for card, or calls.size() while that passage has not
  // arrived.
  const auto position = [&](const std::vector<hostkit::CallbackRecord>& calls, const char* card) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (is_passage(calls[i], card)) return i;
    return calls.size();
  };
  ASSERT_TRUE(WaitFor([&] {
    const auto calls = site.AllCalls();
    // Waits until some call follows the second passage, so its report is there to check.
    return position(calls, "7002") + 1 < calls.size();
  }));
  const auto calls = site.AllCalls();
  // Door 1 entering must be reported with pstIn, and door 2 leaving with pstOut, each in the call
  // right after its passage.
  for (const auto& [card, door, icon] : {std::tuple{"7001", "1", pstIn}, {"7002", "2", pstOut}}) {
    const size_t at = position(calls, card);
    ASSERT_LT(at + 1, calls.size()) << card;
    const auto& report = calls[at + 1];
    EXPECT_EQ(report.name, "OnNewDevState2") << card;
    EXPECT_EQ(report.Arg("QMAddr"), "2") << card;
    EXPECT_EQ(report.Arg("DevType"), std::to_string(tpDoor)) << card;
    EXPECT_EQ(report.Arg("DevAddr"), door) << card;
    EXPECT_EQ(report.Arg("DevState"), std::to_string(icon)) << card;
  }
  // Every call is fed to Watch; its summary must show the same number of OnNewDevState2 calls, as
  // "N state changes".
  kavrinctl::Watch watch;
  for (const auto& r : calls) (void)watch.Line(r);
  size_t reports = 0;
  for (const auto& r : calls) reports += r.name == "OnNewDevState2";
  EXPECT_NE(watch.Summary().find(std::to_string(reports) + " state changes"), std::string::npos)
      << watch.Summary();
  EXPECT_TRUE(site.sim().Violations().empty());
}

TEST(LiveStates, AControllerThatComesOnlineIsAskedForItsStatesAndTheHostHearsThem) {
  LiveSite site(9, 0x7F510009, {TwoDoors(2)});
  site.Connect();
  ASSERT_TRUE(site.WaitUntilOnline(1));
  // The first device-state answer reports the controller and both doors.
  ASSERT_TRUE(WaitFor([&] {
    size_t doors = 0;
    // Counts the door reports of controller 2; two means both doors were reported.
    for (const auto& r : site.Calls("OnNewDevState2"))
      doors += r.Arg("QMAddr") == "2" && r.Arg("DevType") == std::to_string(tpDoor);
    return doors >= 2;
  }));
  EXPECT_TRUE(site.sim().Violations().empty());
}

}  // namespace
