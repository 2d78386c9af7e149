/*
 * Pins down frame protection: how a link key comes from a packed password, how data frames are
 * padded, sealed with a nonce and checked on receipt, and how discovery requests are protected.
 * Expected bytes come from hand-worked vectors, so any change to the wire form fails here. Data
 * frames keep a 17-byte header. Check works in place: on success bytes 1..8 hold the nonce, bytes
 * 9..16 hold the check block and bytes from 17 on match the plain frame. On failure the bytes are
 * left untouched.
 */
#include "driver/qnframe/protection.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "driver/base/settings.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection_constants.h"
#include "driver/qnlink/tcp_clients.h"
#include "hex_bytes.h"
#include "qn_wire.h"

namespace {

using kavrin::qnlink::DeriveFrameKey;
using kavrin::qnlink::FrameCipher;
using kavrin::qnlink::FrameKey;
using kavrin::qnlink::MakeNonce;
using kavrin::qnlink::Nonce;
using kavrin::qnlink::PadDataFrame;

using kavrin::qnlink::kFactoryPass;  // "bimqaroz"
using testsupport::PackedPass;

// Worked out by hand from the frame rules with an independent DES (the
// openssl command line), not with this code: password "tarvo-42", nonce
// (0x12345678, 0x0ABCDEF0), a plain poll acknowledging nothing, CmdNo 129,
// MMAddr 0 (network 1).
const char* const kPinnedPoll =
    "00 a4 ea 06 30 34 f5 fb 86 49 52 84 22 04 d1 8e 10 ec 41 f7 86 31 32 db 4e";
// An answer under the default password, nonce (0x7FFFFFFF, 1): CmdResult 1,
// MsgId 7, one controller message 91 05 81, CmdNo 129, MAC 00 11 … 55,
// status block 01 … 18. 64 bytes, sent unpadded.
const char* const kPinnedAnswer =
    "00 c7 0b f4 5f 67 60 72 02 6c a0 d5 b5 83 99 0d 40 ce d5 46 38 d3 5a c2 51 20 12 0f 81 e5 75 "
    "03 96 cb 6f b7 30 1a ae 39 cc cc 4c bb 26 5d 53 47 d6 95 07 00 0c 77 ed 9e 93 8f e1 7e c3 a0 "
    "14 1e";
// A type 20 discovery request for sub-network word 0x0102 under "tarvo-42".
const char* const kPinnedDiscovery = "14 4a da 69 a1 db 7c 78 3b 9a 88 cd 9c 81 7b d3 cf";

// Builds the unpadded 23-byte poll (CmdNo 129, network 1, no data) that several tests use as
// plaintext.
std::vector<std::uint8_t> PlainPoll() {
  kavrin::qnlink::RequestHeader h;
  h.cmd_no = 129;
  h.mm_addr = kavrin::qnlink::QnMmAddr(1);
  return kavrin::qnlink::EncodeRequest(h, {});
}

// The factory password, checked against itself, gives a key equal to its own eight packed bytes,
// with no shift applied.
TEST(FrameKey, DefaultPasswordIsUsedAsItIs) {
  const FrameKey key = DeriveFrameKey(kFactoryPass, kFactoryPass);
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), HexBytes("62 69 6D 71 61 72 6F 7A"));
}

// A password that differs from the default given as second argument has each byte shifted left by
// one, which drops bit 7.
TEST(FrameKey, OtherPasswordsAreShiftedLeftPerByte) {
  const FrameKey key = DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass);
  // 't' 0x74 → 0xE8, 'a' 0x61 → 0xC2, …, '2' 0x32 → 0x64.
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), HexBytes("E8 C2 E4 EC DE 5A 68 64"));
}

// Because the shift discards bit 7 of every byte, flipping any one top bit of a non-default
// password yields the same key; the loop checks each of the eight bytes.
TEST(FrameKey, TopBitsDoNotCountExceptForTheDefault) {
  const std::uint64_t pass = PackedPass("tarvo-42");
  for (int byte = 0; byte < 8; ++byte) {
    const std::uint64_t top = std::uint64_t{0x80} << (8 * byte);
    EXPECT_EQ(DeriveFrameKey(pass, kFactoryPass), DeriveFrameKey(pass ^ top, kFactoryPass)) << byte;
  }
  // Other bits matter.
  EXPECT_NE(DeriveFrameKey(pass, kFactoryPass), DeriveFrameKey(pass ^ 0x40, kFactoryPass));
  // The default password is not shifted, so its top-bit twin gives another key.
  EXPECT_NE(DeriveFrameKey(kFactoryPass, kFactoryPass),
            DeriveFrameKey(kFactoryPass ^ 0x80, kFactoryPass));
}

