/*
 * Translates event codes reported by controllers and the network controller into the driver's
 * message and icon codes. Most lookups pass a contiguous range through unchanged and fall back to
 * a small pair table searched in order. Reader event classes are matched by their low byte shifted
 * right by three. Each function returns nothing when a code has no translation, so callers can
 * drop unknown events.
 */
#include "driver/events/event_codes.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

#include "kavrin/enums.h"

namespace kavrin::events {
namespace {

struct CodePair {
  int from;
  int32_t to;
};

template <size_t N>
std::optional<int32_t> Find(const CodePair (&table)[N], int code) {
  for (const CodePair& p : table)
    if (p.from == code) return p.to;
  return std::nullopt;
}

constexpr CodePair kQnEvents[] = {
    {8, tarvo_msg_EnableUDP},           {9, tarvo_msg_DisableUDP},
    {10, tarvo_msg_EnableMultimaster},  {11, tarvo_msg_DisableMultimaster},
    {12, tarvo_msg_EnableUDP_VX},       {13, tarvo_msg_DisableUDP_VX},
    {14, tarvo_msg_PanCaseBreak},       {15, tarvo_msg_PanCaseRest},
    {200, tarvo_msg_ComPortDisconnect}, {201, tarvo_msg_ComPortConnect},
};

constexpr CodePair kQnPartitionEvents[] = {
    {1, 2},   {5, 1},  {6, 8},   {7, 8},   {8, 4},   {9, 4},   {10, 3},
    {11, 7},  {12, 5}, {13, 6},  {14, 11}, {15, 12}, {16, 13}, {17, 14},
    {18, 15}, {19, 9}, {20, 10}, {21, 16}, {22, 17}, {23, 18},
};

constexpr CodePair kDoorObjectEvents[] = {
    {12, 68},  {13, 69},  {14, 70},  {15, 77},  {19, 71},  {20, 72},
    {21, 73},  {22, 130}, {23, 135}, {24, 132}, {25, 131}, {26, 134},
    {27, 133}, {36, 152}, {37, 153}, {38, 154}, {39, 155},
};

constexpr CodePair kControllerEvents[] = {
    {1, 1}, {2, 2}, {3, 3},   {4, 5},   {5, 4},   {6, 12},  {7, 13},
    {8, 8}, {9, 9}, {10, 23}, {11, 37}, {12, 38}, {13, 39}, {14, 40},
};

// Reader class ranges by class >> 3.
struct ReaderRangeRow {
  // The event class shifted right by three, so each row covers eight consecutive classes.
  int range;
  ReaderClassRow row;
};
using E = ReaderClassEffect;
constexpr ReaderRangeRow kReaderClasses[] = {
    {0x18 >> 3, {56, 57}},
    {0x20 >> 3, {58, 59}},
    {0x28 >> 3, {13, 35, E::CardKnownOrNot, 15, 37}},
    {0x30 >> 3, {16, 38, E::PinCode}},
    {0x38 >> 3, {19, 41}},
    {0x40 >> 3, {14, 36}},
    {0x48 >> 3, {12, 34}},
    {0x50 >> 3, {17, 39}},
    {0x58 >> 3, {18, 40}},
    {0x60 >> 3, {13, 35}},
    {0x68 >> 3, {30, 52, E::Retention, 142, 143}},
    {0x70 >> 3, {31, 53}},
    {0x78 >> 3, {27, 49}},
    {0x80 >> 3, {28, 50}},
    {0x88 >> 3, {29, 51}},
    {0x90 >> 3, {20, 42}},
    {0x98 >> 3, {21, 43}},
    {0xB0 >> 3, {60, 61, E::RememberWaiting}},
    {0xB8 >> 3, {64, 65, E::ClearWaiting}},
    {0xC8 >> 3, {75, 76}},
    {0xD8 >> 3, {62, 63, E::ClearWaiting}},
    {0xE0 >> 3, {148, 149}},
};

constexpr bool InRanges(int32_t code, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  for (const auto& [first, last] : ranges)
    if (code >= first && code <= last) return true;
  return false;
}

}  // namespace

std::optional<int32_t> QnEventMessage(int qn_code) {
  // Codes 1 ... 7 keep their value; others go through the table, so 200 gives
  // tarvo_msg_ComPortDisconnect.
  if (qn_code >= 1 && qn_code <= 7) return qn_code;
  return Find(kQnEvents, qn_code);
}

std::optional<int32_t> QnPartitionEventMessage(int code, bool of_controller) {
  // Codes 21 and above count only for the controller's own partition events. Code 22 from a
  // partition therefore yields nothing, even though the table lists it.
  if (code >= 21 && !of_controller) return std::nullopt;
  return Find(kQnPartitionEvents, code);
}

// Any state code not listed, including 0 and 1, maps to pstNotActive.
int32_t QnPartitionIcon(int state_code) {
  switch (state_code) {
    case 2:
    case 3:
    case 4:
    case 10:
      return pstNotReady;
    case 5:
      return pstActive;
    case 6:
    case 7:
    case 8:
    case 9:
      return 48;
    case 11:
      return pstTrouble;
    case 12:
    case 13:
      return pstAlarm;
    default:
      return pstNotActive;
  }
}

// Unlike ReaderClassMessage, exact class values are matched here, so 0xE0 and 0xE1 give different
// codes.
std::optional<QnAccessCodes> QnAccessMessage(int event_class) {
  switch (event_class) {
    case 0x68:
      return QnAccessCodes{tarvo_msg_PanOnGuard, 30, 52};
    case 0x70:
      return QnAccessCodes{tarvo_msg_PanOffGuard, 31, 53};
    case 0x90:
      return QnAccessCodes{tarvo_msg_PanNotEnoughR, 20, 42};
    case 0xE0:
      return QnAccessCodes{tarvo_msg_PanAccessPermitted, 148, 149};
    case 0xE1:
      return QnAccessCodes{tarvo_msg_PanAccessPermittedWEB, 150, 151};
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> InputEventMessage(int code) {
  if (code >= 1 && code <= 9) return code;
  // Codes 10 ... 12 move up by one, so 10 becomes 11; codes 1 ... 9 keep their value.
  if (code >= 10 && code <= 12) return code + 1;
  return std::nullopt;
}

std::optional<int32_t> PartitionEventMessage(int code) {
  if (code >= 1 && code <= 6) return code;
  return std::nullopt;
}

std::optional<int32_t> OutputEventMessage(int code) {
  if (code >= 1 && code <= 3) return code;
  return std::nullopt;
}

std::optional<int32_t> DoorObjectEventMessage(int code) {
  if (code >= 5 && code <= 11) return code;
  return Find(kDoorObjectEvents, code);
}

std::optional<int32_t> ControllerEventMessage(int code) { return Find(kControllerEvents, code); }

int32_t ReaderArmEventMessage(int code, bool exit_reader) {
  // The low four bits pick an offset from the entry or exit base, so code 0x25 gives the base plus
  // 5.
  return (exit_reader ? tarvo_msg_DrOutArmPINCard1 : tarvo_msg_DrInArmPINCard1) + (code & 0x0F);
}

std::optional<ReaderClassRow> ReaderClassMessage(int event_class) {
  // Only the low byte counts. For example, class 0x2B gives range 5 and matches the 0x28 row, and
  // so does 0x12B.
  const int range = (event_class & 0xFF) >> 3;
  for (const ReaderRangeRow& r : kReaderClasses)
    if (r.range == range) return r.row;
  return std::nullopt;
}

bool IsDoorClass(int event_class) {
  const int range = (event_class & 0xFF) >> 3;
  // True for classes 0x08 ... 0x17 and 0xA0 ... 0xAF after masking to the low byte.
  return range == (0x08 >> 3) || range == (0x10 >> 3) || range == (0xA0 >> 3) ||
         range == (0xA8 >> 3);
}

bool ClearsWaitingCards(int32_t code) {
  // Bounds are inclusive, so 83 matches and 84 does not.
  return InRanges(code, {{1, 4},
                         {12, 53},
                         {56, 59},
                         {62, 67},
                         {75, 76},
                         {83, 83},
                         {99, 99},
                         {115, 124},
                         {136, 145},
                         {148, 149}});
}

std::optional<int32_t> ExtendedDoorEventMessage(int code) {
  switch (code) {
    case 1:
      return tarvo_msg_DrEntrance;
    case 2:
      return tarvo_msg_DrOut;
    case 3:
      return tarvo_msg_DrCompultIn;
    case 4:
      return tarvo_msg_DrCompultOut;
    case 32:
      return tarvo_msg_DrFirstEntrance;
    case 33:
      return tarvo_msg_DrLastExit;
    case 34:
      return tarvo_msg_DrFirstEntranceAccLev;
    case 35:
      return tarvo_msg_DrLastExitAccLev;
    default:
      // Codes other than the special ones use the door-object translation, including its
      // pass-through range 5 ... 11.
      return DoorObjectEventMessage(code);
  }
}

}  // namespace kavrin::events
