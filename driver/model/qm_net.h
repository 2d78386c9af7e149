#pragma once
// TQMNet: one network of the site — a serial line, a network controller line
// or a group of Ethernet controllers — seen by the host through IQMNet ...
// IQMNet6. The host sets its properties while the driver is not connected;
// at Connect it gets one link of the transport its properties select, and
// the link reports back through the network's handlers.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/server.h"
#include "driver/base/buffered_log.h"
#include "driver/model/base_qm_comm.h"
#include "driver/model/controller_roster.h"
#include "driver/model/network_anchor.h"
#include "driver/model/network_topology.h"
#include "kavrin/interfaces.h"

namespace kavrin {

// What the host may ask a whole network for.
enum class NetworkQuery { DeviceStates, Counters, ZoneStates };

class NetworkList;
class TQMDevices;

// The host-visible values of a network, with their initial values.
struct NetworkProperties {
  int16_t Addr = 0;
  bool Enabled = true;
  bool IsQMNet = false;
  bool IsQMESubNet = false;
  int16_t SubNetNo = 0;
  int16_t VXProtocol = vxpUDP;
  int16_t MasterQMNetAddr = -1;
  com::VARIANT_BOOL Multimaster = com::VARIANT_FALSE;  // kept as given; true when not 0
  uint32_t BaudRate = 0;
  int16_t PortNo = 0;
  uint32_t IP = 0;  // first octet in the lowest byte
  uint32_t SubNetMask = 0;
  uint32_t Gateway = 0;
  bool AckMode = false;
  com::VARIANT_BOOL CheckAPBFault = com::VARIANT_TRUE;  // kept as given
  int16_t DelayTime = 100;
  int16_t Timeout = 300;
  int16_t MaxErrCount = 20;
  int16_t MaxSendCount = 20;
  int16_t PauseBeforeSending = 15;
  int16_t SendUDPMode = 0;
  int16_t CardSize = 3;
  int16_t MaxErrCount485 = 7;
  int16_t DelayBeforeSending485 = 0;
  int16_t TimeOutInterval485 = 0;
  int16_t TimeOutTotal485 = 0;
  int16_t VersionNo = 522;
  int16_t TCPTmOut = 100;
  int16_t qmeDelayTime = 100;
  int16_t qmeTmOutTime = 300;
  int16_t qmeMaxErrCount = 20;
  int16_t qmeMaxSendCount = 20;
  int16_t qmePauseBeforeSending = 15;
  int16_t qmeSendUDPMode = 0;
  bool UseMultiCUEvents = false;
  bool EnhancedAPB = false;
  uint32_t TCPOfflineTimeOut = 20000;
  uint32_t UDPAnswerTimeOut = 1000;
};

// The parts of an initialization, as bits of InitErrstatus.
enum class InitPart : int { Hardware = 0, AntiPassback = 1, Cards = 2, UpdateLists = 3 };

// Firmware below which the network controller cannot take the long card format.
inline constexpr uint16_t kQnVersionForCardSize6 = 522;

class TQMNet final : public com::Object<IQMNet6> {
 public:
  // `list` is the collection the network belongs to; it may go away first
  // (a host can hold a network longer than the driver).
  TQMNet(int16_t addr, std::weak_ptr<NetworkList> list);

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  // IQMNet
  com::HRESULT get_QMDevices(IQMDevices** Value) override;
  com::HRESULT get_Addr(int16_t* Value) override;
  com::HRESULT put_Addr(int16_t Value) override;
  com::HRESULT get_IsQMNet(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_IsQMNet(com::VARIANT_BOOL Value) override;
  com::HRESULT get_Online(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_Multimaster(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_Multimaster(com::VARIANT_BOOL Value) override;
  com::HRESULT get_BaudRate(uint32_t* Value) override;
  com::HRESULT put_BaudRate(uint32_t Value) override;
  com::HRESULT get_PortNo(int16_t* Value) override;
  com::HRESULT put_PortNo(int16_t Value) override;
  com::HRESULT get_MAC(uint64_t* Value) override;
  com::HRESULT get_IP(uint32_t* Value) override;
  com::HRESULT put_IP(uint32_t Value) override;
  com::HRESULT get_SubNetMask(uint32_t* Value) override;
  com::HRESULT put_SubNetMask(uint32_t Value) override;
  com::HRESULT get_Gateway(uint32_t* Value) override;
  com::HRESULT put_Gateway(uint32_t Value) override;
  com::HRESULT get_CheckAPBFault(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_CheckAPBFault(com::VARIANT_BOOL Value) override;
  com::HRESULT get_DelayTime(int16_t* Value) override;
  com::HRESULT put_DelayTime(int16_t Value) override;
  com::HRESULT get_Timeout(int16_t* Value) override;
  com::HRESULT put_Timeout(int16_t Value) override;
  com::HRESULT get_MaxErrCount(int16_t* Value) override;
  com::HRESULT put_MaxErrCount(int16_t Value) override;
  com::HRESULT get_MaxSendCount(int16_t* Value) override;
  com::HRESULT put_MaxSendCount(int16_t Value) override;
  com::HRESULT get_PauseBeforeSending(int16_t* Value) override;
  com::HRESULT put_PauseBeforeSending(int16_t Value) override;
  com::HRESULT get_SendUDPMode(int16_t* Value) override;
  com::HRESULT put_SendUDPMode(int16_t Value) override;
  com::HRESULT get_CardSize(int16_t* Value) override;
  com::HRESULT put_CardSize(int16_t Value) override;
  com::HRESULT get_MaxErrCount485(int16_t* Value) override;
  com::HRESULT put_MaxErrCount485(int16_t Value) override;
  com::HRESULT get_DelayBeforeSending485(int16_t* Value) override;
  com::HRESULT put_DelayBeforeSending485(int16_t Value) override;
  com::HRESULT get_TimeOutInterval485(int16_t* Value) override;
  com::HRESULT put_TimeOutInterval485(int16_t Value) override;
  com::HRESULT get_TimeOutTotal485(int16_t* Value) override;
  com::HRESULT put_TimeOutTotal485(int16_t Value) override;
  com::HRESULT get_VersionNo(int16_t* Value) override;
  com::HRESULT put_VersionNo(int16_t Value) override;
  com::HRESULT get_AckMode(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_AckMode(com::VARIANT_BOOL Value) override;
  com::HRESULT get_TCPTmOut(int16_t* Value) override;
  com::HRESULT put_TCPTmOut(int16_t Value) override;
  // IQMNet2
  com::HRESULT get_IsQMESubNet(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_IsQMESubNet(com::VARIANT_BOOL Value) override;
  com::HRESULT get_SubNetNo(int16_t* Value) override;
  com::HRESULT put_SubNetNo(int16_t Value) override;
  com::HRESULT get_UsingMasterQMNet(int16_t* Value) override;
  com::HRESULT put_UsingMasterQMNet(int16_t Value) override;
  com::HRESULT get_MasterQMNetAddr(int16_t* Value) override;
  com::HRESULT put_MasterQMNetAddr(int16_t Value) override;
  com::HRESULT get_qmeDelayTime(int16_t* Value) override;
  com::HRESULT put_qmeDelayTime(int16_t Value) override;
  com::HRESULT get_qmeTmOutTime(int16_t* Value) override;
  com::HRESULT put_qmeTmOutTime(int16_t Value) override;
  com::HRESULT get_qmeMaxErrCount(int16_t* Value) override;
  com::HRESULT put_qmeMaxErrCount(int16_t Value) override;
  com::HRESULT get_qmeMaxSendCount(int16_t* Value) override;
  com::HRESULT put_qmeMaxSendCount(int16_t Value) override;
  com::HRESULT get_qmePauseBeforeSending(int16_t* Value) override;
  com::HRESULT put_qmePauseBeforeSending(int16_t Value) override;
  com::HRESULT get_qmeSendUDPMode(int16_t* Value) override;
  com::HRESULT put_qmeSendUDPMode(int16_t Value) override;
  com::HRESULT get_UseMultiCUEvents(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_UseMultiCUEvents(com::VARIANT_BOOL Value) override;
  com::HRESULT get_EnhancedAPB(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_EnhancedAPB(com::VARIANT_BOOL Value) override;
  com::HRESULT HWQMDeviceOptByAddr(int16_t QMAddr, THWQMDeviceOpt* Result) override;
  com::HRESULT Get_QN_MMOnline(int64_t* AQNOnline0, int64_t* AQNOnline1, int64_t* AQNOnline2,
                               int64_t* AQNOnline3) override;
  com::HRESULT Get_QME_MMOnline(int16_t QMAddr, int64_t* Result) override;
  // IQMNet3
  com::HRESULT get_Enabled(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_Enabled(com::VARIANT_BOOL Value) override;
  com::HRESULT get_VXProtocol(int16_t* Value) override;
  com::HRESULT put_VXProtocol(int16_t Value) override;
  // IQMNet4
  com::HRESULT get_TCPOfflineTimeOut(uint32_t* Value) override;
  com::HRESULT put_TCPOfflineTimeOut(uint32_t Value) override;
  com::HRESULT get_UDPAnswerTimeOut(uint32_t* Value) override;
  com::HRESULT put_UDPAnswerTimeOut(uint32_t Value) override;
  // IQMNet6
  com::HRESULT get_InitErrstatus(int16_t* Value) override;
  com::HRESULT put_InitErrstatus(int16_t Value) override;

  // ---- for the driver

  int16_t addr() const;
  NetworkProperties Properties() const;
  NetworkTraits Traits() const;

  // Master and slave, derived by the collection (see ResolveMasters).
  com::ComPtr<TQMNet> Master() const;
  com::ComPtr<TQMNet> Slave() const;
  void SetRelations(com::ComPtr<TQMNet> master, com::ComPtr<TQMNet> slave);

  // The network's link between Connect and Disconnect. Callers work on their
  // own reference, so a link closed meanwhile stays valid until they finish.
  std::shared_ptr<TBaseQMComm> Link() const;
  void AttachLink(std::shared_ptr<TBaseQMComm> link);
  std::shared_ptr<TBaseQMComm> DetachLink();
  // Takes the network out of the site (ClearAll): it drops its link and its
  // master and slave, and never gets a link again. A host that still holds
  // it keeps a valid object.
  void RemoveFromSite();
  bool RemovedFromSite() const;
  bool LinkOnline() const;
  // Whether the link runs an initialization.
  bool InitializationRunning() const;
  // Hands one command to the link while it is online; false otherwise.
  bool SendCommand(const command::CommandString& command);
  // Asks a controller for its device states and configuration counters (a
  // controller that came online before its first state answer).
  void SendStateQueries(int16_t qm_addr);
  // Hands the link one query for every enabled controller, or one broadcast
  // on a multimaster line; false (nothing sent) while the link is not online.
  bool SendQuery(NetworkQuery query);
  // The icon state reported for the network itself: pstTrouble without an
  // online link, else pstActive while the network controller reports its
  // state flag, else pstAlarm.
  int16_t NetworkIconState() const;

  // The network's controllers as links and handlers need them.
  std::shared_ptr<ControllerRoster> Controllers() const;
  void SetControllerRoster(std::shared_ptr<ControllerRoster> roster);
  uint64_t DeviceMask() const;
  // The collection the host sees through QMDevices, and the block shared
  // with the controllers.
  const com::ComPtr<TQMDevices>& Devices() const { return devices_; }
  const std::shared_ptr<NetworkAnchor>& Anchor() const { return anchor_; }

  // The handlers a link gets, each holding a reference to this network.
  LinkHandlers Handlers();
  // Hardware options reported by a link (or found in an identification
  // answer).
  void OnHardwareOptions(const HardwareOptionsReport& report);
  // The network controller's own options, as last reported.
  THWQMDeviceOpt OwnHardwareOptions() const;
  // A frame a link received: identification answers feed the hardware
  // options, then the frame goes to the collection's event decoder.
  void OnReceivedFrame(std::span<const uint8_t> frame);
  // Multimaster words: address 0 is the network's own QME word.
  void OnQmeMultimasterWord(int16_t qm_addr, uint64_t word);
  void OnQnMultimasterWords(const std::array<uint64_t, 4>& words);
  // The network controller's state flag (selects the network's icon state);
  // whether it changed.
  bool SetNetworkControllerState(bool active);
  // False once any hardware of the network is too old for the long card
  // format.
  bool CardSize6Capable() const;
  // With the state lock held: a controller of this model and firmware is on
  // the network (reported by a link, or sent by the host); one that cannot
  // take long cards clears the capability.
  void LockedControllerJoins(int16_t qm_type, uint16_t version, bool ethernet_subnet,
                             uint16_t qme_version);

  // The outcome of one part of an initialization: sets or clears its mark and
  // raises the changed-flag when the mark changes.
  void SetInitErrorMark(InitPart part, bool failed);
  // Reads and clears the changed-flag.
  bool TakeInitErrStatusChanged();

  // The network's buffered log ("Tarvo_dbgInit_<Addr>.log" in the log
  // directory of the driver object `srv_id`), kept while logging is on.
  void WriteNetLog(std::string_view text);
  std::vector<std::string> BufferedLog() const { return log_.Lines(); }
  // Writes the buffered lines; a failure is reported, never thrown.
  void SaveLog(int32_t srv_id);

 private:
  ~TQMNet() override;

  template <class T>
  com::HRESULT GetField(const char* name, T NetworkProperties::*field, T* out) const;
  template <class T>
  com::HRESULT PutField(const char* name, T NetworkProperties::*field, T value);
  com::HRESULT GetFlag(const char* name, bool NetworkProperties::*field,
                       com::VARIANT_BOOL* out) const;
  com::HRESULT PutFlag(const char* name, bool NetworkProperties::*field, com::VARIANT_BOOL value);
  void RecomputeMasters();

  // Shared with the network's controllers (declared first: the references
  // below point into it).
  const std::shared_ptr<NetworkAnchor> anchor_ = std::make_shared<NetworkAnchor>();
  const std::weak_ptr<NetworkList> list_;
  const com::ComPtr<TQMDevices> devices_;

  // Properties and the derived master and slave.
  mutable std::mutex props_mutex_;
  NetworkProperties props_;
  com::ComPtr<TQMNet> master_, slave_;

  // The network lock: the init error status (and, later, the network
  // controller's partition data).
  mutable std::mutex net_mutex_;
  std::array<bool, 4> init_err_{};
  bool init_err_changed_ = false;

  // The state lock: what links report about the network's hardware, and the
  // controllers with their states.
  std::mutex& state_mutex_ = anchor_->state;
  bool qn_state_flag_ = true;
  bool card_size6_capable_ = true;
  THWQMDeviceOpt own_hw_options_{};
  uint64_t qme_mm_word_ = 0;
  std::array<uint64_t, 4> qn_mm_words_{};
  std::shared_ptr<ControllerRoster>& roster_ = anchor_->roster;

  std::mutex& link_mutex_ = anchor_->link_mutex;
  std::shared_ptr<TBaseQMComm>& link_ = anchor_->link;
  bool removed_ = false;  // guarded by the link lock

  kavrin::BufferedLog log_{"", "TQMNet"};
};

}  // namespace kavrin
