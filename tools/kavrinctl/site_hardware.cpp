/*
 * Expands the per-controller counts into numbered input, output, group and partition records. It
 * parses the [APBZone], [Interlocks] and [QNOPS] sections into zone, pin-code, output-formula and
 * network-partition lists, and hands everything to the driver. Every value is parsed before the
 * first driver call, so a malformed hardware section leaves all these calls unmade. PrintHardware
 * lists which subdevice addresses of one controller the driver answers for.
 */
#include "site_hardware.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "com/comptr.h"

namespace kavrinctl {
namespace {

using namespace kavrin;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The prefix must already be lower case; only the section name is lowered, and at least one
// character must follow, so "QNOPS " alone is no hardware section.
bool StartsWith(const std::string& section, const std::string& prefix) {
  return section.size() > prefix.size() && Lower(section.substr(0, prefix.size())) == prefix;
}

int64_t Number(const std::string& where, const std::string& text, int64_t min, int64_t max) {
  const auto v = tarvo::IniFile::ParseInteger(text);
  if (!v || *v < min || *v > max)
    throw std::runtime_error(where + ": \"" + text + "\" is not a number from " +
                             std::to_string(min) + " to " + std::to_string(max));
  return *v;
}

// "a, b, c" or "a.b.c" -> numbers, exactly `count` of them.
std::vector<int64_t> Numbers(const std::string& where, const std::string& text, char sep,
                             size_t count) {
  // Each part is trimmed of spaces and tabs and parsed in int32_t range; the count is checked
  // after all parts, so "1, 2" with a count of 3 throws "needs 3 numbers".
  std::vector<int64_t> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    const auto first = part.find_first_not_of(" \t");
    const auto last = part.find_last_not_of(" \t");
    out.push_back(Number(where,
                         first == std::string::npos ? "" : part.substr(first, last - first + 1),
                         INT32_MIN, INT32_MAX));
  }
  if (out.size() != count)
    throw std::runtime_error(where + ": \"" + text + "\" needs " + std::to_string(count) +
                             " numbers");
  return out;
}

// Keeps comma items holding a non-blank character, untrimmed; Numbers trims their parts later.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (part.find_first_not_of(" \t") != std::string::npos) out.push_back(part);
  return out;
}

// The number after a key's prefix ("Pin3" -> 3), or none.
std::optional<int64_t> Suffix(const std::string& where, const std::string& key,
                              const std::string& prefix) {
  // As in the device file, a matching prefix with a non-numeric tail throws instead of returning
  // none; here `where` leads the message.
  if (Lower(key).rfind(Lower(prefix), 0) != 0 || key.size() == prefix.size()) return std::nullopt;
  return Number(where, key.substr(prefix.size()), 0, 32767);
}

void Check(com::HRESULT hr, const std::string& what) {
  if (com::Failed(hr)) throw std::runtime_error(what + " failed");
}

template <class T>
int32_t Count(const std::vector<T>& v) {
  return static_cast<int32_t>(v.size());
}

int16_t I16(int64_t v) { return static_cast<int16_t>(v); }

}  // namespace

// Matched ignoring case; LoadHardware reads the text after the first space as the zone number, two
// dot-separated numbers, or the network number.
bool IsHardwareSection(const std::string& section) {
  return StartsWith(section, "apbzone ") || StartsWith(section, "interlocks ") ||
         StartsWith(section, "qnops ");
}

