/*
 * Turns the controller and [Config] sections of a site INI file into the driver's device, door,
 * reader and access-control records, and prints what the driver then reports for each network.
 * LoadDevices walks every section. For each [Controller N.A] it builds one controller record, its
 * numbered doors and readers, and a HardwareCounts entry, and hands them to the driver. It then
 * passes the counts to LoadHardware and the [Config] section to LoadConfig. Parsing helpers throw
 * std::runtime_error naming the section and key, so a malformed controller section stops before
 * any Change call. PrintControllers reads the devices back through the network's collections and
 * adds the Ethernet settings from the records LoadDevices returned.
 */
#include "site_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "referenced_file.h"
#include "site_hardware.h"
#include "tarvo/ipv4.h"

namespace kavrinctl {
namespace {

using namespace kavrin;
using com::ComPtr;

// Lowers byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips only spaces and tabs, from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Parses through tarvo::IniFile::ParseInteger and bounds the result to [min, max] inclusive; any
// failure throws with `where` leading the message, e.g. where "[Controller 1.5] Doors", text "7",
// range 0 to 4 throws `[Controller 1.5] Doors: "7" is not a number from 0 to 4`.
int64_t Number(const std::string& where, const std::string& text, int64_t min, int64_t max) {
  const auto v = tarvo::IniFile::ParseInteger(text);
  if (!v || *v < min || *v > max)
    throw std::runtime_error(where + ": \"" + text + "\" is not a number from " +
                             std::to_string(min) + " to " + std::to_string(max));
  return *v;
}

// Turns a failed HRESULT into std::runtime_error, so a failing driver call surfaces as an
// exception naming that call.
void Check(com::HRESULT hr, const std::string& what) {
  if (com::Failed(hr)) throw std::runtime_error(what + " failed");
}

// "Controller 1.5" -> (1, 5).
std::optional<std::pair<int16_t, int16_t>> ControllerKey(const std::string& section) {
  // The prefix match ignores case and needs at least one character after the space, so a bare
  // "Controller " yields none and LoadDevices skips that section rather than rejecting it.
  static const std::string prefix = "controller ";
  if (section.size() <= prefix.size() || Lower(section.substr(0, prefix.size())) != prefix)
    return std::nullopt;
  const std::string rest = section.substr(prefix.size());
  const auto dot = rest.find('.');
  const std::string where = "[" + section + "]";
  // Once the prefix matches, a missing dot is an error, not "no controller section"; both halves
  // must fit int16_t.
  if (dot == std::string::npos) throw std::runtime_error(where + ": expected \"Controller N.A\"");
  return std::make_pair(static_cast<int16_t>(Number(where, rest.substr(0, dot), -32768, 32767)),
                        static_cast<int16_t>(Number(where, rest.substr(dot + 1), -32768, 32767)));
}

// "08:30" -> (8, 30).
std::pair<int16_t, int16_t> ClockTime(const std::string& where, const std::string& text) {
  // Only the first colon splits; hours run 0 to 24, so "24:00" passes as a time, and minutes 0 to
  // 59.
  const auto colon = text.find(':');
  if (colon == std::string::npos)
    throw std::runtime_error(where + ": \"" + text + "\" is no hh:mm");
  return {static_cast<int16_t>(Number(where, text.substr(0, colon), 0, 24)),
          static_cast<int16_t>(Number(where, text.substr(colon + 1), 0, 59))};
}

// Splits on `sep`, trims whitespace from each part and drops empty parts, so "1, ,2" gives {"1",
// "2"} and an empty text gives no parts; a part count check therefore treats "8:00--9:00" like
// "8:00-9:00".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.erase(0, 1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The number after a key's prefix ("TimeBlock3" -> 3), or none.
std::optional<int16_t> Suffix(const std::string& key, const std::string& prefix) {
  // Matches the prefix ignoring case; a key with the prefix but a non-numeric tail throws instead
  // of returning none, so "Holidays" fails as a Holiday key and never reaches the later branches;
  // the message is led by the key alone.
  if (Lower(key).rfind(Lower(prefix), 0) != 0 || key.size() == prefix.size()) return std::nullopt;
  return static_cast<int16_t>(Number(key, key.substr(prefix.size()), 0, 32767));
}

// Collects four lists from the keys of one [Config] section and hands them over in a single
// ChangeConfig call after the whole section has parsed, so a bad key leaves ChangeConfig uncalled;
// keys are tried as TimeBlockN, AccessLevelN, HolidayN, then Cards.
void LoadConfig(ITarvoSCA& driver, const tarvo::IniFile& ini, const std::string& section,
                const std::filesystem::path& site_file) {
  std::vector<TTimeIntervalData> blocks;
  std::vector<TAccLevItemData> levels;
  std::vector<THolidayData> holidays;
  std::vector<TCardData> cards;
  for (const auto& key : ini.Keys(section)) {
    const std::string where = "[" + section + "] " + key;
    const std::string text = ini.ReadString(section, key, "");
    if (const auto n = Suffix(key, "TimeBlock")) {
      // TimeBlockN = hh:mm-hh:mm
      const auto parts = Split(text, '-');
      if (parts.size() != 2) throw std::runtime_error(where + ": expected hh:mm-hh:mm");
      TTimeIntervalData b{};
      b.Number = *n;
      // Every time block gets this same ActiveDays value; the site file has no key to set it.
      b.ActiveDays = 0x7F;
      // Packed record: fields are assigned by value.
      const auto [begin_hour, begin_minute] = ClockTime(where, parts[0]);
      const auto [end_hour, end_minute] = ClockTime(where, parts[1]);
      b.BeginHour = begin_hour;
      b.BeginMinute = begin_minute;
      b.EndHour = end_hour;
      b.EndMinute = end_minute;
      blocks.push_back(b);
    } else if (const auto level = Suffix(key, "AccessLevel")) {
      // AccessLevelN = TB@net.qm.reader, ...
      for (const auto& item : Split(text, ',')) {
        const auto at = item.find('@');
        // With no '@' an empty string is split, so the field count is zero and the check throws;
        // otherwise at + 1 would wrap to 0 and an item like "0.5.1" would split into three fields
        // and pass.
        const auto fields = Split(at == std::string::npos ? "" : item.substr(at + 1), '.');
        if (at == std::string::npos || fields.size() != 3)
          throw std::runtime_error(where + ": expected TB@net.qm.reader items");
        TAccLevItemData a{};
        a.Number = *level;
        a.TimeBlockNo = static_cast<int16_t>(Number(where, item.substr(0, at), 0, 32767));
        a.QMNetAddr = static_cast<int16_t>(Number(where, fields[0], -32768, 32767));
        a.QMAddr = static_cast<int16_t>(Number(where, fields[1], 0, 63));
        a.RdrAddr = static_cast<int16_t>(Number(where, fields[2], 0, 4));
        levels.push_back(a);
      }
    } else if (Suffix(key, "Holiday")) {
      // HolidayN = dd.mm
      const auto parts = Split(text, '.');
      if (parts.size() != 2) throw std::runtime_error(where + ": expected dd.mm");
      // The N of HolidayN is only checked, not stored: each key adds one {day, month, 1} record,
      // e.g. Holiday1 = 25.12 gives {25, 12, 1}.
      holidays.push_back({static_cast<int16_t>(Number(where, parts[0], 1, 31)),
                          static_cast<int16_t>(Number(where, parts[1], 1, 12)), 1});
    } else if (Lower(key) == "cards") {
      // One card a line: number, access level[, PIN code]; '#' starts a comment.
      const auto path = site_file.parent_path() / text;
      std::string contents;
      try {
        contents = ReadReferencedFile(site_file, text);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(where + ": " + e.what());
      }
      std::istringstream in(contents);
      int line_no = 0;
      for (std::string line; std::getline(in, line);) {
        // Every line is counted, blank and comment lines included, so error labels match the
        // file's own line numbers.
        ++line_no;
        // Everything from the first '#' on is dropped; a line left empty, or holding only blanks
        // and commas, yields no fields and is skipped.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto fields = Split(line, ',');
        if (fields.empty()) continue;
        const std::string at = path.string() + ":" + std::to_string(line_no);
        if (fields.size() < 2 || fields.size() > 3)
          throw std::runtime_error(at + ": expected number, access level[, PIN code]");
        // Example: "1234, 2, 5678" gives CardNo 1234, AccLevNo 2, PinCode 5678; with two fields
        // PinCode stays zero from value-initialization.
        TCardData c{};
        c.CardNo = static_cast<uint64_t>(Number(at, fields[0], 0, INT64_MAX));
        c.AccLevNo = static_cast<int32_t>(Number(at, fields[1], 0, INT32_MAX));
        if (fields.size() == 3)
          c.PinCode = static_cast<uint64_t>(Number(at, fields[2], 0, INT64_MAX));
        cards.push_back(c);
      }
    } else {
      throw std::runtime_error(where + ": unknown key");
    }
  }
  // Empty lists are passed as their data() with a count of zero; the last list is passed as
  // nullptr and 0.
  Check(driver.ChangeConfig(levels.data(), static_cast<int32_t>(levels.size()), blocks.data(),
                            static_cast<int32_t>(blocks.size()), holidays.data(),
                            static_cast<int32_t>(holidays.size()), cards.data(),
                            static_cast<int32_t>(cards.size()), nullptr, 0),
        "ChangeConfig");
  std::printf("configuration: %zu time blocks, %zu access-level items, %zu holidays, %zu cards\n",
              blocks.size(), levels.size(), holidays.size(), cards.size());
}

// The six exchange settings of an Ethernet controller, by lower-case key.
int16_t* EthernetSetting(TQMDeviceOpt3& c, const std::string& name) {
  // Returns nullptr for any other name, which lets the caller's else-if chain fall through to the
  // emulator keys and "unknown key"; the pointer aims into `c` and is valid only while that record
  // lives.
  if (name == "delaytime") return &c.DelayTime;
  if (name == "tmouttime") return &c.TmOutTime;
  if (name == "maxerrcount") return &c.MaxErrCount;
  if (name == "pausebeforesending") return &c.PauseBeforeSending;
  if (name == "maxsendcount") return &c.MaxSendCount;
  if (name == "sendudpmode") return &c.SendUDPMode;
  return nullptr;
}

// Names the three door constants the DoorTypes key can produce; any other value, such as one given
// by the numeric DoorType key, prints as "other".
const char* DoorKind(int16_t type) {
  switch (type) {
    case tpDoor:
      return "door";
    case tpGate:
      return "gate";
    case tpTurnstation:
      return "turnstile";
  }
  return "other";
}

}  // namespace

// Lowers the name first, so "CONFIG" and "controller 1.2" both count; it claims every "controller
// " section, even one ControllerKey later skips or rejects, and leaves the hardware names to
// IsHardwareSection.
bool IsDeviceSection(const std::string& section) {
  const std::string s = Lower(section);
  return s == "config" || s.rfind("controller ", 0) == 0 || IsHardwareSection(section);
}

std::vector<TQMDeviceOpt3> LoadDevices(ITarvoSCA& driver, const tarvo::IniFile& ini,
                                       const std::filesystem::path& site_file) {
  std::vector<TQMDeviceOpt3> controllers;
  std::vector<TDoorOpt2> doors;
  std::vector<TReaderOpt2> readers;
  std::vector<HardwareCounts> counts;
  std::optional<std::string> config_section;
  // When several sections match "config" ignoring case, the last one visited is the one loaded.
  for (const auto& section : ini.Sections()) {
    if (Lower(section) == "config") config_section = section;
    const auto key = ControllerKey(section);
    if (!key) continue;
    // Each controller starts with KeyType 1 and Enabled true; the keys below overwrite only the
    // fields they name.
    TQMDeviceOpt3 c{};
    c.QMNetAddr = key->first;
    c.Addr = key->second;
    c.KeyType = 1;
    c.Enabled = com::VARIANT_TRUE;
    int door_count = 0, reader_count = 0;
    // Carries the controller's address into LoadHardware, which creates inputs, outputs, groups
    // and partitions numbered from 1 up to these counts.
    HardwareCounts hw{c.QMNetAddr, c.Addr, 0, 0, 0, 0};
    int16_t door_type = tpDoor;
    std::vector<int16_t> door_types;  // from DoorTypes, when given
    for (const auto& k : ini.Keys(section)) {
      const std::string where = "[" + section + "] " + k;
      const std::string text = ini.ReadString(section, k, "");
      const std::string name = Lower(k);
      // Key names are compared lower-cased; each branch range-checks its value, and an unmatched
      // key throws unless it is one of the emulator's keys.
      if (name == "type") {
        c.QMType = static_cast<int16_t>(Number(where, text, -32768, 32767));
      } else if (name == "doors") {
        door_count = static_cast<int>(Number(where, text, 0, 4));
      } else if (name == "readers") {
        reader_count = static_cast<int>(Number(where, text, 0, 4));
      } else if (name == "inputs") {
        hw.inputs = static_cast<int>(Number(where, text, 0, 255));
      } else if (name == "outputs") {
        hw.outputs = static_cast<int>(Number(where, text, 0, 255));
      } else if (name == "groups") {
        hw.groups = static_cast<int>(Number(where, text, 0, 255));
      } else if (name == "partitions") {
        hw.partitions = static_cast<int>(Number(where, text, 0, 255));
      } else if (name == "doortypes") {
        // The emulator's door kinds in door order: door, gate, turnstile.
        door_types.clear();
        // Names and their numeric forms are accepted, case-insensitively; a blank item, as in
        // "door,,gate", is an unknown door type because this loop, unlike Split, keeps empty
        // items.
        std::string item;
        std::istringstream list(text);
        while (std::getline(list, item, ',')) {
          const std::string t = Lower(Trim(item));
          if (t == "door" || t == "3")
            door_types.push_back(tpDoor);
          else if (t == "gate" || t == "4")
            door_types.push_back(tpGate);
          else if (t == "turnstile" || t == "22")
            door_types.push_back(tpTurnstation);
          else
            throw std::runtime_error(where + ": unknown door type \"" + item + "\"");
        }
        // Checked after the whole list is read, matching the 0 to 4 range of Doors.
        if (door_types.size() > 4) throw std::runtime_error(where + ": more than four doors");
      } else if (name == "doortype") {
        // Applies one numeric kind to every door, and only when DoorTypes is absent.
        door_type = static_cast<int16_t>(Number(where, text, -32768, 32767));
      } else if (name == "enabled") {
        const auto v = tarvo::IniFile::ParseBool(text);
        if (!v) throw std::runtime_error(where + ": \"" + text + "\" is not a Boolean");
        c.Enabled = com::ToVariantBool(*v);
      } else if (name == "version") {
        c.Version = static_cast<int16_t>(Number(where, text, 0, 32767));
      } else if (name == "ip" || name == "subnetmask" || name == "gateway") {
        // An Ethernet controller's own address, first octet lowest as the host gives it.
        const auto ip = tarvo::ParseIPv4(text);
        if (!ip) throw std::runtime_error(where + ": \"" + text + "\" is not an IPv4 address");
        (name == "ip" ? c.IPAddr : name == "subnetmask" ? c.SubNetMask : c.GatewayAddr) = *ip;
      } else if (int16_t* setting = EthernetSetting(c, name)) {
        *setting = static_cast<int16_t>(Number(where, text, 0, 32767));
      } else if (name.rfind("sim", 0) == 0 || name == "online") {
        // The emulator's own keys: a site file may serve both sides.
      } else {
        throw std::runtime_error(where + ": unknown key");
      }
    }
    controllers.push_back(c);
    counts.push_back(hw);
    // DoorTypes wins over Doors whatever their order in the section: its length becomes the door
    // count, e.g. Doors = 1 with DoorTypes = door, gate creates doors 1 and 2.
    if (!door_types.empty()) door_count = static_cast<int>(door_types.size());
    for (int d = 1; d <= door_count; ++d) {
      TDoorOpt2 door{};
      door.QMNetAddr = c.QMNetAddr;
      door.QMAddr = c.Addr;
      door.Addr = static_cast<int16_t>(d);
      door.DoorType = door_types.empty() ? door_type : door_types[static_cast<size_t>(d - 1)];
      doors.push_back(door);
    }
    // Readers come in pairs per door, as the controllers number them: reader
    // r serves door ⌈r / 2⌉, odd readers entry and even readers exit.
    for (int r = 1; r <= reader_count; ++r) {
      TReaderOpt2 reader{};
      reader.QMNetAddr = c.QMNetAddr;
      reader.QMAddr = c.Addr;
      reader.Addr = static_cast<int16_t>(r);
      // The min puts extra readers on the last door, and with no doors ParentDoor is 0 and every
      // reader is an entry; e.g. Doors = 1, Readers = 3 gives readers 1 and 3 entry and reader 2
      // exit, all on door 1.
      reader.ParentDoor = static_cast<int16_t>(door_count ? std::min((r + 1) / 2, door_count) : 0);
      reader.ReaderRole = com::ToVariantBool(door_count && r % 2 == 0);
      // Every reader gets the same fixed limit and timing values; the site file has no keys for
      // them.
      reader.CardLimit = 1;
      reader.PinProxTime = 12;
      reader.BetweenCardsTime = 12;
      reader.GuardLatency = 3;
      readers.push_back(reader);
    }
  }
  // Both interfaces are queried and checked before any Change call, so a driver lacking either
  // receives nothing from this function.
  auto d2 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA2>();
  auto d3 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA3>();
  if (!d2 || !d3) throw std::runtime_error("the driver does not answer ITarvoSCA3");
  // Controllers go first, then the doors and readers that name them by QMNetAddr and QMAddr, then
  // the hardware and last the [Config] lists.
  Check(d3->ChangeQMDevices3(controllers.data(), static_cast<int32_t>(controllers.size())),
        "ChangeQMDevices3");
  Check(d2->ChangeDoors2(doors.data(), static_cast<int32_t>(doors.size())), "ChangeDoors2");
  Check(d2->ChangeReaders2(readers.data(), static_cast<int32_t>(readers.size())), "ChangeReaders2");
  LoadHardware(driver, ini, counts);
  // A site file without a [Config] section never calls ChangeConfig.
  if (config_section) LoadConfig(driver, ini, *config_section, site_file);
  return controllers;
}

void PrintControllers(ITarvoSCA& driver, IQMNet& net, int16_t net_addr,
                      const std::vector<TQMDeviceOpt3>& given) {
  auto d2 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA2>();
  ComPtr<IQMDevices> devices;
  Check(net.get_QMDevices(devices.put()), "get QMDevices");
  int32_t count = 0;
  Check(devices->get_Count(&count), "get QMDevices.Count");
  // Without ITarvoSCA2 the lambda leaves v at 0, so every state prints as 0.
  auto state = [&](int16_t qm, int16_t dev, int16_t type) {
    int16_t v = 0;
    if (d2) Check(d2->GetDevState2(net_addr, qm, dev, type, &v), "GetDevState2");
    return static_cast<int>(v);
  };
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IQMDevice> device;
    Check(devices->get_Items(i, device.put()), "get QMDevices.Items");
    // The collection is indexed from 0 to Count - 1; a null item is skipped.
    if (!device) continue;
    TQMDeviceOpt opt{};
    Check(device->get_Opt(&opt), "get Opt");
    // Stays true when the device does not answer IQMDevice3.
    com::VARIANT_BOOL enabled = com::VARIANT_TRUE;
    if (auto d3 = device.As<IQMDevice3>()) Check(d3->get_Enabled(&enabled), "get Enabled");
    // The controller's own state is asked with device address 0 and type tpCU.
    std::printf("  controller %d.%d: QMType %d  Enabled %s  state %d\n", net_addr, opt.Addr,
                opt.QMType, enabled ? "true" : "false", state(opt.Addr, 0, tpCU));
    // An Ethernet controller's address and settings are not read back by
    // the host's interfaces: listed as the site file gave them.
    for (const auto& c : given)
      if (c.QMNetAddr == net_addr && c.Addr == opt.Addr && c.IPAddr != 0)
        std::printf(
            "    IP %s  SubNetMask %s  DelayTime %d  TmOutTime %d  MaxErrCount %d  "
            "PauseBeforeSending %d  MaxSendCount %d  SendUDPMode %d\n",
            tarvo::FormatIPv4(c.IPAddr).c_str(), tarvo::FormatIPv4(c.SubNetMask).c_str(),
            c.DelayTime, c.TmOutTime, c.MaxErrCount, c.PauseBeforeSending, c.MaxSendCount,
            c.SendUDPMode);
    PrintHardware(driver, *device, net_addr, opt.Addr);
    ComPtr<IDoors> doors;
    Check(device->get_Doors(doors.put()), "get Doors");
    // Reused below for the reader count.
    int32_t n = 0;
    Check(doors->get_Count(&n), "get Doors.Count");
    for (int32_t k = 0; k < n; ++k) {
      ComPtr<IDoor> door;
      Check(doors->get_Items(k, door.put()), "get Doors.Items");
      TDoorOpt d{};
      Check(door->get_Opt(&d), "get Door.Opt");
      std::printf("    door %d: %s (DoorType %d)  state %d\n", d.Addr, DoorKind(d.DoorType),
                  d.DoorType, state(opt.Addr, d.Addr, tpDoor));
    }
    ComPtr<IReaders> readers;
    Check(device->get_Readers(readers.put()), "get Readers");
    Check(readers->get_Count(&n), "get Readers.Count");
    for (int32_t k = 0; k < n; ++k) {
      ComPtr<IReader> reader;
      Check(readers->get_Items(k, reader.put()), "get Readers.Items");
      TReaderOpt r{};
      Check(reader->get_Opt(&r), "get Reader.Opt");
      // ReaderRole true prints as exit, matching the even readers LoadDevices marks.
      std::printf("    reader %d: door %d, %s\n", r.Addr, r.ParentDoor,
                  r.ReaderRole ? "exit" : "entry");
    }
  }
}

}  // namespace kavrinctl
