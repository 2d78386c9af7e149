// Readable names of the driver's event codes, device types and icon states
// for kavrinctl's listing of callbacks (from the type library's
// enumerations).

#include "event_names.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "kavrin/enums.h"

namespace kavrinctl {
namespace {

using Entry = std::pair<int32_t, const char*>;

template <size_t N>
const char* Find(const Entry (&table)[N], int32_t value) {
  const auto found = std::find_if(std::begin(table), std::end(table),
                                  [&](const Entry& e) { return e.first == value; });
  return found == std::end(table) ? nullptr : found->second;
}

const Entry kQMEvents[] = {
    {1, "PanPowerOff"},
    {2, "PanPowerOn"},
    {3, "PanResetCfg"},
    {4, "PanDBDestroy"},
    {5, "PanSwReset"},
    {6, "PanHwReset"},
    {7, "PanGuardTimer"},
    {8, "PanCaseBreak"},
    {9, "PanCaseRest"},
    {10, "PanDisconnect"},
    {11, "PanConnect"},
    {12, "PanPowerFail"},
    {13, "PanPowerRest"},
    {14, "TmZoneActive"},
    {15, "TmZoneUnActive"},
    {16, "LFActive"},
    {17, "LFUnActive"},
    {19, "ExtEvent"},
    {20, "CounterEQ"},
    {21, "CounterEQAfterInc"},
    {22, "CounterEQAfterDec"},
    {23, "ResetAPB"},
    {24, "PanOvfTZItemCount"},
    {25, "PanOvfBlockNumber"},
    {26, "PanOvfALItemCount"},
    {27, "PanOvfALNumber"},
    {28, "PanOvfCardCount"},
    {29, "PanOvfCardTmCount"},
    {32, "InitDevice"},
    {33, "EnableMultimaster"},
    {34, "DisableMultimaster"},
    {35, "EnableUDP"},
    {36, "DisableUDP"},
    {37, "PanBatteryLow"},
    {38, "PanBatteryOK"},
    {39, "RestoreBufferOK"},
    {40, "RestoreBufferPartial"},
    {41, "notQM_IP_Connect"},
    {42, "QM_IP_Connect"},
    {43, "notXB"},
    {44, "EnableUDP_VX"},
    {45, "DisableUDP_VX"},
    {46, "InitCardFinishedOK"},
    {47, "InitCardFinishedErr"},
    {48, "InitAPBFinishedOK"},
    {49, "InitAPBFinishedErr"},
    {50, "InitHWFinishedOK"},
    {51, "InitHWFinishedErr"},
    {52, "DisableMon"},
    {53, "EnableMon"},
    {54, "SyncDT"},
    {55, "ComPortUnavailable"},
    {56, "ComPortConnect"},
    {57, "ComPortDisconnect"},
    {58, "PanNotEnoughR"},
    {59, "PanAccessPermitted"},
    {60, "PanOnGuard"},
    {61, "PanOffGuard"},
    {62, "PanAccessPermittedWEB"},
};

const Entry kDoorEvents[] = {
    {1, "DrEntrance"},
    {2, "DrCompultIn"},
    {3, "DrOut"},
    {4, "DrCompultOut"},
    {5, "DrNotLocked"},
    {6, "DrBreak"},
    {7, "DrRetention"},
    {8, "DrClose"},
    {9, "DrOpen"},
    {10, "DrKZ"},
    {11, "DrContBreak"},
    {12, "DrInALViolate"},
    {13, "DrInNoRights"},
    {14, "DrInTZViolate"},
    {15, "DrInCardViolate"},
    {16, "DrInPinUnknown"},
    {17, "DrInAccConstr"},
    {18, "DrInLockViolate"},
    {19, "DrInPinViolate"},
    {20, "DrInNotEnoughR"},
    {21, "DrIn2ndCardViol"},
    {22, "DrIn3rdCardViol"},
    {23, "DrInAnyViolate"},
    {24, "DrIn1stCard"},
    {25, "DrIn2ndCard"},
    {26, "DrIn3rdCard"},
    {27, "DrInAct1"},
    {28, "DrInAct2"},
    {29, "DrInAct3"},
    {30, "DrInOnGuard"},
    {31, "DrInOffGuard"},
    {32, "DrInKnob"},
    {33, "DrInKnobOut"},
    {34, "DrOutALViolate"},
    {35, "DrOutNoRights"},
    {36, "DrOutTZViolate"},
    {37, "DrOutCardViolate"},
    {38, "DrOutPinUnknown"},
    {39, "DrOutAccConstr"},
    {40, "DrOutLockViolate"},
    {41, "DrOutPinViolate"},
    {42, "DrOutNotEnoughR"},
    {43, "DrOut2ndCardViol"},
    {44, "DrOut3rdCardViol"},
    {45, "DrOutAnyViolate"},
    {46, "DrOut1stCard"},
    {47, "DrOut2ndCard"},
    {48, "DrOut3rdCard"},
    {49, "DrOutAct1"},
    {50, "DrOutAct2"},
    {51, "DrOutAct3"},
    {52, "DrOutOnGuard"},
    {53, "DrOutOffGuard"},
    {54, "DrOutKnob"},
    {55, "DrOutKnobOut"},
    {56, "DrInAllowAccess"},
    {57, "DrOutAllowAccess"},
    {58, "DrInCAllowAccess"},
    {59, "DrOutCAllowAccess"},
    {60, "DrInConfirmReq"},
    {61, "DrOutConfirmReq"},
    {62, "DrInConfirmed"},
    {63, "DrOutConfirmed"},
    {64, "DrInRejected"},
    {65, "DrOutRejected"},
    {66, "DrInConfirmReset"},
    {67, "DrOutConfirmReset"},
    {68, "DrLockIn"},
    {69, "DrUnlockIn"},
    {70, "DrNormalIn"},
    {71, "DrLockOut"},
    {72, "DrUnlockOut"},
    {73, "DrNormalOut"},
    {74, "DrContFault"},
    {75, "DrInCardConfirm"},
    {76, "DrOutCardConfirm"},
    {77, "DrGateUnClosed"},
    {78, "DrOpenGate"},
    {79, "DrCloseGate"},
    {80, "DrStopGate"},
    {81, "DrInArmPIN"},
    {82, "DrOutArmPIN"},
    {83, "DrInArmPINCard1"},
    {99, "DrOutArmPINCard1"},
    {115, "DrInAccIlockCard"},
    {116, "DrOutAccIlockCard"},
    {117, "DrInAnyIlockCard"},
    {118, "DrOutAnyIlockCard"},
    {119, "DrEntranceWithTZViol"},
    {120, "DrOutWithTZViol"},
    {121, "DrEntranceWithALViol"},
    {122, "DrOutWithALViol"},
    {123, "DrInAcclev"},
    {124, "DrOutAcclev"},
    {130, "DrOnGuard"},
    {131, "DrUnGuard"},
    {132, "DrGuardFault"},
    {133, "DrDelayGuard"},
    {134, "DrAlarmDelay"},
    {135, "DrAlarm"},
    {136, "DrFirstEntrance"},
    {137, "DrLastExit"},
    {138, "DrFirstEntranceAccLev"},
    {139, "DrLastExitAccLev"},
    {140, "DrChangeCounter"},
    {141, "DrChangeCounterAccLev"},
    {142, "DrInCardRetention"},
    {143, "DrOutCardRetention"},
    {144, "DrInCardBreakRetention"},
    {145, "DrOutCardBreakRetention"},
    {146, "DrNoEntrance"},
    {147, "DrNoOut"},
    {148, "DrAccessPermittedIn"},
    {149, "DrAccessPermittedOut"},
    {150, "DrAccessPermittedWEBIn"},
    {151, "DrAccessPermittedWEBOut"},
    {152, "DrReaderConnectedIn"},
    {153, "DrReaderConnectedOut"},
    {154, "DrReaderDisconnectedIn"},
    {155, "DrReaderDisconnectedOut"},
};

const Entry kZoneEvents[] = {
    {1, "InpBreak"},       {2, "InpKZ"},      {3, "InpNorm"},        {4, "InpNotReady"},
    {5, "InpOnGuard"},     {6, "InpTrouble"}, {7, "InpRetention"},   {8, "InpGuardFault"},
    {9, "InpUnguard"},     {10, "InpFault"},  {11, "InpDelayGuard"}, {12, "InpDelayGuardNotReady"},
    {13, "InpAlarmDelay"},
};

const Entry kPartEvents[] = {
    {1, "PartOnGuard"},        {2, "PartOffGuard"},       {3, "PartGuardFault"},
    {4, "PartDelayGuard"},     {5, "PartAlarmDelay"},     {6, "PartAlarm"},
    {7, "PartTrouble"},        {8, "PartOnGuardPartial"}, {9, "PartControlArm"},
    {10, "PartControlDisarm"}, {11, "PartGuardTrouble"},  {12, "PartUnguardTrouble"},
    {13, "PartUnreachable"},   {14, "PartNoArmRight"},    {15, "PartNoDisarmRight"},
    {16, "PartOnGuardUser"},   {17, "PartOffGuardUser"},  {18, "PartGuardFaultUser"},
};

const Entry kOutEvents[] = {
    {1, "OutOn"},
    {2, "OutOff"},
    {3, "OutTimerOff"},
};

const Entry kDeviceTypes[] = {
    {0, "Group"}, {3, "Door"},      {4, "Gate"},          {5, "CU"},
    {10, "Out"},  {12, "Zone"},     {19, "Reader"},       {22, "Turnstation"},
    {13, "Part"}, {6, "AlarmZone"}, {21, "24hAlarmZone"}, {27, "PartGroup"},
};

const Entry kIconStates[] = {
    {0, "NotInfo"},
    {1, "Normal"},
    {2, "Not"},
    {3, "NotActive"},
    {4, "Alarm"},
    {5, "Trouble"},
    {6, "AlarmIn"},
    {7, "AlarmOut"},
    {8, "AlarmInLimit"},
    {9, "AlarmOutLimit"},
    {10, "Crack"},
    {11, "CrackLimit"},
    {12, "In"},
    {13, "InLimit"},
    {14, "NormLimit"},
    {15, "NotLimit"},
    {16, "NotLockLimit"},
    {17, "Open"},
    {18, "Opened"},
    {19, "OpenLimit"},
    {20, "Out"},
    {21, "OutLimit"},
    {22, "TroubleClose"},
    {23, "TroubleCloseLimit"},
    {24, "TroubleOpen"},
    {25, "TroubleOpenLimit"},
    {26, "AlarmOpenHalf"},
    {27, "AlarmOpenHalfLimit"},
    {28, "AlarmNotLock"},
    {29, "OpenHalf"},
    {30, "OpenHalfLimit"},
    {31, "On"},
    {32, "Off"},
    {33, "NotReady"},
    {34, "Active"},
    {35, "Lock"},
    {36, "NotLock"},
    {37, "InForce"},
    {38, "OutForce"},
    {39, "AlarmTrouble"},
    {40, "Entry"},
    {41, "Record"},
    {42, "LockedNormal"},
    {43, "NormalLocked"},
    {44, "OpenNormal"},
    {45, "NormalOpen"},
    {46, "OpenLocked"},
    {47, "LockedOpen"},
};

}  // namespace

const char* EventName(int16_t dev_type, int32_t code) {
  const char* name = nullptr;
  switch (dev_type) {
    case kavrin::tpCU:
      name = Find(kQMEvents, code);
      break;
    case kavrin::tpDoor:
    case kavrin::tpGate:
    case kavrin::tpTurnstation:
      name = Find(kDoorEvents, code);
      break;
    case kavrin::tpZone:
      name = Find(kZoneEvents, code);
      break;
    case kavrin::tpPart:
    case kavrin::tpPartGroup:
      name = Find(kPartEvents, code);
      break;
    case kavrin::tpOut:
    case kavrin::tpGroup:
      name = Find(kOutEvents, code);
      break;
    default:
      break;
  }
  return name ? name : "?";
}

const char* DeviceTypeName(int16_t dev_type) {
  const char* name = Find(kDeviceTypes, dev_type);
  return name ? name : "?";
}

const char* IconStateName(int32_t state) {
  const char* name = Find(kIconStates, state);
  return name ? name : "?";
}

}  // namespace kavrinctl
