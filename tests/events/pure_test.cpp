// The pure parts of online decoding: dates, card numbers, code tables and
// the message field readers.

#include <gtest/gtest.h>

#include <memory>

#include "driver/events/card_numbers.h"
#include "driver/events/event_codes.h"
#include "driver/events/event_time.h"
#include "driver/events/message_fields.h"
#include "hex_bytes.h"
#include "kavrin/enums.h"
#include "sim/records.h"

namespace evtest {
namespace {

using namespace kavrin;
using namespace kavrin::events;
namespace sim = tarvo::sim;
using Buffer = std::vector<uint8_t>;

using tarvo::CivilTime;

// A mid-December and an early-January moment, so the year given to December events can be checked
// across the new year.
constexpr CivilTime kNow{2026, 12, 13, 12, 0, 0, 0};
constexpr CivilTime kJanuary{2027, 1, 5, 8, 0, 0, 0};

// ---------------------------------------------------------------- dates

TEST(EventTimes, ControllerFieldsYearAndFallback) {
  struct Case {
    CivilTime now;
    int month, day, hour, minute, second;
    CivilTime expected;
  };
  const CivilTime now{2026, 12, 13, 12, 0, 0};
  // A December time read in January is moved back to the previous year, and other months keep the
  // current year. Any month, day, hour, minute or second out of range gives back now. Midnight on
  // 1 January is also replaced by now, but one second later is accepted.
  const Case cases[] = {
      {kNow, 6, 15, 10, 20, 30, {2026, 6, 15, 10, 20, 30}},
      {kNow, 12, 31, 23, 59, 59, {2026, 12, 31, 23, 59, 59}},
      {kJanuary, 12, 31, 23, 59, 59, {2026, 12, 31, 23, 59, 59}},  // last year's December
      {kJanuary, 11, 30, 1, 2, 3, {2027, 11, 30, 1, 2, 3}},        // only December moves back
      {kNow, 0, 15, 10, 20, 30, now},
      {kNow, 13, 15, 10, 20, 30, now},
      {kNow, 6, 0, 10, 20, 30, now},
      {kNow, 6, 32, 10, 20, 30, now},
      {kNow, 6, 15, 24, 20, 30, now},
      {kNow, 6, 15, 10, 60, 30, now},
      {kNow, 6, 15, 10, 20, 60, now},
      {kNow, 1, 1, 0, 0, 0, now},                        // a controller with a lost clock
      {kNow, 1, 1, 0, 0, 1, {2026, 1, 1, 0, 0, 1}},      // one second later is a real time
      {kNow, 2, 31, 10, 0, 0, {2026, 2, 31, 10, 0, 0}},  // day checked against 1 ... 31 only
  };
  for (const Case& c : cases)
    EXPECT_EQ(ControllerEventTime(c.month, c.day, c.hour, c.minute, c.second, c.now), c.expected)
        << c.month << "/" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
  // The February 31 that ControllerEventTime accepts converts to an automation date of 0.0.
  EXPECT_EQ(ToAutomationDate({2026, 2, 31, 10, 0, 0}), 0.0);
}

// QnEventTime keeps the year carried by the message, and 2000-01-01 00:00:00 is kept as well,
// unlike the controller path. Any field out of range gives back now.
TEST(EventTimes, NetworkControllerFields) {
  const CivilTime now{2026, 12, 13, 12, 0, 0};
  EXPECT_EQ(QnEventTime({2024, 3, 5, 7, 8, 9}, kNow), (CivilTime{2024, 3, 5, 7, 8, 9}));
  EXPECT_EQ(QnEventTime({2000, 1, 1, 0, 0, 0}, kNow), (CivilTime{2000, 1, 1, 0, 0, 0}));
  EXPECT_EQ(QnEventTime({2024, 3, 0, 7, 8, 9}, kNow), now);
  EXPECT_EQ(QnEventTime({2024, 13, 5, 7, 8, 9}, kNow), now);
  EXPECT_EQ(QnEventTime({2024, 3, 5, 24, 8, 9}, kNow), now);
  EXPECT_EQ(QnEventTime({2024, 3, 5, 7, 60, 9}, kNow), now);
  EXPECT_EQ(QnEventTime({2024, 3, 5, 7, 8, 60}, kNow), now);
  // Reported at the time it arrived, to the second.
  EXPECT_EQ(QnEventTime({2024, 3, 0, 7, 8, 9}, {2026, 12, 13, 12, 0, 0, 450}), now);
}

// ---------------------------------------------------------------- card numbers

// A list of cards (or users) added as host records, so long numbers are noted.
template <class List>
std::shared_ptr<List> Loaded(config::CardSize size, std::initializer_list<uint64_t> numbers) {
  // Only CardNo is set on each record, and each one is added through _Add. Adding a number wider
  // than 24 bits is what makes long_numbers() true, as checked below.
  auto list = std::make_shared<List>(size);
  for (uint64_t n : numbers) {
    typename List::Record r{};
    r.CardNo = n;
    list->_Add(r);
  }
  return list;
}
auto Cards(config::CardSize size, std::initializer_list<uint64_t> numbers) {
  return Loaded<config::TCards>(size, numbers);
}
auto Users(config::CardSize size, std::initializer_list<uint64_t> numbers) {
  return Loaded<config::TOPSUsers>(size, numbers);
}

TEST(CardNumbers, WideningByCardSize) {
  // long3 holds one 40-bit card and one short card, so the same table tests both widening and
  // leaving a code alone.
  const auto long3 = Cards(config::CardSize::Three, {0x0501ABCDEFull, 0x123456});
  const auto users3 = Users(config::CardSize::Three, {0x07FEDCBAull});
  const auto cards2 = Cards(config::CardSize::Two, {0x33001234ull});
  const auto users2 = Users(config::CardSize::Three, {0x440000AAAAull});
  ASSERT_TRUE(long3->long_numbers());
  struct Case {
    const char* what;
    CardTables tables;
    uint32_t code;
    std::optional<uint32_t> extension;
    uint64_t expected;
  };
  // With 3 as the first value, code 0xABCDEF matches 0x0501ABCDEF on its low 24 bits and is
  // widened. 0xFEDCBA finds the user 0x07FEDCBA, and unknown codes come back unchanged. With 2,
  // code 0x991234 matches 0x33001234 on the low 16 bits 0x1234. Only with 6 is the extension
  // 0x0A0B0C put above the 24-bit code, giving 0x0A0B0CABCDEF.
  const Case cases[] = {
      {"code 3: card found by low 24 bits",
       {3, 3, long3.get(), users3.get()},
       0xABCDEF,
       {},
       0x0501ABCDEFull},
      {"code 3: short card stays", {3, 3, long3.get(), users3.get()}, 0x123456, {}, 0x123456},
      {"code 3: OPS user", {3, 3, long3.get(), users3.get()}, 0xFEDCBA, {}, 0x07FEDCBAull},
      {"code 3: unknown", {3, 3, long3.get(), users3.get()}, 0x111111, {}, 0x111111},
      {"code 3: no tables", {3, 3, nullptr, nullptr}, 0x111111, {}, 0x111111},
      {"code 2: short key", {2, 3, cards2.get(), users2.get()}, 0x991234, {}, 0x33001234ull},
      {"code 2: OPS user", {2, 3, cards2.get(), users2.get()}, 0x00AAAA, {}, 0x440000AAAAull},
      {"size 6 with extension",
       {6, 6, long3.get(), nullptr},
       0xABCDEF,
       0x0A0B0C,
       0x0A0B0CABCDEFull},
      {"extension ignored below size 6",
       {3, 3, long3.get(), nullptr},
       0xABCDEF,
       0x0A0B0C,
       0x0501ABCDEFull},
  };
  for (const Case& c : cases) {
    const CardResult r = CardFromCode(c.code, c.extension, c.tables);
    EXPECT_EQ(r.card, c.expected) << c.what;
    // Every case, the unmatched ones included, must also leave the error text empty.
    EXPECT_TRUE(r.error.empty()) << c.what;
  }
}

// WidenQnCard widens only with 3 as the first value and a match in a table holding long numbers.
// Codes already past 24 bits (0x1ABCDEF) and 0 stay as they are. PinFromCode with 3 keeps the low
// 16 bits, so 0x123456 gives 0x3456; with 6 the whole code is kept. CardKnown is false when no
// tables are given.
TEST(CardNumbers, NetworkControllerCardsAndPins) {
  const auto long3 = Cards(config::CardSize::Three, {0x0501ABCDEFull});
  const auto short3 = Cards(config::CardSize::Three, {0xABCDEF});
  EXPECT_EQ(WidenQnCard(0xABCDEF, {3, 3, long3.get(), nullptr}).card, 0x0501ABCDEFull);
  EXPECT_EQ(WidenQnCard(0xABCDEF, {2, 3, long3.get(), nullptr}).card, 0xABCDEFu);
  EXPECT_EQ(WidenQnCard(0xABCDEF, {3, 3, short3.get(), nullptr}).card, 0xABCDEFu);
  EXPECT_EQ(WidenQnCard(0x1ABCDEF, {3, 3, long3.get(), nullptr}).card, 0x1ABCDEFu);
  EXPECT_EQ(WidenQnCard(0, {3, 3, long3.get(), nullptr}).card, 0u);
  EXPECT_EQ(PinFromCode(0x123456, 3), 0x3456u);
  EXPECT_EQ(PinFromCode(0x123456, 6), 0x123456u);
  EXPECT_TRUE(CardKnown(0x0501ABCDEFull, {3, 3, long3.get(), nullptr}));
  EXPECT_FALSE(CardKnown(0x42, {3, 3, long3.get(), nullptr}));
  EXPECT_FALSE(CardKnown(0x42, {3, 3, nullptr, nullptr}));
}

// ---------------------------------------------------------------- code tables

TEST(EventCodes, NetworkControllerEvents) {
  // Codes 1 ... 7 map to themselves, while 8 ... 15 are remapped. Codes 200 and 201 map to 57 and
  // 56, and 0, 16, 199 and 202 have no message.
  const std::pair<int, std::optional<int32_t>> cases[] = {
      {0, {}},  {1, 1},  {7, 7},  {8, 35},  {9, 36},   {10, 33},  {11, 34},  {12, 44},
      {13, 45}, {14, 8}, {15, 9}, {16, {}}, {199, {}}, {200, 57}, {201, 56}, {202, {}},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(QnEventMessage(code), expected) << code;
}

TEST(EventCodes, ObjectEventTables) {
  // Input codes 1 ... 9 map to themselves, while 10 and 12 shift up by one. Codes 0 and 13 are
  // unmapped, and partition and output tables end at 6 and 3.
  EXPECT_EQ(InputEventMessage(1), 1);
  EXPECT_EQ(InputEventMessage(9), 9);
  EXPECT_EQ(InputEventMessage(10), 11);
  EXPECT_EQ(InputEventMessage(12), 13);
  EXPECT_EQ(InputEventMessage(13), std::nullopt);
  EXPECT_EQ(InputEventMessage(0), std::nullopt);
  EXPECT_EQ(PartitionEventMessage(6), 6);
  EXPECT_EQ(PartitionEventMessage(7), std::nullopt);
  EXPECT_EQ(OutputEventMessage(3), 3);
  EXPECT_EQ(OutputEventMessage(4), std::nullopt);
  const std::pair<int, std::optional<int32_t>> doors[] = {
      {4, {}},   {5, 5},   {11, 11},  {12, 68},  {13, 69},  {14, 70},  {15, 77},  {16, {}},
      {19, 71},  {20, 72}, {21, 73},  {22, 130}, {23, 135}, {24, 132}, {25, 131}, {26, 134},
      {27, 133}, {28, {}}, {36, 152}, {37, 153}, {38, 154}, {39, 155}, {40, {}},
  };
  for (const auto& [code, expected] : doors)
    EXPECT_EQ(DoorObjectEventMessage(code), expected) << code;
  // Controller codes 4 and 5 map to 5 and 4, crossed, and 0 and 15 have no message.
  const std::pair<int, std::optional<int32_t>> controller[] = {
      {0, {}}, {1, 1}, {2, 2},   {3, 3},   {4, 5},   {5, 4},   {6, 12},  {7, 13},
      {8, 8},  {9, 9}, {10, 23}, {11, 37}, {12, 38}, {13, 39}, {14, 40}, {15, {}},
  };
  for (const auto& [code, expected] : controller)
    EXPECT_EQ(ControllerEventMessage(code), expected) << code;
  // The low nibble of the code is added to a base chosen by the flag. So 0x13 gives 83 + 3 with
  // false, and 0x0F gives 99 + 15 with true.
  EXPECT_EQ(ReaderArmEventMessage(0x13, false), 83 + 3);
  EXPECT_EQ(ReaderArmEventMessage(0x0F, true), 99 + 15);
  // Extended door codes.
  EXPECT_EQ(ExtendedDoorEventMessage(1), 1);
  // Extended codes 2 and 3 map to 3 and 2, crossed.
  EXPECT_EQ(ExtendedDoorEventMessage(2), 3);
  EXPECT_EQ(ExtendedDoorEventMessage(3), 2);
  EXPECT_EQ(ExtendedDoorEventMessage(4), 4);
  EXPECT_EQ(ExtendedDoorEventMessage(12), 68);
  EXPECT_EQ(ExtendedDoorEventMessage(32), 136);
  EXPECT_EQ(ExtendedDoorEventMessage(35), 139);
  EXPECT_EQ(ExtendedDoorEventMessage(36), 152);
}

TEST(EventCodes, ReaderClassRows) {
  struct Case {
    int event_class;
    int32_t entry, exit;
    ReaderClassEffect effect;
  };
  using E = ReaderClassEffect;
  // Rows span eight classes each: 0x18 and 0x1F share one row, and so do 0xE0 and 0xE7. Each row
  // gives an entry message, an exit message and an effect.
  const Case cases[] = {
      {0x18, 56, 57, E::None},
      {0x1F, 56, 57, E::None},
      {0x20, 58, 59, E::None},
      {0x28, 13, 35, E::CardKnownOrNot},
      {0x30, 16, 38, E::PinCode},
      {0x38, 19, 41, E::None},
      {0x40, 14, 36, E::None},
      {0x48, 12, 34, E::None},
      {0x50, 17, 39, E::None},
      {0x58, 18, 40, E::None},
      {0x60, 13, 35, E::None},
      {0x68, 30, 52, E::Retention},
      {0x70, 31, 53, E::None},
      {0x78, 27, 49, E::None},
      {0x80, 28, 50, E::None},
      {0x88, 29, 51, E::None},
      {0x90, 20, 42, E::None},
      {0x98, 21, 43, E::None},
      {0xB0, 60, 61, E::RememberWaiting},
      {0xB8, 64, 65, E::ClearWaiting},
      {0xC8, 75, 76, E::None},
      {0xD8, 62, 63, E::ClearWaiting},
      {0xE0, 148, 149, E::None},
      {0xE7, 148, 149, E::None},
  };
  for (const Case& c : cases) {
    const auto row = ReaderClassMessage(c.event_class);
    ASSERT_TRUE(row) << std::hex << c.event_class;
    EXPECT_EQ(row->entry, c.entry) << std::hex << c.event_class;
    EXPECT_EQ(row->exit, c.exit) << std::hex << c.event_class;
    EXPECT_EQ(row->effect, c.effect) << std::hex << c.event_class;
  }
  // Only the rows for 0x28 and 0x68 are checked for alternative messages.
  EXPECT_EQ(ReaderClassMessage(0x28)->alt_entry, 15);
  EXPECT_EQ(ReaderClassMessage(0x28)->alt_exit, 37);
  EXPECT_EQ(ReaderClassMessage(0x68)->alt_entry, 142);
  EXPECT_EQ(ReaderClassMessage(0x68)->alt_exit, 143);
  // Door classes such as 0x08, 0x10, 0xA0 and 0xA8 have no reader row, along with the gaps 0x00,
  // 0xC0, 0xD0, 0xE8 and above.
  for (int c : {0x00, 0x07, 0x08, 0x10, 0xA0, 0xA8, 0xC0, 0xD0, 0xD7, 0xE8, 0xF0, 0xF8})
    EXPECT_FALSE(ReaderClassMessage(c)) << std::hex << c;
  // Door classes run 0x08 ... 0x17 and 0xA0 ... 0xAF. The neighbours 0x07, 0x18, 0x9F and 0xB0
  // fall outside.
  for (int c : {0x08, 0x0F, 0x10, 0x17, 0xA0, 0xA7, 0xA8, 0xAF}) EXPECT_TRUE(IsDoorClass(c)) << c;
  for (int c : {0x07, 0x18, 0x9F, 0xB0}) EXPECT_FALSE(IsDoorClass(c)) << c;
}

TEST(EventCodes, WaitingCardsClearingSet) {
  std::vector<int32_t> clearing;
  // Codes 0 ... 160 are scanned and compared as a whole set, so a code gained or lost anywhere in
  // that range fails the test.
  for (int32_t code = 0; code <= 160; ++code)
    if (ClearsWaitingCards(code)) clearing.push_back(code);
  std::vector<int32_t> expected;
  for (auto [a, b] : {std::pair{1, 4},
                      {12, 53},
                      {56, 59},
                      {62, 67},
                      {75, 76},
                      {83, 83},
                      {99, 99},
                      {115, 124},
                      {136, 145},
                      {148, 149}})
    for (int32_t c = a; c <= b; ++c) expected.push_back(c);
  EXPECT_EQ(clearing, expected);
}

TEST(EventCodes, NetworkControllerPartitionsAndAccess) {
  const std::pair<int, int> map[] = {{1, 2},   {5, 1},   {6, 8},   {7, 8},  {8, 4},   {9, 4},
                                     {10, 3},  {11, 7},  {12, 5},  {13, 6}, {14, 11}, {15, 12},
                                     {16, 13}, {17, 14}, {18, 15}, {19, 9}, {20, 10}};
  // Codes 1 and 5 ... 20 map the same with either flag, while 21 ... 23 map only when the flag is
  // true. Codes 0, 2 ... 4 and 24 never map.
  for (auto [code, expected] : map) {
    EXPECT_EQ(QnPartitionEventMessage(code, false), expected) << code;
    EXPECT_EQ(QnPartitionEventMessage(code, true), expected) << code;
  }
  for (auto [code, expected] : {std::pair{21, 16}, {22, 17}, {23, 18}}) {
    EXPECT_EQ(QnPartitionEventMessage(code, true), expected);
    EXPECT_EQ(QnPartitionEventMessage(code, false), std::nullopt);
  }
  for (int code : {0, 2, 3, 4, 24}) EXPECT_EQ(QnPartitionEventMessage(code, true), std::nullopt);
  const std::pair<int, int32_t> icons[] = {{0, 3},  {1, 3},  {2, 33}, {3, 33},  {4, 33},
                                           {5, 34}, {6, 48}, {9, 48}, {10, 33}, {11, 5},
                                           {12, 4}, {13, 4}, {14, 3}};
  for (auto [state, icon] : icons) EXPECT_EQ(QnPartitionIcon(state), icon) << state;
  EXPECT_EQ(QnAccessMessage(0x68)->panel, tarvo_msg_PanOnGuard);
  EXPECT_EQ(QnAccessMessage(0xE1)->exit, 151);
  EXPECT_EQ(QnAccessMessage(0x90)->entry, 20);
  // Class 0x60 has a reader row but no network-controller access row.
  EXPECT_FALSE(QnAccessMessage(0x60));
}

// ---------------------------------------------------------------- message fields

TEST(MessageFields, Classification) {
  // The first byte decides the kind. FE is an event and FD a record, while 55 and AA ... AD are
  // connection changes. A 91 message with 7F 7F after it holds partition states. Other 91 messages
  // need a ninth byte: 7B, 7D and 7F give a state answer, and 11 ... 1C give an extended record.
  // The rest, including the bounds 10 and 1D, are classic.
  EXPECT_EQ(ClassifyMessage({}), MessageKind::Unknown);
  EXPECT_EQ(ClassifyMessage(HexBytes("FE 01")), MessageKind::QnEvent);
  EXPECT_EQ(ClassifyMessage(HexBytes("FD")), MessageKind::QnRecord);
  for (const char* c : {"55", "AA", "AB", "AC", "AD"})
    EXPECT_EQ(ClassifyMessage(HexBytes(std::string(c) + " 00 02")), MessageKind::Connection);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 7F 7F 00 00")), MessageKind::PartitionStates);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00")), MessageKind::Unknown);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 7D")), MessageKind::StateAnswer);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 7B")), MessageKind::StateAnswer);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 7F")), MessageKind::StateAnswer);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 7C")), MessageKind::Classic);
  // An old event never is a state answer.
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 01 00 00 00 00 7D")), MessageKind::Classic);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 11")), MessageKind::Extended);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 1C")), MessageKind::Extended);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 10")), MessageKind::Classic);
  EXPECT_EQ(ClassifyMessage(HexBytes("91 00 02 00 00 00 00 00 1D")), MessageKind::Classic);
  // A first byte of 12 matches no kind.
  EXPECT_EQ(ClassifyMessage(HexBytes("12 00 02")), MessageKind::Unknown);
}

