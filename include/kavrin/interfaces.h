/*
 * Declares the in-process binary contract for a device driver, together with the identifiers used
 * to query and create it. It has a root command interface in six generations and a
 * client-implemented event sink in five. From the root hangs a tree of collection and item
 * interfaces: nets, then the devices on a net, then the doors and readers on a device. A client
 * creates the driver through a class identifier, asks QueryInterface for the ITarvoSCA generation
 * it needs and registers a sink with a SetEvents variant. Results come back through trailing out
 * parameters or as sink callbacks. Each generation inherits the previous one and appends slots, so
 * declaration order is the contract and must match the driver's binary exactly.
 */
#pragma once
// Kavrin type library: interfaces, classes and their identifiers.
// Generated once from the interface tables; edit by hand from now on, keeping
// the layouts and slot order unchanged.

#include <cstdint>

#include "com/com.h"
#include "kavrin/enums.h"
#include "kavrin/records.h"

namespace kavrin {

// Interfaces are bound by slot in-process: members are declared in slot order,
// a property with both accessors takes two slots (get first). The comment
// beside each member is its member id.

struct ITarvoSCA;
// These forward declarations let ITarvoSCA and the collection interfaces name the sink, collection
// and item types in their signatures before those types are defined further down. A new interface
// generation that an earlier declaration refers to must be added to this list as well.
struct ITarvoSCA2;
struct ITarvoSCA3;
struct ITarvoSCA4;
struct ITarvoSCA5;
struct ITarvoSCA6;
struct ITarvoEvents;
struct ITarvoEvents2;
struct ITarvoEvents3;
struct ITarvoEvents4;
struct ITarvoEvents5;
struct IQMNets;
struct IQMNets2;
struct IQMNets3;
struct IQMNets4;
struct IQMNet;
struct IQMNet2;
struct IQMNet3;
struct IQMNet4;
struct IQMNet6;
struct IQMDevices;
struct IQMDevice;
struct IQMDevice3;
struct IDoors;
struct IDoor;
struct IReaders;
struct IReader;

// Root command interface. IUnknown's three slots (QueryInterface, AddRef, Release) come first, so
// Connect sits in vtable slot 3 and put_Suspended in slot 55, 53 own slots in all, and
// ITarvoSCA2's first member lands in slot 56. Member ids here run out of numeric order: SetEvents
// is 103, BreakInit 105, and 104 only appears later at QueryCounters. Sorting members by id would
// shift every later slot and send calls to the wrong method.
struct ITarvoSCA : com::IUnknown {
  // kIid is the value passed to QueryInterface to obtain this exact generation. Each derived
  // generation declares its own kIid, which hides the inherited one, so ITarvoSCA2::kIid names
  // ITarvoSCA2 and not its parent.
  static constexpr com::IID kIid = {
      0x32E0897A,
      0x0708,
      0x55B8,
      {0x98, 0xDA, 0xD2, 0x71, 0xA7, 0xE7, 0x27, 0xD2}};  // 32E0897A-0708-55B8-98DA-D271A7E727D2

