/*
 * Exercises the emulated network controller, the QN, which stands on a serial line of emulated
 * controllers and answers a driver's framed requests. DriverSide plays the driver: it connects,
 * polls and sends requests, returns parsed answers and by default acknowledges the batch each
 * answer carried. Every answer has a status block and may carry a batch of controller messages and
 * a separate area of QN messages; a batch stays in flight and is resent until its message id is
 * acknowledged. Time is only what each call is given, so Tick and the Millis arguments drive door
 * timers, scripts and the clock. Driver mistakes land in violations, while stats counts requests,
 * batches and deliveries.
 */
#include "sim/qn.h"

#include <gtest/gtest.h>

#include <set>

#include "driver/command/command_builders.h"
#include "driver/command/hardware_commands.h"
#include "driver/qnframe/answer_data.h"
#include "driver/qnframe/status.h"
#include "hex_bytes.h"
#include "sim_helpers.h"

namespace {

using namespace sim_test;
using namespace tarvo::sim;
using tarvo::CivilTime;
namespace cb = kavrin::command;

class SimQn : public ::testing::Test {
 protected:
  // SmallSite puts controllers 1, 2 and 5 on the line, as the masks and the broadcast test show;
  // connecting at time 0 starts each test with a live session.
  SimQn() : qn(SmallSite()), driver(qn) { driver.Connect(0); }

  // Sends command strings in one control request; returns its answer.
  Answer Control(std::initializer_list<cb::CommandString> commands, Millis now) {
    std::vector<uint8_t> packed;
    // Each command string appends its own bytes, so several go out packed in one request.
    for (const auto& c : commands) c.AppendTo(packed);
    auto answers = driver.Request(q::cmd::kControl, packed, now);
    EXPECT_EQ(answers.size(), 1u);
    // An empty Answer stands in for a missing one; the expectation above has already failed the
    // test.
    if (answers.empty()) return {};
    // What the line already reported comes with this answer.
    for (const auto& m : answers[0].cut.controller_messages) taken.push_back(m);
    return answers[0];
  }

  // Polls (acknowledging as the driver does) until no message is left;
  // returns every controller message in order.
  std::vector<std::vector<uint8_t>> Drain(Millis now) {
    // Messages that came with control answers go first, keeping the order the QN sent them; taken
    // is emptied so a later Drain does not return them twice.
    std::vector<std::vector<uint8_t>> all = std::move(taken);
    taken.clear();
    // At most 100 polls, so a QN that never runs dry cannot hang the test; within each answer
    // controller messages are listed before QN messages.
    for (int i = 0; i < 100; ++i) {
      const Answer a = driver.Poll(now);
      if (a.header.msgs_size == 0 && a.header.qn_msgs_size == 0) break;
      for (const auto& m : a.cut.controller_messages) all.push_back(m);
      for (const auto& m : a.cut.qn_messages) all.push_back(m);
    }
    return all;
  }

