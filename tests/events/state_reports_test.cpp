// What follows an event: the state report of its subject when the icon
// moved (always while the subject's state-changed-once flag is set), and
// what a host failure during delivery leaves in the logs.

#include <gtest/gtest.h>

#include <stdexcept>

#include "driver/sca/online_event_service.h"
#include "events_site.h"
#include "tarvo/hex_dump.h"

namespace evtest {
namespace {

namespace sim = tarvo::sim;
using Calls = std::vector<std::string>;

constexpr tarvo::CivilTime T{2026, 12, 13, 11, 30, 15};

Bytes Object(uint8_t code, uint8_t subject) {
  sim::ClassicEvent e;
  e.address = 2;
  e.time = T;
  e.event_class = 0xF8;
  e.code = code;
  e.subject = subject;
  return sim::EncodeClassicEvent(e);
}

// Subjects with a state-changed-once flag: until the host reads the state,
// every event reports it; after a read only a moved icon does.
TEST(StateReports, FlaggedSubjectsReportEveryEventUntilTheirStateIsRead) {
  struct Case {
    const char* what;
    Bytes steady;  // an event that leaves the icon where it is
    Bytes moving;  // one that moves it
    int16_t type, dev;
    std::string steady_msg, steady_state, moving_msg, moving_state;
  };
  const Case cases[] = {
      {"door: closed, then broken", Object(8, 0x50), Object(6, 0x50), tpDoor, 1,
       Msg(1, 2, tpDoor, 1, 8, 0, 0, T, false, pstNormal), State(1, 2, tpDoor, 1, pstNormal, 0),
       Msg(1, 2, tpDoor, 1, 6, 0, 0, T, false, pstCrack), State(1, 2, tpDoor, 1, pstCrack, 0)},
      {"controller: case closed, then open", Object(9, 255), Object(8, 255), tpCU, 0,
       Msg(1, 2, tpCU, 0, 9, 0, 0, T, false, pstActive), State(1, 2, tpCU, 0, pstActive, 0),
       Msg(1, 2, tpCU, 0, 8, 0, 0, T, false, pstAlarm), State(1, 2, tpCU, 0, pstAlarm, 0)},
      {"input: restored, then alarm", Object(3, 0), Object(6, 0), tpZone, 1,
       Msg(1, 2, tpZone, 1, 3, 0, 0, T, false, pstNotActive),
       State(1, 2, tpZone, 1, pstNotActive, 1), Msg(1, 2, tpZone, 1, 6, 0, 0, T, false, pstAlarm),
       State(1, 2, tpZone, 1, pstAlarm, 7)},
  };
  for (const Case& c : cases) {
    EventSite s;
    EXPECT_EQ(s.Calls(c.steady), (Calls{c.steady_msg, c.steady_state})) << c.what;
    EXPECT_EQ(s.Calls(c.steady), (Calls{c.steady_msg, c.steady_state})) << c.what << ", again";
    (void)s.site.State(1, 2, c.dev, c.type);  // the host reads the state
    EXPECT_EQ(s.Calls(c.steady), (Calls{c.steady_msg})) << c.what << ", after the read";
    EXPECT_EQ(s.Calls(c.moving), (Calls{c.moving_msg, c.moving_state})) << c.what;
    EXPECT_EQ(s.Calls(c.moving), (Calls{c.moving_msg})) << c.what << ", moved already";
  }
}

// Outputs, output groups and partitions have no such flag: only a moved
// icon is reported.
TEST(StateReports, UnflaggedSubjectsReportOnlyAMovedIcon) {
  EventSite s;
  EXPECT_EQ(s.Calls(Object(2, 0x20)), (Calls{Msg(1, 2, tpOut, 1, 2, 0, 0, T, false, pstOff)}));
  EXPECT_EQ(s.Calls(Object(1, 0x20)), (Calls{Msg(1, 2, tpOut, 1, 1, 0, 0, T, false, pstOn),
                                             State(1, 2, tpOut, 1, pstOn, 0)}));
  EXPECT_EQ(s.Calls(Object(1, 0x20)), (Calls{Msg(1, 2, tpOut, 1, 1, 0, 0, T, false, pstOn)}));
  EXPECT_EQ(s.Calls(Object(1, 0x20 | 18)), (Calls{Msg(1, 2, tpGroup, 1, 1, 0, 0, T, false, pstOn),
                                                  State(1, 2, tpGroup, 1, pstOn, 0)}));
  EXPECT_EQ(s.Calls(Object(3, 0x20 | 18)),
            (Calls{Msg(1, 2, tpGroup, 1, 3, 0, 0, T, false, pstOn)}));
  // A partition event without a state byte keeps the partition's state.
  EXPECT_EQ(s.Calls(Object(1, 24)), (Calls{Msg(1, 2, tpPart, 1, 1, 0, 0, T, false, pstNotActive)}));
}

// The host fails a call: the calls behind it still go out, and the failure
// is an error of the link's event handling, with the message's bytes (its
// PIN masked) in the link's traffic log.
TEST(Delivery, AHostFailureIsLoggedWithTheMessageBytes) {
  EventSite s;
  auto logged = std::make_shared<StubLink>(true);
  s.site.Net(1)->DetachLink();
  s.site.Net(1)->AttachLink(logged);
  int calls = 0;
  s.site.in_callback = [&calls] {
    if (++calls == 1) throw std::runtime_error("host refuses");
  };
  const Bytes pin = sim::EncodeClassicEvent(sim::CardEvent(2, T, 0x30, 1, 0x123456));
  s.site.driver().OnlineEvents().MessageReceived(*s.site.Net(1), pin);

  EXPECT_TRUE(s.site.Calls("OnMessage").empty());  // the failed one
  ASSERT_EQ(s.site.DevStateReports().size(), 1u);  // the one behind it
  std::vector<std::string> failures;
  for (const auto& e : s.site.Events())
    if (e.text.find("DoQMEvent") != std::string::npos) {
      EXPECT_EQ(e.type, EventType::Error);
      failures.push_back(e.text);
    }
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "TTarvoTCPCLient.DoQMEvent_1: OnMessage failed (HRESULT 0x8000FFFF)"}));

  const auto lines = logged->BufferedLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Addr = 1: Ошибка протоколирования (", 0), 0u) << lines[0];
  const std::string dump = tarvo::HexDumpMasked(pin, {{14, 4}});
  EXPECT_EQ(lines[1].rfind(dump, 0), 0u) << lines[1];
  EXPECT_NE(dump.find("** ** ** ** "), std::string::npos);
  EXPECT_EQ(lines[1].find(tarvo::HexDump(std::span(pin).subspan(14, 3))), std::string::npos);
  s.site.Net(1)->DetachLink();
  s.site.Net(1)->AttachLink(s.link);
}

}  // namespace
}  // namespace evtest
