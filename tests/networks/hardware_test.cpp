/*
 * Tests of how a network records controller hardware options, multimaster words and its link-based
 * icon state, read back through the host-facing network interfaces. Reports arrive either as
 * structured OnHardwareOptions calls or as raw identification frames given to OnReceivedFrame or
 * to the TCP list's ReceivedFrame. Every frame delivered to a network then goes on to the list's
 * frame decoder, whether or not it was taken as an identification answer. A FakeRoster decides
 * which controller addresses exist; address 0 is the network controller's own record, which needs
 * no roster entry. CardSize6Capable is judged from each report against per-model version floors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/model/controller_types.h"
#include "driver_fixture.h"
#include "fake_links.h"
#include "site.h"

namespace {

using namespace nettest;

THWQMDeviceOpt Options(IQMNet6& net, int16_t addr) {
  THWQMDeviceOpt o;
  // A non-zero fill means any zero field in the result proves the call wrote it.
  std::memset(&o, 0xAB, sizeof o);  // what the host's record held before
  EXPECT_EQ(net.HWQMDeviceOptByAddr(addr, &o), com::S_OK);
  return o;
}

// Checks byte by byte, padding included, so a record that is only partly cleared fails.
bool AllZero(const THWQMDeviceOpt& o) {
  const auto* b = reinterpret_cast<const unsigned char*>(&o);
  for (size_t i = 0; i < sizeof o; ++i)
    if (b[i] != 0) return false;
  return true;
}

// An identification answer of the controller at `addr`.
std::vector<uint8_t> Identification(uint8_t addr, uint8_t v_hi, uint8_t v_lo, uint8_t types,
                                    uint8_t flags) {
  // Layout the tests rely on: byte 2 is the source address, byte 8 must hold 0x7E, bytes 9 and 10
  // hold the version, byte 11 the type byte and byte 12 the flags. A 14-byte frame is not taken.
  std::vector<uint8_t> f(16, 0);
  f[2] = addr;
  f[8] = 0x7E;
  f[9] = v_hi;
  f[10] = v_lo;
  f[11] = types;
  f[12] = flags;
  return f;
}

// Direct codes keep their XB type, out-of-range codes (0, 20, -1) give tpUnknown, and for code 15
// the XB type picks the model and comes back as 0.
TEST(ControllerTypes, RawCodesMapToModels) {
  struct Case {
    int raw, xb;
    int16_t type, xb_after;
  };
  const Case cases[] = {
      {1, 2, tpGrande, 2},
      {2, 0, tpMedio, 0},
      {3, 0, tpBasso, 0},
      {4, 0, tpGrande4, 0},
      {5, 0, tpIOQM, 0},
      {6, 0, tpPiccolo, 0},
      {7, 0, tpQMKA, 0},
      {10, 0, tpKA2, 0},
      {19, 3, tpZR6, 3},
      {0, 0, tpUnknown, 0},
      {20, 0, tpUnknown, 0},
      {-1, 0, tpUnknown, 0},
      // tpUnknown2 carries the model in the XB type: 8 x XB type.
      {15, 1, tpRX, 0},
      {15, 2, tpVX200, 0},
      {15, 3, tpUnknown, 0},
      {15, 0, tpUnknown, 0},
  };
  for (const auto& c : cases) {
    const auto m = MapControllerType(c.raw, static_cast<int16_t>(c.xb));
    EXPECT_EQ(m.qm_type, c.type) << c.raw << "/" << c.xb;
    EXPECT_EQ(m.xb_type, c.xb_after) << c.raw << "/" << c.xb;
  }
}

// Each call still returns S_OK (Options checks that); only the record comes back zero-filled.
TEST(HardwareOptions, UnknownControllerGivesAZeroFilledRecord) {
  Site site;
  auto net = site.Add(1);
  EXPECT_TRUE(AllZero(Options(*net, 5)));  // no controllers at all
  site.Impl(1)->SetControllerRoster(
      std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{2}}));
  EXPECT_TRUE(AllZero(Options(*net, 3)));  // not this one
  // The network controller's own record before anything was reported.
  EXPECT_TRUE(AllZero(Options(*net, 0)));
}

// A report for address 0 is copied field by field with the raw type left as-is, and the reserved
// fields end up 0.
TEST(HardwareOptions, NetworkControllerRecordIsStoredUnmapped) {
  Site site;
  auto net = site.Add(NetDesc{.addr = 1, .is_qm_net = true});
  auto impl = site.Impl(1);
  impl->OnHardwareOptions({.addr = 0,
                           .version = 0x0220,
                           .mac = 0x0000A1B2C3D4E5F6ull,
                           .xb_ok = true,
                           .qm_ok = false,
                           .hw_addr = true,
                           .hw_baud = false,
                           .xb_type = 2,
                           .raw_type = 15,
                           .qme_version = 0x0203});
  const THWQMDeviceOpt o = Options(*net, 0);
  EXPECT_EQ(+o.IsRdFromHW, com::VARIANT_TRUE);
  EXPECT_EQ(+o.VersionNo, 0x0220);
  EXPECT_EQ(+o.QMEVerionNo, 0x0203);
  EXPECT_EQ(+o.QMType, 15);  // the network controller's code is not mapped
  EXPECT_EQ(+o.XBType, 2);
  EXPECT_EQ(+o.HWAddr, com::VARIANT_TRUE);
  EXPECT_EQ(+o.HWBAud, com::VARIANT_FALSE);
  EXPECT_EQ(+o.QMOK, com::VARIANT_FALSE);
  EXPECT_EQ(+o.XBOK, com::VARIANT_TRUE);
  EXPECT_EQ(+o.MAC, 0x0000A1B2C3D4E5F6ll);
  EXPECT_EQ(+o.Reserved1, 0);
  EXPECT_EQ(+o.Reserved2, 0);
  EXPECT_TRUE(impl->CardSize6Capable());  // 0x0220 = 544 is not below 522
  // A report with only an address and a version replaces the record; 521 is just below the 522
  // floor, so capability goes off.
  impl->OnHardwareOptions({.addr = 0, .version = 521});
  EXPECT_FALSE(impl->CardSize6Capable());
}

// Per-model floors: Grande needs 575, and Piccolo needs 534. QMKA and KA2 pass at any version,
// while IOQM and code 0 never pass. On an Ethernet sub-network the module version must also reach
// 514, so Grande at 600 fails with module 513 and passes with 514.
TEST(HardwareOptions, ControllerRecordsAndTheLongCardFormat) {
  struct Case {
    const char* what;
    bool ethernet_subnet;
    int raw_type;
    uint16_t version, qme_version;
    bool keeps;
  };
  const Case cases[] = {
      {"Grande at 575", false, 1, 575, 0, true},
      {"Grande below 575", false, 1, 574, 0, false},
      {"Grande4 below 575", false, 4, 500, 0, false},
      {"Piccolo at 534", false, 6, 534, 0, true},
      {"Piccolo below 534", false, 6, 533, 0, false},
      {"QMKA, any version", false, 7, 1, 0, true},
      {"KA2, any version", false, 10, 1, 0, true},
      {"IOQM", false, 5, 900, 0, false},
      {"unknown type code 0", false, 0, 900, 0, false},
      {"Grande on a sub-network, old Ethernet module", true, 1, 600, 513, false},
      {"Grande on a sub-network, Ethernet module 514", true, 1, 600, 514, true},
      {"KA2 on a sub-network, old Ethernet module", true, 10, 600, 100, false},
  };
  for (const auto& c : cases) {
    // A fresh Site for each case, so one case's verdict cannot carry into the next.
    Site site;
    auto net = site.Add(
        NetDesc{.addr = 1, .is_qm_net = c.ethernet_subnet, .is_qme_subnet = c.ethernet_subnet});
    auto impl = site.Impl(1);
    impl->SetControllerRoster(
        std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{9}}));
    impl->OnHardwareOptions({.addr = 9,
                             .version = c.version,
                             .xb_type = 3,
                             .raw_type = static_cast<int16_t>(c.raw_type),
                             .qme_version = c.qme_version});
    EXPECT_EQ(impl->CardSize6Capable(), c.keeps) << c.what;
    const THWQMDeviceOpt o = Options(*net, 9);
    EXPECT_EQ(+o.IsRdFromHW, com::VARIANT_TRUE) << c.what;
    // Unlike address 0, a controller's record holds the mapped model type.
    EXPECT_EQ(+o.QMType, MapRawControllerType(c.raw_type)) << c.what;
    EXPECT_EQ(+o.VersionNo, static_cast<int16_t>(c.version)) << c.what;
  }
}

TEST(HardwareOptions, ReportForAMissingControllerStillJudgesTheNetwork) {
  Site site;
  auto net = site.Add(1);
  // With no roster, address 4 gets no record, but Grande at version 400, below 575, still turns
  // the network's capability off.
  site.Impl(1)->OnHardwareOptions({.addr = 4, .version = 400, .raw_type = 1});
  EXPECT_FALSE(site.Impl(1)->CardSize6Capable());
  EXPECT_TRUE(AllZero(Options(*net, 4)));
}

TEST(ReceivedFrames, IdentificationAnswerFeedsTheHardwareOptions) {
  Site site;
  auto net = site.Add(1);
  auto impl = site.Impl(1);
  impl->SetControllerRoster(std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{5}}));
  std::vector<std::vector<uint8_t>> decoded;
  site.list()->SetFrameDecoder([&](TQMNet& n, std::span<const uint8_t> f) {
    EXPECT_EQ(n.addr(), 1);
    decoded.emplace_back(f.begin(), f.end());
  });
  // Version 0x81 0x02: the top bit of the high byte is not part of it.
  // Byte 11: XB type 2 in bits 4 ... 6, type code 6 (Piccolo); byte 12: HWBAud.
  const auto frame = Identification(5, 0x81, 0x02, 0x26, 0x02);
  // Traced: 0x81 with its top bit cleared is 0x01, giving version 0x0102; 0x26 shifted right by 4
  // is 2 for XB, and its low nibble is 6. Flags 0x02 set HWBAud and leave HWAddr clear.
  impl->OnReceivedFrame(frame);
  const THWQMDeviceOpt o = Options(*net, 5);
  EXPECT_EQ(+o.VersionNo, 0x0102);
  EXPECT_EQ(+o.QMType, tpPiccolo);
  EXPECT_EQ(+o.XBType, 2);
  EXPECT_EQ(+o.HWAddr, com::VARIANT_FALSE);
  EXPECT_EQ(+o.HWBAud, com::VARIANT_TRUE);
  EXPECT_EQ(+o.QMOK, com::VARIANT_TRUE);
  EXPECT_EQ(+o.XBOK, com::VARIANT_TRUE);
  EXPECT_EQ(+o.MAC, 0);
  EXPECT_FALSE(impl->CardSize6Capable());  // Piccolo 0x0102 is below 534
  // The frame then goes on to the event decoder, whatever it was.
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], frame);
  // Frames the TCP link list receives reach the network by its number.
  site.list()->ReceivedFrame(1, Identification(5, 0x02, 0x40, 0x01, 0x00));
  // The later answer replaces the earlier one: 0x02 0x40 is version 0x0240, and type code 1 reads
  // back as Grande.
  EXPECT_EQ(+Options(*net, 5).VersionNo, 0x0240);
  EXPECT_EQ(+Options(*net, 5).QMType, tpGrande);
  // The count stays at 2, so a frame for an unknown network reaches no decoder.
  site.list()->ReceivedFrame(9, frame);  // no such network
  EXPECT_EQ(decoded.size(), 2u);
}

TEST(ReceivedFrames, RawTypeCodeZeroRecordsUnknown) {
  Site site;
  auto net = site.Add(1);
  site.Impl(1)->SetControllerRoster(
      std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{3}}));
  // Flags 0x03 set HWAddr, and type code 0 leaves the network incapable whatever the version.
  site.Impl(1)->OnReceivedFrame(Identification(3, 0x03, 0x00, 0x00, 0x03));
  const THWQMDeviceOpt o = Options(*net, 3);
  EXPECT_EQ(+o.QMType, tpUnknown);
  EXPECT_EQ(+o.HWAddr, com::VARIANT_TRUE);
  EXPECT_FALSE(site.Impl(1)->CardSize6Capable());
}

TEST(ReceivedFrames, FramesThatAreNoIdentificationAnswerOnlyGoToTheDecoder) {
  struct Case {
    const char* what;
    NetDesc net;
    std::vector<uint8_t> frame;
  };
  auto short_frame = Identification(5, 0x01, 0x00, 0x01, 0);
  short_frame.resize(14);
  auto not_marked = Identification(5, 0x01, 0x00, 0x01, 0);
  not_marked[8] = 0x7D;
  const Case cases[] = {
      {"14 bytes", {.addr = 1}, short_frame},
      {"byte 8 not 0x7E", {.addr = 1}, not_marked},
      {"on an Ethernet sub-network",
       {.addr = 1, .is_qm_net = true, .is_qme_subnet = true},
       Identification(5, 0x01, 0x00, 0x01, 0)},
      // An answer claiming address 0 would overwrite the network controller's
      // own record: it is not taken.
      {"source address 0", {.addr = 1, .is_qm_net = true}, Identification(0, 0x01, 0x00, 0x01, 0)},
  };
  for (const auto& c : cases) {
    Site site;
    auto net = site.Add(c.net);
    auto impl = site.Impl(1);
    impl->SetControllerRoster(
        std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{5}}));
    // A prior record for the network controller (0x0300 is 768, above 522) must survive each
    // rejected frame unchanged, and capability must stay on.
    impl->OnHardwareOptions({.addr = 0, .version = 0x0300, .raw_type = 3});
    int decoded = 0;
    site.list()->SetFrameDecoder([&](TQMNet&, std::span<const uint8_t>) { ++decoded; });
    impl->OnReceivedFrame(c.frame);
    EXPECT_EQ(decoded, 1) << c.what;
    // IsRdFromHW stays 0 because controller 5's record was never filled.
    EXPECT_EQ(+Options(*net, 5).IsRdFromHW, 0) << c.what;
    const THWQMDeviceOpt own = Options(*net, 0);
    EXPECT_EQ(+own.VersionNo, 0x0300) << c.what;
    EXPECT_EQ(+own.QMType, 3) << c.what;
    EXPECT_TRUE(impl->CardSize6Capable()) << c.what;
  }
}

TEST(MultimasterWords, AsLastReported) {
  Site site;
  auto net = site.Add(1);
  auto impl = site.Impl(1);
  impl->SetControllerRoster(std::make_shared<FakeRoster>(std::vector<FakeRoster::Controller>{{2}}));
  // The word with only the top bit set must come back through the signed out-parameter with the
  // same bit pattern.
  impl->OnQnMultimasterWords({1, 0x8000000000000000ull, 3, 4});
  // Address 0 is accepted although the roster only lists 2, since it is the network controller.
  impl->OnQmeMultimasterWord(0, 77);
  impl->OnQmeMultimasterWord(2, 88);
  impl->OnQmeMultimasterWord(9, 99);      // no such controller
  for (int read = 0; read < 2; ++read) {  // reading leaves them as they are
    int64_t w[4] = {};
    EXPECT_EQ(net->Get_QN_MMOnline(&w[0], &w[1], &w[2], &w[3]), com::S_OK);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(static_cast<uint64_t>(w[1]), 0x8000000000000000ull);
    EXPECT_EQ(w[2], 3);
    EXPECT_EQ(w[3], 4);
  }
  int64_t q = -1;
  net->Get_QME_MMOnline(0, &q);
  EXPECT_EQ(q, 77);
  net->Get_QME_MMOnline(2, &q);
  EXPECT_EQ(q, 88);
  net->Get_QME_MMOnline(9, &q);
  // An unknown address writes 0 rather than leaving the earlier -1.
  EXPECT_EQ(q, 0);
}

TEST(NetworkIconState, FromTheLinkAndTheNetworkControllerFlag) {
  Site site;
  site.Add(1);
  auto impl = site.Impl(1);
  EXPECT_EQ(impl->NetworkIconState(), pstTrouble);  // no link
  auto journal = std::make_shared<Journal>();
  auto link =
      std::make_shared<FakeLink>(LinkKind::Tcp, 1, ServerId(), false, journal, LinkHandlers{});
  impl->AttachLink(link);
  EXPECT_EQ(impl->NetworkIconState(), pstTrouble);  // link offline
  link->online = true;
  EXPECT_EQ(impl->NetworkIconState(), pstActive);
  // With the link online, a false network-controller flag turns the icon from active to alarm.
  impl->SetNetworkControllerState(false);
  EXPECT_EQ(impl->NetworkIconState(), pstAlarm);
  // Commands go to the link only while it is online.
  EXPECT_TRUE(impl->SendCommand({0x91, 0, 0, 1}));
  link->online = false;
  EXPECT_FALSE(impl->SendCommand({0x91, 0, 0, 2}));
  EXPECT_EQ(link->Commands().size(), 1u);
  // The MAC comes from the link.
  link->mac = 0x112233;
  uint64_t mac = 0;
  ComPtr<IQMNet> host;
  // The host sees the first network in its collection. Its MAC is read from the attached link's
  // QnMac and drops to 0 after DetachLink.
  site.nets().get_Items(0, host.put());
  host->get_MAC(&mac);
  EXPECT_EQ(mac, 0x112233u);
  impl->DetachLink();
  host->get_MAC(&mac);
  EXPECT_EQ(mac, 0u);
}

}  // namespace
