#pragma once
// The code tables of online events: what a controller's or network
// controller's own event code becomes in the host's enumerations
// (_QMEvents, _DoorEvents, _ZoneEvents, _PartEvents, _OutEvents). Pure
// lookups; a code outside a table gives nothing (the record is not
// reported), so any byte is safe.

#include <cstdint>
#include <optional>

namespace kavrin::events {

// ---------------------------------------------------------------- network controller

// A network controller's own event code (0xFE records).
std::optional<int32_t> QnEventMessage(int qn_code);

// Partition record codes (0xFD records); codes 21 ... 23 exist only for
// partitions that belong to a controller.
std::optional<int32_t> QnPartitionEventMessage(int code, bool of_controller);

// The icon state of a network controller's partition (or partition group)
// from its state code; 48 is the arming delay, which has no _IconStates
// member.
int32_t QnPartitionIcon(int state_code);

// Access record classes (0xFD records): the code for the panel-type
// controllers (tpTP1, tpTQV, tpTP2) and the entry / exit pair for the others.
struct QnAccessCodes {
  int32_t panel, entry, exit;
};
std::optional<QnAccessCodes> QnAccessMessage(int event_class);

// ---------------------------------------------------------------- object events (class 0xF8)

std::optional<int32_t> InputEventMessage(int code);       // _ZoneEvents
std::optional<int32_t> PartitionEventMessage(int code);   // _PartEvents
std::optional<int32_t> OutputEventMessage(int code);      // _OutEvents
std::optional<int32_t> DoorObjectEventMessage(int code);  // _DoorEvents
std::optional<int32_t> ControllerEventMessage(int code);  // _QMEvents

// A PIN arming event of a reader: 83 (entry reader) or 99 (exit reader) plus
// the low four bits of the event code.
int32_t ReaderArmEventMessage(int code, bool exit_reader);

// ---------------------------------------------------------------- card and reader classes

// What a reader class range does besides giving its codes.
enum class ReaderClassEffect {
  None,
  CardKnownOrNot,   // 0x28: the unknown-card pair when the card is not in the table
  PinCode,          // 0x30: the card field carries a PIN
  Retention,        // 0x68: the retention pair for a reader in retention mode
  RememberWaiting,  // 0xB0: the reader keeps the card waiting for confirmation
  ClearWaiting,     // 0xB8, 0xD8: the reader's waiting card is cleared
};
struct ReaderClassRow {
  int32_t entry = 0, exit = 0;
  ReaderClassEffect effect = ReaderClassEffect::None;
  // The alternative pair of CardKnownOrNot (unknown card) and Retention.
  int32_t alt_entry = 0, alt_exit = 0;
};
// The row of a reader class (its range of eight), or none for classes
// without one (and for the door classes 0x08 ... 0x17, 0xA0 ... 0xAF).
std::optional<ReaderClassRow> ReaderClassMessage(int event_class);

// Door classes: passages (0x08 ... 0x0F), forced passages (0x10 ... 0x17),
// first entry / last exit (0xA0 ... 0xA7) and their access-level form
// (0xA8 ... 0xAF). These name a door (passage channel) instead of a reader.
bool IsDoorClass(int event_class);

// After these codes the waiting cards of both readers of the door are
// cleared.
bool ClearsWaitingCards(int32_t code);

// ---------------------------------------------------------------- extended records

// Subject kinds of extended records.
enum class ExtendedSubject { Input = 1, Reader, Door, Output, OutputGroup, Partition, Controller };

// A door event code of an extended record: 1 and 2 are passages (entry and
// exit; refined by the door like classic passages), 3 → 2, 4 → 4, the
// object-event door codes, and 32 ... 35 → 136 ... 139.
std::optional<int32_t> ExtendedDoorEventMessage(int code);
inline bool IsExtendedPassage(int code) { return code == 1 || code == 2; }

// A reader event code of an extended record (3 ... 28) is the reader class
// range code × 8.
inline int ExtendedReaderClass(int code) { return code << 3; }

}  // namespace kavrin::events
