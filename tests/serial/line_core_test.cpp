/*
 * Tests SerialLineCore over a scripted port whose line simulates controllers. Each Pass polls the
 * controllers, sends queued commands, applies pending settings and retries a failed port. Results
 * reach a recording sink as found, lost, event and notice messages, controller infos, errors and
 * log lines. The port keeps simulated time and records writes, purges, rates, timeouts and
 * enables, and its line flags every exchange that breaks the protocol rules. Tests set up
 * controllers, faults and port failures, run a number of passes, then check the sink, the port and
 * the core's state.
 */
#include "driver/serial/line_core.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hex_bytes.h"
#include "scripted_port.h"

namespace kavrin::serial {
namespace {

using testing::Mask;
using testing::RecordingSink;
using testing::ScriptedPort;

class SerialLine : public ::testing::Test {
 protected:
  ScriptedPort port;
  RecordingSink sink;
  // Declared after port and sink, which it is given, so both are built before it.
  SerialLineCore core{port, sink};

  void Start(std::initializer_list<int> configured, std::initializer_list<int> present,
             LineSettings settings = {}) {
    // Only present controllers answer; the configured mask may name more.
    for (const int a : present) port.line.AddController(static_cast<std::uint8_t>(a));
    settings.mask = Mask(configured);
    core.SetCommSettings(settings);
    ASSERT_TRUE(core.Open());
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) core.Pass();
  }
  // Events are the sink messages led by 0x91.
  std::vector<std::vector<std::uint8_t>> Events() const { return sink.Of(0x91); }
  bool Has(const std::vector<std::uint8_t>& message) const {
    return std::find(sink.messages.begin(), sink.messages.end(), message) != sink.messages.end();
  }
  void ExpectCleanLine() const {
    // The simulated line records each exchange that broke its rules, and any entry fails the test.
    EXPECT_TRUE(port.line.violations().empty())
        << port.line.violations().size() << " broken rules, first: " << port.line.violations()[0];
  }
};

TEST_F(SerialLine, FirstPassAnnouncesFindsAndIdentifies) {
  Start({1, 2, 5}, {1, 5});
  Passes(1);
  ASSERT_TRUE(port.line.announced_limit());
  // With 5 as the highest configured address, the announced limit is 6.
  EXPECT_EQ(*port.line.announced_limit(), 6);
  EXPECT_FALSE(port.line.multimaster());
  EXPECT_TRUE(core.settings_applied());
  EXPECT_TRUE(Has(FoundMessage(1)));
  EXPECT_TRUE(Has(FoundMessage(5)));
  EXPECT_TRUE(Has(LostMessage(2)));
  EXPECT_TRUE(core.IsDevOnline(1));
  EXPECT_FALSE(core.IsDevOnline(2));
  EXPECT_TRUE(core.IsDevOnline(5));
  ASSERT_EQ(sink.infos.size(), 2u);
  EXPECT_EQ(sink.infos[1].addr, 5);
  // Controller 5's info comes second, after controller 1's.
  EXPECT_EQ(sink.infos[1].version, 0x0203);
  // A missing controller costs the first poll and MaxErrCount485 retries.
  const auto polls_of_2 =
      std::count(port.writes.begin(), port.writes.end(), WireBytes(Frame(PollBody(2, kNoMessage))));
  EXPECT_EQ(polls_of_2, 1 + 6);
  ExpectCleanLine();
}

TEST_F(SerialLine, ALostControllerIsProbedAndFoundAgain) {
  Start({1, 2}, {1});
  Passes(1);
  ASSERT_FALSE(core.IsDevOnline(2));
  port.line.AddController(2);
  Passes(64);  // the probe pointer comes round once
  EXPECT_TRUE(core.IsDevOnline(2));
  EXPECT_EQ(sink.Of(0xAA).size(), 2u);
  ExpectCleanLine();
}

TEST_F(SerialLine, EventsAreDeliveredOnceEachUnderFaults) {
  struct Case {
    const char* name;
    tarvo::sim::SerialControllerFaults faults;
  };
  const Case cases[] = {
      {"clean", {}},
      {"noise before answers", {.noise = true}},
      {"corrupted CRC", {.corrupt_crc = 3}},
      {"stale answer of another address", {.stale_from = 3}},
  };
  // Each case builds its own port, sink and core, which shadow the fixture's, so faults and events
  // do not carry over between cases.
  for (const auto& c : cases) {
    ScriptedPort port;
    RecordingSink sink;
    SerialLineCore core(port, sink);
    port.line.AddController(3);
    auto& four = port.line.AddController(4);
    core.SetCommSettings({.mask = Mask({3, 4})});
    ASSERT_TRUE(core.Open());
    core.Pass();
    // Faults start only after the first pass, so controller 4 has already been found cleanly.
    four.faults = c.faults;
    for (std::uint8_t i = 0; i < 10; ++i) port.line.QueueEvent(4, {0x20, i});
    port.line.QueueEvent(3, {0x21, 0x00});
    for (int i = 0; i < 30; ++i) core.Pass();
    const auto events = sink.Of(0x91);
    ASSERT_EQ(events.size(), 11u) << c.name;
    for (std::uint8_t i = 0; i < 10; ++i) {
      const auto n = std::count_if(events.begin(), events.end(), [&](const auto& e) {
        // An event counts when its byte 2 is 4 and its byte 9 matches the index that was queued.
        return e[2] == 4 && e.size() > 9 && e[9] == i;
      });
      EXPECT_EQ(n, 1) << c.name << " event " << int(i);
    }
    // All ten must also be acknowledged to the controller, whatever the fault.
    EXPECT_EQ(four.events_acknowledged, 10u) << c.name;
    EXPECT_TRUE(port.line.violations().empty()) << c.name;
  }
}

TEST_F(SerialLine, SuspendedLineKeepsEventsAtTheController) {
  Start({1}, {1});
  Passes(1);
  core.SetSuspended(true);
  port.line.QueueEvent(1, {0x20, 0x01});
  // While suspended, polls still go out but carry no acknowledgement, so the controller keeps its
  // event.
  Passes(5);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(port.writes.back(), WireBytes(Frame(PollBody(1, kNoMessage))));
  core.SetSuspended(false);
  Passes(5);
  EXPECT_EQ(Events().size(), 1u);
  ExpectCleanLine();
}

TEST_F(SerialLine, QueueSuppressesOnlyRepeatedStateRequests) {
  Start({1, 2}, {1, 2});
  struct Case {
    std::vector<std::uint8_t> body;
    std::size_t queued_after_two;
  };
  // State requests V and F, and G with byte 7 zero, are kept only once when queued twice. G with
  // another byte 7, and any other command, keep both copies. One pass empties the queue.
  const Case cases[] = {
      {HexBytes("91 00 00 00 56 00 01"), 1},     // 'V', 7 bytes
      {HexBytes("91 00 00 00 46 00 01"), 1},     // 'F', 7 bytes
      {HexBytes("91 00 00 00 47 00 01 00"), 1},  // 'G', byte 7 = 0
      {HexBytes("91 00 00 00 47 00 01 01"), 2},  // 'G', byte 7 ≠ 0
      {HexBytes("91 00 00 00 4F 00 01 03"), 2},  // any other
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core.AddQMCommand(c.body));
    ASSERT_TRUE(core.AddQMCommand(c.body));
    EXPECT_EQ(core.QueuedCommands(), c.queued_after_two) << HexText(c.body);
    Passes(1);
    EXPECT_EQ(core.QueuedCommands(), 0u);
  }
}

