/*
 * Drives DiscoveryCore, a socket-free discovery state machine, by calling Start, Step, Receive,
 * QueueDirected and RepeatUdpMode with explicit millisecond times and inspecting the
 * DiscoveryActions they fill or return. A search begins with Start, which emits the first request
 * at once. A later Step takes the search up and opens the answer window, and answers count only
 * inside that window. An answer must open under the default key or the key that was current at
 * Start. Requests are compared byte for byte after the test cipher opens them, and directed
 * datagrams and UDP-mode passes are checked for order and timing.
 */
#include "driver/qnlink/discovery_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "qn_wire.h"
#include "tarvo/ipv4.h"

namespace {

using kavrin::qnlink::DiscoveryActions;
using kavrin::qnlink::DiscoveryConfig;
using kavrin::qnlink::DiscoveryCore;
using kavrin::qnlink::DiscoveryReceipt;
using kavrin::qnlink::DiscoverySend;
using kavrin::qnlink::FrameCipher;
using kavrin::qnlink::QmeDiscoveryAnswer;
using kavrin::qnlink::QnDiscoveryAnswer;
using kavrin::qnlink::SearchKind;
using kavrin::qnlink::SearchRequest;
using testsupport::CipherFor;
using testsupport::FrameKeyFor;
using testsupport::PackedPass;

// Dereferences the optional unchecked, so only literals known to parse may be passed.
std::uint32_t Ip(const char* text) { return *tarvo::ParseIPv4(text); }

const std::uint32_t kTarget = Ip("127.0.51.255");

// One broadcast target and the default frame key; tests that need another key call SetKey
// afterwards.
DiscoveryCore MakeCore() {
  DiscoveryConfig config;
  config.broadcast_targets = {kTarget};
  config.default_key = FrameKeyFor();
  return DiscoveryCore(config);
}

QnDiscoveryAnswer SampleQn() {
  QnDiscoveryAnswer a;
  a.ip = Ip("127.0.51.1");
  a.mac = 0x0000554433221100;
  a.mask = Ip("255.255.255.0");
  a.gateway = Ip("127.0.51.254");
  a.net_addr = 3;
  a.version = 0x020A;
  a.hw_type = 2;
  a.client_ip = Ip("127.0.51.100");
  return a;
}

// An answer as a controller seals it.
std::vector<std::uint8_t> Sealed(const std::vector<std::uint8_t>& plain,
                                 const FrameCipher& cipher = CipherFor()) {
  // The default argument seals with the default-key cipher, which every core from MakeCore
  // accepts.
  return cipher.ProtectDiscovery(plain);
}

// Opens the window of a search started at `at`.
void OpenWindow(DiscoveryCore& core, std::int64_t at, SearchRequest request = {}) {
  // Start alone leaves the window shut; the Step at the same time takes the search up. A failed
  // ASSERT here returns from this helper only, not from the calling test.
  DiscoveryActions out;
  ASSERT_TRUE(core.Start(request, at, out));
  core.Step(at);
  ASSERT_TRUE(core.window_open(at));
}

TEST(DiscoveryCore, RequestsHaveTheirKnownBytes) {
  struct Case {
    const char* name;
    SearchRequest request;
    std::uint32_t to;
    const char* bytes;
  };
  // The hex is the protected wire form, so a change to either the cipher or the request layout
  // breaks these rows; both go to port 4003.
  const Case cases[] = {
      {"network-controller broadcast",
       {SearchKind::kQnBroadcast},
       kTarget,
       "02 5F 0B 0E D0 F9 9C 79 72"},
      {"network-controller query",
       {SearchKind::kQnQuery, false, Ip("127.0.51.1")},
       Ip("127.0.51.1"),
       "02 5F 0B 0E D0 F9 9C 79 72 44 3B 07 7D AF 3B BD AC"},
  };
  for (const auto& c : cases) {
    auto core = MakeCore();
    DiscoveryActions out;
    ASSERT_TRUE(core.Start(c.request, 0, out)) << c.name;
    ASSERT_EQ(out.sends.size(), 1u) << c.name;
    EXPECT_EQ(out.sends[0], (DiscoverySend{HexBytes(c.bytes), c.to, 4003})) << c.name;
    // With only the default key set, no delayed copy is scheduled, so NextDue is empty or not in
    // the future.
    EXPECT_FALSE(core.NextDue() && *core.NextDue() > 0) << c.name << ": no copy is due";
  }
}

TEST(DiscoveryCore, EveryFormHasItsTypeLengthAndPayload) {
  struct Case {
    const char* name;
    SearchRequest request;
    std::uint32_t to;
    const char* plain;
  };
  // The network broadcast is just type 02. The network query adds eight zero bytes, where the
  // check block goes, then the target 7F 00 33 01 and four zero bytes. The Ethernet broadcast of
  // type 0x14 carries port 0x1002 low byte first (02 10). The Ethernet query puts the address
  // after two zero bytes.
  const Case cases[] = {
      {"network-controller broadcast", {SearchKind::kQnBroadcast}, kTarget, "02"},
      {"network-controller query",
       {SearchKind::kQnQuery, false, Ip("127.0.51.1")},
       Ip("127.0.51.1"),
       "02 0000000000000000 7F 00 33 01 00000000"},
      {"Ethernet-controller broadcast",
       {SearchKind::kQmeBroadcast, false, 0, 0x1002},
       kTarget,
       "14 0000000000000000 02 10"},
      {"Ethernet-controller query",
       {SearchKind::kQmeQuery, false, Ip("127.0.51.7")},
       Ip("127.0.51.7"),
       "14 0000000000000000 0000 7F 00 33 07 0000"},
  };
  const auto cipher = CipherFor();
  for (const auto& c : cases) {
    auto core = MakeCore();
    DiscoveryActions out;
    ASSERT_TRUE(core.Start(c.request, 0, out)) << c.name;
    ASSERT_EQ(out.sends.size(), 1u) << c.name;
    EXPECT_EQ(out.sends[0].ip, c.to) << c.name;
    auto bytes = out.sends[0].bytes;
    // After CheckDiscovery succeeds, bytes holds the plain request; the comparison below relies on
    // this.
    ASSERT_TRUE(cipher.CheckDiscovery(bytes)) << c.name;
    auto expected = HexBytes(c.plain);
    // The sent datagram may be longer than the plain form, so expected is padded to its length.
    expected.resize(bytes.size(), 0);  // zero padding
    // The check block is the protection's; compare the rest.
    std::copy(bytes.begin() + 1, bytes.begin() + 9, expected.begin() + 1);
    EXPECT_EQ(bytes, expected) << c.name;
  }
}

// With a non-default key set, Start sends only under the default key. The copy under the current
// key follows 100 ms after take-up: NextDue reads 0 before Step(1000) and 1100 after it, nothing
// goes at 1099, and the 1100 copy goes to the same target with the same plain request.
TEST(DiscoveryCore, AnotherPasswordAddsACopyUnderItsKey100MsLater) {
  const auto other = CipherFor(PackedPass("tarvo-42"));
  const SearchRequest forms[] = {{SearchKind::kQnBroadcast},
                                 {SearchKind::kQnQuery, false, Ip("127.0.51.1")},
                                 {SearchKind::kQmeBroadcast, false, 0, 4096},
                                 {SearchKind::kQmeQuery, false, Ip("127.0.51.2")}};
  for (const auto& form : forms) {
    auto core = MakeCore();
    core.SetKey(other.key());
    DiscoveryActions out;
    ASSERT_TRUE(core.Start(form, 1000, out));
    ASSERT_EQ(out.sends.size(), 1u);
    auto first = out.sends[0].bytes;
    EXPECT_TRUE(CipherFor().CheckDiscovery(first)) << "the first under the default key";
    EXPECT_EQ(core.NextDue(), 0) << "the start waits to be taken up";
    EXPECT_TRUE(core.Step(1000).sends.empty());
    EXPECT_EQ(core.NextDue(), 1100);
    EXPECT_TRUE(core.Step(1099).sends.empty());
    const auto later = core.Step(1100);
    ASSERT_EQ(later.sends.size(), 1u);
    EXPECT_EQ(later.sends[0].ip, out.sends[0].ip);
    auto second = later.sends[0].bytes;
    ASSERT_TRUE(other.CheckDiscovery(second));
    // Both buffers have been opened in place by their own ciphers, so this compares plain
    // requests.
    EXPECT_EQ(second, first) << "the same request under the current key";
  }
}

// SetBroadcastTargets replaces the configured target list, and sends follow the new list's order.
TEST(DiscoveryCore, BroadcastsGoToEveryTarget) {
  auto core = MakeCore();
  core.SetBroadcastTargets({Ip("127.0.52.255"), Ip("127.0.53.255")});
  DiscoveryActions out;
  ASSERT_TRUE(core.Start({SearchKind::kQnBroadcast}, 0, out));
  ASSERT_EQ(out.sends.size(), 2u);
  EXPECT_EQ(out.sends[0].ip, Ip("127.0.52.255"));
  EXPECT_EQ(out.sends[1].ip, Ip("127.0.53.255"));
}

// A second Start before any Step is refused and queues nothing; once Step(10) takes the first
// search up, a new Start is accepted.
TEST(DiscoveryCore, StartIsRefusedUntilTheListenerTakesItUp) {
  auto core = MakeCore();
  DiscoveryActions out;
  ASSERT_TRUE(core.Start({SearchKind::kQnBroadcast}, 0, out));
  DiscoveryActions refused;
  EXPECT_FALSE(core.Start({SearchKind::kQnQuery, false, Ip("127.0.51.1")}, 5, refused));
  EXPECT_TRUE(refused.sends.empty());
  core.Step(10);
  EXPECT_TRUE(core.Start({SearchKind::kQnQuery, false, Ip("127.0.51.1")}, 20, refused));
}

// The window runs from take-up at 1010 to 4010 exclusive, 3000 ms measured from the Step and not
// from the Start. After Step(4010) closes it, nothing is due.
TEST(DiscoveryCore, AnswersCountOnlyInsideTheWindow) {
  auto core = MakeCore();
  const auto answer = Sealed(kavrin::qnlink::EncodeQnAnswer(SampleQn()));
  struct Case {
    const char* name;
    std::int64_t at;
    DiscoveryReceipt receipt;
  };
  // The search starts at 1000 and is taken up at 1010.
  const Case cases[] = {
      {"before any search", 500, DiscoveryReceipt::kOutsideWindow},
      {"at the window's start", 1010, DiscoveryReceipt::kTaken},
      {"just before its end", 4009, DiscoveryReceipt::kTaken},
      {"at its end", 4010, DiscoveryReceipt::kOutsideWindow},
      {"between windows", 5000, DiscoveryReceipt::kOutsideWindow},
  };
  // The cases run in time order; the search is started only when the first case at or after 1000
  // comes up, so "before any search" runs on an idle core.
  bool started = false;
  for (const auto& c : cases) {
    if (!started && c.at >= 1000) {
      DiscoveryActions out;
      ASSERT_TRUE(core.Start({}, 1000, out));
      core.Step(1010);
      started = true;
    }
    auto bytes = answer;
    DiscoveryActions out;
    EXPECT_EQ(core.Receive(bytes, c.at, out), c.receipt) << c.name;
    EXPECT_EQ(out.qn.size(), c.receipt == DiscoveryReceipt::kTaken ? 1u : 0u) << c.name;
  }
  core.Step(4010);
  EXPECT_FALSE(core.window_open(4010));
  EXPECT_EQ(core.NextDue(), std::nullopt);
}

// The first search is automatic and taken up at 0. A non-automatic Start taken up at 2000 restarts
// the window, so an answer at 4500 is still taken even though it falls after 3000, and it carries
// the second start's flag.
TEST(DiscoveryCore, AStartDuringAWindowRestartsIt) {
  auto core = MakeCore();
  OpenWindow(core, 0, {SearchKind::kQnBroadcast, true});
  DiscoveryActions out;
  ASSERT_TRUE(core.Start({SearchKind::kQnBroadcast, false}, 2000, out));
  core.Step(2000);
  auto bytes = Sealed(kavrin::qnlink::EncodeQnAnswer(SampleQn()));
  EXPECT_EQ(core.Receive(bytes, 4500, out), DiscoveryReceipt::kTaken);
  ASSERT_EQ(out.qn.size(), 1u);
  EXPECT_FALSE(out.qn[0].automatic) << "the flag of the latest start";
}

// The core keeps the key current at Start. After OpenWindow the key changes to new_key, yet
// answers sealed with old_key or the default key are taken, while ones sealed with new_key come
// back kUnopened.
TEST(DiscoveryCore, AnswersOpenWithTheDefaultOrTheSearchKey) {
  const auto old_key = CipherFor(PackedPass("old-pass"));
  const auto new_key = CipherFor(PackedPass("new-pass"));
  struct Case {
    const char* name;
    const FrameCipher* sealed_with;
    DiscoveryReceipt receipt;
  };
  const auto factory = CipherFor();
  const Case cases[] = {
      {"default key", &factory, DiscoveryReceipt::kTaken},
      {"key of the search", &old_key, DiscoveryReceipt::kTaken},
      {"key set after the start", &new_key, DiscoveryReceipt::kUnopened},
  };
  for (const auto& c : cases) {
    auto core = MakeCore();
    core.SetKey(old_key.key());
    OpenWindow(core, 0);
    core.SetKey(new_key.key());
    auto bytes = Sealed(kavrin::qnlink::EncodeQnAnswer(SampleQn()), *c.sealed_with);
    DiscoveryActions out;
    EXPECT_EQ(core.Receive(bytes, 50, out), c.receipt) << c.name;
  }
}

// Both answer kinds arriving in one window land in separate lists. Each is tagged with the
// search's automatic flag and equals what was encoded, field for field.
TEST(DiscoveryCore, AnswersCarryTheAutomaticFlagAndTheirFields) {
  for (const bool automatic : {false, true}) {
    auto core = MakeCore();
    OpenWindow(core, 0, {SearchKind::kQnBroadcast, automatic});
    DiscoveryActions out;
    auto qn = Sealed(kavrin::qnlink::EncodeQnAnswer(SampleQn()));
    ASSERT_EQ(core.Receive(qn, 10, out), DiscoveryReceipt::kTaken);
    QmeDiscoveryAnswer qme_answer;
    qme_answer.ip = Ip("127.0.51.9");
    qme_answer.addr = 9;
    auto qme = Sealed(kavrin::qnlink::EncodeQmeAnswer(qme_answer));
    ASSERT_EQ(core.Receive(qme, 10, out), DiscoveryReceipt::kTaken);
    ASSERT_EQ(out.qn.size(), 1u);
    ASSERT_EQ(out.qme.size(), 1u);
    EXPECT_EQ(out.qn[0].answer, SampleQn());
    EXPECT_EQ(out.qn[0].automatic, automatic);
    EXPECT_EQ(out.qme[0].answer, qme_answer);
    EXPECT_EQ(out.qme[0].automatic, automatic);
  }
}

// Sealed answers cut to 33 bytes still open but are reported kShort, each adding one log line. A
// sealed request opens but is kOtherType, with no log line. Unsealed bytes, whether 17 bytes of
// 0xA5 or 3 bytes, do not open at all.
TEST(DiscoveryCore, ShortAndForeignDatagramsAreDropped) {
  const auto qn = kavrin::qnlink::EncodeQnAnswer(SampleQn());
  const auto qme = kavrin::qnlink::EncodeQmeAnswer({});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> plain;
    DiscoveryReceipt receipt;
  };
  const Case cases[] = {
      {"network-controller answer of 33 bytes",
       {qn.begin(), qn.begin() + 33},
       DiscoveryReceipt::kShort},
      {"Ethernet-controller answer of 33 bytes",
       {qme.begin(), qme.begin() + 33},
       DiscoveryReceipt::kShort},
      {"a request", kavrin::qnlink::QnDiscoveryRequest(), DiscoveryReceipt::kOtherType},
  };
  for (const auto& c : cases) {
    auto core = MakeCore();
    OpenWindow(core, 0);
    auto bytes = Sealed(c.plain);
    DiscoveryActions out;
    EXPECT_EQ(core.Receive(bytes, 10, out), c.receipt) << c.name;
    EXPECT_TRUE(out.qn.empty() && out.qme.empty()) << c.name;
    EXPECT_EQ(out.log.size(), c.receipt == DiscoveryReceipt::kShort ? 1u : 0u) << c.name;
  }
  auto core = MakeCore();
  OpenWindow(core, 0);
  std::vector<std::uint8_t> garbage(17, 0xA5);
  DiscoveryActions out;
  EXPECT_EQ(core.Receive(garbage, 10, out), DiscoveryReceipt::kUnopened);
  std::vector<std::uint8_t> tiny(3, 0x03);
  EXPECT_EQ(core.Receive(tiny, 10, out), DiscoveryReceipt::kUnopened);
}

