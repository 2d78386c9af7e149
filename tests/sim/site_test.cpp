/*
 * Checks how the simulator reads its inputs. ParseEvent turns one-line event texts into Event
 * values or refuses them with a reason. ReadSite turns a parsed INI site into served network
 * controllers, serial lines and Ethernet sub-network controllers. Each ReadSite test parses inline
 * text, reads it with a civil time for time zero, and checks the resulting Site field by field.
 * Mistakes surface as std::runtime_error whose text names the section and key.
 */
#include "sim/site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/event.h"
#include "sim_helpers.h"
#include "test_paths.h"

namespace {

using namespace tarvo::sim;

TEST(SimEvents, TextFormsParse) {
  // One row per text form; the rows show that fields the text leaves out come back as device 1,
  // card 0, code 0 and state -1.
  struct Case {
    const char* text;
    EventKind kind;
    int device;
    uint32_t card;
    int code;
    int state;
  };
  // Some forms take words for numbers: alarmdelay reads as input code 12 and on as output state 1.
  // A card may be written in hex, as 0x1234.
  const Case cases[] = {
      {"passage 2 out 4711", EventKind::kPassage, 2, 4711, 0, -1},
      {"passage 1 in", EventKind::kPassage, 1, 0, 0, -1},
      {"granted 3 0x1234", EventKind::kGranted, 3, 0x1234, 0, -1},
      {"denied 4 9", EventKind::kDenied, 4, 9, 0, -1},
      {"forced 1", EventKind::kForced, 1, 0, 0, -1},
      {"held 4", EventKind::kHeld, 4, 0, 0, -1},
      {"input 15 alarmdelay", EventKind::kInput, 15, 0, 12, -1},
      {"input 2 3", EventKind::kInput, 2, 0, 3, -1},
      {"output 18 on", EventKind::kOutput, 18, 0, 0, 1},
      {"partition 8 1 3", EventKind::kPartition, 8, 0, 1, 3},
      {"extended door 300 7 2", EventKind::kExtended, 300, 0, 7, 2},
      {"case open", EventKind::kCaseOpen, 1, 0, 0, -1},
      {"power ok", EventKind::kPowerOk, 1, 0, 0, -1},
      {"offline", EventKind::kOffline, 1, 0, 0, -1},
      {"qn 201", EventKind::kQnEvent, 1, 0, 201, -1},
      {"qnpartition 99 12 13", EventKind::kQnPartition, 1, 0, 12, 13},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto e = ParseEvent(c.text, &why);
    ASSERT_TRUE(e.has_value()) << c.text << ": " << why;
    EXPECT_EQ(e->kind, c.kind) << c.text;
    EXPECT_EQ(e->device, c.device) << c.text;
    EXPECT_EQ(e->card, c.card) << c.text;
    EXPECT_EQ(e->code, c.code) << c.text;
    EXPECT_EQ(e->state, c.state) << c.text;
  }
  // raw takes two-digit hex bytes separated by spaces, so 91 00 01 81 becomes four bytes.
  const auto raw = ParseEvent("raw 91 00 01 81");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->raw, (Bytes{0x91, 0, 1, 0x81}));
  // The last two numbers of this extended input text become partition 2 and partition state 3.
  const auto ext = ParseEvent("extended input 4 5 3 2 3");
  ASSERT_TRUE(ext.has_value());
  EXPECT_EQ(ext->subject, SubjectKind::kInput);
  EXPECT_EQ(ext->partition, 2);
  EXPECT_EQ(ext->partition_state, 3);
}

