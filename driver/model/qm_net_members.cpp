// The network's host-visible members (IQMNet ... IQMNet6): properties read
// and written under the property lock, and the ones that ask the link or the
// controllers.

#include "driver/model/qm_net.h"

#include <cstring>
#include <exception>
#include <string>

#include "driver/base/diagnostics.h"
#include "driver/base/guard.h"
#include "driver/model/qm_devices.h"
#include "driver/model/qm_nets.h"

namespace kavrin {
namespace {

// MaxErrCount485 below 7 or beyond a byte is the line's default.
int16_t NormalizeMaxErrCount485(int16_t value) { return value < 7 || value >= 256 ? 7 : value; }
// A sub-network number beyond a byte means "none".
int16_t NormalizeSubNetNo(int16_t value) { return value >= 256 ? 0 : value; }

}  // namespace

// ---------------------------------------------------------------- property access

template <class T>
com::HRESULT TQMNet::GetField(const char* name, T NetworkProperties::*field, T* out) const {
  // Copies one property under the property lock. `name` labels the call for the guard, and T{} is
  // the default handed to GuardedResult.
  return GuardedResult(name, out, T{}, [&](T& v) {
    std::lock_guard lock(props_mutex_);
    v = props_.*field;
  });
}

template <class T>
com::HRESULT TQMNet::PutField(const char* name, T NetworkProperties::*field, T value) {
  // Stores one property under the lock and does nothing more. Properties with follow-up work
  // (Addr, CardSize, VersionNo, IsQMESubNet, MasterQMNetAddr) have their own puts, which also lock
  // only around the write.
  return Guarded(name, [&] {
    std::lock_guard lock(props_mutex_);
    props_.*field = value;
  });
}

com::HRESULT TQMNet::GetFlag(const char* name, bool NetworkProperties::*field,
                             com::VARIANT_BOOL* out) const {
  // The stored bool goes out as a VARIANT_BOOL, and VARIANT_FALSE is the default given to
  // GuardedResult.
  return GuardedResult(name, out, com::VARIANT_FALSE, [&](com::VARIANT_BOOL& v) {
    std::lock_guard lock(props_mutex_);
    v = com::ToVariantBool(props_.*field);
  });
}

com::HRESULT TQMNet::PutFlag(const char* name, bool NetworkProperties::*field,
                             com::VARIANT_BOOL value) {
  // The host's VARIANT_BOOL is normalized to a bool before it is stored. So these flags, unlike
  // Multimaster and CheckAPBFault, do not keep the host's raw value.
  return PutField(name, field, com::FromVariantBool(value));
}

// ---------------------------------------------------------------- IQMNet

com::HRESULT TQMNet::get_QMDevices(IQMDevices** Value) {
  // Hands out the same collection, created in the constructor, for the network's whole life. The
  // temporary ComPtr's reference is detached into the out pointer, so the host receives a
  // reference of its own.
  return GuardedResult(
      "TQMNet.Get_QMDevices", Value, static_cast<IQMDevices*>(nullptr),
      [&](IQMDevices*& v) { v = com::ComPtr<IQMDevices>(devices_.get()).Detach(); });
}

com::HRESULT TQMNet::get_Addr(int16_t* Value) {
  return GetField("TQMNet.Get_Addr", &NetworkProperties::Addr, Value);
}
com::HRESULT TQMNet::put_Addr(int16_t Value) {
  return Guarded("TQMNet.Set_Addr", [&] {
    {
      std::lock_guard lock(props_mutex_);
      props_.Addr = Value;
    }
    // The property lock is released first because the collection's recompute may read this
    // network's properties or call SetRelations, and both take that same non-recursive lock.
    RecomputeMasters();
  });
}

com::HRESULT TQMNet::get_IsQMNet(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_IsQMNet", &NetworkProperties::IsQMNet, Value);
}
com::HRESULT TQMNet::put_IsQMNet(com::VARIANT_BOOL Value) {
  return PutFlag("TQMNet.Set_IsQMNet", &NetworkProperties::IsQMNet, Value);
}

com::HRESULT TQMNet::get_Online(com::VARIANT_BOOL* Value) {
  // This reports the link, not a stored property: false without a link, or while the link is not
  // online.
  return GuardedResult("TQMNet.Get_Online", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) { v = com::ToVariantBool(LinkOnline()); });
}

