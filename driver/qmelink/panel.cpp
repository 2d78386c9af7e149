/*
 * Drives one controller's request and answer cycle. Step builds a request in Prepare, protects it
 * and returns it, then waits until Deliver stores a matching answer or the answer deadline passes.
 * TakeAnswer runs the stored answer through TakeStatus, TakeMessages and Process, which put found
 * and lost frames, device info, delivered messages and init moves into the returned PanelActions.
 * Control commands are served ahead of init items, and the commands of an init item are worked
 * through one at a time by Advance. Automatic, control and init command numbers all come from the
 * panel's single CommandNumbers object.
 */
#include "driver/qmelink/panel.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "driver/command/command_builders.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"

namespace kavrin::qmelink {

namespace {

std::string DottedIp(std::uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF,
                ip >> 24);
  return text;
}

// An answer belongs to the request only when its A_CmdId and its CmdNo both equal the request's.
bool Matches(const AnswerHeader& h, const qnlink::RequestHeader& tx) {
  return h.a_cmd_id == tx.cmd_id && h.cmd_no == tx.cmd_no;
}

}  // namespace

// The settings record starts out with this controller's address and IP.
QmePanel::QmePanel(std::uint16_t addr, std::uint32_t ip)
    : addr_(addr), ip_(ip), ip_text_(DottedIp(ip)) {
  settings_.addr = addr;
  settings_.ip = ip;
}

// The miss count, batch ids and deadlines are cleared, so the first step sends a status poll at
// once and starts a new first-answer deadline.
void QmePanel::Reset() {
  online_ = true;
  unconfirmed_ = true;
  ident_.flag_a = ident_.flag_b = true;
  misses_ = 0;
  status_due_ = true;
  ack_id_ = last_batch_ = kNoBatch;
  state_ = PanelState::kSend;
  first_deadline_.reset();
  answer_.reset();
  disconnect_requested_ = false;
}

// Parsing here means the copy kept in answer_ always parses, so Step can dereference ParseAnswer
// on it.
bool QmePanel::Deliver(std::span<const std::uint8_t> plain) {
  if (state_ != PanelState::kWait || answer_) return false;
  const auto a = ParseAnswer(plain);
  if (!a || !Matches(a->header, tx_)) return false;
  answer_.emplace(plain.begin(), plain.end());
  return true;
}

PanelActions QmePanel::Step(Micros now, const LinkView& link, const qnlink::FrameCipher& cipher,
                            const qnlink::NonceSource& nonces) {
  PanelActions out;
  // The first-answer deadline is set at the first step after construction or Reset, 25 s later.
  if (!first_deadline_) first_deadline_ = now + kFirstAnswerDeadline;
  // A requested disconnect takes an online controller offline as a loss does, but the history does
  // not record it; a request still waiting is given up by returning to send.
  if (disconnect_requested_) {
    disconnect_requested_ = false;
    if (online_) {
      online_ = false;
      out.frames.push_back(SyntheticMessage(kLostLead, addr_));
      ident_.flag_a = ident_.flag_b = true;
      unconfirmed_ = false;
      last_batch_ = kNoBatch;
      state_ = PanelState::kSend;
      if (link.init_running && !link.breaking) out.init = InitMove::kFailedOffline;
    }
  }
  // In TCP mode nothing is sent and no answer times out while the connection is down.
  if (!link.tcp_mode || link.connected) {
    // An ended pause falls through to the send case within this same step.
    if (state_ == PanelState::kPause && now >= pause_deadline_) state_ = PanelState::kSend;
    switch (state_) {
      case PanelState::kSend:
        Prepare(now, link);
        answer_.reset();
        out.sent_plain = qnlink::EncodeRequest(tx_, tx_data_);
        out.send = cipher.Protect(out.sent_plain, nonces);
        out.log.push_back("A_MsgId = " + std::to_string(tx_.ack_msg_id) +
                          "; CmdId = " + std::to_string(tx_.cmd_id) +
                          ", CmdSize = " + std::to_string(tx_data_.size()) + ", CmdNo = " +
                          std::to_string(tx_.cmd_no) + ", MMAddr = " + std::to_string(tx_.mm_addr));
        // Once a request has gone out, the acknowledgement is used up; only a new batch in an
        // answer sets it again for the next prepared request.
        ack_id_ = kNoBatch;
        answer_deadline_ = now + link.answer_timeout;
        state_ = PanelState::kWait;
        send_time_ = now;
        break;
      case PanelState::kWait:
        if (answer_) {
          const std::vector<std::uint8_t> plain = std::move(*answer_);
          answer_.reset();
          // Deliver already parsed this answer, so the dereference holds.
          TakeAnswer(*ParseAnswer(plain), now, link, out);
        } else if (now > answer_deadline_) {
          ack_id_ = kNoBatch;
          if (link.tcp_mode) {
            out.close_connection = true;
          } else if (misses_ < kMissesToLose) {
            ++misses_;
            if (online_) history_.CountExchange(false);
            if (misses_ >= kMissesToLose && online_) Lose(now, out);
          }
          state_ = PanelState::kSend;
        }
        break;
      case PanelState::kPause:
        break;
    }
  }
  // In TCP mode, a controller that has sent no matching answer 25 s after the first step is
  // disconnected at the next step.
  if (link.tcp_mode && unconfirmed_ && now > *first_deadline_) disconnect_requested_ = true;
  // An offline panel drops its control queue. While an init runs, every step also asks for its
  // remaining init commands to fail, unless this step has already chosen a move.
  if (!online_) {
    control_.clear();
    if (link.init_running && !link.breaking && !InitFinished() && out.init == InitMove::kNone)
      out.init = InitMove::kFailedOffline;
  }
  return out;
}

