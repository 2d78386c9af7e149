/*
 * Keeps class registrations in an INI file with one section per CLSID, named by its braced GUID
 * text. Lookups read the per-user file and then the system-wide one. Writes go only to the
 * per-user file, each as a locked load, edit and atomic save, so concurrent registrants keep each
 * other's entries.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "com/runtime.h"
#include "tarvo/ini_file.h"

namespace com {
namespace {

constexpr const char* kSystemRegistry = "/etc/tarvo/com-registry.ini";

std::optional<ClassRegistration> FindIn(const std::filesystem::path& file, const CLSID& clsid) {
  const tarvo::IniFile ini = tarvo::IniFile::Load(file);
  const std::string section = GuidToString(clsid);
  auto library = ini.Find(section, "Library");
  // A section without a non-empty Library entry counts as unregistered.
  if (!library || library->empty()) return std::nullopt;
  ClassRegistration r;
  r.clsid = clsid;
  r.library = *library;
  // The threading model defaults to "Both" when the key is absent.
  r.threading_model = ini.ReadString(section, "ThreadingModel", "Both");
  r.name = ini.ReadString(section, "Name", "");
  return r;
}

// Serializes writers of the registry through an flock on a side file, so two
// processes registering at once do not lose each other's entries.
class RegistryLock {
 public:
  explicit RegistryLock(const std::filesystem::path& registry) {
    std::filesystem::path lock = registry;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + lock.string());
    // flock is retried when a signal interrupts it; the lock is released when the destructor
    // closes the descriptor.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::runtime_error("cannot lock " + lock.string());
    }
  }
  ~RegistryLock() { ::close(fd_); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  int fd_ = -1;
};

template <class Edit>
HRESULT UpdateRegistry(Edit edit) {
  try {
    const std::filesystem::path path = RegistryPath();
    std::filesystem::create_directories(path.parent_path());
    // The lock is taken before loading and held past the save, so another writer cannot slip in
    // between the read and the write. Failures in directory creation, locking, loading or saving
    // all come back as SELFREG_E_CLASS.
    RegistryLock lock(path);
    tarvo::IniFile ini = tarvo::IniFile::Load(path);
    edit(ini);
    ini.SaveAtomically(path, 0644);
    return S_OK;
  } catch (const std::exception&) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace

// Paths are tried in this order: TARVO_COM_REGISTRY if it is set and non-empty, then
// $XDG_CONFIG_HOME/tarvo, then $HOME/.config/tarvo, else /tmp/tarvo, each ending in
// com-registry.ini.
std::filesystem::path RegistryPath() {
  if (const char* explicit_path = std::getenv("TARVO_COM_REGISTRY");
      explicit_path && *explicit_path)
    return explicit_path;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return base / "tarvo" / "com-registry.ini";
}

std::optional<ClassRegistration> FindClass(const CLSID& clsid) {
  try {
    if (auto r = FindIn(RegistryPath(), clsid)) return r;
    // An explicitly named registry stands alone: tests and sandboxes must not
    // pick up whatever the machine has installed.
    if (const char* explicit_path = std::getenv("TARVO_COM_REGISTRY");
        explicit_path && *explicit_path)
      return std::nullopt;
    return FindIn(kSystemRegistry, clsid);
  } catch (const std::exception&) {
    // An unreadable or malformed registry file makes the class look unregistered rather than
    // throwing.
    return std::nullopt;
  }
}

HRESULT RegisterClasses(const std::vector<ClassRegistration>& classes) {
  return UpdateRegistry([&](tarvo::IniFile& ini) {
    for (const auto& c : classes) {
      const std::string section = GuidToString(c.clsid);
      // The section is cleared first, so keys left by an earlier registration of the same CLSID do
      // not linger.
      ini.EraseSection(section);
      ini.WriteString(section, "Library", c.library.string());
      ini.WriteString(section, "ThreadingModel", c.threading_model);
      ini.WriteString(section, "Name", c.name);
    }
  });
}

HRESULT UnregisterClasses(const std::vector<CLSID>& classes, const std::filesystem::path& library) {
  return UpdateRegistry([&](tarvo::IniFile& ini) {
    for (const auto& clsid : classes) {
      const std::string section = GuidToString(clsid);
      auto registered = ini.Find(section, "Library");
      // Only an entry pointing at this same library is erased, so a CLSID that another library has
      // since registered stays in place.
      if (registered && std::filesystem::path(*registered) == library) ini.EraseSection(section);
    }
  });
}

}  // namespace com
