/*
 * Checks the 16- and 32-bit properties of a network through IQMNet6: their values on a new
 * network, how puts are normalised before being stored, pointer errors, and two pieces of
 * driver-side state reached through Site::Impl. The property tables pair each name with
 * member-function pointers for get and put. One loop can therefore drive every property, and a
 * failure names the property. Find looks up a row by name for the normalisation cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site.h"

namespace {

using namespace nettest;

using GetI16 = com::HRESULT (IQMNet6::*)(int16_t*);
using PutI16 = com::HRESULT (IQMNet6::*)(int16_t);
using GetU32 = com::HRESULT (IQMNet6::*)(uint32_t*);
using PutU32 = com::HRESULT (IQMNet6::*)(uint32_t);

// One row per property; initial is the value read right after AddWithNumber4. For the Boolean
// rows, -1 means true.
struct Int16Property {
  const char* name;
  GetI16 get;
  PutI16 put;  // null: read-only here
  int16_t initial;
};

// Every 16-bit property (Booleans read as their 16-bit value) with its value
// on a new network.
const std::vector<Int16Property> kInt16Properties = {
    {"IsQMNet", &IQMNet6::get_IsQMNet, &IQMNet6::put_IsQMNet, 0},
    {"Multimaster", &IQMNet6::get_Multimaster, &IQMNet6::put_Multimaster, 0},
    {"PortNo", &IQMNet6::get_PortNo, &IQMNet6::put_PortNo, 0},
    {"CheckAPBFault", &IQMNet6::get_CheckAPBFault, &IQMNet6::put_CheckAPBFault, -1},
    {"DelayTime", &IQMNet6::get_DelayTime, &IQMNet6::put_DelayTime, 100},
    {"Timeout", &IQMNet6::get_Timeout, &IQMNet6::put_Timeout, 300},
    {"MaxErrCount", &IQMNet6::get_MaxErrCount, &IQMNet6::put_MaxErrCount, 20},
    {"MaxSendCount", &IQMNet6::get_MaxSendCount, &IQMNet6::put_MaxSendCount, 20},
    {"PauseBeforeSending", &IQMNet6::get_PauseBeforeSending, &IQMNet6::put_PauseBeforeSending, 15},
    {"SendUDPMode", &IQMNet6::get_SendUDPMode, &IQMNet6::put_SendUDPMode, 0},
    {"CardSize", &IQMNet6::get_CardSize, &IQMNet6::put_CardSize, 3},
    {"MaxErrCount485", &IQMNet6::get_MaxErrCount485, &IQMNet6::put_MaxErrCount485, 7},
    {"DelayBeforeSending485", &IQMNet6::get_DelayBeforeSending485,
     &IQMNet6::put_DelayBeforeSending485, 0},
    {"TimeOutInterval485", &IQMNet6::get_TimeOutInterval485, &IQMNet6::put_TimeOutInterval485, 0},
    {"TimeOutTotal485", &IQMNet6::get_TimeOutTotal485, &IQMNet6::put_TimeOutTotal485, 0},
    {"VersionNo", &IQMNet6::get_VersionNo, &IQMNet6::put_VersionNo, 522},
    {"AckMode", &IQMNet6::get_AckMode, &IQMNet6::put_AckMode, 0},
    {"TCPTmOut", &IQMNet6::get_TCPTmOut, &IQMNet6::put_TCPTmOut, 100},
    {"IsQMESubNet", &IQMNet6::get_IsQMESubNet, &IQMNet6::put_IsQMESubNet, 0},
    {"SubNetNo", &IQMNet6::get_SubNetNo, &IQMNet6::put_SubNetNo, 0},
    {"UsingMasterQMNet", &IQMNet6::get_UsingMasterQMNet, &IQMNet6::put_UsingMasterQMNet, 0},
    {"MasterQMNetAddr", &IQMNet6::get_MasterQMNetAddr, &IQMNet6::put_MasterQMNetAddr, -1},
    {"qmeDelayTime", &IQMNet6::get_qmeDelayTime, &IQMNet6::put_qmeDelayTime, 100},
    {"qmeTmOutTime", &IQMNet6::get_qmeTmOutTime, &IQMNet6::put_qmeTmOutTime, 300},
    {"qmeMaxErrCount", &IQMNet6::get_qmeMaxErrCount, &IQMNet6::put_qmeMaxErrCount, 20},
    {"qmeMaxSendCount", &IQMNet6::get_qmeMaxSendCount, &IQMNet6::put_qmeMaxSendCount, 20},
    {"qmePauseBeforeSending", &IQMNet6::get_qmePauseBeforeSending,
     &IQMNet6::put_qmePauseBeforeSending, 15},
    {"qmeSendUDPMode", &IQMNet6::get_qmeSendUDPMode, &IQMNet6::put_qmeSendUDPMode, 0},
    {"UseMultiCUEvents", &IQMNet6::get_UseMultiCUEvents, &IQMNet6::put_UseMultiCUEvents, 0},
    {"EnhancedAPB", &IQMNet6::get_EnhancedAPB, &IQMNet6::put_EnhancedAPB, 0},
    {"Enabled", &IQMNet6::get_Enabled, &IQMNet6::put_Enabled, -1},
    {"VXProtocol", &IQMNet6::get_VXProtocol, &IQMNet6::put_VXProtocol, 0},
    {"InitErrstatus", &IQMNet6::get_InitErrstatus, &IQMNet6::put_InitErrstatus, 0},
    {"Online", &IQMNet6::get_Online, nullptr, 0},
};

struct UInt32Property {
  const char* name;
  GetU32 get;
  PutU32 put;
  uint32_t initial;
};

// A put of 0xFEDCBA98 reads back unchanged for each of these, as UnsignedValuesRoundTrip checks.
const std::vector<UInt32Property> kUInt32Properties = {
    {"BaudRate", &IQMNet6::get_BaudRate, &IQMNet6::put_BaudRate, 0},
    {"IP", &IQMNet6::get_IP, &IQMNet6::put_IP, 0},
    {"SubNetMask", &IQMNet6::get_SubNetMask, &IQMNet6::put_SubNetMask, 0},
    {"Gateway", &IQMNet6::get_Gateway, &IQMNet6::put_Gateway, 0},
    {"TCPOfflineTimeOut", &IQMNet6::get_TCPOfflineTimeOut, &IQMNet6::put_TCPOfflineTimeOut, 20000},
    {"UDPAnswerTimeOut", &IQMNet6::get_UDPAnswerTimeOut, &IQMNet6::put_UDPAnswerTimeOut, 1000},
};

// An unknown name throws std::logic_error, so a misspelt property in kNormalisations fails the
// test instead of being skipped.
const Int16Property& Find(const std::string& name) {
  for (const auto& p : kInt16Properties)
    if (name == p.name) return p;
  throw std::logic_error("no property " + name);
}

int16_t Read(IQMNet6& net, const Int16Property& p) {
  // Seeded with a value no row expects, so a getter that returns S_OK without writing is caught.
  int16_t v = 12345;
  EXPECT_EQ((net.*p.get)(&v), com::S_OK) << p.name;
  return v;
}

TEST(NetworkProperties, NewNetworkHasItsInitialValues) {
  Site site;
  auto net = site.Add(7);
  int16_t addr = 0;
  EXPECT_EQ(net->get_Addr(&addr), com::S_OK);
  EXPECT_EQ(addr, 7);
  for (const auto& p : kInt16Properties) EXPECT_EQ(Read(*net, p), p.initial) << p.name;
  for (const auto& p : kUInt32Properties) {
    uint32_t v = 12345;
    EXPECT_EQ(((*net).*p.get)(&v), com::S_OK) << p.name;
    EXPECT_EQ(v, p.initial) << p.name;
  }
  // Seeded with 1, so a getter that does not write fails the check for 0.
  uint64_t mac = 1;
  EXPECT_EQ(net->get_MAC(&mac), com::S_OK);
  EXPECT_EQ(mac, 0u);
}

// A put followed by a get: the value the network stores.
struct Normalisation {
  const char* property;
  int16_t put;
  int16_t stored;
};

// Worked examples for MaxErrCount485: 3 and -5 are raised to 7, and 256 does not fit a byte and
// also reads 7. For InitErrstatus, 0x1F keeps only its low four bits, 0x0F.
const std::vector<Normalisation> kNormalisations = {
    // A sub-network number of 256 or more means none.
    {"SubNetNo", 300, 0},
    {"SubNetNo", 256, 0},
    {"SubNetNo", 255, 255},
    {"SubNetNo", 1, 1},
    {"SubNetNo", -1, -1},
    // The RS-485 error count is at least 7 and fits a byte.
    {"MaxErrCount485", 3, 7},
    {"MaxErrCount485", 6, 7},
    {"MaxErrCount485", -5, 7},
    {"MaxErrCount485", 7, 7},
    {"MaxErrCount485", 100, 100},
    {"MaxErrCount485", 255, 255},
    {"MaxErrCount485", 256, 7},
    // Booleans read back as automation Booleans...
    {"Enabled", 1, -1},
    {"Enabled", 0, 0},
    {"IsQMNet", 5, -1},
    {"IsQMESubNet", 2, -1},
    {"AckMode", 1, -1},
    {"UseMultiCUEvents", 1, -1},
    {"EnhancedAPB", 1, -1},
    // ...except the two 16-bit flags, kept as given (true when not 0).
    {"Multimaster", 1, 1},
    {"CheckAPBFault", 0, 0},
    {"CheckAPBFault", 1, 1},
    // UsingMasterQMNet holds nothing.
    {"UsingMasterQMNet", 9, 0},
    // Only the four marks of the init error status are kept.
    {"InitErrstatus", 0x1F, 0x0F},
    {"InitErrstatus", 0x0A, 0x0A},
    // Plain values are stored as given.
    {"VXProtocol", 7, 7},
    {"CardSize", 6, 6},
    {"TCPTmOut", -3, -3},
    {"MasterQMNetAddr", 12, 12},
    {"qmeSendUDPMode", 2, 2},
};

TEST(NetworkProperties, PutsStoreTheNormalisedValue) {
  Site site;
  for (const auto& n : kNormalisations) {
    // Each row gets a new network, so no earlier put shows through. The site gains one more
    // network numbered 1 each time, and Add expects that to succeed.
    auto net = site.Add(1);
    const auto& p = Find(n.property);
    EXPECT_EQ(((*net).*p.put)(n.put), com::S_OK) << n.property;
    EXPECT_EQ(Read(*net, p), n.stored) << n.property << " put " << n.put;
  }
}

TEST(NetworkProperties, UnsignedValuesRoundTrip) {
  Site site;
  auto net = site.Add(1);
  for (const auto& p : kUInt32Properties) {
    // Every byte of this pattern differs and its top bit is set, so a store that narrowed or
    // reordered the value would not read back equal.
    EXPECT_EQ(((*net).*p.put)(0xFEDCBA98u), com::S_OK) << p.name;
    uint32_t v = 0;
    EXPECT_EQ(((*net).*p.get)(&v), com::S_OK);
    EXPECT_EQ(v, 0xFEDCBA98u) << p.name;
  }
}

TEST(NetworkProperties, NullOutParameterIsAPointerError) {
  Site site;
  auto net = site.Add(1);
  // E_POINTER is returned for a null out-parameter, also when only one of several is null, as with
  // the third argument of Get_QN_MMOnline.
  EXPECT_EQ(net->get_SubNetNo(nullptr), com::E_POINTER);
  EXPECT_EQ(net->HWQMDeviceOptByAddr(0, nullptr), com::E_POINTER);
  int64_t w = 0;
  EXPECT_EQ(net->Get_QN_MMOnline(&w, &w, nullptr, &w), com::E_POINTER);
}

TEST(NetworkProperties, OldNetworkControllerFirmwareLosesTheLongCardFormat) {
  struct Case {
    bool is_qm_net, is_qme_subnet;
    int16_t version;
    bool capable;
  };
  // Only a network controller line that is not a sub-network is judged by VersionNo: 521 loses the
  // long card format and 522 keeps it.
  const Case cases[] = {
      {true, false, 521, false},  // a network controller line below 522
      {true, false, 522, true},
      {true, true, 400, true},    // a sub-network's VersionNo says nothing of it
      {false, false, 100, true},  // nor a serial line's
  };
  for (const auto& c : cases) {
    // Each case gets a new site, because a capability once lost stays lost, as the second check
    // shows.
    Site site;
    auto net =
        site.Add(NetDesc{.addr = 2, .is_qm_net = c.is_qm_net, .is_qme_subnet = c.is_qme_subnet});
    EXPECT_EQ(net->put_VersionNo(c.version), com::S_OK);
    EXPECT_EQ(site.Impl(2)->CardSize6Capable(), c.capable) << c.version;
    // A newer version later does not give it back.
    net->put_VersionNo(600);
    EXPECT_EQ(site.Impl(2)->CardSize6Capable(), c.capable);
  }
}

TEST(NetworkProperties, InitErrorMarksAndTheirChangedFlag) {
  Site site;
  auto net = site.Add(3);
  auto impl = site.Impl(3);
  // The host's put sets the marks without raising the changed-flag.
  EXPECT_EQ(net->put_InitErrstatus(0x05), com::S_OK);
  EXPECT_FALSE(impl->TakeInitErrStatusChanged());
  // The driver's own marks raise it when they change.
  impl->SetInitErrorMark(InitPart::Cards, true);  // already set: no change
  EXPECT_FALSE(impl->TakeInitErrStatusChanged());
  impl->SetInitErrorMark(InitPart::UpdateLists, true);
  impl->SetInitErrorMark(InitPart::Hardware, false);
  // Hardware is cleared, Cards stays set and UpdateLists is added. Going from 0x05 to 0x0C gives
  // Hardware as 0x01, Cards as 0x04 and UpdateLists as 0x08.
  EXPECT_EQ(Read(*net, Find("InitErrstatus")), 0x0C);
  // TakeInitErrStatusChanged reports the flag and clears it, so the second call returns false.
  EXPECT_TRUE(impl->TakeInitErrStatusChanged());
  EXPECT_FALSE(impl->TakeInitErrStatusChanged());
}

}  // namespace