// LinkFrameKey compares against the DefaultPass setting, so a password equal to the current
// default is used unshifted; the saved settings are put back right after the call so later tests
// see the original.
TEST(FrameKey, ComparesWithTheDefaultPassSetting) {
  auto settings = kavrin::CurrentSettings();
  const auto saved = settings;
  settings.DefaultPass = PackedPass("tarvo-42");
  kavrin::ReplaceSettingsForTesting(settings);
  const FrameKey key = kavrin::LinkFrameKey(PackedPass("tarvo-42"));
  kavrin::ReplaceSettingsForTesting(saved);
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), HexBytes("74 61 72 76 6F 2D 34 32"));
  EXPECT_EQ(kavrin::LinkFrameKey(saved.DefaultPass),
            DeriveFrameKey(saved.DefaultPass, saved.DefaultPass));
}

// Frames grow to 17 + 8k bytes, e.g. 18 → 25 and 26 → 33, and the fill repeats the payload from
// its first byte. An 18-byte frame with payload {17} therefore gains seven more 17s.
TEST(Padding, RepeatsLeadingPayloadBytes) {
  struct Case {
    std::size_t size;
    std::size_t padded;
  };
  for (const Case c : {Case{17, 17}, Case{18, 25}, Case{23, 25}, Case{24, 25}, Case{25, 25},
                       Case{26, 33}, Case{33, 33}, Case{34, 41}}) {
    std::vector<std::uint8_t> frame(c.size);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    PadDataFrame(frame);
    ASSERT_EQ(frame.size(), c.padded) << c.size;
    // PaddedFrameSize must predict the size PadDataFrame produces.
    EXPECT_EQ(kavrin::qnlink::PaddedFrameSize(c.size), c.padded);
    // At size 17 the payload is empty, but then padded − size is also 0, so the modulo below never
    // runs with a zero divisor.
    const std::size_t payload = c.size - 17;
    for (std::size_t k = 0; k < c.padded - c.size; ++k)
      EXPECT_EQ(frame[c.size + k], 17 + k % payload) << c.size << " pad byte " << k;
  }
  // A frame shorter than the 17-byte header is rejected with std::invalid_argument.
  std::vector<std::uint8_t> short_frame(16);
  EXPECT_THROW(PadDataFrame(short_frame), std::invalid_argument);
}

// The poll's 6-byte payload is followed by two fill bytes that repeat its first two bytes,
// bringing it to 25.
TEST(Padding, PlainPollBecomesTwentyFiveBytes) {
  auto poll = PlainPoll();
  ASSERT_EQ(poll.size(), 23u);
  PadDataFrame(poll);
  EXPECT_EQ(poll, HexBytes("00 00000000 00000000 00000000 00000000 FF 00 0000 81 00 FF 00"));
  // A 25-byte request (two data bytes) needs none.
  kavrin::qnlink::RequestHeader h;
  const std::vector<std::uint8_t> data = {0, 0};
  auto request = kavrin::qnlink::EncodeRequest(h, data);
  const auto before = request;
  PadDataFrame(request);
  EXPECT_EQ(request, before);
}

// Protect pads, writes the nonce and seals, matching the hand-worked bytes. Check then yields the
// padded poll with the nonce at 1..8 and the check block at 9..16, and byte 0 keeps its value.
TEST(DataFrame, PinnedPollRequest) {
  const FrameCipher cipher(DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass));
  const auto sent = cipher.Protect(PlainPoll(), MakeNonce(0x12345678, 0x0ABCDEF0));
  EXPECT_EQ(HexText(sent), HexText(HexBytes(kPinnedPoll)));

  auto received = HexBytes(kPinnedPoll);
  ASSERT_TRUE(cipher.Check(received));
  auto expected = PlainPoll();
  PadDataFrame(expected);
  const Nonce nonce = MakeNonce(0x12345678, 0x0ABCDEF0);
  std::copy(nonce.begin(), nonce.end(), expected.begin() + 1);
  std::copy(kavrin::qnlink::kCheckBlock.begin(), kavrin::qnlink::kCheckBlock.end(),
            expected.begin() + 9);
  EXPECT_EQ(received, expected);
}