  virtual com::HRESULT Connect() = 0;                        // 101
  virtual com::HRESULT Disconnect() = 0;                     // 102
  // The sink parameter has the base event type. ITarvoEvents2 through ITarvoEvents5 all derive
  // from it, so a sink implementing a later generation converts to this pointer without a cast.
  // SetEvents2, SetEvents3 and SetEvents4 in later generations take the derived types directly.
  virtual com::HRESULT SetEvents(ITarvoEvents* Events) = 0;  // 103
  virtual com::HRESULT BreakInit(int16_t QMNetAddr) = 0;     // 105
  // StartInit selects what to initialize with four VARIANT_BOOL flags that apply to the single
  // 64-bit QMDevs word. StartInit3 drops the flags and takes a separate word per category instead.
  // By the COM convention VARIANT_BOOL true is -1 (VARIANT_TRUE), not 1, and false is 0.
  virtual com::HRESULT StartInit(int16_t QMNetAddr, uint64_t QMDevs, com::VARIANT_BOOL InitCards,
                                 com::VARIANT_BOOL InitHW, com::VARIANT_BOOL InitAPB,
                                 com::VARIANT_BOOL FastInit, com::VARIANT_BOOL* Result) = 0;  // 106
  // GetDevState, ConfirmEvent, GetDeviceInterface and SetIconToNormalState all name one device by
  // four int16 values in the order QMNetAddr, QMAddr, DevAddr, DevType. All four share a type, so
  // swapping two of them compiles silently and addresses a different device.
  virtual com::HRESULT GetDevState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                   int16_t DevType, int16_t* Result) = 0;  // 107
  virtual com::HRESULT ConfirmEvent(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                    int16_t DevType, int16_t AEvCode) = 0;  // 108
  // Result is a bare IUnknown rather than a specific interface, so the caller must QueryInterface
  // it for the type it expects. Under COM rules the returned pointer carries a reference that the
  // caller releases.
  virtual com::HRESULT GetDeviceInterface(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                          int16_t DevType, com::IUnknown** Result) = 0;  // 109
  // The configuration loaders pass each table as an untyped pointer followed by its int32 item
  // count, and the count belongs to the pointer just before it: pHolidays goes with HolidayCount,
  // pCards with CardCount. Nothing in these signatures ties a pointer to an element type. A wrong
  // struct array or a count taken from a different table therefore still compiles.
  virtual com::HRESULT ChangeConfig(const void* pAL, int32_t ALItemCount, const void* pTB,
                                    int32_t TZItemCount, const void* pHolidays,
                                    int32_t HolidayCount, const void* pCards, int32_t CardCount,
                                    const void* pPersProfiles, int32_t PPItemCount) = 0;  // 112
  // ChangeUpdates has exactly the same ten parameter types in the same order as ChangeConfig and
  // differs only in member id and slot. The compiler cannot catch a call made through the wrong
  // one of the two.
  virtual com::HRESULT ChangeUpdates(const void* pAL, int32_t ALItemCount, const void* pTB,
                                     int32_t TZItemCount, const void* pHolidays,
                                     int32_t HolidayCount, const void* pCards, int32_t CardCount,
                                     const void* pPersProfiles, int32_t PPItemCount) = 0;  // 120
  virtual com::HRESULT ChangeAL(const void* pAL, int32_t ALItemCount, const void* pTB,
                                int32_t TZItemCount, const void* pHolidays,
                                int32_t HolidayCount) = 0;  // 121
  // ACard is a TCardData passed by value, so the whole record is copied into the call and its size
  // and layout are part of this binary contract. ChangeDelCardWithAL below names the card only by
  // a 64-bit number. The two members have ids 128 and 123 although their slots are adjacent.
  virtual com::HRESULT ChangeAddCardwithAL(const void* pAL, int32_t ALItemCount, const void* pTB,
                                           int32_t TZItemCount, const void* pHolidays,
                                           int32_t HolidayCount, const void* pPersProfiles,
                                           int32_t PPItemCount, TCardData ACard) = 0;  // 128
  virtual com::HRESULT ChangeDelCardWithAL(const void* pAL, int32_t ALItemCount, const void* pTB,
                                           int32_t TZItemCount, const void* pHolidays,
                                           int32_t HolidayCount, const void* pPersProfiles,
                                           int32_t PPItemCount, uint64_t ACardNo) = 0;  // 123
  virtual com::HRESULT GetConfigErrors() = 0;                                           // 125
  // get_QMNets is the entry to the object tree: nets here, devices through IQMNet::get_QMDevices,
  // then doors and readers through IQMDevice. Later generations add get_QMNets2, get_QMNets3 and
  // get_QMNets4, each returning the matching collection generation. Value comes back holding a
  // reference the caller must Release.
  virtual com::HRESULT get_QMNets(IQMNets** Value) = 0;                                 // 201
  virtual com::HRESULT QueryCounters(int16_t AQMNetAddr) = 0;                           // 104
  virtual com::HRESULT QueryDevStates(int16_t AQMNetAddr) = 0;                          // 113
  // Result reports an outcome as a VARIANT_BOOL separate from the HRESULT. A call can therefore
  // succeed at the COM level yet write false, and callers need to check both. The same pattern
  // recurs in every method ending in a VARIANT_BOOL* Result.
  virtual com::HRESULT StartSearch(int16_t AQMNetAddr, com::VARIANT_BOOL* Result) = 0;  // 114
  virtual com::HRESULT BreakSearch(int16_t AQMNetAddr) = 0;                             // 115
  virtual com::HRESULT SetNewAddr(int16_t AQMNetAddr, int32_t OldAddr, int32_t NewAddr,
                                  com::VARIANT_BOOL* Result) = 0;  // 116
  // ABaud is an unsigned 32-bit rate and AMultimaster a flag. IQMNet exposes BaudRate and
  // Multimaster properties of the same two types.
  virtual com::HRESULT ChangeCommMode(uint32_t ABaud, com::VARIANT_BOOL AMultimaster,
                                      int16_t AQMNetAddr, com::VARIANT_BOOL* Result) = 0;  // 117
  virtual com::HRESULT ChangeAPBZones(const void* pZoneItems, int32_t ItemCount) = 0;      // 118
  // StartNetInit takes no QMNetAddr and selects devices with four 64-bit words, Devices0 to
  // Devices3, 256 bits in all, while StartInit takes one word for a given net. StartNetInit3
  // replaces the two flags with two four-word groups, and StartNetInit6 adds a third group.
  virtual com::HRESULT StartNetInit(com::VARIANT_BOOL InitCards, com::VARIANT_BOOL InitAPB,
                                    uint64_t Devices0, uint64_t Devices1, uint64_t Devices2,
                                    uint64_t Devices3, com::VARIANT_BOOL* Result) = 0;  // 119
  virtual com::HRESULT BreakNetInit() = 0;                                              // 122
  virtual com::HRESULT StartUDPSearch(com::VARIANT_BOOL* Result) = 0;                   // 124
  virtual com::HRESULT UpdatePass(uint64_t NewPass) = 0;                                // 126
  // ChangeNetSettings takes both OldMAC and MAC as 64-bit values and the IP, mask and gateway as
  // plain uint32. The signature fixes no byte order for those uint32 values, so caller and driver
  // must agree on one. That agreement covers every IP-typed parameter and event argument in this
  // interface set.
  virtual com::HRESULT ChangeNetSettings(uint64_t OldMAC, uint64_t MAC, uint32_t IP,
                                         uint32_t SubNetMask, uint32_t GatewayAddr,
                                         int16_t QMNetAddr) = 0;  // 127
  virtual com::HRESULT SetUDPMode(com::VARIANT_BOOL AMode) = 0;   // 129
  // Pass is write-only: put_Pass occupies one slot with no get_Pass beside it, unlike UseSites
  // further down, which takes two. UpdatePass, UpdatePass_IPList, DbgRead and DbgWrite take a
  // 64-bit pass value of the same type.
  virtual com::HRESULT put_Pass(uint64_t value) = 0;              // 130
  // Poin is a raw buffer whose only size-related argument is ACount, so the caller alone must make
  // it large enough for what ACount requests. ACount is int16, so one call can name at most 32767
  // units. DbgWrite takes the same parameters with a const buffer.
  virtual com::HRESULT DbgRead(uint64_t Pass, int16_t QMNetAddr, void* Poin, int32_t MemAddr,
                               int16_t ACount, int16_t St, com::VARIANT_BOOL* Result) = 0;  // 131
  virtual com::HRESULT DbgWrite(uint64_t Pass, int16_t QMNetAddr, const void* Poin, int32_t MemAddr,
                                int16_t ACount, int16_t St, com::VARIANT_BOOL* Result) = 0;  // 132
  // ADT is a com::DATE. Under the OLE Automation DATE convention, whole days count from 30
  // December 1899 and the fraction is the time of day, so 0.5 is noon on that day. RollBackBuffer
  // later takes a start and end value of this type.
  virtual com::HRESULT SetDateAndTime(int16_t AQMNetAddr, int16_t AQMAddr, com::DATE ADT,
                                      com::VARIANT_BOOL* Result) = 0;  // 133
  virtual com::HRESULT ChangeInterlocks(const void* pInterlocks, int32_t InterlockCount,
                                        const void* pOutFormulas, int32_t FormulaCount,
                                        const void* pLogFormulas, int32_t LogFormulaCount,
                                        const void* pPinCodes, int32_t pPinCodeCount) = 0;  // 134
  virtual com::HRESULT ChangeInpOutOptions(const void* pInputs, int32_t AInputCount,
                                           const void* pOuts, int32_t AOutCount,
                                           const void* pOutGroups,
                                           int32_t AOutGroupCount) = 0;                // 135
  virtual com::HRESULT ChangeReaders(const void* pReaders, int32_t AReaderCount) = 0;  // 136
  virtual com::HRESULT ChangeDoors(const void* pDoors, int32_t ADoorCount) = 0;        // 137
  virtual com::HRESULT ChangeQMDevices(const void* pQMDevices, int32_t ACount) = 0;    // 138
  virtual com::HRESULT ChangeIABlocks(const void* ABlocks, int32_t ACount) = 0;        // 139
  // UseSites is a read-write property: get_UseSites and put_UseSites share member id 110 and take
  // two consecutive slots, getter first. Dropping either accessor or swapping their order shifts
  // or misroutes every later slot.
  virtual com::HRESULT get_UseSites(com::VARIANT_BOOL* Value) = 0;                     // 110
  virtual com::HRESULT put_UseSites(com::VARIANT_BOOL Value) = 0;                      // 110
  // ControlDoor, ControlTurn and ControlGate share an identical signature, and only the slot
  // decides which operation runs. Picking the wrong one compiles without complaint.
  virtual com::HRESULT ControlDoor(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                   int16_t AAction, com::VARIANT_BOOL* Result) = 0;  // 142
  virtual com::HRESULT ControlTurn(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                   int16_t AAction, com::VARIANT_BOOL* Result) = 0;  // 143
  virtual com::HRESULT ControlGate(int16_t QMNetAddr, int16_t QMAddr, int16_t DoorNo,
                                   int16_t AAction, com::VARIANT_BOOL* Result) = 0;  // 144
  // ControlOut takes nine consecutive int16 parameters, QMNetAddr through MUnit, before the
  // IsGroup flag. With one shared type, argument order is the only thing keeping Delay,
  // ActHalfCycle, InActHalfCycle and RepCount apart.
  virtual com::HRESULT ControlOut(int16_t QMNetAddr, int16_t QMAddr, int16_t OutNo, int16_t AAction,
                                  int16_t Delay, int16_t ActHalfCycle, int16_t InActHalfCycle,
                                  int16_t RepCount, int16_t MUnit, com::VARIANT_BOOL IsGroup,
                                  com::VARIANT_BOOL* Result) = 0;  // 145
  virtual com::HRESULT ControlZone(int16_t QMNetAddr, int16_t QMAddr, int16_t ZoneNo,
                                   int16_t AAction, int16_t AParam,
                                   com::VARIANT_BOOL* Result) = 0;  // 146
  // ControlQM differs from ControlZone and ControlReader: its AParam is int32 rather than int16,
  // and it takes no item number, only the two addresses.
  virtual com::HRESULT ControlQM(int16_t QMNetAddr, int16_t QMAddr, int16_t AAction, int32_t AParam,
                                 com::VARIANT_BOOL* Result) = 0;  // 147
  virtual com::HRESULT ClearAll() = 0;                            // 140
  virtual com::HRESULT ControlReader(int16_t QMNetAddr, int16_t QMAddr, int16_t ReaderNo,
                                     int16_t AAction, int16_t AParam,
                                     com::VARIANT_BOOL* Result) = 0;            // 148
  // The error set for one net comes back here as a signed 64-bit value, while the event callbacks
  // report ErrDevices as unsigned. Converting between the two keeps all 64 bits, but a value with
  // the top bit set reads as negative in this signed form.
  virtual com::HRESULT GetErrDevices(int16_t AQMNetAddr, int64_t* Result) = 0;  // 111
  virtual com::HRESULT SetIconToNormalState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevAddr,
                                            int16_t DevType) = 0;  // 141
  // PInitArray and InitArraySize form a pointer and length pair. StartDLInit2 adds an int16
  // AVersion before Result, StartQMComDLInit keeps this parameter list, and StartQMEDLInit swaps
  // the net address for ASubNetAddr and adds AInitDevType.
  virtual com::HRESULT StartDLInit(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                   int32_t InitArraySize, com::VARIANT_BOOL* Result) = 0;  // 149
  // Suspended is the last property of this generation and, like UseSites, takes two slots. New
  // members belong in a new derived generation, never inserted here, because callers compiled
  // against this layout would otherwise reach the wrong slots.
  virtual com::HRESULT get_Suspended(com::VARIANT_BOOL* Value) = 0;                        // 150
  virtual com::HRESULT put_Suspended(com::VARIANT_BOOL Value) = 0;                         // 150
};

// Second generation, 19 own slots from 56 to 74, so ITarvoSCA3 starts at slot 75.
// ChangeInpOutOptions2, ChangeReaders2, ChangeQMDevices2, ChangeDoors2 and GetDevState2 keep
// exactly the parameter types of their first-generation namesakes. The compiler therefore will not
// flag a call that lands on the older slot.
struct ITarvoSCA2 : ITarvoSCA {
  static constexpr com::IID kIid = {
      0x567B67EB,
      0xEA26,
      0x5DD1,
      {0xBB, 0x22, 0x97, 0xEA, 0xDF, 0x88, 0xD1, 0x40}};  // 567B67EB-EA26-5DD1-BB22-97EADF88D140