TEST(MessageFields, ClassicRecordKnownAnswer) {
  // Class 0xD2, code 0x81, card code 0x8A0B8C (bit 7s from byte 17), state 0x05,
  // second 45, old event.
  const auto m =
      HexBytes("91 00 02 01 00 00 00 00 07 1F 0A 14 52 01 0C 0B 0A 17 05 00 2D 11 22 33");
  // Byte 17 is 0x17, so bits 0, 1, 2 and 4 set bit 7 on the class, the code and card bytes 14 and
  // 16. This turns 0x52 into 0xD2 and 0x01 into 0x81. Card bytes 16, 15 and 14 then assemble to
  // 0x8A0B8C. Byte 20 (0x2D) is second 45.
  const auto r = ReadClassicRecord(m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, 2);
  EXPECT_TRUE(r->old_event);
  EXPECT_FALSE(r->long_form);
  EXPECT_EQ(r->month, 7);
  EXPECT_EQ(r->day, 31);
  EXPECT_EQ(r->hour, 10);
  EXPECT_EQ(r->minute, 20);
  EXPECT_EQ(r->second, 45);
  EXPECT_EQ(r->event_class, 0xD2);
  EXPECT_EQ(r->code, 0x81);
  EXPECT_EQ(r->Code24(), 0x8A0B8Cu);  // bits 7 of subject (bit 2) and parameter 2 (bit 4)
  EXPECT_EQ(r->state, 0x05);
  EXPECT_FALSE(r->card_extension);
  // 23 bytes: no second.
  EXPECT_EQ(ReadClassicRecord(std::span(m).first(23))->second, 0);
  // Long form: second only past 33 bytes; the extension from bytes 21 ... 24.
  auto longer = m;
  // Byte 3 set to 0x20 selects the long form, and bit 5 of byte 17 is set as well. With these,
  // card_extension is read.
  longer[3] = 0x20;
  longer[17] |= 0x20;
  longer.push_back(0x05);  // byte 24: bit 7 of extension byte 0 and 2
  const auto l = ReadClassicRecord(longer);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->long_form);
  EXPECT_EQ(l->second, 0);
  // Bytes 21 ... 23 are 11 22 33, and byte 24 (0x05) sets bit 7 on the first and last of them.
  // That gives 0x91, 0x22 and 0xB3, assembled high byte last into 0xB32291.
  EXPECT_EQ(l->card_extension, 0xB32291u);
  longer.resize(34, 0);
  EXPECT_EQ(ReadClassicRecord(longer)->second, 45);
  // The state byte announced but missing: dropped.
  EXPECT_FALSE(ReadClassicRecord(std::span(m).first(18)));
  EXPECT_FALSE(ReadClassicRecord(std::span(m).first(17)));
}

