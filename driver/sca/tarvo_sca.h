/*
 * Declares the driver object a host creates through CreateTarvoSCA. One class answers every call
 * of the ITarvoSCA interface versions up to ITarvoSCA6 and also gives the driver's own subsystems
 * the state they share. Host calls arrive through the overrides. The networks live behind
 * networks_ and the access-control data in config_. Outgoing reports read all five host sinks
 * together through Sinks(), and two service threads (log flush and housekeeping) run on the Timing
 * intervals, with other threads handing work to housekeeping through RequestDeferredWork or
 * WakeHousekeeping.
 */
#pragma once
// TTarvoSCA: the driver object the host creates. It owns the site model, the
// configuration, the host's callback sinks and the service threads, and
// starts and stops the links.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "com/server.h"
#include "driver/base/housekeeping.h"
#include "driver/base/server_id.h"
#include "driver/base/settings.h"
#include "driver/base/worker_thread.h"
#include "driver/cmdlists/cmd_list_service.h"
#include "driver/config/driver_config.h"
#include "driver/model/qm_nets.h"
#include "driver/model/site_links.h"
#include "driver/sca/event_dispatch.h"
#include "driver/sca/online_event_service.h"
#include "kavrin/interfaces.h"
#include "tarvo/platform/clock.h"

namespace kavrin {

// Only ITarvoSCA6 is named as a base. The section markers below group the overrides by the
// interface version that first declares each, so the ITarvoSCA methods are reached through every
// later version too. Being final, no subclass can change these entry points.
class TTarvoSCA final : public com::Object<ITarvoSCA6> {
 public:
  // Public, while the destructor below is private, so the object can be built directly but not
  // deleted by outside code. connected_ starts false, so a new object is disconnected until
  // Connect.
  TTarvoSCA();

  // Interval of the log-flush and housekeeping threads, and the clock the
  // housekeeping passes follow (null: the steady clock; not owned).
  struct Timing {
    // Default period of the log-flush thread. A Timing passed to SetTiming carries its own value
    // instead.
    std::chrono::milliseconds log_flush{2000};
    // Twenty milliseconds by default, one hundredth of the log-flush default, so housekeeping
    // looks for work far more often than the log is flushed.
    std::chrono::milliseconds housekeeping{20};
    // Only the pointer is kept, so a clock given here must outlive every housekeeping pass that
    // reads it.
    const tarvo::platform::Clock* clock = nullptr;
  };

  // Follows the usual COM contract: for an interface this object answers, object receives a
  // pointer carrying its own reference.
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override;

