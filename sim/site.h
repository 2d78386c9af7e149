#pragma once
// The emulated site, from a site file (INI). The network sections are those
// a host's site file has; the emulator adds its own sections and ignores
// everything it does not know.
//
//   [Sim]                  Port (4001), Password and DefaultPass (text, up to
//                          eight characters; both default to the controllers'
//                          factory password), EventRate (random events per
//                          second per network, 0), Seed (1), Cards (card
//                          codes of random events, comma-separated),
//                          ScriptPeriod (ms; repeats the scripts), DoorOpenMs
//                          (3000), and the fault keys below for every network;
//                          DiscoveryPort (4003) where every network controller
//                          answers discovery at its own address, and
//                          DiscoveryAddress (dotted quad, none) a shared
//                          loopback address reaching them all, as a LAN
//                          broadcast would
//   [Network N]            a network-controller line when IsQMNet=1 and
//                          IsQMESubNet=0 (Enabled=0 leaves it out): IP (dotted
//                          quad), BaudRate, Multimaster, MaxErrCount485,
//                          DelayBeforeSending485, TimeOutInterval485,
//                          TimeOutTotal485 (the line settings the QN starts
//                          with, as the driver would send them), VersionNo (the
//                          QN's firmware version, 522); emulator keys: SimMAC
//                          (six hex bytes "02:54:56:00:00:01"), SimLineSetup=0
//                          (start with a blank line setup: no devices),
//                          SimMask (255.255.255.0), SimGateway (0.0.0.0),
//                          SimHWType (0): what discovery answers
//                          An Ethernet sub-network (IsQMNet=1, IsQMESubNet=1,
//                          VXProtocol udp or tcp, SubNetNo) is served by its
//                          controllers, each on its IP: UDP at [Site]
//                          BaseUDPAddr (4096) + 2 x (SubNetNo - 1), TCP at
//                          [Sim] QmeTcpPort (4004)
//   [Controller N.A]       controller A of network N: Type (0), Version (580),
//                          Doors (number of plain doors) or DoorTypes (list of
//                          door, gate, turnstile or 3, 4, 22), Readers, Inputs,
//                          Outputs, Partitions, Online (1); of an Ethernet
//                          sub-network also IP, SimDeviceType (575),
//                          SimModuleVersion (514), SimXBType (3)
//   [Script N.A]           events of controller A (A = 0: the QN itself; an
//                          Ethernet controller's own script also), one
//                          per key, any key name: "<ms after start> <event>"
//                          (event text as in event.h)
//   [Faults N]             faults of network N: AnswerDelay, Silent,
//                          WrongCmdId, ThenRight, SplitPieces, SplitPause,
//                          StaleFirst, Close, Answers (see Faults in qn.h);
//                          discovery: DiscoverySilent, DiscoveryDelay (ms),
//                          DiscoveryShort, DiscoveryWrongKey (qn_discovery.h)
//   [Network N] with IsQMNet=0 (Enabled=0 leaves it out): a serial line on
//                          a pseudo-terminal COM<PortNo> (1) in [Sim] PortDir or
//                          $PORMIX_PORT_DIR, at BaudRate (9600), Multimaster; its
//                          controllers are [Controller N.A]; [Faults N] keys
//                          Noise, SilentAddr, CorruptCrc, StaleFrom, Busy (-1:
//                          for ever), VanishAfterMs, DownMs (see serial_network.h)
//   [Serial N]             an echo port COMN on a pseudo-terminal, in [Sim]
//                          PortDir or $PORMIX_PORT_DIR: Port (N), BaudRate
//                          (9600); faults VanishAfterMs (unplug that long
//                          after the start, 0: never) and DownMs (replug that
//                          long after, 0: stay away)

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/qme.h"
#include "sim/qn.h"
#include "sim/qn_discovery.h"
#include "sim/serial_network.h"
#include "tarvo/ini_file.h"

namespace tarvo::sim {

inline constexpr uint16_t kDefaultPort = 4001;
inline constexpr uint16_t kDefaultQmeTcpPort = 4004;
inline constexpr int64_t kDefaultBaseUdpAddr = 4096;

// An Ethernet controller of a sub-network.
struct SiteQme {
  int network = 0;
  uint32_t address = 0;  // host byte order
  uint16_t port = 0;     // UDP: the sub-network's port; TCP: QmeTcpPort
  bool tcp = false;
  QmeOptions options;
  QmeScript script;  // its [Script N.A], repeated every ScriptPeriod
};

struct SiteNetwork {
  uint32_t address = 0;  // host byte order
  QnOptions options;
  uint32_t mask = 0xFFFFFF00u;  // host byte order, as discovery reports them
  uint32_t gateway = 0;
  uint8_t hw_type = 0;
  DiscoveryFaults discovery_faults;
};

// What the network's controller answers to a discovery request.
DiscoveryIdentity DiscoveryIdentityOf(const SiteNetwork& network);

struct SiteSerialPort {
  int number = 1;
  uint32_t baud = 9600;
  int64_t vanish_after_ms = 0;
  int64_t down_ms = 0;
};

struct Site {
  uint16_t port = kDefaultPort;
  uint16_t discovery_port = 4003;
  uint32_t discovery_address = 0;  // host byte order; 0: none
  std::vector<SiteNetwork> networks;
  std::filesystem::path port_dir;  // empty: $PORMIX_PORT_DIR
  std::vector<SiteSerialPort> serial_ports;
  std::vector<SiteSerialNetwork> serial_networks;
  uint16_t qme_tcp_port = kDefaultQmeTcpPort;
  std::vector<SiteQme> qmes;
};

// Reads a site. `civil_at_zero` becomes every QN's wall clock at time 0.
// Throws std::runtime_error naming the section and key of what does not read.
Site ReadSite(const IniFile& ini, int64_t civil_at_zero);
Site LoadSite(const std::filesystem::path& path, int64_t civil_at_zero);

// 127.0.0.0/8.
constexpr bool IsLoopbackAddress(uint32_t host_order) { return (host_order >> 24) == 127; }

// Packs up to eight characters of a password, first character lowest.
uint64_t PasswordFromText(const std::string& text);

}  // namespace tarvo::sim