TEST(MessageFields, EmulatorRecordsReadBack) {
  const CivilTime t{2026, 11, 2, 9, 8, 7};
  sim::ExtendedEvent x;
  x.address = 9;
  x.time = t;
  x.kind = sim::SubjectKind::kPartition;
  x.number = 20000;  // needs bit 14
  x.code = 5;
  x.state = 3;
  x.partition = 200;
  x.partition_state = 0x25;
  const auto e = ReadExtendedRecord(sim::EncodeExtendedEvent(x));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->address, 9);
  EXPECT_EQ(e->month, 11);
  EXPECT_EQ(e->day, 2);
  EXPECT_EQ(e->hour, 9);
  EXPECT_EQ(e->minute, 8);
  EXPECT_EQ(e->second, 7);
  EXPECT_EQ(e->subject_number, 20000);
  // An extended event encoded as a partition subject reads back with subject kind 6.
  EXPECT_EQ(e->subject_kind, 6);
  EXPECT_EQ(e->code, 5);
  EXPECT_EQ(e->state, 3);
  EXPECT_EQ(e->partition, 200);
  EXPECT_EQ(e->partition_state, 0x25);

  sim::ClassicEvent c = sim::CardEvent(3, t, 0xB1, 0x80, 0xFEDCBA);
  const auto r = ReadClassicRecord(sim::EncodeClassicEvent(c));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event_class, 0xB1);
  EXPECT_EQ(r->code, 0x80);
  EXPECT_EQ(r->Code24(), 0xFEDCBAu);
  EXPECT_EQ(r->second, 7);

  sim::AllStates all;
  all.inputs = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
  all.doors = {1, 2, 3, 4};
  all.partitions = {7, 6, 5, 4, 3, 2, 1, 0};
  // Outputs 0, 3, 6, 9, 12, 15 and 17 are set, mixing the step pattern with a last, odd one.
  for (size_t i = 0; i < 18; i += 3) all.outputs[i] = true;
  all.outputs[17] = true;
  const auto a = ReadAllStates(sim::EncodeAllStates(all));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->inputs, all.inputs);
  EXPECT_EQ(a->doors, all.doors);
  EXPECT_EQ(a->partitions, all.partitions);
  EXPECT_EQ(a->outputs, all.outputs);

  const auto d = ReadDeviceStates(sim::EncodeDeviceStates({4, 0x0C, {1, 2, 3, 4}}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->controller, 0x0C);
  EXPECT_EQ(d->channels, (std::array<uint8_t, 4>{1, 2, 3, 4}));

  // Kinds 1, 4 and 6 are each sent 150 values from first number 130. The reader keeps only the low
  // three bits, so the expected values are masked with 7 before comparing.
  for (uint8_t kind : {1, 4, 6}) {
    sim::ObjectStates s;
    s.kind = kind;
    s.first = 130;  // needs bit 7 of the first number
    for (int k = 0; k < 150; ++k)
      s.values.push_back(static_cast<uint8_t>(kind == 4 ? k % 3 == 0 : k % 8));
    const auto o = ReadObjectStates(sim::EncodeObjectStates(s));
    ASSERT_TRUE(o) << int(kind);
    EXPECT_EQ(o->kind, kind);
    EXPECT_EQ(o->first, 130);
    std::vector<uint8_t> expected = s.values;
    for (auto& v : expected) v &= 7;
    EXPECT_EQ(o->values, expected) << int(kind);
  }

  sim::Counters k{5, 0x123456, 0x1234, 0x9ABC, 0x4321, 77, true};
  const auto cnt = ReadCounters(sim::EncodeCounters(k));
  ASSERT_TRUE(cnt);
  // The card count read is the total less the timed cards: 0x123456 - 0x1234 = 0x122222.
  EXPECT_EQ(cnt->counters.CardCount, 0x123456 - 0x1234);
  EXPECT_EQ(cnt->counters.CardTmCount, 0x1234);
  EXPECT_EQ(cnt->counters.TZItemCount, 0x9ABC);
  EXPECT_EQ(cnt->counters.ALItemCount, 0x4321);
  EXPECT_EQ(cnt->counters.HolidayCount, 77);
  EXPECT_TRUE(cnt->lost_configuration);
  // A counters answer of 20 bytes is ignored; the card count never goes negative.
  const Buffer counters = sim::EncodeCounters(k);
  EXPECT_FALSE(ReadCounters(std::span(counters).first(20)));
  // A total of 3 with 10 timed cards would give -7, and the reader returns 0 instead.
  EXPECT_EQ(ReadCounters(sim::EncodeCounters({5, 3, 10, 0, 0, 0, false}))->counters.CardCount, 0);
}

