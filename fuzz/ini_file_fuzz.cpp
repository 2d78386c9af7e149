// INI text (settings and site files): parsing anything, listing and reading
// what was parsed, writing keys and sections back.
//
// Properties: the text written out parses to the same sections, keys and
// values; Sections() and Keys() list each name once (without ASCII case), in
// the order of first appearance; a written key reads back, a deleted key or
// erased section is gone.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tarvo/ini_file.h"

namespace {

using tarvo::IniFile;

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto ux = static_cast<unsigned char>(x), uy = static_cast<unsigned char>(y);
           return ux < 0x80 && uy < 0x80 ? std::tolower(ux) == std::tolower(uy) : ux == uy;
         });
}

// Every name once, no two alike.
void CheckDistinct(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) FUZZ_CHECK(!SameName(names[i], names[j]));
}

void CheckSameContents(const IniFile& a, const IniFile& b) {
  const auto sections = a.Sections();
  FUZZ_CHECK(sections == b.Sections());
  // Keys before the first header belong to the section "".
  std::vector<std::string> all = sections;
  all.emplace_back();
  for (const auto& s : all) {
    const auto keys = a.Keys(s);
    FUZZ_CHECK(keys == b.Keys(s));
    CheckDistinct(keys);
    for (const auto& k : keys) {
      const auto value = a.Find(s, k);
      FUZZ_CHECK(value.has_value());
      FUZZ_CHECK(value == b.Find(s, k));
      (void)IniFile::ParseInteger(*value);
      (void)IniFile::ParseBool(*value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(24);
  const std::string text = in.ConsumeRemainingBytesAsString();

  IniFile ini = IniFile::Parse(text);
  const auto sections = ini.Sections();
  CheckDistinct(sections);
  for (const auto& s : sections) FUZZ_CHECK(ini.HasSection(s));
  CheckSameContents(ini, IniFile::Parse(ini.ToText()));
  (void)ini.ReadInteger(section, key, 0);
  (void)ini.ReadBool(section, key, false);

  ini.WriteString(section, key, value);
  if (!key.empty()) FUZZ_CHECK(ini.Find(section, key) == value);
  (void)ini.ToText();
  ini.DeleteKey(section, key);
  FUZZ_CHECK(!ini.HasKey(section, key));
  ini.EraseSection(section);
  FUZZ_CHECK(!ini.HasSection(section));
  FUZZ_CHECK(ini.Keys(section).empty());
  return 0;
}
