/*
 * Runs the worker side of one network's serial line. It takes settings from host threads, opens
 * the port and re-opens it with a growing back-off, and runs each worker pass. A pass applies
 * pending settings, then either polls the configured addresses (master polling) or hands over to
 * multimaster turn-taking, and finally checks the port state. Host threads queue control commands
 * under queue_mutex_, and the worker drains that queue between polls; every write-and-read goes
 * through Exchange under port_mutex_. Panel state (online, needs_identification, errors,
 * last_message) decides whether an address is polled, identified, or reported lost or found.
 */
#include "driver/serial/line_core.h"

#include <algorithm>
#include <exception>

#include "driver/command/command_builders.h"
#include "driver/command/command_serial.h"
#include "tarvo/civil_time.h"
#include "tarvo/hex_dump.h"

namespace kavrin::serial {

namespace {

// Command codes compared against byte 4 of a command body by DuplicateSuppressed.
constexpr std::uint8_t kCodeV = 0x56;
constexpr std::uint8_t kCodeF = 0x46;
constexpr std::uint8_t kCodeG = 0x47;
// kPassPause follows a full polling pass, kErrorPause follows a caught exception, and
// kControlRetryPause separates tries of one queued command.
constexpr Micros kPassPause = 5 * kMillis;
constexpr Micros kErrorPause = 100 * kMillis;
constexpr Micros kControlRetryPause = 5 * kMillis;
// Frames from other addresses read past before an exchange gives up.
constexpr int kMaxStrayFrames = 4;

// Byte 3 carries the broadcast flag, so a body of three bytes or fewer is never treated as a
// broadcast.
bool ToAll(std::span<const std::uint8_t> body) {
  return body.size() > 3 && (body[3] & kFlagToAll) != 0;
}

// Only these two body shapes are collapsed with an equal command already queued; every other
// command is queued again even if repeated.
bool DuplicateSuppressed(std::span<const std::uint8_t> body) {
  if (body.size() == 7) return body[4] == kCodeV || body[4] == kCodeF;
  return body.size() == 8 && body[4] == kCodeG && body[7] == 0;
}

}  // namespace

SerialLineCore::SerialLineCore(LinePort& port, LineSink& sink) : port_(port), sink_(sink) {}

// While closed, limit_ becomes one past the highest configured address: a mask of 0b101 configures
// addresses 1 and 3, giving limit_ 4. A mask of 0 leaves limit_ at 1, so no address is polled. Bit
// 63 is never read because addresses stop at 63.
void SerialLineCore::SetCommSettings(const LineSettings& s) {
  if (!opened_) {
    unsigned limit = 1;
    for (unsigned a = 1; a < kPanelCount; ++a) {
      const bool configured = (s.mask >> (a - 1)) & 1;
      panels_[a].configured = configured;
      if (configured) limit = a + 1;
    }
    limit_ = limit;
    multimaster_ = requested_multimaster_ = s.multimaster;
    baud_ = requested_baud_ = s.baud;
    // Set even though the mode is not changing, so the first pass after opening announces the mode
    // on the line.
    mode_change_ = true;
    delay_ms_ = s.delay_ms;
    max_err_ = s.max_err;
    timeout_total_ = s.timeout_total;
    timeout_interval_ = s.timeout_interval;
    return;
  }
  // While open, rate and mode are only requested; ApplyPendingSettings applies them at a later
  // pass. Bumping the generation makes settings_applied() false until then.
  requested_multimaster_ = s.multimaster;
  requested_baud_ = s.baud;
  mode_change_ = s.multimaster != multimaster_;
  baud_change_ = s.baud != baud_;
  ++settings_generation_;
  delay_ms_ = s.delay_ms;
  max_err_ = s.max_err;
  // The time-outs are flagged only when they differ, so repeating the same settings does not
  // reconfigure the port.
  if (s.timeout_total != timeout_total_ || s.timeout_interval != timeout_interval_) {
    timeout_total_ = s.timeout_total;
    timeout_interval_ = s.timeout_interval;
    timeouts_changed_ = true;
  }
}

// On failure opened_ stays false and the back-off starts at kFirstRetry. Pass then sees the port
// as not enabled and calls RetryPort.
bool SerialLineCore::Open() {
  if (opened_) return true;
  SetRate(baud_);
  port_.SetEnabled(true);
  last_state_ = port_.State();
  if (last_state_ != pormix::csEnabled) {
    last_failure_ = port_.StateText();
    sink_.Error("TTarvoQM.Open: " + last_failure_);
    retry_backoff_ = kFirstRetry;
    next_retry_ = port_.Now() + retry_backoff_;
    return false;
  }
  FreshStart();
  opened_ = true;
  return true;
}

// Bumping the generation makes settings_applied() false after a close.
void SerialLineCore::Close() {
  opened_ = false;
  ++settings_generation_;
  port_.SetEnabled(false);
}

// A rate that RateOf does not know leaves the port's current rate in place.
void SerialLineCore::SetRate(std::uint32_t baud) {
  if (const auto rate = RateOf(baud)) port_.SetBaudRate(rate->rate);
}

// Time-outs depend on both mode and rate, so they are recomputed after either one changes.
void SerialLineCore::ApplyTimeouts() {
  port_.SetTimeouts(TimeoutsFor(multimaster_ ? LineMode::kMultimaster : LineMode::kMasterPolling,
                                baud_, timeout_interval_, timeout_total_));
}

// ---- panels and reports

void SerialLineCore::FreshStart() {
  ApplyTimeouts();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
  }
  for (unsigned a = 1; a < kPanelCount; ++a) {
    auto& p = panels_[a];
    // Configured panels start online but still needing identification, so their first answered
    // poll is followed by Identify; unconfigured panels start offline.
    p.online = p.configured.load();
    p.needs_identification = true;
    p.errors = 0;
    p.last_message = kNoMessage;
  }
  write_counter_ = 0;
  mode_change_ = true;  // announce the mode on the line again
  turn_ = TurnState{};
  mm_silent_ = false;
  last_sent_.clear();
}

