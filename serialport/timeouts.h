#pragma once
// Read and write time-outs with the semantics of the five stored values,
// as pure functions of the time, the bytes so far and the settings, so that
// Read, Write and the reader thread share them and tests can table them.

#include <cstdint>
#include <optional>

#include "tarvo/platform/clock.h"

namespace pormix {

using tarvo::platform::Millis;

struct TimeOutValues {
  uint32_t read_interval = 10;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 100;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;
};

// Where one read stands.
struct ReadProgress {
  Millis started = 0;
  uint32_t wanted = 0;
  uint32_t got = 0;
  Millis last_byte = 0;  // when the newest byte came (meaningful once got > 0)
};

// What a read does next: finish now, or wait for bytes until `deadline`
// (no deadline: wait as long as it takes).
struct ReadStep {
  bool finish = false;
  std::optional<Millis> deadline;

  friend bool operator==(const ReadStep&, const ReadStep&) = default;
};

inline constexpr uint32_t kMaxTimeOut = 0xFFFFFFFFu;

ReadStep NextReadStep(const TimeOutValues& t, const ReadProgress& p, Millis now);

// The deadline of a write of `length` bytes started at `started`; none when
// both write values are 0.
std::optional<Millis> WriteDeadline(const TimeOutValues& t, uint32_t length, Millis started);

}  // namespace pormix
