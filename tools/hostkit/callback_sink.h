/*
 * Turns each callback of the five ITarvoEvents generations into a CallbackRecord and hands it to a
 * single handler. Every method builds the record from its own name and its parameters, each
 * printed as decimal text in parameter order. It then returns the handler's HRESULT, or S_OK when
 * no handler was given. QueryInterface answers only the generations allowed at construction.
 * CallbackLog supplies a handler that stores records under a mutex, so tests can read them back
 * from another thread.
 */
#pragma once
// A host callback object answering every generation of ITarvoEvents. Each
// callback becomes a CallbackRecord (its name and its arguments in order,
// as text) handed to one handler. Used by kavrinctl and by tests.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/server.h"
#include "kavrin/interfaces.h"

namespace hostkit {

// Arguments are kept as an ordered list of name and text pairs rather than a map, so ToString
// shows them in the callback's parameter order.
struct CallbackRecord {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;

  // The value of one argument, or "" when it has no such argument.
  std::string Arg(const std::string& arg) const {
    // Linear search that returns the first match; an argument whose text is empty cannot be told
    // apart from a missing one.
    for (const auto& [k, v] : args)
      if (k == arg) return v;
    return "";
  }
  // Name, then each argument as " key=value", e.g. "OnNewCmdListStatus ACmdListID=42 ASstatus=6".
  std::string ToString() const {
    std::string s = name;
    for (const auto& [k, v] : args) s += " " + k + "=" + v;
    return s;
  }
};

class CallbackSink : public com::Object<kavrin::ITarvoEvents5> {
 public:
  using Handler = std::function<com::HRESULT(const CallbackRecord&)>;
  // `generation` (1 ... 5) limits which interfaces QueryInterface answers,
  // so tests can stand in for older hosts.
  explicit CallbackSink(Handler handler, int generation = 5)
      : handler_(std::move(handler)), generation_(generation) {}

  // With generation 3 the loop accepts IUnknown, ITarvoEvents, ITarvoEvents2 and ITarvoEvents3,
  // and ITarvoEvents4 gets E_NOINTERFACE. Every accepted IID receives the same ITarvoEvents5
  // pointer. generation_ must stay within 1 to 5, since the loop indexes ids by it; 0 or less
  // answers only IUnknown.
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    using namespace kavrin;
    const com::IID* ids[] = {&IID_ITarvoEvents, &IID_ITarvoEvents2, &IID_ITarvoEvents3,
                             &IID_ITarvoEvents4, &IID_ITarvoEvents5};
    // A null out-pointer fails before anything is written; otherwise *object is cleared first, so
    // a refusal leaves it null.
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // IUnknown is answered whatever the generation.
    bool ok = iid == com::IID_IUnknown;
    for (int g = 0; g < generation_; ++g) ok = ok || iid == *ids[g];
    if (!ok) return com::E_NOINTERFACE;
    // The reference is taken before the pointer is handed out; the caller owns it and must release
    // it.
    AddRef();
    *object = static_cast<ITarvoEvents5*>(this);
    return com::S_OK;
  }