  virtual com::HRESULT ChangeOPSOptions(const void* pParts, int32_t APartCount, const void* pPCNs,
                                        int32_t APCNCount, const void* pIndModules,
                                        int32_t AIndModuleCount) = 0;  // 202
  virtual com::HRESULT ChangeInpOutOptions2(const void* pInputs, int32_t AInputCount,
                                            const void* pOuts, int32_t AOutCount,
                                            const void* pOutGroups,
                                            int32_t AOutGroupCount) = 0;                // 203
  virtual com::HRESULT ChangeReaders2(const void* pReaders, int32_t AReaderCount) = 0;  // 204
  virtual com::HRESULT ChangeQMDevices2(const void* pQMDevices, int32_t ACount) = 0;    // 205
  virtual com::HRESULT QueryZonesStates(int16_t AQMNetAddr) = 0;                        // 206
  virtual com::HRESULT SetEvents2(ITarvoEvents2* AEvents) = 0;                          // 207
  virtual com::HRESULT GetDevState2(int16_t AQMNetAddr, int16_t AQMAddr, int16_t AAddr,
                                    int16_t ADevType, int16_t* Result) = 0;  // 208
  virtual com::HRESULT ControlPart(int16_t AQMNetAddr, int16_t AQMAddr, int16_t APartAddr,
                                   int16_t AAction, com::VARIANT_BOOL* Result) = 0;        // 209
  virtual com::HRESULT get_QMNets2(IQMNets2** Value) = 0;                                  // 210
  virtual com::HRESULT StartQMESearch(uint16_t ASubNetNo, com::VARIANT_BOOL* Result) = 0;  // 211
  // ChangeQMESettings has the same parameter shape as ChangeNetSettings but ends with ASubNetNo
  // instead of QMNetAddr, and it returns no Result. QN_ChangeQMESettings in the fourth generation
  // puts an AQMNetAddr first and a VARIANT_BOOL Result last.
  virtual com::HRESULT ChangeQMESettings(uint64_t OldMAC, uint64_t MAC, uint32_t AIP,
                                         uint32_t ASubNetMask, uint32_t AGatewayAddr,
                                         int16_t ASubNetNo) = 0;  // 212
  // BaseUDPAddr is an unsigned 16-bit read-write property, getter then setter in two slots. It has
  // the same type as the AUDPAddr argument OnQMESearch delivers.
  virtual com::HRESULT get_BaseUDPAddr(uint16_t* Value) = 0;      // 213
  virtual com::HRESULT put_BaseUDPAddr(uint16_t Value) = 0;       // 213
  virtual com::HRESULT StartQMEDLInit(int16_t ASubNetAddr, int16_t AQMEAddr, const void* PInitArray,
                                      int32_t pInitArrSize, int16_t AInitDevType,
                                      com::VARIANT_BOOL* Result) = 0;             // 214
  virtual com::HRESULT ChangeDoors2(const void* pDoors, int32_t ADoorCount) = 0;  // 215
  // The callee hands back a pointer to a constant int32 array and writes its length to ACount. The
  // caller reads PVersions[0] through PVersions[*ACount - 1] and must not write through it. The
  // signature transfers no ownership and does not say how long the array stays valid.
  virtual com::HRESULT GetSupportedHWVersions(int16_t hwType, const int32_t** PVersions,
                                              int32_t* ACount) = 0;  // 216
  virtual com::HRESULT RollBackBuffer(int16_t AQMNetAddr, int16_t AQMAddr, com::DATE AStartDateTime,
                                      com::DATE AEndDateTime,
                                      com::VARIANT_BOOL* Result) = 0;  // 217
  virtual com::HRESULT StartQMComDLInit(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                        int32_t pInitArrSize,
                                        com::VARIANT_BOOL* Result) = 0;  // 218
  virtual com::HRESULT StartDLInit2(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                    int32_t InitArraySize, int16_t AVersion,
                                    com::VARIANT_BOOL* Result) = 0;  // 219
};

// Third generation. ChangeUpdates3, ChangeAL3, ChangeAddCardwithAL3 and ChangeDelCardWithAL3 each
// repeat their first-generation counterpart and append one int32 ACmdListID.
// ITarvoEvents3::OnNewCmdListStatus delivers an ACmdListID of the same type, which gives a caller
// a value to correlate with.
struct ITarvoSCA3 : ITarvoSCA2 {
  static constexpr com::IID kIid = {
      0xA55A7DB5,
      0xDBE5,
      0x56ED,
      {0xB4, 0xC6, 0x39, 0x0E, 0xB1, 0xB0, 0xA4, 0xB2}};  // A55A7DB5-DBE5-56ED-B4C6-390EB1B0A4B2

  virtual com::HRESULT ChangeUpdates3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                      int32_t TZItemCount, const void* pHolidays,
                                      int32_t HolidayCount, const void* pCards, int32_t CardCount,
                                      const void* pPersProfiles, int32_t PPItemCount,
                                      int32_t ACmdListID) = 0;  // 301
  virtual com::HRESULT ChangeAL3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                 int32_t TZItemCount, const void* pHolidays, int32_t HolidayCount,
                                 int32_t ACmdListID) = 0;  // 302
  virtual com::HRESULT ChangeAddCardwithAL3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                            int32_t TZItemCount, const void* pHolidays,
                                            int32_t HolidayCount, const void* pPersProfiles,
                                            int32_t PPItemCount, TCardData ACard,
                                            int32_t ACmdListID) = 0;  // 303
  virtual com::HRESULT ChangeDelCardWithAL3(const void* pAL, int32_t ALItemCount, const void* pTB,
                                            int32_t TZItemCount, const void* pHolidays,
                                            int32_t HolidayCount, const void* pPersProfiles,
                                            int32_t PPItemCount, uint64_t ACardNo,
                                            int32_t ACmdListID) = 0;                  // 304
  virtual com::HRESULT SetEvents3(ITarvoEvents3* AEvents) = 0;                        // 305
  virtual com::HRESULT ChangeQMDevices3(const void* pQMDevices, int32_t ACount) = 0;  // 306
  // ChangeUnloadedUpdates passes eight pointer/count pairs followed by the scalars AUpdHolidays,
  // ACmdListID and AChangeOptions. Each count again follows its own pointer, for example pTBDel
  // then TBDel_Count, so reordering the deletion pairs against the update pairs still compiles.
  virtual com::HRESULT ChangeUnloadedUpdates(
      const void* pALUpd, int32_t ALUpd_Count, const void* pALUpdwithAdd,
      int32_t ALUpdwithAdd_Count, const void* pTBUpd, int32_t TBUpd_Count, const void* pCardsUpd,
      int32_t CardsUpd_Count, const void* pPPUpd, int32_t PPUpd_Count, const void* pALDel,
      int32_t ALDel_Count, const void* pTBDel, int32_t TBDel_Count, const void* pCardsDel,
      int32_t CardsDel_Count, com::VARIANT_BOOL AUpdHolidays, int32_t ACmdListID,
      int16_t AChangeOptions) = 0;                                       // 307
  // InInitProcess is read-only, so it takes a single slot and has no setter.
  virtual com::HRESULT get_InInitProcess(com::VARIANT_BOOL* Value) = 0;  // 308
  virtual com::HRESULT get_QMNets3(IQMNets3** Value) = 0;                // 309
  // StartInit3 takes one 64-bit word each for HW, APB and Cards in that order, with no boolean
  // flags. A different selection per category is expressible here, whereas StartInit applies all
  // its flags to the one QMDevs word.
  virtual com::HRESULT StartInit3(int16_t QMNetAddr, uint64_t QMDevsHW, uint64_t QMDevsAPB,
                                  uint64_t QMDevsCards, com::VARIANT_BOOL FastInit,
                                  com::VARIANT_BOOL* Result) = 0;  // 310
  // StartNetInit3 lists APBDevices0 to APBDevices3, then CardDevices0 to CardDevices3, eight words
  // in all. StartNetInit6 appends HWDevices0 to HWDevices3 for twelve. All are uint64_t, so
  // passing groups out of order compiles silently.
  virtual com::HRESULT StartNetInit3(uint64_t APBDevices0, uint64_t APBDevices1,
                                     uint64_t APBDevices2, uint64_t APBDevices3,
                                     uint64_t CardDevices0, uint64_t CardDevices1,
                                     uint64_t CardDevices2, uint64_t CardDevices3,
                                     com::VARIANT_BOOL* Result) = 0;  // 311
};

// Fourth generation. The QN_ variants put an AQMNetAddr first and return a VARIANT_BOOL.
// StartQNSearchByIP and StartQMESearchByIP take a single AIP. The ByIP change methods insert an
// OldIP after the MAC pair and otherwise keep the earlier parameter order.
struct ITarvoSCA4 : ITarvoSCA3 {
  static constexpr com::IID kIid = {
      0x5944E910,
      0x2B25,
      0x5096,
      {0xA2, 0x51, 0x6D, 0x52, 0x3E, 0x27, 0xBD, 0xE1}};  // 5944E910-2B25-5096-A251-6D523E27BDE1