com::HRESULT TQMNet::get_Multimaster(com::VARIANT_BOOL* Value) {
  return GetField("TQMNet.Get_Multimaster", &NetworkProperties::Multimaster, Value);
}
com::HRESULT TQMNet::put_Multimaster(com::VARIANT_BOOL Value) {
  return PutField("TQMNet.Set_Multimaster", &NetworkProperties::Multimaster, Value);
}

com::HRESULT TQMNet::get_BaudRate(uint32_t* Value) {
  return GetField("TQMNet.Get_BaudRate", &NetworkProperties::BaudRate, Value);
}
com::HRESULT TQMNet::put_BaudRate(uint32_t Value) {
  return PutField("TQMNet.Set_BaudRate", &NetworkProperties::BaudRate, Value);
}

com::HRESULT TQMNet::get_PortNo(int16_t* Value) {
  return GetField("TQMNet.Get_PortNo", &NetworkProperties::PortNo, Value);
}
com::HRESULT TQMNet::put_PortNo(int16_t Value) {
  return PutField("TQMNet.Set_PortNo", &NetworkProperties::PortNo, Value);
}

com::HRESULT TQMNet::get_MAC(uint64_t* Value) {
  return GuardedResult("TQMNet.GetMAC", Value, uint64_t{0}, [&](uint64_t& v) {
    // Without a link the MAC is 0. An exception from QnMac is caught here, reported as a debug
    // event and turned into 0, so it never reaches the outer guard.
    try {
      const auto link = Link();
      v = link ? link->QnMac() : 0;
    } catch (const std::exception& e) {
      v = 0;
      SendEvent(kLibrarySource, std::string("TQMNet.GetMAC: ") + e.what(), EventType::Debug);
    }
  });
}

com::HRESULT TQMNet::get_IP(uint32_t* Value) {
  return GetField("TQMNet.Get_IP", &NetworkProperties::IP, Value);
}
com::HRESULT TQMNet::put_IP(uint32_t Value) {
  return PutField("TQMNet.Set_IP", &NetworkProperties::IP, Value);
}
com::HRESULT TQMNet::get_SubNetMask(uint32_t* Value) {
  return GetField("TQMNet.Get_SubNetMask", &NetworkProperties::SubNetMask, Value);
}
com::HRESULT TQMNet::put_SubNetMask(uint32_t Value) {
  return PutField("TQMNet.Set_SubNetMask", &NetworkProperties::SubNetMask, Value);
}
com::HRESULT TQMNet::get_Gateway(uint32_t* Value) {
  return GetField("TQMNet.Get_Gateway", &NetworkProperties::Gateway, Value);
}
com::HRESULT TQMNet::put_Gateway(uint32_t Value) {
  return PutField("TQMNet.Set_Gateway", &NetworkProperties::Gateway, Value);
}

com::HRESULT TQMNet::get_CheckAPBFault(com::VARIANT_BOOL* Value) {
  return GetField("TQMNet.Get_CheckAPBFault", &NetworkProperties::CheckAPBFault, Value);
}
com::HRESULT TQMNet::put_CheckAPBFault(com::VARIANT_BOOL Value) {
  return PutField("TQMNet.Set_CheckAPBFault", &NetworkProperties::CheckAPBFault, Value);
}

