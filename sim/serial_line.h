#pragma once
// The controllers of a serial line, without a port: bytes the driver wrote
// go in, the bytes the controllers answer come out. tarvo-sim puts it behind
// a pseudo-terminal; tests put it behind a scripted port on a manual clock.
//
// Choices of this emulation (the controllers' side is theirs to define):
// - an event answer is 91 00 a 00 7F 00 00 n data… with n its number
//   (0 … 126); a poll naming n acknowledges it, any other number (127
//   included) gets it again;
// - with nothing to report a poll is answered 91 00 a 40 01 00 00;
// - commands are answered 91 00 a 00 11 00 00, or 91 00 a 00 7E 00 00 while
//   the controller is busy;
// - identification answers 91 00 a 00 3F 00 00 00 7E, version (two 7-bit
//   bytes), type, flags.
// A controller may carry a model (the network controllers' emulated
// controller): its messages (events, state answers) queue as events, from
// byte 8 on, and the commands it is sent are executed on it; an offline
// model is silent.
// In multimaster mode the driver's turn frames are taken (commands executed
// once per frame, the map stripped); the controllers' own turns are not
// emulated yet, so nothing is answered and the driver hears a silent line.
// Every rule the driver breaks is counted and described in violations().

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/event.h"

namespace tarvo::sim {

struct SerialControllerFaults {
  bool silent = false;
  int busy = 0;         // answer busy this many times; < 0: for ever
  int corrupt_crc = 0;  // corrupt the CRC of this many answers
  int stale_from = 0;   // put a frame of this address ahead of answers
  bool noise = false;   // put noise bytes ahead of answers
};

struct SerialController {
  std::uint8_t addr = 0;
  std::uint16_t version = 0x0203;
  std::uint8_t type = 0x01;
  SerialControllerFaults faults;
  std::deque<std::vector<std::uint8_t>> events;  // data bytes of waiting events
  std::optional<std::uint8_t> outstanding;       // number of the event sent, unacknowledged
  std::optional<std::uint8_t> last_acknowledged;
  std::uint8_t next_number = 0;
  std::vector<std::vector<std::uint8_t>> commands;  // bodies carried out, in order
  std::uint64_t events_acknowledged = 0;
  std::unique_ptr<EmulatedController> model;
};

class SerialLineSim {
 public:
  SerialController& AddController(std::uint8_t addr);
  SerialController* Find(std::uint8_t addr);
  const SerialController* Find(std::uint8_t addr) const;
  void QueueEvent(std::uint8_t addr, std::vector<std::uint8_t> data);
  // A controller with a model; `civil_at_zero` is its wall clock at time 0.
  SerialController& AddModel(const ControllerConfig& config);
  void SetCivilAtZero(std::int64_t seconds) { civil_at_zero_ = seconds; }
  // The line's time: runs the models' timers.
  void Tick(Millis now);
  // Makes an event happen at a modelled controller; why it could not, or empty.
  std::string Inject(std::uint8_t addr, const Event& event);
  // Bytes that arrived garbled (another rate): a frame in progress is lost.
  void Garbled() { in_frame_ = false; }

  // Bytes the driver wrote; returns what the line answers.
  std::vector<std::uint8_t> Receive(std::span<const std::uint8_t> bytes);

  bool multimaster() const { return multimaster_; }
  std::optional<std::uint8_t> announced_limit() const { return announced_limit_; }
  std::uint64_t frames() const { return frames_; }
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& frame);
  std::vector<std::uint8_t> TurnFrame(std::vector<std::uint8_t> body);
  std::vector<std::uint8_t> Answer(SerialController& c, std::vector<std::uint8_t> body);
  void Violation(std::string text);
  void TakeModelMessages(SerialController& c);
  void Execute(SerialController& c, const std::vector<std::uint8_t>& body);
  std::int64_t Seconds() const { return civil_at_zero_ + now_ / 1000; }

  std::map<std::uint8_t, SerialController> controllers_;
  std::vector<std::uint8_t> frame_;
  bool in_frame_ = false;
  bool multimaster_ = false;
  std::optional<std::uint8_t> announced_limit_;
  std::uint64_t frames_ = 0;
  std::vector<std::string> violations_;
  Millis now_ = 0;
  std::int64_t civil_at_zero_ = 0;
};

}  // namespace tarvo::sim