  EmulatedQn qn;
  DriverSide driver;
  std::vector<std::vector<uint8_t>> taken;  // messages that came with control answers
};

TEST_F(SimQn, AnswersAPollWithTheStatusBlock) {
  const Answer a = driver.Poll(10);
  EXPECT_EQ(a.header.a_cmd_id, q::cmd::kPoll);
  EXPECT_EQ(a.header.cmd_no, 129);
  EXPECT_EQ(a.header.cmd_result, 1);
  EXPECT_EQ(a.header.msg_id, q::kNoMessageId);
  EXPECT_EQ(a.header.body_size(), 0u);
  // Bit n-1 of the masks stands for controller n, so 0b10011 is controllers 1, 2 and 5; the line
  // already matches what the driver wants, so no setup is needed.
  EXPECT_EQ(HexText(a.header.mac), "02 54 56 00 00 01");
  const auto& s = a.header.status;
  EXPECT_EQ(s.line_speed_code(), 14);  // 38400
  EXPECT_EQ(s.multimaster(), 0);
  EXPECT_EQ(s.device_mask(), 0b10011u);
  EXPECT_EQ(s.online_mask(), 0b10011u);
  EXPECT_EQ(s.max_err_count(), 7);
  EXPECT_FALSE(q::LineSetupNeeded(s, qn.line()));
  EXPECT_TRUE(qn.violations().empty());
  EXPECT_EQ(qn.stats().requests, 1u);
  EXPECT_EQ(qn.stats().answers, 1u);
}

TEST_F(SimQn, OnlineMaskFollowsControllersAndTheDeviceMaskInUse) {
  EXPECT_EQ(qn.Inject(2, *ParseEvent("offline"), 0), "");
  // Controller 2 going offline clears bit 1.
  EXPECT_EQ(driver.Poll(1).header.status.online_mask(), 0b10001u);
  EXPECT_EQ(qn.Inject(2, *ParseEvent("online"), 2), "");
  EXPECT_EQ(driver.Poll(3).header.status.online_mask(), 0b10011u);

  // The driver's setup command narrows the line to controller 1.
  q::LineParameters line;
  line.baud_rate = 9600;
  line.multimaster = true;
  line.device_mask = 0b1;
  line.max_err_count = 9;
  line.delay_before_sending = 3;
  line.timeout_interval = 300;
  line.timeout_total = 2000;
  const auto setup = q::EncodeQnSetup(line);
  auto answers = driver.Request(q::cmd::kLineSetup, setup, 4);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_result, 1);
  // After setup both masks follow the driver's device mask: only controller 1 is listed, though 2
  // and 5 are still online; speed code 12 goes with 9600.
  const auto s = driver.Poll(5).header.status;
  EXPECT_FALSE(q::LineSetupNeeded(s, line));
  EXPECT_EQ(s.line_speed_code(), 12);
  EXPECT_EQ(s.multimaster(), 1);
  EXPECT_EQ(s.device_mask(), 1u);
  EXPECT_EQ(s.online_mask(), 1u);
  EXPECT_EQ(s.timeout_interval(), 300);
  EXPECT_EQ(s.timeout_total(), 2000);
  EXPECT_EQ(qn.line().baud_rate, 9600u);
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, StatusRequestAnswersTheNetworkControllersState) {
  auto answers = driver.Request(q::cmd::kStatus, {}, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_result, 1);
  auto online = q::DecodeQnOnline(answers[0].data);
  ASSERT_TRUE(online.has_value());
  EXPECT_TRUE(online->state_flag);
  EXPECT_EQ(online->firmware_version, 522);

  // The case opens: the QN reports it and the state flag goes false.
  EXPECT_EQ(qn.Inject(0, *ParseEvent("qn 14"), 2), "");
  answers = driver.Request(q::cmd::kStatus, {}, 3);
  ASSERT_EQ(answers.size(), 1u);
  online = q::DecodeQnOnline(answers[0].data);
  ASSERT_TRUE(online.has_value());
  EXPECT_FALSE(online->state_flag);
  ASSERT_EQ(answers[0].cut.qn_messages.size(), 1u);
  EXPECT_EQ(HexText(answers[0].cut.qn_messages[0]), "FE 0E 09 03 19 0E 05 00 00");
}

TEST_F(SimQn, ClockCommandSetsTheNetworkControllersClock) {
  auto clock = q::EncodeClock({2030, 1, 1, 22, 45, 30});  // a Tuesday (3)
  EXPECT_EQ(clock[12], 3);
  auto answers = driver.Request(q::cmd::kClock, clock, 1000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_result, 1);
  // Traced: set to 22:45:30 at 1000 ms and read at 3000 ms, it shows 22:45:32, so the clock runs
  // on the Millis the QN is given.
  EXPECT_EQ(tarvo::CivilFromSeconds(qn.ClockSeconds(3000)), (CivilTime{2030, 1, 1, 22, 45, 32}));
  EXPECT_TRUE(qn.violations().empty());

  // A day of week that does not fit the date is the driver's mistake.
  clock[12] = 4;
  answers = driver.Request(q::cmd::kClock, clock, 4000);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_result, 0);
  EXPECT_EQ(qn.CountViolations(ViolationKind::kBadCommandData), 1u);
}

