/*
 * Lists, one line per hardware type, the firmware versions the driver reports through ITarvoSCA6's
 * GetSupportedHWVersions.
 */
#include "hw_versions.h"

#include <cstdio>
#include <iterator>

namespace kavrinctl {

std::string HardwareVersionsText(const com::ComPtr<kavrin::ITarvoSCA>& driver) {
  // Each name's index is the type code passed to GetSupportedHWVersions.
  static constexpr const char* kTypes[] = {"hwt_QM", "hwt_SX",   "hwt_IO", "hwt_NET",
                                           "hwt_IP", "hwt_QMKA", "hwt_RX"};
  const auto newest = driver.As<kavrin::ITarvoSCA6>();
  if (!newest) return "the driver has no ITarvoSCA6: no firmware lists\n";
  std::string text;
  for (int16_t type = 0; type < static_cast<int16_t>(std::size(kTypes)); ++type) {
    const int32_t* versions = nullptr;
    int32_t count = 0;
    const com::HRESULT hr = newest->GetSupportedHWVersions(type, &versions, &count);
    char line[64];
    if (com::Failed(hr)) {
      std::snprintf(line, sizeof line, "%-9s (failed 0x%08X)\n", kTypes[type],
                    static_cast<unsigned>(hr));
      text += line;
      continue;
    }
    std::snprintf(line, sizeof line, "%-9s %d:", kTypes[type], count);
    text += line;
    // The null check leaves a line with only its count when no array comes back.
    for (int32_t i = 0; i < count && versions; ++i) {
      const auto v = static_cast<unsigned>(versions[i]);
      // Prints the high and low bytes: 525 (0x020D) prints as "525 (2.13)".
      std::snprintf(line, sizeof line, "%s %u (%u.%u)", i ? "," : "", v, v >> 8, v & 0xFF);
      text += line;
    }
    text += '\n';
  }
  return text;
}

}  // namespace kavrinctl
