// Controller records through the decoder: connection changes, classic and
// extended event records, with the host calls they produce and the states
// they leave in the model.

#include <gtest/gtest.h>

#include "events_site.h"
#include "hex_bytes.h"

namespace evtest {
namespace {

namespace sim = tarvo::sim;
using Calls = std::vector<std::string>;

// Month and day are valid, so messages keep this time. The clock-loss time in
// LostClockDateIsReportedAsNow is the exception.
constexpr tarvo::CivilTime T{2026, 12, 13, 11, 30, 15};  // what the records carry

// Builds a classic record, for controller 2 by default. An empty state means the record carries no
// state byte. old marks an earlier record, which reaches the host with its old flag set.
Bytes Classic(uint8_t cls, uint8_t code, uint8_t subject, std::optional<uint8_t> state = {},
              uint8_t param1 = 0, tarvo::CivilTime t = T, bool old = false, int addr = 2) {
  sim::ClassicEvent e;
  e.address = addr;
  e.old = old;
  e.time = t;
  e.event_class = cls;
  e.code = code;
  e.subject = subject;
  e.param1 = param1;
  e.state = state;
  return sim::EncodeClassicEvent(e);
}
// Card records use the same classic encoding. The card number is the value the controller sends,
// not the table's full number.
Bytes Card(uint8_t cls, uint32_t card, uint8_t code = 1, tarvo::CivilTime t = T, int addr = 2) {
  return sim::EncodeClassicEvent(sim::CardEvent(addr, t, cls, code, card));
}
// Seconds are added without carrying into minutes, so callers keep the sum below 60: T's 15 plus
// 11 is 26.
tarvo::CivilTime Plus(tarvo::CivilTime t, int seconds) {
  t.second += seconds;
  return t;
}

// ---------------------------------------------------------------- connection changes

TEST(Connection, MessageBytes) {
  // Byte 0 tells connected (0xAA) from lost (0x55), and byte 2 is the controller address (63 is
  // 0x3F). The remaining bytes are fixed.
  EXPECT_EQ(events::ConnectionMessage(5, true), HexBytes("AA 00 05 10 7F 00 00 00 00 00 00"));
  EXPECT_EQ(events::ConnectionMessage(63, false), HexBytes("55 00 3F 10 7F 00 00 00 00 00 00"));
}

TEST(Connection, DisconnectAndReconnectMarkTheController) {
  EventSite s;
  const auto lost = s.Decode(events::ConnectionMessage(2, false));
  // A lost link gives message 10, then pstTrouble for the controller and each configured device of
  // address 2: doors 1 to 3, zones 1, 2 and 16, outputs 1, 2 and 18, group 1, and partitions 1 and
  // 2.
  EXPECT_EQ(Describe(lost.calls),
            (Calls{Msg(1, 2, tpCU, 0, 10, 0, 0, TestNow(), false, pstActive),
                   State(1, 2, tpCU, 0, pstTrouble, 0), State(1, 2, tpDoor, 1, pstTrouble, 0),
                   State(1, 2, tpDoor, 2, pstTrouble, 0), State(1, 2, tpDoor, 3, pstTrouble, 0),
                   State(1, 2, tpZone, 1, pstTrouble, 0), State(1, 2, tpZone, 2, pstTrouble, 0),
                   State(1, 2, tpZone, 16, pstTrouble, 0), State(1, 2, tpOut, 1, pstTrouble, 0),
                   State(1, 2, tpOut, 2, pstTrouble, 0), State(1, 2, tpOut, 18, pstTrouble, 0),
                   State(1, 2, tpGroup, 1, pstTrouble, 0), State(1, 2, tpPart, 1, pstTrouble, 0),
                   State(1, 2, tpPart, 2, pstTrouble, 0)}));
  // The note records network 1, address 2, now offline. A disconnect sends no state query.
  EXPECT_EQ(lost.online_changes, (std::vector<events::OnlineNote>{{1, 2, false}}));
  EXPECT_TRUE(lost.query_states.empty());

  const auto back = s.Decode(events::ConnectionMessage(2, true));
  ASSERT_EQ(back.calls.size(), 14u);
  // The reconnection message carries pstTrouble, the controller state left by the disconnect,
  // before the state calls move the devices back.
  EXPECT_EQ(Describe(back.calls)[0], Msg(1, 2, tpCU, 0, 11, 0, 0, TestNow(), false, pstTrouble));
  EXPECT_EQ(Describe(back.calls)[1], State(1, 2, tpCU, 0, pstActive, 0));
  EXPECT_EQ(Describe(back.calls)[2], State(1, 2, tpDoor, 1, pstNormal, 0));
  EXPECT_EQ(back.online_changes, (std::vector<events::OnlineNote>{{1, 2, true}}));
  EXPECT_EQ(back.query_states, (std::vector<int16_t>{2}));  // no state answer yet
}

TEST(Connection, OtherCodesNeitherMarkNorQuery) {
  EventSite s;
  // Codes 0xAB, 0xAC and 0xAD give messages 41, 42 and 43 and mark the controller offline, online
  // and offline. None of them queries states.
  const std::pair<uint8_t, std::pair<int, bool>> cases[] = {
      {0xAB, {41, false}}, {0xAC, {42, true}}, {0xAD, {43, false}}};
  for (const auto& [first, expected] : cases) {
    const auto out = s.Decode({first, 0x00, 0x02, 0x10, 0x7F, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Describe(out.calls),
              (Calls{Msg(1, 2, tpCU, 0, expected.first, 0, 0, TestNow(), false, pstActive),
                     State(1, 2, tpCU, 0, pstActive, 0)}));
    EXPECT_EQ(out.online_changes, (std::vector<events::OnlineNote>{{1, 2, expected.second}}));
    EXPECT_TRUE(out.query_states.empty());
  }
}

TEST(Connection, AcknowledgedNetworkKeepsTheDisconnectUnconfirmed) {
  EventSite s;
  ASSERT_EQ(s.site.Net(1)->put_AckMode(com::VARIANT_TRUE), com::S_OK);
  const auto out = s.Decode(events::ConnectionMessage(2, false));
  // With AckMode on, the disconnect message carries pstTrouble where a network without it gives
  // pstActive.
  EXPECT_EQ(Describe(out.calls)[0], Msg(1, 2, tpCU, 0, 10, 0, 0, TestNow(), false, pstTrouble));
}

TEST(Connection, DisabledUnknownAndOutOfRangeControllersAreDropped) {
  EventSite s;
  // Address 4 is disabled and 9 is unknown, while 0 and 64 are out of range. None of them is
  // reported or marked.
  for (int16_t addr : {4, 9, 0, 64}) {
    const auto out = s.Decode(events::ConnectionMessage(addr, false));
    EXPECT_TRUE(out.calls.empty()) << addr;
    EXPECT_TRUE(out.online_changes.empty()) << addr;
  }
  // A two-byte message ends before the address byte and yields nothing.
  EXPECT_TRUE(s.Decode({0x55, 0x00}).calls.empty());
}

// ---------------------------------------------------------------- classic object events

TEST(ClassicRecords, ObjectEvents) {
  // Subject byte: 0 to 15 are inputs 1 to 16, 24 is partition 1, 0x20 | n is output n + 1, 0x20 |
  // 18 is output group 1, 0x50 | n is the door in channel n + 1, and 255 is the controller. Codes
  // are looked up per subject kind: input 11 becomes 12 and controller 4 becomes 5, and a code
  // with no row drops the record. A subject with no configured object still gives its message,
  // with state 0 and no state call.
  const CallCase cases[] = {
      {"input with state",
       Classic(0xF8, 6, 0, 7),
       {Msg(1, 2, tpZone, 1, 6, 0, 0, T, false, pstAlarm), State(1, 2, tpZone, 1, pstAlarm, 7)}},
      {"input 16 takes the code",
       Classic(0xF8, 5, 15, 2),
       {Msg(1, 2, tpZone, 16, 5, 0, 0, T, false, pstActive),
        State(1, 2, tpZone, 16, pstActive, 3)}},
      {"input code 11 → 12, arming delay",
       Classic(0xF8, 11, 1),
       {Msg(1, 2, tpZone, 2, 12, 0, 0, T, false, 48), State(1, 2, tpZone, 2, 48, 5)}},
      {"missing input", Classic(0xF8, 1, 2), {Msg(1, 2, tpZone, 3, 1, 0, 0, T, false, 0)}},
      {"input code outside the table", Classic(0xF8, 13, 0), {}},
      {"subject 21 names nothing", Classic(0xF8, 1, 21), {}},
      {"partition with state",
       Classic(0xF8, 5, 24, 3),
       {Msg(1, 2, tpPart, 1, 5, 0, 0, T, false, pstActive), State(1, 2, tpPart, 1, pstActive, 3)}},
      {"output 1 on",
       Classic(0xF8, 1, 0x20),
       {Msg(1, 2, tpOut, 1, 1, 0, 0, T, false, pstOn), State(1, 2, tpOut, 1, pstOn, 0)}},
      {"output 18 off",
       Classic(0xF8, 2, 0x20 | 17),
       {Msg(1, 2, tpOut, 18, 2, 0, 0, T, false, pstOff)}},
      {"output group 1 on",
       Classic(0xF8, 1, 0x20 | 18),
       {Msg(1, 2, tpGroup, 1, 1, 0, 0, T, false, pstOn), State(1, 2, tpGroup, 1, pstOn, 0)}},
      {"door in channel 1 locked",
       Classic(0xF8, 12, 0x50),
       {Msg(1, 2, tpDoor, 1, 68, 0, 0, T, false, pstNormLimit),
        State(1, 2, tpDoor, 1, pstNormLimit, 0)}},
      {"door in channel 2 with state byte",
       Classic(0xF8, 6, 0x51, 0x04),
       {Msg(1, 2, tpDoor, 2, 6, 0, 0, T, false, pstCrack), State(1, 2, tpDoor, 2, pstCrack, 0)}},
      {"door code outside the table", Classic(0xF8, 16, 0x50), {}},
      {"controller case open",
       Classic(0xF8, 8, 255, 0x0C),
       {Msg(1, 2, tpCU, 0, 8, 0, 0, T, false, pstAlarm), State(1, 2, tpCU, 0, pstAlarm, 0)}},
      {"controller code 4 → 5",
       Classic(0xF8, 4, 255),
       {Msg(1, 2, tpCU, 0, 5, 0, 0, T, false, pstActive), State(1, 2, tpCU, 0, pstActive, 0)}},
      {"old event",
       Classic(0xF8, 6, 0, 7, 0, T, true),
       {Msg(1, 2, tpZone, 1, 6, 0, 0, T, true, pstAlarm), State(1, 2, tpZone, 1, pstAlarm, 7)}},
      {"class without its top five bits", Classic(0x07, 1, 0), {}},
      {"disabled controller", Classic(0xF8, 6, 0, 7, 0, T, false, 4), {}},
      {"unknown controller", Classic(0xF8, 6, 0, 7, 0, T, false, 9), {}},
  };
  // Each case gets a fresh site, so states left by one case cannot suppress another's state call.
  for (const CallCase& c : cases) {
    EventSite s;
    EXPECT_EQ(s.Calls(c.message), c.expected) << c.what;
  }
}

TEST(ClassicRecords, StatesStayInTheModel) {
  EventSite s;
  (void)s.Decode(Classic(0xF8, 6, 0, 7));
  (void)s.Decode(Classic(0xF8, 5, 24, 3));
  (void)s.Decode(Classic(0xF8, 1, 0x20));
  (void)s.Decode(Classic(0xF8, 6, 0x51, 0x04));
  // State2 packs the sub-state above the main state, so the input's state byte 7 gives pstAlarm +
  // 256 * 7.
  EXPECT_EQ(s.site.State2(1, 2, 1, tpZone), pstAlarm + 256 * 7);
  EXPECT_EQ(s.site.State2(1, 2, 1, tpPart), pstActive + 256 * 3);
  EXPECT_EQ(s.site.State(1, 2, 1, tpOut), pstOn);
  EXPECT_EQ(s.site.State(1, 2, 2, tpDoor), pstCrack);
}

TEST(ClassicRecords, ControllerResetClearsItsCounters) {
  EventSite s;
  s.WithDevice(2, [](TQMDevice& d) { d.Locked().pc_counters.CardCount = 50; });
  // Code 3 with param1 0 is a plain controller event and leaves the counters alone. With param1 1,
  // codes 3 and 5 mean a reset, reported as messages 3 and 4 and listed in counters_reset.
  const auto other = s.Decode(Classic(0xF8, 3, 255, std::nullopt, 0));
  EXPECT_TRUE(other.counters_reset.empty());
  for (uint8_t code : {3, 5}) {
    const auto out = s.Decode(Classic(0xF8, code, 255, std::nullopt, 1));
    EXPECT_EQ(out.counters_reset, (std::vector<int16_t>{2})) << int(code);
    EXPECT_EQ(Describe(out.calls),
              (Calls{Msg(1, 2, tpCU, 0, code == 3 ? 3 : 4, 0, 0, T, false, pstActive),
                     State(1, 2, tpCU, 0, pstActive, 0)}));
  }
  // The reset also zeroes the model's card counter, which was set to 50 above.
  EXPECT_EQ(s.WithDevice(2, [](TQMDevice& d) { return d.Locked().pc_counters.CardCount; }), 0);
}

TEST(ClassicRecords, LostClockDateIsReportedAsNow) {
  EventSite s;
  // This clock-loss time is replaced by TestNow(). One second later the record's own time is kept,
  // and because output 1 is already on, no second state call follows.
  EXPECT_EQ(s.Calls(Classic(0xF8, 1, 0x20, std::nullopt, 0, tarvo::CivilTime{2026, 1, 1, 0, 0, 0})),
            (Calls{Msg(1, 2, tpOut, 1, 1, 0, 0, TestNow(), false, pstOn),
                   State(1, 2, tpOut, 1, pstOn, 0)}));
  EXPECT_EQ(
      s.Calls(Classic(0xF8, 1, 0x20, std::nullopt, 0, tarvo::CivilTime{2026, 1, 1, 0, 0, 1})),
      (Calls{Msg(1, 2, tpOut, 1, 1, 0, 0, tarvo::CivilTime{2026, 1, 1, 0, 0, 1}, false, pstOn)}));
}

// ---------------------------------------------------------------- card and reader classes

constexpr uint64_t kCard = 0x0501ABCDEFull;  // sent as 0xABCDEF

// A site whose card table holds kCard.
std::unique_ptr<EventSite> CardSite() {
  auto site = std::make_unique<EventSite>();
  // Card size Three lets the sent 0xABCDEF find kCard in the table, and messages then carry the
  // full kCard.
  auto cards = std::make_shared<config::TCards>(config::CardSize::Three);
  TCardData r{};
  r.CardNo = kCard;
  cards->_Add(r);
  site->env.cards = cards;
  return site;
}

class CardRecords : public ::testing::Test {
 protected:
  // Reads the reader's waiting flag through the device's lock.
  bool Waiting(int16_t reader) {
    return s.WithDevice(
        2, [&](TQMDevice& d) { return d.readers().LockedByAddr(reader)->Locked().waiting; });
  }

  // site is declared before s, so it already exists when the reference is bound. Swapping the two
  // would bind s through an unset pointer.
  std::unique_ptr<EventSite> site = CardSite();
  EventSite& s = *site;
};

TEST_F(CardRecords, DoorAndReaderClasses) {
  // Classes pair up, with the low bit picking the exit side (0x08 entry, 0x09 exit). A known card
  // is reported as kCard and an unknown one as sent. Card 0 on 0x09 is the exit button: message 55
  // with pstEntry. A PIN keeps only its low 16 bits on this network: 0x123456 becomes 0x3456.
  const CallCase cases[] = {
      {"entry passage",
       Card(0x08, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 1, kCard, 0, T, false, pstIn), State(1, 2, tpDoor, 1, pstIn, 0)}},
      {"exit by the button",
       Card(0x09, 0, 0),
       {Msg(1, 2, tpDoor, 1, 55, 0, 0, T, false, pstEntry), State(1, 2, tpDoor, 1, pstEntry, 0)}},
      {"exit passage",
       Card(0x09, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 3, kCard, 0, T, false, pstOut), State(1, 2, tpDoor, 1, pstOut, 0)}},
      {"forced entry, channel 2",
       Card(0x12, 0),
       {Msg(1, 2, tpDoor, 2, 2, 0, 0, T, false, pstIn), State(1, 2, tpDoor, 2, pstIn, 0)}},
      {"forced exit",
       Card(0x13, 0),
       {Msg(1, 2, tpDoor, 2, 4, 0, 0, T, false, pstOut), State(1, 2, tpDoor, 2, pstOut, 0)}},
      {"last exit",
       Card(0xA1, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 137, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"first entry by level",
       Card(0xA8, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 138, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"allowed at the entry reader",
       Card(0x18, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 56, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"allowed at the exit reader",
       Card(0x19, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 57, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"no rights, known card",
       Card(0x28, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 13, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"no rights, unknown card",
       Card(0x28, 0x111111),
       {Msg(1, 2, tpDoor, 1, 15, 0x111111, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"no rights, unknown card, exit",
       Card(0x29, 0x111111),
       {Msg(1, 2, tpDoor, 1, 37, 0x111111, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"unknown PIN",
       Card(0x30, 0x123456),
       {Msg(1, 2, tpDoor, 1, 16, 0, 0x3456, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"retention reader without its flag",
       Card(0x6B, 0xABCDEF),
       {Msg(1, 2, tpDoor, 2, 143, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 2, pstNormal, 0)}},
      {"guard at an ordinary reader",
       Card(0x6A, 0xABCDEF),
       {Msg(1, 2, tpDoor, 2, 30, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 2, pstNormal, 0)}},
      {"access permitted",
       Card(0xE0, 0xABCDEF),
       {Msg(1, 2, tpDoor, 1, 148, kCard, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"class without a row", Card(0xC0, 0xABCDEF), {}},
      {"card before a PIN", Card(0xD0, 0xABCDEF), {}},
      {"reader the controller lacks", Card(0x1A, 0xABCDEF, 1, T, 3), {}},
  };
  // Each case builds its own CardSite, so the fixture's site goes unused here. No case sees
  // another's waiting or last-card state.
  for (const CallCase& c : cases) EXPECT_EQ(CardSite()->Calls(c.message), c.expected) << c.what;
}

TEST_F(CardRecords, PinOnLongCardNetworkKeepsAllBits) {
  // With CardSize 6 the PIN keeps all its bits, 0x123456, instead of only the low 16.
  ASSERT_EQ(s.site.Net(1)->put_CardSize(6), com::S_OK);
  EXPECT_EQ(s.Calls(Card(0x30, 0x123456)),
            (Calls{Msg(1, 2, tpDoor, 1, 16, 0, 0x123456, T, false, pstNormal),
                   State(1, 2, tpDoor, 1, pstNormal, 0)}));
}

TEST_F(CardRecords, RetentionFlagKeepsTheGuardCode) {
  // Reader 4 is the one behind class 0x6B. With its retention flag set, the code is 52 instead of
  // 143.
  s.WithDevice(2, [](TQMDevice& d) { d.readers().LockedByAddr(4)->Locked().retention = true; });
  EXPECT_EQ(s.Calls(Card(0x6B, 0xABCDEF)),
            (Calls{Msg(1, 2, tpDoor, 2, 52, kCard, 0, T, false, pstNormal),
                   State(1, 2, tpDoor, 2, pstNormal, 0)}));
}

TEST_F(CardRecords, WaitingCards) {
  (void)s.Decode(Card(0xB0, 0xABCDEF));  // 60: reader 1 waits
  EXPECT_TRUE(Waiting(1));
  // The waiting reader stores the full card number from the table, not the three bytes that were
  // sent.
  EXPECT_EQ(s.WithDevice(
                2, [](TQMDevice& d) { return d.readers().LockedByAddr(1)->Locked().waiting_card; }),
            kCard);
  (void)s.Decode(Card(0xB8, 0xABCDEF));  // 64: cleared
  EXPECT_FALSE(Waiting(1));
  (void)s.Decode(Card(0xB0, 0xABCDEF));
  (void)s.Decode(Card(0xB1, 0xABCDEF));
  // Class 0xB1 is the same wait on reader 2, so both readers now wait.
  EXPECT_TRUE(Waiting(1));
  EXPECT_TRUE(Waiting(2));
  (void)s.Decode(Classic(0xF8, 22, 0x50));  // 130 is no clearing code
  EXPECT_TRUE(Waiting(1));
  (void)s.Decode(Card(0x08, 0xABCDEF));  // a passage clears both readers
  EXPECT_FALSE(Waiting(1));
  EXPECT_FALSE(Waiting(2));
}

TEST_F(CardRecords, PassageAfterRefusalAndAllowance) {
  (void)s.Decode(Card(0x40, 0xABCDEF));  // 14: time-zone violation
  (void)s.Decode(Card(0x18, 0xABCDEF));  // 56: allowed, same second
  // A passage by the card that was refused and then allowed becomes message 119 with pstEntry,
  // instead of 1 with pstIn, even ten seconds later.
  EXPECT_EQ(s.Calls(Card(0x08, 0xABCDEF, 1, Plus(T, 10))),
            (Calls{Msg(1, 2, tpDoor, 1, 119, kCard, 0, Plus(T, 10), false, pstEntry),
                   State(1, 2, tpDoor, 1, pstEntry, 0)}));
  // Another card's passage is an ordinary one.
  EXPECT_EQ(s.Calls(Card(0x08, 0x222222, 1, Plus(T, 11))),
            (Calls{Msg(1, 2, tpDoor, 1, 1, 0x222222, 0, Plus(T, 11), false, pstIn),
                   State(1, 2, tpDoor, 1, pstIn, 0)}));
}

TEST_F(CardRecords, PinEntryTakesTheCardReadInTheSameSecond) {
  (void)s.Decode(Card(0xD0, 0xABCDEF));
  // Class 0xD0 gives no call but holds the card. The PIN entry at the same time T picks it up as
  // message 86 with kCard.
  EXPECT_EQ(s.Calls(Classic(0xF8, 0x13, 0x48)),
            (Calls{Msg(1, 2, tpDoor, 1, 86, kCard, 0, T, false, pstNormal),
                   State(1, 2, tpDoor, 1, pstNormal, 0)}));
  // The PIN entry was itself the last event: the next one carries no card.
  EXPECT_EQ(s.Calls(Classic(0xF8, 0x13, 0x48)),
            (Calls{Msg(1, 2, tpDoor, 1, 86, 0, 0, T, false, pstNormal),
                   State(1, 2, tpDoor, 1, pstNormal, 0)}));
  (void)s.Decode(Card(0xD1, 0xABCDEF));
  // After 0xD1 the entry comes one second later and gets card 0, so the held card is taken only
  // within the same second.
  EXPECT_EQ(s.Calls(Classic(0xF8, 0x02, 0x49, std::nullopt, 0, Plus(T, 1))),
            (Calls{Msg(1, 2, tpDoor, 1, 101, 0, 0, Plus(T, 1), false, pstNormal),
                   State(1, 2, tpDoor, 1, pstNormal, 0)}));
}

// ---------------------------------------------------------------- extended records

Bytes Extended(sim::SubjectKind kind, int number, uint8_t code, uint8_t state = 0,
               uint8_t partition = 255, uint8_t partition_state = 0, int addr = 2) {
  // Partition 255, the default, makes the record name no partition, so no partition call comes
  // first.
  sim::ExtendedEvent x;
  x.address = addr;
  x.time = T;
  x.kind = kind;
  x.number = number;
  x.code = code;
  x.state = state;
  x.partition = partition;
  x.partition_state = partition_state;
  return sim::EncodeExtendedEvent(x);
}

TEST(ExtendedRecords, Subjects) {
  using K = sim::SubjectKind;
  // A named partition is reported ahead of the subject: its state call precedes the input's
  // message. Codes map per kind: input 10 becomes 11, door 32 becomes 136, and reader code 3
  // becomes 57. Reader codes below 3 have no row.
  const CallCase cases[] = {
      {"input with its partition",
       Extended(K::kInput, 2, 6, 7, 2, 3),
       {State(1, 2, tpPart, 2, pstActive, 3), Msg(1, 2, tpZone, 2, 6, 0, 0, T, false, pstAlarm),
        State(1, 2, tpZone, 2, pstAlarm, 7)}},
      {"input without partition",
       Extended(K::kInput, 1, 10, 4),
       {Msg(1, 2, tpZone, 1, 11, 0, 0, T, false, 48), State(1, 2, tpZone, 1, 48, 4)}},
      {"door passage",
       Extended(K::kDoor, 1, 1, 127),
       {Msg(1, 2, tpDoor, 1, 1, 0, 0, T, false, pstIn), State(1, 2, tpDoor, 1, pstIn, 0)}},
      {"door forced exit",
       Extended(K::kDoor, 2, 4, 127),
       {Msg(1, 2, tpDoor, 2, 4, 0, 0, T, false, pstOut), State(1, 2, tpDoor, 2, pstOut, 0)}},
      {"door first entry",
       Extended(K::kDoor, 1, 32, 127),
       {Msg(1, 2, tpDoor, 1, 136, 0, 0, T, false, pstNormal),
        State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"exit reader allowed",
       Extended(K::kReader, 2, 3),
       {Msg(1, 2, tpDoor, 1, 57, 0, 0, T, false, pstNormal), State(1, 2, tpDoor, 1, pstNormal, 0)}},
      {"reader code below the table", Extended(K::kReader, 2, 2), {}},
      {"output on",
       Extended(K::kOutput, 2, 1),
       {Msg(1, 2, tpOut, 2, 1, 0, 0, T, false, pstOn), State(1, 2, tpOut, 2, pstOn, 0)}},
      {"output group on",
       Extended(K::kOutputGroup, 1, 1),
       {Msg(1, 2, tpGroup, 1, 1, 0, 0, T, false, pstOn), State(1, 2, tpGroup, 1, pstOn, 0)}},
      {"partition",
       Extended(K::kPartition, 2, 4, 6),
       {Msg(1, 2, tpPart, 2, 4, 0, 0, T, false, pstAlarm), State(1, 2, tpPart, 2, pstAlarm, 6)}},
      {"controller case open",
       Extended(K::kController, 1, 8, 0x0C),
       {Msg(1, 2, tpCU, 0, 8, 0, 0, T, false, pstAlarm), State(1, 2, tpCU, 0, pstAlarm, 0)}},
      {"disabled controller", Extended(K::kOutput, 2, 1, 0, 255, 0, 4), {}},
  };
  // A fresh site per case keeps states from earlier cases out of the comparison.
  for (const CallCase& c : cases) {
    EventSite s;
    EXPECT_EQ(s.Calls(c.message), c.expected) << c.what;
  }
}

TEST(ExtendedRecords, UnknownSubjectKindsAndWideNumbers) {
  EventSite s;
  auto m = Extended(sim::SubjectKind::kOutput, 2, 1);
  // Byte 17 carries the subject kind. Writing 8 << 1 or 0 there names no known kind, and the
  // record is dropped.
  m[17] = 8 << 1;
  EXPECT_TRUE(s.Calls(m).empty());
  m[17] = 0;
  EXPECT_TRUE(s.Calls(m).empty());
  // Output 20000 (bit 14 in byte 11) does not exist: reported with state 0.
  EXPECT_EQ(s.Calls(Extended(sim::SubjectKind::kOutput, 20000, 1)),
            (Calls{Msg(1, 2, tpOut, 20000, 1, 0, 0, T, false, 0)}));
}

TEST(ExtendedRecords, SubjectsBeyondTheHostsAddressesAreDroppedWithALogLine) {
  using K = sim::SubjectKind;
  EventSite s;
  // Subject numbers reach the host as int16_t. 32767 still fits and is reported, while 32768 is
  // dropped with a log line for each numbered kind.
  EXPECT_EQ(s.Calls(Extended(K::kOutput, 32767, 1)),
            (Calls{Msg(1, 2, tpOut, 32767, 1, 0, 0, T, false, 0)}));
  for (const K kind :
       {K::kInput, K::kReader, K::kDoor, K::kOutput, K::kOutputGroup, K::kPartition}) {
    const auto out = s.Decode(Extended(kind, 32768, 1));
    EXPECT_TRUE(out.calls.empty()) << static_cast<int>(kind);
    EXPECT_EQ(out.net_log,
              (std::vector<std::string>{
                  "DecodeOnlineMessage: extended record names subject 32768; dropped"}))
        << static_cast<int>(kind);
  }
  // A controller event does not name its subject by number.
  EXPECT_EQ(
      s.Calls(Extended(K::kController, 32768, 8, 0x0C)),
      (Calls{Msg(1, 2, tpCU, 0, 8, 0, 0, T, false, pstAlarm), State(1, 2, tpCU, 0, pstAlarm, 0)}));
}

// ---------------------------------------------------------------- malformed messages

TEST(Malformed, ShortRecordsAreDroppedWithAnError) {
  EventSite s;
  const Bytes classic = Classic(0xF8, 6, 0, 7);
  // Cut to 17 bytes, the classic record is rejected with one error saying it is too short.
  const auto out = s.Decode(Bytes(classic.begin(), classic.begin() + 17));
  EXPECT_TRUE(out.calls.empty());
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_NE(out.errors[0].find("too short"), std::string::npos);
  // Every cut of every form decodes without reading past the message.
  const std::vector<Bytes> forms = {classic, Extended(sim::SubjectKind::kInput, 2, 6, 7, 2, 3),
                                    Card(0x08, 0xABCDEF)};
  // Every prefix, from 0 bytes to one short of the full size, is decoded and its result ignored.
  // The test passes if none of these decodes fails.
  for (const Bytes& full : forms)
    for (size_t n = 0; n < full.size(); ++n)
      (void)s.Decode(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)));
}

}  // namespace
}  // namespace evtest