// Each bad text must yield no event and exactly this reason, so the messages are part of the
// contract: a passage device must be 1 to 4, an input code 1 to 12, and trailing words are
// refused.
TEST(SimEvents, MalformedTextIsRefusedWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty event"},
      {"dance 1", "unknown event \"dance\""},
      {"passage 5 in", "\"5\" is not a number from 1 to 4"},
      {"passage 1 sideways", "passage needs in or out"},
      {"granted", "missing value after \"granted\""},
      {"input 1 sneeze", "\"sneeze\" is not a number from 1 to 12"},
      {"output 1 maybe", "output needs on or off"},
      {"forced 1 2", "unexpected \"2\""},
      {"raw 9", "raw bytes are two hex digits each: \"9\""},
      {"case ajar", "unknown case state \"ajar\""},
  };
  for (const auto& [text, reason] : cases) {
    std::string why;
    EXPECT_FALSE(ParseEvent(text, &why).has_value()) << text;
    EXPECT_EQ(why, reason) << text;
  }
}

// Site text covering each kind of section: [Sim] values shared by the networks, and Network
// sections that are served, sub-netted, disabled or serial. It also has controllers named
// network.address, scripts whose lines begin with a time, faults, and a section the reader does
// not know and leaves alone.
constexpr const char* kSite = R"(
[Sim]
Port=4101
Password=tarvo
EventRate=0.25
Seed=11
Cards=5, 6,7
ScriptPeriod=30000
AnswerDelay=15

[Network 1]
IsQMNet=1
IP=127.0.41.1
BaudRate=9600
MaxErrCount485=3
VersionNo=530
SimMAC=02:00:00:AA:BB:CC

[Network 2]
IsQMNet=1
IsQMESubNet=1
IP=127.0.41.2

[Network 3]
IsQMNet=1
Enabled=0
IP=127.0.41.3

[Network 4]
PortNo=3

[Network 6]
IsQMNet=1
IP=127.0.41.6
SimLineSetup=0

[Controller 1.9]
DoorTypes=door, turnstile
Readers=3
Inputs=5

[Controller 1.4]
Type=10
Doors=1
Online=0

[Controller 6.1]
Doors=4

[Script 1.9]
first=100 passage 1 in 5
second=2500 input 5 break

[Script 1.0]
case=3000 qn 14

[Faults 6]
Silent=1
Answers=3

[Somebody Else's]
Key=value
)";