  // ITarvoEvents
  com::HRESULT OnMessage(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType, int16_t DevAddr,
                         int32_t MessageCode, uint64_t CardNo, uint64_t PinCode, int16_t Year,
                         int16_t Month, int16_t Day, int16_t Hour, int16_t Min, int16_t Sec,
                         com::VARIANT_BOOL IsOldEvent, int16_t DevState) override {
    // Every parameter becomes an argument, including both card numbers printed as unsigned 64-bit
    // decimals. VARIANT_BOOL values go through std::to_string and so appear as numbers, not as
    // true or false.
    return Deliver({"OnMessage",
                    {{"QMNetAddr", std::to_string(QMNetAddr)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"DevType", std::to_string(DevType)},
                     {"DevAddr", std::to_string(DevAddr)},
                     {"MessageCode", std::to_string(MessageCode)},
                     {"CardNo", std::to_string(CardNo)},
                     {"PinCode", std::to_string(PinCode)},
                     {"Year", std::to_string(Year)},
                     {"Month", std::to_string(Month)},
                     {"Day", std::to_string(Day)},
                     {"Hour", std::to_string(Hour)},
                     {"Min", std::to_string(Min)},
                     {"Sec", std::to_string(Sec)},
                     {"IsOldEvent", std::to_string(IsOldEvent)},
                     {"DevState", std::to_string(DevState)}}});
  }
  // Same keys as the first five of OnMessage, so a test can read QMNetAddr or DevState from either
  // record with Arg.
  com::HRESULT OnNewDevState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType, int16_t DevAddr,
                             int16_t DevState) override {
    return Deliver({"OnNewDevState",
                    {{"QMNetAddr", std::to_string(QMNetAddr)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"DevType", std::to_string(DevType)},
                     {"DevAddr", std::to_string(DevAddr)},
                     {"DevState", std::to_string(DevState)}}});
  }
  // Finded keeps the parameter's own spelling as its key, as do all keys in this class, so Arg
  // must be called with exactly these names.
  com::HRESULT OnSearchEvent(int16_t QMNetAddr, int16_t QMAddr, com::VARIANT_BOOL Finded,
                             int16_t VersionHi, int16_t VersionLo, int16_t QMVariant,
                             int16_t XBVariant) override {
    return Deliver({"OnSearchEvent",
                    {{"QMNetAddr", std::to_string(QMNetAddr)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"Finded", std::to_string(Finded)},
                     {"VersionHi", std::to_string(VersionHi)},
                     {"VersionLo", std::to_string(VersionLo)},
                     {"QMVariant", std::to_string(QMVariant)},
                     {"XBVariant", std::to_string(XBVariant)}}});
  }
  // The error devices mask is printed whole as one decimal number, not broken into bits.
  com::HRESULT OnInitProgressEvent(uint32_t Pos, uint32_t MaxPos, uint64_t ErrDevices,
                                   uint32_t ErrCount, com::VARIANT_BOOL Breaked,
                                   int16_t QMNetAddr) override {
    return Deliver({"OnInitProgressEvent",
                    {{"Pos", std::to_string(Pos)},
                     {"MaxPos", std::to_string(MaxPos)},
                     {"ErrDevices", std::to_string(ErrDevices)},
                     {"ErrCount", std::to_string(ErrCount)},
                     {"Breaked", std::to_string(Breaked)},
                     {"QMNetAddr", std::to_string(QMNetAddr)}}});
  }
  // The counters record is not a single number, so it is flattened by Counters into one "{...}"
  // argument.
  com::HRESULT OnShowCounters(kavrin::TConfigCounters ACnts, int16_t Addr,
                              int16_t QMNetAddr) override {
    return Deliver({"OnShowCounters",
                    {{"ACnts", Counters(ACnts)},
                     {"Addr", std::to_string(Addr)},
                     {"QMNetAddr", std::to_string(QMNetAddr)}}});
  }
  // The four error masks stay separate arguments, ErrDevices0 to ErrDevices3, each as its own
  // decimal value.
  com::HRESULT OnQNInitProgressEvent(uint32_t Pos, uint32_t MaxPos, com::VARIANT_BOOL ABreaked,
                                     uint64_t ErrDevices0, uint64_t ErrDevices1,
                                     uint64_t ErrDevices2, uint64_t ErrDevices3) override {
    return Deliver({"OnQNInitProgressEvent",
                    {{"Pos", std::to_string(Pos)},
                     {"MaxPos", std::to_string(MaxPos)},
                     {"ABreaked", std::to_string(ABreaked)},
                     {"ErrDevices0", std::to_string(ErrDevices0)},
                     {"ErrDevices1", std::to_string(ErrDevices1)},
                     {"ErrDevices2", std::to_string(ErrDevices2)},
                     {"ErrDevices3", std::to_string(ErrDevices3)}}});
  }
  // MAC, IP, mask and gateway are printed as plain unsigned decimals, not in dotted or colon
  // notation; a test must compare them in that form.
  com::HRESULT OnUDPSearch(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                           int16_t QMNetAddr, int16_t VersionNo,
                           com::VARIANT_BOOL AConnected) override {
    return Deliver({"OnUDPSearch",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"QMNetAddr", std::to_string(QMNetAddr)},
                     {"VersionNo", std::to_string(VersionNo)},
                     {"AConnected", std::to_string(AConnected)}}});
  }
  // ITarvoEvents2
  com::HRESULT OnNewDevState2(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType, int16_t DevAddr,
                              int16_t DevState, int16_t ZoneState) override {
    // Keys extend those of OnNewDevState with ZoneState, so code reading the shared keys handles
    // both generations alike.
    return Deliver({"OnNewDevState2",
                    {{"QMNetAddr", std::to_string(QMNetAddr)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"DevType", std::to_string(DevType)},
                     {"DevAddr", std::to_string(DevAddr)},
                     {"DevState", std::to_string(DevState)},
                     {"ZoneState", std::to_string(ZoneState)}}});
  }
  com::HRESULT OnQMESearch(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                           uint16_t AUDPAddr, int16_t ASubNetNo, int16_t QMAddr, int16_t EVersion,
                           int16_t QMVersion, int16_t QMVariant, int16_t XBVariant,
                           int32_t AErrConfig) override {
    // Keys here carry the A prefix (AUDPAddr, ASubNetNo, AErrConfig), unlike OnQMESearch5, where
    // Arg("UDPAddr") would find them. AUDPAddr is unsigned, so it never prints negative.
    return Deliver({"OnQMESearch",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"AUDPAddr", std::to_string(AUDPAddr)},
                     {"ASubNetNo", std::to_string(ASubNetNo)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"EVersion", std::to_string(EVersion)},
                     {"QMVersion", std::to_string(QMVersion)},
                     {"QMVariant", std::to_string(QMVariant)},
                     {"XBVariant", std::to_string(XBVariant)},
                     {"AErrConfig", std::to_string(AErrConfig)}}});
  }
  com::HRESULT OnSearchEvent2(int16_t QMNetAddr, int16_t QMAddr, com::VARIANT_BOOL Finded,
                              int16_t VersionHi, int16_t VersionLo, int16_t QMVariant,
                              int16_t XBVariant, com::VARIANT_BOOL HWAddr,
                              com::VARIANT_BOOL HWBAud) override {
    // Adds HWAddr and HWBAud to the OnSearchEvent keys, both printed as VARIANT_BOOL numbers.
    return Deliver({"OnSearchEvent2",
                    {{"QMNetAddr", std::to_string(QMNetAddr)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"Finded", std::to_string(Finded)},
                     {"VersionHi", std::to_string(VersionHi)},
                     {"VersionLo", std::to_string(VersionLo)},
                     {"QMVariant", std::to_string(QMVariant)},
                     {"XBVariant", std::to_string(XBVariant)},
                     {"HWAddr", std::to_string(HWAddr)},
                     {"HWBAud", std::to_string(HWBAud)}}});
  }
  com::HRESULT OnUDPSearch2(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                            int16_t QMNetAddr, int16_t VersionNo, com::VARIANT_BOOL AConnected,
                            int16_t AQMNetHWType) override {
    // Adds AQMNetHWType to the OnUDPSearch keys; the earlier seven keep their names and order.
    return Deliver({"OnUDPSearch2",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"QMNetAddr", std::to_string(QMNetAddr)},
                     {"VersionNo", std::to_string(VersionNo)},
                     {"AConnected", std::to_string(AConnected)},
                     {"AQMNetHWType", std::to_string(AQMNetHWType)}}});
  }
  // ITarvoEvents3
  com::HRESULT OnNewCmdListStatus(int32_t ACmdListID, int16_t ASstatus) override {
    // The key is "ASstatus", spelled as the parameter is, not "AStatus".
    return Deliver(
        {"OnNewCmdListStatus",
         {{"ACmdListID", std::to_string(ACmdListID)}, {"ASstatus", std::to_string(ASstatus)}}});
  }
  com::HRESULT OnNewQMInitErrStatus(int16_t AQMNetAddr, int16_t AQMAddr, int16_t AStatus) override {
    // Keys use the A prefix, unlike OnNewDevState's QMNetAddr and QMAddr, so the same value has
    // different keys across the two records.
    return Deliver({"OnNewQMInitErrStatus",
                    {{"AQMNetAddr", std::to_string(AQMNetAddr)},
                     {"AQMAddr", std::to_string(AQMAddr)},
                     {"AStatus", std::to_string(AStatus)}}});
  }
  com::HRESULT OnInitProgressEvent3(uint32_t Pos, uint32_t MaxPos, uint64_t ErrDevices,
                                    uint32_t ErrCount, com::VARIANT_BOOL Breaked, int16_t QMNetAddr,
                                    com::VARIANT_BOOL IsRepeatInit, int16_t AInitOptions,
                                    uint64_t Ev_OKDevices, uint64_t Ev_ErrDevices) override {
    // The first six keys match OnInitProgressEvent, so a test reading Pos and MaxPos works on
    // either generation.
    return Deliver({"OnInitProgressEvent3",
                    {{"Pos", std::to_string(Pos)},
                     {"MaxPos", std::to_string(MaxPos)},
                     {"ErrDevices", std::to_string(ErrDevices)},
                     {"ErrCount", std::to_string(ErrCount)},
                     {"Breaked", std::to_string(Breaked)},
                     {"QMNetAddr", std::to_string(QMNetAddr)},
                     {"IsRepeatInit", std::to_string(IsRepeatInit)},
                     {"AInitOptions", std::to_string(AInitOptions)},
                     {"Ev_OKDevices", std::to_string(Ev_OKDevices)},
                     {"Ev_ErrDevices", std::to_string(Ev_ErrDevices)}}});
  }
  // ITarvoEvents4
  com::HRESULT OnQMESearch4(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                            uint16_t AUDPAddr, int16_t ASubNetNo, int16_t QMAddr, int16_t EVersion,
                            int16_t QMVersion, int16_t QMVariant, int16_t XBVariant,
                            int32_t AErrConfig, uint32_t ClientIPAddr,
                            com::VARIANT_BOOL AConnected) override {
    // The OnQMESearch keys plus ClientIPAddr and AConnected, still with the A prefixes.
    return Deliver({"OnQMESearch4",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"AUDPAddr", std::to_string(AUDPAddr)},
                     {"ASubNetNo", std::to_string(ASubNetNo)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"EVersion", std::to_string(EVersion)},
                     {"QMVersion", std::to_string(QMVersion)},
                     {"QMVariant", std::to_string(QMVariant)},
                     {"XBVariant", std::to_string(XBVariant)},
                     {"AErrConfig", std::to_string(AErrConfig)},
                     {"ClientIPAddr", std::to_string(ClientIPAddr)},
                     {"AConnected", std::to_string(AConnected)}}});
  }
  com::HRESULT OnUDPSearch4(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                            int16_t QMNetAddr, int16_t VersionNo, com::VARIANT_BOOL AConnected,
                            int16_t AQMNetHWType, uint32_t ClientIPAddr) override {
    // The OnUDPSearch2 keys followed by ClientIPAddr, also printed as a plain decimal.
    return Deliver({"OnUDPSearch4",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"QMNetAddr", std::to_string(QMNetAddr)},
                     {"VersionNo", std::to_string(VersionNo)},
                     {"AConnected", std::to_string(AConnected)},
                     {"AQMNetHWType", std::to_string(AQMNetHWType)},
                     {"ClientIPAddr", std::to_string(ClientIPAddr)}}});
  }
  // ITarvoEvents5
  com::HRESULT OnQMESearch5(uint64_t MAC, uint32_t IP, uint32_t SubNetMask, uint32_t GatewayAddr,
                            uint16_t UDPAddr, int16_t SubNetNo, int16_t QMAddr, int16_t EVersion,
                            int16_t QMVersion, int16_t QMVariant, int16_t XBVariant,
                            int32_t ErrConfig, uint32_t ClientIPAddr, com::VARIANT_BOOL Connected,
                            com::VARIANT_BOOL HWAddr) override {
    // Keys drop the A prefix used by OnQMESearch and OnQMESearch4: UDPAddr, SubNetNo, ErrConfig
    // and Connected. HWAddr comes last.
    return Deliver({"OnQMESearch5",
                    {{"MAC", std::to_string(MAC)},
                     {"IP", std::to_string(IP)},
                     {"SubNetMask", std::to_string(SubNetMask)},
                     {"GatewayAddr", std::to_string(GatewayAddr)},
                     {"UDPAddr", std::to_string(UDPAddr)},
                     {"SubNetNo", std::to_string(SubNetNo)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"EVersion", std::to_string(EVersion)},
                     {"QMVersion", std::to_string(QMVersion)},
                     {"QMVariant", std::to_string(QMVariant)},
                     {"XBVariant", std::to_string(XBVariant)},
                     {"ErrConfig", std::to_string(ErrConfig)},
                     {"ClientIPAddr", std::to_string(ClientIPAddr)},
                     {"Connected", std::to_string(Connected)},
                     {"HWAddr", std::to_string(HWAddr)}}});
  }
  com::HRESULT OnSerialSearchEvent(int16_t AQMNetAddr, com::VARIANT_BOOL Finded, int16_t Pos,
                                   int16_t MaxPos, int16_t QMAddr, uint64_t SerialNo,
                                   int16_t VersionHi, int16_t VersionLo, int16_t DevType,
                                   int16_t DevType1, int16_t DevType2, int16_t HWStatus,
                                   uint64_t Reserved) override {
    // Reserved is recorded as well, so every parameter of the callback appears in the record.
    return Deliver({"OnSerialSearchEvent",
                    {{"AQMNetAddr", std::to_string(AQMNetAddr)},
                     {"Finded", std::to_string(Finded)},
                     {"Pos", std::to_string(Pos)},
                     {"MaxPos", std::to_string(MaxPos)},
                     {"QMAddr", std::to_string(QMAddr)},
                     {"SerialNo", std::to_string(SerialNo)},
                     {"VersionHi", std::to_string(VersionHi)},
                     {"VersionLo", std::to_string(VersionLo)},
                     {"DevType", std::to_string(DevType)},
                     {"DevType1", std::to_string(DevType1)},
                     {"DevType2", std::to_string(DevType2)},
                     {"HWStatus", std::to_string(HWStatus)},
                     {"Reserved", std::to_string(Reserved)}}});
  }

 private:
  // Five counters in a fixed order, CardCount, CardTmCount, ALItemCount, TZItemCount and
  // HolidayCount, e.g. "{10,0,3,2,1}".
  static std::string Counters(const kavrin::TConfigCounters& c) {
    return "{" + std::to_string(c.CardCount) + "," + std::to_string(c.CardTmCount) + "," +
           std::to_string(c.ALItemCount) + "," + std::to_string(c.TZItemCount) + "," +
           std::to_string(c.HolidayCount) + "}";
  }
  // Without a handler every callback succeeds. With one, its HRESULT becomes the callback's
  // return, so a test can make the sink refuse a callback.
  com::HRESULT Deliver(const CallbackRecord& r) { return handler_ ? handler_(r) : com::S_OK; }

  // Deliver calls this without any lock, so a handler used from several threads must lock for
  // itself, as CallbackLog's does.
  Handler handler_;
  // Read only by QueryInterface; the callback methods themselves answer whatever generation was
  // set.
  int generation_;
};

// A handler that keeps every record; thread-safe.
class CallbackLog {
 public:
  // The returned handler captures this, so the log must outlive every sink that holds it.
  CallbackSink::Handler Handler() {
    return [this](const CallbackRecord& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
      return com::S_OK;
    };
  }
  // Returns a copy taken under the lock, so callers can iterate while callbacks keep arriving.
  std::vector<CallbackRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Counts records by exact name, e.g. two OnMessage and one OnNewDevState records give
  // Count("OnMessage") == 2; OnNewDevState2 is not counted as OnNewDevState.
  size_t Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.name == name;
    return n;
  }

 private:
  // Mutable so the const readers Records and Count can lock it.
  mutable std::mutex mutex_;
  // Kept in the order the handler was entered.
  std::vector<CallbackRecord> records_;
};

}  // namespace hostkit
