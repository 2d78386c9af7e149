#pragma once
// Helpers for implementing in-process servers: reference-counted objects,
// the module's live-object count, class factories and self-registration.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/comptr.h"
#include "com/runtime.h"

namespace com {

// Objects and server locks alive in this module; DllCanUnloadNow answers
// from it. Each module that links this layer has its own count.
std::atomic<long>& ModuleObjectCount();

// Reference counting for an object implementing Interface (and, through it,
// every interface Interface derives from). Starts with one reference, owned
// by whoever created it: wrap it with ComPtr<T>::Attach.
template <class Interface>
class Object : public Interface {
 public:
  Object() { ModuleObjectCount().fetch_add(1, std::memory_order_relaxed); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) OnFinalRelease();
    return left;
  }

 protected:
  virtual ~Object() { ModuleObjectCount().fetch_sub(1, std::memory_order_relaxed); }
  // Called once the last reference is gone; deletes the object.
  virtual void OnFinalRelease() { delete this; }

 private:
  std::atomic<uint32_t> refs_{1};
};

// Answers QueryInterface for an object whose interfaces form one chain:
// returns `self` for IUnknown and for each listed interface id.
HRESULT QueryChain(IUnknown* self, const IID& iid, void** object,
                   std::initializer_list<const IID*> supported);

// A class factory creating objects through `create`, which returns a new
// object holding one reference (or null on failure).
class ClassFactory final : public Object<IClassFactory> {
 public:
  using Creator = std::function<IUnknown*()>;
  explicit ClassFactory(Creator create) : create_(std::move(create)) {}

  HRESULT QueryInterface(const IID& iid, void** object) override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
  HRESULT LockServer(int32_t lock) override;

 private:
  Creator create_;
};

// The absolute path of the shared library that contains `address`.
std::filesystem::path LibraryPathOf(const void* address);

struct ServedClass {
  CLSID clsid;
  std::string name;
};
// DllRegisterServer / DllUnregisterServer for the library containing
// `address_in_library`.
HRESULT RegisterLibraryClasses(const void* address_in_library,
                               const std::vector<ServedClass>& classes);
HRESULT UnregisterLibraryClasses(const void* address_in_library,
                                 const std::vector<ServedClass>& classes);

}  // namespace com

// The four entry points every server library exports.
extern "C" {
com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object);
com::HRESULT DllCanUnloadNow();
com::HRESULT DllRegisterServer();
com::HRESULT DllUnregisterServer();
}
