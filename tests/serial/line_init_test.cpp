// Init lists on the serial line, on the scripted port and a manual clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/serial/line_core.h"
#include "hex_bytes.h"
#include "scripted_port.h"

namespace kavrin::serial {
namespace {

using testing::RecordingSink;
using testing::ScriptedPort;

// Mask bit for a 1-based controller address: address 1 is bit 0, address 5 is bit 4 (value 16).
std::uint64_t Bit(int addr) { return std::uint64_t{1} << (addr - 1); }

// An open-door command ('V') for one controller, or for all of them.
command::CommandString OpenDoor(int addr) {
  // The address is appended after the fixed body, so it becomes the command's last byte.
  auto body = HexBytes("91 00 00 00 56 00");
  body.push_back(static_cast<std::uint8_t>(addr));
  return command::CommandString(body);
}
command::CommandString OpenDoorAll() {
  return command::CommandString(HexBytes("91 00 00 02 56 7F 7F"));
}

// Kind is fixed at 4, which the first test expects back as item_kind; the id defaults to 7, the
// list id later seen in items_done.
InitListRequest List(std::vector<command::CommandString> commands, std::uint64_t devices,
                     std::int32_t id = 7, bool burst = false, bool defer = false) {
  InitListRequest r;
  r.commands = std::move(commands);
  r.devices = devices;
  r.list_id = id;
  r.kind = 4;
  r.burst = burst;
  r.defer = defer;
  return r;
}

// Controllers 1, 2, 3 and 5 configured (4 not); 1 and 2 on the line, found
// by a pass.
struct InitLine {
  ScriptedPort port;
  RecordingSink sink;
  // core is constructed from port and sink, which are declared above it and so are built first.
  SerialLineCore core{port, sink};

  InitLine() {
    port.line.AddController(1);
    port.line.AddController(2);
    // Addresses 3 and 5 are configured but absent from the scripted line, and 4 is left out, so
    // tests can tell an offline controller from an unconfigured one.
    core.SetCommSettings({.mask = Bit(1) | Bit(2) | Bit(3) | Bit(5)});
    EXPECT_TRUE(core.Open());
    // One pass finds the controllers that answer; the init tests depend on 1 and 2 being online
    // before StartInit.
    core.Pass();
    EXPECT_TRUE(core.IsDevOnline(1));
  }
  // Passes until the init ends (bounded).
  int RunInit() {
    int passes = 0;
    // The cap of 100 passes stops a stuck init from hanging the test; the return value counts the
    // passes made.
    while (core.InitRunning() && passes < 100) {
      core.Pass();
      ++passes;
    }
    return passes;
  }
  std::size_t Sent(int addr) {
    // Find is dereferenced without a check, so only addresses added to the scripted line (1 and 2)
    // may be asked.
    return port.line.Find(static_cast<std::uint8_t>(addr))->commands.size();
  }
};

TEST(SerialInit, ListIsSentOneCommandPerPollAndReportedToTheEnd) {
  InitLine l;
  ASSERT_TRUE(l.core.StartInit(
      List({OpenDoor(1), OpenDoor(1), OpenDoor(2), OpenDoor(1), OpenDoor(2)}, Bit(1) | Bit(2))));
  EXPECT_TRUE(l.core.InitRunning());
  EXPECT_EQ(l.core.InitCommandCount(), 5);
  // A pass polls both online controllers and sends one list command after each poll, so two
  // commands have left after it.
  l.core.Pass();  // one command after each of the two polls
  EXPECT_EQ(l.Sent(1) + l.Sent(2), 2u);
  l.RunInit();
  EXPECT_FALSE(l.core.InitRunning());
  EXPECT_EQ(l.Sent(1), 3u);
  EXPECT_EQ(l.Sent(2), 2u);
  ASSERT_EQ(l.sink.progress.size(), 5u);
  // Progress is reported once per command, with a 1-based position.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(l.sink.progress[i].position, std::int64_t(i + 1));
  const auto& last = l.sink.progress.back();
  EXPECT_EQ(last.total, 5);
  EXPECT_TRUE(last.all_items_complete);
  EXPECT_TRUE(last.item_finished);
  EXPECT_EQ(last.item_devices, Bit(1) | Bit(2));
  EXPECT_EQ(last.item_failed, 0u);
  EXPECT_EQ(last.item_kind, 4);
  // A list that runs to its end is not marked final; the break and unplug tests below see final
  // set.
  EXPECT_FALSE(last.final);
  EXPECT_EQ(last.error_count, 0);
  // items_done pairs the list id with the mask of failed devices, so 0 means every command went
  // through.
  EXPECT_EQ(l.sink.items_done, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{7, 0}}));
  EXPECT_EQ(l.core.InitCommandCount(), 0);  // the finished list is emptied
  EXPECT_TRUE(l.port.line.violations().empty());
}