// Panels whose error count has reached max_err_ keep it, so they stay counted as lost; every other
// configured panel starts again with no errors and no message number.
void SerialLineCore::ResetKeepingLost() {
  for (unsigned a = 1; a < kPanelCount; ++a) {
    auto& p = panels_[a];
    if (!p.configured || p.errors >= max_err_) continue;
    p.errors = 0;
    p.last_message = kNoMessage;
  }
}

// Messages reach the host only while the last known port state is enabled.
void SerialLineCore::Deliver(std::span<const std::uint8_t> bytes) {
  if (PortEnabled()) sink_.LinkMessage(bytes);
}

void SerialLineCore::ReportLost(std::uint8_t addr) { Deliver(LostMessage(addr)); }
void SerialLineCore::ReportFound(std::uint8_t addr) { Deliver(FoundMessage(addr)); }

// Out-of-range addresses read as offline, and so does a panel that answers but has not yet been
// identified.
bool SerialLineCore::IsDevOnline(std::int16_t addr) const {
  if (addr < 1 || addr >= static_cast<std::int16_t>(kPanelCount)) return false;
  const auto& p = panels_[addr];
  return p.configured && p.online && !p.needs_identification;
}

// ---- control commands

bool SerialLineCore::AddQMCommand(std::span<const std::uint8_t> body) {
  // A closed line refuses without logging; the other refusals below are logged with the body.
  if (!opened_) return false;
  // Refused rather than queued when it could never be sent: it would vanish
  // after the caller was told it was taken.
  const char* refusal = nullptr;
  if (!PortEnabled()) {
    refusal = "port not enabled";
  } else if (multimaster_ && mm_silent_) {
    refusal = "line silent";
  } else if (body.empty() || body.size() > command::CommandString::kCapacity) {
    refusal = "bad length";
  } else if (!ToAll(body) && (body.size() < 7 || body[6] < 1 || body[6] >= limit_ ||
                              !panels_[body[6]].configured)) {
    refusal = "no such controller on the line";
  }
  if (refusal) {
    sink_.Error(std::string("TTarvoQM.AddQMCommand: refused (") + refusal +
                "): " + tarvo::HexDump(body));
    return false;
  }
  command::CommandString command(body);
  // The duplicate search and the push share one lock, so two host threads cannot both queue the
  // same collapsible command. A collapsed duplicate still returns true.
  std::lock_guard lock(queue_mutex_);
  if (DuplicateSuppressed(body) && std::find(queue_.begin(), queue_.end(), command) != queue_.end())
    return true;
  queue_.push_back(command);
  return true;
}