  virtual com::HRESULT QN_StartQMESearch(int16_t AQMNetAddr, int16_t ASubNetNo,
                                         com::VARIANT_BOOL* Result) = 0;  // 401
  // After the MAC pair the three uint32 values sit in the same order as in ChangeQMESettings,
  // whatever the fifth one is named. ASubNetNo follows them, and Result stays last as the out
  // parameter.
  virtual com::HRESULT QN_ChangeQMESettings(int16_t AQMNetAddr, uint64_t OldMAC, uint64_t MAC,
                                            uint32_t AIP, uint32_t ASubNetAddr,
                                            uint32_t AGatewayAddr, int16_t ASubNetNo,
                                            com::VARIANT_BOOL* Result) = 0;              // 402
  virtual com::HRESULT SetEvents4(ITarvoEvents4* AEvents) = 0;                           // 403
  virtual com::HRESULT get_PingTimeOut(uint32_t* Value) = 0;                             // 404
  virtual com::HRESULT put_PingTimeOut(uint32_t Value) = 0;                              // 404
  virtual com::HRESULT get_QMNets4(IQMNets4** Value) = 0;                                // 405
  virtual com::HRESULT StartQNSearchByIP(uint32_t AIP, com::VARIANT_BOOL* Result) = 0;   // 406
  virtual com::HRESULT StartQMESearchByIP(uint32_t AIP, com::VARIANT_BOOL* Result) = 0;  // 407
  // IPArray is untyped with ACount entries, and a single NewPass is passed once for the whole
  // list. UpdatePass, by contrast, takes only the new value.
  virtual com::HRESULT UpdatePass_IPList(const void* IPArray, int32_t ACount,
                                         uint64_t NewPass) = 0;  // 408
  virtual com::HRESULT ChangeNetSettingsByIP(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP,
                                             uint32_t AIP, uint32_t ASubNetMask,
                                             uint32_t AGatewayAddr, int16_t AQMNetAddr) = 0;  // 409
  virtual com::HRESULT ChangeQMESettingsByIP(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP,
                                             uint32_t AIP, uint32_t ASubNetMask,
                                             uint32_t AGatewayAddr, int16_t ASubNetNo) = 0;  // 410
};

// Fifth generation, adding a read-write int32 SrvID property in two slots. LoadDiffPersDB takes
// ten pointer/count pairs, ending with the holidays pair, then ACmdListID and AChangeOptions.
// LoadDiffPersDBAndOPSUsers repeats those ten pairs and inserts the OPS groups and users pairs
// before ACmdListID. The trailing scalars therefore move, and a call written for one method cannot
// be retargeted at the other by appending arguments.
struct ITarvoSCA5 : ITarvoSCA4 {
  static constexpr com::IID kIid = {
      0xEFA7ECD5,
      0x68B5,
      0x546F,
      {0xA7, 0xEB, 0x57, 0x03, 0x3A, 0x50, 0x0C, 0x65}};  // EFA7ECD5-68B5-546F-A7EB-57033A500C65

  virtual com::HRESULT get_SrvID(int32_t* Value) = 0;  // 503
  virtual com::HRESULT put_SrvID(int32_t Value) = 0;   // 503
  virtual com::HRESULT LoadDiffPersDB(
      const void* pAddALItems, int32_t AAddAlItemsCount, const void* pUpdALItems,
      int32_t AUpdALItemsCount, const void* pDelALItems, int32_t ADelALItemsCount,
      const void* pUpdTB, int32_t TZItemsCount, const void* pUpdCards, int32_t CardCount,
      const void* pUpdPersProfiles, int32_t PPItemCount, const void* pDelALs, int32_t ADelAlsCount,
      const void* pDelTimeBlocks, int32_t ADelTimeBlocksCount, const void* pDelCards,
      int32_t DelCardsCount, const void* pHolidays, int32_t HolidayCount, int32_t ACmdListID,
      int16_t AChangeOptions) = 0;  // 501
  // LoadOPSUsers takes the groups pair before the users pair. LoadOPSUsers2 in the sixth
  // generation has the identical signature in a separate slot.
  virtual com::HRESULT LoadOPSUsers(const void* pOPSGroups, int32_t AOPSGroupsCount,
                                    const void* pOPSUsers, int32_t AOPSUsersCount) = 0;  // 502
  virtual com::HRESULT LoadDiffPersDBAndOPSUsers(
      const void* pAddALItems, int32_t AAddAlItemsCount, const void* pUpdALItems,
      int32_t AUpdALItemsCount, const void* pDelALItems, int32_t ADelALItemsCount,
      const void* pUpdTB, int32_t TZItemsCount, const void* pUpdCards, int32_t CardCount,
      const void* pUpdPersProfiles, int32_t PPItemCount, const void* pDelALs, int32_t ADelAlsCount,
      const void* pDelTimeBlocks, int32_t ADelTimeBlocksCount, const void* pDelCards,
      int32_t DelCardsCount, const void* pHolidays, int32_t HolidayCount, const void* pOPSGroups,
      int32_t AOPSGroupsCount, const void* pOPSUsers, int32_t AOPSUsersCount, int32_t ACmdListID,
      int16_t AChangeOptions) = 0;  // 504
};

// Sixth generation. LoadDiffPersDBAndOPSUsers2 extends the fifth-generation list with four more
// pairs, pUDOPSGroups, pUpdOPSUsers, pDelOPSGroups and pDelOPSUsers. That makes sixteen pairs, 34
// parameters with the trailing ACmdListID and AChangeOptions.
struct ITarvoSCA6 : ITarvoSCA5 {
  static constexpr com::IID kIid = {
      0x79823E0A,
      0xA38B,
      0x5C47,
      {0xBF, 0x7D, 0x14, 0x90, 0xCC, 0x67, 0x01, 0xE6}};  // 79823E0A-A38B-5C47-BF7D-1490CC6701E6

  // LoadQNOPSSettings takes eight pointer/count pairs and, unlike the LoadDiffPersDB family, no
  // ACmdListID.
  virtual com::HRESULT LoadQNOPSSettings(
      const void* pQNParts, int32_t AQNPartsCount, const void* pQNControlReaders,
      int32_t AQNControlReadersCount, const void* pPartItems, int32_t APartItemsCount,
      const void* pPartGroupItems, int32_t APartGroupItemsCount, const void* pPCNs,
      int32_t APCNsCount, const void* pPCNItems, int32_t APCNItemsCount, const void* pIndDevs,
      int32_t AIndDevsCount, const void* pIndDevItems, int32_t AIndDevItemsCount) = 0;  // 601
  virtual com::HRESULT LoadOPSUsers2(const void* pOPSGroups, int32_t AOPSGroupsCount,
                                     const void* pOPSUsers, int32_t AOPSUsersCount) = 0;  // 602
  virtual com::HRESULT LoadDiffPersDBAndOPSUsers2(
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
      int16_t AChangeOptions) = 0;  // 603
  virtual com::HRESULT StartNetInit6(uint64_t APBDevices0, uint64_t APBDevices1,
                                     uint64_t APBDevices2, uint64_t APBDevices3,
                                     uint64_t CardDevices0, uint64_t CardDevices1,
                                     uint64_t CardDevices2, uint64_t CardDevices3,
                                     uint64_t HWDevices0, uint64_t HWDevices1, uint64_t HWDevices2,
                                     uint64_t HWDevices3, com::VARIANT_BOOL* Result) = 0;  // 604
  // ChangeOPSOptions2 keeps the parts and PCN pairs of ChangeOPSOptions and drops the pIndModules
  // pair.
  virtual com::HRESULT ChangeOPSOptions2(const void* pParts, int32_t APartCount, const void* pPCNs,
                                         int32_t APCNCount) = 0;  // 605
  // ChangeQMESettings2, QN_ChangeQMESettings2 and ChangeQMESettingsByIP2 each append an int16
  // AAddr to their earlier counterparts. In QN_ChangeQMESettings2 AAddr comes before Result,
  // because the out parameter stays last.
  virtual com::HRESULT ChangeQMESettings2(uint64_t OldMAC, uint64_t MAC, uint32_t AIP,
                                          uint32_t ASubNetMask, uint32_t AGatewayAddr,
                                          int16_t ASubNetNo, int16_t AAddr) = 0;  // 606
  virtual com::HRESULT QN_ChangeQMESettings2(int16_t AQMNetAddr, uint64_t OldMAC, uint64_t MAC,
                                             uint32_t AIP, uint32_t ASubNetAddr,
                                             uint32_t AGatewayAddr, int16_t ASubNetNo,
                                             int16_t AAddr, com::VARIANT_BOOL* Result) = 0;  // 607
  virtual com::HRESULT ChangeQMESettingsByIP2(uint64_t OldMAC, uint64_t MAC, uint32_t OldIP,
                                              uint32_t AIP, uint32_t ASubNetMask,
                                              uint32_t AGatewayAddr, int16_t ASubNetNo,
                                              int16_t AAddr) = 0;  // 608
  // StartSearchBySerialNo takes an int32 ASessionID. OnSerialSearchEvent in ITarvoEvents5 reports
  // a 64-bit SerialNo, the same type SetAddrBySerialNo takes as ASerialNo.
  virtual com::HRESULT StartSearchBySerialNo(int16_t AQMNetAddr, int32_t ASessionID,
                                             com::VARIANT_BOOL* Result) = 0;  // 609
  virtual com::HRESULT SetAddrBySerialNo(int16_t AQMNetAddr, uint64_t ASerialNo, int16_t AOldAddr,
                                         int16_t ANewAddr, com::VARIANT_BOOL* Result) = 0;  // 610
};