TEST_F(SerialLine, CommandsThatCouldNeverBeSentAreRefused) {
  Start({1, 2}, {1, 2});
  EXPECT_TRUE(core.AddQMCommand(HexBytes("91 00 00 00 56 00 02")));
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 56 00 03")));  // at the limit
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 56 00 00")));  // no address
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 56")));        // no destination
  EXPECT_TRUE(core.AddQMCommand(HexBytes("91 00 00 02 56 7F 7F")));   // to all
  // Each of the three refused commands logs one error.
  EXPECT_EQ(sink.errors.size(), 3u);
  Passes(1);
  // The command to all reaches both controllers, so controller 2 gets two commands and controller
  // 1 gets one.
  EXPECT_EQ(port.line.Find(2)->commands.size(), 2u);
  EXPECT_EQ(port.line.Find(1)->commands.size(), 1u);
  ExpectCleanLine();
}

TEST_F(SerialLine, BusyControllerGetsTheCommandUntilItIsTaken) {
  Start({1}, {1});
  Passes(1);
  // The controller answers busy three times, and the command is resent within the same pass until
  // it is taken.
  port.line.Find(1)->faults.busy = 3;
  ASSERT_TRUE(core.AddQMCommand(HexBytes("91 00 00 00 4F 00 01 05")));
  Passes(1);
  EXPECT_EQ(port.line.Find(1)->commands.size(), 1u);
  EXPECT_TRUE(core.IsDevOnline(1));
}

