// Entry points of the serial-port library.

#include "com/server.h"
#include "pormix/pormix.h"
#include "serialport/comm.h"

namespace {

// The class table is built once on first use and shared by registration and unregistration, so
// both always list the same classes. It holds only the Comm class and its name.
const std::vector<com::ServedClass>& ServedClasses() {
  static const std::vector<com::ServedClass> classes = {{pormix::CLSID_Comm, "Pormix.Comm"}};
  return classes;
}

// Only the address of this constant is used. The registration helpers take it as a point inside
// this library.
const int kAnchor = 0;  // an address inside this library

com::IUnknown* CreateCommObject() { return pormix::CreateComm(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) com::HRESULT DllGetClassObject(const com::CLSID& clsid,
                                                                      const com::IID& iid,
                                                                      void** object) {
  // The out pointer is cleared right after the null check, so every later failure leaves the
  // caller holding null.
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (!(clsid == pormix::CLSID_Comm)) return com::CLASS_E_CLASSNOTAVAILABLE;
  // The factory is made without throwing. A failed allocation becomes E_OUTOFMEMORY, and
  // QueryInterface hands the caller the requested interface or its error.
  auto factory = com::ComPtr<com::ClassFactory>::Attach(new (std::nothrow)
                                                            com::ClassFactory(CreateCommObject));
  if (!factory) return com::E_OUTOFMEMORY;
  return factory->QueryInterface(iid, object);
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
