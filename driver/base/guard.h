#pragma once
// The one error guard around every interface member.
//
// An ordinary error (a std::exception) is reported as a diagnostic event
// "Class.Member:" followed by its text, and the member returns S_OK with its
// result left at the value preset before the body ran. Only failures that
// are not ordinary errors escape: running out of memory, an explicit
// HResultError, or anything that is not a std::exception. No C++ exception
// ever crosses an interface member.

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "com/com.h"
#include "driver/base/diagnostics.h"

namespace kavrin {

// Thrown to make a member fail with a specific HRESULT.
class HResultError : public std::exception {
 public:
  HResultError(com::HRESULT hr, std::string what) : hr_(hr), what_(std::move(what)) {}
  com::HRESULT code() const { return hr_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  com::HRESULT hr_;
  std::string what_;
};

template <class Body>
com::HRESULT Guarded(const char* qualified_name, Body&& body,
                     EventType type = EventType::Debug) noexcept {
  try {
    body();
    return com::S_OK;
  } catch (const HResultError& e) {
    SendEvent(kLibrarySource, std::string(qualified_name) + ":" + e.what(), EventType::Error);
    return e.code();
  } catch (const std::bad_alloc&) {
    SendEvent(kLibrarySource, std::string(qualified_name) + ":out of memory", EventType::Error);
    return com::E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string(qualified_name) + ":" + e.what(), type);
    return com::S_OK;
  } catch (...) {
    SendEvent(kLibrarySource, std::string(qualified_name) + ":unexpected failure",
              EventType::Error);
    return com::E_UNEXPECTED;
  }
}

// Presets an out-parameter and runs the body under the guard; a null
// out-parameter is a caller error (E_POINTER), not an ordinary one.
template <class T, class Body>
com::HRESULT GuardedResult(const char* qualified_name, T* result, T preset, Body&& body,
                           EventType type = EventType::Debug) noexcept {
  if (!result) return com::E_POINTER;
  *result = preset;
  return Guarded(
      qualified_name, [&] { body(*result); }, type);
}

}  // namespace kavrin