TEST_F(SerialLine, CommandBusyForEverIsDroppedAfterTwoSeconds) {
  Start({1, 2}, {1, 2});
  Passes(1);
  port.line.Find(1)->faults.busy = -1;
  ASSERT_TRUE(core.AddQMCommand(HexBytes("91 00 00 00 4F 00 01 05")));
  const Micros before = port.now;
  Passes(1);
  // The pass keeps retrying until kBusyGiveUp has passed and then drops the command, less than
  // half a second past that limit.
  EXPECT_GE(port.now - before, kBusyGiveUp);
  EXPECT_LT(port.now - before, kBusyGiveUp + 500 * kMillis);
  EXPECT_EQ(core.QueuedCommands(), 0u);
  EXPECT_TRUE(core.IsDevOnline(1));
  EXPECT_TRUE(std::any_of(sink.log.begin(), sink.log.end(), [](const std::string& l) {
    return l.starts_with("Command dropped (busy)");
  }));
  // The line goes on: controller 2 is still polled.
  port.line.Find(1)->faults.busy = 0;
  port.line.QueueEvent(2, {0x20});
  Passes(1);
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(SerialLine, PurgeBeforeEveryFiveHundredthWrite) {
  Start({1}, {1});
  // The loop stops once 501 writes have gone out, and exactly two purges must fall in that span.
  const int purges = port.purges;
  while (port.writes.size() < 501) core.Pass();
  EXPECT_EQ(port.purges - purges, 2);
}

TEST_F(SerialLine, NewTotalTimeoutOnlyReappliesTheTimeouts) {
  Start({1}, {1});
  Passes(1);
  const auto writes = port.writes.size();
  const auto rates = port.rates.size();
  // Only the total timeout differs from the settings in force.
  core.SetCommSettings({.timeout_total = 99, .mask = Mask({1})});
  EXPECT_FALSE(core.settings_applied());
  core.Pass();
  EXPECT_EQ(port.timeouts().read_total_ms, 99);
  // The rate was not set again.
  EXPECT_EQ(port.rates.size(), rates);
  // Only the poll went out, no announcement; the pass applied the change.
  EXPECT_EQ(port.writes.size(), writes + 1);
  EXPECT_TRUE(core.settings_applied());
}

TEST_F(SerialLine, RateAndModeChanges) {
  Start({1}, {1});
  Passes(1);
  core.SetCommSettings({.baud = 115200, .mask = Mask({1})});
  core.Pass();
  EXPECT_EQ(port.rates.back(), pormix::cbr115200);
  // At 115200 the read interval timeout becomes 4 ms.
  EXPECT_EQ(port.timeouts().read_interval_ms, 4);
  EXPECT_TRUE(core.settings_applied());
  core.SetCommSettings({.baud = 9600, .multimaster = true, .mask = Mask({1})});
  // Both pending: the mode goes first, the rate at the next pass.
  core.Pass();
  // After one pass the rate is still pending.
  EXPECT_FALSE(core.settings_applied());
  EXPECT_EQ(port.rates.back(), pormix::cbr115200);
  core.Pass();
  EXPECT_TRUE(core.settings_applied());
  EXPECT_EQ(port.rates.back(), pormix::cbr9600);
  EXPECT_TRUE(port.line.multimaster());
  EXPECT_TRUE(core.multimaster());
  EXPECT_EQ(sink.messages.back(), NoticeMessage(LineNotice::kMultimaster));
  EXPECT_EQ(port.timeouts(), (PortTimeouts{0, 40}));  // the 9600 slot
}

TEST_F(SerialLine, UnplugReportsEveryControllerLostAndReplugRecovers) {
  Start({1, 2}, {1, 2});
  Passes(1);
  ASSERT_TRUE(core.AddQMCommand(HexBytes("91 00 00 00 4F 00 01 05")));
  // The port fails now, and fails again each time it is enabled.
  port.state = port.state_when_enabled = pormix::csFailed;
  sink.messages.clear();
  // The pass writes the command into nothing, then sees the state.
  core.Pass();
  ASSERT_GE(sink.messages.size(), 3u);
  EXPECT_EQ(sink.messages[0], NoticeMessage(LineNotice::kPortDown));
  EXPECT_TRUE(Has(LostMessage(1)));
  EXPECT_TRUE(Has(LostMessage(2)));
  EXPECT_FALSE(core.IsDevOnline(1));
  // The failure is logged as an open error.
  EXPECT_EQ(sink.errors.back(), "TTarvoQM.Open: device missing");
  // Commands are refused while the port is down.
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 4F 00 01 05")));

  // Retries back off from 1 s to 30 s, logging the reason once.
  const auto errors = sink.errors.size();
  const auto writes = port.writes.size();
  std::vector<Micros> attempts;
  int enables = port.enables;
  // An attempt is noted, at the port's current time, whenever the enable count changes during a
  // pass.
  for (int i = 0; i < 40 && attempts.size() < 8; ++i) {
    core.Pass();
    if (port.enables != enables) {
      attempts.push_back(port.now);
      enables = port.enables;
    }
  }
  ASSERT_EQ(attempts.size(), 8u);
  // The gaps between attempts double from 2 s and then stay at 30 s.
  const Micros gaps[] = {2, 4, 8, 16, 30, 30, 30};
  for (size_t i = 1; i < attempts.size(); ++i)
    EXPECT_EQ(attempts[i] - attempts[i - 1], gaps[i - 1] * 1'000 * kMillis) << i;
  // No frame is written and no new error is logged while retrying.
  EXPECT_EQ(port.writes.size(), writes);
  EXPECT_EQ(sink.errors.size(), errors);

  // From here on, enabling succeeds.
  port.state_when_enabled = pormix::csEnabled;
  sink.messages.clear();
  Passes(40);
  ASSERT_FALSE(sink.messages.empty());
  // The port-up notice comes before any controller is found again.
  EXPECT_EQ(sink.messages[0], NoticeMessage(LineNotice::kPortUp));
  EXPECT_TRUE(core.IsDevOnline(1));
  EXPECT_TRUE(core.IsDevOnline(2));
  EXPECT_TRUE(Has(FoundMessage(1)));
  ExpectCleanLine();
}

TEST_F(SerialLine, PortMissingAtOpenIsRetriedUntilItOpens) {
  port.line.AddController(1);
  port.state_when_enabled = pormix::csFailed;
  core.SetCommSettings({.mask = Mask({1})});
  // Open fails with one error, and commands are refused until the port opens.
  EXPECT_FALSE(core.Open());
  EXPECT_FALSE(core.opened());
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 4F 00 01 05")));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"TTarvoQM.Open: device missing"});
  core.Pass();
  EXPECT_FALSE(core.opened());
  port.state_when_enabled = pormix::csEnabled;
  // Within three passes a retry opens the port, announces it up and finds controller 1.
  Passes(3);
  EXPECT_TRUE(core.opened());
  EXPECT_EQ(sink.messages[0], NoticeMessage(LineNotice::kPortUp));
  EXPECT_TRUE(core.IsDevOnline(1));
}

}  // namespace
}  // namespace kavrin::serial
