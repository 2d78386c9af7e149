/*
 * Checks the simulator's record encoders byte for byte against fixed expected strings, and checks
 * that they reject values they cannot encode. The controller message encoders produce serial
 * messages that are also fed to the driver's own message cutter and trailer check, so both sides
 * of the link must agree. The Qn encoders are only checked against fixed strings. Each test builds
 * plain structs, encodes them, and compares the hex text so a mismatch shows every byte.
 */
#include "sim/records.h"

#include <gtest/gtest.h>

#include "driver/command/command_serial.h"
#include "driver/qnframe/messages.h"
#include "hex_bytes.h"
#include "sim/civil_time.h"

namespace {

using namespace tarvo::sim;
using tarvo::CivilTime;

// Known answers: every byte, including the line trailer.
TEST(SimRecords, ClassicEventsKnownAnswers) {
  ClassicEvent door_open;
  door_open.address = 3;
  door_open.time = {2025, 3, 9, 14, 5, 30};
  door_open.event_class = kObjectEventClass;
  door_open.code = 9;
  door_open.subject = 0x50;
  door_open.state = 0x08;
  EXPECT_EQ(HexText(EncodeClassicEvent(door_open)),
            "91 00 03 00 00 00 00 00 03 09 0E 05 78 09 50 00 00 11 08 00 1E 70 72 81");

  // A card code whose top byte has bit 7 set: that bit goes to byte 17 bit 4.
  ClassicEvent card = CardEvent(7, {2025, 12, 31, 23, 59, 58}, 0xE1, 1, 0x8A1B2C);
  // Marks the card event as old before encoding, so the expected bytes cover that flag as well as
  // the high card bit.
  card.old = true;
  EXPECT_EQ(HexText(EncodeClassicEvent(card)),
            "91 00 07 01 00 00 00 00 0C 1F 17 3B 61 01 2C 1B 0A 11 00 00 3A 50 15 C1");

  door_open.param2 = 0x80;  // would read as a state byte announcement
  EXPECT_THROW(EncodeClassicEvent(door_open), std::invalid_argument);
  // param2 is reset so that only the out-of-range address triggers the throw; address 63 encodes
  // without error in the cutter test below.
  door_open.address = 64;
  door_open.param2 = 0;
  EXPECT_THROW(EncodeClassicEvent(door_open), std::invalid_argument);
}

TEST(SimRecords, StateAnswersKnownAnswers) {
  AllStates all;
  all.address = 2;
  all.inputs[0] = 3;
  all.inputs[1] = 7;
  all.inputs[14] = 2;
  all.doors = {1, 0, 0, 5};
  all.partitions[0] = 3;
  all.partitions[7] = 6;
  // Output numbers are 1-based here and the array is 0-based, so outputs 1, 14, 15, 17 and 18 set
  // indices 0, 13, 14, 16 and 17.
  for (const int o : {1, 14, 15, 17, 18}) all.outputs[o - 1] = true;
  EXPECT_EQ(HexText(EncodeAllStates(all)),
            "91 00 02 00 00 00 00 00 7D 7B 00 00 00 00 00 00 52 01 50 03 00 00 68 01 10 3C A1");

  DeviceStates dev;
  dev.address = 4;
  dev.controller = 0x0C;
  dev.channels = {0x08, 0x01, 0x0E, 0x02};
  EXPECT_EQ(HexText(EncodeDeviceStates(dev)),
            "91 00 04 00 00 00 00 00 7E 00 00 00 00 0C 08 01 0E 00 02 7A 0C C1");

  Counters c;
  c.address = 9;
  c.cards = 300;
  c.temporary_cards = 129;
  c.time_zone_items = 200;
  c.access_level_items = 33000;
  c.holidays = 12;
  c.lost_configuration = true;
  EXPECT_EQ(HexText(EncodeCounters(c)),
            "91 00 09 00 00 00 00 00 7F 2C 01 01 00 04 48 00 68 00 0C 2D 00 00 01 5C 3A 81");

  ObjectStates outputs;
  outputs.address = 5;
  outputs.kind = 4;
  // Nine output values starting from the default first object.
  outputs.values = {1, 0, 1, 1, 0, 0, 0, 1, 1};
  EXPECT_EQ(HexText(EncodeObjectStates(outputs)),
            "91 00 05 00 00 00 00 00 7B 04 00 08 00 0D 01 00 00 08 37 5A C1");

  // Eleven inputs from 3: four data bytes in place, the other two packed.
  ObjectStates inputs;
  inputs.address = 5;
  inputs.kind = 1;
  inputs.first = 3;
  // Values run 0 to 7 and then 0, 1, 2, so every 3-bit value appears at least once.
  for (int k = 0; k < 11; ++k) inputs.values.push_back(static_cast<uint8_t>(k % 8));
  EXPECT_EQ(HexText(EncodeObjectStates(inputs)),
            "91 00 05 00 00 00 00 00 7B 01 02 0A 00 10 32 54 76 00 10 02 00 51 74 E1");
  // An empty value list cannot be encoded and throws rather than producing an empty record.
  inputs.values.clear();
  EXPECT_THROW(EncodeObjectStates(inputs), std::invalid_argument);
}

TEST(SimRecords, ExtendedAndPartitionRecordsKnownAnswers) {
  ExtendedEvent x;
  x.address = 6;
  x.time = {2025, 7, 4, 8, 9, 10};
  x.kind = SubjectKind::kInput;
  x.number = 20000;
  x.code = 5;
  x.state = 3;
  x.partition = 130;
  x.partition_state = 3;
  EXPECT_EQ(HexText(EncodeExtendedEvent(x)),
            "91 00 06 00 00 00 00 00 17 04 08 49 0A 00 00 1F 1C 02 05 03 02 43 7E 47 C1");

  // The second partition's number has its top bit set, alongside a low byte of all ones.
  const PartitionState parts[] = {{0x11223344, 5}, {0x800000FF, 12}};
  EXPECT_EQ(HexText(EncodePartitionStates(parts)),
            "91 7F 7F 02 44 33 22 11 05 00 00 7F 00 00 00 0C 00 09 09 38 81");
}

TEST(SimRecords, QnRecordsKnownAnswers) {
  // Uses the same civil time as door_open, so the time fields of the Qn records can be compared
  // with the classic encoding.
  const CivilTime t{2025, 3, 9, 14, 5, 30};
  EXPECT_EQ(HexText(EncodeQnEvent(14, t)), "0E 09 03 19 0E 05 1E 00");
  EXPECT_EQ(HexText(EncodeQnPartitionRecord(5, t, 0x0A0B0C0D, 0x665544332211, 5)),
            "05 09 03 19 0E 05 1E 00 02 00 0D 0C 0B 0A 11 22 33 44 55 66 05 00 00");
  EXPECT_EQ(HexText(EncodeQnAccessRecord(0xE0, t, 0x43, 2, 4711)),
            "E0 09 03 19 0E 05 1E 00 00 13 43 01 00 00 67 12 00 00 00 00 00 00 00");
}

// Every controller message is cut by the driver's cutter as one message, and
// its trailer checks.
TEST(SimRecords, MessagesAreCutWholeAndCarryAValidTrailer) {
  const CivilTime t{2025, 3, 9, 14, 5, 30};
  ObjectStates partitions;
  partitions.kind = 6;
  // Only kind and values are set, so address and first keep their defaults.
  partitions.values = {7, 7};
  const PartitionState part[] = {{0xFFFFFFFF, 13}};
  // Mixes edge values (address 63 and a card code with every bit set) with default-constructed
  // records, so that both extremes and zero fields must still cut cleanly.
  const std::vector<Bytes> messages = {
      EncodeClassicEvent(CardEvent(63, t, 0x08, 1, 0xFFFFFF)),
      EncodeExtendedEvent({}),
      EncodeAllStates({}),
      EncodeDeviceStates({}),
      EncodeCounters({}),
      EncodeObjectStates(partitions),
      EncodePartitionStates(part),
  };
  Bytes area;
  // The messages are joined with no separator, so the cutter has to find each boundary from the
  // message bytes alone.
  for (const auto& m : messages) area.insert(area.end(), m.begin(), m.end());
  const auto cut = kavrin::qnlink::CutControllerMessages(area);
  EXPECT_TRUE(cut.faults.empty());
  EXPECT_EQ(cut.skipped_bytes, 0u);
  ASSERT_EQ(cut.messages.size(), messages.size());
  // Compares through HexText so that a failing cut prints the two byte sequences.
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(HexText(cut.messages[i]), HexText(messages[i]));
    EXPECT_TRUE(kavrin::command::HasValidSerialTrailer(messages[i])) << HexText(messages[i]);
  }
}

}  // namespace