  // ITarvoSCA
  com::HRESULT Connect() override;
  // Disconnect is one of the calls serialized by lifecycle_mutex_, so a host must not call it from
  // inside a callback, where it would wait for its own thread.
  com::HRESULT Disconnect() override;
  // The sink lock is held while the sinks change. A report that already took its sinks through
  // Sinks() keeps its own references to the former ones until it finishes.
  com::HRESULT SetEvents(ITarvoEvents* Events) override;
  com::HRESULT BreakInit(int16_t QMNetAddr) override;
  // A single device mask plus four flags. StartInit3 instead takes a separate mask for hardware,
  // APB and cards and keeps only FastInit.
  com::HRESULT StartInit(int16_t QMNetAddr, uint64_t QMDevs, com::VARIANT_BOOL InitCards,
                         com::VARIANT_BOOL InitHW, com::VARIANT_BOOL InitAPB,
                         com::VARIANT_BOOL FastInit, com::VARIANT_BOOL* Result) override;
  // Addresses one device by network, controller, device address and type. GetDevState2 and
  // ConfirmEvent take the same four values.
  com::HRESULT GetDevState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr, int16_t DevType,
                           int16_t* Result) override;
  com::HRESULT ConfirmEvent(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr, int16_t DevType,
                            int16_t AEvCode) override;
  com::HRESULT GetDeviceInterface(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                  int16_t DevType, com::IUnknown** Result) override;
  // Each table arrives as an untyped pointer followed by its item count. Every Change and Load
  // call below follows this convention, and a count belongs to the pointer just before it.
  com::HRESULT ChangeConfig(const void* pAL, int32_t ALItemCount, const void* pTB,
                            int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                            const void* pCards, int32_t CardCount, const void* pPersProfiles,
                            int32_t PPItemCount) override;
  // Same tables as ChangeConfig. ChangeUpdates3 repeats this signature and adds ACmdListID.
  com::HRESULT ChangeUpdates(const void* pAL, int32_t ALItemCount, const void* pTB,
                             int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                             const void* pCards, int32_t CardCount, const void* pPersProfiles,
                             int32_t PPItemCount) override;
  com::HRESULT ChangeAL(const void* pAL, int32_t ALItemCount, const void* pTB, int32_t TZItemCount,
                        const void* pHolidays, int32_t HolidayCount) override;
  // The card to add comes by value as a TCardData. The delete variant below needs only the card
  // number.
  com::HRESULT ChangeAddCardwithAL(const void* pAL, int32_t ALItemCount, const void* pTB,
                                   int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                                   const void* pPersProfiles, int32_t PPItemCount,
                                   TCardData ACard) override;
  com::HRESULT ChangeDelCardWithAL(const void* pAL, int32_t ALItemCount, const void* pTB,
                                   int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                                   const void* pPersProfiles, int32_t PPItemCount,
                                   uint64_t ACardNo) override;
  com::HRESULT GetConfigErrors() override;
  // Property getter. get_QMNets2 through get_QMNets4 hand out the same collection under later
  // interface versions.
  com::HRESULT get_QMNets(IQMNets** Value) override;
  com::HRESULT QueryCounters(int16_t AQMNetAddr) override;
  com::HRESULT QueryDevStates(int16_t AQMNetAddr) override;
  // Start calls report through Result in addition to the returned HRESULT.
  com::HRESULT StartSearch(int16_t AQMNetAddr, com::VARIANT_BOOL* Result) override;
  com::HRESULT BreakSearch(int16_t AQMNetAddr) override;
  com::HRESULT SetNewAddr(int16_t AQMNetAddr, int32_t OldAddr, int32_t NewAddr,
                          com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeCommMode(uint32_t ABaud, com::VARIANT_BOOL AMultimaster, int16_t AQMNetAddr,
                              com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeAPBZones(const void* pZoneItems, int32_t ItemCount) override;
  // Devices0 to Devices3 together carry 4 × 64 = 256 bits. StartNetInit3 splits them into separate
  // APB and card sets, and StartNetInit6 adds a third, hardware set.
  com::HRESULT StartNetInit(com::VARIANT_BOOL InitCards, com::VARIANT_BOOL InitAPB,
                            uint64_t Devices0, uint64_t Devices1, uint64_t Devices2,
                            uint64_t Devices3, com::VARIANT_BOOL* Result) override;
  com::HRESULT BreakNetInit() override;
  com::HRESULT StartUDPSearch(com::VARIANT_BOOL* Result) override;
  com::HRESULT UpdatePass(uint64_t NewPass) override;
  com::HRESULT ChangeNetSettings(uint64_t OldMAC, uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                 uint32_t GatewayAddr, int16_t QMNetAddr) override;
  com::HRESULT SetUDPMode(com::VARIANT_BOOL AMode) override;
  com::HRESULT put_Pass(uint64_t value) override;
  // Poin is writable here and const in DbgWrite: a read fills the caller's buffer, and a write
  // only reads from it.
  com::HRESULT DbgRead(uint64_t Pass, int16_t QMNetAddr, void* Poin, int32_t MemAddr,
                       int16_t ACount, int16_t St, com::VARIANT_BOOL* Result) override;
  com::HRESULT DbgWrite(uint64_t Pass, int16_t QMNetAddr, const void* Poin, int32_t MemAddr,
                        int16_t ACount, int16_t St, com::VARIANT_BOOL* Result) override;
  // ADT is an automation DATE: whole days in the integer part, the time of day in the fraction.
  com::HRESULT SetDateAndTime(int16_t AQMNetAddr, int16_t AQMAddr, com::DATE ADT,
                              com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeInterlocks(const void* pInterlocks, int32_t InterlockCount,
                                const void* pOutFormulas, int32_t FormulaCount,
                                const void* pLogFormulas, int32_t LogFormulaCount,
                                const void* pPinCodes, int32_t pPinCodeCount) override;
  com::HRESULT ChangeInpOutOptions(const void* pInputs, int32_t AInputCount, const void* pOuts,
                                   int32_t AOutCount, const void* pOutGroups,
                                   int32_t AOutGroupCount) override;
  com::HRESULT ChangeReaders(const void* pReaders, int32_t AReaderCount) override;
  com::HRESULT ChangeDoors(const void* pDoors, int32_t ADoorCount) override;
  com::HRESULT ChangeQMDevices(const void* pQMDevices, int32_t ACount) override;
  com::HRESULT ChangeIABlocks(const void* ABlocks, int32_t ACount) override;
  com::HRESULT get_UseSites(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_UseSites(com::VARIANT_BOOL Value) override;
  // ControlDoor, ControlTurn and ControlGate share one signature and differ only in the kind of
  // passage DoorNo names.
  com::HRESULT ControlDoor(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo, int16_t AAction,
                           com::VARIANT_BOOL* Result) override;
  com::HRESULT ControlTurn(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo, int16_t AAction,
                           com::VARIANT_BOOL* Result) override;
  com::HRESULT ControlGate(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo, int16_t AAction,
                           com::VARIANT_BOOL* Result) override;
  com::HRESULT ControlOut(int16_t QMNetAddr, int16_t QMAddr, int16_t OutNo, int16_t AAction,
                          int16_t Delay, int16_t ActHalfCycle, int16_t InActHalfCycle,
                          int16_t RepCount, int16_t MUnit, com::VARIANT_BOOL IsGroup,
                          com::VARIANT_BOOL* Result) override;
  com::HRESULT ControlZone(int16_t QMNetAddr, int16_t QMAddr, int16_t ZoneNo, int16_t AAction,
                           int16_t AParam, com::VARIANT_BOOL* Result) override;
  com::HRESULT ControlQM(int16_t QMNetAddr, int16_t QMAddr, int16_t AAction, int32_t AParam,
                         com::VARIANT_BOOL* Result) override;
  com::HRESULT ClearAll() override;
  com::HRESULT ControlReader(int16_t QMNetAddr, int16_t QMAddr, int16_t ReaderNo, int16_t AAction,
                             int16_t AParam, com::VARIANT_BOOL* Result) override;
  com::HRESULT GetErrDevices(int16_t AQMNetAddr, int64_t* Result) override;
  com::HRESULT SetIconToNormalState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                    int16_t DevType) override;
  com::HRESULT StartDLInit(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                           int32_t InitArraySize, com::VARIANT_BOOL* Result) override;
  com::HRESULT get_Suspended(com::VARIANT_BOOL* Value) override;
  com::HRESULT put_Suspended(com::VARIANT_BOOL Value) override;
  // ITarvoSCA2
  com::HRESULT ChangeOPSOptions(const void* pParts, int32_t APartCount, const void* pPCNs,
                                int32_t APCNCount, const void* pIndModules,
                                int32_t AIndModuleCount) override;
  // Same signature as ChangeInpOutOptions.
  com::HRESULT ChangeInpOutOptions2(const void* pInputs, int32_t AInputCount, const void* pOuts,
                                    int32_t AOutCount, const void* pOutGroups,
                                    int32_t AOutGroupCount) override;
  com::HRESULT ChangeReaders2(const void* pReaders, int32_t AReaderCount) override;
  com::HRESULT ChangeQMDevices2(const void* pQMDevices, int32_t ACount) override;
  com::HRESULT QueryZonesStates(int16_t AQMNetAddr) override;
  // Each SetEvents version takes the sink interface of its own version.
  com::HRESULT SetEvents2(ITarvoEvents2* AEvents) override;
  com::HRESULT GetDevState2(int16_t AQMNetAddr, int16_t AQMAddr, int16_t AAddr, int16_t ADevType,
                            int16_t* Result) override;
  com::HRESULT ControlPart(int16_t AQMNetAddr, int16_t AQMAddr, int16_t APartAddr, int16_t AAction,
                           com::VARIANT_BOOL* Result) override;
  com::HRESULT get_QMNets2(IQMNets2** Value) override;
  // Takes only a subnet number. QN_StartQMESearch also names the network to search through.
  com::HRESULT StartQMESearch(uint16_t ASubNetNo, com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeQMESettings(uint64_t OldMAC, uint64_t MAC, uint32_t AIP, uint32_t ASubNetMask,
                                 uint32_t AGatewayAddr, int16_t ASubNetNo) override;
  com::HRESULT get_BaseUDPAddr(uint16_t* Value) override;
  com::HRESULT put_BaseUDPAddr(uint16_t Value) override;
  com::HRESULT StartQMEDLInit(int16_t ASubNetAddr, int16_t AQMEAddr, const void* PInitArray,
                              int32_t pInitArrSize, int16_t AInitDevType,
                              com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeDoors2(const void* pDoors, int32_t ADoorCount) override;
  // On return *PVersions points at ACount entries. The pointer is const, so the caller only reads
  // them.
  com::HRESULT GetSupportedHWVersions(int16_t hwType, const int32_t** PVersions,
                                      int32_t* ACount) override;
  // The two DATE values bound the period to roll back, in the same day-and-fraction form as
  // SetDateAndTime.
  com::HRESULT RollBackBuffer(int16_t AQMNetAddr, int16_t AQMAddr, com::DATE AStartDateTime,
                              com::DATE AEndDateTime, com::VARIANT_BOOL* Result) override;
  com::HRESULT StartQMComDLInit(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                int32_t pInitArrSize, com::VARIANT_BOOL* Result) override;
  com::HRESULT StartDLInit2(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                            int32_t InitArraySize, int16_t AVersion,
                            com::VARIANT_BOOL* Result) override;
  // ITarvoSCA3
  com::HRESULT ChangeUpdates3(const void* pAL, int32_t ALItemCount, const void* pTB,
                              int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                              const void* pCards, int32_t CardCount, const void* pPersProfiles,
                              int32_t PPItemCount, int32_t ACmdListID) override;
  // Same as ChangeAL plus ACmdListID, like the other version-3 change calls.
  com::HRESULT ChangeAL3(const void* pAL, int32_t ALItemCount, const void* pTB, int32_t TZItemCount,
                         const void* pHolidays, int32_t HolidayCount, int32_t ACmdListID) override;
  com::HRESULT ChangeAddCardwithAL3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                    int32_t TZItemCount, const void* pHolidays,
                                    int32_t HolidayCount, const void* pPersProfiles,
                                    int32_t PPItemCount, TCardData ACard,
                                    int32_t ACmdListID) override;
  com::HRESULT ChangeDelCardWithAL3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                    int32_t TZItemCount, const void* pHolidays,
                                    int32_t HolidayCount, const void* pPersProfiles,
                                    int32_t PPItemCount, uint64_t ACardNo,
                                    int32_t ACmdListID) override;
  // Takes the version-3 sink interface, as the earlier SetEvents versions take theirs.
  com::HRESULT SetEvents3(ITarvoEvents3* AEvents) override;
  com::HRESULT ChangeQMDevices3(const void* pQMDevices, int32_t ACount) override;
  com::HRESULT ChangeUnloadedUpdates(const void* pALUpd, int32_t ALUpd_Count,
                                     const void* pALUpdwithAdd, int32_t ALUpdwithAdd_Count,
                                     const void* pTBUpd, int32_t TBUpd_Count, const void* pCardsUpd,
                                     int32_t CardsUpd_Count, const void* pPPUpd,
                                     int32_t PPUpd_Count, const void* pALDel, int32_t ALDel_Count,
                                     const void* pTBDel, int32_t TBDel_Count, const void* pCardsDel,
                                     int32_t CardsDel_Count, com::VARIANT_BOOL AUpdHolidays,
                                     int32_t ACmdListID, int16_t AChangeOptions) override;
  com::HRESULT get_InInitProcess(com::VARIANT_BOOL* Value) override;
  com::HRESULT get_QMNets3(IQMNets3** Value) override;
  // Three masks replace the one mask and InitCards, InitHW and InitAPB flags of StartInit.
  com::HRESULT StartInit3(int16_t QMNetAddr, uint64_t QMDevsHW, uint64_t QMDevsAPB,
                          uint64_t QMDevsCards, com::VARIANT_BOOL FastInit,
                          com::VARIANT_BOOL* Result) override;
  com::HRESULT StartNetInit3(uint64_t APBDevices0, uint64_t APBDevices1, uint64_t APBDevices2,
                             uint64_t APBDevices3, uint64_t CardDevices0, uint64_t CardDevices1,
                             uint64_t CardDevices2, uint64_t CardDevices3,
                             com::VARIANT_BOOL* Result) override;
  // ITarvoSCA4
  com::HRESULT QN_StartQMESearch(int16_t AQMNetAddr, int16_t ASubNetNo,
                                 com::VARIANT_BOOL* Result) override;
  // Unlike ChangeQMESettings, this one names a network and reports through Result.
  com::HRESULT QN_ChangeQMESettings(int16_t AQMNetAddr, uint64_t OldMAC, uint64_t MAC, uint32_t AIP,
                                    uint32_t ASubNetAddr, uint32_t AGatewayAddr, int16_t ASubNetNo,
                                    com::VARIANT_BOOL* Result) override;
  com::HRESULT SetEvents4(ITarvoEvents4* AEvents) override;
  com::HRESULT get_PingTimeOut(uint32_t* Value) override;
  com::HRESULT put_PingTimeOut(uint32_t Value) override;
  com::HRESULT get_QMNets4(IQMNets4** Value) override;
  com::HRESULT StartQNSearchByIP(uint32_t AIP, com::VARIANT_BOOL* Result) override;
  com::HRESULT StartQMESearchByIP(uint32_t AIP, com::VARIANT_BOOL* Result) override;
  // IPArray holds ACount addresses, and the new pass applies to each of them.
  com::HRESULT UpdatePass_IPList(const void* IPArray, int32_t ACount, uint64_t NewPass) override;
  com::HRESULT ChangeNetSettingsByIP(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP, uint32_t AIP,
                                     uint32_t ASubNetMask, uint32_t AGatewayAddr,
                                     int16_t AQMNetAddr) override;
  com::HRESULT ChangeQMESettingsByIP(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP, uint32_t AIP,
                                     uint32_t ASubNetMask, uint32_t AGatewayAddr,
                                     int16_t ASubNetNo) override;
  // ITarvoSCA5
  com::HRESULT get_SrvID(int32_t* Value) override;
  // Links hold srv_id_ through server_id(), so a value put here reaches existing links without
  // rebuilding them.
  com::HRESULT put_SrvID(int32_t Value) override;
  // Separate add, update and delete tables, each followed by its count. ACmdListID and
  // AChangeOptions close the list, as in ChangeUnloadedUpdates.
  com::HRESULT LoadDiffPersDB(const void* pAddALItems, int32_t AAddAlItemsCount,
                              const void* pUpdALItems, int32_t AUpdALItemsCount,
                              const void* pDelALItems, int32_t ADelALItemsCount, const void* pUpdTB,
                              int32_t TZItemsCount, const void* pUpdCards, int32_t CardCount,
                              const void* pUpdPersProfiles, int32_t PPItemCount,
                              const void* pDelALs, int32_t ADelAlsCount, const void* pDelTimeBlocks,
                              int32_t ADelTimeBlocksCount, const void* pDelCards,
                              int32_t DelCardsCount, const void* pHolidays, int32_t HolidayCount,
                              int32_t ACmdListID, int16_t AChangeOptions) override;
  com::HRESULT LoadOPSUsers(const void* pOPSGroups, int32_t AOPSGroupsCount, const void* pOPSUsers,
                            int32_t AOPSUsersCount) override;
  com::HRESULT LoadDiffPersDBAndOPSUsers(
      const void* pAddALItems, int32_t AAddAlItemsCount, const void* pUpdALItems,
      int32_t AUpdALItemsCount, const void* pDelALItems, int32_t ADelALItemsCount,
      const void* pUpdTB, int32_t TZItemsCount, const void* pUpdCards, int32_t CardCount,
      const void* pUpdPersProfiles, int32_t PPItemCount, const void* pDelALs, int32_t ADelAlsCount,
      const void* pDelTimeBlocks, int32_t ADelTimeBlocksCount, const void* pDelCards,
      int32_t DelCardsCount, const void* pHolidays, int32_t HolidayCount, const void* pOPSGroups,
      int32_t AOPSGroupsCount, const void* pOPSUsers, int32_t AOPSUsersCount, int32_t ACmdListID,
      int16_t AChangeOptions) override;
  // ITarvoSCA6
  com::HRESULT LoadQNOPSSettings(const void* pQNParts, int32_t AQNPartsCount,
                                 const void* pQNControlReaders, int32_t AQNControlReadersCount,
                                 const void* pPartItems, int32_t APartItemsCount,
                                 const void* pPartGroupItems, int32_t APartGroupItemsCount,
                                 const void* pPCNs, int32_t APCNsCount, const void* pPCNItems,
                                 int32_t APCNItemsCount, const void* pIndDevs,
                                 int32_t AIndDevsCount, const void* pIndDevItems,
                                 int32_t AIndDevItemsCount) override;
  // Same signature as LoadOPSUsers.
  com::HRESULT LoadOPSUsers2(const void* pOPSGroups, int32_t AOPSGroupsCount, const void* pOPSUsers,
                             int32_t AOPSUsersCount) override;
  // Extends LoadDiffPersDBAndOPSUsers with update and delete tables for OPS groups and users,
  // before the same ACmdListID and AChangeOptions.
  com::HRESULT LoadDiffPersDBAndOPSUsers2(
      const void* pAddALItems, int32_t AAddAlItemsCount, const void* pUpdALItems,
      int32_t AUpdALItemsCount, const void* pDelALItems, int32_t ADelALItemsCount,
      const void* pUpdTB, int32_t TZItemsCount, const void* pUpdCards, int32_t CardCount,
      const void* pUpdPersProfiles, int32_t PPItemCount, const void* pDelALs, int32_t ADelAlsCount,
      const void* pDelTimeBlocks, int32_t ADelTimeBlocksCount, const void* pDelCards,
      int32_t DelCardsCount, const void* pHolidays, int32_t HolidayCount, const void* pOPSGroups,
      int32_t AOPSGroupsCount, const void* pOPSUsers, int32_t AOPSUsersCount,
      const void* pUDOPSGroups, int32_t AUpdOPSGroupsCount, const void* pUpdOPSUsers,
      int32_t AUpdOPSUsersCount, const void* pDelOPSGroups, int32_t ADelOPSGroupsCount,
      const void* pDelOPSUsers, int32_t ADelOPSUsersCount, int32_t ACmdListID,
      int16_t AChangeOptions) override;
  // Adds a third set of four hardware masks to the APB and card sets of StartNetInit3.
  com::HRESULT StartNetInit6(uint64_t APBDevices0, uint64_t APBDevices1, uint64_t APBDevices2,
                             uint64_t APBDevices3, uint64_t CardDevices0, uint64_t CardDevices1,
                             uint64_t CardDevices2, uint64_t CardDevices3, uint64_t HWDevices0,
                             uint64_t HWDevices1, uint64_t HWDevices2, uint64_t HWDevices3,
                             com::VARIANT_BOOL* Result) override;
  // ChangeOPSOptions without the individual-module table.
  com::HRESULT ChangeOPSOptions2(const void* pParts, int32_t APartCount, const void* pPCNs,
                                 int32_t APCNCount) override;
  // The version-2 QME settings calls add AAddr to their earlier signatures.
  com::HRESULT ChangeQMESettings2(uint64_t OldMAC, uint64_t MAC, uint32_t AIP, uint32_t ASubNetMask,
                                  uint32_t AGatewayAddr, int16_t ASubNetNo, int16_t AAddr) override;
  com::HRESULT QN_ChangeQMESettings2(int16_t AQMNetAddr, uint64_t OldMAC, uint64_t MAC,
                                     uint32_t AIP, uint32_t ASubNetAddr, uint32_t AGatewayAddr,
                                     int16_t ASubNetNo, int16_t AAddr,
                                     com::VARIANT_BOOL* Result) override;
  com::HRESULT ChangeQMESettingsByIP2(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP, uint32_t AIP,
                                      uint32_t ASubNetMask, uint32_t AGatewayAddr,
                                      int16_t ASubNetNo, int16_t AAddr) override;
  // ASessionID goes with the search. SetAddrBySerialNo then picks a device by its serial number
  // rather than by address alone.
  com::HRESULT StartSearchBySerialNo(int16_t AQMNetAddr, int32_t ASessionID,
                                     com::VARIANT_BOOL* Result) override;
  com::HRESULT SetAddrBySerialNo(int16_t AQMNetAddr, uint64_t ASerialNo, int16_t AOldAddr,
                                 int16_t ANewAddr, com::VARIANT_BOOL* Result) override;

  // ---- for the driver's own subsystems
  bool Connected() const;
  int32_t srv_id() const { return srv_id_.Get(); }
  // The id as links hold it: they see a later SrvID put.
  const ServerId& server_id() const { return srv_id_; }
  uint64_t pass() const { return pass_.load(); }
  uint16_t base_udp_addr() const { return base_udp_addr_.load(); }
  uint32_t ping_timeout() const { return ping_timeout_.load(); }
  const std::shared_ptr<NetworkList>& network_list() const { return networks_->list(); }
  // 2 without sites, else 6 when any network has CardSize 6, else 3.
  int16_t card_size_code() const { return network_list()->CardSizeCode(); }
  // The access-control configuration (its own locks inside).
  config::DriverConfig& configuration() { return config_; }
  // Derives every network's and controller's share of the access levels and
  // time blocks again, for the controllers the site holds now; `change`, when
  // given, first alters the controllers' configuration under the same lock.
  // Whatever replaces controllers (or what decides their share) calls it.
  void DeriveConfigSubsets(const std::function<void(config::SiteView)>& change = {});

  // The host's sinks, each with its own reference, taken under the sink lock
  // so a callback never races SetEvents. Empty when the host gave none.
  com::ComPtr<ITarvoEvents> Events() const;
  com::ComPtr<ITarvoEvents2> Events2() const;
  com::ComPtr<ITarvoEvents3> Events3() const;
  com::ComPtr<ITarvoEvents4> Events4() const;
  com::ComPtr<ITarvoEvents5> Events5() const;
  // Every report to the host goes through here; it also holds back
  // OnMessage while the driver is suspended.
  EventDispatch& Dispatch() { return dispatch_; }

  // Replaced by the subsystems that build links and housekeeping work; only
  // while disconnected.
  void SetSiteLinks(std::unique_ptr<SiteLinks> links);
  // Stored under service_mutex_, which the housekeeping thread also needs to read the steps.
  void SetHousekeepingSteps(HousekeepingSteps steps);
  // Stored under service_mutex_ like the steps. HousekeepingClock later returns the clock given
  // here, or the steady clock when none is given.
  void SetTiming(Timing timing);
  // Sets the deferred-work flag consumed by the next housekeeping pass.
  void RequestDeferredWork() {
    // The flag is stored before the wake, so the pass the wake triggers already sees it. In the
    // other order, a pass could run, find no flag, and leave the work waiting for a later wake.
    deferred_work_.store(true);
    // Needed so the work does not wait for the housekeeping interval to run out.
    WakeHousekeeping();
  }
  // Any thread: a housekeeping step may have new work. The housekeeping
  // thread looks again at which pass it needs next.
  void WakeHousekeeping();

  // The command lists: series of changes and their bookkeeping. Their
  // housekeeping steps are installed at creation.
  CmdListService& CmdLists() { return *cmd_lists_; }
  // Received messages, their decoding and the settling of reconnections.
  OnlineEventService& OnlineEvents() { return *online_events_; }
  // Writes the reports to the results log and tells the host
  // (OnNewCmdListStatus through Events3). Call with no driver lock held.
  void DeliverCmdListReports(const CmdListReports& reports);

  // For tests: whether each service thread is running, and the last
  // housekeeping pass begun.
  bool LogFlushThreadRunning() const;
  // Both Running queries exist so a test can see the effect of Connect and Disconnect on the
  // threads.
  bool HousekeepingThreadRunning() const;
  // Atomic, so a test may read it while the housekeeping thread advances it. Before any pass has
  // begun, it reads kHousekeepingPasses - 1.
  int HousekeepingPass() const { return housekeeping_pass_.load(); }

 private:
  // Private, so no outside code can delete the object; it ends through the reference-counted
  // release of its base.
  ~TTarvoSCA() override;
  void OnFinalRelease() override;

  // Private, so a host reaches connecting only through Connect.
  void DoConnect();
  void DoDisconnect();
  // Brings up log_flush_thread_ and housekeeping_thread_, which the Running queries above report
  // on.
  void StartServiceThreads();
  // A reference, so no ownership passes: either the clock given in Timing or the steady clock.
  const tarvo::platform::Clock& HousekeepingClock();
  // Receives its own WorkerThread and a start time. The loop then does not have to read
  // housekeeping_thread_, whose pointer is set and reset under wake_mutex_.
  void HousekeepingLoop(WorkerThread& self, tarvo::platform::Millis start);
  // Gets its own WorkerThread for the same reason as HousekeepingLoop.
  void LogFlushLoop(WorkerThread& self);
  // Non-static counterpart of LoadSettings, free to change this object's state.
  void ReloadSettings();
  // Reads the settings file and reports its read failure and unusable values.
  static DriverSettings LoadSettings();
  // Const, so it can be used from const members.
  void ControlLog(std::string_view text) const;
  // Takes the sink as a plain IUnknown rather than one of the five typed interfaces.
  void StoreSinks(com::IUnknown* sink);

  // Serializes Connect, Disconnect, destruction and link replacement. Never
  // taken by members a host may call from inside a callback (they would wait
  // for a Disconnect that is waiting for the callback's thread).
  mutable std::mutex lifecycle_mutex_;
  // Atomic, so Connected() can read it without lifecycle_mutex_, which code running inside a host
  // callback must never take.
  std::atomic<bool> connected_{false};

  // A ServerId rather than a plain integer, so links keep a reference to one shared value.
  // srv_id() reads its current value through Get().
  ServerId srv_id_;
  // Atomic, so pass() may be read from any thread without a lock.
  std::atomic<uint64_t> pass_;
  // Reads 4096 until another value is stored. It is atomic for the same lock-free reads as pass_.
  std::atomic<uint16_t> base_udp_addr_{4096};
  // Atomic for lock-free reads through ping_timeout().
  std::atomic<uint32_t> ping_timeout_;
  std::atomic<bool> delete_changes_finished_err_{false};

  // Mutable so the const accessors Events() to Events5() and Sinks() can lock it.
  mutable std::mutex sinks_mutex_;
  // One ComPtr per events interface version, each holding its own reference, so a stored sink
  // stays alive until replaced.
  com::ComPtr<ITarvoEvents> events_;
  com::ComPtr<ITarvoEvents2> events2_;
  com::ComPtr<ITarvoEvents3> events3_;
  com::ComPtr<ITarvoEvents4> events4_;
  com::ComPtr<ITarvoEvents5> events5_;
  // All five sinks taken under one lock, so a report never mixes two hosts.
  HostSinks Sinks() const;
  // Declared after the sinks and sinks_mutex_. They are therefore constructed before the lambda
  // that captures this can first run, and destroyed only after dispatch_.
  EventDispatch dispatch_{[this] { return Sinks(); }};

  // Reference-counted. network_list() and card_size_code() both read through it.
  com::ComPtr<TQMNets> networks_;
  config::DriverConfig config_;
  // Owned here and reached through CmdLists(), which dereferences it without a check, so it must
  // be set before that call.
  std::unique_ptr<CmdListService> cmd_lists_;
  // Declared after cmd_lists_, so it is constructed after and destroyed before the service it
  // uses.
  std::unique_ptr<OnlineEventService> online_events_;  // uses cmd_lists_
  // SetSiteLinks reassigns this owner, which destroys the former links at that moment.
  std::unique_ptr<SiteLinks> links_;

  // A separate lock from lifecycle_mutex_, so reading the steps never waits on Connect or
  // Disconnect.
  std::mutex service_mutex_;  // guards the steps and timing below
  HousekeepingSteps housekeeping_steps_;
  Timing timing_;
  // Set from any thread by RequestDeferredWork and consumed by the next housekeeping pass.
  std::atomic<bool> deferred_work_{false};
  // Starts at the last pass index; HousekeepingPass reports it.
  std::atomic<int> housekeeping_pass_{kHousekeepingPasses - 1};
  // Empty while the log-flush thread is not running.
  std::unique_ptr<WorkerThread> log_flush_thread_;
  // Set and reset under wake_mutex_ too, so WakeHousekeeping may read it
  // from any thread.
  std::mutex wake_mutex_;
  // WakeHousekeeping reads this pointer under wake_mutex_, so a wake during start or stop sees
  // either a running thread or none, never a pointer being reset.
  std::unique_ptr<WorkerThread> housekeeping_thread_;
};

// The six classes the library serves, all creating a TTarvoSCA.
com::IUnknown* CreateTarvoSCA();

}  // namespace kavrin