TEST(DiscoveryCore, DirectedDatagramsNeedADottedQuad) {
  struct Case {
    const char* address;
    bool queued;
  };
  // Only a strict dotted quad is accepted. Empty, three-part, out-of-range, name, trailing-space
  // and hex forms are refused with one log line and nothing sent.
  const Case cases[] = {{"127.0.51.1", true},   {"255.255.255.255", true}, {"", false},
                        {"127.0.51", false},    {"127.0.51.256", false},   {"controller-1", false},
                        {"127.0.51.1 ", false}, {"0x7f.0.0.1", false}};
  for (const auto& c : cases) {
    auto core = MakeCore();
    DiscoveryActions out;
    EXPECT_EQ(core.QueueDirected({1, 2, 3}, c.address, out), c.queued) << c.address;
    EXPECT_EQ(out.log.size(), c.queued ? 0u : 1u) << c.address;
    const auto step = core.Step(0);
    if (c.queued) {
      ASSERT_EQ(step.sends.size(), 1u) << c.address;
      // Queued bytes go out on the next Step exactly as given, to port 4003.
      EXPECT_EQ(step.sends[0], (DiscoverySend{{1, 2, 3}, *tarvo::ParseIPv4(c.address), 4003}));
    } else {
      EXPECT_TRUE(step.sends.empty()) << c.address;
    }
  }
}

