// Entry points of the driver library.

#include "com/server.h"
#include "driver/sca/tarvo_sca.h"
#include "kavrin/interfaces.h"

namespace {

// The six class IDs the library serves, each paired with its registration name, built on first use
// and shared by lookup, registration and unregistration.
const std::vector<com::ServedClass>& ServedClasses() {
  static const std::vector<com::ServedClass> classes = {
      {kavrin::CLSID_TarvoSCA, "Kavrin.TarvoSCA"},   {kavrin::CLSID_TarvoSCA2, "Kavrin.TarvoSCA2"},
      {kavrin::CLSID_TarvoSCA3, "Kavrin.TarvoSCA3"}, {kavrin::CLSID_TarvoSCA4, "Kavrin.TarvoSCA4"},
      {kavrin::CLSID_TarvoSCA5, "Kavrin.TarvoSCA5"}, {kavrin::CLSID_TarvoSCA6, "Kavrin.TarvoSCA6"},
  };
  return classes;
}

// Only the address is used, by registration and unregistration.
const int kAnchor = 0;  // an address inside this library

}  // namespace

extern "C" {

__attribute__((visibility("default"))) com::HRESULT DllGetClassObject(const com::CLSID& clsid,
                                                                      const com::IID& iid,
                                                                      void** object) {
  // With a null out-pointer nothing is written; otherwise it is cleared first, so every later
  // failure leaves it null.
  if (!object) return com::E_POINTER;
  *object = nullptr;
  for (const auto& c : ServedClasses()) {
    if (c.clsid == clsid) {
      // Every served class ID gets a new factory that creates objects through CreateTarvoSCA.
      auto factory = com::ComPtr<com::ClassFactory>::Attach(
          new (std::nothrow) com::ClassFactory(kavrin::CreateTarvoSCA));
      if (!factory) return com::E_OUTOFMEMORY;
      return factory->QueryInterface(iid, object);
    }
  }
  return com::CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() {
  // Unloading is allowed only while the module-wide object count is zero.
  return com::ModuleObjectCount().load() == 0 ? com::S_OK : com::S_FALSE;
}

__attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {
  return com::RegisterLibraryClasses(&kAnchor, ServedClasses());
}

__attribute__((visibility("default"))) com::HRESULT DllUnregisterServer() {
  return com::UnregisterLibraryClasses(&kAnchor, ServedClasses());
}

}  // extern "C"
