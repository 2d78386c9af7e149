#pragma once
// What the serial line core needs from a port and a clock. The worker gives
// it the component's Comm object; tests give it a scripted line on a manual
// clock. Every wait the line makes goes through here, so a test never
// sleeps and the shell can cut a wait short when it stops.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pormix/pormix.h"

namespace kavrin::serial {

using Micros = std::int64_t;
inline constexpr Micros kMillis = 1000;

struct PortTimeouts {
  std::int32_t read_interval_ms = 0;
  std::int32_t read_total_ms = 0;
  friend bool operator==(const PortTimeouts&, const PortTimeouts&) = default;
};

class LinePort {
 public:
  virtual ~LinePort() = default;
  // Writes every byte; false when the port refused.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // One byte, waiting as the time-outs allow; empty when none came.
  virtual std::optional<std::uint8_t> ReadByte() = 0;
  virtual void Purge() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetBaudRate(pormix::TCommBaudRate rate) = 0;
  virtual void SetTimeouts(const PortTimeouts& timeouts) = 0;
  virtual pormix::TCommState State() = 0;
  virtual std::string StateText() = 0;
  // The clock: monotonic microseconds, and a pause that returns at once
  // when the line is being stopped.
  virtual Micros Now() = 0;
  virtual void Pause(Micros duration) = 0;
  // True once the line is asked to stop: long loops end early.
  virtual bool Stopping() = 0;
};

}  // namespace kavrin::serial
