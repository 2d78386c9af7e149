// The emulated network controller itself: its options and construction, the
// connection and the bytes in and out, and the violations it records.
#include "sim/qn.h"

#include <algorithm>
#include <stdexcept>

namespace tarvo::sim {
namespace {

// Only this many violations are listed; stats_.violations keeps counting past it, so the list and
// the count differ once it is reached.
constexpr size_t kMaxViolationsKept = 10000;
// Random events that fall this far behind are skipped, not caught up.
constexpr Millis kRandomCatchUpLimit = 10000;

}  // namespace

// Returns "?" only for a value outside the enumerators, such as one made by a cast, since every
// enumerator has its own case.
const char* ViolationName(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::kCheckFailed:
      return "check failed";
    case ViolationKind::kImpossibleSize:
      return "impossible size";
    case ViolationKind::kIncompleteFrame:
      return "incomplete frame";
    case ViolationKind::kBadFlag:
      return "bad flag";
    case ViolationKind::kBadPadding:
      return "bad padding";
    case ViolationKind::kBadMmAddr:
      return "bad MMAddr";
    case ViolationKind::kUnknownCommand:
      return "unknown command";
    case ViolationKind::kBadCommandSize:
      return "bad command size";
    case ViolationKind::kBadCommandData:
      return "bad command data";
    case ViolationKind::kBadControllerCommand:
      return "bad controller command";
    case ViolationKind::kRejectedCommand:
      return "rejected command";
    case ViolationKind::kCommandNumberRange:
      return "command number out of range";
    case ViolationKind::kCommandNumberSequence:
      return "command number out of sequence";
    case ViolationKind::kOutstanding:
      return "request while one is outstanding";
    case ViolationKind::kUnknownAck:
      return "unknown acknowledgement";
  }
  return "?";
}

// Each controller with an address from 1 to 63 sets bit (address − 1) of the device mask, so
// address 5 sets 0x10. A controller outside that range is still emulated but never enters the
// mask, so it is neither polled nor online.
QnOptions MakeQnOptions(int network, std::vector<ControllerConfig> controllers) {
  QnOptions o;
  o.network = network;
  o.line.max_err_count = 7;
  for (const auto& c : controllers)
    if (c.address >= 1 && c.address <= 63) o.line.device_mask |= uint64_t{1} << (c.address - 1);
  o.controllers = std::move(controllers);
  o.civil_at_zero = LocalCivilSecondsAtSteadyZero();
  return o;
}

// The frame key is derived from both passwords, as the driver derives it. The nonce stream gets a
// seed derived from, but differing from, the event stream's seed.
EmulatedQn::EmulatedQn(QnOptions options)
    : options_(std::move(options)),
      cipher_(qnlink::DeriveFrameKey(options_.password, options_.default_password)),
      line_(options_.line),
      faults_(options_.faults),
      random_(options_.seed),
      nonce_random_(static_cast<uint32_t>(options_.seed * 2654435761u + 1)) {
  // Network numbers outside 1 … 65535 and an address configured twice both throw before any state
  // is built.
  if (options_.network < 1 || options_.network > 0xFFFF)
    throw std::invalid_argument("network number " + std::to_string(options_.network));
  for (const auto& c : options_.controllers) {
    if (controllers_.count(c.address))
      throw std::invalid_argument("controller " + std::to_string(c.address) + " configured twice");
    controllers_.emplace(c.address, EmulatedController(c));
  }
  for (const auto& s : options_.script)
    scheduled_.emplace(options_.start + s.at, std::pair{s.address, s.event});
  next_script_round_ = options_.start + options_.script_period;
  // With no event rate, next_random_ stays −1 and random events are off. Otherwise each gap is
  // exponential with mean 1000 / event_rate ms plus 1 ms, so two events never share a millisecond;
  // a rate of 2 gives gaps of about 501 ms.
  if (options_.event_rate > 0) {
    std::exponential_distribution<double> gap(options_.event_rate / 1000.0);
    next_random_ = options_.start + static_cast<Millis>(gap(random_)) + 1;
  }
}

// Clearing last_numbers_ restarts every CmdNo sequence for the new driver. Resetting
// sent_on_connection makes the unacknowledged batch count as resent on this connection.
void EmulatedQn::Connect(Millis now) {
  (void)now;
  connected_ = true;
  ++stats_.connections;
  reassembler_.Clear();
  outputs_.clear();
  outstanding_ = false;
  partial_since_ = -1;
  partial_reported_ = false;
  last_numbers_.clear();
  init_list_closed_ = true;
  last_answer_.clear();
  if (batch_) batch_->sent_on_connection = false;
}

// Per-connection numbering, the init-list state and the last answer are kept here and cleared only
// by the next Connect.
void EmulatedQn::Disconnect(Millis now) {
  (void)now;
  connected_ = false;
  reassembler_.Clear();
  outputs_.clear();
  outstanding_ = false;
  partial_since_ = -1;
  if (batch_) batch_->sent_on_connection = false;
}