// DelayTime, Timeout, MaxErrCount, MaxSendCount, PauseBeforeSending and SendUDPMode are stored
// with no range check, unlike MaxErrCount485 and SubNetNo.
com::HRESULT TQMNet::get_DelayTime(int16_t* Value) {
  return GetField("TQMNet.Get_DelayTime", &NetworkProperties::DelayTime, Value);
}
com::HRESULT TQMNet::put_DelayTime(int16_t Value) {
  return PutField("TQMNet.Set_DelayTime", &NetworkProperties::DelayTime, Value);
}
com::HRESULT TQMNet::get_Timeout(int16_t* Value) {
  return GetField("TQMNet.Get_Timeout", &NetworkProperties::Timeout, Value);
}
com::HRESULT TQMNet::put_Timeout(int16_t Value) {
  return PutField("TQMNet.Set_Timeout", &NetworkProperties::Timeout, Value);
}
com::HRESULT TQMNet::get_MaxErrCount(int16_t* Value) {
  return GetField("TQMNet.Get_MaxErrCount", &NetworkProperties::MaxErrCount, Value);
}
com::HRESULT TQMNet::put_MaxErrCount(int16_t Value) {
  return PutField("TQMNet.Set_MaxErrCount", &NetworkProperties::MaxErrCount, Value);
}
com::HRESULT TQMNet::get_MaxSendCount(int16_t* Value) {
  return GetField("TQMNet.Get_MaxSendCount", &NetworkProperties::MaxSendCount, Value);
}
com::HRESULT TQMNet::put_MaxSendCount(int16_t Value) {
  return PutField("TQMNet.Set_MaxSendCount", &NetworkProperties::MaxSendCount, Value);
}
com::HRESULT TQMNet::get_PauseBeforeSending(int16_t* Value) {
  return GetField("TQMNet.Get_PauseBeforeSending", &NetworkProperties::PauseBeforeSending, Value);
}
com::HRESULT TQMNet::put_PauseBeforeSending(int16_t Value) {
  return PutField("TQMNet.Set_PauseBeforeSending", &NetworkProperties::PauseBeforeSending, Value);
}
com::HRESULT TQMNet::get_SendUDPMode(int16_t* Value) {
  return GetField("TQMNet.Get_SendUDPMode", &NetworkProperties::SendUDPMode, Value);
}
com::HRESULT TQMNet::put_SendUDPMode(int16_t Value) {
  return PutField("TQMNet.Set_SendUDPMode", &NetworkProperties::SendUDPMode, Value);
}

com::HRESULT TQMNet::get_CardSize(int16_t* Value) {
  return GetField("TQMNet.Get_CardSize", &NetworkProperties::CardSize, Value);
}
com::HRESULT TQMNet::put_CardSize(int16_t Value) {
  return Guarded("TQMNet.Set_CardSize", [&] {
    {
      std::lock_guard lock(props_mutex_);
      props_.CardSize = Value;
    }
    // As in put_Addr, the lock is dropped first, and then the collection recomputes its card-size
    // code. With the collection gone, only the stored value changes.
    if (const auto list = list_.lock()) list->RecomputeCardSizeCode();
  });
}

com::HRESULT TQMNet::get_MaxErrCount485(int16_t* Value) {
  return GetField("TQMNet.Get_MaxErrCount485", &NetworkProperties::MaxErrCount485, Value);
}
com::HRESULT TQMNet::put_MaxErrCount485(int16_t Value) {
  // Normalized before storing: 5 and 300 both become 7, while 12 is kept.
  return PutField("TQMNet.Set_MaxErrCount485", &NetworkProperties::MaxErrCount485,
                  NormalizeMaxErrCount485(Value));
}
com::HRESULT TQMNet::get_DelayBeforeSending485(int16_t* Value) {
  return GetField("TQMNet.Get_DelayBeforeSending485", &NetworkProperties::DelayBeforeSending485,
                  Value);
}
com::HRESULT TQMNet::put_DelayBeforeSending485(int16_t Value) {
  return PutField("TQMNet.Set_DelayBeforeSending485", &NetworkProperties::DelayBeforeSending485,
                  Value);
}
com::HRESULT TQMNet::get_TimeOutInterval485(int16_t* Value) {
  return GetField("TQMNet.Get_TimeOutInterval485", &NetworkProperties::TimeOutInterval485, Value);
}
com::HRESULT TQMNet::put_TimeOutInterval485(int16_t Value) {
  return PutField("TQMNet.Set_TimeOutInterval485", &NetworkProperties::TimeOutInterval485, Value);
}
com::HRESULT TQMNet::get_TimeOutTotal485(int16_t* Value) {
  return GetField("TQMNet.Get_TimeOutTotal485", &NetworkProperties::TimeOutTotal485, Value);
}
com::HRESULT TQMNet::put_TimeOutTotal485(int16_t Value) {
  return PutField("TQMNet.Set_TimeOutTotal485", &NetworkProperties::TimeOutTotal485, Value);
}