// An answer whose length needs no padding is sealed directly, and after Check its payload from
// byte 17 on reads back unchanged.
TEST(DataFrame, PinnedUnpaddedAnswer) {
  const FrameCipher cipher(DeriveFrameKey(kFactoryPass, kFactoryPass));
  kavrin::qnlink::AnswerHeader h;
  h.cmd_result = 1;
  h.msg_id = 7;
  h.msg_count = 1;
  h.cmd_no = 129;
  h.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  for (std::size_t i = 0; i < h.status.bytes.size(); ++i)
    h.status.bytes[i] = static_cast<std::uint8_t>(i + 1);
  const std::vector<std::uint8_t> message = {0x91, 0x05, 0x81};
  auto frame = kavrin::qnlink::EncodeAnswer(h, {}, message, {});
  const auto plain = frame;
  cipher.Seal(frame, MakeNonce(0x7FFFFFFF, 1));
  EXPECT_EQ(HexText(frame), HexText(HexBytes(kPinnedAnswer)));

  ASSERT_TRUE(cipher.Check(frame));
  EXPECT_TRUE(std::equal(frame.begin() + 17, frame.end(), plain.begin() + 17));
}

// Sweeps lengths 17 to 120, covering every payload remainder modulo 8, each with its own nonce.
// Seal must alter any frame that has payload, and Check must restore the payload and leave the
// nonce in bytes 1..8.
TEST(DataFrame, RoundTripsAtEveryLength) {
  const FrameCipher cipher(DeriveFrameKey(PackedPass("k3y"), kFactoryPass));
  for (std::size_t n = 17; n <= 120; ++n) {
    std::vector<std::uint8_t> frame(n);
    for (std::size_t i = 17; i < n; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + n);
    const Nonce nonce = MakeNonce(static_cast<std::uint32_t>(n * 0x01000193u), 0x7FFFFFFFu - n);
    auto sealed = frame;
    cipher.Seal(sealed, nonce);
    if (n > 17) {
      EXPECT_NE(sealed, frame) << n;
    }
    ASSERT_TRUE(cipher.Check(sealed)) << n;
    EXPECT_TRUE(std::equal(sealed.begin() + 17, sealed.end(), frame.begin() + 17)) << n;
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin() + 1)) << n;
  }
}

// A wrong key makes Check fail without writing to the frame, and a 16-byte frame, shorter than the
// header, also fails.
TEST(DataFrame, WrongKeyOrShortFrameFailsAndLeavesBytes) {
  const FrameCipher right(DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass));
  const FrameCipher wrong(DeriveFrameKey(PackedPass("tarvo-43"), kFactoryPass));
  auto frame = HexBytes(kPinnedPoll);
  const auto before = frame;
  EXPECT_FALSE(wrong.Check(frame));
  EXPECT_EQ(frame, before);
  std::vector<std::uint8_t> sixteen(before.begin(), before.begin() + 16);
  EXPECT_FALSE(right.Check(sixteen));
  // Header intact, payload damaged: still passes the check (there is no
  // payload checksum), and only the damaged byte differs.
  frame[20] ^= 0x01;
  ASSERT_TRUE(right.Check(frame));
  auto good = before;
  ASSERT_TRUE(right.Check(good));
  // After both frames are restored, only index 20 may differ between the damaged frame and the
  // good one.
  for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i] != good[i], i == 20) << i;
}

// OpenHeader recovers the nonce from the 17 header bytes alone. RestoreFrame with that nonce must
// then give the same bytes as Check on the whole frame.
TEST(DataFrame, OpenHeaderThenUnmaskEqualsCheck) {
  const FrameCipher cipher(DeriveFrameKey(kFactoryPass, kFactoryPass));
  auto whole = HexBytes(kPinnedAnswer);
  const auto nonce = cipher.OpenHeader(std::span(whole).first(17));
  ASSERT_TRUE(nonce);
  EXPECT_EQ(*nonce, MakeNonce(0x7FFFFFFF, 1));
  auto restored = whole;
  FrameCipher::RestoreFrame(restored, *nonce);
  ASSERT_TRUE(cipher.Check(whole));
  EXPECT_EQ(restored, whole);
}