void QmePanel::Reconnected() {
  // The request outstanding went with the old connection.
  if (state_ == PanelState::kWait) state_ = PanelState::kSend;
  answer_.reset();
}

// Unlike a requested disconnect, a loss after time-outs is recorded in the history.
void QmePanel::Lose(Micros now, PanelActions& out) {
  online_ = false;
  unconfirmed_ = false;
  out.frames.push_back(SyntheticMessage(kLostLead, addr_));
  history_.RecordLoss(now);
  ident_.flag_a = ident_.flag_b = true;
  last_batch_ = kNoBatch;
}

// Gives the earliest time at which a step would act, never earlier than now.
std::optional<Micros> QmePanel::NextDue(Micros now, const LinkView& link) const {
  if (disconnect_requested_) return now;
  if (link.tcp_mode && !link.connected) {
    // Only the first-answer deadline can move a controller not connected.
    if (!unconfirmed_) return std::nullopt;
    // The result is one microsecond past the deadline, to match the strict comparison in Step.
    return first_deadline_ ? std::max(*first_deadline_ + 1, now) : now;
  }
  std::optional<Micros> due;
  switch (state_) {
    case PanelState::kSend:
      return now;
    case PanelState::kWait:
      if (answer_) return now;
      due = answer_deadline_ + 1;
      break;
    case PanelState::kPause:
      due = pause_deadline_;
      break;
  }
  // In TCP mode the first-answer deadline can come before the answer or pause deadline.
  if (link.tcp_mode && unconfirmed_ && first_deadline_) due = std::min(*due, *first_deadline_ + 1);
  return std::max(*due, now);
}