TEST_F(SimQn, BatchIsResentUntilAcknowledgedThenNotAgain) {
  // With auto_ack off the driver acknowledges only what ack() is set to, so the first batch stays
  // in flight.
  driver.auto_ack = false;
  for (const char* e : {"passage 1 in 4711", "granted 3 4712", "forced 2"})
    ASSERT_EQ(qn.Inject(1, *ParseEvent(e), 0), "") << e;

  const Answer first = driver.Poll(1);
  EXPECT_EQ(first.header.msg_id, 0);
  EXPECT_EQ(first.header.msg_count, 3);
  EXPECT_LT(first.header.frame_size(), q::kMaxAnswerFrameSize);
  ASSERT_EQ(first.cut.controller_messages.size(), 3u);
  EXPECT_EQ(ReadClassic(first.cut.controller_messages[0]).card(), 4711u);
  EXPECT_EQ(ReadClassic(first.cut.controller_messages[0]).event_class, 0x08);
  EXPECT_EQ(ReadClassic(first.cut.controller_messages[1]).event_class, 0xE2);
  EXPECT_EQ(ReadClassic(first.cut.controller_messages[2]).code, 6);
  EXPECT_EQ(first.cut.ack_msg_id, 0);

  // Not acknowledged: the same batch again, byte for byte, in every answer.
  const Answer again = driver.Poll(2);
  EXPECT_EQ(again.header.msg_id, 0);
  EXPECT_EQ(HexText(again.messages), HexText(first.messages));
  auto status = driver.Request(q::cmd::kStatus, {}, 3);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(HexText(status[0].messages), HexText(first.messages));

  // A new event waits behind the batch in flight.
  ASSERT_EQ(qn.Inject(1, *ParseEvent("closed 2"), 4), "");
  // Acknowledging batch 0 frees the way for the event that waited, which goes out as batch 1.
  driver.ack() = 0;
  const Answer next = driver.Poll(5);
  EXPECT_EQ(next.header.msg_id, 1);
  ASSERT_EQ(next.cut.controller_messages.size(), 1u);
  EXPECT_EQ(ReadClassic(next.cut.controller_messages[0]).code, 8);

  // With batch 1 acknowledged nothing is left, and the empty answer carries kNoMessageId.
  driver.ack() = 1;
  const Answer empty = driver.Poll(6);
  EXPECT_EQ(empty.header.msgs_size, 0);
  EXPECT_EQ(empty.header.msg_id, q::kNoMessageId);
  EXPECT_EQ(driver.Poll(7).header.msgs_size, 0);

  // Resends are not counted: three answers carried batch 0, yet two batches were sent, and 4 = 3 +
  // 1 messages delivered.
  EXPECT_EQ(qn.stats().batches_sent, 2u);
  EXPECT_EQ(qn.stats().batches_acked, 2u);
  EXPECT_EQ(qn.stats().messages_delivered, 4u);
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, ManyEventsArriveInBatchesOnceEachAndInOrder) {
  for (uint32_t card = 1; card <= 120; ++card) {
    Event e;
    e.kind = EventKind::kGranted;
    e.device = 1;
    e.card = card;
    ASSERT_EQ(qn.Inject(1, e, 0), "");
  }
  std::vector<uint32_t> cards;
  std::set<int> ids;
  // Traced: 29 records of 24 bytes take 696 bytes, within the 700 checked, so 120 records make
  // batches of 29, 29, 29, 29 and 4; each auto-acknowledging poll moves on one batch.
  for (int i = 0; i < 20; ++i) {
    const Answer a = driver.Poll(i);
    if (a.header.msgs_size == 0) break;
    EXPECT_LE(a.header.body_size(), 700u);
    ids.insert(a.header.msg_id);
    for (const auto& m : a.cut.controller_messages) cards.push_back(ReadClassic(m).card());
  }
  ASSERT_EQ(cards.size(), 120u);
  for (uint32_t i = 0; i < 120; ++i) EXPECT_EQ(cards[i], i + 1);
  EXPECT_EQ(ids.size(), 5u);  // 120 records of 24 bytes, 29 to a batch
  EXPECT_EQ(qn.stats().messages_delivered, 120u);
  EXPECT_EQ(qn.queued_messages(), 0u);
}