// Directed datagrams are due at once (NextDue 0), leave together in queue order on a single Step,
// and are not sent again.
TEST(DiscoveryCore, DirectedDatagramsGoOldestFirst) {
  auto core = MakeCore();
  DiscoveryActions out;
  ASSERT_TRUE(core.QueueDirected({1}, "127.0.51.1", out));
  ASSERT_TRUE(core.QueueDirected({2}, "127.0.51.2", out));
  EXPECT_EQ(core.NextDue(), 0);
  const auto step = core.Step(0);
  ASSERT_EQ(step.sends.size(), 2u);
  EXPECT_EQ(step.sends[0].bytes, std::vector<std::uint8_t>{1});
  EXPECT_EQ(step.sends[1].bytes, std::vector<std::uint8_t>{2});
  EXPECT_TRUE(core.Step(1).sends.empty());
}

// While the window is open, Step sends only the search's delayed copy at 100. UDP mode waits until
// the window ends at 3000, then sends three passes 100 ms apart, at 3000, 3100 and 3200. Each pass
// goes to the broadcast target and then to the links given to Step, in order, under the current
// key, with byte 0 equal to 8 and byte 9 equal to 1.
TEST(DiscoveryCore, UdpModeGoesOnThreePassesUnderTheCurrentKey) {
  auto core = MakeCore();
  const auto current = CipherFor(PackedPass("tarvo-42"));
  core.SetKey(current.key());
  OpenWindow(core, 0);
  core.RepeatUdpMode(1);
  const std::uint32_t links[] = {Ip("127.0.51.1"), Ip("127.0.51.2")};
  EXPECT_EQ(core.Step(100, links).sends.size(), 1u)
      << "only the search's copy while a window is open";
  EXPECT_TRUE(core.Step(200, links).sends.empty());
  EXPECT_EQ(core.NextDue(), 3000);
  std::vector<std::int64_t> sent_at;
  // Polling every 10 ms from 3000 to 4000 records exactly the times at which a pass went out.
  for (std::int64_t t = 3000; t < 4000; t += 10) {
    const auto step = core.Step(t, links);
    if (step.sends.empty()) continue;
    sent_at.push_back(t);
    ASSERT_EQ(step.sends.size(), 3u);
    EXPECT_EQ(step.sends[0].ip, kTarget);
    EXPECT_EQ(step.sends[1].ip, links[0]);
    EXPECT_EQ(step.sends[2].ip, links[1]);
    auto bytes = step.sends[0].bytes;
    ASSERT_TRUE(current.CheckDiscovery(bytes));
    EXPECT_EQ(bytes[0], 8);
    EXPECT_EQ(bytes[9], 1);
  }
  EXPECT_EQ(sent_at, (std::vector<std::int64_t>{3000, 3100, 3200}));
  EXPECT_EQ(core.udp_mode_repeats_left(), 0);
}

}  // namespace