void QmePanel::Prepare(Micros /*now*/, const LinkView& link) {
  // After a time-out the previous request goes out again unchanged, with the same CmdId, CmdNo and
  // data, unless a status poll is due or the controller is offline.
  if (misses_ > 0 && !status_due_ && !status_asked_ && online_) return;  // unchanged
  tx_ = qnlink::RequestHeader{};
  tx_.ack_msg_id = ack_id_;
  tx_.cmd_id = cmd::kPoll;
  tx_.mm_addr = static_cast<std::uint8_t>(addr_);
  tx_data_.clear();
  // The order is: status poll, history report, front control command, current init command, and at
  // last a status request on every fifth plain poll. For example, idle_polls_ reaches 5 on the
  // fifth plain poll in a row and goes back to 0.
  if (status_due_ || status_asked_) {
    tx_data_ = {0xFF};
    status_asked_ = false;
  } else if (history_.report_due()) {
    tx_.cmd_id = cmd::kHistoryReport;
    tx_data_ = {history_.report_counter()};
  } else if (!control_.empty()) {
    // While offline, the control and init branches leave a plain poll with no data.
    if (online_) {
      const QmeCommand& c = control_.front();
      tx_.cmd_id = c.cmd_id;
      tx_.cmd_no = c.cmd_no;
      tx_data_ = c.data;
      // A clock set waits in the queue: it carries the time it is sent at.
      if (link.wall_clock) command::RefreshSetDateTime(tx_data_, *link.wall_clock);
    }
  } else if (link.init_running && !link.breaking && !InitFinished()) {
    if (online_) {
      // Sending an init command clears the gate; if the gate is set before the answer arrives,
      // Process ignores that answer.
      init_gate_ = false;
      const QmeCommand& c = *CurrentInitCommand();
      tx_.cmd_id = c.cmd_id;
      tx_.cmd_no = c.cmd_no;
      tx_data_ = c.data;
    }
  } else if (++idle_polls_ >= kIdlePollsPerStatus) {
    idle_polls_ = 0;
    tx_.cmd_id = cmd::kStatus;
  }
  // CmdNo 0 marks a request without a number of its own, and it takes the next automatic one.
  // Control and init commands keep their stored number when resent, so their answers still match.
  if (tx_.cmd_no == 0) tx_.cmd_no = numbers_.NextAutomatic();
}

void QmePanel::TakeAnswer(const ParsedAnswer& a, Micros now, const LinkView& link,
                          PanelActions& out) {
  // Successful exchanges are counted only in UDP mode, as misses are.
  if (!link.tcp_mode) history_.CountExchange(true);
  if (!online_ || unconfirmed_) {
    online_ = true;
    unconfirmed_ = false;
    out.frames.push_back(SyntheticMessage(kFoundLead, addr_));
  }
  TakeStatus(a.header.status, out);
  misses_ = 0;
  TakeMessages(a, link, out);
  Process(a, link, out);
  const bool idle =
      (control_.empty() && InitFinished() && a.header.msg_count == 0) || link.suspended;
  state_ = PanelState::kPause;
  pause_deadline_ = now + (idle ? kIdlePause : kBusyPause);
  // The difference is in microseconds, so dividing by 1000 gives milliseconds.
  const Micros answer_time = (now - send_time_) / 1000;
  max_answer_time_ = std::max(max_answer_time_, answer_time);
  out.log.push_back("_AnswerTime = " + std::to_string(answer_time) +
                    "; MaxAnswerTime = " + std::to_string(max_answer_time_));
}

void QmePanel::TakeStatus(const Status& status, PanelActions& out) {
  const StatusInfo info = DecodeStatus(status);
  if (const auto* id = std::get_if<Identification>(&info)) {
    // Flag messages are reported only for addresses below 64: flag_a when it changes either way,
    // flag_b only when it clears.
    if (addr_ < 64) {
      if (id->flag_a != ident_.flag_a)
        out.frames.push_back(
            SyntheticMessage(id->flag_a ? kFlagASetLead : kFlagAClearedLead, addr_));
      if (ident_.flag_b && !id->flag_b)
        out.frames.push_back(SyntheticMessage(kFlagBClearedLead, addr_));
    }
    ident_ = *id;
  } else {
    // A status that is not an identification carries the identifier.
    identifier_ = std::get<std::uint64_t>(info);
  }
  // The version defaults before it is reported, so that reports never
  // alternate between 0 and the default.
  if (ident_.device_type != 0 && ident_.version == 0) ident_.version = 0x200;
  // Once both the identifier and the device type are known, the report is made on every answer.
  if (identifier_ != 0 && ident_.device_type != 0) {
    HardwareOptionsReport r;
    r.addr = static_cast<std::int16_t>(addr_);
    r.version = ident_.device_type;
    r.qme_version = ident_.version;
    r.mac = identifier_;
    r.xb_type = ident_.high_nibble;
    r.raw_type = ident_.low_nibble;
    r.xb_ok = ident_.flag_b;
    r.qm_ok = ident_.flag_a;
    r.hw_addr = r.hw_baud = true;
    out.device_info = r;
  }
}