TEST_F(SimQn, UnacknowledgedBatchIsResentOnTheNextConnection) {
  ASSERT_EQ(qn.Inject(1, *ParseEvent("passage 2 out 99"), 0), "");
  const Answer a = driver.Poll(1);
  ASSERT_EQ(a.cut.controller_messages.size(), 1u);
  // Connecting again keeps the batch in flight: the next poll resends it with the same id and
  // bytes, its acknowledgement empties the queue, and the one message is delivered once.
  driver.Connect(2);  // the answer was lost with the connection
  const Answer b = driver.Poll(3);
  EXPECT_EQ(b.header.msg_id, a.header.msg_id);
  EXPECT_EQ(HexText(b.messages), HexText(a.messages));
  EXPECT_EQ(driver.Poll(4).header.msgs_size, 0);
  EXPECT_EQ(qn.stats().messages_delivered, 1u);
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, QnRecordsTravelInTheirOwnArea) {
  ASSERT_EQ(qn.Inject(0, *ParseEvent("qn 1"), 0), "");
  ASSERT_EQ(qn.Inject(0, *ParseEvent("qn 2"), 0), "");
  ASSERT_EQ(qn.Inject(0, *ParseEvent("qnpartition 70000 5 5 123"), 0), "");
  ASSERT_EQ(qn.Inject(0, *ParseEvent("qnaccess 224 3 2 555"), 0), "");
  // Short and long QN records go in separate answers. Traced: the two short ones take 16 bytes, 8
  // each, with a count of 2; the two long ones take one leading byte plus 23 each, 47, with a
  // count of 0.
  const Answer shorts = driver.Poll(1);
  EXPECT_EQ(shorts.header.qn_msg_count, 2);
  EXPECT_EQ(shorts.header.qn_msgs_size, 16);
  ASSERT_EQ(shorts.cut.qn_messages.size(), 2u);
  EXPECT_EQ(shorts.cut.qn_messages[1][0], 0xFE);
  EXPECT_EQ(shorts.cut.qn_messages[1][1], 2);
  const Answer longs = driver.Poll(2);
  EXPECT_EQ(longs.header.qn_msg_count, 0);
  EXPECT_EQ(longs.header.qn_msgs_size, 1 + 2 * 23);
  ASSERT_EQ(longs.cut.qn_messages.size(), 2u);
  EXPECT_EQ(longs.cut.qn_messages[0][0], 0xFD);
  EXPECT_EQ(longs.cut.qn_messages[0][9], 0x02);  // a partition record
  EXPECT_EQ(q::ReadLe32(longs.cut.qn_messages[0], 11), 70000u);
  EXPECT_EQ(longs.cut.qn_messages[1][10], 19);  // an access record
  EXPECT_EQ(longs.cut.qn_messages[1][11], 3);
  EXPECT_TRUE(longs.cut.faults.empty());
  // The partition event also updates the QN's own table, read back as 5.
  EXPECT_EQ(qn.qn_partition(70000), 5);
}

TEST_F(SimQn, MessagesOfAControllerOffTheLineWaitForIt) {
  ASSERT_EQ(qn.Inject(2, *ParseEvent("offline"), 0), "");
  ASSERT_EQ(qn.Inject(2, *ParseEvent("granted 1 17"), 0), "");
  // Messages of an offline controller stay queued rather than dropped, and go out once it is
  // online, marked with its address.
  EXPECT_EQ(driver.Poll(1).header.msgs_size, 0);
  EXPECT_EQ(qn.queued_messages(), 1u);
  ASSERT_EQ(qn.Inject(2, *ParseEvent("online"), 2), "");
  const Answer a = driver.Poll(3);
  ASSERT_EQ(a.cut.controller_messages.size(), 1u);
  EXPECT_EQ(ReadClassic(a.cut.controller_messages[0]).address, 2);
}

TEST_F(SimQn, AControllerNobodyPollsKeepsOnlyItsNewestEvents) {
  ASSERT_EQ(qn.Inject(1, *ParseEvent("offline"), 0), "");
  for (uint32_t card = 1; card <= kOutboxLimit + 3; ++card) {
    Event e;
    e.kind = EventKind::kGranted;
    e.card = card;
    ASSERT_EQ(qn.Inject(1, e, 0), "");
  }
  // Traced: kOutboxLimit + 3 events reach the offline controller, so the three oldest, cards 1 to
  // 3, are lost and the first delivered is card 4.
  EXPECT_EQ(qn.controller(1)->lost_messages(), 3u);
  ASSERT_EQ(qn.Inject(1, *ParseEvent("online"), 1), "");
  const Answer a = driver.Poll(2);
  ASSERT_FALSE(a.cut.controller_messages.empty());
  EXPECT_EQ(ReadClassic(a.cut.controller_messages[0]).card(), 4u);
}