void LoadHardware(ITarvoSCA& driver, const tarvo::IniFile& ini,
                  const std::vector<HardwareCounts>& counts) {
  std::vector<TInputOpt2> inputs;
  std::vector<TOutOpt> outs;
  std::vector<TOutGroupOpt> groups;
  std::vector<TPartOpt2> parts;
  for (const HardwareCounts& c : counts) {
    // Addresses run from 1 to each count per controller, e.g. inputs 3 gives input records 1, 2
    // and 3; every input gets IntegrTime 70.
    for (int i = 1; i <= c.inputs; ++i) {
      TInputOpt2 r{};
      r.QMNetAddr = c.net, r.QMAddr = c.qm, r.Addr = I16(i), r.IntegrTime = 70;
      inputs.push_back(r);
    }
    for (int i = 1; i <= c.outputs; ++i) outs.push_back({c.net, c.qm, 0, 0, 0, I16(i)});
    for (int i = 1; i <= c.groups; ++i) groups.push_back({c.net, c.qm, 0, 0, 0, I16(i)});
    for (int i = 1; i <= c.partitions; ++i) {
      TPartOpt2 r{};
      r.QMNetAddr = c.net, r.QMAddr = c.qm, r.Addr = I16(i);
      parts.push_back(r);
    }
  }

  std::vector<TAPBZoneData> zones;
  std::vector<TPincodeData> pins;
  std::vector<TOutformulaData> formulas;
  std::vector<TQNPartData> qn_parts;
  std::vector<TQNControlReaderData> control_readers;
  for (const auto& section : ini.Sections()) {
    if (!IsHardwareSection(section)) continue;
    const std::string head = "[" + section + "]";
    const std::string rest = section.substr(section.find(' ') + 1);
    for (const auto& key : ini.Keys(section)) {
      const std::string where = head + " " + key;
      const std::string text = ini.ReadString(section, key, "");
      const std::string name = Lower(key);
      if (StartsWith(section, "apbzone ")) {
        // The zone number is parsed per key, so a bad section name errors only in a section that
        // has keys; each "a.b.c" item of Entry or Exit adds one record, its exit flag set by the
        // key.
        const auto zone = I16(Number(head, rest, -32768, 32767));
        if (name != "entry" && name != "exit") throw std::runtime_error(where + ": unknown key");
        for (const auto& item : Items(text)) {
          const auto d = Numbers(where, item, '.', 3);
          zones.push_back(
              {zone, com::ToVariantBool(name == "exit"), I16(d[0]), I16(d[1]), I16(d[2])});
        }
      } else if (StartsWith(section, "interlocks ")) {
        // PinN adds one pin code at slot N for the two section numbers, e.g. [Interlocks 0.5] Pin2
        // = 1234 gives {0, 5, 2, 1234}; OutFormulaN adds five comma numbers at address N with a
        // final zero field.
        const auto nq = Numbers(head, rest, '.', 2);
        if (const auto slot = Suffix(where, key, "Pin")) {
          pins.push_back({I16(nq[0]), I16(nq[1]), I16(*slot),
                          static_cast<uint64_t>(Number(where, text, 0, INT64_MAX))});
        } else if (const auto addr = Suffix(where, key, "OutFormula")) {
          const auto f = Numbers(where, text, ',', 5);
          formulas.push_back({I16(nq[0]), I16(nq[1]), I16(*addr), I16(f[0]), I16(f[1]), I16(f[2]),
                              I16(f[3]), I16(f[4]), 0});
        } else {
          throw std::runtime_error(where + ": unknown key");
        }
      } else {
        // The N of PartN and ControlReaderN is only checked, not stored: each key adds a record
        // led by the section's number, then its four or three values.
        const auto net = I16(Number(head, rest, -32768, 32767));
        if (Suffix(where, key, "Part")) {
          const auto p = Numbers(where, text, ',', 4);
          qn_parts.push_back(
              {net, I16(p[0]), I16(p[1]), static_cast<int32_t>(p[2]), static_cast<int32_t>(p[3])});
        } else if (Suffix(where, key, "ControlReader")) {
          const auto r = Numbers(where, text, ',', 3);
          control_readers.push_back({net, I16(r[0]), I16(r[1]), static_cast<int32_t>(r[2])});
        } else {
          throw std::runtime_error(where + ": unknown key");
        }
      }
    }
  }

  // Both interfaces are checked before the first call; every call is made even when its lists are
  // empty, and the lists this file never fills go as nullptr and 0.
  auto d2 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA2>();
  auto d6 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA6>();
  if (!d2 || !d6) throw std::runtime_error("the driver does not answer ITarvoSCA6");
  Check(d2->ChangeInpOutOptions2(inputs.data(), Count(inputs), outs.data(), Count(outs),
                                 groups.data(), Count(groups)),
        "ChangeInpOutOptions2");
  Check(d6->ChangeOPSOptions2(parts.data(), Count(parts), nullptr, 0), "ChangeOPSOptions2");
  Check(driver.ChangeInterlocks(nullptr, 0, formulas.data(), Count(formulas), nullptr, 0,
                                pins.data(), Count(pins)),
        "ChangeInterlocks");
  Check(driver.ChangeAPBZones(zones.data(), Count(zones)), "ChangeAPBZones");
  Check(d6->LoadQNOPSSettings(qn_parts.data(), Count(qn_parts), control_readers.data(),
                              Count(control_readers), nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                              0, nullptr, 0, nullptr, 0),
        "LoadQNOPSSettings");
  std::printf(
      "hardware: %zu inputs, %zu outputs, %zu groups, %zu partitions, %zu zone items, "
      "%zu pin codes, %zu output formulas, %zu network-controller partitions, "
      "%zu control readers\n",
      inputs.size(), outs.size(), groups.size(), parts.size(), zones.size(), pins.size(),
      formulas.size(), qn_parts.size(), control_readers.size());
}

void PrintHardware(ITarvoSCA& driver, IQMDevice& device, int16_t net_addr, int16_t qm_addr) {
  auto d2 = com::ComPtr<ITarvoSCA>(&driver).As<ITarvoSCA2>();
  // Without ITarvoSCA2 nothing is printed, not even APBErr.
  if (!d2) return;
  // A subdevice the driver holds answers a state; one it does not, pstNotInfo.
  const auto described = [&](int16_t type, int16_t last) {
    std::string list;
    // Probes each address from 1 to `last` with one GetDevState2 call and joins the answering ones
    // with spaces, e.g. answers at 1, 2 and 5 give "1 2 5", none gives "none".
    for (int16_t a = 1; a <= last; ++a) {
      int16_t v = pstNotInfo;
      Check(d2->GetDevState2(net_addr, qm_addr, a, type, &v), "GetDevState2");
      if (v != pstNotInfo) list += (list.empty() ? "" : " ") + std::to_string(a);
    }
    return list.empty() ? std::string("none") : list;
  };
  com::VARIANT_BOOL apb_err = com::VARIANT_FALSE;
  Check(device.get_APBErr(&apb_err), "get APBErr");
  std::printf("    APBErr %s\n", apb_err ? "true" : "false");
  // Inputs are probed under the tpZone type, 255 addresses.
  std::printf("    inputs: %s\n", described(tpZone, 255).c_str());
  std::printf("    outputs: %s\n", described(tpOut, 18).c_str());
  std::printf("    output groups: %s\n", described(tpGroup, 12).c_str());
  std::printf("    partitions: %s\n", described(tpPart, 255).c_str());
}

}  // namespace kavrinctl
