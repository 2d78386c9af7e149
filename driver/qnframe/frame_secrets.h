#pragma once
// Where the frames of the network-controller link carry secrets, for the
// traffic logs (tarvo::HexDumpMasked):
//   - every frame: bytes 1 … 16, the nonce and the check block that the
//     driver shares with the controllers (plain once checked);
//   - requests with packed controller commands (control 7, init 2, 3, 4):
//     the PINs and keys of those commands;
//   - answers: the typed codes of PIN events among the controller messages,
//     also in an Ethernet controller's answer datagrams.
// The command strings' own layouts are command::CommandSecretRanges.

#include <cstdint>
#include <span>
#include <vector>

#include "tarvo/hex_dump.h"

namespace kavrin::qnlink {

// A plain request frame, header included.
std::vector<tarvo::ByteRange> RequestSecretRanges(std::span<const std::uint8_t> frame);
// A checked answer frame.
std::vector<tarvo::ByteRange> AnswerSecretRanges(std::span<const std::uint8_t> frame);
// A checked answer datagram of an Ethernet controller (requests to one are
// laid out as the network controller's: RequestSecretRanges).
std::vector<tarvo::ByteRange> QmeAnswerSecretRanges(std::span<const std::uint8_t> datagram);

}  // namespace kavrin::qnlink