// Event sink: a client implements it and hands it to SetEvents, and the driver calls these slots.
// The implementation's vtable must follow this order exactly after IUnknown. All methods are pure
// virtual, so a sink of a later generation must implement every inherited callback as well. Under
// COM rules it should answer QueryInterface for each base IID too.
struct ITarvoEvents : com::IUnknown {
  static constexpr com::IID kIid = {
      0x14F6449E,
      0x4301,
      0x5B71,
      {0xBC, 0xEA, 0xE5, 0xD7, 0x88, 0xAF, 0x10, 0xF1}};  // 14F6449E-4301-5B71-BCEA-E5D788AF10F1

  // OnMessage orders the device coordinates DevType then DevAddr, the reverse of GetDevState and
  // ConfirmEvent. Forwarding them into those calls requires swapping the two. The time arrives as
  // six separate int16 fields rather than a DATE, and CardNo and PinCode are 64-bit.
  virtual com::HRESULT OnMessage(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType,
                                 int16_t DevAddr, int32_t MessageCode, uint64_t CardNo,
                                 uint64_t PinCode, int16_t Year, int16_t Month, int16_t Day,
                                 int16_t Hour, int16_t Min, int16_t Sec,
                                 com::VARIANT_BOOL IsOldEvent, int16_t DevState) = 0;  // 101
  // OnNewDevState keeps the DevType-before-DevAddr order. OnNewDevState2 in ITarvoEvents2 adds
  // ZoneState as a sixth argument in its own slot.
  virtual com::HRESULT OnNewDevState(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType,
                                     int16_t DevAddr, int16_t DevState) = 0;  // 102
  virtual com::HRESULT OnSearchEvent(int16_t QMNetAddr, int16_t QMAddr, com::VARIANT_BOOL Finded,
                                     int16_t VersionHi, int16_t VersionLo, int16_t QMVariant,
                                     int16_t XBVariant) = 0;  // 103
  // Pos and MaxPos are uint32. Before showing Pos as a share of MaxPos, check MaxPos for zero and
  // widen first, since Pos * 100 wraps in 32 bits once Pos exceeds 42949672. For example, Pos 30
  // of MaxPos 120 gives 25. ErrDevices is one 64-bit word here, while OnQNInitProgressEvent
  // reports four.
  virtual com::HRESULT OnInitProgressEvent(uint32_t Pos, uint32_t MaxPos, uint64_t ErrDevices,
                                           uint32_t ErrCount, com::VARIANT_BOOL Breaked,
                                           int16_t QMNetAddr) = 0;  // 104
  // ACnts is a TConfigCounters copied by value, the same record type IQMDevice returns from
  // get_PCConfigCounters and get_MaxConfigCounters.
  virtual com::HRESULT OnShowCounters(TConfigCounters ACnts, int16_t Addr,
                                      int16_t QMNetAddr) = 0;  // 105
  virtual com::HRESULT OnQNInitProgressEvent(uint32_t Pos, uint32_t MaxPos,
                                             com::VARIANT_BOOL ABreaked, uint64_t ErrDevices0,
                                             uint64_t ErrDevices1, uint64_t ErrDevices2,
                                             uint64_t ErrDevices3) = 0;  // 106
  // OnUDPSearch2 adds AQMNetHWType and OnUDPSearch4 further adds ClientIPAddr. Each sits in its
  // own slot, and a sink must implement all three even if it only acts on the newest.
  virtual com::HRESULT OnUDPSearch(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                   uint32_t GatewayAddr, int16_t QMNetAddr, int16_t VersionNo,
                                   com::VARIANT_BOOL AConnected) = 0;  // 107
};

struct ITarvoEvents2 : ITarvoEvents {
  static constexpr com::IID kIid = {
      0x0699E202,
      0x400F,
      0x5C49,
      {0xA1, 0x53, 0x53, 0x1E, 0x7B, 0xF1, 0xAF, 0xA3}};  // 0699E202-400F-5C49-A153-531E7BF1AFA3

  virtual com::HRESULT OnNewDevState2(int16_t QMNetAddr, int16_t QMAddr, int16_t DevType,
                                      int16_t DevAddr, int16_t DevState,
                                      int16_t ZoneState) = 0;  // 201
  // OnQMESearch carries twelve arguments. OnQMESearch4 appends ClientIPAddr and AConnected, and
  // OnQMESearch5 appends HWAddr after those. Version 5 drops the A prefix from some names but
  // keeps every position.
  virtual com::HRESULT OnQMESearch(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                   uint32_t GatewayAddr, uint16_t AUDPAddr, int16_t ASubNetNo,
                                   int16_t QMAddr, int16_t EVersion, int16_t QMVersion,
                                   int16_t QMVariant, int16_t XBVariant,
                                   int32_t AErrConfig) = 0;  // 202
  // OnSearchEvent2 repeats OnSearchEvent's seven arguments and appends the HWAddr and HWBAud
  // flags.
  virtual com::HRESULT OnSearchEvent2(int16_t QMNetAddr, int16_t QMAddr, com::VARIANT_BOOL Finded,
                                      int16_t VersionHi, int16_t VersionLo, int16_t QMVariant,
                                      int16_t XBVariant, com::VARIANT_BOOL HWAddr,
                                      com::VARIANT_BOOL HWBAud) = 0;  // 203
  virtual com::HRESULT OnUDPSearch2(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                    uint32_t GatewayAddr, int16_t QMNetAddr, int16_t VersionNo,
                                    com::VARIANT_BOOL AConnected, int16_t AQMNetHWType) = 0;  // 204
};

struct ITarvoEvents3 : ITarvoEvents2 {
  static constexpr com::IID kIid = {
      0x3EDA378A,
      0x0B51,
      0x5F7A,
      {0x92, 0x89, 0x7D, 0x1D, 0xEF, 0xA6, 0x7E, 0x04}};  // 3EDA378A-0B51-5F7A-9289-7D1DEFA67E04

  virtual com::HRESULT OnNewCmdListStatus(int32_t ACmdListID, int16_t ASstatus) = 0;  // 301
  virtual com::HRESULT OnNewQMInitErrStatus(int16_t AQMNetAddr, int16_t AQMAddr,
                                            int16_t AStatus) = 0;  // 302
  // OnInitProgressEvent3 repeats OnInitProgressEvent's six arguments and appends IsRepeatInit,
  // AInitOptions and two more 64-bit words, Ev_OKDevices and Ev_ErrDevices.
  virtual com::HRESULT OnInitProgressEvent3(uint32_t Pos, uint32_t MaxPos, uint64_t ErrDevices,
                                            uint32_t ErrCount, com::VARIANT_BOOL Breaked,
                                            int16_t QMNetAddr, com::VARIANT_BOOL IsRepeatInit,
                                            int16_t AInitOptions, uint64_t Ev_OKDevices,
                                            uint64_t Ev_ErrDevices) = 0;  // 303
};

struct ITarvoEvents4 : ITarvoEvents3 {
  static constexpr com::IID kIid = {
      0x705E6B99,
      0x9EA9,
      0x5DE6,
      {0xA3, 0xAF, 0x21, 0x7F, 0x74, 0x3C, 0x2C, 0x4C}};  // 705E6B99-9EA9-5DE6-A3AF-217F743C2C4C

  virtual com::HRESULT OnQMESearch4(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                    uint32_t GatewayAddr, uint16_t AUDPAddr, int16_t ASubNetNo,
                                    int16_t QMAddr, int16_t EVersion, int16_t QMVersion,
                                    int16_t QMVariant, int16_t XBVariant, int32_t AErrConfig,
                                    uint32_t ClientIPAddr,
                                    com::VARIANT_BOOL AConnected) = 0;  // 401
  virtual com::HRESULT OnUDPSearch4(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                    uint32_t GatewayAddr, int16_t QMNetAddr, int16_t VersionNo,
                                    com::VARIANT_BOOL AConnected, int16_t AQMNetHWType,
                                    uint32_t ClientIPAddr) = 0;  // 402
};