TEST(MessageFields, NetworkControllerRecords) {
  const CivilTime t{2025, 4, 3, 2, 1, 0};
  const auto q = sim::EncodeQnEvent(14, t);
  // Record readers expect the leading FE or FD type byte, so it is put in front of the encoded
  // record.
  Buffer m{0xFE};
  m.insert(m.end(), q.begin(), q.end());
  const auto e = ReadQnEventRecord(m);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 14);
  EXPECT_EQ(e->date.year, 2025);
  EXPECT_EQ(e->date.day, 3);
  // Eight bytes are too short for an event record, so it is rejected.
  EXPECT_FALSE(ReadQnEventRecord(std::span(m).first(8)));

  const auto p = sim::EncodeQnPartitionRecord(12, t, 0x8899AABB, 0x010203040506ull, 11);
  Buffer pm{0xFD};
  pm.insert(pm.end(), p.begin(), p.end());
  const auto pr = ReadQnRecord(pm);
  ASSERT_TRUE(pr && pr->partition && !pr->access);
  EXPECT_EQ(pr->partition->part_id, 0x8899AABBu);
  EXPECT_EQ(pr->partition->card, 0x010203040506ull);
  EXPECT_EQ(pr->partition->state, 11);
  // A partition record cut to 23 bytes is rejected.
  EXPECT_FALSE(ReadQnRecord(std::span(pm).first(23)));

  const auto a = sim::EncodeQnAccessRecord(0xE1, t, 0x47, 4, 0xABCDEF);
  Buffer am{0xFD};
  am.insert(am.end(), a.begin(), a.end());
  const auto ar = ReadQnRecord(am);
  ASSERT_TRUE(ar && ar->access && !ar->partition);
  EXPECT_EQ(ar->access->event_class, 0xE1);
  EXPECT_EQ(ar->access->controller, 0x47);
  EXPECT_EQ(ar->access->reader, 4);
  EXPECT_EQ(ar->access->card, 0xABCDEFu);
  // Because of the FD in front, message byte 10 is record byte 9. Setting it to 18 still yields a
  // record, but with neither an access nor a partition part.
  am[10] = 18;  // byte 9 of the record
  const auto dropped = ReadQnRecord(am);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->access || dropped->partition);
}

