/*
 * Keeps per-device state for controllers, doors, gates and turnstiles, updates it from events and
 * state bytes, and turns it into display icons, along with simple icon rules for networks, inputs
 * and outputs. Event tables built at compile time say which door codes are handled, which icon a
 * code stands for and whether it needs confirmation. In ack mode, codes that need confirmation are
 * collected in an unconfirmed set, and ApplyUnconfirmed lets the highest-ranked icon among them
 * replace the computed icon when it outranks it. A door event uses a usable state byte when there
 * is one; otherwise a per-code effect table sets sensor and mode fields. Icons come from tables
 * indexed by sensor and mode, and are masked when the controller is offline.
 */
#include "driver/model/device_states.h"

#include <initializer_list>

namespace kavrin::states {
namespace {

// ---------------------------------------------------------------- event tables

struct Range {
  // Both bounds are inclusive; the loops in BuildTable run from first through last.
  int32_t first, last;
  // Implicit, so a plain code inside a brace list becomes a one-code range.
  constexpr Range(int32_t code) : first(code), last(code) {}
  constexpr Range(int32_t f, int32_t l) : first(f), last(l) {}
};
struct IconRow {
  // A list like {2, 58} gives two single codes, not the range 2 ... 58, because each integer
  // converts on its own; a real range needs Range(12, 23) written out.
  std::initializer_list<Range> codes;
  int32_t icon;
  bool confirm;
};

// Marks the listed codes first, then applies the icon rows in order, so a later row overwrites an
// earlier one for the same code. Codes that no row names keep the value-initialized entry.
template <size_t N>
constexpr std::array<EventTableEntry, N> BuildTable(std::initializer_list<Range> listed,
                                                    std::initializer_list<IconRow> icons) {
  std::array<EventTableEntry, N> t{};
  for (const Range& r : listed)
    for (int32_t c = r.first; c <= r.last; ++c) t[static_cast<size_t>(c)].listed = true;
  for (const IconRow& row : icons)
    for (const Range& r : row.codes)
      for (int32_t c = r.first; c <= r.last; ++c) {
        t[static_cast<size_t>(c)].icon = row.icon;
        t[static_cast<size_t>(c)].needs_confirmation = row.confirm;
      }
  return t;
}

// Controller events: codes 1 ... 17, 19 ... 29, 32 ... 43.
constexpr auto kControllerEvents =
    BuildTable<44>({{1, 17}, {19, 29}, {32, 43}}, {
                                                      {{tarvo_msg_PanCaseBreak}, pstAlarm, true},
                                                      {{tarvo_msg_PanDisconnect}, pstTrouble, true},
                                                      {{tarvo_msg_PanPowerFail}, pstTrouble, true},
                                                  });

// Door events: one entry per code of `_DoorEvents` up to 149.
constexpr auto kDoorEvents = BuildTable<150>({{1, 83}, {99}, {115, 124}, {130, 149}},
                                             {
                                                 {{1, 33, 119, 121}, pstIn, false},
                                                 {{2, 58}, pstInForce, true},
                                                 {{3, 55, 120, 122}, pstOut, false},
                                                 {{4, 59}, pstOutForce, true},
                                                 {{5}, pstNotLock, true},
                                                 {{6}, pstCrack, true},
                                                 {{7}, pstTroubleOpen, true},
                                                 {{8, 70}, pstNormal, false},
                                                 {{9}, pstEntry, false},
                                                 {{Range(12, 23)}, pstAlarmIn, true},
                                                 {{Range(34, 45)}, pstAlarmOut, true},
                                                 {{68}, pstNormLimit, false},
                                                 {{69}, pstOpen, false},
                                             });

// A negative or too-large code gets a value-initialized entry, the same as a code no row names.
template <size_t N>
EventTableEntry Lookup(const std::array<EventTableEntry, N>& table, int32_t code) {
  if (code < 0 || static_cast<size_t>(code) >= N) return {};
  return table[static_cast<size_t>(code)];
}

// Gives a pointer and a size so that ApplyUnconfirmed can walk either table, of 44 or 150 entries,
// with one loop.
const EventTableEntry* TableData(EventTableKind kind, size_t& size) {
  if (kind == EventTableKind::Controller) {
    size = kControllerEvents.size();
    return kControllerEvents.data();
  }
  size = kDoorEvents.size();
  return kDoorEvents.data();
}

// The two kinds rank their icons on separate scales, so ranks are only compared within one kind.
int Rank(EventTableKind kind, int32_t icon) {
  return kind == EventTableKind::Controller ? ControllerRank(icon) : DoorRank(icon);
}

// ---------------------------------------------------------------- door and gate tables

// Marks the cell that depends on the door's last event code.
constexpr int32_t kByLastCode = -1;

// [s1 - 1][m1 - 1]
constexpr int32_t kDoorTable[6][3] = {
    {pstCrack, pstCrack, pstCrack},           {pstNormal, pstNormLimit, pstOpened},
    {kByLastCode, pstOpenHalfLimit, pstOpen}, {pstTroubleOpen, pstOpenHalfLimit, pstTroubleOpen},
    {pstNotLock, pstNotLock, pstNotLock},     {pstActive, pstNormLimit, pstOpened},
};

// Same layout as the door table. A gate has no meaningful third mode column, and sensor state 4
// gives no information.
constexpr int32_t kGateTable[6][3] = {
    {pstCrack, pstCrack, pstCrack},
    {pstNormal, pstNormLimit, pstNotInfo},
    {kByLastCode, pstOpenHalfLimit, pstNotInfo},
    {pstNotInfo, pstNotInfo, pstNotInfo},
    {pstOpenHalf, pstOpenHalfLimit, pstNotInfo},
    {pstActive, pstNormLimit, pstNotInfo},
};

// [m1 - 1][m2 - 1]
constexpr int32_t kTurnstileModes[3][3] = {
    {pstNormal, pstNormalLocked, pstNormalOpen},
    {pstLockedNormal, pstNormLimit, pstLockedOpen},
    {pstOpenNormal, pstOpenLocked, pstOpen},
};

// The row is the sensor state s1 and the column is the mode m1, both counted from 1. Anything out
// of range, including 0, gives pstNotInfo. Example: s1 = 2, m1 = 2 picks pstNormLimit from the
// door table.
int32_t FromTable(const int32_t (&table)[6][3], uint8_t s1, uint8_t m1, int32_t last_code) {
  if (s1 < 1 || s1 > 6 || m1 < 1 || m1 > 3) return pstNotInfo;
  const int32_t cell = table[s1 - 1][m1 - 1];
  if (cell != kByLastCode) return cell;
  // Open with the door in normal mode: the last passage tells which way.
  if (last_code == tarvo_msg_DrEntrance || last_code == tarvo_msg_DrCompultIn) return pstIn;
  // Any other last code, including one that never matched a passage, falls through to pstEntry.
  if (last_code == tarvo_msg_DrOut || last_code == tarvo_msg_DrCompultOut) return pstOut;
  return pstEntry;
}

// ---------------------------------------------------------------- state bytes

std::optional<uint8_t> Usable(std::optional<uint8_t> b) {
  // kNoStateByte and a missing byte both count as "no state", so callers only have to test for
  // nullopt.
  if (b && *b != kNoStateByte) return b;
  return std::nullopt;
}

// A cell of the decoding tables below that leaves the current value alone
// (no mode or sensor state is 0).
constexpr uint8_t kKeep = 0;

// Mode from bits 0 ... 1 of a door or turnstile byte, and of a gate byte.
constexpr uint8_t kDoorModeBits[4] = {kModeNormal, kModeLocked, kModeUnlocked, kKeep};
// A gate has no unlocked mode, so mode bits 2 and 3 leave the mode unchanged.
constexpr uint8_t kGateModeBits[4] = {kModeNormal, kModeLocked, kKeep, kKeep};
// Sensor state from bits 2 ... 5 of a door byte and of a gate byte.
constexpr uint8_t kDoorSensorBits[16] = {2, 1, 3, 4, 5, kKeep, kKeep, kKeep, 6};      // rest: kKeep
// Differs from the door table at index 3, which maps to 5 instead of 4, and at index 4, which is
// kKeep; aggregate initialization fills every unnamed entry with 0, which is kKeep.
constexpr uint8_t kGateSensorBits[16] = {2, 1, 3, 5, kKeep, kKeep, kKeep, kKeep, 6};  // rest: kKeep
// Sensor state from bits 2 ... 4 of a turnstile direction byte.
constexpr uint8_t kTurnstileSensorBits[8] = {2, 1, 3, 4, 5, 2, 2, 2};

// Unrecognized bit patterns keep the previous value instead of zeroing it.
void Decode(uint8_t& value, uint8_t cell) {
  if (cell != kKeep) value = cell;
}

// What a door event without a usable state byte sets, by code.
struct StateEffect {
  // Each field defaults to kKeep, so a field left out of a designated initializer does not touch
  // the state.
  uint8_t s1 = kKeep, s2 = kKeep, m1 = kKeep;
};
struct EffectRow {
  std::initializer_list<int32_t> codes;
  StateEffect effect;
};

// A code named in two rows takes the later row. The tables are as long as the door event table.
template <size_t N>
constexpr std::array<StateEffect, N> BuildEffects(std::initializer_list<EffectRow> rows) {
  std::array<StateEffect, N> t{};
  for (const EffectRow& row : rows)
    for (int32_t code : row.codes) t[static_cast<size_t>(code)] = row.effect;
  return t;
}

// Both cover the codes of the door event table.
constexpr auto kDoorEffects =
    BuildEffects<kDoorEvents.size()>({{{1, 2, 3, 4, 9, 33, 55, 119, 120, 121, 122}, {.s1 = 3}},
                                      {{5}, {.s1 = 5}},
                                      {{6}, {.s1 = 1}},
                                      {{7}, {.s1 = 4}},
                                      {{8}, {.s1 = 2}},
                                      {{68}, {.m1 = kModeLocked}},
                                      {{69}, {.m1 = kModeUnlocked}},
                                      {{70}, {.m1 = kModeNormal}}});
// Passage codes set only the direction they belong to (s1 or s2), while codes 6 ... 9 set both
// directions.
constexpr auto kTurnstileEffects =
    BuildEffects<kDoorEvents.size()>({{{1, 2, 55, 119, 121}, {.s1 = 3}},
                                      {{3, 4, 33, 120, 122}, {.s2 = 3}},
                                      {{5}, {.s1 = 5}},
                                      {{6}, {.s1 = 1, .s2 = 1}},
                                      {{7}, {.s1 = 4, .s2 = 4}},
                                      {{8}, {.s1 = 2, .s2 = 2}},
                                      {{9}, {.s1 = 3, .s2 = 3}}});

// Each field is decoded separately, so a kKeep field in the effect leaves that part of the state
// unchanged.
void ApplyEffect(DoorState& s, const StateEffect& e) {
  Decode(s.s1, e.s1);
  Decode(s.s2, e.s2);
  Decode(s.m1, e.m1);
}

}  // namespace

// ---------------------------------------------------------------- tables and ranks

EventTableEntry ControllerEventEntry(int32_t code) { return Lookup(kControllerEvents, code); }
EventTableEntry DoorEventEntry(int32_t code) { return Lookup(kDoorEvents, code); }

// A higher rank wins in ApplyUnconfirmed: alarm over trouble over active, and 0 for everything
// else.
int ControllerRank(int32_t icon) {
  switch (icon) {
    case pstActive:
      return 1;
    case pstTrouble:
      return 2;
    case pstAlarm:
      return 3;
    default:
      return 0;
  }
}

// Crack ranks highest. Icons not listed here rank 0 and can never replace a base icon.
int DoorRank(int32_t icon) {
  switch (icon) {
    case pstAlarmIn:
      return 1;
    case pstAlarmOut:
      return 2;
    case pstTroubleOpen:
      return 3;
    case pstNotLock:
      return 4;
    case pstInForce:
      return 5;
    case pstOutForce:
      return 6;
    case pstCrack:
      return 7;
    default:
      return 0;
  }
}

// Walks the set codes in code order, skipping codes with icon 0, and keeps the best-ranked icon.
// It replaces the base only if it ranks strictly higher. Example: a door whose base is pstNormal
// (rank 0), with codes 2 (pstInForce, rank 5) and 6 (pstCrack, rank 7) unconfirmed, shows
// pstCrack. A controller in pstAlarm with only an unconfirmed pstTrouble code stays in pstAlarm.
int32_t ApplyUnconfirmed(int32_t base, const EventCodeSet& unconfirmed, EventTableKind kind) {
  if (unconfirmed.none()) return base;
  size_t size = 0;
  const EventTableEntry* table = TableData(kind, size);
  int32_t best_icon = 0;
  int best_rank = -1;
  // Stops at the shorter of the table and the set, so neither is read past its end.
  for (size_t code = 0; code < size && code < unconfirmed.size(); ++code) {
    if (!unconfirmed.test(code) || table[code].icon == 0) continue;
    const int r = Rank(kind, table[code].icon);
    if (r > best_rank) {  // strictly higher: the first in code order wins ties
      best_rank = r;
      best_icon = table[code].icon;
    }
  }
  if (best_rank < 0) return base;
  return best_rank > Rank(kind, base) ? best_icon : base;
}

// Outside ack mode nothing is recorded. Codes whose entry does not need confirmation, and codes
// outside the set's range, are ignored.
void MarkUnconfirmed(EventCodeSet& unconfirmed, int32_t code, EventTableKind kind, bool ack_mode) {
  if (!ack_mode) return;
  const EventTableEntry e =
      kind == EventTableKind::Controller ? ControllerEventEntry(code) : DoorEventEntry(code);
  if (e.needs_confirmation && code >= 0 && static_cast<size_t>(code) < unconfirmed.size())
    unconfirmed.set(static_cast<size_t>(code));
}

// ---------------------------------------------------------------- networks, controllers

int32_t NetworkIcon(bool link_online, bool qn_state_flag) {
  // An offline link gives trouble whatever the flag says.
  if (!link_online) return pstTrouble;
  return qn_state_flag ? pstActive : pstAlarm;
}

// If the link is online but the controller is not, the base stays pstTrouble. An open case takes
// precedence over a power failure.
int32_t ControllerIcon(const ControllerState& s, const ControllerLinkView& link) {
  int32_t base = pstTrouble;
  if (!link.link_online && !link.ethernet_subnet) {
    base = pstTrouble;
  } else if (link.controller_online) {
    base = !s.case_closed ? pstAlarm : !s.power_good ? pstTrouble : pstActive;
  }
  return ApplyUnconfirmed(base, s.unconfirmed, EventTableKind::Controller);
}

// Two bits per condition, and only the value 3 counts as a fault. Example: byte 0x0C gives
// case_closed false and power_good true.
void ApplyControllerStateByte(ControllerState& s, uint8_t state_byte) {
  s.case_closed = ((state_byte >> 2) & 3) != 3;
  s.power_good = (state_byte & 3) != 3;
}

// A state byte replaces the code's own effect on the case and power flags, but the code is marked
// unconfirmed either way.
void ApplyControllerEvent(ControllerState& s, int32_t code, std::optional<uint8_t> state_byte,
                          bool ack_mode) {
  if (state_byte) {
    ApplyControllerStateByte(s, *state_byte);
  } else {
    switch (code) {
      case tarvo_msg_PanCaseBreak:
        s.case_closed = false;
        break;
      case tarvo_msg_PanCaseRest:
        s.case_closed = true;
        break;
      case tarvo_msg_PanPowerFail:
        s.power_good = false;
        break;
      case tarvo_msg_PanPowerRest:
        s.power_good = true;
        break;
      default:
        break;
    }
  }
  MarkUnconfirmed(s.unconfirmed, code, EventTableKind::Controller, ack_mode);
}

// ---------------------------------------------------------------- doors

void ApplyDoorStateByte(DoorState& s, uint8_t b) {
  // Example: byte 0x05 has mode bits 1, which gives kModeLocked, and sensor bits 1, which gives
  // sensor state 1.
  Decode(s.m1, kDoorModeBits[b & 3]);
  Decode(s.s1, kDoorSensorBits[(b >> 2) & 0x0F]);
}

// Same bit layout as a door, decoded with the gate tables.
void ApplyGateStateByte(DoorState& s, uint8_t b) {
  Decode(s.m1, kGateModeBits[b & 3]);
  Decode(s.s1, kGateSensorBits[(b >> 2) & 0x0F]);
}

// The sensor is always overwritten, because this table has no kKeep entries (bits 5 ... 7 give 2).
// The mode can keep its old value.
void ApplyTurnstileStateByte(uint8_t& mode, uint8_t& sensor, uint8_t b) {
  Decode(mode, kDoorModeBits[b & 3]);
  sensor = kTurnstileSensorBits[(b >> 2) & 7];
}

// A door or gate uses the first usable byte, else the second. A turnstile feeds each byte to its
// own direction (m1/s1 and m2/s2). Returns whether any byte was applied, which is false for every
// other type.
bool ApplyDoorStateBytes(DoorState& s, int32_t door_type, std::optional<uint8_t> first,
                         std::optional<uint8_t> second) {
  const std::optional<uint8_t> b1 = Usable(first), b2 = Usable(second);
  switch (door_type) {
    case tpDoor:
      // 127 in the first byte: the state travels in the second.
      if (const auto b = b1 ? b1 : b2) {
        // Only the chosen byte is applied; the other one is ignored.
        ApplyDoorStateByte(s, *b);
        return true;
      }
      return false;
    case tpGate:
      if (const auto b = b1 ? b1 : b2) {
        ApplyGateStateByte(s, *b);
        return true;
      }
      return false;
    case tpTurnstation:
      if (b1) ApplyTurnstileStateByte(s.m1, s.s1, *b1);
      if (b2) ApplyTurnstileStateByte(s.m2, s.s2, *b2);
      return b1 || b2;
    default:
      return false;
  }
}

// Unlisted codes and other door types leave the state completely alone, last_code included. A gate
// without a usable byte has no effect table, so only the unconfirmed set and last_code change.
void ApplyDoorEvent(DoorState& s, int32_t door_type, int32_t code, std::optional<uint8_t> first,
                    std::optional<uint8_t> second, bool ack_mode) {
  if (!DoorEventEntry(code).listed) return;
  if (door_type != tpDoor && door_type != tpGate && door_type != tpTurnstation) return;
  if (!ApplyDoorStateBytes(s, door_type, first, second)) {
    // Listed codes lie inside the effect tables.
    const auto at = static_cast<size_t>(code);
    if (door_type == tpDoor) ApplyEffect(s, kDoorEffects[at]);
    if (door_type == tpTurnstation) ApplyEffect(s, kTurnstileEffects[at]);
  }
  MarkUnconfirmed(s.unconfirmed, code, EventTableKind::Door, ack_mode);
  // Stored after the state bytes or effects are applied; FromTable reads it later to tell entry
  // from exit.
  s.last_code = code;
}

int32_t DoorTableIcon(uint8_t s1, uint8_t m1, int32_t last_code) {
  return FromTable(kDoorTable, s1, m1, last_code);
}

int32_t GateTableIcon(uint8_t s1, uint8_t m1, int32_t last_code) {
  return FromTable(kGateTable, s1, m1, last_code);
}

// Rows are m1 and columns m2, both counted from 1. Any mode outside 1 ... 3 gives pstNotInfo.
int32_t TurnstileModeIcon(uint8_t m1, uint8_t m2) {
  if (m1 < 1 || m1 > 3 || m2 < 1 || m2 > 3) return pstNotInfo;
  return kTurnstileModes[m1 - 1][m2 - 1];
}

// Checks run in order: both directions locked, then neither unlocked, then the mode table.
// Example: both modes normal with s1 = 3 and s2 = 2 gives pstIn. Both locked with s1 = s2 = 2
// gives pstNormLimit.
int32_t TurnstileIcon(uint8_t m1, uint8_t m2, uint8_t s1, uint8_t s2) {
  const bool broken = s1 == 1 || s2 == 1;
  if (m1 == kModeLocked && m2 == kModeLocked) {
    if (broken) return pstCrack;
    return s1 == 2 && s2 == 2 ? pstNormLimit : pstOpenHalfLimit;
  }
  if (m1 != kModeUnlocked && m2 != kModeUnlocked) {
    if (broken) return pstCrack;
    const bool one_locked = m1 == kModeLocked || m2 == kModeLocked;
    if (!one_locked) {
      if (s1 == 4 || s2 == 4) return pstTroubleOpen;
      if (s1 == 3 && s2 == 2) return pstIn;
      if (s1 == 2 && s2 == 3) return pstOut;
      if (s1 == 3 && s2 == 3) return pstEntry;
    }
  }
  return TurnstileModeIcon(m1, m2);
}

// Keeps alarm-like icons and turns every other icon into trouble.
int32_t DoorOfflineMask(int32_t icon) {
  switch (icon) {
    case pstAlarm:
    case pstAlarmIn:
    case pstAlarmOut:
    case pstCrack:
    case pstTroubleOpen:
      return icon;
    default:
      return pstTrouble;
  }
}

// Only an alarm survives an offline controller.
int32_t ZoneOfflineMask(int32_t icon) { return icon == pstAlarm ? icon : pstTrouble; }

// The unconfirmed overlay runs before the offline mask, so an unconfirmed crack still shows when
// the controller is offline. An unknown door type returns pstNotInfo with neither step applied.
int32_t DoorIcon(const DoorState& s, int32_t door_type, bool controller_offline) {
  int32_t icon = pstNotInfo;
  switch (door_type) {
    case tpDoor:
      icon = DoorTableIcon(s.s1, s.m1, s.last_code);
      break;
    case tpGate:
      icon = GateTableIcon(s.s1, s.m1, s.last_code);
      break;
    case tpTurnstation:
      icon = TurnstileIcon(s.m1, s.m2, s.s1, s.s2);
      break;
    default:
      return pstNotInfo;
  }
  icon = ApplyUnconfirmed(icon, s.unconfirmed, EventTableKind::Door);
  return controller_offline ? DoorOfflineMask(icon) : icon;
}

// ---------------------------------------------------------------- inputs, outputs

int32_t ZoneIcon(int32_t zone_state, bool controller_offline) {
  int32_t icon = pstNotActive;
  switch (zone_state) {
    case zsNoReady:
      icon = pstNotReady;
      break;
    case zsArmed:
      icon = pstActive;
      break;
    case zsArmDelayReady:
    case zsArmDelayNotReady:
      icon = kArmingDelayIcon;
      break;
    case zsAlarmDelay:
    case zsAlarm:
      icon = pstAlarm;
      break;
    default:
      icon = pstNotActive;
      break;
  }
  return controller_offline ? ZoneOfflineMask(icon) : icon;
}

// Maps an input event code to a zone state. Codes not handled here give zsNotActive.
uint8_t ZoneStateFromEvent(int32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 4:
    case 8:
      return zsNoReady;
    case 3:
    case 9:
      return zsDisarmed;
    case 5:
      return zsArmed;
    case 6:
    case 7:
      return zsAlarm;
    case 11:
      return zsArmDelayReady;
    case 12:
      return zsArmDelayNotReady;
    case 13:
      return zsAlarmDelay;
    default:
      return zsNotActive;
  }
}