void QmePanel::TakeMessages(const ParsedAnswer& a, const LinkView& link, PanelActions& out) {
  // With no messages, or with areas that do not fit, the acknowledgement id stays as it was.
  if (a.header.msg_count == 0 || !a.areas_fit) return;
  if (link.suspended) {
    ack_id_ = kNoBatch;  // comes again once resumed
    return;
  }
  // A batch with the id last delivered is acknowledged again but not
  // delivered: a controller that restarted reuses ids and must not stall.
  if (a.header.msg_id != last_batch_) {
    for (auto m : qnlink::CutControllerMessages(a.messages).messages)
      out.frames.emplace_back(m.begin(), m.end());
  }
  // The next prepared request acknowledges this id.
  last_batch_ = ack_id_ = a.header.msg_id;
}

void QmePanel::Process(const ParsedAnswer& a, const LinkView& link, PanelActions& out) {
  // Any answer satisfies a pending status poll.
  status_due_ = false;
  const AnswerHeader& h = a.header;
  const std::uint8_t id = tx_.cmd_id;
  if (IsInitCommand(id)) {
    // A result of 0 without an error leaves the command current, so Prepare sends it again with
    // its own CmdNo.
    if (!link.init_running || link.breaking || init_gate_ || !Matches(h, tx_)) return;
    // An init error is an answer of exactly one byte whose value is not zero.
    const bool init_error =
        h.answer_size == 1 && a.areas_fit && !a.answer_data.empty() && a.answer_data[0] != 0;
    if (h.cmd_result == 0 && !init_error) return;  // sent again
    // On an error the command is not advanced and stays current.
    if (!init_error) Advance(out);
    out.init = init_error ? InitMove::kFailed : InitMove::kProgress;
  } else if (id == cmd::kControl) {
    if (control_.empty() || !Matches(h, tx_)) return;
    // A nonzero result accepts the command; a result of 0 counts as a refusal.
    if (h.cmd_result != 0) {
      control_.pop_front();
    } else if (++control_.front().refusals >= kControlAttempts) {
      out.log.push_back("Control command " + std::to_string(control_.front().cmd_no) + " refused " +
                        std::to_string(kControlAttempts) + " times: dropped");
      control_.pop_front();
    }
  } else if (id == cmd::kHistoryReport) {
    if (history_.report_due() && Matches(h, tx_) && h.cmd_result != 0) history_.Reported();
  } else if (id == cmd::kStatus) {
    // Only a result of 1 carries the online map.
    if (h.cmd_result == 1) out.online_map = OnlineMapOf(a);
  }
}

// Returns the next command of the first unfinished item. It is null only when every item is
// finished, so Prepare, which calls it only while InitFinished is false, always gets a command.
QmeCommand* QmePanel::CurrentInitCommand() {
  for (QmeInitItem& item : init_)
    if (!item.finished()) return &item.commands[item.next];
  return nullptr;
}

const QmeInitItem* QmePanel::CurrentItem() const {
  for (const QmeInitItem& item : init_)
    if (!item.finished()) return &item;
  // When every item is finished, the last one stands as current; the result is null only when
  // there are no items.
  return init_.empty() ? nullptr : &init_.back();
}

// Only the first unfinished item moves on, by one command per answer. When it reaches its end it
// is reported, together with the failed bits it holds.
void QmePanel::Advance(PanelActions& out) {
  for (QmeInitItem& item : init_) {
    if (item.finished()) continue;
    if (++item.next >= item.commands.size())
      out.items_done.push_back({addr_, item.kind, item.extra, item.devices, item.failed});
    return;
  }
}

std::vector<InitItemEnd> QmePanel::BookRemainingFailed(int& error_count) {
  std::vector<InitItemEnd> ended;
  // Addresses 1 to 64 map to bit addr - 1, so address 3 gives 0x4; any other address is booked
  // with no failure bit.
  const std::uint64_t bit = addr_ >= 1 && addr_ <= 64 ? std::uint64_t{1} << (addr_ - 1) : 0;
  for (QmeInitItem& item : init_) {
    // Each remaining command counts as one error, and every item finished this way is reported as
    // ended.
    while (!item.finished()) {
      item.failed = bit;
      ++item.errors;
      ++error_count;
      if (++item.next >= item.commands.size())
        ended.push_back({addr_, item.kind, item.extra, item.devices, item.failed});
    }
  }
  return ended;
}