TEST(MessageFields, PartitionStatesLengthRule) {
  const sim::PartitionState states[] = {{0x80000081u, 5}, {2, 11}, {0x7F7F7F7F, 13}};
  auto m = sim::EncodePartitionStates(states);
  // Three items at seven bytes each plus five gives 26. The 25-byte cut below fails the 7n + 5
  // rule and is rejected.
  m.resize(26, 0);  // 7n + 5
  const auto items = ReadPartitionStates(m);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].part_id, 0x80000081u);
  EXPECT_EQ((*items)[0].state, 5);
  EXPECT_EQ((*items)[2].part_id, 0x7F7F7F7Fu);
  EXPECT_FALSE(ReadPartitionStates(std::span(m).first(25)));
}

// Every reader over every truncation of valid messages: nothing read
// outside the message (the sanitizers watch), and no truncated classic or
// state record is accepted short of its fixed fields.
TEST(MessageFields, TruncatedMessagesAreNeverReadPast) {
  const CivilTime t{2026, 5, 6, 7, 8, 9};
  sim::ObjectStates s;
  s.kind = 1;
  for (int k = 0; k < 40; ++k) s.values.push_back(static_cast<uint8_t>(k % 8));
  const std::vector<Buffer> messages = {
      sim::EncodeClassicEvent(sim::CardEvent(2, t, 0x18, 1, 0x123456)),
      sim::EncodeExtendedEvent({}),
      sim::EncodeAllStates({}),
      sim::EncodeDeviceStates({}),
      sim::EncodeObjectStates(s),
      sim::EncodeCounters({}),
  };
  for (const Buffer& full : messages) {
    // Every prefix length from 0 up to the full size is tried.
    for (size_t n = 0; n <= full.size(); ++n) {
      // Each cut is copied into its own exactly sized buffer, so a read past it lands outside the
      // allocation where the sanitizers see it.
      const Buffer cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
      (void)ClassifyMessage(cut);
      const bool classic = ReadClassicRecord(cut).has_value();
      // A classic record needs at least 18 bytes, all-states 24, and device states 19. Shorter
      // cuts must fail.
      if (n < 18) {
        EXPECT_FALSE(classic) << n;
      }
      (void)ReadExtendedRecord(cut);
      if (n < 24) {
        EXPECT_FALSE(ReadAllStates(cut)) << n;
      }
      if (n < 19) {
        EXPECT_FALSE(ReadDeviceStates(cut)) << n;
      }
      (void)ReadObjectStates(cut);
      (void)ReadCounters(cut);
      (void)ReadPartitionStates(cut);
      (void)ReadQnRecord(cut);
      (void)ReadQnEventRecord(cut);
      (void)ReadConnectionChange(cut);
    }
  }
  // A 123 answer whose packed part is cut off is dropped.
  const Buffer full = sim::EncodeObjectStates(s);
  EXPECT_TRUE(ReadObjectStates(full));
  // An object-states answer cut to 18 + 4 bytes loses its packed part and is rejected, while the
  // full answer reads.
  EXPECT_FALSE(ReadObjectStates(std::span(full).first(18 + 4)));
}

}  // namespace
}  // namespace evtest
