// Records read from host arrays: packed, little-endian, fields at the stated
// offsets. Sizes and offsets are also fixed at compile time; these tests read
// real byte patterns through the record types.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kavrin/kavrin.h"

namespace {

using namespace kavrin;

// Fills n bytes with i * 37 + 11 modulo 256 (11, 48, 85, 122, …), so neighbouring bytes differ. A
// field read one byte off, or in the wrong byte order, then gives a value other than the one
// expected.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

// Builds an integer from width bytes starting at offset, first byte lowest: bytes 11 and 48 at
// width 2 give 11 | 48 << 8 = 12299. Width must be at most 8 and offset + width within b, as
// neither is checked.
uint64_t LittleEndian(const std::vector<uint8_t>& b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{b[offset + i]} << (8 * i);
  return v;
}

// Copies the index-th record of a packed array out of the buffer, starting at index *
// sizeof(Record); the buffer must hold at least index + 1 records.
template <class Record>
Record RecordAt(const std::vector<uint8_t>& b, size_t index) {
  Record r;
  std::memcpy(&r, b.data() + index * sizeof(Record), sizeof r);
  return r;
}

// Copies a field's bytes into the low end of a zeroed 64-bit value; the field must be at most 8
// bytes. On a little-endian host the result equals the field's value, ready to compare with the
// bytes read straight from the buffer.
template <class T>
uint64_t Bits(T v) {
  uint64_t out = 0;
  std::memcpy(&out, &v, sizeof v);
  return out;
}

struct FieldCase {
  const char* name;
  size_t offset;
  size_t width;
  uint64_t read;
};

// A field passes when the value read through the record type equals the little-endian bytes at its
// stated offset and width. A wrong offset, width or padding fails, reported with the field's name
// and offset.
void ExpectFields(const std::vector<uint8_t>& bytes, const std::vector<FieldCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(c.read, LittleEndian(bytes, c.offset, c.width)) << c.name << " at " << c.offset;
}

TEST(Records, CardDataFamily) {
  // Sized to hold both records, though each is read from byte 0: the same bytes are seen through
  // the two layouts.
  const auto b = Pattern(sizeof(TCardData) + sizeof(TTimeIntervalData));
  const auto card = RecordAt<TCardData>(b, 0);
  ExpectFields(b, {{"CardNo", 0, 8, Bits(card.CardNo)},
                   {"PinCode", 8, 8, Bits(card.PinCode)},
                   {"AccLevNo", 16, 4, Bits(card.AccLevNo)},
                   {"PassID", 24, 4, Bits(card.PassID)},
                   {"NoAPB", 28, 2, Bits(card.NoAPB)},
                   {"BeginYear", 36, 2, Bits(card.BeginYear)},
                   {"EndYear", 42, 2, Bits(card.EndYear)}});
  TTimeIntervalData tb;
  std::memcpy(&tb, b.data(), sizeof tb);
  ExpectFields(b, {{"ActiveDays", 4, 4, Bits(tb.ActiveDays)},
                   {"BeginMinute", 8, 2, Bits(tb.BeginMinute)},
                   {"IAUsed", 34, 2, Bits(tb.IAUsed)}});
}

TEST(Records, OptionRecordsWithUnalignedWideFields) {
  const auto b = Pattern(256);
  const auto opt = RecordAt<TQMDeviceOpt>(b, 0);
  ExpectFields(b, {{"BaseType", 16, 2, Bits(opt.BaseType)},
                   {"MaxCardCount", 18, 4, Bits(opt.MaxCardCount)},
                   {"MaxCardTmCount", 22, 4, Bits(opt.MaxCardTmCount)},
                   {"QMNetAddr", 34, 2, Bits(opt.QMNetAddr)},
                   {"EvBufCount", 44, 4, Bits(opt.EvBufCount)},
                   {"UseTMAPB", 60, 2, Bits(opt.UseTMAPB)}});
  const auto group = RecordAt<TOutGroupOpt>(b, 0);
  ExpectFields(b, {{"Outs", 12, 4, Bits(group.Outs)}, {"Addr", 16, 2, Bits(group.Addr)}});
  const auto pin = RecordAt<TPincodeData>(b, 0);
  ExpectFields(b, {{"PinValue", 6, 8, Bits(pin.PinValue)}});
  const auto il = RecordAt<TInterlockData>(b, 0);
  ExpectFields(b, {{"HasCondition", 48, 2, Bits(il.HasCondition)},
                   {"CondFormula", 50, 4, Bits(il.CondFormula)},
                   {"InvertCondition", 54, 2, Bits(il.InvertCondition)}});
  const auto door = RecordAt<TDoorOpt>(b, 0);
  ExpectFields(
      b, {{"DoorType", 44, 2, Bits(door.DoorType)}, {"QMNetAddr", 48, 2, Bits(door.QMNetAddr)}});
  const auto reader = RecordAt<TReaderOpt>(b, 0);
  ExpectFields(b, {{"CardLimit", 44, 2, Bits(reader.CardLimit)},
                   {"ParentDoor", 62, 2, Bits(reader.ParentDoor)}});
}

TEST(Records, SecondAndThirdGenerationControllerOptions) {
  const auto b = Pattern(sizeof(TQMDeviceOpt3));
  const auto v2 = RecordAt<TQMDeviceOpt2>(b, 0);
  const auto v3 = RecordAt<TQMDeviceOpt3>(b, 0);
  // The third generation carries the mask before the address.
  ExpectFields(b, {{"v2.IPAddr", 64, 4, Bits(v2.IPAddr)},
                   {"v2.SubNetMask", 68, 4, Bits(v2.SubNetMask)},
                   {"v3.SubNetMask", 64, 4, Bits(v3.SubNetMask)},
                   {"v3.IPAddr", 68, 4, Bits(v3.IPAddr)},
                   {"v2.CheckBattery", 88, 2, Bits(v2.CheckBattery)}});
}

TEST(Records, ArraysStepByTheRecordSize) {
  // Two interlocks: 112 bytes, the second CondFormula at byte 106.
  auto il = Pattern(2 * sizeof(TInterlockData));
  ASSERT_EQ(il.size(), 112u);
  // With 112 bytes for two records each interlock is 56 bytes, so the second starts at 56 and its
  // CondFormula at 56 + 50 = 106.
  EXPECT_EQ(Bits(RecordAt<TInterlockData>(il, 1).CondFormula), LittleEndian(il, 106, 4));
  // Three controller options: 186 bytes, the second QMNetAddr at 96 and the
  // third at 158.
  auto qm = Pattern(3 * sizeof(TQMDeviceOpt));
  ASSERT_EQ(qm.size(), 186u);
  // With 186 bytes for three records each option is 62 bytes, so QMNetAddr, at 34 in a record,
  // lands at 62 + 34 = 96 and 124 + 34 = 158.
  EXPECT_EQ(Bits(RecordAt<TQMDeviceOpt>(qm, 1).QMNetAddr), LittleEndian(qm, 96, 2));
  EXPECT_EQ(Bits(RecordAt<TQMDeviceOpt>(qm, 2).QMNetAddr), LittleEndian(qm, 158, 2));
}

// Pins the numbers of a few enumerators, so a renumbering of any of them fails here.
TEST(Enumerations, SpotValues) {
  EXPECT_EQ(tpZR6, 19);
  EXPECT_EQ(tpTurnstation, 22);
  EXPECT_EQ(pstLockedOpen, 47);
  EXPECT_EQ(tarvo_msg_DrOutArmPINCard1, 99);
  EXPECT_EQ(tarvo_msg_PanAccessPermittedWEB, 62);
  EXPECT_EQ(cmdlist_FinishedOK, 6);
  EXPECT_EQ(vxpQNUDP, 2);
}

}  // namespace