com::HRESULT TQMNet::get_VersionNo(int16_t* Value) {
  return GetField("TQMNet.Get_VersionNo", &NetworkProperties::VersionNo, Value);
}
com::HRESULT TQMNet::put_VersionNo(int16_t Value) {
  return Guarded("TQMNet.Set_VersionNo", [&] {
    bool qn_line;
    {
      std::lock_guard lock(props_mutex_);
      props_.VersionNo = Value;
      // qn_line is taken in the same locked step as the write, so the check sees the flags as they
      // were when the version was stored.
      qn_line = props_.IsQMNet && !props_.IsQMESubNet;
    }
    // Only a network-controller line clears the capability, and only below 522: 521 clears it, 522
    // leaves it. Nothing here restores it, so writing a higher version later does not bring it
    // back. The property lock is already released, so the two locks are never held together.
    if (qn_line && Value < static_cast<int16_t>(kQnVersionForCardSize6)) {
      std::lock_guard lock(state_mutex_);
      card_size6_capable_ = false;
    }
  });
}

com::HRESULT TQMNet::get_AckMode(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_AckMode", &NetworkProperties::AckMode, Value);
}
com::HRESULT TQMNet::put_AckMode(com::VARIANT_BOOL Value) {
  return PutFlag("TQMNet.Set_AckMode", &NetworkProperties::AckMode, Value);
}

com::HRESULT TQMNet::get_TCPTmOut(int16_t* Value) {
  return GetField("TQMNet.Get_TCPTmOut", &NetworkProperties::TCPTmOut, Value);
}
com::HRESULT TQMNet::put_TCPTmOut(int16_t Value) {
  return PutField("TQMNet.Set_TCPTmOut", &NetworkProperties::TCPTmOut, Value);
}

// ---------------------------------------------------------------- IQMNet2

com::HRESULT TQMNet::get_IsQMESubNet(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_IsQMESubNet", &NetworkProperties::IsQMESubNet, Value);
}
com::HRESULT TQMNet::put_IsQMESubNet(com::VARIANT_BOOL Value) {
  return Guarded("TQMNet.Set_IsQMESubNet", [&] {
    {
      std::lock_guard lock(props_mutex_);
      props_.IsQMESubNet = com::FromVariantBool(Value);
    }
    // As in put_Addr, the lock is released before the collection recomputes master and slave.
    RecomputeMasters();
  });
}

com::HRESULT TQMNet::get_SubNetNo(int16_t* Value) {
  return GetField("TQMNet.Get_SubNetNo", &NetworkProperties::SubNetNo, Value);
}
com::HRESULT TQMNet::put_SubNetNo(int16_t Value) {
  // Normalized before storing: 300 becomes 0, while 255 and negative values such as -1 are kept.
  return PutField("TQMNet.Set_SubNetNo", &NetworkProperties::SubNetNo, NormalizeSubNetNo(Value));
}

// Kept for old hosts; it holds nothing.
com::HRESULT TQMNet::get_UsingMasterQMNet(int16_t* Value) {
  return GuardedResult("TQMNet.Get_UsingMasterQMNet", Value, int16_t{0}, [](int16_t&) {});
}
// Accepts any value and returns S_OK without the guard. Nothing is stored.
com::HRESULT TQMNet::put_UsingMasterQMNet(int16_t) { return com::S_OK; }

com::HRESULT TQMNet::get_MasterQMNetAddr(int16_t* Value) {
  return GetField("TQMNet.Get_MasterQMNetAddr", &NetworkProperties::MasterQMNetAddr, Value);
}
com::HRESULT TQMNet::put_MasterQMNetAddr(int16_t Value) {
  return Guarded("TQMNet.Set_MasterQMNetAddr", [&] {
    {
      std::lock_guard lock(props_mutex_);
      props_.MasterQMNetAddr = Value;
    }
    // The derived Master() and Slave() change only through this recompute, which runs after the
    // lock is released.
    RecomputeMasters();
  });
}

