#pragma once
// A serial device for tests: a socket pair stands for the line, so waits and
// hang-ups behave as on a real descriptor, and the line set-up, modem lines
// and error counters are plain values the test sets and reads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tarvo/platform/serial_device.h"

namespace tarvo::platform {

class FakeSerialLine {
 public:
  FakeSerialLine() = default;
  FakeSerialLine(const FakeSerialLine&) = delete;
  FakeSerialLine& operator=(const FakeSerialLine&) = delete;

  // A new device on a fresh pair, as an open would give; the line keeps the
  // other end. Returns empty after FailOpens(errno) until it is cleared.
  SerialOpenResult Open();

  // ---- the far end
  void Send(std::span<const uint8_t> bytes);
  // What the device wrote, waiting up to timeout_ms for at least `want` bytes.
  std::vector<uint8_t> Receive(size_t want, int timeout_ms);
  void HangUp();  // the far end goes away: the device sees POLLHUP

  // ---- line state
  void FailOpens(int error);
  void SetModemLines(uint32_t bits, bool present = true);
  void SetErrorCounts(const LineErrorCounts& c);
  void SetOutQueue(uint32_t n);
  void FailConfigure(int error);
  // Reads fail with `error` (0: they work again); counts every read.
  void FailReads(int error);
  int reads() const;

  int opens() const;
  int configures() const;
  LineSettings settings() const;
  bool dtr() const;
  bool rts() const;
  int flushes() const;

 private:
  friend class FakeSerialDevice;
  mutable std::mutex mu_;
  Fd far_;
  int open_error_ = 0, configure_error_ = 0, read_error_ = 0;
  int reads_ = 0;
  int opens_ = 0, configures_ = 0, flushes_ = 0;
  LineSettings settings_;
  bool dtr_ = false, rts_ = false, has_modem_lines_ = false;
  uint32_t modem_lines_ = 0, out_queue_ = 0;
  LineErrorCounts errors_;
};

}  // namespace tarvo::platform