std::size_t SerialLineCore::QueuedCommands() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

// The front is copied out under the lock, so queue_mutex_ is not held while the command is sent.
std::optional<command::CommandString> SerialLineCore::TakeQueued() {
  std::lock_guard lock(queue_mutex_);
  if (queue_.empty()) return std::nullopt;
  auto command = queue_.front();
  queue_.pop_front();
  return command;
}

// The queue is swapped out under the lock and logged afterwards, so the sink is called with
// queue_mutex_ released.
void SerialLineCore::DropQueue(std::string_view why) {
  std::deque<command::CommandString> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    dropped.swap(queue_);
  }
  for (const auto& c : dropped)
    sink_.Log(std::string("Command dropped (") + std::string(why) + "): " + tarvo::HexDump(c));
}

void SerialLineCore::DrainQueue() {
  // When the worker is stopping or the port dropped, the remaining commands stay queued.
  while (!port_.Stopping() && !port_dropped_) {
    auto command = TakeQueued();
    if (!command) return;
    std::vector<std::uint8_t> body(command->begin(), command->end());
    // Works on a copy, passing the local time at the moment of sending rather than when the
    // command was queued.
    command::RefreshSetDateTime(body, tarvo::LocalNow());
    // A broadcast is written once and no answer is awaited.
    if (ToAll(body)) {
      std::lock_guard lock(port_mutex_);
      WriteFrame(body);
      continue;
    }
    // Byte 6 is checked again before ExchangeUntilDone uses it to index panels_.
    if (body.size() <= 6 || body[6] < 1 || body[6] >= limit_) {
      sink_.Log("Command dropped (no such controller): " + tarvo::HexDump(body));
      continue;
    }
    const auto outcome = ExchangeUntilDone(body, body[6], kControlRetryPause);
    // kDone and kStopped are not logged.
    if (outcome == Outcome::kFailed || outcome == Outcome::kBusyTooLong)
      sink_.Log(std::string("Command dropped (") +
                (outcome == Outcome::kFailed ? "no answer" : "busy") +
                "): " + tarvo::HexDump(body));
  }
}

// Shares the panel's error count with polling. With max_err_ 6 and errors 0, six unanswered tries
// in a row give kFailed. Busy answers clear the errors; once busy answers have lasted kBusyGiveUp
// (2 s), the result is kBusyTooLong.
SerialLineCore::Outcome SerialLineCore::ExchangeUntilDone(std::span<const std::uint8_t> body,
                                                          std::uint8_t dest, Micros pause) {
  auto& p = panels_[dest];
  // When the destination started answering busy; negative while it is not.
  Micros busy_since = -1;
  for (;;) {
    if (port_.Stopping()) return Outcome::kStopped;
    const auto answer = Exchange(body, dest);
    if (port_dropped_) return Outcome::kStopped;
    if (answer && (*answer)[4] != kAnswerBusy) {
      p.errors = 0;
      return Outcome::kDone;
    }
    if (answer) {
      // Busy: the controller is there, but one busy for ever must not hold
      // the line.
      p.errors = 0;
      const Micros now = port_.Now();
      if (busy_since < 0) busy_since = now;
      if (now - busy_since >= kBusyGiveUp) return Outcome::kBusyTooLong;
    } else {
      // A missing answer restarts the busy timer, so only an unbroken run of busy answers counts
      // toward the give-up.
      busy_since = -1;
      // Capped at max_err_ so the count stops growing once the threshold is reached.
      if (p.errors < max_err_) ++p.errors;
      if (p.errors >= max_err_) return Outcome::kFailed;
    }
    port_.Pause(pause);
  }
}

// ---- port

void SerialLineCore::WriteRaw(std::span<const std::uint8_t> payload) {
  // In polling mode the port is purged before the first write and again every kPurgeEvery writes:
  // counter 0 purges, then 1 … 499 pass, then it wraps to 0.
  if (!multimaster_) {
    if (write_counter_ == 0) port_.Purge();
    write_counter_ = (write_counter_ + 1) % kPurgeEvery;
  }
  // The configured delay is taken before each write, even when the port then turns out to be
  // disabled.
  if (const auto delay = delay_ms_.load()) port_.Pause(delay * kMillis);
  if (!PortEnabled()) return;
  const auto wire = WireBytes(payload);
  port_.Write(wire);
  sink_.Log(tarvo::HexDump(wire));
}

