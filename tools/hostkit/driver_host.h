#pragma once
// What a host does to reach the driver: make sure its classes are
// registered, then create the newest class the registry knows.

#include <filesystem>
#include <string>

#include "com/comptr.h"
#include "kavrin/interfaces.h"

namespace hostkit {

// The driver library beside a program installed as bin/<program>:
// ../lib/libkavrin.so relative to the running executable.
std::filesystem::path DefaultDriverLibrary();

// The serial-port library installed beside the driver: ../lib/libpormix.so.
std::filesystem::path DefaultPormixLibrary();

// Registers `library` when `clsid` (one class it serves) is not registered.
// Returns true when it registered (so the caller may unregister at exit).
bool EnsureRegistered(const std::filesystem::path& library, const com::CLSID& clsid,
                      std::string* error);

struct CreatedDriver {
  com::ComPtr<kavrin::ITarvoSCA> driver;  // empty on failure
  int generation = 0;                     // newest class found, 1 ... 6
  com::HRESULT hr = com::S_OK;
};
// Tries TarvoSCA6 down to TarvoSCA and returns the first that creates.
CreatedDriver CreateNewestDriver();

}  // namespace hostkit
