/*
 * Checks the emulated discovery responder, which opens sealed search requests from a driver and
 * answers with its own identity, and the site settings that configure it. Each test builds a
 * responder from a fixed identity, seals a request with a cipher for some password and hands it to
 * Receive with the source address, port, a flag and the current time. Receive returns an optional
 * answer holding destination, due time and sealed bytes, and adds one record per request giving
 * its refusal reason and the key that opened it. SetFaults and SetPassword change how later
 * requests are handled.
 */
#include "sim/qn_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/qnframe/discovery.h"
#include "qn_wire.h"
#include "sim/site.h"
#include "tarvo/ini_file.h"

namespace {

using kavrin::qnlink::QnDiscoveryAnswer;
using tarvo::sim::DiscoveryFaults;
using tarvo::sim::DiscoveryIdentity;
using tarvo::sim::DiscoveryKey;
using tarvo::sim::DiscoveryRefusal;
using tarvo::sim::DiscoveryResponder;
using testsupport::CipherFor;

// Addresses are kept in host order here; request and answer fields carry them byte-swapped, as
// Directed and the answer checks show.
constexpr uint32_t kOwnAddress = 0x7F005F01;  // 127.0.95.1
constexpr uint32_t kDriver = 0x7F005F64;      // 127.0.95.100
constexpr uint64_t kOtherPass = 0x3132333435;

// Every field set here is read back from the answer in AnswersWithItsIdentityToTheSource; mask and
// gateway are left unset.
DiscoveryIdentity Identity() {
  DiscoveryIdentity id;
  id.address = kOwnAddress;
  id.mac = {0x02, 0x54, 0x56, 0x00, 0x00, 0x07};
  id.network = 7;
  id.version = 0x020A;
  id.hw_type = 3;
  return id;
}

// Builds a query aimed at one address, swapping it out of host order before the request builder
// takes it.
std::vector<uint8_t> Directed(uint32_t host_order) {
  return kavrin::qnlink::QnQueryRequest(__builtin_bswap32(host_order));
}

// One request and what the responder must do with it; answered false with kNone means the request
// was taken but needs no answer, as for UDP mode.
struct RequestCase {
  const char* name;
  std::vector<uint8_t> plain;
  uint64_t pass;  // sealed under this password
  DiscoveryRefusal refusal;
  bool answered;
};

TEST(DiscoveryResponder, ChecksEveryRequest) {
  // A fresh responder per case keeps records() to the one entry being checked. The malformed
  // requests are made here: padded_wrong sets byte 16 of a directed query nonzero, and long_form
  // is 25 bytes starting with 2.
  auto padded_wrong = Directed(kOwnAddress);
  padded_wrong[16] = 1;
  std::vector<uint8_t> qme = kavrin::qnlink::QmeDiscoveryRequest(5);
  std::vector<uint8_t> long_form(25, 0);
  long_form[0] = 2;
  const std::vector<RequestCase> cases = {
      {"broadcast", kavrin::qnlink::QnDiscoveryRequest(), kavrin::qnlink::kFactoryPass,
       DiscoveryRefusal::kNone, true},
      {"directed at it", Directed(kOwnAddress), kavrin::qnlink::kFactoryPass,
       DiscoveryRefusal::kNone, true},
      {"directed elsewhere", Directed(kOwnAddress + 1), kavrin::qnlink::kFactoryPass,
       DiscoveryRefusal::kOtherTarget, false},
      {"padding", padded_wrong, kavrin::qnlink::kFactoryPass, DiscoveryRefusal::kBadPadding, false},
      {"another key", kavrin::qnlink::QnDiscoveryRequest(), kOtherPass, DiscoveryRefusal::kUnopened,
       false},
      {"no request form", long_form, kavrin::qnlink::kFactoryPass, DiscoveryRefusal::kBadLength,
       false},
      {"Ethernet-controller search", qme, kavrin::qnlink::kFactoryPass,
       DiscoveryRefusal::kUnknownType, false},
      {"UDP mode", kavrin::qnlink::UdpModeRequest(1), kavrin::qnlink::kFactoryPass,
       DiscoveryRefusal::kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryResponder r(Identity());
    const auto sealed = CipherFor(c.pass).ProtectDiscovery(c.plain);
    // The flag is false here; AnswersWithItsIdentityToTheSource passes true and finds its record
    // marked shared.
    const auto answer = r.Receive(sealed, kDriver, 50000, false, 10);
    EXPECT_EQ(answer.has_value(), c.answered);
    ASSERT_EQ(r.records().size(), 1u);
    EXPECT_EQ(r.records()[0].refusal, c.refusal);
    // Only a request that no key opens records kNone; every other case, refused or answered, was
    // opened with the responder's own key.
    EXPECT_EQ(r.records()[0].key,
              c.refusal == DiscoveryRefusal::kUnopened ? DiscoveryKey::kNone : DiscoveryKey::kOwn);
  }
}

TEST(DiscoveryResponder, AnswersWithItsIdentityToTheSource) {
  DiscoveryResponder r(Identity());
  // No delay is set, so the answer goes back to the request's source port and address, due at the
  // receive time of 10.
  auto answer = r.Receive(CipherFor().ProtectDiscovery(kavrin::qnlink::QnDiscoveryRequest()),
                          kDriver, 50000, true, 10);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->address, kDriver);
  EXPECT_EQ(answer->port, 50000);
  EXPECT_EQ(answer->due, 10);
  ASSERT_TRUE(CipherFor().CheckDiscovery(answer->bytes));
  const auto a = kavrin::qnlink::DecodeQnAnswer(answer->bytes);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ip, __builtin_bswap32(kOwnAddress));
  EXPECT_EQ(a->mac, 0x070000565402u);
  EXPECT_EQ(a->net_addr, 7);
  EXPECT_EQ(a->version, 0x020A);
  EXPECT_EQ(a->hw_type, 3);
  // The identity sets no mask, yet 0xFFFFFF00 comes back, so that is what an unset mask gives.
  EXPECT_EQ(a->mask, __builtin_bswap32(0xFFFFFF00u));
  EXPECT_EQ(a->client_ip, __builtin_bswap32(kDriver));
  EXPECT_TRUE(r.records()[0].shared);
}

