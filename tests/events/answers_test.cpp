// State answers and the network controller's own records through the
// decoder.

#include <gtest/gtest.h>

#include "events_site.h"

namespace evtest {
namespace {

namespace sim = tarvo::sim;
using Calls = std::vector<std::string>;

// A valid date passes through unchanged. An impossible one, such as month 13, is reported as
// TestNow() instead, as the last check of QnEvents.CodesAndSideEffects shows.
constexpr tarvo::CivilTime T{2026, 12, 13, 11, 30, 15};  // what the records carry

// ---------------------------------------------------------------- state answers

TEST(StateAnswers, AllStatesReportChangesAndEveryOutput) {
  EventSite s;
  sim::AllStates a;
  a.address = 2;
  // Array index 0 is object number 1, so inputs[0] becomes zone 1, with its state byte 2 as the
  // sub-state.
  a.inputs[0] = 2;  // changed
  a.partitions[0] = 3;
  a.doors[0] = 2;
  a.doors[2] = 5;  // a turnstile takes the zone byte without a report
  a.outputs[0] = true;
  // outputs[17] is output 18. Every configured output (1, 2 and 18) is reported on each answer,
  // whether on or off and whether changed or not.
  a.outputs[17] = true;
  const Calls outputs = {State(1, 2, tpOut, 1, pstOn, 0), State(1, 2, tpOut, 2, pstOff, 0),
                         State(1, 2, tpOut, 18, pstOn, 0)};
  Calls first = {State(1, 2, tpZone, 1, pstNotReady, 2), State(1, 2, tpPart, 1, pstActive, 3),
                 State(1, 2, tpDoor, 1, pstNormal, 2)};
  first.insert(first.end(), outputs.begin(), outputs.end());
  EXPECT_EQ(s.Calls(sim::EncodeAllStates(a)), first);
  // The same answer again reports only the outputs.
  EXPECT_EQ(s.Calls(sim::EncodeAllStates(a)), outputs);
  // State2 packs the main state in the low byte and the state byte above it, giving pstNormal +
  // 256 * 5 for the turnstile.
  EXPECT_EQ(s.site.State2(1, 2, 3, tpTurnstation), pstNormal + 256 * 5);
  EXPECT_EQ(s.site.State2(1, 2, 1, tpZone), pstNotReady + 256 * 2);
}

TEST(StateAnswers, DeviceStatesFillPassageChannels) {
  EventSite s;
  // Read once, so only real changes are reported.
  for (int16_t dev : {1, 2, 3}) (void)s.site.State(1, 2, dev, tpDoor);
  (void)s.site.State(1, 2, 0, tpCU);
  sim::DeviceStates d;
  d.address = 2;
  d.controller = 0x00;
  d.channels = {0x04, 0x00, 0x01, 0x01};  // door 1 broken; door 2 as it was; turnstile locked
  // Channel byte 0x04 turns door 1 to pstCrack, and 0x01 turns device 3 to pstNormLimit. Door 2's
  // 0x00 matches what was read, so it yields nothing.
  EXPECT_EQ(s.Calls(sim::EncodeDeviceStates(d)),
            (Calls{State(1, 2, tpDoor, 1, pstCrack, 0), State(1, 2, tpDoor, 3, pstNormLimit, 0)}));
  // The controller's case opens: only the controller is reported.
  d.controller = 0x0C;
  // Only the controller byte changed, to 0x0C. The channels therefore give no calls, and the
  // controller goes to pstAlarm.
  EXPECT_EQ(s.Calls(sim::EncodeDeviceStates(d)), (Calls{State(1, 2, tpCU, 0, pstAlarm, 0)}));
  // The first state answer was received: a reconnection sends no queries.
  (void)s.Decode(events::ConnectionMessage(2, false));
  // Compare Connection.DisconnectAndReconnectMarkTheController, where the same reconnection
  // queries address 2 because no state answer had arrived yet.
  EXPECT_TRUE(s.Decode(events::ConnectionMessage(2, true)).query_states.empty());
}

TEST(StateAnswers, DeviceStatesBeforeTheFirstReadReportEverything) {
  EventSite s;
  sim::DeviceStates d;
  d.address = 2;
  d.channels = {0x7F, 0x7F, 0x7F, 0x7F};  // no state bytes
  // With nothing read yet, the controller and all three doors are reported even though no state
  // byte is given: pstActive for the controller and pstNormal for the doors.
  EXPECT_EQ(s.Calls(sim::EncodeDeviceStates(d)),
            (Calls{State(1, 2, tpCU, 0, pstActive, 0), State(1, 2, tpDoor, 1, pstNormal, 0),
                   State(1, 2, tpDoor, 2, pstNormal, 0), State(1, 2, tpDoor, 3, pstNormal, 0)}));
}

TEST(StateAnswers, ObjectStatesOfAKa2Controller) {
  EventSite s;
  // Controller 3 accepts this answer. Values 1 to 5 go to inputs 39 to 43 in order, and each value
  // also becomes that input's sub-state.
  sim::ObjectStates inputs{3, 1, 39, {}};
  for (int k = 0; k < 5; ++k) inputs.values.push_back(static_cast<uint8_t>(k + 1));
  // Inputs 39 and 40 exist, 41 ... 43 do not.
  EXPECT_EQ(
      s.Calls(sim::EncodeObjectStates(inputs)),
      (Calls{State(1, 3, tpZone, 39, pstNotActive, 1), State(1, 3, tpZone, 40, pstNotReady, 2)}));
  // Outputs 9, 10 and 11 get 1, 0 and 1, but no call comes back for output 11.
  sim::ObjectStates outputs{3, 4, 9, {1, 0, 1}};
  EXPECT_EQ(s.Calls(sim::EncodeObjectStates(outputs)),
            (Calls{State(1, 3, tpOut, 9, pstOn, 0), State(1, 3, tpOut, 10, pstOff, 0)}));
  // Partition values 3 and 6 map to pstActive and pstAlarm, and they are kept as the sub-states.
  sim::ObjectStates parts{3, 6, 1, {3, 3, 6}};
  // Reported whether changed or not.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(s.Calls(sim::EncodeObjectStates(parts)),
              (Calls{State(1, 3, tpPart, 1, pstActive, 3), State(1, 3, tpPart, 2, pstActive, 3),
                     State(1, 3, tpPart, 3, pstAlarm, 6)}));
  // Another controller type ignores the answer.
  inputs.address = 2;
  inputs.first = 1;
  // Address 2 with first object 1 names inputs that exist there, so the empty result comes from
  // the controller's type alone.
  EXPECT_TRUE(s.Calls(sim::EncodeObjectStates(inputs)).empty());
}

TEST(StateAnswers, CountersAnswer) {
  EventSite s;
  // CardCount comes out as the second value less the third: 1500 − 100 = 1400. The counters go to
  // the counters list, not to host calls.
  const auto out = s.Decode(sim::EncodeCounters({2, 1500, 100, 300, 200, 12, true}));
  EXPECT_TRUE(out.calls.empty());
  ASSERT_EQ(out.counters.size(), 1u);
  EXPECT_EQ(out.counters[0].net, 1);
  EXPECT_EQ(out.counters[0].qm_addr, 2);
  EXPECT_EQ(out.counters[0].counters.CardCount, 1400);
  EXPECT_EQ(out.counters[0].counters.CardTmCount, 100);
  EXPECT_EQ(out.counters[0].counters.TZItemCount, 300);
  EXPECT_EQ(out.counters[0].counters.ALItemCount, 200);
  EXPECT_EQ(out.counters[0].counters.HolidayCount, 12);
  EXPECT_TRUE(out.counters[0].lost_configuration);
  // Address 4 is the disabled controller, so its counters answer is dropped.
  EXPECT_TRUE(s.Decode(sim::EncodeCounters({4, 1, 0, 0, 0, 0, false})).counters.empty());
}

TEST(StateAnswers, DisabledControllersAndShortAnswers) {
  EventSite s;
  sim::AllStates a;
  a.address = 4;
  a.outputs[0] = true;
  // A disabled controller's state answer is dropped without any error.
  EXPECT_TRUE(s.Calls(sim::EncodeAllStates(a)).empty());
  a.address = 2;
  auto m = sim::EncodeAllStates(a);
  // A 23-byte answer is too short. The decoder makes no calls and reports exactly one error rather
  // than reading past the end.
  m.resize(23);
  const auto out = s.Decode(m);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_EQ(out.errors.size(), 1u);
}

// ---------------------------------------------------------------- network controller records

Bytes QnEvent(uint8_t code, tarvo::CivilTime t = T) {
  // Each network controller message is the encoded record behind one leading byte. QnEvent and
  // QnRecord use different leading bytes.
  const auto r = sim::EncodeQnEvent(code, t);
  Bytes m{0xFE};
  m.insert(m.end(), r.begin(), r.end());
  return m;
}
template <size_t N>
Bytes QnRecord(const std::array<uint8_t, N>& r) {
  Bytes m{0xFD};
  m.insert(m.end(), r.begin(), r.end());
  return m;
}

TEST(QnEvents, CodesAndSideEffects) {
  EventSite s;
  // Event codes are translated, not passed through: code 1 gives message 1, but code 8 gives
  // message 35.
  EXPECT_EQ(s.Calls(QnEvent(1)), (Calls{Msg(1, 0, tpCU, 0, 1, 0, 0, T, false, pstActive)}));
  EXPECT_EQ(s.Calls(QnEvent(8)), (Calls{Msg(1, 0, tpCU, 0, 35, 0, 0, T, false, pstActive)}));
  // The network controller's state flag: the network's icon state follows
  // its change, and only its change.
  EXPECT_EQ(s.Calls(QnEvent(14)), (Calls{Msg(1, 0, tpCU, 0, 8, 0, 0, T, false, pstAlarm),
                                         State(1, 0, tpCU, 0, pstAlarm, 0)}));
  // Code 14 leaves the network controller (address 0) in pstAlarm. A second 14 therefore finds no
  // change and brings only the message.
  EXPECT_EQ(s.site.State(1, 0, 0, tpCU), pstAlarm);
  EXPECT_EQ(s.Calls(QnEvent(14)), (Calls{Msg(1, 0, tpCU, 0, 8, 0, 0, T, false, pstAlarm)}));
  EXPECT_EQ(s.Calls(QnEvent(15)), (Calls{Msg(1, 0, tpCU, 0, 9, 0, 0, T, false, pstActive),
                                         State(1, 0, tpCU, 0, pstActive, 0)}));
  EXPECT_EQ(s.Calls(QnEvent(15)), (Calls{Msg(1, 0, tpCU, 0, 9, 0, 0, T, false, pstActive)}));
  EXPECT_TRUE(s.Calls(QnEvent(16)).empty());
  EXPECT_TRUE(s.Calls(QnEvent(0)).empty());
  EXPECT_EQ(s.Calls(QnEvent(1, tarvo::CivilTime{2026, 13, 1, 0, 0, 0})),
            (Calls{Msg(1, 0, tpCU, 0, 1, 0, 0, TestNow(), false, pstActive)}));
}

TEST(QnEvents, ComPortEventsNeedTheFourthSinkAndControllers) {
  EventSite s;
  // Without host_has_events4, codes 200 and 201 give neither a host call nor a network log line.
  auto out = s.Decode(QnEvent(200));
  EXPECT_TRUE(out.calls.empty());
  EXPECT_TRUE(out.net_log.empty());
  s.env.host_has_events4 = true;
  out = s.Decode(QnEvent(200));
  EXPECT_EQ(Describe(out.calls), (Calls{Msg(1, 0, tpCU, 0, 57, 0, 0, T, false, pstActive)}));
  EXPECT_EQ(out.net_log, (std::vector<std::string>{"COM-порт закрыт"}));
  out = s.Decode(QnEvent(201));
  EXPECT_EQ(Describe(out.calls), (Calls{Msg(1, 0, tpCU, 0, 56, 0, 0, T, false, pstActive)}));
  EXPECT_EQ(out.net_log, (std::vector<std::string>{"COM-порт открыт"}));
  // The second argument picks the network. Network 3 has no controllers, so the event is dropped
  // even with the fourth sink present.
  out = s.Decode(QnEvent(201), 3);  // a line without controllers
  EXPECT_TRUE(out.calls.empty());
  EXPECT_TRUE(out.net_log.empty());
}

TEST(QnRecords, PartitionRecords) {
  EventSite s;
  const auto t = T;
  // Partition numbers 100, 101 and 102 map to own partition 1, partition group 2 and partition 2
  // of controller 2. Record states 5, 12, 7 and 11 show as pstActive, pstAlarm, 48 and pstTrouble.
  const CallCase cases[] = {
      {"own partition armed",
       QnRecord(sim::EncodeQnPartitionRecord(5, t, 100, 0x4455, 5)),
       {Msg(1, 0, tpPart, 1, 1, 0x4455, 0, T, false, pstActive),
        State(1, 0, tpPart, 1, pstActive, 0)}},
      {"group state without an event",
       QnRecord(sim::EncodeQnPartitionRecord(0, t, 101, 0, 12)),
       {State(1, 0, tpPartGroup, 2, pstAlarm, 0)}},
      {"group in an arming delay",
       QnRecord(sim::EncodeQnPartitionRecord(6, t, 101, 0, 7)),
       {Msg(1, 0, tpPartGroup, 2, 8, 0, 0, T, false, 48), State(1, 0, tpPartGroup, 2, 48, 0)}},
      {"code 21 of an own partition", QnRecord(sim::EncodeQnPartitionRecord(21, t, 100, 0, 5)), {}},
      {"code 21 of a controller's partition",
       QnRecord(sim::EncodeQnPartitionRecord(21, t, 102, 0x77, 5)),
       {Msg(1, 2, tpPart, 2, 16, 0x77, 0, T, false, pstNotActive)}},
      {"code without a message", QnRecord(sim::EncodeQnPartitionRecord(2, t, 100, 0, 5)), {}},
      {"code without a message that moves the icon",
       QnRecord(sim::EncodeQnPartitionRecord(2, t, 100, 0, 11)),
       {State(1, 0, tpPart, 1, pstTrouble, 0)}},
      {"unknown partition", QnRecord(sim::EncodeQnPartitionRecord(5, t, 999, 0, 5)), {}},
  };
  // All cases share one site and run in order. The sixth case finds partition 1 already pstActive
  // from the first and so reports nothing, while the seventh's state 11 is a change.
  for (const CallCase& c : cases) EXPECT_EQ(s.Calls(c.message), c.expected) << c.what;
}

TEST(QnRecords, AccessRecords) {
  EventSite s;
  const auto t = T;
  auto access = [&](uint8_t cls, uint8_t controller, int reader, uint64_t card) {
    // The arguments are class, controller byte, reader number and card. Reader 2 maps to door 1
    // and reader 3 to door 2.
    return QnRecord(sim::EncodeQnAccessRecord(cls, t, controller, reader, card));
  };
  const CallCase cases[] = {
      {"panel controller",
       access(0x68, 5, 1, 0x99),
       {Msg(1, 5, tpCU, 5, 60, 0x99, 0, T, false, 0)}},
      {"exit reader",
       access(0xE0, 2, 2, 0x99),
       {Msg(1, 2, tpDoor, 1, 149, 0x99, 0, T, false, pstNormal)}},
      {"web access at the entry reader",
       access(0xE1, 2, 3, 0),
       {Msg(1, 2, tpDoor, 2, 150, 0, 0, T, false, pstNormal)}},
      {"controller of the sub-network",
       access(0x70, 0x47, 1, 0x99),
       {Msg(2, 7, tpDoor, 1, 31, 0x99, 0, T, false, pstNormal)}},
      {"class without codes", access(0x60, 2, 1, 0x99), {}},
      {"unknown controller", access(0x68, 9, 1, 0x99), {}},
      {"no sub-network", access(0x68, 0x47, 1, 0x99), {}, 3},
  };
  // Controller byte 0x47 is reported as network 2, address 7. On network 3 the same byte finds no
  // sub-network and yields nothing.
  for (const CallCase& c : cases) EXPECT_EQ(s.Calls(c.message, c.net), c.expected) << c.what;
  auto wrong = QnRecord(sim::EncodeQnAccessRecord(0x68, t, 5, 1, 0x99));
  // Index 1 + 9 skips the leading byte and sets record byte 9 to 18, after which the record gives
  // no calls.
  wrong[1 + 9] = 18;
  EXPECT_TRUE(s.Calls(wrong).empty());
}

TEST(QnRecords, BroadcastPartitionStates) {
  EventSite s;
  const sim::PartitionState states[] = {{100, 5}, {102, 12}, {999, 4}, {101, 6}};
  auto m = sim::EncodePartitionStates(states);
  // At 7 * 4 + 5 = 33 bytes the entries decode. Only partitions 100 and 101 give calls; 102 and
  // 999 give none.
  m.resize(7 * 4 + 5);
  EXPECT_EQ(s.Calls(m),
            (Calls{State(1, 0, tpPart, 1, pstActive, 0), State(1, 0, tpPartGroup, 2, 48, 0)}));
  // At one byte shorter, 32, the message is rejected whole with one error instead of decoding the
  // entries that fit.
  m.resize(7 * 4 + 4);
  const auto out = s.Decode(m);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_EQ(out.errors.size(), 1u);
  // The record's state stays with the partition: a partition record without
  // an event reports it.
  EXPECT_EQ(
      s.Calls(QnRecord(sim::EncodeQnPartitionRecord(0, tarvo::CivilTime{2000, 1, 1}, 103, 0, 11))),
      (Calls{State(1, 0, tpPart, 3, pstTrouble, 0)}));
}

}  // namespace
}  // namespace evtest