// The NonceSource overload must draw exactly once per frame and give the same bytes as the fixed
// nonce.
TEST(DataFrame, NonceSourceIsInjected) {
  const FrameCipher cipher(DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass));
  int draws = 0;
  const kavrin::qnlink::NonceSource source = [&] {
    ++draws;
    return MakeNonce(0x12345678, 0x0ABCDEF0);
  };
  EXPECT_EQ(HexText(cipher.Protect(PlainPoll(), source)), HexText(HexBytes(kPinnedPoll)));
  EXPECT_EQ(draws, 1);
}

// MakeNonce stores each argument little-endian with its top bit cleared, so 0xFFFFFFFF becomes FF
// FF FF 7F and 0x80000001 becomes 01 00 00 00.
TEST(Nonce, KeepsTwoThirtyOneBitNumbers) {
  EXPECT_EQ(MakeNonce(0xFFFFFFFF, 0x80000001), (Nonce{0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0, 0, 0}));
  std::set<Nonce> seen;
  for (int i = 0; i < 64; ++i) {
    const Nonce n = kavrin::qnlink::DrawSystemNonce();
    EXPECT_LT(n[3], 0x80);
    EXPECT_LT(n[7], 0x80);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 64u);  // 62 random bits each: a repeat means a broken source
}

// ProtectDiscovery takes an 11-byte request to 17 bytes. CheckDiscovery restores it in place: type
// byte 20 stays, the check block fills bytes 1..8, and the two sub-network bytes are followed by
// zeros rather than repeated payload.
TEST(Discovery, PinnedRequestAndRoundTrip) {
  const FrameCipher cipher(DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass));
  const std::vector<std::uint8_t> request = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01};
  const auto sent = cipher.ProtectDiscovery(request);
  EXPECT_EQ(HexText(sent), HexText(HexBytes(kPinnedDiscovery)));

  auto received = sent;
  ASSERT_TRUE(cipher.CheckDiscovery(received));
  EXPECT_EQ(received[0], 20);
  EXPECT_TRUE(std::equal(kavrin::qnlink::kCheckBlock.begin(), kavrin::qnlink::kCheckBlock.end(),
                         received.begin() + 1));
  EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + 9, received.end()),
            (std::vector<std::uint8_t>{0x02, 0x01, 0, 0, 0, 0, 0, 0}));
}

// Discovery frames are one type byte plus whole 8-byte blocks: inputs of 1 and 9 bytes give 9, and
// 10 bytes give 17. CheckDiscovery fails on another key without touching the bytes, and also fails
// on a ragged length or a single byte.
TEST(Discovery, SizesAndKeysAreChecked) {
  const FrameCipher cipher(DeriveFrameKey(PackedPass("tarvo-42"), kFactoryPass));
  const FrameCipher other(DeriveFrameKey(kFactoryPass, kFactoryPass));
  EXPECT_EQ(cipher.ProtectDiscovery({2}).size(), 9u);
  EXPECT_EQ(cipher.ProtectDiscovery(std::vector<std::uint8_t>(9, 2)).size(), 9u);
  EXPECT_EQ(cipher.ProtectDiscovery(std::vector<std::uint8_t>(10, 8)).size(), 17u);

  auto sent = cipher.ProtectDiscovery(std::vector<std::uint8_t>(17, 2));
  auto copy = sent;
  EXPECT_FALSE(other.CheckDiscovery(copy));
  EXPECT_EQ(copy, sent);
  auto ragged = sent;
  ragged.push_back(0);
  EXPECT_FALSE(cipher.CheckDiscovery(ragged));
  std::vector<std::uint8_t> tiny = {3};
  EXPECT_FALSE(cipher.CheckDiscovery(tiny));
  EXPECT_TRUE(cipher.CheckDiscovery(sent));
}

// Spot-checks kMixingTable against the closed form below. For example, at index 256 the 151·i term
// vanishes mod 256 and the i >> 8 term adds 37, giving 37 + 89 = 126.
TEST(MixingTable, HoldsTheAgreedBytes) {
  const auto& t = kavrin::qnlink::kMixingTable;
  // (151 i + 37 (i >> 8) + 89) mod 256, worked out by hand for a few places.
  EXPECT_EQ(t[0], 89);
  EXPECT_EQ(t[1], 240);
  EXPECT_EQ(t[255], 194);
  EXPECT_EQ(t[256], 126);
  EXPECT_EQ(t[1023], 49);
}

}  // namespace
