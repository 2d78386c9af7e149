#pragma once
// Device states: the raw state every site object keeps, how the controllers'
// events change it, and the icon state the host is shown.
//
// Everything here is a pure function over plain values: no locks, no clock,
// no I/O. The owners (networks, controllers, doors) hold the network lock
// around calls and pass in what these functions need to know about the link.
// Codes are open-ended: any int32 may arrive and is handled without reading
// outside a table.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "com/com.h"
#include "driver/model/door_history.h"
#include "kavrin/enums.h"

namespace kavrin::states {

// What GetDevState and GetDevState2 return for an object the driver does not
// know (and after an error).
inline constexpr int32_t kUnknownDeviceState = pstNotInfo;
// The "previous state" of an object whose state-changed-once flag is set:
// differs from every icon state, so the first comparison always reports.
inline constexpr int32_t kFirstReadState = 255;
// Icon state of an input or partition in an arming delay; the host knows the
// value although `_IconStates` has no member for it.
inline constexpr int32_t kArmingDelayIcon = 48;

// Unconfirmed events, one bit per event code 0 ... 255.
using EventCodeSet = std::bitset<256>;

// One entry of an event table.
struct EventTableEntry {
  bool listed = false;  // the code belongs to the table
  int32_t icon = 0;     // icon state the event stands for; 0 = none
  bool needs_confirmation = false;
};

// Table lookups; a code outside the table gives an unlisted entry.
EventTableEntry ControllerEventEntry(int32_t code);
EventTableEntry DoorEventEntry(int32_t code);

// Severity ranks used to pick and apply unconfirmed events (0 = unranked).
int ControllerRank(int32_t icon);
int DoorRank(int32_t icon);

enum class EventTableKind { Controller, Door };

// The icon state after unconfirmed events: among the codes of `unconfirmed`
// that carry an icon state, the one of highest rank (first in code order on
// equal rank) replaces `base` only when its rank is higher than the rank of
// `base`. An alarm is thus never downgraded to a trouble state.
int32_t ApplyUnconfirmed(int32_t base, const EventCodeSet& unconfirmed, EventTableKind table);

// Marks `code` unconfirmed when the table says it needs confirmation and the
// network acknowledges events (AckMode).
void MarkUnconfirmed(EventCodeSet& unconfirmed, int32_t code, EventTableKind table, bool ack_mode);

// ---------------------------------------------------------------- networks

// pstTrouble without the link, else pstActive while the network controller
// reports itself sound, else pstAlarm.
int32_t NetworkIcon(bool link_online, bool qn_state_flag);

// ---------------------------------------------------------------- controllers

struct ControllerState {
  bool offline = false;
  bool case_closed = true;
  bool power_good = true;
  EventCodeSet unconfirmed;
  bool state_changed_once = true;
};

// What a controller's icon depends on besides its own raw state.
struct ControllerLinkView {
  bool link_online = false;      // the network's link is online
  bool ethernet_subnet = false;  // the network is an Ethernet sub-network
  bool controller_online = false;
};

int32_t ControllerIcon(const ControllerState& s, const ControllerLinkView& link);

// A controller event, with the state byte when the record carries one.
void ApplyControllerEvent(ControllerState& s, int32_t code, std::optional<uint8_t> state_byte,
                          bool ack_mode);

// Decodes a controller state byte: bits 0 ... 1 == 3 means power bad, bits
// 2 ... 3 == 3 means the case is open.
void ApplyControllerStateByte(ControllerState& s, uint8_t state_byte);

// ---------------------------------------------------------------- doors

// Door modes (m1, m2) and sensor states (s1, s2).
enum DoorMode : uint8_t { kModeNormal = 1, kModeLocked = 2, kModeUnlocked = 3 };

struct DoorState {
  uint8_t m1 = kModeNormal, m2 = kModeNormal;
  uint8_t s1 = 2, s2 = 2;
  int32_t last_code = 0;
  EventCodeSet unconfirmed;
  bool state_changed_once = true;
  uint8_t zone = 0;  // zone byte from the state answers, 0 ... 7
};

// The state byte meaning "no state".
inline constexpr uint8_t kNoStateByte = 127;

// A door event of a door of type `door_type` (tpDoor, tpGate, tpTurnstation).
// `first` and `second` are the record's state bytes, when it carries them.
// Codes outside the door event table change nothing.
void ApplyDoorEvent(DoorState& s, int32_t door_type, int32_t code, std::optional<uint8_t> first,
                    std::optional<uint8_t> second, bool ack_mode);

// The state bytes alone (state answers): applies the usable ones by kind
// and says whether there was one (127 means none).
bool ApplyDoorStateBytes(DoorState& s, int32_t door_type, std::optional<uint8_t> first,
                         std::optional<uint8_t> second);

// State-byte decoding per kind (the "with a state byte" paths above).
void ApplyDoorStateByte(DoorState& s, uint8_t state_byte);
void ApplyGateStateByte(DoorState& s, uint8_t state_byte);
// Decodes one turnstile direction: mode from bits 0 ... 1, sensor from
// bits 2 ... 4.
void ApplyTurnstileStateByte(uint8_t& mode, uint8_t& sensor, uint8_t state_byte);

// Icon states before unconfirmed events and the offline mask.
int32_t DoorTableIcon(uint8_t s1, uint8_t m1, int32_t last_code);
int32_t GateTableIcon(uint8_t s1, uint8_t m1, int32_t last_code);
int32_t TurnstileIcon(uint8_t m1, uint8_t m2, uint8_t s1, uint8_t s2);
int32_t TurnstileModeIcon(uint8_t m1, uint8_t m2);

// The door's icon state: by kind, then unconfirmed events, then the offline
// mask. A type that is no door kind reads 0.
int32_t DoorIcon(const DoorState& s, int32_t door_type, bool controller_offline);

// Offline masks: what survives when the controller is offline.
int32_t DoorOfflineMask(int32_t icon);
int32_t ZoneOfflineMask(int32_t icon);

// ---------------------------------------------------------------- inputs, partitions

// Icon state from a zone (or partition) state 0 ... 7.
int32_t ZoneIcon(int32_t zone_state, bool controller_offline);
// Zone state from an input event code when the record carries no state.
uint8_t ZoneStateFromEvent(int32_t code);
// Zone or partition state from a state byte (values above 7 read as 0).
uint8_t ZoneStateFromByte(int32_t state_byte);

// ---------------------------------------------------------------- outputs

// 1 on, 0 off; a stored value above 1 reads as off.
int32_t OutputIcon(int32_t on_state, bool controller_offline);
// Code 1 switches on, 2 off; other codes keep the state.
uint8_t OutputStateAfterEvent(uint8_t on_state, int32_t code);

// ---------------------------------------------------------------- alarm reset

// The operator's "back to normal": a controller's case closed, power good
// and nothing unconfirmed.
void ResetControllerAlarm(ControllerState& s);
// A door's unconfirmed events dropped and every sensor in an alarm reading
// (forced, held open, not locked) back to closed.
void ResetDoorAlarm(DoorState& s);

// ---------------------------------------------------------------- reporting helpers

// The state a change report compares against: kFirstReadState while the
// state-changed-once flag is set.
inline int32_t PreviousStateForReport(bool state_changed_once, int32_t icon) {
  return state_changed_once ? kFirstReadState : icon;
}
// GetDevState2's value: icon + 256 × raw state.
inline int16_t WithRawState(int32_t icon, int32_t raw) {
  return static_cast<int16_t>(icon + 256 * raw);
}

}  // namespace kavrin::states
