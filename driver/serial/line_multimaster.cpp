// Multimaster mode: every station transmits in its own slot in address
// order and hears every frame; the driver's turn comes after the highest
// address, when it sends exactly one frame (a control command, an init
// command, the pass frame or a repeat of its last frame) and waits for no
// answer: answers are heard in the following turn steps.

#include <algorithm>
#include <exception>
#include <string>

#include "driver/command/command_builders.h"
#include "driver/serial/line_core.h"
#include "tarvo/civil_time.h"
#include "tarvo/hex_dump.h"

namespace kavrin::serial {

namespace {

// Flags ORed into byte 3 by MultimasterBody.
constexpr std::uint8_t kFlagMultimaster = 0x10;
constexpr std::uint8_t kFlagMap = 0x20;
constexpr std::uint8_t kFlagHold = 0x08;
// The missed map is followed by the three trailer bytes (two CRC bytes and the end byte).
constexpr std::size_t kMapAndTrailer = kMissedMapSize + 3;
// The body sent in the driver's turn when no command or init command is waiting.
constexpr std::uint8_t kPassBody[] = {kFrameStart, 0x00, 0x00, 0x50};

// Each map byte holds 7 addresses. Example: address 10 is byte 1, bit 3 (0x08). Filling with 0x7F
// marks every address as missed.
void SetMapBit(std::array<std::uint8_t, kMissedMapSize>& map, unsigned addr, bool on) {
  const auto bit = static_cast<std::uint8_t>(1u << (addr % 7));
  auto& byte = map[addr / 7];
  byte = static_cast<std::uint8_t>(on ? byte | bit : byte & ~bit);
}

}  // namespace

// Reads bit 0 of the byte 13 from the end, and only in frames flagged as carrying a map.
bool CarriesDriverMissed(std::span<const std::uint8_t> frame) {
  return frame.size() >= 17 && (frame[3] & kFlagMap) && (frame[frame.size() - 13] & 0x01);
}

// Only event answers without kFlagNothing qualify. Busy or event in byte 8 always counts as new.
// Otherwise the core from byte 4 up to the map or trailer is compared with the last delivered
// frame, so frames that differ only in their map are not new.
bool IsNewMess(std::span<const std::uint8_t> old, std::span<const std::uint8_t> frame) {
  if (frame.size() < 7 || (frame[3] & kFlagNothing) || frame[4] != kAnswerEvent) return false;
  if (frame.size() > 8 && (frame[8] == kAnswerBusy || frame[8] == kAnswerEvent)) return true;
  // The core: from byte 4 up to the map (if any) and the trailer.
  const auto core = [](std::span<const std::uint8_t> f) -> std::span<const std::uint8_t> {
    if (f.size() <= 7) return {};
    if ((f[3] & kFlagMap) && f.size() > 19) return f.subspan(4, f.size() - 4 - kMapAndTrailer);
    if (!(f[3] & kFlagMap) && f.size() > 9) return f.subspan(4, f.size() - 4 - 3);
    return {};
  };
  const auto a = core(old), b = core(frame);
  return !std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Micros SerialLineCore::SlotTime() const {
  const auto rate = RateOf(baud_);
  // An unsupported baud uses the 9600 slot time, the same rate the port is kept at.
  return rate ? rate->slot : RateOf(kFallbackBaud)->slot;
}

// Bodies shorter than 4 bytes go out unchanged. The first frame after entering the mode carries an
// all-missed map. After that, hold or suspension takes precedence over sending the map, and the
// map is sent only when a miss happened this cycle.
std::vector<std::uint8_t> SerialLineCore::MultimasterBody(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> b(body.begin(), body.end());
  if (b.size() < 4) return b;
  b[3] |= kFlagMultimaster;
  if (turn_.first_frame) {
    turn_.missed.fill(0x7F);
    b.insert(b.end(), turn_.missed.begin(), turn_.missed.end());
    b[3] |= kFlagMap;
    turn_.first_frame = false;
  } else if (turn_.hold || suspended_) {
    b[3] |= kFlagHold;
  } else if (turn_.missed_in_cycle) {
    b.insert(b.end(), turn_.missed.begin(), turn_.missed.end());
    b[3] |= kFlagMap;
  }
  return b;
}

void SerialLineCore::SetDeadlines(Micros now) {
  const Micros t = SlotTime();
  const unsigned s = turn_.slot;
  // The cycle time is one slot per address still to come. Example: limit 8, slot 3 at 9600 gives 5
  // × 24 ms = 120 ms.
  Micros cycle = t * static_cast<Micros>(limit_ > s ? limit_ - s : 0);
  // kMissWindow is added once if any configured panel from the current slot onward has 2 or fewer
  // errors.
  for (unsigned a = std::max(1u, s); a < limit_; ++a)
    if (panels_[a].configured && panels_[a].errors <= 2) {
      cycle += kMissWindow;
      break;
    }
  turn_.cycle_deadline = now + cycle;
  const bool slot_healthy = s >= 1 && s < kPanelCount && panels_[s].errors < 3;
  turn_.slot_deadline = now + (slot_healthy ? kMissWindow : t);
}

void SerialLineCore::ClearMissCounts(Micros now) {
  // Miss counting is re-armed at most once per kMissWindow, so a panel gains at most one error per
  // window.
  if (now - turn_.last_miss_clear < kMissWindow) return;
  turn_.last_miss_clear = now;
  for (unsigned a = 1; a < kPanelCount; ++a) panels_[a].miss_counted = false;
}

void SerialLineCore::BookHeard(unsigned a) {
  auto& p = panels_[a];
  if (!p.configured) return;
  SetMapBit(turn_.missed, a, false);
  turn_.nobody_answered = false;
  // A panel coming back keeps turn_clear false, which makes MaySendNext hold a broadcast for
  // another turn.
  if (!p.online) turn_.turn_clear = false;
  // Found is reported when a panel comes online or still owes identification.
  if (!p.online || p.needs_identification) {
    p.needs_identification = false;
    p.online = true;
    p.errors = 0;
    ReportFound(static_cast<std::uint8_t>(a));
  }
  p.errors = 0;
  p.online = true;
}

void SerialLineCore::BookMiss(unsigned a) {
  auto& p = panels_[a];
  if (!p.configured) return;
  bool just_reached = false;
  // Errors are counted once per window. Below max_err_, the panel stays marked in the map and the
  // cycle counts as missed. Example: with max_err_ 3, the third counted miss reports the panel
  // lost, unless the mode is changing.
  if (p.errors < max_err_) {
    if (!p.miss_counted) {
      ++p.errors;
      just_reached = p.errors >= max_err_;
    }
    p.miss_counted = true;
    if (p.errors < max_err_) {
      turn_.missed_in_cycle = true;
      turn_.turn_clear = false;
      SetMapBit(turn_.missed, a, true);
      return;
    }
  }
  if (just_reached && p.online && !mode_change_) {
    p.online = false;
    ReportLost(static_cast<std::uint8_t>(a));
  }
  // A panel at the limit is no longer marked missed in the map.
  SetMapBit(turn_.missed, a, false);
}

void SerialLineCore::AcceptFrame(const std::vector<std::uint8_t>& f, Micros now) {
  const unsigned a = f[2];
  // AnswerCheck guarantees 1 ≤ a < limit_, so this walk ends. Addresses passed over are booked as
  // missed, and the walk wraps past limit_ to the driver's slot 0.
  while (turn_.expected != a) {
    if (turn_.expected != 0) BookMiss(turn_.expected);
    if (++turn_.expected >= limit_) {
      turn_.expected = 0;
      turn_.wrap_seen = true;
    }
  }
  auto& p = panels_[a];
  // New event frames are delivered, except while the mode's first frame is pending or the line is
  // suspended.
  if (p.configured && f.size() > 7 && f[4] == kAnswerEvent && IsNewMess(p.last_frame, f) &&
      !turn_.first_frame && !suspended_) {
    Deliver(f);
    p.last_frame = f;
  }
  const bool missed_mark = CarriesDriverMissed(f);
  if (last_sent_.size() > 5 && !(last_sent_[3] & (kFlagToAll | kFlagNothing)) &&
      last_sent_[6] == a) {
    // Only an answer settles the frame: a busy one holds it for 2 s at
    // most, and a frame marking the driver missed answers nothing.
    if (f[4] == kAnswerBusy) {
      if (turn_.busy_since < 0) turn_.busy_since = now;
      // Within kBusyGiveUp, busy answers keep repeats at zero. After that, repeats count again
      // toward giving up. busy_since is reset in SendTurnFrame.
      if (now - turn_.busy_since < kBusyGiveUp) turn_.repeats = 0;
    } else if (!missed_mark && p.online) {
      turn_.repeats = 0;
      turn_.answered = true;
    }
  }
  ++turn_.expected;
  if (missed_mark) turn_.turn_clear = false;
  BookHeard(a);
  // Reaching limit_ hands the next slot to the driver (0).
  if (turn_.expected == limit_) turn_.expected = 0;
  turn_.slot = turn_.expected;
}

// On resync, panel state is reset, the whole map is marked missed, the port is purged, and the
// cycle restarts at address 1. The read loop ends on a valid answer, a stop, a dropped port or the
// cycle deadline. Each received byte pushes the deadlines forward.
void SerialLineCore::TurnStep() {
  if (turn_.resync) {
    ResetKeepingLost();
    turn_.missed.fill(0x7F);
    turn_.missed_in_cycle = true;
    port_.Purge();
    turn_.expected = turn_.slot = 1;
    turn_.resync = false;
  }
  ClearMissCounts(port_.Now());
  SetDeadlines(port_.Now());
  FrameCollector rx(kMaxAnswerBytes);
  std::optional<std::vector<std::uint8_t>> heard;
  {
    std::lock_guard lock(port_mutex_);
    while (!port_.Stopping()) {
      const auto b = port_.ReadByte();
      const Micros now = port_.Now();
      if (b) {
        SetDeadlines(now);
        const bool ended = rx.Feed(*b);
        LogReceived(*b, ended);
        if (ended && AnswerCheck(rx.frame(), limit_)) {
          heard = rx.frame();
          break;
        }
      } else if (port_.State() != pormix::csEnabled) {
        FlushReceivedLog();
        port_dropped_ = true;
        // A dropped port leaves the turn without booking anything.
        return;
      }
      if (now > turn_.cycle_deadline) break;
    }
  }
  FlushReceivedLog();
  const Micros now = port_.Now();
  if (heard) {
    AcceptFrame(*heard, now);
  } else {
    // Silence: every address still expected is booked as missed, up to the driver's slot.
    turn_.slot = 0;
    while (turn_.expected != 0) {
      ClearMissCounts(port_.Now());
      BookMiss(turn_.expected);
      turn_.expected = turn_.expected + 1 >= limit_ ? 0 : turn_.expected + 1;
    }
  }
  if (turn_.expected == 0) BeginSending();
}

// True means a new frame may be sent, and false means the last one is repeated. Example: with
// max_err_ 3 and no answer, the frame is repeated twice, then the driver moves on with last_good
// false.
bool SerialLineCore::MaySendNext() {
  turn_.last_good = true;
  if (last_sent_.empty() || (last_sent_.size() > 3 && (last_sent_[3] & kFlagNothing))) return true;
  if (last_sent_.size() < 7) return false;
  if (last_sent_[4] == kAnswerDone) return true;
  // A broadcast is followed by a new frame only after a clear turn.
  if (last_sent_[3] & kFlagToAll) return turn_.turn_clear;
  if (turn_.answered) return true;
  if (++turn_.repeats < max_err_) return false;
  turn_.last_good = false;
  return true;
}

// Counts consecutive turns with no answer, up to kSilentTurns. Once that count is reached, a
// kSilence timer runs. When it expires, the count steps back one and the cycle deadline is set to
// now, so this turn is not treated as silent.
void SerialLineCore::BeginSending() {
  const Micros now = port_.Now();
  auto& t = turn_;
  if (t.nobody_answered) {
    t.silent_turns = std::min(t.silent_turns + 1, kSilentTurns);
    if (t.silent_turns == kSilentTurns && !t.silence_running) {
      t.silence_running = true;
      t.silence_start = now;
    }
  } else {
    t.silent_turns = 0;
    t.silence_running = false;
  }
  if (t.silence_running && now - t.silence_start > kSilence) {
    t.silence_running = false;
    t.silence_expired = true;
  }
  if (t.silence_expired) {
    if (t.silent_turns == kSilentTurns) {
      t.silent_turns = kSilentTurns - 1;
      t.cycle_deadline = now;
    }
    t.silence_expired = false;
  }
  mm_silent_ = t.silent_turns == kSilentTurns;
  // While silent, the init list is booked and dropped, and one queued command is dropped.
  if (mm_silent_) {
    // Nobody is there: queued work is dropped, and said so.
    {
      std::lock_guard lock(init_mutex_);
      if (init_running_ && !init_breaking_) {
        GetNextInitCmd(/*skip_all=*/true, /*forced=*/false);
        init_running_ = false;
        t.init_sent = false;
        if (!init_breaking_) {
          init_list_.Clear();
          init_failed_.clear();
          init_command_count_ = 0;
        }
      }
    }
    FlushInitReports();
    if (auto dropped = TakeQueued())
      sink_.Log("Command dropped (line silent): " + tarvo::HexDump(*dropped));
  } else if (now - t.cycle_deadline >= kLateTurn) {
    t.resync = t.hold = true;
  } else {
    // The next frame carries hold when the cycle wrapped past limit_ while answers were being
    // walked.
    t.hold = t.wrap_seen;
    port_.Pause(1 * kMillis);
    if (port_.Now() - t.cycle_deadline >= kLateTurn) {
      t.resync = t.hold = true;
    } else if (MaySendNext()) {
      SendTurnFrame();
    } else {
      std::lock_guard lock(port_mutex_);
      WriteFrame(std::vector<std::uint8_t>(last_sent_));
    }
  }
  // Every path here starts the next cycle at address 1 with fresh per-cycle flags.
  t.expected = t.slot = 1;
  t.missed_in_cycle = false;
  t.nobody_answered = true;
  t.turn_clear = true;
  t.answered = false;
  t.wrap_seen = false;
}

void SerialLineCore::SendTurnFrame() {
  auto& t = turn_;
  // A control command moved on from unanswered is dropped, and said so.
  if (!t.last_good && !t.init_sent && last_sent_.size() >= 7)
    sink_.Log("Command dropped (no answer): " + tarvo::HexDump(last_sent_));
  t.busy_since = -1;
  // A queued command takes the turn before any init command. Its date and time are refreshed just
  // before writing.
  if (auto command = TakeQueued()) {
    std::vector<std::uint8_t> body(command->begin(), command->end());
    command::RefreshSetDateTime(body, tarvo::LocalNow());
    t.init_sent = false;
    std::lock_guard lock(port_mutex_);
    WriteFrame(body);
    t.repeats = 0;
    return;
  }
  std::vector<std::uint8_t> body(std::begin(kPassBody), std::end(kPassBody));
  {
    std::lock_guard lock(init_mutex_);
    if (!init_running_ || init_breaking_) {
      t.init_sent = false;
    } else {
      if (t.init_sent) {
        // The previous init command is settled before the next is taken. For a broadcast that was
        // answered, only offline controllers are booked. For one that was not answered, every
        // configured controller is booked.
        const unsigned d = CommandDestination(last_sent_);
        if (d >= 1 && d <= 63 && !t.last_good) UpdateErrDevs(d, false);
        if (d == kAllControllers) UpdateErrDevs(d, t.last_good);
        if (init_running_ && !init_breaking_) {
          AdvanceInit();
          DoInitProgress(false);
        }
      }
      if (auto next = GetNextInitCmd(false, false)) {
        t.init_sent = true;
        body = std::move(*next);
      } else {
        t.init_sent = false;
        init_running_ = false;
      }
      if (!init_running_ && !init_breaking_) {
        init_list_.Clear();
        init_failed_.clear();
        init_command_count_ = 0;
      }
    }
  }
  FlushInitReports();
  std::lock_guard lock(port_mutex_);
  WriteFrame(body);
  t.repeats = 0;
}

}  // namespace kavrin::serial