// Counts the commands done across all items, while InitCount gives the total; with no items both
// are 0, and InitFinished is then true.
std::size_t QmePanel::InitPosition() const {
  return std::accumulate(init_.begin(), init_.end(), std::size_t{0},
                         [](std::size_t n, const QmeInitItem& i) { return n + i.next; });
}

std::size_t QmePanel::InitCount() const {
  return std::accumulate(init_.begin(), init_.end(), std::size_t{0},
                         [](std::size_t n, const QmeInitItem& i) { return n + i.commands.size(); });
}

bool QmePanel::AllItemsComplete() const {
  return std::all_of(init_.begin(), init_.end(), [](const QmeInitItem& i) { return i.finished(); });
}

void QmePanel::ClearInit() {
  init_.clear();
  // The next StartInitCommand opens a new item.
  item_created_ = false;
}

bool QmePanel::Addressed(std::span<const std::uint8_t> b) const {
  // A body is addressed here when byte 6 equals the address, when bit 0x02 of byte 3 is set, or
  // when bytes 5 and 6 are both 0x7F. A body of three bytes or fewer never matches.
  return (b.size() > 6 && b[6] == addr_) || (b.size() > 3 && (b[3] & 0x02) != 0) ||
         (b.size() > 6 && b[5] == 0x7F && b[6] == 0x7F);
}

bool QmePanel::AddControl(std::span<const std::uint8_t> body, bool to_all) {
  if (!to_all && !Addressed(body)) return false;
  // A queue-once query is refused when one with identical bytes is already queued.
  if (command::IsQueueOnceQuery(body))
    for (const QmeCommand& q : control_)
      if (std::equal(q.data.begin(), q.data.end(), body.begin(), body.end())) return false;
  // Each control command takes the next control number, and its refusal count starts at 0.
  control_.push_back({cmd::kControl, numbers_.NextControl(), {body.begin(), body.end()}, 0});
  return true;
}

void QmePanel::StartInitCommand(std::uint8_t cmd_id, std::int16_t kind, std::int32_t extra,
                                std::uint64_t devices) {
  // Only the first command after ClearInit opens an item. Later commands join the last item, which
  // keeps the kind, extra and devices of that first call.
  if (!item_created_) {
    init_.push_back({kind, extra, devices, {}, 0, 0, 0});
    item_created_ = true;
  }
  init_.back().commands.push_back({cmd_id, numbers_.NextInit(), {}, 0});
}

std::size_t QmePanel::AddInitBodies(std::span<const command::CommandString> bodies,
                                    bool first_of_init, std::int16_t kind, std::int32_t extra,
                                    std::uint64_t devices) {
  std::size_t made = 0;
  for (const command::CommandString& body : bodies) {
    const std::span<const std::uint8_t> b(body.data(), body.size());
    if (!Addressed(b)) continue;
    // Example of packing: a command already holding 250 bytes takes a 40-byte body (250 + 40 + 10
    // = 300) but not a 45-byte one (305), which starts a new command.
    const std::size_t current = made > 0 ? init_.back().commands.back().data.size() : 0;
    // Only the first command made can get kInitFirst, and only when first_of_init is set. Bodies
    // not addressed here are skipped; if none is addressed, the result is 0 and nothing is queued.
    if (made == 0 || current + b.size() + 10 > kInitPackLimit) {
      StartInitCommand(made == 0 && first_of_init ? cmd::kInitFirst : cmd::kInit, kind, extra,
                       devices);
      ++made;
    }
    auto& data = init_.back().commands.back().data;
    data.insert(data.end(), b.begin(), b.end());
  }
  return made;
}

void QmePanel::AddInitCommands(std::span<const CommandData> commands, std::int16_t kind,
                               std::int32_t extra, std::uint64_t devices) {
  // Each entry becomes its own command with a new init number, with no packing.
  for (const CommandData& c : commands) {
    StartInitCommand(c.cmd_id, kind, extra, devices);
    init_.back().commands.back().data = c.data;
  }
}

}  // namespace kavrin::qmelink
