/*
 * Finds the driver and serial-port libraries relative to the running executable. It registers a
 * library's classes only when a given class is still unknown. It creates a driver by trying class
 * generations from six down to one. A host registers first and then creates the driver.
 */
#include "hostkit/driver_host.h"

#include <unistd.h>

#include "com/runtime.h"

namespace hostkit {

std::filesystem::path DefaultDriverLibrary() {
  std::error_code ec;
  // When /proc/self/exe cannot be read, this falls back to the bare file name. Otherwise
  // /opt/x/bin/tool gives /opt/x/lib/libkavrin.so.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libkavrin.so";
  return exe.parent_path().parent_path() / "lib" / "libkavrin.so";
}

std::filesystem::path DefaultPormixLibrary() {
  return DefaultDriverLibrary().parent_path() / "libpormix.so";
}

bool EnsureRegistered(const std::filesystem::path& library, const com::CLSID& clsid,
                      std::string* error) {
  // A class that is already known returns false, so the caller never unregisters a library it did
  // not register.
  if (com::FindClass(clsid)) return false;
  const com::HRESULT hr = com::RegisterServerLibrary(library);
  if (com::Failed(hr) && error) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    *error = "cannot register " + library.string() + " (" + buf + ")";
  }
  return com::Succeeded(hr);
}

CreatedDriver CreateNewestDriver() {
  const com::CLSID* classes[] = {&kavrin::CLSID_TarvoSCA6, &kavrin::CLSID_TarvoSCA5,
                                 &kavrin::CLSID_TarvoSCA4, &kavrin::CLSID_TarvoSCA3,
                                 &kavrin::CLSID_TarvoSCA2, &kavrin::CLSID_TarvoSCA};
  CreatedDriver out;
  out.hr = com::REGDB_E_CLASSNOTREG;
  for (int i = 0; i < 6; ++i) {
    com::ComPtr<kavrin::ITarvoSCA> d;
    // Index 0 is generation 6 and index 5 is generation 1. When no class creates, out.hr keeps the
    // last failure.
    out.hr = com::CoCreateInstance(*classes[i], nullptr, kavrin::IID_ITarvoSCA, d.put_void());
    if (com::Succeeded(out.hr) && d) {
      out.driver = d;
      out.generation = 6 - i;
      return out;
    }
  }
  return out;
}

}  // namespace hostkit
