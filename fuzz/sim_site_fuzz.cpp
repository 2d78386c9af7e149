// The emulator's site files: any INI text read as a site, and every network
// it yields brought up as an emulated network controller with its line,
// its scripts started.
//
// Property: a site file that does not read fails with std::runtime_error
// naming what is wrong; nothing else escapes, nothing reads out of bounds.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "sim/qn.h"
#include "sim/site.h"
#include "tarvo/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto ini =
      tarvo::IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  tarvo::sim::Site site;
  try {
    site = tarvo::sim::ReadSite(ini, 1'700'000'000);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const auto& network : site.networks) {
    tarvo::sim::EmulatedQn qn(network.options);
    qn.Connect(0);
    qn.Tick(0);
    qn.Tick(1000);
  }
  return 0;
}