void SerialLineCore::WriteFrame(std::span<const std::uint8_t> body) {
  // last_sent_ keeps the plain body even in multimaster mode, where the wire carries
  // MultimasterBody.
  last_sent_.assign(body.begin(), body.end());
  WriteRaw(Frame(multimaster_ ? MultimasterBody(body) : last_sent_));
}

void SerialLineCore::LogReceived(std::uint8_t b, bool frame_end) {
  received_log_.push_back(b);
  // Flushed at a frame end, or once more than 49 bytes pile up, so an endless stream is logged in
  // pieces of 50 bytes.
  if (frame_end || received_log_.size() > 49) FlushReceivedLog();
}

void SerialLineCore::FlushReceivedLog() {
  if (received_log_.empty()) return;
  sink_.Log("  " + tarvo::HexDump(received_log_));
  received_log_.clear();
}

std::optional<std::vector<std::uint8_t>> SerialLineCore::Exchange(
    std::span<const std::uint8_t> body, std::uint8_t from) {
  // The lock covers both the write and the whole read, so broadcasts and announcements cannot
  // interleave with an awaited answer.
  std::lock_guard lock(port_mutex_);
  WriteFrame(body);
  FrameCollector answer(kMaxAnswerBytes);
  int strays = 0;
  for (std::size_t count = 0; count < kMaxAnswerBytes; ++count) {
    const auto b = port_.ReadByte();
    // A read that yields no byte (time-out) ends the exchange with no answer.
    if (!b) break;
    const bool ended = answer.Feed(*b);
    LogReceived(*b, ended);
    if (!ended) continue;
    const auto& frame = answer.frame();
    // A frame that fails AnswerCheck counts as no answer, with no retry inside the exchange.
    if (!AnswerCheck(frame, limit_)) return std::nullopt;
    if (frame[2] == from) return frame;
    // A late answer of another controller: taking it would settle the wrong
    // controller's message number.
    sink_.Log("  Answer from " + std::to_string(frame[2]) + " dropped, " + std::to_string(from) +
              " was asked");
    if (++strays > kMaxStrayFrames) return std::nullopt;
    answer.Clear();
    // The byte budget restarts for each stray frame. Four strays are skipped; the fifth ends the
    // exchange.
    count = 0;
  }
  FlushReceivedLog();
  // A silent port may be an unplugged one: then the pass ends and the state
  // check reports it, rather than each controller being missed in turn.
  if (port_.State() != pormix::csEnabled && !port_.Stopping()) port_dropped_ = true;
  return std::nullopt;
}

void SerialLineCore::CheckCommState() {
  // Stopping disables the port itself: nothing was unplugged.
  if (port_.Stopping()) return;
  const auto state = port_.State();
  // Only changes of state are reported, so a port that stays down logs its failure once here.
  if (state == last_state_) return;
  if (state == pormix::csEnabled) {
    last_state_ = state;
    sink_.LinkMessage(NoticeMessage(LineNotice::kPortUp));
    return;
  }
  // The lost reports go out before last_state_ changes; the back-off then makes the next Pass call
  // RetryPort.
  PortLeftEnabled();
  last_state_ = state;
  last_failure_ = port_.StateText();
  sink_.Error("TTarvoQM.Open: " + last_failure_);
  retry_backoff_ = kFirstRetry;
  next_retry_ = port_.Now() + retry_backoff_;
}

void SerialLineCore::PortLeftEnabled() {
  // Reported while the state still reads enabled, so the host hears that the
  // controllers are gone.
  sink_.LinkMessage(NoticeMessage(LineNotice::kPortDown));
  // Each configured online panel below limit_ is marked offline and reported lost, once.
  for (unsigned a = 1; a < limit_; ++a) {
    auto& p = panels_[a];
    if (!p.configured || !p.online) continue;
    p.online = false;
    p.needs_identification = false;
    p.last_message = kNoMessage;
    sink_.LinkMessage(LostMessage(static_cast<std::uint8_t>(a)));
  }
  DropQueue("port not enabled");
  // A running init ends: what is left is booked failed, with a final report.
  {
    // The init lock is released before FlushInitReports calls the sink.
    std::lock_guard lock(init_mutex_);
    if (init_running_) SettleInit();
  }
  FlushInitReports();
}