TEST(DiscoveryResponder, UdpModeIsKept) {
  DiscoveryResponder r(Identity());
  // A UDP mode request gets no answer, but its value is kept and the request counted.
  EXPECT_FALSE(r.Receive(CipherFor().ProtectDiscovery(kavrin::qnlink::UdpModeRequest(1)), kDriver,
                         1, false, 0));
  EXPECT_EQ(r.udp_mode(), 1);
  EXPECT_EQ(r.udp_mode_requests(), 1u);
}

TEST(DiscoveryResponder, Faults) {
  // Each block uses a fresh responder with one fault set. Traced for delay: received at 100 with a
  // 250 ms delay, the answer is due at 350. A short answer is still sealed correctly but too small
  // to decode; with wrong_key the default test cipher no longer accepts it.
  const auto request = CipherFor().ProtectDiscovery(kavrin::qnlink::QnDiscoveryRequest());
  {
    DiscoveryResponder r(Identity());
    r.SetFaults({.silent = true});
    EXPECT_FALSE(r.Receive(request, kDriver, 1, false, 0));
    EXPECT_EQ(r.records()[0].refusal, DiscoveryRefusal::kSilent);
  }
  {
    DiscoveryResponder r(Identity());
    r.SetFaults({.delay = 250});
    EXPECT_EQ(r.Receive(request, kDriver, 1, false, 100)->due, 350);
  }
  {
    DiscoveryResponder r(Identity());
    r.SetFaults({.short_answer = true});
    auto bytes = r.Receive(request, kDriver, 1, false, 0)->bytes;
    ASSERT_TRUE(CipherFor().CheckDiscovery(bytes));
    EXPECT_LT(bytes.size(), kavrin::qnlink::kQnAnswerMinSize);
    EXPECT_FALSE(kavrin::qnlink::DecodeQnAnswer(bytes));
  }
  {
    DiscoveryResponder r(Identity());
    r.SetFaults({.wrong_key = true});
    auto bytes = r.Receive(request, kDriver, 1, false, 0)->bytes;
    EXPECT_FALSE(CipherFor().CheckDiscovery(bytes));
  }
}

TEST(DiscoveryResponder, ANewPasswordOpensOnlyItsOwnCopy) {
  // After SetPassword only requests sealed under the new password are answered; one sealed by the
  // default test cipher is ignored.
  DiscoveryResponder r(Identity());
  r.SetPassword(kOtherPass);
  const auto plain = kavrin::qnlink::QnDiscoveryRequest();
  EXPECT_FALSE(r.Receive(CipherFor().ProtectDiscovery(plain), kDriver, 1, false, 0));
  EXPECT_TRUE(r.Receive(CipherFor(kOtherPass).ProtectDiscovery(plain), kDriver, 1, false, 100));
}

TEST(DiscoveryResponder, SiteKeys) {
  const auto ini = tarvo::IniFile::Parse(
      "[Sim]\nDiscoveryAddress=127.0.95.255\nDiscoveryPort=14003\n"
      "[Network 4]\nIsQMNet=1\nIP=127.0.95.4\nSimMask=255.255.0.0\nSimGateway=127.0.95.254\n"
      "SimHWType=2\nVersionNo=523\n[Faults 4]\nDiscoveryDelay=40\nDiscoveryWrongKey=1\n");
  const auto site = tarvo::sim::ReadSite(ini, 0);
  EXPECT_EQ(site.discovery_address, 0x7F005FFFu);
  EXPECT_EQ(site.discovery_port, 14003);
  ASSERT_EQ(site.networks.size(), 1u);
  const auto id = tarvo::sim::DiscoveryIdentityOf(site.networks[0]);
  EXPECT_EQ(id.address, 0x7F005F04u);
  EXPECT_EQ(id.mask, 0xFFFF0000u);
  EXPECT_EQ(id.gateway, 0x7F005FFEu);
  EXPECT_EQ(id.hw_type, 2);
  EXPECT_EQ(id.version, 523);
  EXPECT_EQ(site.networks[0].discovery_faults, (DiscoveryFaults{.delay = 40, .wrong_key = true}));
}

}  // namespace