TEST(SimSite, ReadsNetworksControllersScriptsAndFaults) {
  // 1000 is the civil time at simulated time zero and reaches the options as civil_at_zero.
  const Site site = ReadSite(tarvo::IniFile::Parse(kSite), 1000);
  EXPECT_EQ(site.port, 4101);
  // Sub-networks and disabled networks are not served; serial lines are
  // served apart.
  ASSERT_EQ(site.networks.size(), 2u);
  // Network 4 has PortNo and no IsQMNet, so it is read as the serial line on COM3.
  ASSERT_EQ(site.serial_networks.size(), 1u);
  EXPECT_EQ(site.serial_networks[0].network, 4);
  EXPECT_EQ(site.serial_networks[0].port_no, 3);

  const SiteNetwork& n1 = site.networks[0];
  EXPECT_EQ(n1.address, 0x7F002901u);
  const QnOptions& o = n1.options;
  EXPECT_EQ(o.network, 1);
  // The [Sim] password reaches each served network through PasswordFromText; the default password
  // is the factory one.
  EXPECT_EQ(o.password, PasswordFromText("tarvo"));
  EXPECT_EQ(o.default_password, kavrin::qnlink::kFactoryPass);
  EXPECT_EQ(o.mac, (std::array<uint8_t, 6>{0x02, 0, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(o.firmware_version, 530);
  EXPECT_DOUBLE_EQ(o.event_rate, 0.25);
  // Cards=5, 6,7 shows that spaces after commas are allowed.
  EXPECT_EQ(o.cards, (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(o.script_period, 30000);
  EXPECT_EQ(o.civil_at_zero, 1000);
  EXPECT_EQ(o.faults.answer_delay, 15);
  // Controller 6.1 belongs to network 6. Network 1's two controllers come sorted by address, so
  // 1.4 is first although 1.9 is written first.
  ASSERT_EQ(o.controllers.size(), 2u);
  EXPECT_EQ(o.controllers[0].address, 4);
  EXPECT_EQ(o.controllers[0].type, 10);
  // The doors list has one entry per door: Doors=1 gives {3}, while DoorTypes=door, turnstile
  // gives {3, 22}.
  EXPECT_EQ(o.controllers[0].doors, (std::vector<int>{3}));
  // Online=0 keeps the controller in the list but marks it offline.
  EXPECT_FALSE(o.controllers[0].online);
  EXPECT_EQ(o.controllers[1].address, 9);
  EXPECT_EQ(o.controllers[1].doors, (std::vector<int>{3, 22}));
  EXPECT_EQ(o.controllers[1].readers, 3);
  EXPECT_EQ(o.controllers[1].inputs, 5);
  // The QN starts with the site's line settings, as the driver would send them.
  EXPECT_EQ(o.line.baud_rate, 9600u);
  EXPECT_EQ(o.line.max_err_count, 7);  // below 7 reads as 7
  // Bits 3 and 8 match controller addresses 4 and 9 less one; the offline controller 4 still has
  // its bit.
  EXPECT_EQ(o.line.device_mask, (uint64_t{1} << 3) | (uint64_t{1} << 8));
  // Two lines come from [Script 1.9] and one from [Script 1.0]. The latter is the only entry with
  // address 0, the network controller itself.
  ASSERT_EQ(o.script.size(), 3u);
  int qn_events = 0;
  for (const auto& s : o.script) {
    if (s.address == 0) {
      ++qn_events;
      EXPECT_EQ(s.at, 3000);
      EXPECT_EQ(s.event.kind, EventKind::kQnEvent);
    }
  }
  EXPECT_EQ(qn_events, 1);

  const QnOptions& o6 = site.networks[1].options;
  EXPECT_EQ(o6.network, 6);
  EXPECT_EQ(o6.line.device_mask, 0u);  // blank line setup
  // [Faults 6] sets silence and an answer count for network 6 only.
  EXPECT_TRUE(o6.faults.silent);
  EXPECT_EQ(o6.faults.answers, 3);
  EXPECT_EQ(o6.faults.answer_delay, 15);  // from [Sim]
  // Network 6 has no SimMAC, and the last MAC byte comes out as its number, 6.
  EXPECT_EQ(o6.mac[5], 6);
  EXPECT_EQ(o6.controllers[0].doors.size(), 4u);
}

// A PortNo network is read as a serial line with its own controllers, script and faults, and never
// appears among the served networks.
TEST(SimSite, SerialNetworksReadWithTheirControllersAndFaults) {
  const Site site = ReadSite(tarvo::IniFile::Parse(R"(
[Network 2]
PortNo=7
BaudRate=115200
Multimaster=1

[Controller 2.5]
Doors=2
Readers=4

[Controller 2.1]
Type=1

[Script 2.5]
in=100 passage 1 in 5

[Faults 2]
Noise=1
SilentAddr=5
CorruptCrc=2
StaleFrom=9
Busy=-1
VanishAfterMs=1500
DownMs=700
)"),
                             77);
  ASSERT_EQ(site.serial_networks.size(), 1u);
  const SiteSerialNetwork& line = site.serial_networks[0];
  EXPECT_EQ(line.network, 2);
  EXPECT_EQ(line.port_no, 7);
  EXPECT_EQ(line.baud, 115200u);
  EXPECT_TRUE(line.multimaster);
  // Serial lines get the civil time at zero too, 77 here.
  EXPECT_EQ(line.civil_at_zero, 77);
  ASSERT_EQ(line.controllers.size(), 2u);
  // Controllers come sorted by address, so 2.1 precedes 2.5.
  EXPECT_EQ(line.controllers[0].address, 1);
  EXPECT_EQ(line.controllers[0].type, 1);
  EXPECT_EQ(line.controllers[1].doors.size(), 2u);
  const SerialLineFaults& f = line.faults;
  EXPECT_TRUE(f.noise);
  EXPECT_EQ(f.silent_addr, 5);
  EXPECT_EQ(f.corrupt_crc, 2);
  EXPECT_EQ(f.stale_from, 9);
  // Busy accepts -1, the low end of its range of -1 to 1000000.
  EXPECT_EQ(f.busy, -1);
  EXPECT_EQ(f.vanish_after_ms, 1500);
  EXPECT_EQ(f.down_ms, 700);
  ASSERT_EQ(line.script.size(), 1u);
  EXPECT_EQ(line.script[0].address, 5);
  EXPECT_EQ(line.script[0].at, 100);
  EXPECT_TRUE(site.networks.empty());
}

// Every error reads "[Section] Key: reason". The key is blank when the section itself is at fault,
// as with controller 1 given as both 1.1 and 1.01, whose addresses read as the same number.
TEST(SimSite, MistakesNameTheirSectionAndKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Network 1]\nIsQMNet=1\n", "[Network 1] IP: missing"},
      {"[Network 1]\nIsQMNet=1\nIP=localhost\n",
       "[Network 1] IP: \"localhost\" is not a dotted quad"},
      {"[Sim]\nPort=70000\n", "[Sim] Port: \"70000\" is not a number from 1 to 65535"},
      {"[Sim]\nPassword=ninechars\n", "[Sim] Password: longer than eight characters"},
      {"[Network 1]\nIsQMNet=1\nIP=127.0.0.1\n[Controller 1.1]\nDoorTypes=door,hatch\n",
       "[Controller 1.1] DoorTypes: unknown door type \"hatch\""},
      {"[Network 1]\nIsQMNet=1\nIP=127.0.0.1\n[Controller 1.1]\n[Script 1.1]\nx=soon passage 1 "
       "in\n",
       "[Script 1.1] x: \"soon passage 1 in\" does not start with a time"},
      {"[Network 1]\nIsQMNet=1\nIP=127.0.0.1\n[Script 1.2]\nx=5 forced 1\n",
       "[Script 1.2] x: no [Controller 1.2]"},
      {"[Network 1]\nIsQMNet=1\nIP=127.0.0.1\n[Script 1.0]\nx=5 forced 1\n",
       "[Script 1.0] x: the network controller has no such event"},
      {"[Network 1]\nIsQMNet=1\nIP=127.0.0.1\n[Controller 1.1]\n[Controller 1.01]\n",
       "[Controller 1.01] : controller 1 given twice"},
      {"[Serial 3]\n[Network 1]\nPortNo=3\n", "[Network 1] PortNo: COM3 given twice"},
      {"[Network 1]\nPortNo=0\n", "[Network 1] PortNo: \"0\" is not a number from 1 to 256"},
      {"[Network 1]\n[Script 1.0]\nx=5 qn 14\n",
       "[Script 1.0] x: a serial line has no network controller"},
      {"[Network 1]\n[Faults 1]\nBusy=-2\n",
       "[Faults 1] Busy: \"-2\" is not a number from -1 to 1000000"},
      {"[Network 2]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=udp\n[Controller 2.1]\n",
       "[Controller 2.1] IP: missing"},
      {"[Network 2]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=tcp\n[Controller 2.1]\nIP=127.1.0.1\n"
       "[Controller 2.2]\nIP=127.1.0.1\n",
       "[Controller 2.2] IP: 127.1.0.1 serves another controller"},
  };
  for (const auto& [text, message] : cases) {
    // ReadSite returning at all is a failure; only the message of the thrown error is compared.
    try {
      ReadSite(tarvo::IniFile::Parse(text), 0);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// The demo site from the source tree must keep its served network on loopback and leave Port at
// kDefaultPort; a missing file must throw.
TEST(SimSite, TheDemoSiteReadsAndStaysOnLoopback) {
  const auto sites = std::filesystem::path(tarvo_test::SourceDir()) / "sim/sites";
  const Site site = LoadSite(sites / "demo.ini", 0);
  ASSERT_EQ(site.networks.size(), 1u);
  EXPECT_TRUE(IsLoopbackAddress(site.networks[0].address));
  EXPECT_EQ(site.networks[0].options.controllers.size(), 3u);
  ASSERT_EQ(site.serial_networks.size(), 1u);
  EXPECT_EQ(site.serial_networks[0].controllers.size(), 2u);
  EXPECT_EQ(site.port, kDefaultPort);
  EXPECT_THROW(LoadSite(sites / "no-such-site.ini", 0), std::runtime_error);
  EXPECT_TRUE(IsLoopbackAddress(0x7F0A0001));
  EXPECT_FALSE(IsLoopbackAddress(0x0A000001));
  EXPECT_FALSE(IsLoopbackAddress(0x80000001));
}

// Each controller of an Ethernet sub-network is served on its own IP. UDP ones use a port that
// follows [Site] BaseUDPAddr, and TCP ones use [Sim] QmeTcpPort.
TEST(SimSite, EthernetSubNetworksServeEachControllerOnItsOwnAddress) {
  const char* text =
      "[Site]\nBaseUDPAddr=5000\n[Sim]\nQmeTcpPort=4404\n"
      "[Network 3]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=udp\nSubNetNo=3\n"
      "[Controller 3.1]\nIP=127.30.0.11\nType=7\nDoors=1\nReaders=2\n"
      "[Controller 3.2]\nIP=127.30.0.12\nType=0\nSimXBType=5\nSimModuleVersion=600\n"
      "[Network 4]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=tcp\nSubNetNo=1\n"
      "[Controller 4.9]\nIP=127.30.1.19\n"
      "[Network 5]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=qnudp\nSubNetNo=2\n"
      "[Controller 5.1]\nIP=127.30.2.11\n"
      // The driver's numbers: 1 is tcp, 2 qnudp.
      "[Network 6]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=1\n"
      "[Controller 6.2]\nIP=127.30.3.12\n"
      "[Network 7]\nIsQMNet=1\nIsQMESubNet=1\nVXProtocol=2\n"
      "[Controller 7.1]\nIP=127.30.4.11\n";
  const Site site = ReadSite(tarvo::IniFile::Parse(text), 0);
  EXPECT_TRUE(site.networks.empty());
  ASSERT_EQ(site.qmes.size(), 4u);  // the sub-network a network controller carries is not here
  struct Expected {
    int network, addr;
    uint32_t ip;
    uint16_t port;
    bool tcp;
    uint8_t nibbles;
    uint16_t version;
  };
  // Networks 5 and 7, with qnudp or its number 2, yield no entry, and network 6's VXProtocol=1
  // serves like tcp. UDP ports are 5004 with BaseUDPAddr=5000; TCP ports are QmeTcpPort 4404.
  // nibbles is 0x37 for Type=7, 0x50 for SimXBType=5 over Type=0, and 0x30 otherwise. version is
  // 514 unless SimModuleVersion gives one.
  const Expected expected[] = {{3, 1, 0x7F1E000B, 5004, false, 0x37, 514},
                               {3, 2, 0x7F1E000C, 5004, false, 0x50, 600},
                               {4, 9, 0x7F1E0113, 4404, true, 0x30, 514},
                               {6, 2, 0x7F1E030C, 4404, true, 0x30, 514}};
  for (size_t i = 0; i < site.qmes.size(); ++i) {
    const SiteQme& q = site.qmes[i];
    EXPECT_EQ(q.network, expected[i].network) << i;
    EXPECT_EQ(q.options.controller.address, expected[i].addr) << i;
    EXPECT_EQ(q.address, expected[i].ip) << i;
    EXPECT_EQ(q.port, expected[i].port) << i;
    EXPECT_EQ(q.tcp, expected[i].tcp) << i;
    EXPECT_EQ(q.options.nibbles, expected[i].nibbles) << i;
    EXPECT_EQ(q.options.version, expected[i].version) << i;
  }
  // Readers pass through to the sub-network controller's options.
  EXPECT_EQ(site.qmes[0].options.controller.readers, 2);
}

}  // namespace