struct ITarvoEvents5 : ITarvoEvents4 {
  static constexpr com::IID kIid = {
      0x2305149E,
      0x24B6,
      0x5663,
      {0x87, 0xB9, 0x85, 0x9E, 0xEE, 0xA7, 0x75, 0x29}};  // 2305149E-24B6-5663-87B9-859EEEA77529

  virtual com::HRESULT OnQMESearch5(uint64_t MAC, uint32_t IP, uint32_t SubNetMask,
                                    uint32_t GatewayAddr, uint16_t UDPAddr, int16_t SubNetNo,
                                    int16_t QMAddr, int16_t EVersion, int16_t QMVersion,
                                    int16_t QMVariant, int16_t XBVariant, int32_t ErrConfig,
                                    uint32_t ClientIPAddr, com::VARIANT_BOOL Connected,
                                    com::VARIANT_BOOL HWAddr) = 0;  // 501
  // The int16 Pos and MaxPos here report progress within one search, and the 64-bit SerialNo can
  // be passed straight to SetAddrBySerialNo.
  virtual com::HRESULT OnSerialSearchEvent(int16_t AQMNetAddr, com::VARIANT_BOOL Finded,
                                           int16_t Pos, int16_t MaxPos, int16_t QMAddr,
                                           uint64_t SerialNo, int16_t VersionHi, int16_t VersionLo,
                                           int16_t DevType, int16_t DevType1, int16_t DevType2,
                                           int16_t HWStatus, uint64_t Reserved) = 0;  // 502
};

// Net collection. get_Items looks up by int32 position and get_ItemByAddr by int16 address; the
// two are separate lookups, and an address is not a position. The slot order here is Items,
// ItemByAddr, Count, AddWithNumber, whereas IQMDevices, IDoors and IReaders put Count second. The
// collections are not interchangeable at the binary level.
struct IQMNets : com::IUnknown {
  static constexpr com::IID kIid = {
      0x5D4D8D88,
      0x7082,
      0x5B06,
      {0xA8, 0xAB, 0xD9, 0x47, 0x3F, 0x74, 0x31, 0xEC}};  // 5D4D8D88-7082-5B06-A8AB-D9473F7431EC

  virtual com::HRESULT get_Items(int32_t Index, IQMNet** Value) = 0;      // 201
  virtual com::HRESULT get_ItemByAddr(int16_t Addr, IQMNet** Value) = 0;  // 202
  virtual com::HRESULT get_Count(int32_t* Value) = 0;                     // 203
  virtual com::HRESULT AddWithNumber(int16_t Addr, IQMNet** Result) = 0;  // 204
};

// Each later collection generation adds three slots returning the matching IQMNet generation. An
// IQMNets4 pointer still exposes all twelve lookup and add methods of the four generations.
struct IQMNets2 : IQMNets {
  static constexpr com::IID kIid = {
      0x5A74BF94,
      0xAC94,
      0x5D8E,
      {0x98, 0xF5, 0xED, 0x13, 0x50, 0x55, 0x85, 0x4C}};  // 5A74BF94-AC94-5D8E-98F5-ED135055854C

  virtual com::HRESULT get_Items2(int32_t Index, IQMNet2** Value) = 0;      // 205
  virtual com::HRESULT get_ItemByAddr2(int16_t Addr, IQMNet2** Value) = 0;  // 206
  virtual com::HRESULT AddWithNumber2(int16_t Addr, IQMNet2** Result) = 0;  // 207
};

struct IQMNets3 : IQMNets2 {
  static constexpr com::IID kIid = {
      0x1B0C5034,
      0x164B,
      0x5AD0,
      {0xAC, 0x1B, 0x90, 0x55, 0x00, 0xB0, 0x15, 0xB4}};  // 1B0C5034-164B-5AD0-AC1B-905500B015B4

  virtual com::HRESULT get_Items3(int32_t Index, IQMNet3** Value) = 0;      // 301
  virtual com::HRESULT get_ItemByAddr3(int16_t Addr, IQMNet3** Value) = 0;  // 302
  virtual com::HRESULT AddWithNumber3(int16_t Addr, IQMNet3** Result) = 0;  // 303
};

struct IQMNets4 : IQMNets3 {
  static constexpr com::IID kIid = {
      0xCA3D72BF,
      0xB9AA,
      0x5E4E,
      {0x84, 0xF1, 0x88, 0x93, 0x09, 0xD3, 0x2A, 0xFF}};  // CA3D72BF-B9AA-5E4E-84F1-889309D32AFF

  virtual com::HRESULT get_Items4(int32_t Index, IQMNet4** Value) = 0;      // 401
  virtual com::HRESULT get_ItemByAddr4(int16_t Addr, IQMNet4** Value) = 0;  // 402
  virtual com::HRESULT AddWithNumber4(int16_t Addr, IQMNet4** Result) = 0;  // 403
};

// Per-net settings. Read-only properties such as Online and MAC take one slot each and read-write
// properties take two, giving 49 own slots, so IQMNet2 starts at slot 52. Ids do not show
// generation or order: 205 belongs to IQMNet2's IsQMESubNet, and ids drop from 215 back to 101 at
// CheckAPBFault.
struct IQMNet : com::IUnknown {
  static constexpr com::IID kIid = {
      0x1CE0729E,
      0x8FEA,
      0x5CFB,
      {0x95, 0x83, 0x76, 0xA1, 0x52, 0xC1, 0x16, 0x7F}};  // 1CE0729E-8FEA-5CFB-9583-76A152C1167F

  virtual com::HRESULT get_QMDevices(IQMDevices** Value) = 0;            // 201
  virtual com::HRESULT get_Addr(int16_t* Value) = 0;                     // 202
  virtual com::HRESULT put_Addr(int16_t Value) = 0;                      // 202
  virtual com::HRESULT get_IsQMNet(com::VARIANT_BOOL* Value) = 0;        // 203
  virtual com::HRESULT put_IsQMNet(com::VARIANT_BOOL Value) = 0;         // 203
  virtual com::HRESULT get_Online(com::VARIANT_BOOL* Value) = 0;         // 204
  virtual com::HRESULT get_Multimaster(com::VARIANT_BOOL* Value) = 0;    // 206
  virtual com::HRESULT put_Multimaster(com::VARIANT_BOOL Value) = 0;     // 206
  virtual com::HRESULT get_BaudRate(uint32_t* Value) = 0;                // 207
  virtual com::HRESULT put_BaudRate(uint32_t Value) = 0;                 // 207
  virtual com::HRESULT get_PortNo(int16_t* Value) = 0;                   // 211
  virtual com::HRESULT put_PortNo(int16_t Value) = 0;                    // 211
  // There is no put_MAC, and MAC values are instead passed to ChangeNetSettings and its related
  // calls.
  virtual com::HRESULT get_MAC(uint64_t* Value) = 0;                     // 212
  virtual com::HRESULT get_IP(uint32_t* Value) = 0;                      // 213
  virtual com::HRESULT put_IP(uint32_t Value) = 0;                       // 213
  virtual com::HRESULT get_SubNetMask(uint32_t* Value) = 0;              // 214
  virtual com::HRESULT put_SubNetMask(uint32_t Value) = 0;               // 214
  virtual com::HRESULT get_Gateway(uint32_t* Value) = 0;                 // 215
  virtual com::HRESULT put_Gateway(uint32_t Value) = 0;                  // 215
  // From CheckAPBFault to TCPTmOut, 15 properties with ids 101 to 115 are all read-write, so they
  // fill 30 slots, getter before setter each time.
  virtual com::HRESULT get_CheckAPBFault(com::VARIANT_BOOL* Value) = 0;  // 101
  virtual com::HRESULT put_CheckAPBFault(com::VARIANT_BOOL Value) = 0;   // 101
  virtual com::HRESULT get_DelayTime(int16_t* Value) = 0;                // 102
  virtual com::HRESULT put_DelayTime(int16_t Value) = 0;                 // 102
  virtual com::HRESULT get_Timeout(int16_t* Value) = 0;                  // 103
  virtual com::HRESULT put_Timeout(int16_t Value) = 0;                   // 103
  virtual com::HRESULT get_MaxErrCount(int16_t* Value) = 0;              // 104
  virtual com::HRESULT put_MaxErrCount(int16_t Value) = 0;               // 104
  virtual com::HRESULT get_MaxSendCount(int16_t* Value) = 0;             // 105
  virtual com::HRESULT put_MaxSendCount(int16_t Value) = 0;              // 105
  virtual com::HRESULT get_PauseBeforeSending(int16_t* Value) = 0;       // 106
  virtual com::HRESULT put_PauseBeforeSending(int16_t Value) = 0;        // 106
  virtual com::HRESULT get_SendUDPMode(int16_t* Value) = 0;              // 107
  virtual com::HRESULT put_SendUDPMode(int16_t Value) = 0;               // 107
  virtual com::HRESULT get_CardSize(int16_t* Value) = 0;                 // 108
  virtual com::HRESULT put_CardSize(int16_t Value) = 0;                  // 108
  virtual com::HRESULT get_MaxErrCount485(int16_t* Value) = 0;           // 109
  virtual com::HRESULT put_MaxErrCount485(int16_t Value) = 0;            // 109
  virtual com::HRESULT get_DelayBeforeSending485(int16_t* Value) = 0;    // 110
  virtual com::HRESULT put_DelayBeforeSending485(int16_t Value) = 0;     // 110
  virtual com::HRESULT get_TimeOutInterval485(int16_t* Value) = 0;       // 111
  virtual com::HRESULT put_TimeOutInterval485(int16_t Value) = 0;        // 111
  virtual com::HRESULT get_TimeOutTotal485(int16_t* Value) = 0;          // 112
  virtual com::HRESULT put_TimeOutTotal485(int16_t Value) = 0;           // 112
  virtual com::HRESULT get_VersionNo(int16_t* Value) = 0;                // 113
  virtual com::HRESULT put_VersionNo(int16_t Value) = 0;                 // 113
  virtual com::HRESULT get_AckMode(com::VARIANT_BOOL* Value) = 0;        // 114
  virtual com::HRESULT put_AckMode(com::VARIANT_BOOL Value) = 0;         // 114
  virtual com::HRESULT get_TCPTmOut(int16_t* Value) = 0;                 // 115
  virtual com::HRESULT put_TCPTmOut(int16_t Value) = 0;                  // 115
};

