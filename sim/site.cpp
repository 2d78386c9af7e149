/*
 * Turns a parsed INI site file into one Site value that lists every emulated echo port, serial
 * line, network controller and Ethernet controller. ReadSite first reads the [Sim] defaults:
 * ports, passwords, cards, event rate, seed, script period, door-open time and common faults. It
 * then scans all section names once for [Serial N] and again for [Network N], sending each network
 * to a serial line, an Ethernet sub-network or a network controller. The controllers and scripts
 * of a network are found by scanning every section again for a matching [Controller N.A] or
 * [Script N.A]. Each helper reads one key with a fallback and an inclusive range, and every bad
 * value throws through Fail, so a site either loads whole or not at all.
 */
#include "sim/site.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "driver/qnframe/protection.h"
#include "tarvo/platform/socket.h"

namespace tarvo::sim {
namespace {

// Casts each byte to unsigned char before std::tolower, because a negative char value is not a
// valid argument to it.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Narrows the view from both ends and copies only once at the end; an input of only blanks gives
// an empty string.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Splits on commas, trims each item and drops empty ones, so "1, ,2," gives {"1", "2"} and an
// empty text gives no items.
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    item = Trim(item);
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Every read error passes through here, so each message has the "[section] key: why" shape. Errors
// about the section itself pass an empty key, which gives "[Controller 1.2] : …".
[[noreturn]] void Fail(const std::string& section, const std::string& key, const std::string& why) {
  throw std::runtime_error("[" + section + "] " + key + ": " + why);
}

// "[Network 3]" → 3; "[Controller 3.7]" → 3, 7; empty when the name differs.
std::optional<std::vector<int>> Numbers(const std::string& section, const std::string& prefix,
                                        size_t count) {
  // Only the prefix test uses the lowered copy, so callers must pass the prefix in lower case; the
  // numbers are read from the original name.
  const std::string lower = Lower(section);
  // rfind at position 0 is a starts-with test. Requiring the space rejects names such as "Networks
  // 3" or "Network3".
  if (lower.rfind(prefix + " ", 0) != 0) return std::nullopt;
  // Blanks between the prefix and the numbers, and after them, are allowed because the rest is
  // trimmed.
  std::string rest = Trim(std::string_view(section).substr(prefix.size() + 1));
  std::vector<int> out;
  std::stringstream in(rest);
  for (std::string part; std::getline(in, part, '.');) {
    int v = 0;
    // from_chars with an int target accepts a leading minus, so "Controller -1.2" gives {-1, 2},
    // and each caller checks the range itself.
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // A part that is empty or not entirely digits, as in "3..7" or "3a", makes the name not match
    // instead of raising an error, so the section is skipped.
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
  }
  // A wrong count also means no match: "Controller 3" asked for two numbers is skipped without any
  // error.
  if (out.size() != count) return std::nullopt;
  return out;
}

// An absent key returns the fallback without a range check. A present key must parse and lie in
// [low, high] inclusive; for example Port=70000 against 1…65535 throws with both bounds in the
// message.
int64_t Integer(const IniFile& ini, const std::string& s, const char* key, int64_t fallback,
                int64_t low, int64_t high) {
  const auto text = ini.Find(s, key);
  if (!text) return fallback;
  const auto v = IniFile::ParseInteger(*text);
  if (!v || *v < low || *v > high)
    Fail(s, key,
         "\"" + *text + "\" is not a number from " + std::to_string(low) + " to " +
             std::to_string(high));
  return *v;
}

// Same pattern as Integer. Which texts count as true or false is decided by IniFile::ParseBool.
bool Boolean(const IniFile& ini, const std::string& s, const char* key, bool fallback) {
  const auto text = ini.Find(s, key);
  if (!text) return fallback;
  const auto v = IniFile::ParseBool(*text);
  if (!v) Fail(s, key, "\"" + *text + "\" is not a Boolean");
  return *v;
}

// Always reads from [Sim]. PackPassword's failure is reported as text longer than eight
// characters.
uint64_t Password(const IniFile& ini, const char* key, uint64_t fallback) {
  const auto text = ini.Find("Sim", key);
  if (!text) return fallback;
  uint64_t v = 0;
  if (!kavrin::qnlink::PackPassword(*text, v)) Fail("Sim", key, "longer than eight characters");
  return v;
}

// The defaults come in by value and only the keys present override them. Passing the [Sim] faults
// as the defaults lets a [Faults N] section inherit every key it leaves out. Answers is the only
// key that accepts a value below zero, namely -1.
Faults ReadFaults(const IniFile& ini, const std::string& s, Faults f) {
  f.answer_delay = Integer(ini, s, "AnswerDelay", f.answer_delay, 0, 600000);
  f.silent = Boolean(ini, s, "Silent", f.silent);
  f.wrong_cmd_id = Boolean(ini, s, "WrongCmdId", f.wrong_cmd_id);
  f.then_right = Boolean(ini, s, "ThenRight", f.then_right);
  f.split_pieces = static_cast<int>(Integer(ini, s, "SplitPieces", f.split_pieces, 0, 1000));
  f.split_pause = Integer(ini, s, "SplitPause", f.split_pause, 0, 600000);
  f.stale_first = Boolean(ini, s, "StaleFirst", f.stale_first);
  f.close = Boolean(ini, s, "Close", f.close);
  f.answers = static_cast<int>(Integer(ini, s, "Answers", f.answers, -1, 1000000));
  return f;
}

// Uses the same layering as ReadFaults. The Discovery prefix lets these keys share the [Faults N]
// section with the answer faults.
DiscoveryFaults ReadDiscoveryFaults(const IniFile& ini, const std::string& s, DiscoveryFaults f) {
  f.silent = Boolean(ini, s, "DiscoverySilent", f.silent);
  f.delay = Integer(ini, s, "DiscoveryDelay", f.delay, 0, 600000);
  f.short_answer = Boolean(ini, s, "DiscoveryShort", f.short_answer);
  f.wrong_key = Boolean(ini, s, "DiscoveryWrongKey", f.wrong_key);
  return f;
}

// Returns the fallback unchanged when the key is absent; a parsed address is in host byte order,
// as the Site fields expect.
uint32_t Address(const IniFile& ini, const std::string& s, const char* key, uint32_t fallback) {
  const auto text = ini.Find(s, key);
  if (!text) return fallback;
  const auto ip = platform::ParseIPv4(*text);
  if (!ip) Fail(s, key, "\"" + *text + "\" is not a dotted quad");
  return *ip;
}

// The default address is a fixed prefix followed by the low 16 bits of the network number,
// big-endian. Network 3 ends in 00:03, and network 300 ends in 01:2C.
std::array<uint8_t, 6> Mac(const IniFile& ini, const std::string& s, int network) {
  std::array<uint8_t, 6> mac{
      0x02, 0x54, 0x56, 0x00, static_cast<uint8_t>(network >> 8), static_cast<uint8_t>(network)};
  const auto text = ini.Find(s, "SimMAC");
  if (!text) return mac;
  std::stringstream in(*text);
  size_t i = 0;
  // i counts the parts, so a seventh part fails inside the loop before anything is written past
  // mac[5]. Each part must be exactly two hex digits.
  for (std::string part; std::getline(in, part, ':'); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
    if (i >= 6 || part.size() != 2 || ec != std::errc() || p != part.data() + part.size())
      Fail(s, "SimMAC", "\"" + *text + "\" is not six hex bytes");
    mac[i] = static_cast<uint8_t>(v);
  }
  // Fewer than six parts, including an empty value, fail here after the loop ends.
  if (i != 6) Fail(s, "SimMAC", "\"" + *text + "\" is not six hex bytes");
  return mac;
}

// DoorTypes takes precedence over Doors. Each item is a name or its number, for example "gate, 3"
// gives {4, 3}. An unknown item fails at once, while a fifth door fails only after the whole list
// has been read.
std::vector<int> DoorTypes(const IniFile& ini, const std::string& s) {
  std::vector<int> types;
  if (const auto text = ini.Find(s, "DoorTypes")) {
    for (const auto& item : List(*text)) {
      const std::string t = Lower(item);
      if (t == "door" || t == "3")
        types.push_back(3);
      else if (t == "gate" || t == "4")
        types.push_back(4);
      else if (t == "turnstile" || t == "22")
        types.push_back(22);
      else
        Fail(s, "DoorTypes", "unknown door type \"" + item + "\"");
    }
    if (types.size() > 4) Fail(s, "DoorTypes", "more than four doors");
    return types;
  }
  // Without DoorTypes, Doors=N gives N doors of type 3 (0…4); with neither key the controller has
  // no doors.
  types.assign(static_cast<size_t>(Integer(ini, s, "Doors", 0, 0, 4)), 3);
  return types;
}

// The address comes from the section name and is range-checked here, after Numbers accepted it.
// door_open comes from [Sim] and is the same for every controller. Online defaults to true.
ControllerConfig ReadController(const IniFile& ini, const std::string& cs, int address,
                                Millis door_open) {
  ControllerConfig c;
  c.address = address;
  if (c.address < 1 || c.address > 63) Fail(cs, "", "controller address out of 1 … 63");
  c.type = static_cast<int>(Integer(ini, cs, "Type", 0, 0, 127));
  c.version = static_cast<int>(Integer(ini, cs, "Version", 580, 0, 65535));
  c.doors = DoorTypes(ini, cs);
  c.readers = static_cast<int>(Integer(ini, cs, "Readers", 0, 0, kMaxReaders));
  c.inputs = static_cast<int>(Integer(ini, cs, "Inputs", 0, 0, kMaxInputs));
  c.outputs = static_cast<int>(Integer(ini, cs, "Outputs", 0, 0, kMaxOutputs));
  c.partitions = static_cast<int>(Integer(ini, cs, "Partitions", 0, 0, kMaxPartitions));
  c.online = Boolean(ini, cs, "Online", true);
  c.door_open_ms = door_open;
  return c;
}

// One line of a [Script N.A] section: "time event".
std::pair<Millis, Event> ScriptLine(const IniFile& ini, const std::string& cs,
                                    const std::string& key) {
  const std::string value = ini.ReadString(cs, key, "");
  std::istringstream in(value);
  // at starts at -1, so both a failed extraction and a negative time fail the same check.
  long long at = -1;
  if (!(in >> at) || at < 0) Fail(cs, key, "\"" + value + "\" does not start with a time");
  std::string rest;
  // The rest of the line after the time, including its leading blank, is passed to ParseEvent. For
  // "1500 <event>" the time is 1500.
  std::getline(in, rest);
  std::string why;
  // On failure ParseEvent fills why, which becomes the error message as it stands.
  auto event = ParseEvent(rest, &why);
  if (!event) Fail(cs, key, why);
  return {static_cast<Millis>(at), std::move(*event)};
}

// Scans every section for [Controller N.A] of this network. "Controller 1.02" and "Controller 1.2"
// both give address 2 and so fail as given twice. The result is sorted by address whatever the
// file order.
std::vector<ControllerConfig> ReadControllers(const IniFile& ini,
                                              const std::vector<std::string>& sections, int network,
                                              Millis door_open) {
  std::vector<ControllerConfig> controllers;
  for (const auto& cs : sections) {
    const auto a = Numbers(cs, "controller", 2);
    if (!a || (*a)[0] != network) continue;
    ControllerConfig c = ReadController(ini, cs, (*a)[1], door_open);
    if (std::any_of(controllers.begin(), controllers.end(),
                    [&](const auto& known) { return known.address == c.address; }))
      Fail(cs, "", "controller " + std::to_string(c.address) + " given twice");
    controllers.push_back(std::move(c));
  }
  std::sort(controllers.begin(), controllers.end(),
            [](const auto& x, const auto& y) { return x.address < y.address; });
  return controllers;
}

// [Script N.A] sections of network N; address 0 (the network controller)
// only where there is one.
std::vector<QnOptions::Scripted> ReadScripts(const IniFile& ini,
                                             const std::vector<std::string>& sections, int network,
                                             const std::vector<ControllerConfig>& controllers,
                                             bool network_controller) {
  std::vector<QnOptions::Scripted> script;
  for (const auto& cs : sections) {
    const auto a = Numbers(cs, "script", 2);
    if (!a || (*a)[0] != network) continue;
    const int address = (*a)[1];
    // Address 0 is allowed here because it stands for the network controller, unlike in
    // ReadController.
    if (address < 0 || address > 63) Fail(cs, "", "controller address out of 0 … 63");
    // Each key is one script line; key names are ignored and only their values count.
    for (const auto& key : ini.Keys(cs)) {
      auto [at, event] = ScriptLine(ini, cs, key);
      // QN-level events need a network controller, address 0 takes only QN-level events, and any
      // other event needs its controller configured. A QN-level event under a nonzero address
      // passes without a controller lookup.
      if (!network_controller && IsQnEvent(event.kind))
        Fail(cs, key, "a serial line has no network controller");
      if (address == 0 && !IsQnEvent(event.kind))
        Fail(cs, key, "the network controller has no such event");
      if (address != 0 && !IsQnEvent(event.kind) &&
          std::none_of(controllers.begin(), controllers.end(),
                       [&](const ControllerConfig& c) { return c.address == address; }))
        Fail(cs, key,
             "no [Controller " + std::to_string(network) + "." + std::to_string(address) + "]");
      // Entries keep file and key order; they are not sorted by time here.
      script.push_back({at, address, std::move(event)});
    }
  }
  return script;
}

// Unlike ReadFaults, nothing is inherited from [Sim]; every key defaults to zero or false. Busy
// accepts -1.
SerialLineFaults ReadSerialFaults(const IniFile& ini, const std::string& s) {
  SerialLineFaults f;
  f.noise = Boolean(ini, s, "Noise", false);
  f.silent_addr = static_cast<int>(Integer(ini, s, "SilentAddr", 0, 0, 63));
  f.corrupt_crc = static_cast<int>(Integer(ini, s, "CorruptCrc", 0, 0, 1000000));
  f.stale_from = static_cast<int>(Integer(ini, s, "StaleFrom", 0, 0, 63));
  f.busy = static_cast<int>(Integer(ini, s, "Busy", 0, -1, 1000000));
  f.vanish_after_ms = Integer(ini, s, "VanishAfterMs", 0, 0, 86400000);
  f.down_ms = Integer(ini, s, "DownMs", 0, 0, 86400000);
  return f;
}

// The Ethernet controllers of sub-network `s` (VXProtocol udp or tcp), each
// on the IP its controller section gives.
void ReadEthernetSubNetwork(const IniFile& ini, const std::string& s, int network,
                            const std::vector<std::string>& sections, uint64_t password,
                            uint64_t factory, Millis door_open, Millis script_period, Site& site) {
  const std::string protocol = Lower(ini.ReadString(s, "VXProtocol", ""));
  // The driver's numbers: 0 udp, 1 tcp (2, qnudp, runs on a network controller).
  if (protocol != "udp" && protocol != "tcp" && protocol != "0" && protocol != "1") return;
  const bool tcp = protocol == "tcp" || protocol == "1";
  // Any 16-bit SubNetNo is accepted, but only 1…254 has a port of its own.
  const auto subnet_no = Integer(ini, s, "SubNetNo", 1, INT16_MIN, INT16_MAX);
  // BaseUDPAddr is read from [Site], not from [Sim].
  const auto base = Integer(ini, "Site", "BaseUDPAddr", kDefaultBaseUdpAddr, 1, 65535);
  // With base 4096, SubNetNo 3 gives 4096 + 2 × 2 = 4100, while SubNetNo 0 or 300 gives 4096 + 508
  // = 4604.
  const auto port = subnet_no >= 1 && subnet_no <= 254 ? base + 2 * (subnet_no - 1) : base + 508;
  for (const auto& cs : sections) {
    const auto a = Numbers(cs, "controller", 2);
    if (!a || (*a)[0] != network) continue;
    SiteQme q;
    q.network = network;
    q.tcp = tcp;
    // All TCP controllers share qme_tcp_port, which ReadSite must set before calling here, so they
    // differ only by IP.
    q.port = static_cast<uint16_t>(tcp ? site.qme_tcp_port : port);
    const auto ip_text = ini.Find(cs, "IP");
    // IP is required for Ethernet controllers, unlike for controllers on a serial line.
    if (!ip_text) Fail(cs, "IP", "missing");
    const auto ip = platform::ParseIPv4(*ip_text);
    if (!ip) Fail(cs, "IP", "\"" + *ip_text + "\" is not a dotted quad");
    q.address = *ip;
    QmeOptions& o = q.options;
    o.controller = ReadController(ini, cs, (*a)[1], door_open);
    o.password = password;
    o.default_password = factory;
    o.device_type = static_cast<uint16_t>(Integer(ini, cs, "SimDeviceType", 575, 1, 65535));
    o.version = static_cast<uint16_t>(Integer(ini, cs, "SimModuleVersion", 514, 0, 65535));
    const auto xb = Integer(ini, cs, "SimXBType", 3, 0, 15);
    // The high nibble is SimXBType and the low nibble is the low four bits of Type. SimXBType 3
    // with Type 18 gives 0x32.
    o.nibbles = static_cast<uint8_t>((xb << 4) | (o.controller.type & 0x0F));
    // A fixed high part, with the network number shifted by 8 and the controller address in the
    // low byte. Network 2, controller 5 gives low bytes 0x0205.
    o.identifier = 0x5A00'0000'0000u | (static_cast<uint64_t>(network) << 8) |
                   static_cast<uint64_t>(o.controller.address);
    // Checks against every controller already read, including those of other sub-networks. Two UDP
    // controllers on one IP but in different sub-networks have different ports and so pass.
    for (const auto& known : site.qmes)
      if (known.address == q.address && known.port == q.port)
        Fail(cs, "IP", *ip_text + " serves another controller");
    std::vector<QmeScript::Entry> entries;
    // Only [Script N.A] sections with this controller's address are taken. Address 0 never matches
    // here, because ReadController has already rejected it.
    for (const auto& ss : sections) {
      const auto sa = Numbers(ss, "script", 2);
      if (!sa || (*sa)[0] != network || (*sa)[1] != (*a)[1]) continue;
      for (const auto& key : ini.Keys(ss)) {
        auto [at, event] = ScriptLine(ini, ss, key);
        if (IsQnEvent(event.kind)) Fail(ss, key, "an Ethernet controller has no such event");
        entries.push_back({at, std::move(event)});
      }
    }
    // Every Ethernet controller repeats its script with the single [Sim] ScriptPeriod.
    q.script = QmeScript(std::move(entries), script_period);
    site.qmes.push_back(std::move(q));
  }
}

}  // namespace

// Packs a password the same way as Password, but throws std::invalid_argument with no section or
// key in the message.
uint64_t PasswordFromText(const std::string& text) {
  uint64_t v = 0;
  if (!kavrin::qnlink::PackPassword(text, v))
    throw std::invalid_argument("password longer than eight");
  return v;
}

Site ReadSite(const IniFile& ini, int64_t civil_at_zero) {
  Site site;
  site.port = static_cast<uint16_t>(Integer(ini, "Sim", "Port", kDefaultPort, 1, 65535));
  // Must be read before the network scan, because ReadEthernetSubNetwork takes each TCP port from
  // site.qme_tcp_port.
  site.qme_tcp_port =
      static_cast<uint16_t>(Integer(ini, "Sim", "QmeTcpPort", kDefaultQmeTcpPort, 1, 65535));
  // DefaultPass is read first because it is Password's fallback; with neither key present, both
  // equal kFactoryPass.
  const uint64_t factory = Password(ini, "DefaultPass", kavrin::qnlink::kFactoryPass);
  const uint64_t password = Password(ini, "Password", factory);
  std::vector<uint32_t> cards;
  // Each card code must fit 1…0xFFFFFF. An absent or empty Cards gives an empty list.
  if (const auto text = ini.Find("Sim", "Cards"))
    for (const auto& item : List(*text)) {
      const auto v = IniFile::ParseInteger(item);
      if (!v || *v < 1 || *v > 0xFFFFFF) Fail("Sim", "Cards", "\"" + item + "\" is no card code");
      cards.push_back(static_cast<uint32_t>(*v));
    }
  double rate = 0;
  if (const auto text = ini.Find("Sim", "EventRate")) {
    char* end = nullptr;
    // end must reach the terminating zero, so "2x" fails while "2.5" is accepted.
    rate = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || *end != '\0' || rate < 0 || rate > 1000)
      Fail("Sim", "EventRate", "\"" + *text + "\" is not a rate from 0 to 1000");
  }
  // Each network's seed is this value plus its network number, so networks that share a Seed still
  // differ.
  const auto seed = static_cast<uint64_t>(Integer(ini, "Sim", "Seed", 1, 0, INT64_MAX));
  const Millis script_period = Integer(ini, "Sim", "ScriptPeriod", 0, 0, 86400000);
  const Millis door_open = Integer(ini, "Sim", "DoorOpenMs", 3000, 0, 600000);
  // The [Sim] faults become the starting values of every [Faults N] that ReadFaults layers on top.
  const Faults common_faults = ReadFaults(ini, "Sim", Faults{});
  const DiscoveryFaults common_discovery_faults = ReadDiscoveryFaults(ini, "Sim", {});
  site.discovery_port = static_cast<uint16_t>(Integer(ini, "Sim", "DiscoveryPort", 4003, 1, 65535));
  site.discovery_address = Address(ini, "Sim", "DiscoveryAddress", 0);