TEST_F(SimQn, OpeningADoorByCommandChangesItAndReportsItThenItCloses) {
  // Action 0 on controller 1, door 2 opens it at once; its report reaches the driver only through
  // polls.
  const Answer a = Control({cb::BuildPassageControl(1, 2, 0)}, 100);
  EXPECT_EQ(a.header.a_cmd_id, q::cmd::kControl);
  EXPECT_EQ(a.header.cmd_no, 2);
  EXPECT_EQ(a.header.cmd_result, 1);
  const DoorState* door = qn.controller(1)->door(2);
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->sensor, DoorSensor::kOpen);

  // The report: an object event of door 2 (channel 2), code "opened", with
  // the door's state byte (sensor open, mode normal), stamped with the time.
  auto messages = Drain(200);
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_EQ(HexText(std::span(m).first(12)), "91 00 01 00 00 00 00 00 03 09 0E 05");
  const Classic c = ReadClassic(m);
  EXPECT_EQ(c.event_class, kObjectEventClass);
  EXPECT_EQ(c.subject, 0x51);
  EXPECT_EQ(c.code, 9);
  EXPECT_EQ(c.state, 0x08);

  // After its open time the door closes by itself and says so.
  qn.Tick(100 + 2999);
  EXPECT_EQ(qn.controller(1)->door(2)->sensor, DoorSensor::kOpen);
  qn.Tick(100 + 3000);
  EXPECT_EQ(qn.controller(1)->door(2)->sensor, DoorSensor::kClosed);
  messages = Drain(3200);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ReadClassic(messages[0]).code, 8);
  EXPECT_EQ(ReadClassic(messages[0]).state, 0x00);
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, ControlCommandsChangeDevicesAndReportThem) {
  struct Case {
    const char* name;
    cb::CommandString command;
    int address;
    uint8_t subject;
    uint8_t code;
    int state;  // -1: no state byte
  };
  // Each case sends one command and must get exactly one report from the named controller; a state
  // of -1 marks reports that carry no state byte.
  const Case cases[] = {
      {"lock door 1", cb::BuildPassageControl(1, 1, 1), 1, 0x50, 12, 0x01},
      {"unlock door 1", cb::BuildPassageControl(1, 1, 3), 1, 0x50, 13, 0x02},
      {"door 1 normal", cb::BuildPassageControl(1, 1, 2), 1, 0x50, 14, 0x00},
      {"turnstile exit locked", cb::BuildPassageControl(2, 2, 1), 2, 0x50, 19, 0x01},
      {"gate opens", cb::BuildPassageControl(2, 3, 0), 2, 0x52, 9, 0x08},
      {"gate closes", cb::BuildPassageControl(2, 3, 4), 2, 0x52, 8, 0x00},
      {"output 2 on", cb::BuildOutputControl(1, 2, 2), 1, 0x21, 1, -1},
      {"output 2 inverted", cb::BuildOutputControl(1, 2, 3), 1, 0x21, 2, -1},
      {"zone 3 armed", cb::BuildZoneControl(1, 3, 1, 0), 1, 0x02, 5, 3},
      {"zone 3 disarmed", cb::BuildZoneControl(1, 3, 0, 0), 1, 0x02, 9, 1},
      {"partition 2 armed", cb::BuildPartitionControl(1, 2, 1), 1, 25, 1, 3},
      {"reader 2 locks the exit", cb::BuildReaderControl(1, 2, 0, 0), 1, 0x50, 19, -1},
      {"output group 2 on", cb::BuildOutputControl(1, 20, 2), 1, 0x33, 1, -1},
      {"zone 2 armed, type 10", cb::BuildZoneControlType10(5, 2, 1, 0), 5, 0x01, 5, 3},
  };
  Millis now = 0;
  // now rises twice per case, so every control and drain happens later than the last.
  for (const auto& c : cases) {
    const Answer a = Control({c.command}, ++now);
    EXPECT_EQ(a.header.cmd_result, 1) << c.name;
    const auto messages = Drain(++now);
    ASSERT_EQ(messages.size(), 1u) << c.name;
    const Classic r = ReadClassic(messages[0]);
    EXPECT_EQ(r.address, c.address) << c.name;
    EXPECT_EQ(r.event_class, kObjectEventClass) << c.name;
    EXPECT_EQ(r.subject, c.subject) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.state, c.state) << c.name;
  }
  const EmulatedController& c1 = *qn.controller(1);
  // Door 1 was locked, unlocked and set normal in turn, so it ends normal; zone 3 ends at 1 after
  // being armed then disarmed.
  EXPECT_EQ(c1.door(1)->mode, DoorMode::kNormal);
  EXPECT_EQ(c1.output(2), false);  // on, then inverted
  EXPECT_EQ(c1.input(3), 1);
  EXPECT_EQ(c1.partition(2), 3);
  EXPECT_TRUE(c1.reader(2)->locked);
  EXPECT_TRUE(c1.output_group(2));
  EXPECT_EQ(qn.controller(2)->door(1)->exit_mode, DoorMode::kLocked);
  EXPECT_EQ(qn.controller(2)->door(2)->sensor, DoorSensor::kClosed);
  EXPECT_EQ(qn.controller(5)->input(2), 3);
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, BroadcastReachesEveryControllerOnTheLine) {
  // A reset sent to the broadcast address makes every controller on the line report from its own
  // address.
  Control({cb::BuildReset(cb::kBroadcastAddress)}, 1);
  std::set<int> from;
  for (const auto& m : Drain(2)) {
    const Classic c = ReadClassic(m);
    EXPECT_EQ(c.subject, kControllerSubject);
    EXPECT_EQ(c.code, 4);
    from.insert(c.address);
  }
  EXPECT_EQ(from, (std::set<int>{1, 2, 5}));
}

