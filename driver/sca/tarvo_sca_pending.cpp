// Members whose behaviour arrives with later parts of the driver.

#include "driver/sca/tarvo_sca.h"

namespace kavrin {
namespace {

// A member not built yet still leaves its out-parameter at its preset
// value (false, 0, null), as a caller of a failed member expects.
template <class T>
com::HRESULT NotBuilt(T* out) {
  // A null out-pointer is left alone; otherwise the value is value-initialised, so a VARIANT_BOOL
  // or a number becomes zero and a pointer becomes null.
  if (out) *out = T{};
  // The out-parameter is preset, but E_NOTIMPL is still returned, so a caller that checks the
  // HRESULT sees failure.
  return com::E_NOTIMPL;
}

}  // namespace

// The argument is ignored, and there is no out-parameter to preset.
com::HRESULT TTarvoSCA::BreakInit(int16_t) { return com::E_NOTIMPL; }
// Every input is ignored; only the result is preset, through NotBuilt.
com::HRESULT TTarvoSCA::StartInit(int16_t, uint64_t, com::VARIANT_BOOL, com::VARIANT_BOOL,
                                  com::VARIANT_BOOL, com::VARIANT_BOOL, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// None of the five pointer and count pairs is read, so the host arrays are never touched.
com::HRESULT TTarvoSCA::ChangeUpdates(const void*, int32_t, const void*, int32_t, const void*,
                                      int32_t, const void*, int32_t, const void*, int32_t) {
  return com::E_NOTIMPL;
}
// None of the three host arrays is read.
com::HRESULT TTarvoSCA::ChangeAL(const void*, int32_t, const void*, int32_t, const void*, int32_t) {
  return com::E_NOTIMPL;
}
// The card record, passed by value, is ignored along with the four arrays.
com::HRESULT TTarvoSCA::ChangeAddCardwithAL(const void*, int32_t, const void*, int32_t, const void*,
                                            int32_t, const void*, int32_t, TCardData) {
  return com::E_NOTIMPL;
}
// The four arrays and the 64-bit value are ignored.
com::HRESULT TTarvoSCA::ChangeDelCardWithAL(const void*, int32_t, const void*, int32_t, const void*,
                                            int32_t, const void*, int32_t, uint64_t) {
  return com::E_NOTIMPL;
}
// This member takes no parameters and returns E_NOTIMPL.
com::HRESULT TTarvoSCA::GetConfigErrors() { return com::E_NOTIMPL; }
// The network argument is ignored; the result is preset.
com::HRESULT TTarvoSCA::StartSearch(int16_t, com::VARIANT_BOOL* result) { return NotBuilt(result); }
// The argument is ignored, and there is no out-parameter.
com::HRESULT TTarvoSCA::BreakSearch(int16_t) { return com::E_NOTIMPL; }
// No address is changed; only the result is preset.
com::HRESULT TTarvoSCA::SetNewAddr(int16_t, int32_t, int32_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// All six inputs are ignored; the result is preset.
com::HRESULT TTarvoSCA::StartNetInit(com::VARIANT_BOOL, com::VARIANT_BOOL, uint64_t, uint64_t,
                                     uint64_t, uint64_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The 64-bit argument is ignored.
com::HRESULT TTarvoSCA::UpdatePass(uint64_t) { return com::E_NOTIMPL; }
// All six settings are ignored, and there is no out-parameter.
com::HRESULT TTarvoSCA::ChangeNetSettings(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                          int16_t) {
  return com::E_NOTIMPL;
}
// The mode argument is ignored.
com::HRESULT TTarvoSCA::SetUDPMode(com::VARIANT_BOOL) { return com::E_NOTIMPL; }
// The buffer is never written; only the result is preset.
com::HRESULT TTarvoSCA::DbgRead(uint64_t, int16_t, void*, int32_t, int16_t, int16_t,
                                com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The buffer is never read; only the result is preset.
com::HRESULT TTarvoSCA::DbgWrite(uint64_t, int16_t, const void*, int32_t, int16_t, int16_t,
                                 com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The DATE and both addresses are ignored; the result is preset.
com::HRESULT TTarvoSCA::SetDateAndTime(int16_t, int16_t, com::DATE, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The argument is ignored; the result is preset.
com::HRESULT TTarvoSCA::StartQMESearch(uint16_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
com::HRESULT TTarvoSCA::ChangeQMESettings(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                          int16_t) {
  return com::E_NOTIMPL;
}
// The buffer is never read; the result is preset.
com::HRESULT TTarvoSCA::StartQMEDLInit(int16_t, int16_t, const void*, int32_t, int16_t,
                                       com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// Both DATE bounds are ignored; the result is preset.
com::HRESULT TTarvoSCA::RollBackBuffer(int16_t, int16_t, com::DATE, com::DATE,
                                       com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The buffer is never read; the result is preset.
com::HRESULT TTarvoSCA::StartQMComDLInit(int16_t, int16_t, const void*, int32_t,
                                         com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// This member is like ChangeUpdates with one extra trailing int32_t; every argument is ignored.
com::HRESULT TTarvoSCA::ChangeUpdates3(const void*, int32_t, const void*, int32_t, const void*,
                                       int32_t, const void*, int32_t, const void*, int32_t,
                                       int32_t) {
  return com::E_NOTIMPL;
}
// This member is like ChangeAL with one extra trailing int32_t; every argument is ignored.
com::HRESULT TTarvoSCA::ChangeAL3(const void*, int32_t, const void*, int32_t, const void*, int32_t,
                                  int32_t) {
  return com::E_NOTIMPL;
}
// Like ChangeAddCardwithAL with a trailing int32_t; nothing is read.
com::HRESULT TTarvoSCA::ChangeAddCardwithAL3(const void*, int32_t, const void*, int32_t,
                                             const void*, int32_t, const void*, int32_t, TCardData,
                                             int32_t) {
  return com::E_NOTIMPL;
}
// Like ChangeDelCardWithAL with a trailing int32_t; nothing is read.
com::HRESULT TTarvoSCA::ChangeDelCardWithAL3(const void*, int32_t, const void*, int32_t,
                                             const void*, int32_t, const void*, int32_t, uint64_t,
                                             int32_t) {
  return com::E_NOTIMPL;
}
// None of the eight host arrays is read, and the flag and trailing values are ignored.
com::HRESULT TTarvoSCA::ChangeUnloadedUpdates(const void*, int32_t, const void*, int32_t,
                                              const void*, int32_t, const void*, int32_t,
                                              const void*, int32_t, const void*, int32_t,
                                              const void*, int32_t, const void*, int32_t,
                                              com::VARIANT_BOOL, int32_t, int16_t) {
  return com::E_NOTIMPL;
}
// Every input is ignored; the result is preset.
com::HRESULT TTarvoSCA::StartInit3(int16_t, uint64_t, uint64_t, uint64_t, com::VARIANT_BOOL,
                                   com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// All eight 64-bit inputs are ignored; the result is preset.
com::HRESULT TTarvoSCA::StartNetInit3(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint64_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// Both arguments are ignored; the result is preset.
com::HRESULT TTarvoSCA::QN_StartQMESearch(int16_t, int16_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// Unlike the other settings members without a QN_ prefix, this one has a result to preset.
com::HRESULT TTarvoSCA::QN_ChangeQMESettings(int16_t, uint64_t, uint64_t, uint32_t, uint32_t,
                                             uint32_t, int16_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The 32-bit address argument is ignored; the result is preset.
com::HRESULT TTarvoSCA::StartQMESearchByIP(uint32_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// The list is never read.
com::HRESULT TTarvoSCA::UpdatePass_IPList(const void*, int32_t, uint64_t) { return com::E_NOTIMPL; }
com::HRESULT TTarvoSCA::ChangeNetSettingsByIP(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                              uint32_t, int16_t) {
  return com::E_NOTIMPL;
}
com::HRESULT TTarvoSCA::ChangeQMESettingsByIP(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                              uint32_t, int16_t) {
  return com::E_NOTIMPL;
}
// None of the ten host arrays is read.
com::HRESULT TTarvoSCA::LoadDiffPersDB(const void*, int32_t, const void*, int32_t, const void*,
                                       int32_t, const void*, int32_t, const void*, int32_t,
                                       const void*, int32_t, const void*, int32_t, const void*,
                                       int32_t, const void*, int32_t, const void*, int32_t, int32_t,
                                       int16_t) {
  return com::E_NOTIMPL;
}
// Neither host array is read.
com::HRESULT TTarvoSCA::LoadOPSUsers(const void*, int32_t, const void*, int32_t) {
  return com::E_NOTIMPL;
}
// None of the twelve host arrays is read.
com::HRESULT TTarvoSCA::LoadDiffPersDBAndOPSUsers(const void*, int32_t, const void*, int32_t,
                                                  const void*, int32_t, const void*, int32_t,
                                                  const void*, int32_t, const void*, int32_t,
                                                  const void*, int32_t, const void*, int32_t,
                                                  const void*, int32_t, const void*, int32_t,
                                                  const void*, int32_t, const void*, int32_t,
                                                  int32_t, int16_t) {
  return com::E_NOTIMPL;
}
// Neither host array is read.
com::HRESULT TTarvoSCA::LoadOPSUsers2(const void*, int32_t, const void*, int32_t) {
  return com::E_NOTIMPL;
}
// None of the sixteen host arrays is read.
com::HRESULT TTarvoSCA::LoadDiffPersDBAndOPSUsers2(
    const void*, int32_t, const void*, int32_t, const void*, int32_t, const void*, int32_t,
    const void*, int32_t, const void*, int32_t, const void*, int32_t, const void*, int32_t,
    const void*, int32_t, const void*, int32_t, const void*, int32_t, const void*, int32_t,
    const void*, int32_t, const void*, int32_t, const void*, int32_t, const void*, int32_t, int32_t,
    int16_t) {
  return com::E_NOTIMPL;
}
// All twelve 64-bit inputs are ignored; the result is preset.
com::HRESULT TTarvoSCA::StartNetInit6(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
com::HRESULT TTarvoSCA::ChangeQMESettings2(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                           int16_t, int16_t) {
  return com::E_NOTIMPL;
}
// Like QN_ChangeQMESettings with an extra int16_t; the result is preset.
com::HRESULT TTarvoSCA::QN_ChangeQMESettings2(int16_t, uint64_t, uint64_t, uint32_t, uint32_t,
                                              uint32_t, int16_t, int16_t,
                                              com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
com::HRESULT TTarvoSCA::ChangeQMESettingsByIP2(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                               uint32_t, int16_t, int16_t) {
  return com::E_NOTIMPL;
}
// Both arguments are ignored; the result is preset.
com::HRESULT TTarvoSCA::StartSearchBySerialNo(int16_t, int32_t, com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}
// No address is set; only the result is preset.
com::HRESULT TTarvoSCA::SetAddrBySerialNo(int16_t, uint64_t, int16_t, int16_t,
                                          com::VARIANT_BOOL* result) {
  return NotBuilt(result);
}

}  // namespace kavrin