  // The section list is read once and reused by every scan below, including the nested ones inside
  // ReadControllers and ReadScripts.
  const auto sections = ini.Sections();
  if (const auto dir = ini.Find("Sim", "PortDir")) site.port_dir = *dir;
  // Echo ports are collected before the networks so that the serial-line check can detect a COM
  // number already used here. Port defaults to the N of the section name.
  for (const auto& s : sections) {
    const auto n = Numbers(s, "serial", 1);
    if (!n) continue;
    SiteSerialPort p;
    p.number = static_cast<int>(Integer(ini, s, "Port", (*n)[0], 1, 256));
    p.baud = static_cast<uint32_t>(Integer(ini, s, "BaudRate", 9600, 50, 4000000));
    p.vanish_after_ms = Integer(ini, s, "VanishAfterMs", 0, 0, 86400000);
    p.down_ms = Integer(ini, s, "DownMs", 0, 0, 86400000);
    if (std::any_of(site.serial_ports.begin(), site.serial_ports.end(),
                    [&](const auto& known) { return known.number == p.number; }))
      Fail(s, "Port", "COM" + std::to_string(p.number) + " given twice");
    site.serial_ports.push_back(p);
  }
  for (const auto& s : sections) {
    const auto n = Numbers(s, "network", 1);
    if (!n) continue;
    const int network = (*n)[0];
    // IsQMNet=0 with Enabled on gives a serial line. A disabled serial line falls through to the
    // next check and is skipped there, because it is not IsQMNet.
    if (!Boolean(ini, s, "IsQMNet", false) && Boolean(ini, s, "Enabled", true)) {
      // The range is checked only for networks that are used, so a disabled section with a bad
      // number is ignored. Ethernet sub-networks are not checked against this range.
      if (network < 1 || network > 32767) Fail(s, "", "network number out of range");
      SiteSerialNetwork line;
      line.network = network;
      line.port_no = static_cast<int>(Integer(ini, s, "PortNo", 1, 1, 256));
      line.baud = static_cast<uint32_t>(Integer(ini, s, "BaudRate", 9600, 50, 4000000));
      line.multimaster = Boolean(ini, s, "Multimaster", false);
      line.controllers = ReadControllers(ini, sections, network, door_open);
      // network_controller is false, so any QN-level event in a [Script N.A] of this line fails.
      line.script = ReadScripts(ini, sections, network, line.controllers, false);
      line.script_period = script_period;
      // Serial-line faults come only from [Faults N]; nothing is inherited from [Sim].
      line.faults = ReadSerialFaults(ini, "Faults " + std::to_string(network));
      line.civil_at_zero = civil_at_zero;
      // A COM number must be unique across both serial lines and echo ports.
      if (std::any_of(site.serial_networks.begin(), site.serial_networks.end(),
                      [&](const auto& known) { return known.port_no == line.port_no; }) ||
          std::any_of(site.serial_ports.begin(), site.serial_ports.end(),
                      [&](const auto& known) { return known.number == line.port_no; }))
        Fail(s, "PortNo", "COM" + std::to_string(line.port_no) + " given twice");
      site.serial_networks.push_back(std::move(line));
      continue;
    }
    // Skips both disabled network-controller sections and disabled serial lines.
    if (!Boolean(ini, s, "IsQMNet", false) || !Boolean(ini, s, "Enabled", true)) continue;
    if (Boolean(ini, s, "IsQMESubNet", false)) {
      ReadEthernetSubNetwork(ini, s, network, sections, password, factory, door_open, script_period,
                             site);
      continue;
    }
    // The range is checked only here and on the serial branch; Ethernet sub-networks are not
    // checked.
    if (network < 1 || network > 32767) Fail(s, "", "network number out of range");
    SiteNetwork net;
    const auto ip_text = ini.Find(s, "IP");
    if (!ip_text) Fail(s, "IP", "missing");
    const auto ip = platform::ParseIPv4(*ip_text);
    if (!ip) Fail(s, "IP", "\"" + *ip_text + "\" is not a dotted quad");
    net.address = *ip;
    QnOptions& o = net.options;
    o.network = network;
    o.password = password;
    o.default_password = factory;
    o.mac = Mac(ini, s, network);
    o.firmware_version = static_cast<uint16_t>(Integer(ini, s, "VersionNo", 522, 0, 65535));
    o.event_rate = rate;
    o.seed = seed + static_cast<uint64_t>(network);
    o.cards = cards;
    o.civil_at_zero = civil_at_zero;
    o.script_period = script_period;
    // [Faults N] overrides only the keys it has; the rest keep the [Sim] values.
    o.faults = ReadFaults(ini, "Faults " + std::to_string(network), common_faults);
    net.discovery_faults =
        ReadDiscoveryFaults(ini, "Faults " + std::to_string(network), common_discovery_faults);
    // When the key is absent, the default stays the struct's 0xFFFFFF00.
    net.mask = Address(ini, s, "SimMask", net.mask);
    net.gateway = Address(ini, s, "SimGateway", net.gateway);
    net.hw_type = static_cast<uint8_t>(Integer(ini, s, "SimHWType", 0, 0, 255));

    o.controllers = ReadControllers(ini, sections, network, door_open);

    // The QN starts with the line settings the driver would send it, so a
    // matching site needs no setup command; SimLineSetup=0 starts blank.
    if (Boolean(ini, s, "SimLineSetup", true)) {
      auto& line = o.line;
      // BaudRate defaults to 0 here, unlike the 9600 used for serial lines.
      line.baud_rate = static_cast<uint32_t>(Integer(ini, s, "BaudRate", 0, 0, UINT32_MAX));
      line.multimaster = Boolean(ini, s, "Multimaster", false);
      const auto max_err = Integer(ini, s, "MaxErrCount485", 7, INT16_MIN, INT16_MAX);
      // Values outside 7…255 become 7 instead of failing: 3 gives 7, 300 gives 7, and 20 stays 20.
      line.max_err_count = static_cast<uint8_t>(max_err < 7 || max_err > 255 ? 7 : max_err);
      line.delay_before_sending =
          static_cast<uint8_t>(Integer(ini, s, "DelayBeforeSending485", 0, INT16_MIN, INT16_MAX));
      line.timeout_interval =
          static_cast<uint16_t>(Integer(ini, s, "TimeOutInterval485", 0, INT16_MIN, INT16_MAX));
      line.timeout_total =
          static_cast<uint16_t>(Integer(ini, s, "TimeOutTotal485", 0, INT16_MIN, INT16_MAX));
      // Sets bit A-1 for each controller A. Controllers 1 and 3 give 0b101 = 5. Addresses are
      // limited to 63, so the shift is at most 62.
      for (const auto& c : o.controllers) line.device_mask |= uint64_t{1} << (c.address - 1);
    }

    // Read after the controllers because ReadScripts checks that a controller-level event's
    // controller exists.
    o.script = ReadScripts(ini, sections, network, o.controllers, /*network_controller=*/true);
    site.networks.push_back(std::move(net));
  }
  // Only the network controllers are sorted; serial lines and Ethernet controllers keep their file
  // order.
  std::sort(site.networks.begin(), site.networks.end(),
            [](const auto& x, const auto& y) { return x.options.network < y.options.network; });
  return site;
}

DiscoveryIdentity DiscoveryIdentityOf(const SiteNetwork& network) {
  DiscoveryIdentity id;
  id.address = network.address;
  id.mask = network.mask;
  id.gateway = network.gateway;
  id.mac = network.options.mac;
  id.network = network.options.network;
  id.version = network.options.firmware_version;
  id.hw_type = network.hw_type;
  id.password = network.options.password;
  id.default_password = network.options.default_password;
  return id;
}

Site LoadSite(const std::filesystem::path& path, int64_t civil_at_zero) {
  const IniFile ini = IniFile::Load(path);
  // The existence check turns a wrong path into an error naming that path before any key is read.
  if (!ini.exists()) throw std::runtime_error(path.string() + ": no such file");
  return ReadSite(ini, civil_at_zero);
}

}  // namespace tarvo::sim