TEST_F(SimQn, CommandsForAbsentOrUnknownDevices) {
  // No controller 7: the QN drops it; controller 1 has no door on channel 4.
  Control({cb::BuildPassageControl(7, 1, 0), cb::BuildPassageControl(1, 4, 0)}, 1);
  EXPECT_EQ(qn.stats().commands_dropped, 1u);
  ASSERT_EQ(qn.CountViolations(ViolationKind::kRejectedCommand), 1u);
  EXPECT_NE(qn.violations()[0].detail.find("controller 1: no door on channel 4"),
            std::string::npos);
  EXPECT_TRUE(Drain(2).empty());
}

TEST_F(SimQn, StateQueriesAnswerWithTheCurrentStates) {
  Control({cb::BuildPassageControl(1, 1, 1), cb::BuildOutputControl(1, 2, 2),
           cb::BuildZoneControl(1, 1, 1, 0)},
          1);
  ASSERT_EQ(qn.Inject(1, *ParseEvent("case open"), 2), "");
  // The setup commands and the case event produce reports of their own, which this Drain clears so
  // only query answers are counted next.
  Drain(3);
  Control({cb::BuildQueryDeviceStates(1)}, 4);
  const auto answers = Drain(5);
  ASSERT_EQ(answers.size(), 2u);
  // 126: controller state (case open) and the two doors' channels.
  EXPECT_EQ(HexText(std::span(answers[0]).first(19)),
            "91 00 01 00 00 00 00 00 7E 00 00 00 00 0C 01 00 00 00 00");
  // 125: input 1 armed (3), output 2 on (bit 3 of byte 10).
  EXPECT_EQ(HexText(std::span(answers[1]).first(24)),
            "91 00 01 00 00 00 00 00 7D 03 08 00 00 00 00 00 00 00 00 00 00 00 00 00");

  // Counters after two cards, a temporary one among them, and a holiday.
  kavrin::TCardData card{};
  card.CardNo = 0x123456;
  const auto permanent = cb::CardCommandFor(1, card, nullptr, {2025, 3, 9}, true);
  // A copy of the permanent card with another number and flags, so the counters see two cards.
  auto temporary = permanent;
  temporary.number = 0x654321;
  temporary.flags = 0x400;
  kavrin::THolidayData holiday{};
  holiday.Day = 1;
  holiday.Month = 5;
  holiday.DayType = 1;
  Control({cb::BuildCard(permanent), cb::BuildCard(temporary), cb::BuildHoliday(1, holiday, 0),
           cb::BuildAccessLevel(1, 3, {1, 2, 0, 0}), cb::BuildQueryCounters(1)},
          6);
  const auto counters = Drain(7);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(HexText(std::span(counters[0]).first(23)),
            "91 00 01 00 00 00 00 00 7F 02 00 01 00 00 00 00 02 00 01 20 00 00 00");
  EXPECT_TRUE(qn.violations().empty());
}

TEST_F(SimQn, ZoneStateQueryOfAType10ControllerAnswersPerObjectKind) {
  // Output 9 is switched on and partition 2 armed first; the query then answers with one message
  // per object kind: inputs, outputs and partitions.
  Control({cb::BuildOutputControl(5, 9, 2), cb::BuildPartitionControlType10(5, 2, 1)}, 1);
  Drain(2);
  Control({cb::BuildQueryZoneStates(5)}, 3);
  const auto answers = Drain(4);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0][9], 1);  // inputs
  EXPECT_EQ(answers[1][9], 4);  // outputs
  EXPECT_EQ(answers[1][11], 8);
  EXPECT_EQ(answers[1][14], 0x01);  // output 9 on: bit 0 of data byte 1
  EXPECT_EQ(answers[2][9], 6);      // partitions
  EXPECT_EQ(answers[2][13], 0x30);  // partition 2 armed
}

