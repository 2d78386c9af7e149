/*
 * Helpers for libraries that serve classes: a module-wide object count, a QueryInterface over a
 * fixed list of interfaces, and a class factory that wraps a creation function. They also register
 * the library's own classes under the library's resolved file path.
 */
#include "com/server.h"

#include <dlfcn.h>

#include <new>

namespace com {

std::atomic<long>& ModuleObjectCount() {
  static std::atomic<long> count{0};
  return count;
}

HRESULT QueryChain(IUnknown* self, const IID& iid, void** object,
                   std::initializer_list<const IID*> supported) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown is always accepted. Every supported interface is answered with the same pointer and
  // one AddRef.
  bool found = iid == IID_IUnknown;
  for (const IID* s : supported) found = found || iid == *s;
  if (!found) return E_NOINTERFACE;
  self->AddRef();
  *object = self;
  return S_OK;
}

HRESULT ClassFactory::QueryInterface(const IID& iid, void** object) {
  return QueryChain(this, iid, object, {&IID_IClassFactory});
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* created = nullptr;
  try {
    created = create_();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  // A null result from the creation function is reported as out of memory.
  if (!created) return E_OUTOFMEMORY;
  // Attach adopts the creation reference without an AddRef, and `holder` drops it on scope exit.
  // If QueryInterface fails the object is released; on success the caller keeps the reference that
  // QueryInterface added.
  auto holder = ComPtr<IUnknown>::Attach(created);
  return holder->QueryInterface(iid, object);
}

HRESULT ClassFactory::LockServer(int32_t lock) {
  if (lock)
    ModuleObjectCount().fetch_add(1);
  else
    ModuleObjectCount().fetch_sub(1);
  return S_OK;
}

std::filesystem::path LibraryPathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  // canonical resolves symlinks, so registering and unregistering through any link produce the
  // same path. If it fails, the absolute but unresolved name is used instead.
  return ec ? std::filesystem::absolute(info.dli_fname) : path;
}

HRESULT RegisterLibraryClasses(const void* address_in_library,
                               const std::vector<ServedClass>& classes) {
  const auto library = LibraryPathOf(address_in_library);
  if (library.empty()) return SELFREG_E_CLASS;
  std::vector<ClassRegistration> regs;
  for (const auto& c : classes) regs.push_back({c.clsid, library, "Both", c.name});
  return RegisterClasses(regs);
}

HRESULT UnregisterLibraryClasses(const void* address_in_library,
                                 const std::vector<ServedClass>& classes) {
  // The path is derived the same way as at registration, so UnregisterClasses removes only entries
  // this library wrote.
  const auto library = LibraryPathOf(address_in_library);
  if (library.empty()) return SELFREG_E_CLASS;
  std::vector<CLSID> ids;
  for (const auto& c : classes) ids.push_back(c.clsid);
  return UnregisterClasses(ids, library);
}

}  // namespace com