// The qme values are kept apart from the line values of the same names. They share the same
// defaults (100, 300, 20, 20, 15 and 0) and are only stored here.
com::HRESULT TQMNet::get_qmeDelayTime(int16_t* Value) {
  return GetField("TQMNet.Get_qmeDelayTime", &NetworkProperties::qmeDelayTime, Value);
}
com::HRESULT TQMNet::put_qmeDelayTime(int16_t Value) {
  return PutField("TQMNet.Set_qmeDelayTime", &NetworkProperties::qmeDelayTime, Value);
}
com::HRESULT TQMNet::get_qmeTmOutTime(int16_t* Value) {
  return GetField("TQMNet.Get_qmeTmOutTime", &NetworkProperties::qmeTmOutTime, Value);
}
com::HRESULT TQMNet::put_qmeTmOutTime(int16_t Value) {
  return PutField("TQMNet.Set_qmeTmOutTime", &NetworkProperties::qmeTmOutTime, Value);
}
com::HRESULT TQMNet::get_qmeMaxErrCount(int16_t* Value) {
  return GetField("TQMNet.Get_qmeMaxErrCount", &NetworkProperties::qmeMaxErrCount, Value);
}
com::HRESULT TQMNet::put_qmeMaxErrCount(int16_t Value) {
  return PutField("TQMNet.Set_qmeMaxErrCount", &NetworkProperties::qmeMaxErrCount, Value);
}
com::HRESULT TQMNet::get_qmeMaxSendCount(int16_t* Value) {
  return GetField("TQMNet.Get_qmeMaxSendCount", &NetworkProperties::qmeMaxSendCount, Value);
}
com::HRESULT TQMNet::put_qmeMaxSendCount(int16_t Value) {
  return PutField("TQMNet.Set_qmeMaxSendCount", &NetworkProperties::qmeMaxSendCount, Value);
}
com::HRESULT TQMNet::get_qmePauseBeforeSending(int16_t* Value) {
  return GetField("TQMNet.Get_qmePauseBeforeSending", &NetworkProperties::qmePauseBeforeSending,
                  Value);
}
com::HRESULT TQMNet::put_qmePauseBeforeSending(int16_t Value) {
  return PutField("TQMNet.Set_qmePauseBeforeSending", &NetworkProperties::qmePauseBeforeSending,
                  Value);
}
com::HRESULT TQMNet::get_qmeSendUDPMode(int16_t* Value) {
  return GetField("TQMNet.Get_qmeSendUDPMode", &NetworkProperties::qmeSendUDPMode, Value);
}
com::HRESULT TQMNet::put_qmeSendUDPMode(int16_t Value) {
  return PutField("TQMNet.Set_qmeSendUDPMode", &NetworkProperties::qmeSendUDPMode, Value);
}

com::HRESULT TQMNet::get_UseMultiCUEvents(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_UseMultiCUEvents", &NetworkProperties::UseMultiCUEvents, Value);
}
com::HRESULT TQMNet::put_UseMultiCUEvents(com::VARIANT_BOOL Value) {
  return PutFlag("TQMNet.Set_UseMultiCUEvents", &NetworkProperties::UseMultiCUEvents, Value);
}
com::HRESULT TQMNet::get_EnhancedAPB(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_EnhancedAPB", &NetworkProperties::EnhancedAPB, Value);
}
com::HRESULT TQMNet::put_EnhancedAPB(com::VARIANT_BOOL Value) {
  return PutFlag("TQMNet.Set_EnhancedAPB", &NetworkProperties::EnhancedAPB, Value);
}

com::HRESULT TQMNet::HWQMDeviceOptByAddr(int16_t QMAddr, THWQMDeviceOpt* Result) {
  // Checked before anything else, because the zeroing below writes through the pointer.
  if (!Result) return com::E_POINTER;
  // The host's record is written whole: with the options found, or zeros
  // when there is no such controller.
  const THWQMDeviceOpt zero{};
  // Zeroed before the guard runs, so the host's record is all zeros even if the guarded part
  // fails.
  std::memcpy(Result, &zero, sizeof zero);
  return Guarded("TQMNet.HWQMDeviceOptByAddr", [&] {
    THWQMDeviceOpt found{};
    {
      std::lock_guard lock(state_mutex_);
      // Address 0 is the network controller's own options, kept outside the roster. An address the
      // roster does not know leaves `found` at zeros.
      if (QMAddr == 0) {
        found = own_hw_options_;
      } else if (const auto options = roster_->HardwareOptions(QMAddr)) {
        found = *options;
      }
    }
    // `found` is a local copy, so it is written out after the state lock is released, unaffected
    // by later roster changes.
    std::memcpy(Result, &found, sizeof found);
  });
}