void SerialLineCore::RetryPort() {
  const Micros now = port_.Now();
  // Waits out the remaining back-off and leaves the actual retry to the next Pass.
  if (now < next_retry_) {
    port_.Pause(next_retry_ - now);
    return;
  }
  port_.SetEnabled(false);
  SetRate(baud_);
  port_.SetEnabled(true);
  const auto state = port_.State();
  if (state == pormix::csEnabled) {
    last_state_ = state;
    last_failure_.clear();
    sink_.LinkMessage(NoticeMessage(LineNotice::kPortUp));
    FreshStart();
    opened_ = true;
    return;
  }
  const std::string reason = port_.StateText();
  // A failure is logged only when its text changes, so an unplugged port does not flood the error
  // channel.
  if (reason != last_failure_) {
    last_failure_ = reason;
    sink_.Error("TTarvoQM.Open: " + reason);
  }
  // The back-off doubles per failure up to kLastRetry: after Open fails, tries come 1 s, 2 s, 4 s,
  // 8 s and 16 s apart, then every 30 s.
  retry_backoff_ = std::min(retry_backoff_ * 2, kLastRetry);
  next_retry_ = now + retry_backoff_;
}

// ---- the pass

void SerialLineCore::Pass() {
  // An exception from any step is logged and followed by kErrorPause, so a repeating failure does
  // not spin.
  try {
    if (!PortEnabled()) {
      RetryPort();
      return;
    }
    // Cleared each pass, so one dropped exchange ends only the current pass.
    port_dropped_ = false;
    ApplyPendingSettings();
    if (multimaster_) {
      TurnStep();
    } else {
      PollingPass();
      // No pause when the pass was cut short by stopping or a dropped port.
      if (!port_.Stopping() && !port_dropped_) port_.Pause(kPassPause);
    }
    CheckCommState();
  } catch (const std::exception& e) {
    sink_.Error(std::string("TTarvoQM.Execute: ") + e.what());
    port_.Pause(kErrorPause);
  }
}

void SerialLineCore::ApplyPendingSettings() {
  // The generation is read first, so a SetCommSettings arriving during this pass leaves
  // settings_applied() false.
  const auto generation = settings_generation_.load();
  // A rate change waits for a pending mode change. If both change, the first pass announces the
  // mode, and the next pass applies the rate and then marks the generation applied.
  if (baud_change_ && !mode_change_) {
    baud_change_ = false;
    port_.SetEnabled(false);
    baud_ = requested_baud_.load();
    SetRate(baud_);
    port_.SetEnabled(true);
    ApplyTimeouts();
  }
  if (timeouts_changed_.exchange(false)) ApplyTimeouts();
  if (mode_change_) {
    // The announcement carries the requested mode and limit_. It is written even when the mode
    // does not change, for example on the first pass after FreshStart.
    const bool wanted = requested_multimaster_;
    {
      std::lock_guard lock(port_mutex_);
      WriteRaw(
          AnnouncementPayload(Frame(AnnouncementBody(wanted, static_cast<std::uint8_t>(limit_)))));
    }
    mode_change_ = false;
    // Only a real switch resets turn-taking, drops queued commands, clears errors of non-lost
    // panels, breaks a running init and tells the host.
    if (wanted != multimaster_) {
      multimaster_ = wanted;
      turn_.expected = turn_.slot = 1;
      ApplyTimeouts();
      DropQueue("line mode changed");
      ResetKeepingLost();
      BreakInit();
      Deliver(NoticeMessage(wanted ? LineNotice::kMultimaster : LineNotice::kMasterPolling));
    }
  }
  // Applied once nothing is left pending of the settings this pass began
  // with; a change made meanwhile waits for the next pass.
  if (!baud_change_ && !mode_change_) applied_generation_ = generation;
}

