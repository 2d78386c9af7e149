#include "serialport/timeouts.h"

#include <algorithm>

namespace pormix {

namespace {

// multiplier × length + constant in 64 bits: no overflow for any 32-bit inputs.
std::optional<Millis> TotalDeadline(uint32_t multiplier, uint32_t constant, uint32_t length,
                                    Millis started) {
  if (multiplier == 0 && constant == 0) return std::nullopt;
  return started + static_cast<Millis>(static_cast<uint64_t>(multiplier) * length + constant);
}

std::optional<Millis> Earlier(std::optional<Millis> a, std::optional<Millis> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

ReadStep NextReadStep(const TimeOutValues& t, const ReadProgress& p, Millis now) {
  if (p.got >= p.wanted) return {true, std::nullopt};
  if (t.read_interval == kMaxTimeOut) {
    // Only what is already there.
    if (t.read_total_multiplier == 0 && t.read_total_constant == 0) return {true, std::nullopt};
    // Return as soon as anything came; wait up to the constant for the first byte.
    if (t.read_total_multiplier == kMaxTimeOut && t.read_total_constant != 0 &&
        t.read_total_constant != kMaxTimeOut) {
      if (p.got > 0) return {true, std::nullopt};
      const Millis deadline = p.started + t.read_total_constant;
      if (now >= deadline) return {true, std::nullopt};
      return {false, deadline};
    }
  }
  std::optional<Millis> deadline =
      TotalDeadline(t.read_total_multiplier, t.read_total_constant, p.wanted, p.started);
  // The interval runs between bytes, from the first one on.
  if (t.read_interval != 0 && t.read_interval != kMaxTimeOut && p.got > 0)
    deadline = Earlier(deadline, p.last_byte + static_cast<Millis>(t.read_interval));
  if (deadline && now >= *deadline) return {true, std::nullopt};
  return {false, deadline};
}

std::optional<Millis> WriteDeadline(const TimeOutValues& t, uint32_t length, Millis started) {
  return TotalDeadline(t.write_total_multiplier, t.write_total_constant, length, started);
}

}  // namespace pormix