struct IQMNet2 : IQMNet {
  static constexpr com::IID kIid = {
      0x1C62C566,
      0x6779,
      0x5439,
      {0xBB, 0x9F, 0xE2, 0xB2, 0x40, 0x60, 0x8C, 0x1F}};  // 1C62C566-6779-5439-BB9F-E2B240608C1F

  virtual com::HRESULT get_IsQMESubNet(com::VARIANT_BOOL* Value) = 0;                    // 205
  virtual com::HRESULT put_IsQMESubNet(com::VARIANT_BOOL Value) = 0;                     // 205
  virtual com::HRESULT get_SubNetNo(int16_t* Value) = 0;                                 // 209
  virtual com::HRESULT put_SubNetNo(int16_t Value) = 0;                                  // 209
  virtual com::HRESULT get_UsingMasterQMNet(int16_t* Value) = 0;                         // 208
  virtual com::HRESULT put_UsingMasterQMNet(int16_t Value) = 0;                          // 208
  virtual com::HRESULT get_MasterQMNetAddr(int16_t* Value) = 0;                          // 210
  virtual com::HRESULT put_MasterQMNetAddr(int16_t Value) = 0;                           // 210
  virtual com::HRESULT get_qmeDelayTime(int16_t* Value) = 0;                             // 216
  virtual com::HRESULT put_qmeDelayTime(int16_t Value) = 0;                              // 216
  virtual com::HRESULT get_qmeTmOutTime(int16_t* Value) = 0;                             // 217
  virtual com::HRESULT put_qmeTmOutTime(int16_t Value) = 0;                              // 217
  virtual com::HRESULT get_qmeMaxErrCount(int16_t* Value) = 0;                           // 218
  virtual com::HRESULT put_qmeMaxErrCount(int16_t Value) = 0;                            // 218
  virtual com::HRESULT get_qmeMaxSendCount(int16_t* Value) = 0;                          // 219
  virtual com::HRESULT put_qmeMaxSendCount(int16_t Value) = 0;                           // 219
  virtual com::HRESULT get_qmePauseBeforeSending(int16_t* Value) = 0;                    // 220
  virtual com::HRESULT put_qmePauseBeforeSending(int16_t Value) = 0;                     // 220
  virtual com::HRESULT get_qmeSendUDPMode(int16_t* Value) = 0;                           // 221
  virtual com::HRESULT put_qmeSendUDPMode(int16_t Value) = 0;                            // 221
  virtual com::HRESULT get_UseMultiCUEvents(com::VARIANT_BOOL* Value) = 0;               // 222
  virtual com::HRESULT put_UseMultiCUEvents(com::VARIANT_BOOL Value) = 0;                // 222
  virtual com::HRESULT get_EnhancedAPB(com::VARIANT_BOOL* Value) = 0;                    // 223
  virtual com::HRESULT put_EnhancedAPB(com::VARIANT_BOOL Value) = 0;                     // 223
  // THWQMDeviceOpt is filled through the out pointer for the device at QMAddr. Get_QN_MMOnline
  // writes four signed 64-bit words and Get_QME_MMOnline a single word for one QMAddr.
  virtual com::HRESULT HWQMDeviceOptByAddr(int16_t QMAddr, THWQMDeviceOpt* Result) = 0;  // 224
  virtual com::HRESULT Get_QN_MMOnline(int64_t* AQNOnline0, int64_t* AQNOnline1,
                                       int64_t* AQNOnline2, int64_t* AQNOnline3) = 0;  // 225
  virtual com::HRESULT Get_QME_MMOnline(int16_t QMAddr, int64_t* Result) = 0;          // 226
};

struct IQMNet3 : IQMNet2 {
  static constexpr com::IID kIid = {
      0xBA3C25DB,
      0x4341,
      0x5DCF,
      {0x8B, 0x71, 0xFC, 0xED, 0xA6, 0x03, 0xAC, 0x3D}};  // BA3C25DB-4341-5DCF-8B71-FCEDA603AC3D

  virtual com::HRESULT get_Enabled(com::VARIANT_BOOL* Value) = 0;  // 301
  virtual com::HRESULT put_Enabled(com::VARIANT_BOOL Value) = 0;   // 301
  virtual com::HRESULT get_VXProtocol(int16_t* Value) = 0;         // 302
  virtual com::HRESULT put_VXProtocol(int16_t Value) = 0;          // 302
};

struct IQMNet4 : IQMNet3 {
  static constexpr com::IID kIid = {
      0xCE20D91D,
      0x2A0B,
      0x5E7A,
      {0xA0, 0xA1, 0xAA, 0x80, 0xFA, 0xBF, 0x8C, 0x99}};  // CE20D91D-2A0B-5E7A-A0A1-AA80FABF8C99

  virtual com::HRESULT get_TCPOfflineTimeOut(uint32_t* Value) = 0;  // 401
  virtual com::HRESULT put_TCPOfflineTimeOut(uint32_t Value) = 0;   // 401
  virtual com::HRESULT get_UDPAnswerTimeOut(uint32_t* Value) = 0;   // 402
  virtual com::HRESULT put_UDPAnswerTimeOut(uint32_t Value) = 0;    // 402
};

// IQMNet6 derives straight from IQMNet4, so its two slots follow IQMNet4's directly. IQMNets4's
// getters return IQMNet4 at most, so reaching IQMNet6 takes a QueryInterface with IID_IQMNet6.
struct IQMNet6 : IQMNet4 {
  static constexpr com::IID kIid = {
      0xF3BD858F,
      0xBD6C,
      0x52C5,
      {0x8F, 0x43, 0x07, 0x6E, 0xE9, 0x50, 0x79, 0x6D}};  // F3BD858F-BD6C-52C5-8F43-076EE950796D

  virtual com::HRESULT get_InitErrstatus(int16_t* Value) = 0;  // 501
  virtual com::HRESULT put_InitErrstatus(int16_t Value) = 0;   // 501
};

struct IQMDevices : com::IUnknown {
  static constexpr com::IID kIid = {
      0x40141D1D,
      0xFF5A,
      0x5899,
      {0xBF, 0x55, 0x8D, 0xDC, 0xE8, 0x25, 0x1D, 0x92}};  // 40141D1D-FF5A-5899-BF55-8DDCE8251D92

  virtual com::HRESULT get_Items(int32_t Index, IQMDevice** Value) = 0;      // 201
  virtual com::HRESULT get_Count(int32_t* Value) = 0;                        // 202
  virtual com::HRESULT get_ItemByAddr(int16_t Addr, IQMDevice** Value) = 0;  // 203
};

// Every device member is a getter, so each takes one slot. Record-typed values such as
// TQMDeviceOpt and TConfigCounters are copied into caller storage through the out pointer.
// IQMDevice3 derives directly from this interface.
struct IQMDevice : com::IUnknown {
  static constexpr com::IID kIid = {
      0xFF66B662,
      0xD4F3,
      0x5010,
      {0xBF, 0x8B, 0x05, 0x83, 0xB8, 0x08, 0xE6, 0x87}};  // FF66B662-D4F3-5010-BF8B-0583B808E687

