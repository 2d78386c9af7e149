/*
 * Every enumeration here is an unscoped enum over int32_t whose enumerators come from expanding
 * its member-list macro with KAVRIN_ENUM_MEMBER, so each X(member, value) becomes "member =
 * value,". enum_names.h expands the same lists again through KAVRIN_ENUMERATIONS. It pastes each
 * enumeration name onto KAVRIN_MEMBERS_ to build one constexpr EnumMember table per type, so the
 * enum and its name table share a single source. Because the enums are unscoped, all member names
 * sit directly in namespace kavrin and must be unique across enumerations, not just within one.
 * Values may have gaps and need not ascend; name lookups are linear scans returning the first
 * match.
 */
#pragma once
// Kavrin type library: enumerations.
// Generated once from the interface tables; edit by hand from now on, keeping
// the layouts and slot order unchanged.
//
// Each enumeration is declared from its member list, KAVRIN_MEMBERS_<name>(X),
// which applies X(member, value) to every member in declaration order; the
// name tables (enum_names.h) are built from the same lists, so a member added
// here has its name everywhere. KAVRIN_ENUMERATIONS(X) applies X(name,
// prefix) to every enumeration, with the prefix its member names share.

#include <cstdint>

namespace kavrin {

// Codes travel as 32-bit values (16-bit where a member declares int16) and are
// open-ended: treat every value outside these lists as possible.

#define KAVRIN_ENUM_MEMBER(member, value) member = value,

// Values run 0 through 19 without gaps, in ascending order; with the prefix "tp" (two characters)
// the short name of tpGrande4, value 3, is "Grande4".
#define KAVRIN_MEMBERS_QMTypes(X) \
  X(tpGrande, 0)                  \
  X(tpMedio, 1)                   \
  X(tpBasso, 2)                   \
  X(tpGrande4, 3)                 \
  X(tpIOQM, 4)                    \
  X(tpPiccolo, 5)                 \
  X(tpUnknown, 6)                 \
  X(tpQMKA, 7)                    \
  X(tpRX, 8)                      \
  X(tpTP1, 9)                     \
  X(tpKA2, 10)                    \
  X(tpTQV, 11)                    \
  X(tpTP2, 12)                    \
  X(tpVX800, 13)                  \
  X(tpVX400, 14)                  \
  X(tpUnknown2, 15)               \
  X(tpVX200, 16)                  \
  X(tpZR2, 17)                    \
  X(tpZR4, 18)                    \
  X(tpZR6, 19)
// The comma left after the last KAVRIN_ENUM_MEMBER expansion is legal in an enumerator list, so
// members can be appended or removed without touching punctuation.
enum QMTypes : int32_t { KAVRIN_MEMBERS_QMTypes(KAVRIN_ENUM_MEMBER) };

// These member names share no prefix, so KAVRIN_ENUMERATIONS gives XBTypes "" and
// ShortMemberName(XB8) returns the full "XB8". The digits in a name are not its value: XB8 is 2
// and XB128 is 5.
#define KAVRIN_MEMBERS_XBTypes(X) \
  X(XB0, 0)                       \
  X(XB2, 1)                       \
  X(XB8, 2)                       \
  X(XB32, 3)                      \
  X(XB64, 4)                      \
  X(XB128, 5)
enum XBTypes : int32_t { KAVRIN_MEMBERS_XBTypes(KAVRIN_ENUM_MEMBER) };

// Declaration order differs from value order here: tpPart (13) follows tpTurnstation (22), and
// tpAlarmZone (6) comes after it. MembersOf<SubdevTypes>() keeps this order rather than sorting.
// The values 1, 2, 7–9, 11, 14–18, 20 and 23–26 have no member, so MemberName returns an empty
// view for them.
#define KAVRIN_MEMBERS_SubdevTypes(X) \
  X(tpGroup, 0)                       \
  X(tpDoor, 3)                        \
  X(tpGate, 4)                        \
  X(tpCU, 5)                          \
  X(tpOut, 10)                        \
  X(tpZone, 12)                       \
  X(tpReader, 19)                     \
  X(tpTurnstation, 22)                \
  X(tpPart, 13)                       \
  X(tpAlarmZone, 6)                   \
  X(tp24hAlarmZone, 21)               \
  X(tpPartGroup, 27)
// The int32_t base matches EnumMember::value, so the static_cast<int32_t> comparison in MemberName
// loses nothing for any member listed here.
enum SubdevTypes : int32_t { KAVRIN_MEMBERS_SubdevTypes(KAVRIN_ENUM_MEMBER) };

// There are 48 contiguous states, 0 through 47. The prefix "pst" is three characters, so
// ShortMemberName(pstAlarmOutLimit) yields "AlarmOutLimit".
#define KAVRIN_MEMBERS_IconStates(X) \
  X(pstNotInfo, 0)                   \
  X(pstNormal, 1)                    \
  X(pstNot, 2)                       \
  X(pstNotActive, 3)                 \
  X(pstAlarm, 4)                     \
  X(pstTrouble, 5)                   \
  X(pstAlarmIn, 6)                   \
  X(pstAlarmOut, 7)                  \
  X(pstAlarmInLimit, 8)              \
  X(pstAlarmOutLimit, 9)             \
  X(pstCrack, 10)                    \
  X(pstCrackLimit, 11)               \
  X(pstIn, 12)                       \
  X(pstInLimit, 13)                  \
  X(pstNormLimit, 14)                \
  X(pstNotLimit, 15)                 \
  X(pstNotLockLimit, 16)             \
  X(pstOpen, 17)                     \
  X(pstOpened, 18)                   \
  X(pstOpenLimit, 19)                \
  X(pstOut, 20)                      \
  X(pstOutLimit, 21)                 \
  X(pstTroubleClose, 22)             \
  X(pstTroubleCloseLimit, 23)        \
  X(pstTroubleOpen, 24)              \
  X(pstTroubleOpenLimit, 25)         \
  X(pstAlarmOpenHalf, 26)            \
  X(pstAlarmOpenHalfLimit, 27)       \
  X(pstAlarmNotLock, 28)             \
  X(pstOpenHalf, 29)                 \
  X(pstOpenHalfLimit, 30)            \
  X(pstOn, 31)                       \
  X(pstOff, 32)                      \
  X(pstNotReady, 33)                 \
  X(pstActive, 34)                   \
  X(pstLock, 35)                     \
  X(pstNotLock, 36)                  \
  X(pstInForce, 37)                  \
  X(pstOutForce, 38)                 \
  X(pstAlarmTrouble, 39)             \
  X(pstEntry, 40)                    \
  X(pstRecord, 41)                   \
  X(pstLockedNormal, 42)             \
  X(pstNormalLocked, 43)             \
  X(pstOpenNormal, 44)               \
  X(pstNormalOpen, 45)               \
  X(pstOpenLocked, 46)               \
  X(pstLockedOpen, 47)
enum IconStates : int32_t { KAVRIN_MEMBERS_IconStates(KAVRIN_ENUM_MEMBER) };

// The action enumerations that follow start at 0 and share the prefix "tarvo_cc_". ShortMemberName
// strips it by length, nine characters, so tarvo_cc_DrConfirm (4) becomes "DrConfirm".
#define KAVRIN_MEMBERS_DoorActions(X) \
  X(tarvo_cc_DrOpen, 0)               \
  X(tarvo_cc_DrLock, 1)               \
  X(tarvo_cc_DrNormal, 2)             \
  X(tarvo_cc_DrUnlock, 3)             \
  X(tarvo_cc_DrConfirm, 4)            \
  X(tarvo_cc_DrDeny, 5)
enum DoorActions : int32_t { KAVRIN_MEMBERS_DoorActions(KAVRIN_ENUM_MEMBER) };

// Members keep their own infix (Ts here, Dr and Gt alongside). All of them live unscoped in
// namespace kavrin, so reusing a name such as tarvo_cc_DrOpen in this list would not compile.
#define KAVRIN_MEMBERS_TurnActions(X) \
  X(tarvo_cc_TsOpenInp, 0)            \
  X(tarvo_cc_TsLockInp, 1)            \
  X(tarvo_cc_TsNormalInp, 2)          \
  X(tarvo_cc_TsUnlockInp, 3)          \
  X(tarvo_cc_TsOpenOut, 4)            \
  X(tarvo_cc_TsLockOut, 5)            \
  X(tarvo_cc_TsNormalOut, 6)          \
  X(tarvo_cc_TsUnlockOut, 7)          \
  X(tarvo_cc_TsLockAll, 8)            \
  X(tarvo_cc_TsNormalAll, 9)          \
  X(tarvo_cc_TsUnlockAll, 10)         \
  X(tarvo_cc_TsConfirm, 11)           \
  X(tarvo_cc_TsDeny, 12)
enum TurnActions : int32_t { KAVRIN_MEMBERS_TurnActions(KAVRIN_ENUM_MEMBER) };

// Value 3 is skipped: tarvo_cc_GtNormal is 2 and tarvo_cc_GtClose is 4.
// MemberName(static_cast<GateActions>(3)) is therefore empty, and a received 3 has to be handled
// as an unlisted code.
#define KAVRIN_MEMBERS_GateActions(X) \
  X(tarvo_cc_GtOpen, 0)               \
  X(tarvo_cc_GtLock, 1)               \
  X(tarvo_cc_GtNormal, 2)             \
  X(tarvo_cc_GtClose, 4)              \
  X(tarvo_cc_GtStop, 5)               \
  X(tarvo_cc_GtConfirm, 6)            \
  X(tarvo_cc_GtDeny, 7)
enum GateActions : int32_t { KAVRIN_MEMBERS_GateActions(KAVRIN_ENUM_MEMBER) };

// MemberNamed<ZoneActions>("tarvo_cc_InpOnGuard") yields 1. The short form "InpOnGuard" yields
// nullopt, because MemberNamed compares only full declared names.
#define KAVRIN_MEMBERS_ZoneActions(X) \
  X(tarvo_cc_InpOffGuard, 0)          \
  X(tarvo_cc_InpOnGuard, 1)
enum ZoneActions : int32_t { KAVRIN_MEMBERS_ZoneActions(KAVRIN_ENUM_MEMBER) };

#define KAVRIN_MEMBERS_OutActions(X) \
  X(tarvo_cc_OutOff, 0)              \
  X(tarvo_cc_OutFormulaOn, 1)        \
  X(tarvo_cc_OutOn, 2)               \
  X(tarvo_cc_OutInvert, 3)
enum OutActions : int32_t { KAVRIN_MEMBERS_OutActions(KAVRIN_ENUM_MEMBER) };

// Values run 0 through 6 without gaps; tarvo_cc_ResetPersCounterAccLev (6) shortens to
// "ResetPersCounterAccLev".
#define KAVRIN_MEMBERS_QMActions(X) \
  X(tarvo_cc_PanReset, 0)           \
  X(tarvo_cc_PanAPBReset, 1)        \
  X(tarvo_cc_PanClear, 2)           \
  X(tarvo_cc_SetBaud, 3)            \
  X(tarvo_cc_ResetState, 4)         \
  X(tarvo_cc_ResetPersCounter, 5)   \
  X(tarvo_cc_ResetPersCounterAccLev, 6)
enum QMActions : int32_t { KAVRIN_MEMBERS_QMActions(KAVRIN_ENUM_MEMBER) };

#define KAVRIN_MEMBERS_RdrActions(X) \
  X(tarvo_cc_RdrLock, 0)             \
  X(tarvo_cc_RdrNorm, 1)             \
  X(tarvo_cc_RdrRestrict, 2)         \
  X(tarvo_cc_RdrUnRestrict, 3)
enum RdrActions : int32_t { KAVRIN_MEMBERS_RdrActions(KAVRIN_ENUM_MEMBER) };

// Event enumerations start at 1, not 0: OutEvents covers 1–3. Value 0 has no name, and
// ShortMemberName returns an empty view for it rather than any default.
#define KAVRIN_MEMBERS_OutEvents(X) \
  X(tarvo_msg_OutOn, 1)             \
  X(tarvo_msg_OutOff, 2)            \
  X(tarvo_msg_OutTimerOff, 3)
enum OutEvents : int32_t { KAVRIN_MEMBERS_OutEvents(KAVRIN_ENUM_MEMBER) };

// Values skip 18 and 30–31: tarvo_msg_LFUnActive is 17, tarvo_msg_ExtEvent is 19,
// tarvo_msg_PanOvfCardTmCount is 29 and tarvo_msg_InitDevice is 32. Looking up a value absent from
// the list scans all 59 entries before returning empty.
#define KAVRIN_MEMBERS_QMEvents(X)      \
  X(tarvo_msg_PanPowerOff, 1)           \
  X(tarvo_msg_PanPowerOn, 2)            \
  X(tarvo_msg_PanResetCfg, 3)           \
  X(tarvo_msg_PanDBDestroy, 4)          \
  X(tarvo_msg_PanSwReset, 5)            \
  X(tarvo_msg_PanHwReset, 6)            \
  X(tarvo_msg_PanGuardTimer, 7)         \
  X(tarvo_msg_PanCaseBreak, 8)          \
  X(tarvo_msg_PanCaseRest, 9)           \
  X(tarvo_msg_PanDisconnect, 10)        \
  X(tarvo_msg_PanConnect, 11)           \
  X(tarvo_msg_PanPowerFail, 12)         \
  X(tarvo_msg_PanPowerRest, 13)         \
  X(tarvo_msg_TmZoneActive, 14)         \
  X(tarvo_msg_TmZoneUnActive, 15)       \
  X(tarvo_msg_LFActive, 16)             \
  X(tarvo_msg_LFUnActive, 17)           \
  X(tarvo_msg_ExtEvent, 19)             \
  X(tarvo_msg_CounterEQ, 20)            \
  X(tarvo_msg_CounterEQAfterInc, 21)    \
  X(tarvo_msg_CounterEQAfterDec, 22)    \
  X(tarvo_msg_ResetAPB, 23)             \
  X(tarvo_msg_PanOvfTZItemCount, 24)    \
  X(tarvo_msg_PanOvfBlockNumber, 25)    \
  X(tarvo_msg_PanOvfALItemCount, 26)    \
  X(tarvo_msg_PanOvfALNumber, 27)       \
  X(tarvo_msg_PanOvfCardCount, 28)      \
  X(tarvo_msg_PanOvfCardTmCount, 29)    \
  X(tarvo_msg_InitDevice, 32)           \
  X(tarvo_msg_EnableMultimaster, 33)    \
  X(tarvo_msg_DisableMultimaster, 34)   \
  X(tarvo_msg_EnableUDP, 35)            \
  X(tarvo_msg_DisableUDP, 36)           \
  X(tarvo_msg_PanBatteryLow, 37)        \
  X(tarvo_msg_PanBatteryOK, 38)         \
  X(tarvo_msg_RestoreBufferOK, 39)      \
  X(tarvo_msg_RestoreBufferPartial, 40) \
  X(tarvo_msg_notQM_IP_Connect, 41)     \
  X(tarvo_msg_QM_IP_Connect, 42)        \
  X(tarvo_msg_notXB, 43)                \
  X(tarvo_msg_EnableUDP_VX, 44)         \
  X(tarvo_msg_DisableUDP_VX, 45)        \
  X(tarvo_msg_InitCardFinishedOK, 46)   \
  X(tarvo_msg_InitCardFinishedErr, 47)  \
  X(tarvo_msg_InitAPBFinishedOK, 48)    \
  X(tarvo_msg_InitAPBFinishedErr, 49)   \
  X(tarvo_msg_InitHWFinishedOK, 50)     \
  X(tarvo_msg_InitHWFinishedErr, 51)    \
  X(tarvo_msg_DisableMon, 52)           \
  X(tarvo_msg_EnableMon, 53)            \
  X(tarvo_msg_SyncDT, 54)               \
  X(tarvo_msg_ComPortUnavailable, 55)   \
  X(tarvo_msg_ComPortConnect, 56)       \
  X(tarvo_msg_ComPortDisconnect, 57)    \
  X(tarvo_msg_PanNotEnoughR, 58)        \
  X(tarvo_msg_PanAccessPermitted, 59)   \
  X(tarvo_msg_PanOnGuard, 60)           \
  X(tarvo_msg_PanOffGuard, 61)          \
  X(tarvo_msg_PanAccessPermittedWEB, 62)
enum QMEvents : int32_t { KAVRIN_MEMBERS_QMEvents(KAVRIN_ENUM_MEMBER) };

// Member stems repeat across enumerations: this list has tarvo_msg_InpOnGuard and ZoneActions has
// tarvo_cc_InpOnGuard. The prefixes keep the declared names distinct, but both short names are
// "InpOnGuard", so a short name alone does not identify its enumeration or value.
#define KAVRIN_MEMBERS_ZoneEvents(X)     \
  X(tarvo_msg_InpBreak, 1)               \
  X(tarvo_msg_InpKZ, 2)                  \
  X(tarvo_msg_InpNorm, 3)                \
  X(tarvo_msg_InpNotReady, 4)            \
  X(tarvo_msg_InpOnGuard, 5)             \
  X(tarvo_msg_InpTrouble, 6)             \
  X(tarvo_msg_InpRetention, 7)           \
  X(tarvo_msg_InpGuardFault, 8)          \
  X(tarvo_msg_InpUnguard, 9)             \
  X(tarvo_msg_InpFault, 10)              \
  X(tarvo_msg_InpDelayGuard, 11)         \
  X(tarvo_msg_InpDelayGuardNotReady, 12) \
  X(tarvo_msg_InpAlarmDelay, 13)
enum ZoneEvents : int32_t { KAVRIN_MEMBERS_ZoneEvents(KAVRIN_ENUM_MEMBER) };

// This list has 120 members with gaps at 84–98, 100–114 and 125–129. For example,
// tarvo_msg_DrInArmPINCard1 is 83 and tarvo_msg_DrOutArmPINCard1 is 99. MemberName for a value
// inside a gap returns an empty view.
#define KAVRIN_MEMBERS_DoorEvents(X)        \
  X(tarvo_msg_DrEntrance, 1)                \
  X(tarvo_msg_DrCompultIn, 2)               \
  X(tarvo_msg_DrOut, 3)                     \
  X(tarvo_msg_DrCompultOut, 4)              \
  X(tarvo_msg_DrNotLocked, 5)               \
  X(tarvo_msg_DrBreak, 6)                   \
  X(tarvo_msg_DrRetention, 7)               \
  X(tarvo_msg_DrClose, 8)                   \
  X(tarvo_msg_DrOpen, 9)                    \
  X(tarvo_msg_DrKZ, 10)                     \
  X(tarvo_msg_DrContBreak, 11)              \
  X(tarvo_msg_DrInALViolate, 12)            \
  X(tarvo_msg_DrInNoRights, 13)             \
  X(tarvo_msg_DrInTZViolate, 14)            \
  X(tarvo_msg_DrInCardViolate, 15)          \
  X(tarvo_msg_DrInPinUnknown, 16)           \
  X(tarvo_msg_DrInAccConstr, 17)            \
  X(tarvo_msg_DrInLockViolate, 18)          \
  X(tarvo_msg_DrInPinViolate, 19)           \
  X(tarvo_msg_DrInNotEnoughR, 20)           \
  X(tarvo_msg_DrIn2ndCardViol, 21)          \
  X(tarvo_msg_DrIn3rdCardViol, 22)          \
  X(tarvo_msg_DrInAnyViolate, 23)           \
  X(tarvo_msg_DrIn1stCard, 24)              \
  X(tarvo_msg_DrIn2ndCard, 25)              \
  X(tarvo_msg_DrIn3rdCard, 26)              \
  X(tarvo_msg_DrInAct1, 27)                 \
  X(tarvo_msg_DrInAct2, 28)                 \
  X(tarvo_msg_DrInAct3, 29)                 \
  X(tarvo_msg_DrInOnGuard, 30)              \
  X(tarvo_msg_DrInOffGuard, 31)             \
  X(tarvo_msg_DrInKnob, 32)                 \
  X(tarvo_msg_DrInKnobOut, 33)              \
  X(tarvo_msg_DrOutALViolate, 34)           \
  X(tarvo_msg_DrOutNoRights, 35)            \
  X(tarvo_msg_DrOutTZViolate, 36)           \
  X(tarvo_msg_DrOutCardViolate, 37)         \
  X(tarvo_msg_DrOutPinUnknown, 38)          \
  X(tarvo_msg_DrOutAccConstr, 39)           \
  X(tarvo_msg_DrOutLockViolate, 40)         \
  X(tarvo_msg_DrOutPinViolate, 41)          \
  X(tarvo_msg_DrOutNotEnoughR, 42)          \
  X(tarvo_msg_DrOut2ndCardViol, 43)         \
  X(tarvo_msg_DrOut3rdCardViol, 44)         \
  X(tarvo_msg_DrOutAnyViolate, 45)          \
  X(tarvo_msg_DrOut1stCard, 46)             \
  X(tarvo_msg_DrOut2ndCard, 47)             \
  X(tarvo_msg_DrOut3rdCard, 48)             \
  X(tarvo_msg_DrOutAct1, 49)                \
  X(tarvo_msg_DrOutAct2, 50)                \
  X(tarvo_msg_DrOutAct3, 51)                \
  X(tarvo_msg_DrOutOnGuard, 52)             \
  X(tarvo_msg_DrOutOffGuard, 53)            \
  X(tarvo_msg_DrOutKnob, 54)                \
  X(tarvo_msg_DrOutKnobOut, 55)             \
  X(tarvo_msg_DrInAllowAccess, 56)          \
  X(tarvo_msg_DrOutAllowAccess, 57)         \
  X(tarvo_msg_DrInCAllowAccess, 58)         \
  X(tarvo_msg_DrOutCAllowAccess, 59)        \
  X(tarvo_msg_DrInConfirmReq, 60)           \
  X(tarvo_msg_DrOutConfirmReq, 61)          \
  X(tarvo_msg_DrInConfirmed, 62)            \
  X(tarvo_msg_DrOutConfirmed, 63)           \
  X(tarvo_msg_DrInRejected, 64)             \
  X(tarvo_msg_DrOutRejected, 65)            \
  X(tarvo_msg_DrInConfirmReset, 66)         \
  X(tarvo_msg_DrOutConfirmReset, 67)        \
  X(tarvo_msg_DrLockIn, 68)                 \
  X(tarvo_msg_DrUnlockIn, 69)               \
  X(tarvo_msg_DrNormalIn, 70)               \
  X(tarvo_msg_DrLockOut, 71)                \
  X(tarvo_msg_DrUnlockOut, 72)              \
  X(tarvo_msg_DrNormalOut, 73)              \
  X(tarvo_msg_DrContFault, 74)              \
  X(tarvo_msg_DrInCardConfirm, 75)          \
  X(tarvo_msg_DrOutCardConfirm, 76)         \
  X(tarvo_msg_DrGateUnClosed, 77)           \
  X(tarvo_msg_DrOpenGate, 78)               \
  X(tarvo_msg_DrCloseGate, 79)              \
  X(tarvo_msg_DrStopGate, 80)               \
  X(tarvo_msg_DrInArmPIN, 81)               \
  X(tarvo_msg_DrOutArmPIN, 82)              \
  X(tarvo_msg_DrInArmPINCard1, 83)          \
  X(tarvo_msg_DrOutArmPINCard1, 99)         \
  X(tarvo_msg_DrInAccIlockCard, 115)        \
  X(tarvo_msg_DrOutAccIlockCard, 116)       \
  X(tarvo_msg_DrInAnyIlockCard, 117)        \
  X(tarvo_msg_DrOutAnyIlockCard, 118)       \
  X(tarvo_msg_DrEntranceWithTZViol, 119)    \
  X(tarvo_msg_DrOutWithTZViol, 120)         \
  X(tarvo_msg_DrEntranceWithALViol, 121)    \
  X(tarvo_msg_DrOutWithALViol, 122)         \
  X(tarvo_msg_DrInAcclev, 123)              \
  X(tarvo_msg_DrOutAcclev, 124)             \
  X(tarvo_msg_DrOnGuard, 130)               \
  X(tarvo_msg_DrUnGuard, 131)               \
  X(tarvo_msg_DrGuardFault, 132)            \
  X(tarvo_msg_DrDelayGuard, 133)            \
  X(tarvo_msg_DrAlarmDelay, 134)            \
  X(tarvo_msg_DrAlarm, 135)                 \
  X(tarvo_msg_DrFirstEntrance, 136)         \
  X(tarvo_msg_DrLastExit, 137)              \
  X(tarvo_msg_DrFirstEntranceAccLev, 138)   \
  X(tarvo_msg_DrLastExitAccLev, 139)        \
  X(tarvo_msg_DrChangeCounter, 140)         \
  X(tarvo_msg_DrChangeCounterAccLev, 141)   \
  X(tarvo_msg_DrInCardRetention, 142)       \
  X(tarvo_msg_DrOutCardRetention, 143)      \
  X(tarvo_msg_DrInCardBreakRetention, 144)  \
  X(tarvo_msg_DrOutCardBreakRetention, 145) \
  X(tarvo_msg_DrNoEntrance, 146)            \
  X(tarvo_msg_DrNoOut, 147)                 \
  X(tarvo_msg_DrAccessPermittedIn, 148)     \
  X(tarvo_msg_DrAccessPermittedOut, 149)    \
  X(tarvo_msg_DrAccessPermittedWEBIn, 150)  \
  X(tarvo_msg_DrAccessPermittedWEBOut, 151) \
  X(tarvo_msg_DrReaderConnectedIn, 152)     \
  X(tarvo_msg_DrReaderConnectedOut, 153)    \
  X(tarvo_msg_DrReaderDisconnectedIn, 154)  \
  X(tarvo_msg_DrReaderDisconnectedOut, 155)
// MemberName over DoorEvents is a linear scan of up to 120 entries. It is evaluated at compile
// time in constant expressions and costs that many comparisons per call at run time.
enum DoorEvents : int32_t { KAVRIN_MEMBERS_DoorEvents(KAVRIN_ENUM_MEMBER) };

// The values start at 1. The prefix "dtim" has four characters, so ShortMemberName(dtimPCN) is
// "PCN".
#define KAVRIN_MEMBERS_IndDevTypes(X) \
  X(dtimZone, 1)                      \
  X(dtimPCN, 2)                       \
  X(dtimDoor, 3)                      \
  X(dtimPart, 4)
enum IndDevTypes : int32_t { KAVRIN_MEMBERS_IndDevTypes(KAVRIN_ENUM_MEMBER) };

// Values run 1 through 18 without gaps. The prefix "tarvo_msg_" is ten characters, so
// tarvo_msg_PartOnGuardPartial (8) becomes "PartOnGuardPartial".
#define KAVRIN_MEMBERS_PartEvents(X)  \
  X(tarvo_msg_PartOnGuard, 1)         \
  X(tarvo_msg_PartOffGuard, 2)        \
  X(tarvo_msg_PartGuardFault, 3)      \
  X(tarvo_msg_PartDelayGuard, 4)      \
  X(tarvo_msg_PartAlarmDelay, 5)      \
  X(tarvo_msg_PartAlarm, 6)           \
  X(tarvo_msg_PartTrouble, 7)         \
  X(tarvo_msg_PartOnGuardPartial, 8)  \
  X(tarvo_msg_PartControlArm, 9)      \
  X(tarvo_msg_PartControlDisarm, 10)  \
  X(tarvo_msg_PartGuardTrouble, 11)   \
  X(tarvo_msg_PartUnguardTrouble, 12) \
  X(tarvo_msg_PartUnreachable, 13)    \
  X(tarvo_msg_PartNoArmRight, 14)     \
  X(tarvo_msg_PartNoDisarmRight, 15)  \
  X(tarvo_msg_PartOnGuardUser, 16)    \
  X(tarvo_msg_PartOffGuardUser, 17)   \
  X(tarvo_msg_PartGuardFaultUser, 18)
enum PartEvents : int32_t { KAVRIN_MEMBERS_PartEvents(KAVRIN_ENUM_MEMBER) };

// PartActions and ZoneActions both use 0 and 1 under the same prefix, but they are distinct types.
// EnumNames is specialized per type, so MemberName(tarvo_cc_PartOnGuard) searches only this list
// and returns its name.
#define KAVRIN_MEMBERS_PartActions(X) \
  X(tarvo_cc_PartOffGuard, 0)         \
  X(tarvo_cc_PartOnGuard, 1)
enum PartActions : int32_t { KAVRIN_MEMBERS_PartActions(KAVRIN_ENUM_MEMBER) };

// Short names keep the spelling of the declared names; tarvo_zt_Perimetr (1) shortens to
// "Perimetr".
#define KAVRIN_MEMBERS_ZoneTypes(X) \
  X(tarvo_zt_Common, 0)             \
  X(tarvo_zt_Perimetr, 1)           \
  X(tarvo_zt_Entrance, 2)           \
  X(tarvo_zt_Volume, 3)             \
  X(tarvo_zt_24Hour, 4)
enum ZoneTypes : int32_t { KAVRIN_MEMBERS_ZoneTypes(KAVRIN_ENUM_MEMBER) };

// Values run 0 through 4; the prefix "tarvo_rm_" has nine characters, so tarvo_rm_SndGreenRed (3)
// becomes "SndGreenRed".
#define KAVRIN_MEMBERS_RdrIndMode(X) \
  X(tarvo_rm_None, 0)                \
  X(tarvo_rm_Snd, 1)                 \
  X(tarvo_rm_SndGreen, 2)            \
  X(tarvo_rm_SndGreenRed, 3)         \
  X(tarvo_rm_PartState, 4)
enum RdrIndMode : int32_t { KAVRIN_MEMBERS_RdrIndMode(KAVRIN_ENUM_MEMBER) };

// The prefix "zs" has two characters, so zsArmDelayNotReady (5) shortens to "ArmDelayNotReady".
#define KAVRIN_MEMBERS_TarvoZoneStates(X) \
  X(zsNotActive, 0)                       \
  X(zsDisarmed, 1)                        \
  X(zsNoReady, 2)                         \
  X(zsArmed, 3)                           \
  X(zsArmDelayReady, 4)                   \
  X(zsArmDelayNotReady, 5)                \
  X(zsAlarmDelay, 6)                      \
  X(zsAlarm, 7)
enum TarvoZoneStates : int32_t { KAVRIN_MEMBERS_TarvoZoneStates(KAVRIN_ENUM_MEMBER) };

// Values run 0 through 5 under the prefix "cpr"; cprAlarmPulse (4) shortens to "AlarmPulse".
#define KAVRIN_MEMBERS_TarvoControlPrograms(X) \
  X(cprNone, 0)                                \
  X(cprLamp, 1)                                \
  X(cprPCN, 2)                                 \
  X(cprAlarmEn, 3)                             \
  X(cprAlarmPulse, 4)                          \
  X(cprFireLamp, 5)
enum TarvoControlPrograms : int32_t { KAVRIN_MEMBERS_TarvoControlPrograms(KAVRIN_ENUM_MEMBER) };

// The enumeration name contains an underscore, and KAVRIN_MEMBERS_HW_Type is reached by token
// pasting, so the macro must be spelled exactly this way. The prefix "hwt_" is four characters, so
// hwt_QMKA (5) becomes "QMKA".
#define KAVRIN_MEMBERS_HW_Type(X) \
  X(hwt_QM, 0)                    \
  X(hwt_SX, 1)                    \
  X(hwt_IO, 2)                    \
  X(hwt_NET, 3)                   \
  X(hwt_IP, 4)                    \
  X(hwt_QMKA, 5)                  \
  X(hwt_RX, 6)
enum HW_Type : int32_t { KAVRIN_MEMBERS_HW_Type(KAVRIN_ENUM_MEMBER) };

// Values run 0 through 3; with the prefix "im", imW3150Plus (2) shortens to "W3150Plus".
#define KAVRIN_MEMBERS_QMNet_NM_Type(X) \
  X(imUnknown, 0)                       \
  X(imW3150, 1)                         \
  X(imW3150Plus, 2)                     \
  X(imW5100, 3)
enum QMNet_NM_Type : int32_t { KAVRIN_MEMBERS_QMNet_NM_Type(KAVRIN_ENUM_MEMBER) };

// Values run 0 through 6 under the prefix "cmdlist_" (eight characters), so cmdlist_FinishedOK (6)
// becomes "FinishedOK".
#define KAVRIN_MEMBERS_CmdListStates(X) \
  X(cmdlist_NotStarted, 0)              \
  X(cmdlist_Started, 1)                 \
  X(cmdlist_StartedErr, 2)              \
  X(cmdlist_Suspended, 3)               \
  X(cmdlist_SuspendErr, 4)              \
  X(cmdlist_FinishedErr, 5)             \
  X(cmdlist_FinishedOK, 6)
enum CmdListStates : int32_t { KAVRIN_MEMBERS_CmdListStates(KAVRIN_ENUM_MEMBER) };

// The prefix "vxp" has three characters, so vxpQNUDP (2) shortens to "QNUDP".
#define KAVRIN_MEMBERS_VXProtocolTypes(X) \
  X(vxpUDP, 0)                            \
  X(vxpTCP, 1)                            \
  X(vxpQNUDP, 2)
enum VXProtocolTypes : int32_t { KAVRIN_MEMBERS_VXProtocolTypes(KAVRIN_ENUM_MEMBER) };

// Like XBTypes, this list has prefix "": XM803 is 3, and its short name is the full "XM803".
#define KAVRIN_MEMBERS_XMemTypes(X) \
  X(XM800, 0)                       \
  X(XM801, 1)                       \
  X(XM802, 2)                       \
  X(XM803, 3)                       \
  X(XM804, 4)
enum XMemTypes : int32_t { KAVRIN_MEMBERS_XMemTypes(KAVRIN_ENUM_MEMBER) };

#undef KAVRIN_ENUM_MEMBER

// Each enumeration must appear here exactly once, spelled as in its KAVRIN_MEMBERS_ macro, because
// enum_names.h specializes EnumNames from this list. A missing entry leaves EnumNames incomplete
// for that type, so MemberName on it fails to compile. A repeated entry defines the specialization
// twice. The prefix must begin every member name of its enumeration, because ShortMemberName drops
// prefix.size() characters without checking.
#define KAVRIN_ENUMERATIONS(X)   \
  X(QMTypes, "tp")               \
  X(XBTypes, "")                 \
  X(SubdevTypes, "tp")           \
  X(IconStates, "pst")           \
  X(DoorActions, "tarvo_cc_")    \
  X(TurnActions, "tarvo_cc_")    \
  X(GateActions, "tarvo_cc_")    \
  X(ZoneActions, "tarvo_cc_")    \
  X(OutActions, "tarvo_cc_")     \
  X(QMActions, "tarvo_cc_")      \
  X(RdrActions, "tarvo_cc_")     \
  X(OutEvents, "tarvo_msg_")     \
  X(QMEvents, "tarvo_msg_")      \
  X(ZoneEvents, "tarvo_msg_")    \
  X(DoorEvents, "tarvo_msg_")    \
  X(IndDevTypes, "dtim")         \
  X(PartEvents, "tarvo_msg_")    \
  X(PartActions, "tarvo_cc_")    \
  X(ZoneTypes, "tarvo_zt_")      \
  X(RdrIndMode, "tarvo_rm_")     \
  X(TarvoZoneStates, "zs")       \
  X(TarvoControlPrograms, "cpr") \
  X(HW_Type, "hwt_")             \
  X(QMNet_NM_Type, "im")         \
  X(CmdListStates, "cmdlist_")   \
  X(VXProtocolTypes, "vxp")      \
  X(XMemTypes, "")

}  // namespace kavrin