TEST_F(SimQn, InitCommandsExecuteAndReportProgress) {
  std::vector<uint8_t> packed;
  cb::BuildDeleteAllCards(1).AppendTo(packed);
  cb::BuildDeleteAllCards(7).AppendTo(packed);  // no such controller
  auto answers = driver.Request(q::cmd::kInitFirst, q::EncodeInitCommand(1, packed), 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_no, 65);
  const auto progress = q::DecodeInitCommandAnswer(answers[0].data);
  ASSERT_TRUE(progress.has_value());
  // Both commands run, but controller 7 is not on the line, so the failed mask gets bit 6, the bit
  // of controller 7.
  EXPECT_EQ(progress->executed, 2u);
  EXPECT_EQ(progress->failed, uint64_t{1} << 6);
  answers = driver.Request(q::cmd::kInitEnd, q::EncodeInitCommand(1, {}), 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.cmd_result, 1);
  EXPECT_TRUE(qn.violations().empty());
}

// The hardware part of controller 1 as an init list, in requests that stay
// within a frame's data; returns the controllers reported failed.
uint64_t SendHardwareInit(DriverSide& driver) {
  // PrepareHardware fills block with the command strings of controller 1 at version 600. The send
  // lambda sends what is packed, ORs each reported failure mask into failed and switches to
  // kInitNext after the first request; the loop sends before any command that would take packed
  // past 700 bytes. The rest goes in a last data request, then an empty kInitEnd closes the init;
  // with an empty block the only data request is an empty kInitFirst.
  cb::ControllerSnapshot c;
  c.address = 1;
  c.version = 600;
  kavrin::CommandBlock block;
  cb::PreparationLog log;
  cb::PrepareHardware(c, {}, block, log);
  uint64_t failed = 0;
  std::vector<uint8_t> packed;
  uint8_t cmd_id = q::cmd::kInitFirst;
  Millis now = 1;
  const auto send = [&] {
    const auto answers = driver.Request(cmd_id, q::EncodeInitCommand(1, packed), now++);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return;
    if (const auto progress = q::DecodeInitCommandAnswer(answers[0].data))
      failed |= progress->failed;
    cmd_id = q::cmd::kInitNext;
    packed.clear();
  };
  for (size_t i = 0; i < block.size(); ++i) {
    if (packed.size() + block[i].size() > 700) send();
    packed.insert(packed.end(), block[i].begin(), block[i].end());
  }
  send();
  cmd_id = q::cmd::kInitEnd;
  send();
  return failed;
}

TEST_F(SimQn, HardwareInitIsTakenWhole) {
  // No controller failed, and controller 1 kept the options and 21 inputs of its one hardware
  // part.
  EXPECT_EQ(SendHardwareInit(driver), 0u);
  EXPECT_TRUE(qn.violations().empty()) << qn.violations().front().detail;
  const auto& memory = qn.controller(1)->hardware();
  EXPECT_TRUE(memory.options.has_value());
  EXPECT_EQ(memory.inputs.size(), 21u);
  EXPECT_EQ(memory.hardware_parts_done, 1u);
}

TEST(SimQnFaults, AControllerRefusingACommandFailsItsInit) {
  // Controller 1 refuses command code 28, so its init fails and bit 0 comes back, while the QN
  // sees no driver mistake. The options are not stored, yet the 21 inputs are, so the other
  // commands still take effect.
  auto options = SmallSite();
  options.controllers[0].refused_codes = {28};
  EmulatedQn qn(options);
  DriverSide driver(qn);
  driver.Connect(0);
  EXPECT_EQ(SendHardwareInit(driver), 1u);
  EXPECT_TRUE(qn.violations().empty());  // a fault it plays, not the driver's
  EXPECT_FALSE(qn.controller(1)->hardware().options.has_value());
  EXPECT_EQ(qn.controller(1)->hardware().inputs.size(), 21u);
}

