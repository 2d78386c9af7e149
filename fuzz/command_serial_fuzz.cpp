// The serial line's additions to command strings: the CRC trailer check on
// any bytes, and 7-in-8 packing and unpacking, in place and not.
//
// Properties: a string with its own trailer checks, and no longer does with
// one bit of it flipped; packing gives 7-bit bytes of the announced length
// and unpacks to the input; unpacking any bytes agrees in place and not.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "driver/command/command_serial.h"
#include "fuzz_check.h"

namespace {

using namespace kavrin::command;

void Trailer(std::span<const uint8_t> body, size_t flip) {
  (void)HasValidSerialTrailer(body);
  std::vector<uint8_t> framed(body.begin(), body.end());
  const auto trailer = SerialTrailer(body);
  framed.insert(framed.end(), trailer.begin(), trailer.end());
  // An empty string is no command string, with or without a trailer.
  FUZZ_CHECK(HasValidSerialTrailer(framed) == !body.empty());
  FUZZ_CHECK(std::count_if(trailer.begin(), trailer.end(),
                           [](uint8_t b) { return (b & 0x81) == 0x81; }) == 1);
  if (body.empty()) return;
  // CRC-16 finds every single-bit error.
  const size_t bit = flip % (8 * body.size());
  framed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  FUZZ_CHECK(!HasValidSerialTrailer(framed));
}

void Packing(std::span<const uint8_t> input) {
  if (input.size() >= kPackInputLimit) {
    std::vector<uint8_t> out(PackedLength(input.size()));
    try {
      (void)Pack7in8(input, out);
      FUZZ_CHECK(false);
    } catch (const std::length_error&) {
    }
    return;
  }
  std::vector<uint8_t> packed(PackedLength(input.size()));
  FUZZ_CHECK(Pack7in8(input, packed) == packed.size());
  FUZZ_CHECK(std::all_of(packed.begin(), packed.end(), [](uint8_t b) { return b < 0x80; }));
  // In place: the input at the start of a buffer of the packed length.
  std::vector<uint8_t> in_place(packed.size());
  std::copy(input.begin(), input.end(), in_place.begin());
  FUZZ_CHECK(Pack7in8(std::span(in_place).first(input.size()), in_place) == packed.size());
  FUZZ_CHECK(in_place == packed);

  std::vector<uint8_t> back(UnpackedLength(packed.size()));
  FUZZ_CHECK(back.size() == input.size());
  FUZZ_CHECK(Unpack7in8(packed, back) == input.size());
  FUZZ_CHECK(std::equal(back.begin(), back.end(), input.begin(), input.end()));
  if (!packed.empty()) {
    std::vector<uint8_t> short_room(back.size() - (back.empty() ? 0 : 1));
    if (short_room.size() < back.size()) {
      try {
        (void)Unpack7in8(packed, short_room);
        FUZZ_CHECK(false);
      } catch (const std::length_error&) {
      }
    }
  }
}

void Unpacking(std::span<const uint8_t> input) {
  std::vector<uint8_t> out(UnpackedLength(input.size()));
  FUZZ_CHECK(Unpack7in8(input, out) == out.size());
  std::vector<uint8_t> in_place(input.begin(), input.end());
  FUZZ_CHECK(Unpack7in8(in_place, in_place) == out.size());
  FUZZ_CHECK(std::equal(out.begin(), out.end(), in_place.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t flip = in.ConsumeIntegral<uint16_t>();
  const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
  Trailer(rest, flip);
  Packing(rest);
  Unpacking(rest);
  return 0;
}