// Bytes outside 0 ... 7 give 0.
uint8_t ZoneStateFromByte(int32_t state_byte) {
  return state_byte >= 0 && state_byte <= 7 ? static_cast<uint8_t>(state_byte) : 0;
}

// When the controller is offline the icon is trouble whatever the stored state. Only the value 1
// counts as on.
int32_t OutputIcon(int32_t on_state, bool controller_offline) {
  if (controller_offline) return pstTrouble;
  return on_state == 1 ? pstOn : pstOff;
}

// Any other code keeps the current state.
uint8_t OutputStateAfterEvent(uint8_t on_state, int32_t code) {
  if (code == tarvo_msg_OutOn) return 1;
  if (code == tarvo_msg_OutOff) return 0;
  return on_state;
}

// ---------------------------------------------------------------- alarm reset

void ResetControllerAlarm(ControllerState& s) {
  // Clearing both faults as well as the set is what returns ControllerIcon to pstActive when the
  // controller is online.
  s.case_closed = true;
  s.power_good = true;
  s.unconfirmed.reset();
}

// Sensor states 1, 4 and 5 are the door-table rows for crack, trouble-open and not-locked; setting
// them to 2 moves the door to the normal row. Modes are not changed.
void ResetDoorAlarm(DoorState& s) {
  s.unconfirmed.reset();
  for (uint8_t* sensor : {&s.s1, &s.s2})
    if (*sensor == 1 || *sensor == 4 || *sensor == 5) *sensor = 2;
}

}  // namespace kavrin::states
