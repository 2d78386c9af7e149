#pragma once
// Builders of the basic controller commands: cards, holidays, time blocks,
// access levels, clock, baud rate, control actions and the extended command.
//
// Each builder is a pure function of its arguments: it keeps no state, never
// fails (values too wide for their field are cut by the field's mask) and
// returns the finished string. The only empty result is a card record whose
// number has no bits in its low 24 bits; callers skip empty strings.
// `address` is the controller address (1 to 63) or kBroadcastAddress where a
// command may be broadcast.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/command/command_packet.h"
#include "kavrin/records.h"
#include "tarvo/civil_time.h"

namespace kavrin::command {

// Dates are tarvo::CivilTime values at midnight; times carry no milliseconds
// into a command.

// --- Cards (10, 90, 11, 12)

// Validity limits in days, by whether the controller keeps long validity.
inline constexpr unsigned kShortValidityDays = 255;
inline constexpr unsigned kLongValidityDays = 16000;

// Firmware 565 or later, or controller types 4, 5, 7 and 10.
bool SupportsLongValidity(int firmware_version, int controller_type);

// Start date and day count of a card record; all zero for a permanent card.
struct CardValidity {
  tarvo::CivilTime start;
  unsigned days = 0;
  friend bool operator==(const CardValidity&, const CardValidity&) = default;
};

// A temporary card starts on its begin date, or today once that date is
// reached; it counts the days from its start to its end date inclusive,
// limited to the controller's validity range.
CardValidity TemporaryCardValidity(const tarvo::CivilTime& begin, const tarvo::CivilTime& end,
                                   const tarvo::CivilTime& today, bool long_validity);

// Access flags of a card on one controller, from the personal-profile item
// that applies there (none: null) and from the card itself.
uint16_t CardAccessFlags(const TPPItemData* profile, const TCardData& card);

struct CardCommand {
  uint16_t address = 0;
  uint64_t number = 0;
  uint64_t pin = 0;  // 0 means no PIN
  uint32_t access_level = 0;
  uint16_t flags = 0;
  CardValidity validity;
};

// Everything a card record needs for one controller, from the host's card.
CardCommand CardCommandFor(uint16_t address, const TCardData& card, const TPPItemData* profile,
                           const tarvo::CivilTime& today, bool long_validity);

// Command 10 (card number up to 3 bytes). Empty when the low 24 bits of the
// number are 0.
CommandString BuildCard(const CardCommand& card);
// Command 90 (6-byte card number).
CommandString BuildCard6(const CardCommand& card);
// Command 11; the 6-byte form carries bits 24 to 47 as well.
CommandString BuildDeleteCard(uint16_t address, uint64_t number, bool six_byte_number);
CommandString BuildDeleteAllCards(uint16_t address);

// --- Holidays (13, 14)

CommandString BuildDeleteAllHolidays(uint16_t address);
// `position` is the holiday's 0-based place in the driver's holiday list.
CommandString BuildHoliday(uint16_t address, const THolidayData& holiday, unsigned position);

// --- Time blocks, new format (5, 81, 80)

// Clears all time-block data (in the old format, the day patterns).
CommandString BuildClearTimeBlockData(uint16_t address);
// Clears one block before its intervals follow.
CommandString BuildTimeBlockHeader(uint16_t address, unsigned block);
// One interval of `block`: 24 bytes when it carries an end date, else 22.
CommandString BuildTimeInterval(uint16_t address, unsigned block,
                                const TTimeIntervalData& interval);

// --- Time blocks, old format (4, 7, 6)

CommandString BuildDayPattern(uint16_t address, unsigned pattern, const TTimeIntervalData& days);
CommandString BuildClearTimeBlocksOld(uint16_t address);
// Item `item` (from 1) of `block`, referring to day pattern `pattern`.
CommandString BuildTimeBlockItemOld(uint16_t address, unsigned block, unsigned item,
                                    const TTimeIntervalData& interval, unsigned pattern);

// --- Access levels (82, 9, 8)

// Time-block numbers for readers 1 to 4 (0: the level does not mention the
// reader). All four 0 deletes the level.
CommandString BuildAccessLevel(uint16_t address, unsigned level,
                               const std::array<unsigned, 4>& time_blocks);
// Level 0 deletes all levels.
CommandString BuildDeleteAccessLevel(uint16_t address, unsigned level);
CommandString BuildAccessLevelItemOld(uint16_t address, unsigned level, unsigned time_block,
                                      int reader);

// --- Clock (15)

// Addressed form (14 bytes), or the address-less broadcast form (12 bytes)
// for kBroadcastAddress. The day of the week goes out as 1 = Monday … 7 =
// Sunday.
CommandString BuildSetDateTime(uint16_t address, const tarvo::CivilTime& now);

// Rewrites a queued set-date-and-time string with `now` just before it is
// sent: the addressed form for controllers 1 to 63 and the broadcast form.
// Any other string is left alone. Returns whether it was rewritten.
bool RefreshSetDateTime(std::span<uint8_t> command, const tarvo::CivilTime& now);

// --- Baud rate (37)

// 4800 → 1, 9600 → 2, 38400 → 4, 57600 → 5, 115200 → 6, anything else → 3.
uint8_t BaudRateCode(int baud_rate);
// Addressed form (8 bytes), or the address-less broadcast form (6 bytes).
CommandString BuildSetBaudRate(uint16_t address, int baud_rate);

// --- Controller actions (17, 26, 35, 70, 83, 86)

CommandString BuildReset(uint16_t address);
CommandString BuildClear(uint16_t address);
// Resets device states; also ends the hardware part of an initialization.
CommandString BuildResetDeviceStates(uint16_t address);
CommandString BuildQueryCounters(uint16_t address);
CommandString BuildResetAntiPassback(uint16_t address);
CommandString BuildQueryDeviceStates(uint16_t address);

// --- Passage channels (31, 39)

// Channel 5 means the door got none of the controller's four channels.
inline constexpr int kNoPassageChannel = 5;

// The passage channel of each subdevice, from their types in list order:
// doors and gates (3, 4) take the lowest free channel, a turnstile (22) two
// adjacent ones, 1-2 or else 3-4 (entry on the first, exit on the second);
// kNoPassageChannel when none is free; 0 for other subdevice types.
std::vector<int> AssignPassageChannels(std::span<const int> subdevice_types);

// Command 31: `channel` 1 to 4 (or kNoPassageChannel), action code of the
// door, gate or turnstile.
CommandString BuildPassageControl(uint16_t address, int channel, unsigned action);
// Command 39 for reader 1 to 4 and the card awaiting confirmation; the long
// form carries card number bits 24 to 47.
CommandString BuildConfirmPassage(uint16_t address, int reader, bool confirm, uint64_t card,
                                  bool long_card_number);

// --- Zones, partitions, outputs, readers (24, 32, 25, 30, 0)

// Command 24 for a zone; `parameter` outside 0 to 127 goes out as 0.
CommandString BuildZoneControl(uint16_t address, int zone, unsigned action, int parameter);
// Command 24 for a partition of an ordinary controller.
CommandString BuildPartitionControl(uint16_t address, int partition, unsigned action);
// Output groups are addressed as outputs numbered group + this.
inline constexpr int kOutputGroupOffset = 18;
// Command 32: action 0 off, 2 on, 3 invert.
CommandString BuildOutputControl(uint16_t address, int output, unsigned action);

struct OutputFormula {
  unsigned repeat_count = 0;
  unsigned delay = 0;
  unsigned active_half_cycle = 0;
  unsigned inactive_half_cycle = 0;
  unsigned measure_unit = 0;
};
// Whether every value fits the 7 bits command 25 carries it in; a value
// that does not must be refused, never cut (200 would run as 72).
bool FitsFormulaCommand(const OutputFormula& formula);
// Command 25: switch an output by a formula.
CommandString BuildOutputByFormula(uint16_t address, int output, const OutputFormula& formula);
// Command 30: action 0 to 3 with its parameter.
CommandString BuildReaderControl(uint16_t address, int reader, unsigned action, unsigned parameter);
// Command 0 to the network controller (address 0): arm (true) or disarm one
// of its partitions by its 32-bit identifier.
CommandString BuildNetworkPartitionControl(bool arm, uint32_t partition_id);

// --- Extended command 71

CommandString BuildQueryZoneStates(uint16_t address);  // sub-code 0
CommandString BuildClearIndication(uint16_t address);  // sub-code 4
// Sub-code 5: level 0 resets the counters of all levels.
CommandString BuildResetPersonCounters(uint16_t address, unsigned access_level);

// Sub-code 6: roll the event buffer back to the period from `start` to
// `end` (open-ended without one). The year is not sent.
CommandString BuildRollBackEvents(uint16_t address, const tarvo::CivilTime& start,
                                  const std::optional<tarvo::CivilTime>& end);
CommandString BuildDeleteAllOpsUsers(uint16_t address);  // sub-code 7
// Sub-codes 20 and 21: zone or partition control on controllers of type 10
// (zone and partition numbers 1 to 256; `parameter` outside 0 to 127 goes
// out as 0).
CommandString BuildZoneControlType10(uint16_t address, int zone, unsigned action, int parameter);
CommandString BuildPartitionControlType10(uint16_t address, int partition, unsigned action);

}  // namespace kavrin::command