void SerialLineCore::PollingPass() {
  // probe_ cycles 1 … 63 (63 wraps to 1), so one offline configured address gets a poll each pass.
  // A probe at or above limit_ polls nobody that pass.
  probe_ = probe_ + 1 >= kPanelCount ? 1 : probe_ + 1;
  for (unsigned a = 1; a < limit_; ++a) {
    if (port_.Stopping() || port_dropped_) return;
    const auto& p = panels_[a];
    if (!p.configured || !(p.online || a == probe_)) continue;
    PollOne(static_cast<std::uint8_t>(a));
    // Queued commands and one init step follow every single poll, so they wait at most one poll
    // instead of a whole pass.
    DrainQueue();
    InitStep();
  }
}

bool SerialLineCore::Identify(std::uint8_t addr) {
  const auto answer = Exchange(IdentifyBody(addr), addr);
  if (!answer) return false;
  const auto& f = *answer;
  // A hardware report is built only from a frame of at least 15 bytes with kAnswerBusy at byte 8.
  // The version is bytes 9–10 with the top bit cleared: 0x81, 0x02 gives 258.
  if (f.size() >= 15 && f[8] == kAnswerBusy) {
    HardwareOptionsReport r;
    r.addr = addr;
    r.version = static_cast<std::uint16_t>((f[9] * 256 + f[10]) & 0x7FFF);
    r.xb_ok = true;
    r.qm_ok = true;
    r.hw_addr = f[12] & 0x01;
    r.hw_baud = (f[12] & 0x02) != 0;
    r.xb_type = static_cast<std::int16_t>((f[11] >> 4) & 0x07);
    r.raw_type = static_cast<std::int16_t>(f[11] & 0x0F);
    sink_.DeviceInfo(r);
  }
  // Any answer at all marks the panel online and identified and reports it found.
  auto& p = panels_[addr];
  p.online = true;
  p.needs_identification = false;
  p.errors = 0;
  ReportFound(addr);
  return true;
}

void SerialLineCore::PollOne(std::uint8_t a) {
  auto& p = panels_[a];
  std::optional<std::vector<std::uint8_t>> answer;
  bool identified = false;
  // An online panel is first polled with its last message number. After that, retries carry
  // kNoMessage, and each failed retry adds an error until max_err_ ends the loop; from 0 errors
  // with max_err_ 6 that is seven exchanges.
  if (p.online) {
    answer = Exchange(PollBody(a, p.last_message), a);
    while (!answer) {
      if (p.errors >= max_err_ || port_.Stopping() || port_dropped_) break;
      p.last_message = kNoMessage;
      answer = Exchange(PollBody(a, kNoMessage), a);
      if (!answer && p.errors < max_err_ && !port_dropped_) ++p.errors;
    }
    if (port_dropped_ || port_.Stopping()) return;
    if (!answer) {
      p.online = false;
      p.needs_identification = false;
      ReportLost(a);
    }
  } else {
    // An offline panel gets one poll per pass; an answer leads to Identify, and only a successful
    // identification brings it back online.
    answer = Exchange(PollBody(a, p.last_message), a);
    if (port_dropped_ || port_.Stopping()) return;
    if (answer) {
      identified = Identify(a);
      if (!identified) answer.reset();
    }
  }
  if (!answer) {
    p.online = false;
    p.last_message = kNoMessage;
    return;
  }
  if (identified) return;  // the last answer was the identification
  // The poll answer of a panel still needing identification is not read for events; Identify runs
  // in its place.
  if (p.needs_identification) {
    Identify(a);
    return;
  }
  const auto& f = *answer;
  // kFlagNothing at byte 3 clears the message number. Any other answer that is not a long-enough
  // event leaves last_message unchanged.
  if (f[3] == kFlagNothing) {
    p.last_message = kNoMessage;
  } else if (f[4] == kAnswerEvent && f.size() >= 8 + command::kSerialTrailerLength) {
    // An event frame holds its number in byte 7, ahead of its trailer.
    if (suspended_) {
      // While suspended the event is not delivered and its number is not kept.
      p.last_message = kNoMessage;
    } else {
      p.last_message = f[7];
      Deliver(f);
    }
  }
  p.online = true;
  p.errors = 0;
}

}  // namespace kavrin::serial
