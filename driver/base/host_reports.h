#pragma once
// What the driver reports to the host, as plain values: the arguments of one
// OnMessage call, of a search report, of an initialization's progress and of
// the discovery answers. Lower layers produce them; the driver object's event
// dispatch turns them into callbacks.

#include <cstdint>

namespace kavrin {

// One OnMessage call.
struct TTarvoMessage {
  int16_t QMNetAddr = 0;
  int16_t QMAddr = 0;
  int16_t DevType = 0;
  int16_t DevAddr = 0;
  int32_t MessageCode = 0;
  uint64_t CardNo = 0;
  uint64_t PinCode = 0;
  int16_t _Year = 0, _Month = 0, _Day = 0, _Hour = 0, _Min = 0, _Sec = 0;
  bool IsOldEvent = false;
  int16_t DevState = 0;
};

// A line search report decoded from the two words the links supply.
struct SearchReport {
  int16_t QMAddr = 0;
  bool Finded = false;
  int16_t VersionHi = 0;
  int16_t VersionLo = 0;
  int16_t QMVariant = 0;  // mapped to _QMTypes
  int16_t XBVariant = 0;
  bool HWAddr = false;
  bool HWBAud = false;
  int RawType = 0;         // for the network's hardware-options handler
  uint16_t HWVersion = 0;  // word B bits 16 ... 31 with bits 7 and 15 cleared
};
struct InitProgress {
  uint32_t Pos = 0;
  uint32_t MaxPos = 0;
  uint64_t ErrDevices = 0;
  uint32_t ErrCount = 0;
  bool Breaked = false;
  int16_t QMNetAddr = 0;
  bool IsRepeatInit = false;
  int16_t InitOptions = 0;
  uint64_t OKDevices = 0;
  uint64_t EvErrDevices = 0;
  bool SuppressReports = false;  // the network does not want progress reports
};

struct QNInitProgress {
  uint32_t Pos = 0;
  uint32_t MaxPos = 0;
  bool Breaked = false;
  uint64_t ErrDevices[4] = {};
};

// A network controller's answer to a UDP discovery.
struct QNSearchAnswer {
  uint64_t MAC = 0;
  uint32_t IP = 0;
  uint32_t SubNetMask = 0;
  uint32_t GatewayAddr = 0;
  int16_t QMNetAddr = 0;
  int16_t VersionNo = 0;
  bool NetworkExists = false;
  int16_t HWType = 0;
  uint32_t ClientIPAddr = 0;  // the PC interface that received the answer
};

// An Ethernet controller's answer to a search.
struct QMESearchAnswer {
  uint64_t MAC = 0;
  uint32_t IP = 0;
  uint32_t SubNetMask = 0;
  uint32_t GatewayAddr = 0;
  uint16_t UDPPort = 0;
  int16_t QMAddr = 0;
  int16_t EVersion = 0;
  int16_t QMVersion = 0;
  int RawType = 0;
  int16_t XBVariant = 0;
  int32_t ErrConfig = 0;
  uint32_t ClientIPAddr = 0;
  bool HWAddr = false;  // as the answer sets it
};

struct SerialSearchReport {
  int16_t QMNetAddr = 0;
  bool Finded = false;
  int16_t Pos = 0;
  int16_t MaxPos = 0;
  int16_t QMAddr = 0;
  uint64_t SerialNo = 0;
  int16_t VersionHi = 0;
  int16_t VersionLo = 0;
  int16_t DevType = 0;
  int16_t DevType1 = 0;
  int16_t DevType2 = 0;
  int16_t HWStatus = 0;
};

}  // namespace kavrin