TEST(SerialInit, CommandsThatCannotBeSentAreBookedFailed) {
  struct Case {
    const char* name;
    command::CommandString command;
    std::uint64_t failed;
  };
  const Case cases[] = {
      {"offline controller", OpenDoor(3), Bit(3)},
      {"unconfigured address below the limit", OpenDoor(4), Bit(4)},
      {"address at or above the limit", OpenDoor(40), Bit(40)},
      // Master polling never sends a to-all init command.
      {"to all", OpenDoorAll(), Bit(1) | Bit(2) | Bit(3) | Bit(5)},
  };
  for (const auto& c : cases) {
    InitLine l;
    // Every bit except the top one, so the device mask covers every address the cases use,
    // including 40.
    const std::uint64_t everyone = ~std::uint64_t{0} >> 1;
    ASSERT_TRUE(l.core.StartInit(List({OpenDoor(1), c.command, OpenDoor(2)}, everyone)));
    l.RunInit();
    EXPECT_FALSE(l.core.InitRunning()) << c.name;
    EXPECT_EQ(l.Sent(1), 1u) << c.name;
    EXPECT_EQ(l.Sent(2), 1u) << c.name;
    ASSERT_FALSE(l.sink.progress.empty()) << c.name;
    const auto& last = l.sink.progress.back();
    // The failed command still counts toward the position, so the position reaches 3 with one
    // error.
    EXPECT_EQ(last.position, 3) << c.name;
    EXPECT_EQ(last.error_count, 1) << c.name;
    EXPECT_EQ(last.error_devices, c.failed) << c.name;
    ASSERT_EQ(l.sink.items_done.size(), 1u) << c.name;
    EXPECT_EQ(l.sink.items_done[0].second, c.failed) << c.name;
    EXPECT_TRUE(l.port.line.violations().empty()) << c.name;
  }
}

TEST(SerialInit, DeferredListWaitsForSetInInit) {
  InitLine l;
  ASSERT_TRUE(l.core.StartInit(List({OpenDoor(1)}, Bit(1), 7, false, /*defer=*/true)));
  // A deferred list is accepted but does not run, and the pass below sends nothing from it.
  EXPECT_FALSE(l.core.InitRunning());
  l.core.Pass();
  EXPECT_EQ(l.Sent(1), 0u);
  // SetInInit releases the deferred list, after which passes send its commands.
  l.core.SetInInit();
  EXPECT_TRUE(l.core.InitRunning());
  l.RunInit();
  EXPECT_EQ(l.Sent(1), 1u);
  EXPECT_EQ(l.sink.items_done.size(), 1u);
}

TEST(SerialInit, BurstSendsTheWholeListInOnePass) {
  InitLine l;
  std::vector<command::CommandString> commands(20, OpenDoor(2));
  ASSERT_TRUE(l.core.StartInit(List(commands, Bit(2), 7, /*burst=*/true)));
  l.core.Pass();
  // Burst mode sends all 20 commands in a single pass instead of one per poll, and the list has
  // ended afterwards.
  EXPECT_EQ(l.Sent(2), 20u);
  EXPECT_FALSE(l.core.InitRunning());
}

TEST(SerialInit, BreakInitBooksEveryUnsentCommandWithAFinalReport) {
  InitLine l;
  // Breaking with nothing running leaves the sink untouched.
  l.core.BreakInit();  // nothing running: nothing happens
  EXPECT_TRUE(l.sink.progress.empty());
  std::vector<command::CommandString> commands(10, OpenDoor(1));
  ASSERT_TRUE(l.core.StartInit(List(commands, Bit(1))));
  l.core.Pass();
  const auto sent = l.Sent(1);
  ASSERT_GE(sent, 1u);
  l.core.BreakInit();
  EXPECT_FALSE(l.core.InitRunning());
  ASSERT_FALSE(l.sink.progress.empty());
  const auto& last = l.sink.progress.back();
  EXPECT_TRUE(last.final);
  EXPECT_EQ(last.position, 10);
  // Each command not yet sent when the break came is booked as an error: with one sent, 9 errors,
  // all on controller 1.
  EXPECT_EQ(last.error_count, static_cast<int>(10 - sent));
  EXPECT_EQ(last.error_devices, Bit(1));
  EXPECT_EQ(l.sink.items_done, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{7, Bit(1)}}));
  // After the break, later passes send no more commands from the list.
  l.core.Pass();
  EXPECT_EQ(l.Sent(1), sent);
}

TEST(SerialInit, UnplugSettlesARunningInit) {
  InitLine l;
  std::vector<command::CommandString> commands(6, OpenDoor(2));
  ASSERT_TRUE(l.core.StartInit(List(commands, Bit(2), 9)));
  l.core.Pass();
  // Failing both the current state and the state on enable makes the port look unplugged; the next
  // pass settles the init with a final report covering all 6 positions.
  l.port.state = l.port.state_when_enabled = pormix::csFailed;
  l.core.Pass();
  EXPECT_FALSE(l.core.InitRunning());
  ASSERT_FALSE(l.sink.progress.empty());
  EXPECT_TRUE(l.sink.progress.back().final);
  EXPECT_EQ(l.sink.progress.back().position, 6);
  EXPECT_EQ(l.sink.items_done, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{9, Bit(2)}}));
}

TEST(SerialInit, CommandBusyForTwoSecondsIsBookedAndTheControllerStaysOnline) {
  InitLine l;
  // With busy at -1, controller 1 does not take the command in this test; the command is booked
  // failed while polls keep the controller online.
  l.port.line.Find(1)->faults.busy = -1;
  ASSERT_TRUE(l.core.StartInit(List({OpenDoor(1), OpenDoor(2)}, Bit(1) | Bit(2))));
  l.RunInit();
  EXPECT_FALSE(l.core.InitRunning());
  EXPECT_EQ(l.Sent(2), 1u);
  EXPECT_TRUE(l.core.IsDevOnline(1));
  EXPECT_EQ(l.sink.items_done, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{7, Bit(1)}}));
}

TEST(SerialInit, EmptyListEndsAtOnce) {
  InitLine l;
  // An empty list never starts running and reports its item done at once with no failures.
  ASSERT_TRUE(l.core.StartInit(List({}, Bit(1), 11)));
  EXPECT_FALSE(l.core.InitRunning());
  EXPECT_EQ(l.sink.items_done, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{11, 0}}));
}

}  // namespace
}  // namespace kavrin::serial
