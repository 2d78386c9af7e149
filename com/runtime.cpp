/*
 * Resolves a CLSID through the registry to a shared library, loads that library once and calls its
 * exported DllGetClassObject. CoCreateInstance builds on this by asking for IClassFactory and then
 * creating the instance. Self-registration calls the library's DllRegisterServer or
 * DllUnregisterServer entry in the same way.
 */
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "com/comptr.h"
#include "com/runtime.h"

namespace com {
namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using RegisterFn = HRESULT (*)();

// Libraries stay loaded for the life of the process: objects and threads they
// created may outlive any reference the caller still holds.
void* LoadLibraryKept(const std::filesystem::path& library) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;
  std::lock_guard lock(mutex);
  // The cache is keyed by the path text. A failed dlopen is not cached, so a later call tries
  // again.
  auto it = loaded.find(library.string());
  if (it != loaded.end()) return it->second;
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) loaded.emplace(library.string(), handle);
  return handle;
}

HRESULT CallRegisterEntry(const std::filesystem::path& library, const char* entry) {
  void* handle = LoadLibraryKept(library);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<RegisterFn>(::dlsym(handle, entry));
  if (!fn) return CO_E_ERRORINDLL;
  return fn();
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto reg = FindClass(clsid);
  if (!reg) return REGDB_E_CLASSNOTREG;
  void* handle = LoadLibraryKept(reg->library);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!fn) return CO_E_ERRORINDLL;
  return fn(clsid, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  // Errors from lookup, loading or symbol resolution pass through unchanged. The factory reference
  // is released when `factory` leaves scope, after CreateInstance has run.
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (Failed(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

HRESULT RegisterServerLibrary(const std::filesystem::path& library) {
  return CallRegisterEntry(library, "DllRegisterServer");
}

HRESULT UnregisterServerLibrary(const std::filesystem::path& library) {
  return CallRegisterEntry(library, "DllUnregisterServer");
}

}  // namespace com
