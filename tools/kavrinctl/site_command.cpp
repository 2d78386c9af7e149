/*
 * Applies a site file to the driver and prints what the driver then holds. DescribeSite loads the
 * INI file, puts the [Site] keys on the driver, and adds one network per "Network N" section,
 * setting each key through the Keys table. It then loads devices, which need their networks to
 * exist. After that it reads every network back into a Listed record, and Print derives link plans
 * and master and slave relations from their traits. A malformed value, an unknown key or section,
 * or a failing call throws; DescribeSite catches it, prints it with the file name and returns 1.
 */
#include "site_command.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/model/network_topology.h"
#include "site_devices.h"
#include "tarvo/ini_file.h"
#include "tarvo/ipv4.h"

namespace kavrinctl {
namespace {

using namespace kavrin;
using com::ComPtr;
using com::HRESULT;

// A malformed site file: reported with its section and key, nothing else
// is done.
struct SiteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns a failing HRESULT into an exception whose text names the call and gives the code as eight
// hexadecimal digits.
void Check(HRESULT hr, const std::string& what) {
  if (com::Failed(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    throw std::runtime_error(what + " failed: " + code);
  }
}

// Rejects text that the INI parser cannot read as an integer, and values outside min..max, so the
// narrowing casts in Int16 and UInt32 cannot wrap. For example, "70000" for an int16 key fails,
// with -32768 to 32767 named in the message.
int64_t Integer(const std::string& where, const std::string& text, int64_t min, int64_t max) {
  const auto v = tarvo::IniFile::ParseInteger(text);
  if (!v || *v < min || *v > max)
    throw SiteError(where + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                    " to " + std::to_string(max));
  return *v;
}
int16_t Int16(const std::string& where, const std::string& text) {
  return static_cast<int16_t>(Integer(where, text, std::numeric_limits<int16_t>::min(),
                                      std::numeric_limits<int16_t>::max()));
}
uint32_t UInt32(const std::string& where, const std::string& text) {
  return static_cast<uint32_t>(Integer(where, text, 0, std::numeric_limits<uint32_t>::max()));
}
com::VARIANT_BOOL Bool(const std::string& where, const std::string& text) {
  const auto v = tarvo::IniFile::ParseBool(text);
  if (!v) throw SiteError(where + ": \"" + text + "\" is not a Boolean");
  return com::ToVariantBool(*v);
}
// Dotted text ("127.0.0.10") or the 32-bit number itself.
uint32_t Address(const std::string& where, const std::string& text) {
  // The dotted form is tried first. Otherwise any integer in the 32-bit range is taken as the
  // address value unchanged.
  if (const auto ip = tarvo::ParseIPv4(text)) return *ip;
  if (tarvo::IniFile::ParseInteger(text)) return UInt32(where, text);
  throw SiteError(where + ": \"" + text + "\" is not an IPv4 address");
}
int16_t Protocol(const std::string& where, const std::string& text) {
  // Names match exactly and in lower case. Any other text must be an int16 number, so protocol
  // numbers without a name still pass.
  if (text == "udp") return vxpUDP;
  if (text == "tcp") return vxpTCP;
  if (text == "qnudp") return vxpQNUDP;
  return Int16(where, text);
}

// One key of a network section: how it is put.
struct Key {
  const char* name;
  std::function<HRESULT(IQMNet6&, const std::string& where, const std::string& text)> put;
};

// Member pointers are written as &IQMNet6::put_X, whose class is the interface that declares the
// setter. The template accepts any such base, and the call still goes through the IQMNet6
// reference.
template <class T>
Key Int16Key(const char* name, HRESULT (T::*put)(int16_t)) {
  return {name, [put](IQMNet6& n, const std::string& w, const std::string& t) {
            return (n.*put)(Int16(w, t));
          }};
}
template <class T>
Key UInt32Key(const char* name, HRESULT (T::*put)(uint32_t)) {
  return {name, [put](IQMNet6& n, const std::string& w, const std::string& t) {
            return (n.*put)(UInt32(w, t));
          }};
}
template <class T>
Key BoolKey(const char* name, HRESULT (T::*put)(com::VARIANT_BOOL)) {
  return {name, [put](IQMNet6& n, const std::string& w, const std::string& t) {
            return (n.*put)(Bool(w, t));
          }};
}
template <class T>
Key AddressKey(const char* name, HRESULT (T::*put)(uint32_t)) {
  return {name, [put](IQMNet6& n, const std::string& w, const std::string& t) {
            return (n.*put)(Address(w, t));
          }};
}

const std::vector<Key>& Keys() {
  // The table is built once, on first use. Its names are the only keys a network section may hold,
  // apart from emulator keys that start with Sim. VXProtocol has its own lambda because it also
  // accepts protocol names.
  static const std::vector<Key> keys = {
      BoolKey("Enabled", &IQMNet6::put_Enabled),
      BoolKey("IsQMNet", &IQMNet6::put_IsQMNet),
      BoolKey("IsQMESubNet", &IQMNet6::put_IsQMESubNet),
      Int16Key("SubNetNo", &IQMNet6::put_SubNetNo),
      {"VXProtocol", [](IQMNet6& n, const std::string& w,
                        const std::string& t) { return n.put_VXProtocol(Protocol(w, t)); }},
      Int16Key("MasterQMNetAddr", &IQMNet6::put_MasterQMNetAddr),
      Int16Key("Multimaster", &IQMNet6::put_Multimaster),
      UInt32Key("BaudRate", &IQMNet6::put_BaudRate),
      Int16Key("PortNo", &IQMNet6::put_PortNo),
      AddressKey("IP", &IQMNet6::put_IP),
      AddressKey("SubNetMask", &IQMNet6::put_SubNetMask),
      AddressKey("Gateway", &IQMNet6::put_Gateway),
      Int16Key("CheckAPBFault", &IQMNet6::put_CheckAPBFault),
      Int16Key("DelayTime", &IQMNet6::put_DelayTime),
      Int16Key("Timeout", &IQMNet6::put_Timeout),
      Int16Key("MaxErrCount", &IQMNet6::put_MaxErrCount),
      Int16Key("MaxSendCount", &IQMNet6::put_MaxSendCount),
      Int16Key("PauseBeforeSending", &IQMNet6::put_PauseBeforeSending),
      Int16Key("SendUDPMode", &IQMNet6::put_SendUDPMode),
      Int16Key("CardSize", &IQMNet6::put_CardSize),
      Int16Key("MaxErrCount485", &IQMNet6::put_MaxErrCount485),
      Int16Key("DelayBeforeSending485", &IQMNet6::put_DelayBeforeSending485),
      Int16Key("TimeOutInterval485", &IQMNet6::put_TimeOutInterval485),
      Int16Key("TimeOutTotal485", &IQMNet6::put_TimeOutTotal485),
      Int16Key("VersionNo", &IQMNet6::put_VersionNo),
      BoolKey("AckMode", &IQMNet6::put_AckMode),
      Int16Key("TCPTmOut", &IQMNet6::put_TCPTmOut),
      Int16Key("qmeDelayTime", &IQMNet6::put_qmeDelayTime),
      Int16Key("qmeTmOutTime", &IQMNet6::put_qmeTmOutTime),
      Int16Key("qmeMaxErrCount", &IQMNet6::put_qmeMaxErrCount),
      Int16Key("qmeMaxSendCount", &IQMNet6::put_qmeMaxSendCount),
      Int16Key("qmePauseBeforeSending", &IQMNet6::put_qmePauseBeforeSending),
      Int16Key("qmeSendUDPMode", &IQMNet6::put_qmeSendUDPMode),
      BoolKey("UseMultiCUEvents", &IQMNet6::put_UseMultiCUEvents),
      BoolKey("EnhancedAPB", &IQMNet6::put_EnhancedAPB),
      UInt32Key("TCPOfflineTimeOut", &IQMNet6::put_TCPOfflineTimeOut),
      UInt32Key("UDPAnswerTimeOut", &IQMNet6::put_UDPAnswerTimeOut),
  };
  return keys;
}

// Compares byte by byte after tolower. The unsigned char cast keeps bytes above 127 from reaching
// tolower as negative values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// "Network 12" -> 12.
std::optional<int16_t> NetworkNumber(const std::string& section) {
  static const std::string prefix = "network ";
  // The prefix includes the space and must be followed by something. "NETWORK 12" gives 12,
  // "Network" and "Network " are not network sections, and "Network x" throws from Int16 instead
  // of returning nullopt.
  if (section.size() <= prefix.size() || !EqualNoCase(section.substr(0, prefix.size()), prefix))
    return std::nullopt;
  return Int16("[" + section + "]", section.substr(prefix.size()));
}

// ---------------------------------------------------------------- listing

// What the listing reads back of one network, through the host's interfaces.
struct Listed {
  ComPtr<IQMNet6> net;
  // The traits feed PlanLinks and ResolveMasters; the other fields are only printed.
  NetworkTraits traits;
  int16_t port_no = 0, multimaster = 0, card_size = 0, max_err_485 = 0, tcp_tm_out = 0;
  uint32_t ip = 0, mask = 0, gateway = 0, baud = 0, tcp_offline = 0, udp_answer = 0;
  int32_t controllers = 0;
};

template <class T, class Getter>
T Get(IQMNet6& net, Getter get, const char* what) {
  // The value is initialised, then filled by the getter. A failing getter throws with "get" and
  // the property name.
  T v{};
  Check((net.*get)(&v), std::string("get ") + what);
  return v;
}

Listed ReadBack(const ComPtr<IQMNet6>& net) {
  Listed l;
  l.net = net;
  IQMNet6& n = *net;
  l.traits.addr = Get<int16_t>(n, &IQMNet6::get_Addr, "Addr");
  l.traits.enabled = Get<com::VARIANT_BOOL>(n, &IQMNet6::get_Enabled, "Enabled") != 0;
  l.traits.is_qm_net = Get<com::VARIANT_BOOL>(n, &IQMNet6::get_IsQMNet, "IsQMNet") != 0;
  l.traits.is_qme_subnet = Get<com::VARIANT_BOOL>(n, &IQMNet6::get_IsQMESubNet, "IsQMESubNet") != 0;
  l.traits.vx_protocol = Get<int16_t>(n, &IQMNet6::get_VXProtocol, "VXProtocol");
  l.traits.subnet_no = Get<int16_t>(n, &IQMNet6::get_SubNetNo, "SubNetNo");
  l.traits.master_addr = Get<int16_t>(n, &IQMNet6::get_MasterQMNetAddr, "MasterQMNetAddr");
  l.port_no = Get<int16_t>(n, &IQMNet6::get_PortNo, "PortNo");
  l.multimaster = Get<com::VARIANT_BOOL>(n, &IQMNet6::get_Multimaster, "Multimaster");
  l.card_size = Get<int16_t>(n, &IQMNet6::get_CardSize, "CardSize");
  l.max_err_485 = Get<int16_t>(n, &IQMNet6::get_MaxErrCount485, "MaxErrCount485");
  l.tcp_tm_out = Get<int16_t>(n, &IQMNet6::get_TCPTmOut, "TCPTmOut");
  l.ip = Get<uint32_t>(n, &IQMNet6::get_IP, "IP");
  l.mask = Get<uint32_t>(n, &IQMNet6::get_SubNetMask, "SubNetMask");
  l.gateway = Get<uint32_t>(n, &IQMNet6::get_Gateway, "Gateway");
  l.baud = Get<uint32_t>(n, &IQMNet6::get_BaudRate, "BaudRate");
  l.tcp_offline = Get<uint32_t>(n, &IQMNet6::get_TCPOfflineTimeOut, "TCPOfflineTimeOut");
  l.udp_answer = Get<uint32_t>(n, &IQMNet6::get_UDPAnswerTimeOut, "UDPAnswerTimeOut");
  // Enabled controllers decide whether a UDP sub-network opens its link.
  ComPtr<IQMDevices> devices;
  Check(n.get_QMDevices(devices.put()), "get QMDevices");
  int32_t count = 0;
  if (devices) Check(devices->get_Count(&count), "get QMDevices.Count");
  // Only enabled devices count. A device that does not answer IQMDevice3 keeps the VARIANT_TRUE
  // default and counts as enabled, and a null collection gives a count of 0.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IQMDevice> device;
    Check(devices->get_Items(i, device.put()), "get QMDevices.Items");
    com::VARIANT_BOOL enabled = com::VARIANT_TRUE;
    if (auto d3 = device.As<IQMDevice3>()) d3->get_Enabled(&enabled);
    if (enabled) ++l.controllers;
  }
  l.traits.has_controllers = l.controllers > 0;
  return l;
}

const char* ProtocolName(int16_t vx) {
  switch (vx) {
    case vxpUDP:
      return "udp";
    case vxpTCP:
      return "tcp";
    case vxpQNUDP:
      return "qnudp";
  }
  return "other";
}

const char* Role(const NetworkTraits& t) {
  // Two flags give three roles: without IsQMNet it is a serial line; with IsQMNet but no QME
  // sub-network it is a controller line; with both it is an Ethernet sub-network.
  if (!t.is_qm_net) return "serial line";
  if (!t.is_qme_subnet) return "network controller line";
  return "Ethernet sub-network";
}

std::string LinkText(const LinkPlan& plan, const std::vector<Listed>& nets, const Listed& me) {
  // Evaluated only for a QN sub-link, where plan.master indexes the network whose link is named.
  const auto master_addr = [&] {
    return std::to_string(nets[static_cast<size_t>(plan.master)].traits.addr);
  };
  const std::string port = std::to_string(plan.udp_port);
  switch (plan.kind) {
    case LinkKind::Serial:
      return "serial on COM" + std::to_string(me.port_no);
    case LinkKind::Tcp:
      // TCP links are shown with the network's IP and the fixed port 4001.
      return "tcp to " + tarvo::FormatIPv4(me.ip) + ":4001";
    case LinkKind::QnSubLink:
      return "qn-sublink on network " + master_addr() + "'s link, UDP port " + port;
    case LinkKind::Udp:
      return std::string(me.traits.vx_protocol == vxpTCP ? "udp in TCP mode" : "udp") + ", port " +
             port;
    case LinkKind::None:
      break;
  }
  std::string text = std::string("none (") + NoLinkReasonText(plan.reason);
  // A network without a link shows the reason. A disabled one says which kind it would get; any
  // other says the kind selected and, for the UDP kinds, the port.
  if (plan.reason != NoLinkReason::Disabled) {
    text += "; selects ";
    text += LinkKindName(plan.selected);
    if (plan.selected == LinkKind::Udp || plan.selected == LinkKind::QnSubLink)
      text += ", port " + port;
  } else {
    text += std::string("; would be ") + LinkKindName(plan.selected);
  }
  return text + ")";
}

void Print(ITarvoSCA& driver, const std::vector<Listed>& nets, uint16_t base_udp_addr,
           const std::vector<TQMDeviceOpt3>& controllers) {
  // traits is built in the order of nets, so plans[i] and the relation indexes point back into the
  // same positions. A negative relation means there is none.
  std::vector<NetworkTraits> traits;
  for (const auto& l : nets) traits.push_back(l.traits);
  const auto plans = PlanLinks(traits, base_udp_addr);
  const auto relations = ResolveMasters(traits);
  for (size_t i = 0; i < nets.size(); ++i) {
    const Listed& l = nets[i];
    const NetworkTraits& t = l.traits;
    std::printf("network %d: %s\n", t.addr, Role(t));
    std::printf("  Enabled %s  IsQMNet %s  IsQMESubNet %s  SubNetNo %d  VXProtocol %d (%s)\n",
                t.enabled ? "true" : "false", t.is_qm_net ? "true" : "false",
                t.is_qme_subnet ? "true" : "false", t.subnet_no, t.vx_protocol,
                ProtocolName(t.vx_protocol));
    std::printf("  IP %s  SubNetMask %s  Gateway %s  PortNo %d  BaudRate %u  Multimaster %d\n",
                tarvo::FormatIPv4(l.ip).c_str(), tarvo::FormatIPv4(l.mask).c_str(),
                tarvo::FormatIPv4(l.gateway).c_str(), l.port_no, l.baud, l.multimaster);
    std::printf(
        "  CardSize %d  MaxErrCount485 %d  TCPTmOut %d  TCPOfflineTimeOut %u  "
        "UDPAnswerTimeOut %u  controllers %d\n",
        l.card_size, l.max_err_485, l.tcp_tm_out, l.tcp_offline, l.udp_answer, l.controllers);
    std::printf("  MasterQMNetAddr %d", t.master_addr);
    if (relations.master[i] >= 0)
      std::printf("  master: network %d", traits[static_cast<size_t>(relations.master[i])].addr);
    if (relations.slave[i] >= 0)
      std::printf("  slave: network %d", traits[static_cast<size_t>(relations.slave[i])].addr);
    std::printf("\n  link at Connect: %s\n", LinkText(plans[i], nets, l).c_str());
    PrintControllers(driver, *l.net, t.addr, controllers);
  }
}

}  // namespace

int DescribeSite(const ComPtr<ITarvoSCA>& driver, const std::filesystem::path& file) {
  try {
    const tarvo::IniFile ini = tarvo::IniFile::Load(file);
    // A missing file is reported as such instead of being read as an empty site.
    if (!ini.exists()) throw SiteError("no such file");
    auto d2 = driver.As<ITarvoSCA2>();
    auto d4 = driver.As<ITarvoSCA4>();
    // Both interfaces are needed: ITarvoSCA2 for BaseUDPAddr and ITarvoSCA4 for the network
    // collection.
    if (!d2 || !d4) throw std::runtime_error("the driver does not answer ITarvoSCA4");

    // [Site]: the driver's own values.
    for (const auto& key : ini.Keys("Site")) {
      const std::string where = "[Site] " + key;
      const std::string text = ini.ReadString("Site", key, "");
      // Key names match without regard to case. BaseUDPAddr must fit 0..65535 before the cast to
      // uint16.
      if (EqualNoCase(key, "BaseUDPAddr")) {
        Check(d2->put_BaseUDPAddr(static_cast<uint16_t>(Integer(where, text, 0, 65535))),
              "put BaseUDPAddr");
      } else if (EqualNoCase(key, "UseSites")) {
        Check(driver->put_UseSites(Bool(where, text)), "put UseSites");
      } else {
        throw SiteError(where + ": unknown key");
      }
    }

    ComPtr<IQMNets4> nets;
    Check(d4->get_QMNets4(nets.put()), "get QMNets4");
    for (const auto& section : ini.Sections()) {
      // Device sections are left to LoadDevices. The emulator's Sim and "Script " sections are
      // skipped below, and substr(0, 7) on a shorter name just yields the whole name.
      if (EqualNoCase(section, "Site") || IsDeviceSection(section)) continue;
      // The emulator's own sections: a site file may serve both sides.
      if (EqualNoCase(section, "Sim") || EqualNoCase(section.substr(0, 7), "Script ")) continue;
      const auto number = NetworkNumber(section);
      if (!number) throw SiteError("[" + section + "]: not a network section (\"Network N\")");
      ComPtr<IQMNet4> added;
      // The network is created under its section's number, and it must then answer IQMNet6 for the
      // setters in Keys.
      Check(nets->AddWithNumber4(*number, added.put()), "AddWithNumber4");
      auto net = added.As<IQMNet6>();
      if (!net) throw std::runtime_error("network " + section + " does not answer IQMNet6");
      for (const auto& key : ini.Keys(section)) {
        const std::string where = "[" + section + "] " + key;
        const Key* known = nullptr;
        for (const auto& k : Keys())
          if (EqualNoCase(k.name, key)) known = &k;
        // Unknown keys that start with Sim belong to the emulator and are skipped; every other
        // unknown key fails. Each value is parsed inside known->put, so a SiteError names its
        // section and key.
        if (!known && EqualNoCase(key.substr(0, 3), "Sim")) continue;  // the emulator's
        if (!known) throw SiteError(where + ": unknown key");
        Check(known->put(*net, where, ini.ReadString(section, key, "")), "put " + where);
      }
    }

    // Controllers, doors and readers need their networks first.
    const auto controllers = LoadDevices(*driver, ini, file);

    // What is printed is read back from the driver after everything has been applied, not taken
    // from the file text.
    uint16_t base_udp_addr = 0;
    Check(d2->get_BaseUDPAddr(&base_udp_addr), "get BaseUDPAddr");
    int32_t count = 0;
    Check(nets->get_Count(&count), "get Count");
    std::vector<Listed> listed;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<IQMNet4> n;
      Check(nets->get_Items4(i, n.put()), "get Items4");
      listed.push_back(ReadBack(n.As<IQMNet6>()));
    }
    std::printf("site %s: %d networks, BaseUDPAddr %u\n", file.c_str(), count, base_udp_addr);
    Print(*driver, listed, base_udp_addr, controllers);
    return 0;
  } catch (const std::exception& e) {
    // Parse errors and failing calls alike end here, with exit code 1.
    std::fprintf(stderr, "kavrinctl: %s: %s\n", file.c_str(), e.what());
    return 1;
  }
}

}  // namespace kavrinctl
