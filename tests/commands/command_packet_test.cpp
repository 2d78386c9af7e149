/*
 * Tests the packet layer: PacketBuilder's headers (start byte 0x91, two zero bytes, a flags byte,
 * the command code and two address bytes), its masking of data to seven bits with collected high
 * bits, and the catalogue length check made by Finish. The readers of finished or raw strings are
 * tested as well: CommandCodeOf, TargetAddressOf, IsShortBroadcast, CommandStringFault,
 * ExtendedSubcodeOf, SplitPackedCommands and RefreshSetDateTime. The raw strings for the readers
 * sit in exactly sized heap blocks, so any read past their end is caught.
 */
#include "driver/command/command_packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "driver/command/command_builders.h"
#include "hex_bytes.h"

namespace {

using namespace kavrin::command;
using tarvo::CivilTime;

TEST(CommandPacket, HeaderForms) {
  EXPECT_EQ(HexText(PacketBuilder(Code::kReset, 5).Finish()), "91 00 00 00 11 00 05");
  // A broadcast keeps both address bytes as 7F 7F and sets 02 in byte 3.
  EXPECT_EQ(HexText(PacketBuilder(Code::kReset, kBroadcastAddress).Finish()),
            "91 00 00 02 11 7F 7F");
  // Address bytes: high 7 bits are address >> 8.
  EXPECT_EQ(HexText(PacketBuilder(Code::kReset, 0x0305).Finish()), "91 00 00 00 11 03 05");
  // The short broadcast form has no address bytes: the data byte follows the code directly.
  EXPECT_EQ(HexText(PacketBuilder::ShortBroadcast(Code::kSetBaudRate).Put(2).Finish()),
            "91 00 00 02 25 02");
  // The extended command picks its header from the sub-code.
  EXPECT_EQ(HexText(PacketBuilder::Extended(7, 0x45).Finish()), "91 00 00 00 47 00 45 07");
  // Sub-code 7 keeps address 0x45 whole; template sub-code 4 sends 0x45 & 0x3F = 0x05, and a
  // broadcast becomes 0x3F.
  EXPECT_EQ(HexText(PacketBuilder::Extended(4, 0x45).Finish()), "91 00 00 00 47 00 05 04");
  EXPECT_EQ(HexText(PacketBuilder::Extended(4, kBroadcastAddress).Finish()),
            "91 00 00 00 47 00 3F 04");
}

TEST(CommandPacket, SplitHelpers) {
  Collector c;
  PacketBuilder p(Code::kDeleteAccessLevel, 1);
  // Put14 writes the low 7 bits and then the next 7, so 0x3FFF becomes 7F 7F.
  p.Put14(0x3FFF);
  EXPECT_EQ(HexText(p.Finish()), "91 00 00 00 09 00 01 7F 7F");
  PacketBuilder q(Code::kHoliday, 1);
  // PutSplit writes v & 0x7F and records bit 7 in collector bit i: 0x80 sets bit 0 and 0xFF sets
  // bit 2, giving collector 05.
  q.PutSplit(0x80, c, 0).PutSplit(0x7F, c, 1).PutSplit(0xFF, c, 2).Put(c);
  EXPECT_EQ(HexText(q.Finish()), "91 00 00 00 0E 00 01 00 7F 7F 05");
}

TEST(CommandPacket, EveryByteAfterTheStartIsMaskedWhenFinished) {
  PacketBuilder p(Code::kOutputByFormula, 1);
  for (unsigned v : {0x80u, 0xFFu, 0x1C5u, 0x7Fu, 0x100u, 0xABu}) p.Put(v);
  // Each value keeps only its low 7 bits: 0x1C5 gives 45, 0x100 gives 00 and 0xAB gives 2B.
  EXPECT_EQ(HexText(p.Finish()), "91 00 00 00 19 00 01 00 7F 45 7F 00 2B");
}

// The template form of the extended command is masked like every other
// command: a data byte with bit 7 set would look like a frame start.
TEST(CommandPacket, ExtendedTemplateDataIsMasked) {
  for (const uint8_t subcode : {1, 2, 3, 16, 17, 18, 19, 20, 21, 22}) {
    // The first catalogue length listed for the sub-code is the size each template string is
    // filled to.
    const size_t length = CatalogueLengths(Code::kExtended, subcode)[0];
    PacketBuilder p = PacketBuilder::Extended(subcode, 9);
    for (size_t i = 8; i < length; ++i) p.Put(0x80 | (i & 0x7F));
    const CommandString s = p.Finish();
    ASSERT_EQ(s.size(), length);
    EXPECT_EQ(HexText(s.bytes().first(8)),
              HexText(std::vector<uint8_t>{0x91, 0, 0, 0, 0x47, 0, 9, subcode}));
    // Each data byte loses only bit 7, and the eight header bytes come out as built.
    for (size_t i = 8; i < length; ++i) EXPECT_EQ(s[i], i & 0x7F) << int(subcode) << " at " << i;
  }
}

TEST(CommandPacket, LengthsAreCheckedAgainstTheCatalogue) {
  // Finish throws when the length does not match the catalogue, here because of one byte too many.
  EXPECT_THROW(PacketBuilder(Code::kCard, 1).Put(0).Finish(), std::logic_error);
  EXPECT_THROW(PacketBuilder(Code::kReset, 1).Put(0).Finish(), std::logic_error);
  EXPECT_THROW(PacketBuilder::Extended(5, 1).Finish(), std::logic_error);
  // 13 is no sub-code; 128 is no command code.
  EXPECT_THROW(PacketBuilder::Extended(13, 1).Finish(), std::logic_error);
  EXPECT_THROW(PacketBuilder(static_cast<Code>(128), 1).Finish(), std::logic_error);
  // Zeros throws as soon as the string would pass kMaxCommandLength, before Finish is called.
  EXPECT_THROW(PacketBuilder(Code::kCard, 1).Zeros(kMaxCommandLength), std::logic_error);

  // The clock command is catalogued at 14 bytes addressed and 12 as a broadcast, and 13 matches
  // neither.
  EXPECT_TRUE(IsCatalogueLength(Code::kSetDateTime, 0, 14));
  EXPECT_TRUE(IsCatalogueLength(Code::kSetDateTime, 0, 12));
  EXPECT_FALSE(IsCatalogueLength(Code::kSetDateTime, 0, 13));
  EXPECT_TRUE(IsCatalogueLength(Code::kControllerExtraOptions, 0, 22));
  EXPECT_TRUE(IsCatalogueLength(Code::kExtended, 19, kMaxCommandLength));
  // Code 1 has no catalogue entry, so its list of lengths is empty.
  EXPECT_TRUE(CatalogueLengths(static_cast<Code>(1), 0).empty());
}

// Readers of strings look only at bytes the string has. The strings sit in
// exactly sized heap blocks so that the address sanitizer sees any overread.
std::unique_ptr<uint8_t[]> Exact(std::initializer_list<uint8_t> bytes) {
  auto block = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

TEST(CommandInspection, ShortStringsAreReadWithinTheirLength) {
  const auto baud = Exact({0x91, 0, 0, 0x02, 37, 2});  // broadcast baud rate: no address bytes
  const std::span<const uint8_t> baud_span(baud.get(), 6);
  EXPECT_EQ(CommandCodeOf(baud_span), 37);
  // The flag in byte 3 makes a 6-byte string report kBroadcastAddress even though it has no
  // address bytes.
  EXPECT_EQ(TargetAddressOf(baud_span), kBroadcastAddress);
  EXPECT_TRUE(IsShortBroadcast(baud_span));

  const auto stub = Exact({0x91, 0, 0, 0, 17});  // too short for an address
  const std::span<const uint8_t> stub_span(stub.get(), 5);
  // Five bytes reach the code at byte 4 but not the address.
  EXPECT_EQ(CommandCodeOf(stub_span), 17);
  EXPECT_EQ(TargetAddressOf(stub_span), std::nullopt);
  EXPECT_FALSE(IsShortBroadcast(stub_span));

  const auto shorter = Exact({0x91, 0, 0, 0x02});
  // Four bytes do not reach the code, so both readers give nullopt.
  EXPECT_EQ(CommandCodeOf({shorter.get(), 4}), std::nullopt);
  EXPECT_EQ(TargetAddressOf({shorter.get(), 4}), std::nullopt);
  EXPECT_EQ(CommandCodeOf({}), std::nullopt);
  EXPECT_EQ(TargetAddressOf({}), std::nullopt);

  const auto not_a_command = Exact({0x11, 0, 0, 0, 17, 0, 5});
  // A string whose first byte is not 0x91 has no target.
  EXPECT_EQ(TargetAddressOf({not_a_command.get(), 7}), std::nullopt);

  const CivilTime now{2025, 1, 1, 0, 0, 0};
  // Each prefix of 0 to 6 bytes of a broadcast clock string is too short to refresh.
  for (size_t n = 0; n <= 6; ++n) {
    auto s = Exact({0x91, 0, 0, 0x02, 15, 0});
    EXPECT_FALSE(RefreshSetDateTime({s.get(), n}, now)) << n;
  }
}

TEST(CommandInspection, TargetsOfBuiltCommands) {
  const CivilTime t{2025, 1, 1, 0, 0, 0};
  EXPECT_EQ(TargetAddressOf(BuildSetDateTime(kBroadcastAddress, t)), kBroadcastAddress);
  EXPECT_TRUE(IsShortBroadcast(BuildSetDateTime(kBroadcastAddress, t)));
  EXPECT_EQ(TargetAddressOf(BuildSetDateTime(17, t)), 17);
  EXPECT_FALSE(IsShortBroadcast(BuildSetDateTime(17, t)));
  EXPECT_EQ(TargetAddressOf(BuildReset(kBroadcastAddress)), kBroadcastAddress);
  // The broadcast reset keeps its address bytes, so it is not a short broadcast.
  EXPECT_FALSE(IsShortBroadcast(BuildReset(kBroadcastAddress)));
  EXPECT_EQ(TargetAddressOf(BuildZoneControlType10(40, 1, 1, 0)), 40);
  // The network-controller partition command targets address 0.
  EXPECT_EQ(TargetAddressOf(BuildNetworkPartitionControl(true, 1)), 0);
}

TEST(CommandInspection, BuiltCommandsHaveNoFault) {
  const CivilTime t{2025, 3, 9, 10, 20, 30};
  const CommandString built[] = {
      BuildReset(1),
      BuildReset(kBroadcastAddress),
      BuildSetDateTime(kBroadcastAddress, t),
      BuildSetDateTime(63, t),
      BuildSetBaudRate(kBroadcastAddress, 9600),
      BuildPassageControl(5, 2, 3),
      BuildConfirmPassage(5, 3, true, 0x123456789ABCull, true),
      BuildZoneControlType10(40, 300, 1, 5),
      BuildNetworkPartitionControl(true, 0xDEADBEEF),
      BuildQueryZoneStates(kBroadcastAddress),
      BuildResetPersonCounters(9, 0),
  };
  for (const auto& c : built) EXPECT_EQ(CommandStringFault(c), "") << HexText(c);
  // ExtendedSubcodeOf reads byte 7 of command 71 (0x47) and gives nullopt for any other code.
  EXPECT_EQ(ExtendedSubcodeOf(BuildQueryZoneStates(3)), 0);
  EXPECT_EQ(ExtendedSubcodeOf(BuildZoneControlType10(3, 1, 1, 0)), 20);
  EXPECT_EQ(ExtendedSubcodeOf(BuildReset(3)), std::nullopt);
}

TEST(CommandInspection, FaultsOfMalformedStrings) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* fault;
  };
  // Command 17 accepts only addresses 1 to 63; 0x7F7F, read as 32639, is the broadcast address and
  // needs the flag in byte 3.
  const Case cases[] = {
      {{}, "not a command string (0 bytes)"},
      {{0x11, 0, 0, 0, 17, 0, 1}, "not a command string (7 bytes)"},
      {{0x91, 1, 0, 0, 17, 0, 1}, "bytes 1 and 2 are not zero"},
      {{0x91, 0, 0, 0, 17, 0, 0x81}, "byte 6 has bit 7 set"},
      {{0x91, 0, 0, 0, 17, 0, 1, 0}, "command 17 with 8 bytes"},
      {{0x91, 0, 0, 0, 71, 0, 1, 99}, "command 71.99 with 8 bytes"},
      {{0x91, 0, 0, 0, 17, 0x7F, 0x7F}, "command 17: broadcast flag clear for address 32639"},
      {{0x91, 0, 0, 2, 17, 0, 5}, "command 17: broadcast flag set for address 5"},
      {{0x91, 0, 0, 0, 17, 0, 0}, "command 17 for address 0"},
      {{0x91, 0, 0, 0, 17, 0, 64}, "command 17 for address 64"},
      {{0x91, 0, 0, 0, 17, 1, 1}, "command 17 for address 257"},
      {{0x91, 0, 0, 0, 71, 1, 1, 4}, "command 71.4 breaks its fixed template"},
      // The short broadcast forms' lengths without the flag: an addressed
      // clock of 12 bytes would end before its month and year.
      {{0x91, 0, 0, 0, 15, 0, 1, 0, 0, 12, 2, 9}, "command 15 with 12 bytes has no broadcast flag"},
      {{0x91, 0, 0, 0, 37, 2}, "command 37 with 6 bytes has no broadcast flag"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandStringFault(c.bytes), c.fault) << HexText(c.bytes);
}

TEST(CommandInspection, SplitsPackedStrings) {
  std::vector<uint8_t> packed{0x05, 0x06};
  BuildReset(1).AppendTo(packed);
  BuildPassageControl(2, 1, 0).AppendTo(packed);
  BuildSetBaudRate(kBroadcastAddress, 9600).AppendTo(packed);
  // The two leading bytes before the first 0x91 are counted as stray, and each string is cut where
  // the next 0x91 starts.
  const auto cut = SplitPackedCommands(packed);
  EXPECT_EQ(cut.stray, 2u);
  ASSERT_EQ(cut.strings.size(), 3u);
  EXPECT_EQ(HexText(cut.strings[0]), "91 00 00 00 11 00 01");
  EXPECT_EQ(HexText(cut.strings[1]), "91 00 00 00 1F 00 02 00 00 00");
  EXPECT_EQ(HexText(cut.strings[2]), "91 00 00 02 25 02");
  EXPECT_TRUE(SplitPackedCommands({}).strings.empty());
}

TEST(CommandString, AppendsIntoACallersBuffer) {
  std::vector<uint8_t> buffer{0xEE};
  const CommandString a = BuildReset(1);
  const CommandString b = BuildSetBaudRate(kBroadcastAddress, 9600);
  // AppendTo returns the offset where the string begins: 1 after the seed byte, then 8 after the
  // 7-byte reset.
  EXPECT_EQ(a.AppendTo(buffer), 1u);
  EXPECT_EQ(b.AppendTo(buffer), 8u);
  EXPECT_EQ(HexText(buffer), "EE 91 00 00 00 11 00 01 91 00 00 02 25 02");
  // An empty string appends nothing and reports the current end, 14.
  EXPECT_EQ(CommandString().AppendTo(buffer), 14u);
  EXPECT_EQ(buffer.size(), 14u);
  EXPECT_TRUE(a == BuildReset(1));
  EXPECT_FALSE(a == BuildReset(2));
}

}  // namespace
