#pragma once
// The component runtime: the class registry, creation of registered classes,
// strings, dates and identifiers.
//
// The registry is an INI file: $TARVO_COM_REGISTRY when set, otherwise
// $XDG_CONFIG_HOME/tarvo/com-registry.ini (~/.config/... by default), with
// /etc/tarvo/com-registry.ini as a read-only fallback. One section per class
// id ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") with the keys Library
// (absolute path), ThreadingModel and Name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/com.h"
#include "tarvo/civil_time.h"

namespace com {

// ---- identifiers
std::string GuidToString(const GUID& g);  // "{6F1C2B7E-93D4-4A58-B0E1-5C7A9D2F4E31}"
std::optional<GUID> GuidFromString(std::string_view s);

// ---- registry
struct ClassRegistration {
  CLSID clsid;
  std::filesystem::path library;
  std::string threading_model = "Both";
  std::string name;
};

// The file that registrations are written to.
std::filesystem::path RegistryPath();
// Looks a class up in the writable registry, then in the system fallback.
std::optional<ClassRegistration> FindClass(const CLSID& clsid);
// Adds or replaces entries, atomically and under a file lock.
HRESULT RegisterClasses(const std::vector<ClassRegistration>& classes);
// Removes the given classes, but only entries whose library is `library`.
HRESULT UnregisterClasses(const std::vector<CLSID>& classes, const std::filesystem::path& library);

// ---- creation
// Loads the class's library (kept loaded for the life of the process) and
// asks its DllGetClassObject for the factory.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object);
// Calls a library's DllRegisterServer / DllUnregisterServer.
HRESULT RegisterServerLibrary(const std::filesystem::path& library);
HRESULT UnregisterServerLibrary(const std::filesystem::path& library);

// ---- strings (length-prefixed UTF-16)
BSTR SysAllocString(std::u16string_view s);
BSTR SysAllocStringUtf8(std::string_view utf8);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);
std::string BstrToUtf8(BSTR s);

// ---- automation dates (days since 30 December 1899, the time of day as the
// fraction)
// Returns nullopt for an invalid calendar date or clock time.
std::optional<DATE> EncodeDate(const tarvo::CivilTime& t);
tarvo::CivilTime DecodeDate(DATE d);

}  // namespace com
