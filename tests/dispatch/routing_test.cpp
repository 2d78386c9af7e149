/*
 * Drives EventDispatch directly through a driver's Dispatch(), with HostDouble sinks of
 * generations 1 to 5. The tests check which callbacks each generation receives and in what order,
 * and the exact argument strings the callbacks carry. They also cover how search words, model
 * codes and answering ports decode, and how a failing or throwing host callback turns into a
 * HostCallbackError. Each test sets up a DriverSandbox before creating drivers, and each driver
 * gets its sink through SetEvents before reports are fired.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "dispatch_fixture.h"
#include "driver/model/controller_types.h"
#include "driver/sca/event_dispatch.h"

namespace {

using namespace kavrin;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Fires every kind of report once, in a fixed order.
void FireEveryReport(EventDispatch& d) {
  // Network 3, message code 17.
  d.Message(Msg(3, 17));
  d.NewDevState(3, 5, tpDoor, 1, pstNormal, 0);
  // Per the layout in SearchWords.Decoding, word A says found, raw model 1, controller address 5,
  // and word B carries version 2.0.
  d.SearchEvent(3, DecodeSearchWords(0x10010005u, 0x02000000u));
  InitProgress p;
  p.Pos = 1;
  p.MaxPos = 10;
  d.InitProgressEvent(p);
  d.ShowCounters(TConfigCounters{}, 5, 3);
  d.QNInitProgressEvent(QNInitProgress{});
  d.UDPSearch(QNSearchAnswer{});
  // Base port 4096 and no existence lookup. FireEveryReport fires all reports for every
  // generation, including those whose host cannot hear them.
  d.QMESearch(QMESearchAnswer{}, 4096, nullptr);
  d.NewCmdListStatus(77, 2, false);
  d.NewQMInitErrStatus(3, 5, 1);
  d.SerialSearchEvent(SerialSearchReport{});
}

// Each generation receives every callback of the generations before it plus its own. There are
// exceptions: from generation 2 the numbered variants of OnNewDevState and OnSearchEvent replace
// the originals, and each generation's QME search callback replaces the earlier one.
TEST(Routing, EachCallbackGoesThroughTheGenerationThatDeclaresIt) {
  DriverSandbox box;
  struct Case {
    int generation;
    std::vector<std::string> expected;
  } cases[] = {
      {1,
       {"OnMessage", "OnNewDevState", "OnSearchEvent", "OnInitProgressEvent", "OnShowCounters",
        "OnQNInitProgressEvent", "OnUDPSearch"}},
      {2,
       {"OnMessage", "OnNewDevState2", "OnSearchEvent2", "OnInitProgressEvent", "OnShowCounters",
        "OnQNInitProgressEvent", "OnUDPSearch", "OnUDPSearch2", "OnQMESearch"}},
      {3,
       {"OnMessage", "OnNewDevState2", "OnSearchEvent2", "OnInitProgressEvent",
        "OnInitProgressEvent3", "OnShowCounters", "OnQNInitProgressEvent", "OnUDPSearch",
        "OnUDPSearch2", "OnQMESearch", "OnNewCmdListStatus", "OnNewQMInitErrStatus"}},
      {4,
       {"OnMessage", "OnNewDevState2", "OnSearchEvent2", "OnInitProgressEvent",
        "OnInitProgressEvent3", "OnShowCounters", "OnQNInitProgressEvent", "OnUDPSearch",
        "OnUDPSearch2", "OnUDPSearch4", "OnQMESearch4", "OnNewCmdListStatus",
        "OnNewQMInitErrStatus"}},
      {5,
       {"OnMessage", "OnNewDevState2", "OnSearchEvent2", "OnInitProgressEvent",
        "OnInitProgressEvent3", "OnShowCounters", "OnQNInitProgressEvent", "OnUDPSearch",
        "OnUDPSearch2", "OnUDPSearch4", "OnQMESearch5", "OnNewCmdListStatus",
        "OnNewQMInitErrStatus", "OnSerialSearchEvent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("generation " + std::to_string(c.generation));
    HostDouble host(c.generation);
    auto d = NewDriver();
    ASSERT_EQ(d->SetEvents(host.sink()), com::S_OK);
    FireEveryReport(d->Dispatch());
    // ElementsAreArray also checks the order, which is the firing order with each generation's
    // variants right after the base callback.
    EXPECT_THAT(host.Names(), ElementsAreArray(c.expected));
  }
}

TEST(Routing, NothingWithoutASink) {
  DriverSandbox box;
  HostDouble host;
  auto d = NewDriver();
  FireEveryReport(d->Dispatch());
  d->SetEvents(host.sink());
  // Clearing the sink with nullptr must stop every callback again; the second round of reports
  // reaches nothing.
  d->SetEvents(nullptr);  // cleared again: all five slots
  FireEveryReport(d->Dispatch());
  EXPECT_TRUE(host.Names().empty());
}

// From the cases: old hosts (generations 1 and 2) skip repeated initializations but ignore
// SuppressReports. From generation 3 on, a repeated initialization is reported through both
// callbacks, but SuppressReports silences both.
TEST(Routing, InitProgressRules) {
  DriverSandbox box;
  struct Case {
    int generation;
    bool repeat, suppress;
    std::vector<std::string> expected;
  } cases[] = {
      {1, false, false, {"OnInitProgressEvent"}},
      {1, true, false, {}},  // a repeated initialization is not reported to old hosts
      {1, false, true, {"OnInitProgressEvent"}},
      {2, true, false, {}},
      {3, false, false, {"OnInitProgressEvent", "OnInitProgressEvent3"}},
      {3, true, false, {"OnInitProgressEvent", "OnInitProgressEvent3"}},
      {3, false, true, {}},  // the network asked for no progress reports
      {5, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.generation << c.repeat << c.suppress);
    HostDouble host(c.generation);
    auto d = NewDriver();
    d->SetEvents(host.sink());
    InitProgress p;
    p.Pos = 4;
    p.MaxPos = 9;
    p.ErrDevices = 0x6;
    p.ErrCount = 2;
    p.Breaked = true;
    p.QMNetAddr = 12;
    p.IsRepeatInit = c.repeat;
    p.InitOptions = 3;
    p.OKDevices = 0x9;
    p.EvErrDevices = 0x6;
    p.SuppressReports = c.suppress;
    d->Dispatch().InitProgressEvent(p);
    EXPECT_THAT(host.Names(), ElementsAreArray(c.expected));
    for (const auto& call : host.Calls()) {
      EXPECT_EQ(call.record.Arg("Pos"), "4");
      EXPECT_EQ(call.record.Arg("QMNetAddr"), "12");
      // Booleans go to the host as -1 for true and 0 for false.
      EXPECT_EQ(call.record.Arg("Breaked"), "-1");
    }
    // Two calls happen only from generation 3 on, and the second one is OnInitProgressEvent3 with
    // the extra fields.
    if (host.Calls().size() == 2) {
      const auto r3 = host.Calls()[1].record;
      EXPECT_EQ(r3.Arg("IsRepeatInit"), c.repeat ? "-1" : "0");
      EXPECT_EQ(r3.Arg("AInitOptions"), "3");
      EXPECT_EQ(r3.Arg("Ev_OKDevices"), "9");
      EXPECT_EQ(r3.Arg("Ev_ErrDevices"), "6");
    }
  }
}

// ---------------------------------------------------------------- arguments

TEST(SearchWords, Decoding) {
  // The cases read word A as bits 0–15 address, 16–23 raw model, 24–27 XB variant and bit 28
  // found. Word B holds VersionHi in its high byte and VersionLo in the next one, with bits 0 and
  // 1 as the HWAddr and HWBAud flags. HWVersion keeps the low seven bits of each version byte, so
  // 4.128 gives 0x0400 and 255.255 gives 0x7F7F.
  struct Case {
    uint32_t a, b;
    int addr;
    bool found;
    int hi, lo, variant, xb;
    bool hw_addr, hw_baud;
    int raw;
    uint16_t hw_version;
  } cases[] = {
      // raw model 5 is an IO controller: both flags, whatever word B says
      {0x10050003u, 0x020A0000u, 3, true, 2, 10, tpIOQM, 0, true, true, 5, 0x020A},
      // not found: no flags
      {0x00050003u, 0x020A0003u, 3, false, 2, 10, tpIOQM, 0, false, false, 5, 0x020A},
      {0x0FFFFFFFu, 0xFFFFFFFFu, 0xFFFF, false, 255, 255, tpUnknown, 15, false, false, 255, 0x7F7F},
      // found, XB 2, model 1, version 4.128 with the flags of word B
      {0x32010007u, 0x04800001u, 7, true, 4, 128, tpGrande, 2, true, false, 1, 0x0400},
      {0x10070009u, 0x01000002u, 9, true, 1, 0, tpQMKA, 0, false, true, 7, 0x0100},
      {0x10134040u, 0x00000000u, 0x4040, true, 0, 0, tpZR6, 0, false, false, 19, 0},
      {0x10000001u, 0u, 1, true, 0, 0, tpUnknown, 0, false, false, 0, 0},
      {0x10140001u, 0u, 1, true, 0, 0, tpUnknown, 0, false, false, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
    const SearchReport r = DecodeSearchWords(c.a, c.b);
    EXPECT_EQ(uint16_t(r.QMAddr), c.addr);
    EXPECT_EQ(r.Finded, c.found);
    EXPECT_EQ(r.VersionHi, c.hi);
    EXPECT_EQ(r.VersionLo, c.lo);
    EXPECT_EQ(r.QMVariant, c.variant);
    EXPECT_EQ(r.XBVariant, c.xb);
    EXPECT_EQ(r.HWAddr, c.hw_addr);
    EXPECT_EQ(r.HWBAud, c.hw_baud);
    EXPECT_EQ(r.RawType, c.raw);
    EXPECT_EQ(r.HWVersion, c.hw_version);
  }
}

TEST(SearchWords, ModelCodeMapping) {
  const int expected[] = {tpUnknown, tpGrande,   tpMedio, tpBasso, tpGrande4, tpIOQM, tpPiccolo,
                          tpQMKA,    tpRX,       tpTP1,   tpKA2,   tpTQV,     tpTP2,  tpVX800,
                          tpVX400,   tpUnknown2, tpVX200, tpZR2,   tpZR4,     tpZR6,  tpUnknown};
  // Codes 0 through 20 map by table; code 15 is tpUnknown2, and 20, negative codes and 255 fall to
  // tpUnknown.
  for (int code = 0; code <= 20; ++code)
    EXPECT_EQ(MapRawControllerType(code), expected[code]) << code;
  EXPECT_EQ(MapRawControllerType(-1), tpUnknown);
  EXPECT_EQ(MapRawControllerType(255), tpUnknown);
}

TEST(SearchWords, ArgumentsReachBothGenerations) {
  DriverSandbox box;
  for (int generation : {1, 2}) {
    HostDouble host(generation);
    auto d = NewDriver();
    d->SetEvents(host.sink());
    // Word B's low bits 3 set both hardware flags, but only OnSearchEvent2 carries them.
    d->Dispatch().SearchEvent(6, DecodeSearchWords(0x32010007u, 0x04800003u));
    ASSERT_EQ(host.Calls().size(), 1u);
    const auto r = host.Calls()[0].record;
    EXPECT_EQ(r.ToString(),
              generation == 1
                  ? "OnSearchEvent QMNetAddr=6 QMAddr=7 Finded=-1 VersionHi=4 VersionLo=128 "
                    "QMVariant=0 XBVariant=2"
                  : "OnSearchEvent2 QMNetAddr=6 QMAddr=7 Finded=-1 VersionHi=4 VersionLo=128 "
                    "QMVariant=0 XBVariant=2 HWAddr=-1 HWBAud=-1");
  }
}

// From the cases: port 0 gives 0, a port below the base gives 255, otherwise the result is (port -
// base) / 2 + 1, capped at 255. For example 4603 - 4096 = 507 gives 254, 508 gives 255, and 65535
// with base 65400 gives 135 / 2 + 1 = 68.
TEST(QMESearch, SubNetFromAnsweringPort) {
  struct Case {
    uint16_t port, base;
    int sub_net;
  } cases[] = {
      {0, 4096, 0},       {4096, 4096, 1},   {4097, 4096, 1},   {4098, 4096, 2},
      {4603, 4096, 254},  {4604, 4096, 255}, {4605, 4096, 255}, {4095, 4096, 255},
      {65535, 65400, 68}, {0, 0, 0},         {1, 0, 1},         {508, 0, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SubNetFromUDPPort(c.port, c.base), c.sub_net) << c.port << " " << c.base;
}

TEST(QMESearch, ArgumentsOfEachGeneration) {
  DriverSandbox box;
  QMESearchAnswer a;
  a.MAC = 0x0011223344556677ull;
  a.IP = 0x7F000001;
  a.SubNetMask = 0xFFFFFF00;
  a.GatewayAddr = 0x7F0000FE;
  a.UDPPort = 4100;  // sub-network 3 with the base 4096
  a.QMAddr = 9;
  a.EVersion = 515;
  a.QMVersion = 600;
  // Raw type 6 maps to tpPiccolo, which the host sees as QMVariant 5.
  a.RawType = 6;  // tpPiccolo
  a.XBVariant = 1;
  a.ErrConfig = 0x21;
  a.ClientIPAddr = 0x7F000002;
  int asked_sub_net = -1, asked_addr = -1;
  // Stands in for the site's lookup of whether sub-network and address exist; its true result
  // becomes AConnected -1.
  const auto exists = [&](int16_t sub_net, int16_t addr) {
    asked_sub_net = sub_net;
    asked_addr = addr;
    return true;
  };
  const std::string common =
      " MAC=4822678189205111 IP=2130706433 SubNetMask=4294967040 GatewayAddr=2130706686";
  // Generations 2 and 3 get OnQMESearch, and generation 4 adds ClientIPAddr and AConnected.
  // Generation 5 drops the A prefix of several names and adds HWAddr, which is forced true for raw
  // type 4 even when the answer says false.
  struct Case {
    int generation;
    bool hw_addr;
    int raw;
    std::string expected;
  } cases[] = {
      {2, false, 6,
       "OnQMESearch" + common +
           " AUDPAddr=4100 ASubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=5 "
           "XBVariant=1 AErrConfig=33"},
      {3, false, 6,
       "OnQMESearch" + common +
           " AUDPAddr=4100 ASubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=5 "
           "XBVariant=1 AErrConfig=33"},
      {4, false, 6,
       "OnQMESearch4" + common +
           " AUDPAddr=4100 ASubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=5 "
           "XBVariant=1 AErrConfig=33 ClientIPAddr=2130706434 AConnected=-1"},
      {5, false, 6,
       "OnQMESearch5" + common +
           " UDPAddr=4100 SubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=5 "
           "XBVariant=1 ErrConfig=33 ClientIPAddr=2130706434 Connected=-1 HWAddr=0"},
      {5, true, 6,
       "OnQMESearch5" + common +
           " UDPAddr=4100 SubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=5 "
           "XBVariant=1 ErrConfig=33 ClientIPAddr=2130706434 Connected=-1 HWAddr=-1"},
      // mapped types below tpIOQM always have a hardware address
      {5, false, 4,
       "OnQMESearch5" + common +
           " UDPAddr=4100 SubNetNo=3 QMAddr=9 EVersion=515 QMVersion=600 QMVariant=3 "
           "XBVariant=1 ErrConfig=33 ClientIPAddr=2130706434 Connected=-1 HWAddr=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HostDouble host(c.generation);
    auto d = NewDriver();
    d->SetEvents(host.sink());
    QMESearchAnswer answer = a;
    answer.HWAddr = c.hw_addr;
    answer.RawType = c.raw;
    asked_sub_net = asked_addr = -1;
    d->Dispatch().QMESearch(answer, 4096, exists);
    ASSERT_EQ(host.Calls().size(), 1u);
    EXPECT_EQ(host.Calls()[0].record.ToString(), c.expected);
    // The existence lookup runs only for hosts that receive a connected flag, with the sub-network
    // derived from the port (4100 gives 3) and the controller address.
    if (c.generation >= 4) {
      EXPECT_EQ(asked_sub_net, 3);
      EXPECT_EQ(asked_addr, 9);
    } else {
      EXPECT_EQ(asked_sub_net, -1) << "older hosts are not told, so nothing is looked up";
    }
  }
}

// A generation-4 host hears every UDP search callback up to its own: the generation-2 copy adds
// the hardware type, and the generation-4 copy adds the client address as well.
TEST(UDPSearch, EveryPresentGenerationWithItsArguments) {
  DriverSandbox box;
  HostDouble host(4);
  auto d = NewDriver();
  d->SetEvents(host.sink());
  QNSearchAnswer a;
  a.MAC = 0xA1B2C3D4E5F6ull;
  a.IP = 0x7F000005;
  a.SubNetMask = 0xFF000000;
  a.GatewayAddr = 0x7F000001;
  a.QMNetAddr = 21;
  a.VersionNo = 530;
  a.NetworkExists = true;
  a.HWType = 2;
  a.ClientIPAddr = 0x7F000001;
  d->Dispatch().UDPSearch(a);
  const std::string common =
      " MAC=177789161760246 IP=2130706437 SubNetMask=4278190080 GatewayAddr=2130706433 "
      "QMNetAddr=21 VersionNo=530 AConnected=-1";
  std::vector<std::string> got;
  for (const auto& c : host.Calls()) got.push_back(c.record.ToString());
  EXPECT_THAT(got,
              ElementsAre("OnUDPSearch" + common, "OnUDPSearch2" + common + " AQMNetHWType=2",
                          "OnUDPSearch4" + common + " AQMNetHWType=2 ClientIPAddr=2130706433"));
}

// From the cases: only status 5 with the flag set is reported as 6; statuses 4 and 6 pass
// unchanged, as does 5 without the flag.
TEST(CmdListStatus, FinishedWithErrorsMayBeReportedAsFinished) {
  DriverSandbox box;
  HostDouble host(3);
  auto d = NewDriver();
  d->SetEvents(host.sink());
  d->Dispatch().NewCmdListStatus(1, 5, true);
  d->Dispatch().NewCmdListStatus(2, 5, false);
  d->Dispatch().NewCmdListStatus(3, 4, true);
  d->Dispatch().NewCmdListStatus(4, 6, true);
  std::vector<std::string> got;
  for (const auto& c : host.Calls()) got.push_back(c.record.ToString());
  EXPECT_THAT(got, ElementsAre("OnNewCmdListStatus ACmdListID=1 ASstatus=6",
                               "OnNewCmdListStatus ACmdListID=2 ASstatus=5",
                               "OnNewCmdListStatus ACmdListID=3 ASstatus=4",
                               "OnNewCmdListStatus ACmdListID=4 ASstatus=6"));
}

TEST(SerialSearch, ReservedIsZero) {
  DriverSandbox box;
  HostDouble host(5);
  auto d = NewDriver();
  d->SetEvents(host.sink());
  SerialSearchReport r;
  r.QMNetAddr = 2;
  r.Finded = true;
  r.Pos = 3;
  r.MaxPos = 40;
  r.QMAddr = 12;
  r.SerialNo = 0x0000A1B2C3D4E5F6ull;
  r.VersionHi = 2;
  r.VersionLo = 41;
  r.DevType = 6;
  r.DevType1 = 1;
  r.DevType2 = 0;
  r.HWStatus = 3;
  d->Dispatch().SerialSearchEvent(r);
  ASSERT_EQ(host.Calls().size(), 1u);
  EXPECT_EQ(host.Calls()[0].record.ToString(),
            "OnSerialSearchEvent AQMNetAddr=2 Finded=-1 Pos=3 MaxPos=40 QMAddr=12 "
            "SerialNo=177789161760246 VersionHi=2 VersionLo=41 DevType=6 DevType1=1 DevType2=0 "
            "HWStatus=3 Reserved=0");
}

// A connection change of network 7's controller calls the online callback with key 16391 (0x4000 +
// 7) and address 1, and sends the host an OnMessage from device type 5. A connect gives message
// code 11, a disconnect code 10, and the milliseconds of the time are dropped.
TEST(NetworkController, ConnectionBecomesAnOnlineChangeAndAMessage) {
  DriverSandbox box;
  HostDouble host(1);
  auto d = NewDriver();
  d->SetEvents(host.sink());
  std::vector<std::string> online;
  const auto record = [&](int16_t key, int16_t qm, bool connected) {
    online.push_back(std::to_string(key) + "/" + std::to_string(qm) + "/" +
                     std::to_string(connected));
  };
  const tarvo::CivilTime now{2025, 6, 30, 23, 59, 58, 500};
  d->Dispatch().NetworkControllerConnection(7, true, false, true, pstNormal, now, record);
  d->Dispatch().NetworkControllerConnection(7, true, false, false, pstTrouble, now, record);
  // Ethernet sub-networks and serial lines have no network controller.
  d->Dispatch().NetworkControllerConnection(8, true, true, true, pstNormal, now, record);
  d->Dispatch().NetworkControllerConnection(9, false, false, true, pstNormal, now, record);

  EXPECT_THAT(online, ElementsAre("16391/1/1", "16391/1/0"));
  std::vector<std::string> got;
  for (const auto& c : host.Calls()) got.push_back(c.record.ToString());
  EXPECT_THAT(got, ElementsAre("OnMessage QMNetAddr=7 QMAddr=0 DevType=5 DevAddr=0 MessageCode=11 "
                               "CardNo=0 PinCode=0 Year=2025 Month=6 Day=30 Hour=23 Min=59 Sec=58 "
                               "IsOldEvent=0 DevState=1",
                               "OnMessage QMNetAddr=7 QMAddr=0 DevType=5 DevAddr=0 MessageCode=10 "
                               "CardNo=0 PinCode=0 Year=2025 Month=6 Day=30 Hour=23 Min=59 Sec=58 "
                               "IsOldEvent=0 DevState=5"));
}

// ---------------------------------------------------------------- failures

TEST(HostFailures, BecomeErrorsOfTheCallingActivity) {
  DriverSandbox box;
  HostDouble host(4);
  auto d = NewDriver();
  d->SetEvents(host.sink());
  host.SetBehaviour([](const hostkit::CallbackRecord& r) {
    if (r.name == "OnUDPSearch2") return com::E_FAIL;
    if (r.name == "OnNewDevState2") throw std::runtime_error("host bug");
    return com::S_OK;
  });
  try {
    d->Dispatch().UDPSearch(QNSearchAnswer{});
    ADD_FAILURE() << "no error";
  } catch (const HostCallbackError& e) {
    EXPECT_EQ(e.code(), com::E_FAIL);
    // The message names the callback and the HRESULT in hex.
    EXPECT_STREQ(e.what(), "OnUDPSearch2 failed (HRESULT 0x80004005)");
  }
  // The failing generation does not keep the others from hearing about it.
  EXPECT_THAT(host.Names(), ElementsAre("OnUDPSearch", "OnUDPSearch2", "OnUDPSearch4"));

  try {
    d->Dispatch().NewDevState(1, 2, tpDoor, 1, pstAlarm, 0);
    ADD_FAILURE() << "no error";
  } catch (const HostCallbackError& e) {
    EXPECT_EQ(e.code(), com::E_UNEXPECTED);
    EXPECT_THAT(e.what(), HasSubstr("OnNewDevState2"));
  }

  host.SetBehaviour([](const hostkit::CallbackRecord&) { return com::E_ACCESSDENIED; });
  EXPECT_THROW(d->Dispatch().Message(Msg(1, 1)), HostCallbackError);
  EXPECT_THROW(d->Dispatch().NewCmdListStatus(1, 1, false), HostCallbackError);
  // A host failure leaves the driver as it was: later reports still go out.
  host.SetBehaviour(nullptr);
  host.Clear();
  d->Dispatch().Message(Msg(1, 2));
  EXPECT_THAT(host.Names(), ElementsAre("OnMessage"));
  // Errors raised to the caller here are not also written to the sandbox's event log.
  EXPECT_TRUE(box.Events().empty());
}

}  // namespace
