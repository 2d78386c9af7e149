/*
 * Declares how a host binds in-process to a serial-port component. The host creates it by
 * CLSID_Comm and gets IComm, which hands out ICommFlags and ICommTimeOuts through get_Flags and
 * get_TimeOuts and takes a client-built ICommEvents sink through put_Events. Calls are matched by
 * vtable position, so the declaration order inside each struct is the binary contract: inserting,
 * removing or reordering a member moves every later slot. Booleans and enumerations cross as
 * 32-bit integers, and ToBool, FromBool and BaudRateOf convert them. The library, the class, every
 * interface and every enumeration has its own GUID, and all of them differ only in the first
 * field.
 */
#pragma once
// Pormix type library, version 1.0: the serial-port component `Comm`.
//
// Interfaces are bound by slot in-process: members are declared in slot order,
// a property with both accessors takes two slots (get first). The comment
// beside each member is its member id.
//
// BOOL here is the 32-bit Boolean of the serial-port tables (any non-zero
// value reads true, true is written as 1), not the 16-bit automation Boolean
// of the driver: callers binding by slot depend on the width.

#include <cstdint>

#include "com/com.h"
#include "com/comptr.h"

namespace pormix {

using BOOL = int32_t;
// Writers must send exactly 1 for true, so values going out pass through ToBool rather than being
// written raw.
inline constexpr BOOL kTrue = 1;
inline constexpr BOOL kFalse = 0;
constexpr BOOL ToBool(bool b) { return b ? kTrue : kFalse; }
// Any non-zero value counts as true. For example, FromBool(-1) and FromBool(2) both return true,
// so compare through FromBool rather than against kTrue.
constexpr bool FromBool(BOOL b) { return b != 0; }

// ---- enumerations (32-bit; values outside the lists are possible)

enum TCommBaudRate : int32_t {
  // The values are positions in BaudRateOf's table, not line rates. For example, cbr9600 is 5, and
  // kRates[5] is 9600.
  cbr300 = 0,
  cbr600 = 1,
  cbr1200 = 2,
  cbr2400 = 3,
  cbr4800 = 4,
  cbr9600 = 5,
  cbr19200 = 6,
  cbr38400 = 7,
  cbr57600 = 8,
  cbr115200 = 9,
  cbr128000 = 10,
  cbr256000 = 11,
};
// There is no value 0, so a zero-filled TCommState is not one of the listed states.
enum TCommState : int32_t { csFailed = 1, csDisabled = 2, csEnabled = 3 };
enum TCommParity : int32_t { cpNone = 0, cpOdd = 1, cpEven = 2, cpMark = 3, cpSpace = 4 };
// The value is an index, not a bit count. The bit count is the value plus four, so cdbEight is 4.
enum TCommDataBits : int32_t { cdbFour = 0, cdbFive = 1, cdbSix = 2, cdbSeven = 3, cdbEight = 4 };
// csbOnePointFive is 1 because this is also an index: the integer cannot hold 1.5.
enum TCommStopBits : int32_t { csbOne = 0, csbOnePointFive = 1, csbTwo = 2 };
enum TCommDtrControl : int32_t { cdcDISABLE = 0, cdcENABLE = 1, cdcHANDSHAKE = 2 };
enum TCommRtsControl : int32_t { crtDISABLE = 0, crtENABLE = 1, crtHANDSHAKE = 2, crtTOGGLE = 3 };

// The line rate an enumeration value stands for; 0 for a value outside the table.
constexpr uint32_t BaudRateOf(TCommBaudRate rate) {
  // The order must follow TCommBaudRate exactly: moving an entry silently changes the rate that
  // every enumerator maps to.
  constexpr uint32_t kRates[] = {300,   600,   1200,  2400,   4800,   9600,
                                 19200, 38400, 57600, 115200, 128000, 256000};
  // The limit 12 is the table length written out by hand, and adding a rate means updating both. A
  // negative value or a value of 12 or more returns 0 instead of reading outside kRates.
  return rate >= 0 && rate < 12 ? kRates[rate] : 0;
}

// Modem-line bits that ModemStatus reports.
inline constexpr int32_t kModemCts = 0x10;
inline constexpr int32_t kModemDsr = 0x20;
inline constexpr int32_t kModemRing = 0x40;
// Each line has its own bit, so several can be set at once. For example, CTS and DSR both high
// give 0x30, and a caller tests a line with a bitwise AND.
inline constexpr int32_t kModemRlsd = 0x80;

// ---- interfaces

struct ICommFlags;
// Forward declarations let IComm's getters and put_Events name these types before their
// definitions below.
struct ICommTimeOuts;
struct ICommEvents;

// The destructor is protected, so callers cannot delete through this type and must end its
// lifetime through the IUnknown base.
struct IComm : com::IUnknown {
  static constexpr com::IID kIid = {
      0x4B1E7C2A,
      0x5D93,
      0x4F60,
      {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};  // 4B1E7C2A-5D93-4F60-9A31-6C0E82D45719

  virtual com::HRESULT get_Enabled(BOOL* Value) = 0;                              // 201
  virtual com::HRESULT put_Enabled(BOOL Value) = 0;                               // 201
  virtual com::HRESULT get_Port(int32_t* Value) = 0;                              // 202
  virtual com::HRESULT put_Port(int32_t Value) = 0;                               // 202
  virtual com::HRESULT get_BaudRate(TCommBaudRate* Value) = 0;                    // 203
  virtual com::HRESULT put_BaudRate(TCommBaudRate Value) = 0;                     // 203
  virtual com::HRESULT get_Flags(ICommFlags** Value) = 0;                         // 204
  virtual com::HRESULT get_TimeOuts(ICommTimeOuts** Value) = 0;                   // 205
  virtual com::HRESULT get_State(TCommState* Value) = 0;                          // 206
  virtual com::HRESULT get_StateStr(com::BSTR* Value) = 0;                        // 207
  // The HRESULT reports whether the call itself went through, and Result separately reports the
  // outcome of the write.
  virtual com::HRESULT Write(const void* AData, int32_t ALen, BOOL* Result) = 0;  // 208
  virtual com::HRESULT Read(void* AData, int32_t ALen, int32_t* ABytesRead,
                            BOOL* Result) = 0;                   // 209
  virtual com::HRESULT get_WriteBufferSize(int32_t* Value) = 0;  // 210
  virtual com::HRESULT put_WriteBufferSize(int32_t Value) = 0;   // 210
  virtual com::HRESULT get_ReadBufferSize(int32_t* Value) = 0;   // 211
  virtual com::HRESULT put_ReadBufferSize(int32_t Value) = 0;    // 211
  virtual com::HRESULT get_OutQue(int32_t* Value) = 0;           // 212
  virtual com::HRESULT get_InQue(int32_t* Value) = 0;            // 213
  virtual com::HRESULT get_Parity(TCommParity* Value) = 0;       // 214
  virtual com::HRESULT put_Parity(TCommParity Value) = 0;        // 214
  virtual com::HRESULT get_DataBits(TCommDataBits* Value) = 0;   // 215
  virtual com::HRESULT put_DataBits(TCommDataBits Value) = 0;    // 215
  virtual com::HRESULT get_StopBits(TCommStopBits* Value) = 0;   // 216
  virtual com::HRESULT put_StopBits(TCommStopBits Value) = 0;    // 216
  virtual com::HRESULT get_DTR(BOOL* Value) = 0;                 // 217
  virtual com::HRESULT put_DTR(BOOL Value) = 0;                  // 217
  virtual com::HRESULT get_RTS(BOOL* Value) = 0;                 // 218
  virtual com::HRESULT put_RTS(BOOL Value) = 0;                  // 218
  virtual com::HRESULT Purge() = 0;                              // 219
  virtual com::HRESULT get_EventsEnabled(BOOL* Value) = 0;       // 220
  virtual com::HRESULT put_EventsEnabled(BOOL Value) = 0;        // 220
  // The Events property has member id 101, outside the 2xx run, yet it fills the last two slots.
  // Slot binding follows this position, not the id.
  virtual com::HRESULT get_Events(ICommEvents** Value) = 0;      // 101
  virtual com::HRESULT put_Events(ICommEvents* Value) = 0;       // 101

 protected:
  ~IComm() = default;
};

// The Parity here is a BOOL switch, unlike IComm's Parity, which takes a TCommParity value. The
// two members share a name but not a type.
struct ICommFlags : com::IUnknown {
  static constexpr com::IID kIid = {
      0x4B1E7C2B,
      0x5D93,
      0x4F60,
      {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};  // 4B1E7C2B-5D93-4F60-9A31-6C0E82D45719

  virtual com::HRESULT get_Binary(BOOL* Value) = 0;                 // 201
  virtual com::HRESULT put_Binary(BOOL Value) = 0;                  // 201
  virtual com::HRESULT get_Parity(BOOL* Value) = 0;                 // 202
  virtual com::HRESULT put_Parity(BOOL Value) = 0;                  // 202
  virtual com::HRESULT get_DtrControl(TCommDtrControl* Value) = 0;  // 203
  virtual com::HRESULT put_DtrControl(TCommDtrControl Value) = 0;   // 203
  virtual com::HRESULT get_RtsControl(TCommRtsControl* Value) = 0;  // 204
  virtual com::HRESULT put_RtsControl(TCommRtsControl Value) = 0;   // 204

 protected:
  ~ICommFlags() = default;
};

struct ICommTimeOuts : com::IUnknown {
  static constexpr com::IID kIid = {
      0x4B1E7C2C,
      0x5D93,
      0x4F60,
      {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};  // 4B1E7C2C-5D93-4F60-9A31-6C0E82D45719

  // Every timeout setting here is a plain int32_t, with no enumeration or BOOL among them.
  virtual com::HRESULT get_ReadInterval(int32_t* Value) = 0;          // 201
  virtual com::HRESULT put_ReadInterval(int32_t Value) = 0;           // 201
  virtual com::HRESULT get_ReadTotalMultiplier(int32_t* Value) = 0;   // 202
  virtual com::HRESULT put_ReadTotalMultiplier(int32_t Value) = 0;    // 202
  virtual com::HRESULT get_ReadTotalConstant(int32_t* Value) = 0;     // 203
  virtual com::HRESULT put_ReadTotalConstant(int32_t Value) = 0;      // 203
  virtual com::HRESULT get_WriteTotalMultiplier(int32_t* Value) = 0;  // 204
  virtual com::HRESULT put_WriteTotalMultiplier(int32_t Value) = 0;   // 204
  virtual com::HRESULT get_WriteTotalConstant(int32_t* Value) = 0;    // 205
  virtual com::HRESULT put_WriteTotalConstant(int32_t Value) = 0;     // 205

 protected:
  ~ICommTimeOuts() = default;
};

// The sink a client hands to `Events`. RxChar, TxEmpty and ModemStatus come on
// the component's reader thread, StateChanged on the thread that caused it.
struct ICommEvents : com::IUnknown {
  static constexpr com::IID kIid = {
      0x4B1E7C2D,
      0x5D93,
      0x4F60,
      {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};  // 4B1E7C2D-5D93-4F60-9A31-6C0E82D45719

  // AData and ALen describe one batch of received bytes, passed as a pointer plus a length rather
  // than as a BSTR.
  virtual com::HRESULT RxChar(const void* AData, int32_t ALen) = 0;  // 202
  virtual com::HRESULT TxEmpty() = 0;                                // 203
  virtual com::HRESULT ModemStatus(int32_t AModemStat) = 0;          // 204
  // Its id is 201, the lowest in this interface, but it sits in the last slot. Id order and slot
  // order differ here, so a sink must be laid out by position.
  virtual com::HRESULT StateChanged(TCommState AState) = 0;          // 201

 protected:
  ~ICommEvents() = default;
};

// These names are references to the kIid members, so they name the same objects rather than
// holding separate copies.
inline constexpr const com::IID& IID_IComm = IComm::kIid;
inline constexpr const com::IID& IID_ICommFlags = ICommFlags::kIid;
inline constexpr const com::IID& IID_ICommTimeOuts = ICommTimeOuts::kIid;
inline constexpr const com::IID& IID_ICommEvents = ICommEvents::kIid;

// The library and the enumerations.
inline constexpr com::GUID LIBID_Pormix = {
    0x4B1E7C20, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
// The enumeration GUIDs run from 0x4B1E7C30 to 0x4B1E7C36, one for each enumeration in the order
// the enumerations are declared above.
inline constexpr com::GUID GUID_TCommBaudRate = {
    0x4B1E7C30, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommState = {
    0x4B1E7C31, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommParity = {
    0x4B1E7C32, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommDataBits = {
    0x4B1E7C33, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommStopBits = {
    0x4B1E7C34, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommDtrControl = {
    0x4B1E7C35, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};
inline constexpr com::GUID GUID_TCommRtsControl = {
    0x4B1E7C36, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};

// The class "Pormix.Comm".
inline constexpr com::CLSID CLSID_Comm = {
    0x4B1E7C21, 0x5D93, 0x4F60, {0x9A, 0x31, 0x6C, 0x0E, 0x82, 0xD4, 0x57, 0x19}};

}  // namespace pormix