  virtual com::HRESULT get_Online(com::VARIANT_BOOL* Value) = 0;           // 202
  virtual com::HRESULT get_Doors(IDoors** Value) = 0;                      // 204
  virtual com::HRESULT get_Readers(IReaders** Value) = 0;                  // 205
  virtual com::HRESULT get_HasInitErr(com::VARIANT_BOOL* Value) = 0;       // 105
  virtual com::HRESULT get_PCConfigCounters(TConfigCounters* Value) = 0;   // 108
  virtual com::HRESULT get_MaxConfigCounters(TConfigCounters* Value) = 0;  // 109
  virtual com::HRESULT get_APBErr(com::VARIANT_BOOL* Value) = 0;           // 111
  virtual com::HRESULT get_Opt(TQMDeviceOpt* Value) = 0;                   // 101
  virtual com::HRESULT get_Addr(int16_t* Value) = 0;                       // 102
  virtual com::HRESULT get_OvflBlockNumber(com::VARIANT_BOOL* Value) = 0;  // 103
  virtual com::HRESULT get_OvflALNumber(com::VARIANT_BOOL* Value) = 0;     // 104
  virtual com::HRESULT get_OvflXB(com::VARIANT_BOOL* Value) = 0;           // 106
};

struct IQMDevice3 : IQMDevice {
  static constexpr com::IID kIid = {
      0x6E60289A,
      0x8347,
      0x5BB1,
      {0x8F, 0x14, 0x2A, 0x59, 0xAC, 0x14, 0x41, 0x6F}};  // 6E60289A-8347-5BB1-8F14-2A59AC14416F

  virtual com::HRESULT get_InitErrstatus(int16_t* Value) = 0;      // 201
  virtual com::HRESULT get_Enabled(com::VARIANT_BOOL* Value) = 0;  // 203
};

struct IDoors : com::IUnknown {
  static constexpr com::IID kIid = {
      0x3AAA18B2,
      0xE149,
      0x56F3,
      {0xA1, 0xC0, 0x74, 0x80, 0x9D, 0xE4, 0xA5, 0x42}};  // 3AAA18B2-E149-56F3-A1C0-74809DE4A542

  virtual com::HRESULT get_Items(int32_t Index, IDoor** Value) = 0;      // 201
  virtual com::HRESULT get_Count(int32_t* Value) = 0;                    // 202
  virtual com::HRESULT get_ItemByAddr(int16_t Addr, IDoor** Value) = 0;  // 203
};

// A door exposes only one read-only record, TDoorOpt, copied out through the pointer; IReader does
// the same with TReaderOpt.
struct IDoor : com::IUnknown {
  static constexpr com::IID kIid = {
      0x824634B8,
      0x3022,
      0x52E7,
      {0xAA, 0x51, 0xF4, 0x04, 0x1E, 0x33, 0xEC, 0x40}};  // 824634B8-3022-52E7-AA51-F4041E33EC40

  virtual com::HRESULT get_Opt(TDoorOpt* Value) = 0;  // 101
};

struct IReaders : com::IUnknown {
  static constexpr com::IID kIid = {
      0x9047EA7B,
      0x6D52,
      0x52E4,
      {0xA8, 0x55, 0x7E, 0xB8, 0x43, 0x6C, 0x64, 0x9B}};  // 9047EA7B-6D52-52E4-A855-7EB8436C649B

  virtual com::HRESULT get_Items(int32_t Index, IReader** Value) = 0;      // 201
  virtual com::HRESULT get_Count(int32_t* Value) = 0;                      // 202
  virtual com::HRESULT get_ItemByAddr(int16_t Addr, IReader** Value) = 0;  // 203
};

struct IReader : com::IUnknown {
  static constexpr com::IID kIid = {
      0x7F9DD8A4,
      0x5C75,
      0x5024,
      {0xB3, 0x07, 0xC7, 0x90, 0x63, 0xDB, 0xD6, 0x2B}};  // 7F9DD8A4-5C75-5024-B307-C79063DBD62B

  virtual com::HRESULT get_Opt(TReaderOpt* Value) = 0;  // 101
};

// These aliases bind references to the static constexpr kIid members. Since C++17 those members
// are implicitly inline, so IID_ITarvoSCA and ITarvoSCA::kIid denote the same object in every
// translation unit, equal in value and address.
inline constexpr const com::IID& IID_ITarvoSCA = ITarvoSCA::kIid;
inline constexpr const com::IID& IID_ITarvoSCA2 = ITarvoSCA2::kIid;
inline constexpr const com::IID& IID_ITarvoSCA3 = ITarvoSCA3::kIid;
inline constexpr const com::IID& IID_ITarvoSCA4 = ITarvoSCA4::kIid;
inline constexpr const com::IID& IID_ITarvoSCA5 = ITarvoSCA5::kIid;
inline constexpr const com::IID& IID_ITarvoSCA6 = ITarvoSCA6::kIid;
inline constexpr const com::IID& IID_ITarvoEvents = ITarvoEvents::kIid;
inline constexpr const com::IID& IID_ITarvoEvents2 = ITarvoEvents2::kIid;
inline constexpr const com::IID& IID_ITarvoEvents3 = ITarvoEvents3::kIid;
inline constexpr const com::IID& IID_ITarvoEvents4 = ITarvoEvents4::kIid;
inline constexpr const com::IID& IID_ITarvoEvents5 = ITarvoEvents5::kIid;
inline constexpr const com::IID& IID_IQMNets = IQMNets::kIid;
inline constexpr const com::IID& IID_IQMNets2 = IQMNets2::kIid;
inline constexpr const com::IID& IID_IQMNets3 = IQMNets3::kIid;
inline constexpr const com::IID& IID_IQMNets4 = IQMNets4::kIid;
inline constexpr const com::IID& IID_IQMNet = IQMNet::kIid;
inline constexpr const com::IID& IID_IQMNet2 = IQMNet2::kIid;
inline constexpr const com::IID& IID_IQMNet3 = IQMNet3::kIid;
inline constexpr const com::IID& IID_IQMNet4 = IQMNet4::kIid;
inline constexpr const com::IID& IID_IQMNet6 = IQMNet6::kIid;
inline constexpr const com::IID& IID_IQMDevices = IQMDevices::kIid;
inline constexpr const com::IID& IID_IQMDevice = IQMDevice::kIid;
inline constexpr const com::IID& IID_IQMDevice3 = IQMDevice3::kIid;
inline constexpr const com::IID& IID_IDoors = IDoors::kIid;
inline constexpr const com::IID& IID_IDoor = IDoor::kIid;
inline constexpr const com::IID& IID_IReaders = IReaders::kIid;
inline constexpr const com::IID& IID_IReader = IReader::kIid;

// Classes: all six create the same driver object, which answers for every
// generation of ITarvoSCA.
inline constexpr com::CLSID CLSID_TarvoSCA = {
    0x48EC991F,
    0x8D50,
    0x5201,
    {0xB2, 0xB0, 0xC9, 0x89, 0x22, 0xEA, 0x54, 0xD7}};  // 48EC991F-8D50-5201-B2B0-C98922EA54D7
inline constexpr com::CLSID CLSID_TarvoSCA2 = {
    0x25B7AC57,
    0xE9A7,
    0x548C,
    {0xBE, 0x68, 0xEF, 0x17, 0x69, 0x28, 0x41, 0xDD}};  // 25B7AC57-E9A7-548C-BE68-EF17692841DD
inline constexpr com::CLSID CLSID_TarvoSCA3 = {
    0xF2655999,
    0xC858,
    0x5429,
    {0x9B, 0x18, 0x6D, 0x45, 0xAD, 0xD4, 0x0A, 0x79}};  // F2655999-C858-5429-9B18-6D45ADD40A79
inline constexpr com::CLSID CLSID_TarvoSCA4 = {
    0x2096C007,
    0x2410,
    0x5C4A,
    {0xA5, 0xBC, 0x2A, 0x3D, 0x21, 0x16, 0x81, 0x6C}};  // 2096C007-2410-5C4A-A5BC-2A3D2116816C
inline constexpr com::CLSID CLSID_TarvoSCA5 = {
    0xEC097286,
    0xC8CC,
    0x50F1,
    {0x8F, 0x7C, 0xAF, 0x29, 0xA3, 0xC5, 0x09, 0xB6}};  // EC097286-C8CC-50F1-8F7C-AF29A3C509B6
inline constexpr com::CLSID CLSID_TarvoSCA6 = {
    0x8CEDA505,
    0x2C33,
    0x52AD,
    {0xA4, 0x3E, 0x42, 0x06, 0xF0, 0x61, 0x02, 0xB5}};  // 8CEDA505-2C33-52AD-A43E-4206F06102B5
// The library identifier is typed com::GUID rather than com::CLSID because it names the type
// library as a whole, not a creatable class.
inline constexpr com::GUID LIBID_Kavrin = {
    0x327631C8,
    0x493B,
    0x5BCA,
    {0xA2, 0x66, 0x47, 0xA1, 0xE5, 0x5A, 0xFA, 0x44}};  // 327631C8-493B-5BCA-A266-47A1E55AFA44

}  // namespace kavrin