// Bytes arriving while disconnected are dropped. Tick runs first, so events due by now are queued
// before the request is answered.
void EmulatedQn::Feed(std::span<const uint8_t> bytes, Millis now) {
  if (!connected_) return;
  Tick(now);
  reassembler_.Feed(bytes);
  for (;;) {
    auto r = reassembler_.Next(cipher_);
    if (r.status == qnlink::FrameReassembler::Status::kNeedMore) break;
    if (r.status == qnlink::FrameReassembler::Status::kCheckFailed) {
      ++stats_.check_failures;
      Violate(now, ViolationKind::kCheckFailed, r.detail);
      // A frame that fails the check gets no answer, and the loop goes on with the bytes after it.
      continue;
    }
    // An impossible size means the stream cannot be followed, so a close is queued and the
    // remaining bytes are not parsed.
    if (r.status == qnlink::FrameReassembler::Status::kReset) {
      Violate(now, ViolationKind::kImpossibleSize, r.detail + "; connection closed");
      outputs_.push_back({Output::Kind::kClose, now, {}, false});
      break;
    }
    partial_since_ = -1;
    partial_reported_ = false;
    HandleFrame(std::move(r.frame), now);
  }
  // The timer starts only if none is running, so the incomplete-frame deadline counts from the
  // first unfinished byte, not the latest.
  if (reassembler_.buffered() > 0 && partial_since_ < 0) partial_since_ = now;
}

void EmulatedQn::Tick(Millis now) {
  // Script rounds are added before scheduled events run, so a round due by now fires in this same
  // call.
  while (options_.script_period > 0 && next_script_round_ <= now) {
    for (const auto& s : options_.script)
      scheduled_.emplace(next_script_round_ + s.at, std::pair{s.address, s.event});
    next_script_round_ += options_.script_period;
  }
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    auto [address, event] = scheduled_.begin()->second;
    scheduled_.erase(scheduled_.begin());
    Inject(address, event, now);
  }
  const int64_t seconds = ClockSeconds(now);
  for (auto& [address, c] : controllers_) {
    const auto due = c.NextTimer();
    if (due && *due <= now) c.RunTimers(now, seconds);
  }
  if (next_random_ >= 0) {
    // A stream more than 10 s behind jumps to now. If next_random_ is 1000 and now is 20000, a
    // single event runs instead of about forty catch-up events.
    if (now - next_random_ > kRandomCatchUpLimit) next_random_ = now;
    std::exponential_distribution<double> gap(options_.event_rate / 1000.0);
    while (next_random_ <= now) {
      RandomEvent(now);
      next_random_ += static_cast<Millis>(gap(random_)) + 1;
    }
  }
  // An unfinished frame is reported once; a completed frame in Feed clears the flag.
  if (partial_since_ >= 0 && !partial_reported_ &&
      now - partial_since_ >= options_.incomplete_frame_ms) {
    Violate(now, ViolationKind::kIncompleteFrame,
            std::to_string(reassembler_.buffered()) + " bytes of an unfinished request waited " +
                std::to_string(now - partial_since_) + " ms");
    partial_reported_ = true;
  }
}

// Only the front is checked, so a due output waits behind an earlier one that is not yet due. A
// close is the last output returned and discards everything queued after it.
std::vector<EmulatedQn::Output> EmulatedQn::TakeDue(Millis now) {
  std::vector<Output> due;
  while (!outputs_.empty() && outputs_.front().due <= now) {
    Output o = std::move(outputs_.front());
    outputs_.pop_front();
    if (o.ends_answer) outstanding_ = false;
    const bool close = o.kind == Output::Kind::kClose;
    due.push_back(std::move(o));
    if (close) {
      outputs_.clear();
      break;
    }
  }
  return due;
}

// Times below zero (the −1 "off" markers) are ignored. Only the front output matters, because
// TakeDue releases outputs in order.
std::optional<Millis> EmulatedQn::NextDue() const {
  std::optional<Millis> next;
  auto consider = [&](std::optional<Millis> t) {
    if (t && *t >= 0 && (!next || *t < *next)) next = t;
  };
  if (!outputs_.empty()) consider(outputs_.front().due);
  if (!scheduled_.empty()) consider(scheduled_.begin()->first);
  for (const auto& [address, c] : controllers_) consider(c.NextTimer());
  if (next_random_ >= 0) consider(next_random_);
  if (options_.script_period > 0) consider(next_script_round_);
  if (partial_since_ >= 0 && !partial_reported_)
    consider(partial_since_ + options_.incomplete_frame_ms);
  return next;
}

void EmulatedQn::Violate(Millis now, ViolationKind kind, std::string detail) {
  ++stats_.violations;
  if (violations_.size() < kMaxViolationsKept)
    violations_.push_back({now, kind, std::move(detail)});
}

// Counts the kept list only, so after the 10000th violation or after ClearViolations it can be
// below stats().violations.
size_t EmulatedQn::CountViolations(ViolationKind kind) const {
  return static_cast<size_t>(std::count_if(violations_.begin(), violations_.end(),
                                           [&](const Violation& v) { return v.kind == kind; }));
}

}  // namespace tarvo::sim
