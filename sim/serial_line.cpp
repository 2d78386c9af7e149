/*
 * Emulates the controllers behind a serial line byte by byte. Receive cuts the driver's bytes into
 * frames, and Handle checks each trailer and dispatches broadcasts, turn frames, polls,
 * identification and commands. Answer adds the trailer and the configured fault bytes. Each
 * controller's event data waits in a queue and keeps its number until a poll acknowledges it, and
 * a model's outbox is drained into that queue on each poll. The class holds no lock;
 * SerialNetworkServer calls it under its mutex.
 */
#include "sim/serial_line.h"

#include "driver/command/command_packet.h"
#include "driver/command/command_serial.h"

namespace tarvo::sim {

namespace {

constexpr std::uint8_t kStart = 0x91;
constexpr std::uint8_t kLead = 0xFF;

// True when the top bit and the lowest bit are set and bit 4 is clear: 0x81 and 0x83 end a frame,
// while 0x80 and 0x90 do not.
bool EndsFrame(std::uint8_t b) { return (b & 0x91) == 0x81; }

std::vector<std::uint8_t> WithTrailer(std::vector<std::uint8_t> body) {
  const auto trailer = kavrin::command::SerialTrailer(body);
  body.insert(body.end(), trailer.begin(), trailer.end());
  return body;
}

}  // namespace

SerialController& SerialLineSim::AddController(std::uint8_t addr) {
  // operator[] creates the controller on first use, and a repeated address returns the existing
  // one with its queues intact.
  auto& c = controllers_[addr];
  c.addr = addr;
  return c;
}

SerialController* SerialLineSim::Find(std::uint8_t addr) {
  const auto it = controllers_.find(addr);
  return it == controllers_.end() ? nullptr : &it->second;
}

const SerialController* SerialLineSim::Find(std::uint8_t addr) const {
  const auto it = controllers_.find(addr);
  return it == controllers_.end() ? nullptr : &it->second;
}

void SerialLineSim::QueueEvent(std::uint8_t addr, std::vector<std::uint8_t> data) {
  if (auto* c = Find(addr)) c->events.push_back(std::move(data));
}

SerialController& SerialLineSim::AddModel(const ControllerConfig& config) {
  auto& c = AddController(static_cast<std::uint8_t>(config.address));
  c.version = static_cast<std::uint16_t>(config.version);
  c.type = static_cast<std::uint8_t>(config.type & 0x7F);
  c.model = std::make_unique<EmulatedController>(config);
  return c;
}

void SerialLineSim::Tick(Millis now) {
  now_ = now;
  for (auto& [addr, c] : controllers_) {
    if (!c.model) continue;
    const auto due = c.model->NextTimer();
    // Seconds() adds whole seconds, so civil_at_zero 1000 at now 2500 gives 1002.
    if (due && *due <= now) c.model->RunTimers(now, Seconds());
  }
}

std::string SerialLineSim::Inject(std::uint8_t addr, const Event& event) {
  auto* c = Find(addr);
  if (!c || !c->model) return "no modelled controller " + std::to_string(addr);
  return c->model->Apply(event, now_, Seconds());
}

void SerialLineSim::TakeModelMessages(SerialController& c) {
  if (!c.model) return;
  auto& out = c.model->outbox();
  // A message is 0x91 0 a flags, four bytes the line fills in, its data and
  // the trailer; the event answer carries the data from byte 8 on.
  constexpr std::size_t kHead = 8;
  // The pop in the loop step also removes messages too short to hold a header and a trailer, which
  // are dropped without a violation.
  for (; !out.empty(); out.pop_front()) {
    const auto& m = out.front();
    if (m.size() < kHead + kavrin::command::kSerialTrailerLength) continue;
    c.events.emplace_back(m.begin() + kHead, m.end() - kavrin::command::kSerialTrailerLength);
  }
}

void SerialLineSim::Execute(SerialController& c, const std::vector<std::uint8_t>& body) {
  if (const auto fault = kavrin::command::CommandStringFault(body); !fault.empty())
    Violation("command to " + std::to_string(c.addr) + ": " + fault);
  c.commands.push_back(body);
  if (!c.model) return;
  const std::string wrong = c.model->Execute(body, now_, Seconds());
  if (!wrong.empty()) Violation("command to " + std::to_string(c.addr) + ": " + wrong);
}

void SerialLineSim::Violation(std::string text) { violations_.push_back(std::move(text)); }

std::vector<std::uint8_t> SerialLineSim::Receive(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // Frame state lives in frame_ and in_frame_, so a frame split over several calls completes
  // later, and answers to several frames are concatenated in order.
  for (const std::uint8_t b : bytes) {
    if (b == kStart) {
      if (in_frame_) Violation("frame cut short by a new one");
      frame_.assign(1, b);
      in_frame_ = true;
      continue;
    }
    if (!in_frame_) {
      if (b != kLead) Violation("stray byte between frames");
      continue;
    }
    frame_.push_back(b);
    if (!EndsFrame(b)) {
      if (b & 0x80) Violation("8-bit byte inside a frame");
      continue;
    }
    in_frame_ = false;
    const auto answer = Handle(frame_);
    out.insert(out.end(), answer.begin(), answer.end());
  }
  return out;
}

std::vector<std::uint8_t> SerialLineSim::Answer(SerialController& c,
                                                std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  if (c.faults.noise) out = {0x13, 0x55, 0x0D};  // ahead of everything else
  // The stale frame is a complete nothing-to-report answer from another address, with a valid
  // trailer, placed ahead of the real answer.
  if (c.faults.stale_from) {
    const auto stale = WithTrailer(
        {kStart, 0x00, static_cast<std::uint8_t>(c.faults.stale_from), 0x40, 0x01, 0x00, 0x00});
    out.insert(out.end(), stale.begin(), stale.end());
  }
  auto framed = WithTrailer(std::move(body));
  // Each corrupted answer uses up one count, and flipping one bit of the second-to-last byte makes
  // the trailer check fail.
  if (c.faults.corrupt_crc > 0) {
    --c.faults.corrupt_crc;
    framed[framed.size() - 2] ^= 0x01;
  }
  out.insert(out.end(), framed.begin(), framed.end());
  return out;
}

std::vector<std::uint8_t> SerialLineSim::TurnFrame(std::vector<std::uint8_t> body) {
  // The driver's turn frame: its map (after 0x20) is not part of the command.
  if (body[3] & 0x20) {
    if (body.size() < 4 + 10) {
      Violation("turn frame too short for its map");
      return {};
    }
    body.resize(body.size() - 10);
  }
  body[3] &= static_cast<std::uint8_t>(~(0x10 | 0x20 | 0x08));
  if (body[3] & 0x40) return {};  // the pass frame
  if (body[3] & 0x02) {
    for (auto& [addr, c] : controllers_) Execute(c, body);
    return {};
  }
  if (body.size() < 7 || body[6] < 1 || body[6] > 63 || body[5] != 0) {
    Violation("turn frame to no controller address");
    return {};
  }
  if (auto* c = Find(body[6]); c && !c->faults.silent && !(c->model && !c->model->online()))
    Execute(*c, body);
  return {};
}

std::vector<std::uint8_t> SerialLineSim::Handle(const std::vector<std::uint8_t>& frame) {
  ++frames_;
  // frames_ counts every completed frame, bad ones included, and a frame under 7 bytes is also
  // reported as a bad CRC.
  if (frame.size() < 7 || !kavrin::command::HasValidSerialTrailer(frame)) {
    Violation("frame with a bad CRC");
    return {};
  }
  std::vector<std::uint8_t> body(frame.begin(), frame.end() - 3);
  if (multimaster_ && (body[3] & 0x10)) return TurnFrame(std::move(body));
  const std::uint8_t code = body[4];
  // Broadcasts are never answered. Code 0x2B with at least 9 bytes sets multimaster only when
  // body[7] is 1. With controllers 3 and 12 the limit is 13, so an announced 10 is reported but
  // still stored.
  if (body[3] & 0x02) {
    if (code == 0x2B && body.size() >= 9) {
      multimaster_ = body[7] == 1;
      std::uint8_t limit = 1;
      for (const auto& [addr, c] : controllers_)
        if (addr + 1 > limit) limit = static_cast<std::uint8_t>(addr + 1);
      if (body[8] < limit) Violation("announced limit below the highest controller");
      announced_limit_ = body[8];
    } else {
      for (auto& [addr, c] : controllers_) Execute(c, body);
    }
    return {};
  }
  if (body.size() < 7 || body[6] < 1 || body[6] > 63 || body[5] != 0) {
    Violation("request to no controller address");
    return {};
  }
  auto* c = Find(body[6]);
  // Unknown, silent and offline controllers give no answer and no violation.
  if (!c || c->faults.silent || (c->model && !c->model->online())) return {};
  const std::uint8_t a = c->addr;
  if (code == 0x01) {
    if (body.size() != 8) {
      Violation("poll of the wrong length");
      return {};
    }
    const std::uint8_t n = body[7];
    // A poll naming the outstanding number acknowledges it. Repeating the last acknowledged
    // number, or 127, is allowed and sends the outstanding event again under the same number.
    if (c->outstanding && n == *c->outstanding) {
      c->events.pop_front();
      c->last_acknowledged = n;
      c->outstanding.reset();
      ++c->events_acknowledged;
    } else if (n != 0x7F && n != c->last_acknowledged) {
      Violation("poll names message " + std::to_string(n) + " never sent by " + std::to_string(a));
    }
    TakeModelMessages(*c);
    if (c->events.empty()) return Answer(*c, {kStart, 0x00, a, 0x40, 0x01, 0x00, 0x00});
    if (!c->outstanding) {
      c->outstanding = c->next_number;
      // Numbers wrap modulo 127, so 0 follows 126 and 127 is never used.
      c->next_number = static_cast<std::uint8_t>((c->next_number + 1) % 127);
    }
    std::vector<std::uint8_t> event{kStart, 0x00, a, 0x00, 0x7F, 0x00, 0x00, *c->outstanding};
    event.insert(event.end(), c->events.front().begin(), c->events.front().end());
    return Answer(*c, std::move(event));
  }
  if (code == 0x3E) {
    // Version 0x0203 goes out as 0x02 then 0x03, each half cut to 7 bits.
    return Answer(*c, {kStart, 0x00, a, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x7E,
                       static_cast<std::uint8_t>((c->version >> 8) & 0x7F),
                       static_cast<std::uint8_t>(c->version & 0x7F), c->type, 0x00});
  }
  // A positive busy count falls by one per command answered busy, while a negative one never does;
  // the command is not executed in the meantime.
  if (c->faults.busy != 0) {
    if (c->faults.busy > 0) --c->faults.busy;
    return Answer(*c, {kStart, 0x00, a, 0x00, 0x7E, 0x00, 0x00});
  }
  Execute(*c, body);
  return Answer(*c, {kStart, 0x00, a, 0x00, 0x11, 0x00, 0x00});
}

}  // namespace tarvo::sim