com::HRESULT TQMNet::Get_QN_MMOnline(int64_t* AQNOnline0, int64_t* AQNOnline1, int64_t* AQNOnline2,
                                     int64_t* AQNOnline3) {
  // All four pointers are checked before any is written, so a single null pointer leaves the
  // others untouched.
  if (!AQNOnline0 || !AQNOnline1 || !AQNOnline2 || !AQNOnline3) return com::E_POINTER;
  int64_t* out[4] = {AQNOnline0, AQNOnline1, AQNOnline2, AQNOnline3};
  for (int64_t* o : out) *o = 0;
  return Guarded("TQMNet.Get_QN_MMOnline", [&] {
    std::lock_guard lock(state_mutex_);
    // OnQnMultimasterWords replaces all four words under the same lock, so the host never reads a
    // mix of two reports. The bits go out unchanged as signed values: a word with bit 63 set reads
    // back negative.
    for (size_t i = 0; i < 4; ++i) *out[i] = static_cast<int64_t>(qn_mm_words_[i]);
  });
}

com::HRESULT TQMNet::Get_QME_MMOnline(int16_t QMAddr, int64_t* Result) {
  return GuardedResult("TQMNet.Get_QME_MMOnline", Result, int64_t{0}, [&](int64_t& v) {
    std::lock_guard lock(state_mutex_);
    // Address 0 is the network's own QME word. Other addresses come from the roster, and an
    // address with no word there reads 0.
    if (QMAddr == 0) {
      v = static_cast<int64_t>(qme_mm_word_);
    } else {
      v = static_cast<int64_t>(roster_->QmeMultimasterWord(QMAddr).value_or(0));
    }
  });
}

// ---------------------------------------------------------------- IQMNet3, 4, 6

com::HRESULT TQMNet::get_Enabled(com::VARIANT_BOOL* Value) {
  return GetFlag("TQMNet.Get_Enabled", &NetworkProperties::Enabled, Value);
}
com::HRESULT TQMNet::put_Enabled(com::VARIANT_BOOL Value) {
  // Only stored here. Traits() reads it from the properties on each call.
  return PutFlag("TQMNet.Set_Enabled", &NetworkProperties::Enabled, Value);
}
com::HRESULT TQMNet::get_VXProtocol(int16_t* Value) {
  return GetField("TQMNet.Get_VXProtocol", &NetworkProperties::VXProtocol, Value);
}
com::HRESULT TQMNet::put_VXProtocol(int16_t Value) {
  return PutField("TQMNet.Set_VXProtocol", &NetworkProperties::VXProtocol, Value);
}

com::HRESULT TQMNet::get_TCPOfflineTimeOut(uint32_t* Value) {
  // These 32-bit timeouts default to 20000 and 1000 and are stored as given.
  return GetField("TQMNet.Get_TCPOfflineTimeOut", &NetworkProperties::TCPOfflineTimeOut, Value);
}
com::HRESULT TQMNet::put_TCPOfflineTimeOut(uint32_t Value) {
  return PutField("TQMNet.Set_TCPOfflineTimeOut", &NetworkProperties::TCPOfflineTimeOut, Value);
}
com::HRESULT TQMNet::get_UDPAnswerTimeOut(uint32_t* Value) {
  return GetField("TQMNet.Get_UDPAnswerTimeOut", &NetworkProperties::UDPAnswerTimeOut, Value);
}
com::HRESULT TQMNet::put_UDPAnswerTimeOut(uint32_t Value) {
  return PutField("TQMNet.Set_UDPAnswerTimeOut", &NetworkProperties::UDPAnswerTimeOut, Value);
}

com::HRESULT TQMNet::get_InitErrstatus(int16_t* Value) {
  return GuardedResult("TQMNet.Get_InitErrstatus", Value, int16_t{0}, [&](int16_t& v) {
    std::lock_guard lock(net_mutex_);
    // Mark i becomes bit i: Hardware 1, AntiPassback 2, Cards 4, UpdateLists 8, so marks for
    // Hardware and Cards give 5. The bits are ORed into v, so the result depends on v starting at
    // 0.
    for (size_t bit = 0; bit < init_err_.size(); ++bit)
      if (init_err_[bit]) v = static_cast<int16_t>(v | (1 << bit));
  });
}

com::HRESULT TQMNet::put_InitErrstatus(int16_t Value) {
  return Guarded("TQMNet.Set_InitErrstatus", [&] {
    std::lock_guard lock(net_mutex_);
    // Bit i of Value sets or clears mark i, and bits above 3 are ignored. For example, 0x1B sets
    // Hardware, AntiPassback and UpdateLists. Unlike SetInitErrorMark, this leaves the
    // changed-flag as it was.
    for (size_t bit = 0; bit < init_err_.size(); ++bit) init_err_[bit] = (Value >> bit) & 1;
  });
}

}  // namespace kavrin