TEST(SimQnOptions, AQnInServiceTakesTheFactoryKeyAndPollsItsControllers) {
  ControllerConfig a, b;
  a.address = 3;
  b.address = 63;
  b.online = false;
  EmulatedQn qn(MakeQnOptions(2, {a, b}));
  DriverSide driver(qn, kFactoryPass, 2);
  driver.Connect(0);
  const Answer answer = driver.Poll(1);
  // Addresses 3 and 63 map to bits 2 and 62; controller 63 is configured offline, so only bit 2 is
  // online.
  EXPECT_EQ(answer.header.status.device_mask(), (uint64_t{1} << 2) | (uint64_t{1} << 62));
  EXPECT_EQ(answer.header.status.online_mask(), uint64_t{1} << 2);
  EXPECT_EQ(answer.header.status.max_err_count(), 7);
  EXPECT_TRUE(qn.violations().empty());
  // Its wall clock is this machine's, not 1970.
  EXPECT_GT(qn.ClockSeconds(0), tarvo::CivilSeconds({2024, 1, 1, 0, 0, 0}));
}

TEST(SimQnTimers, ScriptedEventsHappenOnTimeRoundAfterRound) {
  QnOptions o = SmallSite();
  o.script.push_back({500, 1, *ParseEvent("passage 1 in 42")});
  o.script.push_back({800, 0, *ParseEvent("qn 15")});
  o.script_period = 1000;
  EmulatedQn qn(o);
  const std::pair<Millis, size_t> steps[] = {{499, 0},  {500, 1},  {799, 1}, {800, 2},
                                             {1499, 2}, {1500, 3}, {1800, 4}};
  // Traced with period 1000: the 500 entry fires at 500 and 1500, the 800 entry at 800 and 1800,
  // so the queue reaches 4 by 1800; NextDue then gives 2000, the start of the next round rather
  // than the time of its first event.
  for (const auto& [at, queued] : steps) {
    qn.Tick(at);
    EXPECT_EQ(qn.queued_messages(), queued) << at;
  }
  EXPECT_EQ(qn.NextDue(), 2000);  // the next round
}

TEST(SimQnTimers, AScriptCountsFromItsStartNotFromTheClocksOrigin) {
  // A server started hours after the clock's origin plays its first round
  // once, from its start, instead of every round since the origin.
  constexpr Millis kStartedAt = 10 * 3'600'000;
  // Traced: starting at 10 hours, the entry is due at start + 500 and start + 1500, so two
  // messages by start + 1500; counting from the origin would owe it one for each of 36000 rounds
  // already passed.
  QnOptions o = SmallSite();
  o.script.push_back({500, 1, *ParseEvent("passage 1 in 42")});
  o.script_period = 1000;
  o.start = kStartedAt;
  EmulatedQn qn(o);
  qn.Tick(kStartedAt + 499);
  EXPECT_EQ(qn.queued_messages(), 0u);
  qn.Tick(kStartedAt + 1500);
  EXPECT_EQ(qn.queued_messages(), 2u);
}

TEST(SimQnTimers, RandomStreamFollowsItsRateAndSeed) {
  QnOptions o = SmallSite();
  o.event_rate = 20;
  o.seed = 3;
  o.cards = {7, 8, 9};
  EmulatedQn qn(o);
  // A rate of 20 over 10000 ms gives about 200 events, and the wide bounds leave room for the
  // randomness; NextDue past 10000 shows a further event is pending.
  qn.Tick(10000);
  // About 200 events in ten seconds (alarms add the message that clears them).
  const size_t total = qn.queued_messages();
  EXPECT_GT(total, 100u);
  EXPECT_LT(total, 400u);
  ASSERT_TRUE(qn.NextDue().has_value());
  EXPECT_GT(*qn.NextDue(), 10000);
  // A twin built with the same options and seed queues exactly as many messages, so the stream
  // depends only on them.
  EmulatedQn twin(o);
  twin.Tick(10000);
  EXPECT_EQ(twin.queued_messages(), total);

  // Card events carry only the configured cards.
  DriverSide driver(qn);
  driver.Connect(10000);
  for (int i = 0; i < 20; ++i)
    for (const auto& m : driver.Poll(10001 + i).cut.controller_messages) {
      const Classic c = ReadClassic(m);
      // Object events are skipped; every other message must name one of the configured cards 7, 8
      // and 9.
      if (c.event_class != kObjectEventClass) {
        EXPECT_TRUE(c.card() >= 7 && c.card() <= 9);
      }
    }
}

}  // namespace
