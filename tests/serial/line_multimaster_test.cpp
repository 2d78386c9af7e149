// Multimaster turn-taking on the scripted port and a manual clock: the
// controllers' frames are put on the line by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/command/command_serial.h"
#include "driver/serial/line_core.h"
#include "hex_bytes.h"
#include "scripted_port.h"

namespace kavrin::serial {
namespace {

using testing::Mask;
using testing::RecordingSink;
using testing::ScriptedPort;

std::vector<std::uint8_t> WithTrailer(std::vector<std::uint8_t> body) {
  const auto trailer = command::SerialTrailer(body);
  body.insert(body.end(), trailer.begin(), trailer.end());
  return body;
}

// A controller's frame with nothing to report, optionally marking the driver
// as missed in its map.
std::vector<std::uint8_t> Quiet(std::uint8_t addr, bool driver_missed = false) {
  std::vector<std::uint8_t> body{0x91, 0x00, addr, 0x40, 0x01, 0x00, 0x00};
  if (driver_missed) {
    body[3] = 0x20;
    body.insert(body.end(), 10, 0x00);
    body[7] = 0x01;
  }
  return WithTrailer(body);
}

class Multimaster : public ::testing::Test {
 protected:
  ScriptedPort port;
  RecordingSink sink;
  SerialLineCore core{port, sink};

  void Start(std::initializer_list<int> configured, LineSettings settings = {}) {
    settings.multimaster = true;
    settings.mask = Mask(configured);
    core.SetCommSettings(settings);
    ASSERT_TRUE(core.Open());
  }
  // Writes after the announcement, the lead byte taken off.
  std::vector<std::vector<std::uint8_t>> TurnFrames() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& w : port.writes)
      if (w.size() < 100 && w.size() > 1) out.emplace_back(w.begin() + 1, w.end());
    return out;
  }
};

TEST_F(Multimaster, FirstTurnFrameCarriesTheFullMap) {
  Start({1});
  core.Pass();
  ASSERT_FALSE(port.writes.empty());
  EXPECT_EQ(port.writes.back(), HexBytes("FF 91 00 00 70 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 43 32 E1"));
}

TEST_F(Multimaster, AFrameFromAFartherAddressBooksTheSkippedOnesMissed) {
  Start({1, 2, 3, 4, 5});
  core.Pass();  // a first cycle with nobody there, and the first turn frame
  port.now += kMissWindow;
  port.Arrive(Quiet(1));
  core.Pass();  // 1 heard: E moves to 2
  std::uint16_t before[6];
  for (int a = 1; a <= 5; ++a) before[a] = core.panel(a).errors;
  const auto frames = TurnFrames().size();
  port.now += kMissWindow;
  port.Arrive(Quiet(5));
  core.Pass();  // misses for 2, 3 and 4; 5 heard; E reaches the limit: the driver's turn
  for (const int a : {2, 3, 4}) EXPECT_EQ(core.panel(a).errors, before[a] + 1) << a;
  EXPECT_EQ(core.panel(1).errors, 0);
  EXPECT_EQ(core.panel(5).errors, 0);
  EXPECT_EQ(TurnFrames().size(), frames + 1);
  EXPECT_TRUE(sink.Of(0x55).empty());  // missed twice is not lost
}

TEST(MultimasterFrames, IsNewMessComparesTheCore) {
  const auto event = [](std::uint8_t data, std::uint8_t flags = 0x00) {
    return WithTrailer({0x91, 0x00, 0x01, flags, 0x7F, 0x00, 0x00, 0x05, 0x10, data});
  };
  auto with_map = WithTrailer({0x91, 0x00, 0x01, 0x20, 0x7F, 0x00, 0x00, 0x05, 0x10, 0x33,
                               0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F});
  auto same_core_other_map = with_map;
  same_core_other_map[10] = 0x01;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> old, frame;
    bool is_new;
  };
  const Case cases[] = {
      {"first event", {}, event(0x33), true},
      {"same core", event(0x33), event(0x33), false},
      {"other data", event(0x33), event(0x34), true},
      {"nothing to report", {}, WithTrailer({0x91, 0x00, 0x01, 0x40, 0x7F, 0x00, 0x00}), false},
      {"not an event", {}, WithTrailer({0x91, 0x00, 0x01, 0x00, 0x11, 0x00, 0x00}), false},
      {"too short", {}, {0x91, 0x00, 0x01, 0x00, 0x7F, 0x00}, false},
      {"byte 8 is 7E", event(0x33),
       WithTrailer({0x91, 0x00, 0x01, 0x00, 0x7F, 0x00, 0x00, 0x05, 0x7E, 0x33}), true},
      {"byte 8 is 7F", event(0x33),
       WithTrailer({0x91, 0x00, 0x01, 0x00, 0x7F, 0x00, 0x00, 0x05, 0x7F, 0x33}), true},
      {"map is not part of the core", with_map, same_core_other_map, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewMess(c.old, c.frame), c.is_new) << c.name;
}

TEST_F(Multimaster, NobodyAnsweringFifteenTurnsSilencesTheLineUntilTheTimerRunsOut) {
  Start({1});
  int passes = 0;
  while (!core.silent() && passes < 40) {
    core.Pass();
    ++passes;
  }
  ASSERT_TRUE(core.silent());
  EXPECT_EQ(passes, 15);
  // While silent nothing is sent and commands are refused, not lost.
  EXPECT_FALSE(core.AddQMCommand(HexBytes("91 00 00 00 56 00 01")));
  const auto writes = port.writes.size();
  for (int i = 0; i < 10; ++i) core.Pass();
  EXPECT_EQ(port.writes.size(), writes);
  port.now += kSilence;
  for (int i = 0; i < 3; ++i) core.Pass();
  EXPECT_EQ(port.writes.size(), writes + 1);  // once, then silent again
  EXPECT_TRUE(core.silent());
}

TEST_F(Multimaster, ALateTurnResynchronisesWithoutSending) {
  Start({1}, {.timeout_total = 3000});
  core.Pass();  // the read waits 3 s: the turn comes too late
  const auto writes = port.writes.size();
  const auto purges = port.purges;
  EXPECT_EQ(TurnFrames().size(), 0u);
  core.Pass();  // starts over from address 1
  EXPECT_EQ(port.purges, purges + 1);
  EXPECT_EQ(port.writes.size(), writes);
}

TEST_F(Multimaster, AFrameMarkingTheDriverMissedDoesNotSettleItsCommand) {
  Start({1});
  port.Arrive(Quiet(1));
  core.Pass();  // the first turn frame goes out with the map
  ASSERT_TRUE(core.AddQMCommand(HexBytes("91 00 00 00 56 00 01")));
  int sent = 0;
  for (int i = 0; i < 30; ++i) {
    port.Arrive(Quiet(1, /*driver_missed=*/true));
    const auto before = port.writes.size();
    core.Pass();
    for (auto w = before; w < port.writes.size(); ++w)
      sent += port.writes[w].size() > 5 && port.writes[w][5] == 0x56;
  }
  EXPECT_EQ(sent, 6);  // sent, then repeated until MaxErrCount485 repeats
  EXPECT_TRUE(std::any_of(sink.log.begin(), sink.log.end(), [](const std::string& line) {
    return line.rfind("Command dropped (no answer)", 0) == 0;
  }));
  EXPECT_TRUE(core.IsDevOnline(1));
}

}  // namespace
}  // namespace kavrin::serial
