#pragma once
// Where command strings and controller messages carry secrets, so that
// traffic logs can hide them (tarvo::HexDumpMasked). The one place that knows
// which bytes are PIN codes or keys; the log code only applies the ranges.
//
//   card record (10)            bytes 12 … 14: the PIN and its collector
//   card record, 6 bytes (90)   bytes 15 … 19: the PIN and its collector
//   pin codes (87)              bytes 8 … end: the slot values
//   partition options (71/1, 71/17)  bytes 13 … 17: arm and disarm codes
//   Ethernet-controller settings carried by a network controller
//     (0x91 0xFF 0x00 0x16 length 0x00, then the record): the link key
//   PIN event of a controller (classes 0x30 … 0x37): the typed code
//     (bytes 14 … 16) and the byte holding their bit 7 (17)

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvo/hex_dump.h"

namespace kavrin::command {

// Secret bytes of one command string (offsets from its start byte).
std::vector<tarvo::ByteRange> CommandSecretRanges(std::span<const std::uint8_t> command);

// Secret bytes of command strings packed back to back, as a network
// controller's control and init commands carry them (offsets from the
// start of `packed`). Bytes before the first start byte are skipped.
std::vector<tarvo::ByteRange> PackedSecretRanges(std::span<const std::uint8_t> packed);

// Secret bytes of one controller message (from its 0x91 to its end byte).
std::vector<tarvo::ByteRange> MessageSecretRanges(std::span<const std::uint8_t> message);

}  // namespace kavrin::command
