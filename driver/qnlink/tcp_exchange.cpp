/*
 * Runs one TCP link's request and answer cycle. Each Step moves a small state machine: Idle picks
 * and sends the next request (SendNext through SelectCommand), Waiting feeds received bytes to the
 * reassembler until a matching answer arrives or the deadline passes, and Pacing waits before the
 * next request. Several queues take turns for the request slot: line setup, clock, control
 * commands, init lists and the download list. Init and download share busy_wait_ and the init
 * numbers. Results go back in ExchangeActions. A lost connection goes through LossReport (the
 * online side) and DisconnectedCleanUp (queued work), which report what was dropped.
 */
#include "driver/qnlink/tcp_exchange.h"

#include <algorithm>
#include <string>
#include <utility>

#include "driver/command/command_packet.h"
#include "driver/command/command_secrets.h"
#include "driver/qnframe/frame_secrets.h"
#include "driver/qnframe/messages.h"
#include "tarvo/hex_dump.h"

namespace kavrin::qnlink {
namespace {

// ControlCommandAllowed refuses any control string longer than this, before looking at its bytes.
constexpr std::size_t kMaxControlString = 25;
// A control string whose bytes 5 and 6 both hold this value is accepted without an online check.
constexpr std::uint8_t kBroadcast = 127;
// Messages are taken from answers of up to this many body bytes: the whole
// answer may be message area.
constexpr std::size_t kMessageBodyLimit = kMaxAnswerBodySize;

// While a download runs, Analize sends answers to these request ids to TakeDownloadAnswer instead
// of the init or control handling.
bool IsDownloadId(std::uint8_t id) {
  return (id >= cmd::kDownloadUdpSettings && id <= cmd::kDownloadAskAgain) ||
         id == cmd::kDownloadCardsBegin || id == cmd::kDownloadCards || id == cmd::kFirmwarePiece ||
         id == cmd::kFirmwareEnd;
}

// Answers to these ids advance the front init item only while an init runs and is not paused.
bool IsInitId(std::uint8_t id) {
  return id == cmd::kInitNext || id == cmd::kInitEnd || id == cmd::kInitFirst ||
         id == cmd::kInitAskAgain;
}

// Strings shorter than two bytes never start a section.
bool StartsSection(std::span<const std::uint8_t> s) {
  return s.size() >= 2 && s[0] == 0x91 && s[1] == 0xFF;
}

}  // namespace

// Only the strings' bytes are counted, with no per-string overhead; AddControlCommands adds its
// own margin of 10.
std::size_t ControlCommand::packed_size() const {
  std::size_t n = 0;
  for (const auto& s : strings) n += s.size();
  return n;
}

// The strings are joined back to back with no separators, in queue order.
std::vector<std::uint8_t> ControlCommand::Packed() const {
  std::vector<std::uint8_t> out;
  out.reserve(packed_size());
  for (const auto& s : strings) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Cuts an init list into numbered requests. The first request is kInitFirst and later ones
// kInitNext, and a kInitEnd with no strings always closes the list, so empty input gives just the
// end request. Each request draws its number from `numbers` in order.
std::vector<InitCommand> PackInitCommands(std::span<const command::CommandString> strings,
                                          bool burst, CommandNumbers& numbers) {
  std::vector<InitCommand> out;
  // Every request of the list carries the same lead, which EncodeInitCommand puts in front of the
  // packed strings.
  const std::uint8_t lead = burst ? 1 : 0;
  bool after_section = false;
  for (const auto& s : strings) {
    // A new request starts when the pack would reach kInitPackLimit with a 10-byte margin. For
    // example, 80 packed bytes plus a 12-byte string gives 80 + 12 + 10 = 102, which is checked
    // against the limit. A single string larger than the limit still goes alone into a request of
    // its own.
    const bool start = out.empty() || StartsSection(s) || after_section ||
                       out.back().packed.size() + s.size() + 10 >= kInitPackLimit;
    if (start) {
      InitCommand c;
      c.cmd_id = out.empty() ? cmd::kInitFirst : cmd::kInitNext;
      c.cmd_no = numbers.NextInit();
      c.lead = lead;
      out.push_back(std::move(c));
    }
    out.back().packed.insert(out.back().packed.end(), s.begin(), s.end());
    ++out.back().string_count;
    // A string that starts a section forces a new request both for itself and for the string after
    // it, so it always travels alone.
    after_section = StartsSection(s);
  }
  // The end request is left with string_count 0 and an empty pack.
  InitCommand end;
  end.cmd_id = cmd::kInitEnd;
  end.cmd_no = numbers.NextInit();
  end.lead = lead;
  out.push_back(std::move(end));
  return out;
}

TcpExchangeCore::TcpExchangeCore(ExchangeConfig config, const FrameKey& key, NonceSource nonces)
    : config_(config), cipher_(key), nonces_(std::move(nonces)) {}

// Clearing the deadline lets the next Step start a fresh first-status clock, and it makes NextDue
// return `now` until that step runs.
void TcpExchangeCore::Open() {
  status_.AwaitFirstStatus();
  first_deadline_.reset();
}

void TcpExchangeCore::SetLineParameters(const LineParameters& line, bool has_child) {
  // The copy replaces the device mask along with everything else, so the child bit has to be set
  // again from `has_child` after it.
  line_ = line;
  SetHasChild(has_child);
  // New settings get their attempts afresh.
  line_setup_attempts_ = 0;
  line_setup_abandoned_ = false;
}

void TcpExchangeCore::SetHasChild(bool has_child) {
  // Bit 63 marks a master that has a sub-link. LossReport masks it out with kAllControllers before
  // reporting controllers.
  constexpr std::uint64_t kChildBit = 1ull << 63;
  line_.device_mask = has_child ? line_.device_mask | kChildBit : line_.device_mask & ~kChildBit;
}

void TcpExchangeCore::SetSubnet(std::span<const std::uint8_t, kSubnetTableSize> table,
                                std::uint16_t udp_port, std::uint64_t device_mask) {
  // The setup is encoded once here. The port, checksum and mask are kept so that TakeLineStatus
  // can compare them with what each status reports.
  subnet_setup_ = EncodeSubnetSetup(device_mask, udp_port, table);
  subnet_port_ = udp_port;
  subnet_checksum_ = SubnetTableChecksum(table);
  subnet_mask_ = device_mask;
  line_setup_attempts_ = 0;
  line_setup_abandoned_ = false;
}

void TcpExchangeCore::RequestClock(const tarvo::CivilTime& clock) {
  // A second call before the clock goes out replaces the first. SelectCommand sends it once and
  // then drops it.
  if (!config_.sub_link) clock_ = clock;
}

ExchangeActions TcpExchangeCore::Step(Millis now, bool connected,
                                      std::span<const std::uint8_t> received, bool partner_busy) {
  ExchangeActions out;
  // The deadline is set only on the first step after construction or Open; later steps never move
  // it.
  if (!first_deadline_) first_deadline_ = now + kFirstConnectDeadlineMs;
  // A reconnect asked for by the previous step (answer timeout, stream reset or missed first
  // status) is reported as a loss before anything is served.
  if (reconnect_requested_) {
    LossReport(out);
    reconnect_requested_ = false;
  }
  if (connected) {
    switch (state_) {
      case ExchangeState::kIdle:
        SendNext(now, out);
        break;
      case ExchangeState::kWaiting:
        // The deadline is the send time plus offline_timeout_ms. Until then, every step looks at
        // whatever bytes have arrived.
        if (now < answer_deadline_) {
          TakeReceived(now, received, partner_busy, out);
        } else {
          Log(out, "Addr = " + std::to_string(config_.addr) + ": DisConnectTimeout");
          out.disconnect = true;
          // The socket's disconnect event asks for the reconnect.
          reconnect_requested_ = true;
          state_ = ExchangeState::kIdle;
        }
        break;
      case ExchangeState::kPacing:
        // Pacing only waits. The request itself goes out on the first step after the pacing time,
        // once the state is Idle again.
        if (now >= next_poll_) state_ = ExchangeState::kIdle;
        break;
    }
  } else {
    DisconnectedCleanUp(out);
  }
  // If no first status has come by the deadline, the flag stays set until the next Step's
  // LossReport clears it.
  if (status_.awaiting_first_status() && now >= *first_deadline_) reconnect_requested_ = true;
  return out;
}

// Gives the time of the next step that would do something: `now` when work is ready at once,
// otherwise the earliest of the answer, pacing and first-status deadlines. It gives nothing when
// only new work or the socket can wake the link.
std::optional<Millis> TcpExchangeCore::NextDue(Millis now, bool connected) const {
  // The first step starts the first-status clock.
  if (!first_deadline_ || reconnect_requested_) return now;
  std::optional<Millis> due;
  if (status_.awaiting_first_status()) due = *first_deadline_;
  const auto earliest = [&due](Millis t) { due = due ? std::min(*due, t) : t; };
  if (connected) {
    switch (state_) {
      case ExchangeState::kIdle:
        return now;
      case ExchangeState::kWaiting:
        earliest(answer_deadline_);
        break;
      case ExchangeState::kPacing:
        earliest(next_poll_);
        break;
    }
  } else if (state_ != ExchangeState::kIdle || init_running_ || download_running_ ||
             !control_.empty() || line_setup_pending_ || ack_id_ != kNoMessageId) {
    return now;  // what DisconnectedCleanUp clears
  }
  return due;
}

void TcpExchangeCore::LossReport(ExchangeActions& out) {
  // The offline report goes out only once per loss: when the link was online, or when it never got
  // its first status. Otherwise the status is reset without a report.
  if (online_ || status_.awaiting_first_status()) {
    online_ = false;
    out.connection = false;
    const std::uint64_t configured = config_.sub_link ? subnet_mask_ : line_.device_mask;
    // Bit 63 marks a master with a child, not a controller.
    out.online_reports.push_back(status_.ResetOnLoss(configured & kAllControllers));
    state_ = ExchangeState::kIdle;
  } else {
    status_.ResetOnLoss(0);
  }
  subnet_status_.Reset();
  rx_.Clear();
  // The next connection tries the line setup again.
  line_setup_attempts_ = 0;
  line_setup_abandoned_ = false;
}

// Drops everything bound to the lost connection. Queued control commands are logged as unsent,
// running init items are reported as ended, and a running download is ended as failed.
void TcpExchangeCore::DisconnectedCleanUp(ExchangeActions& out) {
  ack_id_ = kNoMessageId;
  // The caller was told these were taken: say that they were not sent.
  for (const ControlCommand& c : control_)
    out.diagnostics.push_back(
        "TTarvoTCPCLient.TCPExchange: Addr = " + std::to_string(config_.addr) +
        ": connection lost, control command not sent: " + Describe(c));
  control_.clear();
  if (init_running_) {
    auto ended = BreakInit();
    out.init_ended.insert(out.init_ended.end(), ended.begin(), ended.end());
  }
  if (download_running_) EndDownload(true, false, out.download_steps);
  line_setup_pending_ = false;
  line_setup_attempts_ = 0;
  line_setup_abandoned_ = false;
  rx_.Clear();
  state_ = ExchangeState::kIdle;
}

// Fills the header and returns the request data, in this priority: line setup, clock, a forced
// status while control commands wait, the front control command, the current init command or its
// ask-again, a download break, a download ask-again, the current download command, and otherwise a
// poll.
std::vector<std::uint8_t> TcpExchangeCore::SelectCommand(RequestHeader& h, ExchangeActions& out) {
  h.ack_msg_id = ack_id_;
  h.cmd_id = cmd::kPoll;
  h.cmd_no = 0;
  h.mm_addr = config_.sub_link ? SubLinkMmAddr(config_.master_addr) : QnMmAddr(config_.addr);
  std::vector<std::uint8_t> data;
  if (line_setup_pending_) {
    line_setup_pending_ = false;
    // Attempts are counted when the setup is sent. TakeLineStatus stops asking for it after
    // kLineSetupAttempts.
    ++line_setup_attempts_;
    h.cmd_id = cmd::kLineSetup;
    if (config_.sub_link) {
      data = subnet_setup_;
    } else {
      const auto setup = EncodeQnSetup(line_);
      data.assign(setup.begin(), setup.end());
    }
  } else if (clock_) {
    h.cmd_id = cmd::kClock;
    const auto c = EncodeClock(*clock_);
    data.assign(c.begin(), c.end());
    clock_.reset();
  } else if (!control_.empty() && requests_since_status_ + 1 >= kStatusRequestEvery) {
    // Commands queued back to back must not starve the status request.
    h.cmd_id = cmd::kStatus;
  } else if (!control_.empty()) {
    h.cmd_id = cmd::kControl;
    h.cmd_no = control_.front().cmd_no;
    data = control_.front().Packed();
  } else if (init_running_ && !init_paused_ && !init_items_.empty()) {
    // After a busy answer, one ask-again is sent in place of the command. The command itself is
    // only resent if the ask-again answer says it is still not done.
    if (busy_wait_) {
      h.cmd_id = cmd::kInitAskAgain;
      busy_wait_ = false;
    } else {
      const InitItem& item = init_items_.front();
      const InitCommand& c = item.commands[item.next];
      h.cmd_id = c.cmd_id;
      h.cmd_no = c.cmd_no;
      data = EncodeInitCommand(c.lead, c.packed);
    }
  } else if (download_running_ && download_break_) {
    // The break ends the download as broken but not failed. A poll still goes out in this same
    // request slot.
    EndDownload(false, true, out.download_steps);
    h.cmd_id = polls_.NextPollCommand();
  } else if (download_running_ && busy_wait_) {
    h.cmd_id = cmd::kDownloadAskAgain;
    busy_wait_ = false;
  } else if (download_running_ && download_index_ < download_.size()) {
    const DownloadCommand& c = download_.commands()[download_index_];
    h.cmd_id = c.id;
    h.cmd_no = download_no_;
    data = c.Data();
  } else {
    h.cmd_id = polls_.NextPollCommand();
  }
  // Requests without a number of their own (poll, status, line setup, clock, ask-again) get the
  // next automatic number.
  if (h.cmd_no == 0) h.cmd_no = numbers_.NextAutomatic();
  requests_since_status_ = h.cmd_id == cmd::kStatus ? 0 : requests_since_status_ + 1;
  return data;
}

void TcpExchangeCore::SendNext(Millis now, ExchangeActions& out) {
  consumed_ = false;
  const std::vector<std::uint8_t> data = SelectCommand(tx_, out);
  RequestHeader sent = tx_;
  // Only the copy that is sent gets the sub-link bit. tx_ keeps the bare id, which Analize and
  // TakeDownloadAnswer compare with the cmd constants.
  if (config_.sub_link) sent.cmd_id |= cmd::kSubLinkBit;
  std::vector<std::uint8_t> plain = EncodeRequest(sent, data);
  // The count is of plain request bytes, taken before Protect adds its own.
  tx_count_ += plain.size();
  if (config_.log_enabled) {
    const std::string addr = std::to_string(config_.addr);
    Log(out, "");
    Log(out, "AllTxCount = " + std::to_string(tx_count_));
    Log(out, "Addr = " + addr + "; SendingString:");
    Log(out, "A_MsgId = " + std::to_string(tx_.ack_msg_id) + "; CmdId = " +
                 std::to_string(tx_.cmd_id) + ", CmdSize = " + std::to_string(data.size()) +
                 ", CmdNo = " + std::to_string(tx_.cmd_no) +
                 ", MMAddr = " + std::to_string(tx_.mm_addr));
    Log(out, tarvo::HexDumpMasked(plain, RequestSecretRanges(plain)));
  }
  out.send = cipher_.Protect(std::move(plain), nonces_);
  // The acknowledgement rides on one request only. The next Accept sets it again when new messages
  // arrive.
  ack_id_ = kNoMessageId;
  send_time_ = now;
  answer_deadline_ = now + config_.offline_timeout_ms;
  state_ = ExchangeState::kWaiting;
}

void TcpExchangeCore::TakeReceived(Millis now, std::span<const std::uint8_t> received,
                                   bool partner_busy, ExchangeActions& out) {
  const std::string addr = std::to_string(config_.addr);
  // An empty read only logs. The link keeps waiting until answer_deadline_.
  if (received.empty()) {
    Log(out, "(Addr = " + addr + "): WaitForDataTimeOut");
    return;
  }
  rx_.Feed(received);
  // One read may hold several frames. The loop stops when Accept moves the state to Pacing, on a
  // reset, or when the reassembler needs more bytes. Frames that do not match keep the link
  // waiting.
  while (state_ == ExchangeState::kWaiting) {
    auto r = rx_.Next(cipher_);
    // A partial frame waits for the rest of it in the reassembler.
    if (r.status == FrameReassembler::Status::kNeedMore) return;
    if (r.status == FrameReassembler::Status::kCheckFailed) continue;  // dropped silently
    if (r.status == FrameReassembler::Status::kReset) {
      // The stream cannot be followed any more: start afresh.
      Log(out, "Error(Addr = " + addr + "): " + r.detail);
      out.disconnect = true;
      reconnect_requested_ = true;
      state_ = ExchangeState::kIdle;
      return;
    }
    rx_count_ += r.frame.size();
    const auto answer = ParseAnswer(r.frame);
    // A frame that passes its check but does not parse is skipped without a log.
    if (!answer) continue;
    const AnswerHeader& h = answer->header;
    if (config_.log_enabled) {
      Log(out, "");
      Log(out, "AllRxCount = " + std::to_string(rx_count_));
      Log(out, "Addr = " + addr + "; ReceivedString:");
      Log(out, "MsgId = " + std::to_string(h.msg_id) + "; RxCount = " +
                   std::to_string(r.frame.size()) + "; A_CmdId = " + std::to_string(h.a_cmd_id) +
                   "; AnswerSize = " + std::to_string(h.answer_size) + "; CmdNo = " +
                   std::to_string(h.cmd_no) + "; CmdResult = " + std::to_string(h.cmd_result) +
                   ";MsgsSize = " + std::to_string(h.msgs_size) +
                   "; MsgCount = " + std::to_string(h.msg_count) +
                   "; QNMsgsSize = " + std::to_string(h.qn_msgs_size) +
                   "; QNMsgCount = " + std::to_string(h.qn_msg_count));
      Log(out, tarvo::HexDumpMasked(r.frame, AnswerSecretRanges(r.frame)));
    }
    // An answer must carry the request's number too: a late copy of the
    // previous answer has the same id and would hand its messages over twice.
    if (AnswerMatches(h, tx_.cmd_id, tx_.cmd_no)) {
      Accept(*answer, now, partner_busy, out);
    } else if (!AnswerMatches(h, tx_.cmd_id)) {
      Log(out, "Error(Addr = " + addr + "): Rx.Header.A_CmdId = " + std::to_string(h.a_cmd_id) +
                   ", Tx.Header.CmdId = " + std::to_string(tx_.cmd_id));
    } else {
      Log(out, "Error(Addr = " + addr + "): Rx.Header.CmdNo = " + std::to_string(h.cmd_no) +
                   ", Tx.Header.CmdNo = " + std::to_string(tx_.cmd_no));
    }
    // The answer time is logged for every parsed frame, matching or not, measured from the last
    // send.
    const Millis answer_time = now - send_time_;
    max_answer_time_ = std::max(max_answer_time_, answer_time);
    Log(out, "_AnswerTime = " + std::to_string(answer_time) +
                 "; MaxAnswerTime = " + std::to_string(max_answer_time_));
  }
}

// Handles the matching answer: the online flag, the status and line checks, the messages, the
// command-specific answer in Analize, and then the pacing.
void TcpExchangeCore::Accept(const ParsedAnswer& answer, Millis now, bool partner_busy,
                             ExchangeActions& out) {
  const AnswerHeader& h = answer.header;
  if (!online_) {
    online_ = true;
    out.connection = true;
  }
  auto reports = status_.Accept(h.status);
  out.online_reports.insert(out.online_reports.end(), reports.begin(), reports.end());
  TakeLineStatus(h.status, out);
  qn_mac_ = h.mac_value();

  // Messages are taken only when the answer says it has some and its body fits kMessageBodyLimit.
  // Otherwise ack_id_ keeps what SendNext left.
  if ((h.msgs_size != 0 || h.qn_msgs_size != 0) && h.body_size() <= kMessageBodyLimit) {
    if (suspended_) {
      // The controller keeps the batch and sends it again after resume.
      ack_id_ = kNoMessageId;
    } else {
      AnswerMessages m = ExtractMessages(answer);
      for (auto& f : m.faults)
        Log(out, "Error(Addr = " + std::to_string(config_.addr) + "): " + f.detail);
      for (auto& f : m.controller_messages) out.frames.push_back(std::move(f));
      for (auto& f : m.qn_messages) out.frames.push_back(std::move(f));
      // A consumed batch makes WorkPending true, so the next poll comes after the short busy
      // pacing to fetch more.
      consumed_ = m.consumed;
      ack_id_ = m.ack_msg_id;
    }
  }
  Analize(answer, out);
  // The long idle pacing applies only when this link has no work and its partner on the connection
  // is not busy.
  idle_pacing_ = !WorkPending() && !partner_busy;
  next_poll_ = now + (idle_pacing_ ? kIdlePacingMs : kBusyPacingMs);
  state_ = ExchangeState::kPacing;
}

void TcpExchangeCore::Analize(const ParsedAnswer& answer, ExchangeActions& out) {
  const AnswerHeader& h = answer.header;
  const std::uint8_t id = tx_.cmd_id;
  if (IsDownloadId(id) && download_running_) {
    TakeDownloadAnswer(answer, out);
    return;
  }
  if (IsInitId(id) && init_running_ && !init_paused_ && !init_items_.empty()) {
    InitItem& item = init_items_.front();
    // Failure flags gather over all of the item's commands with |=, so one failed command marks
    // the whole item.
    if (const auto p = DecodeInitCommandAnswer(answer.answer_data)) item.failed |= p->failed;
    // A nonzero result moves the item to its next command. For an item of three requests, `next`
    // goes 1, 2, 3, and at 3 the item is reported ended and removed.
    if (h.cmd_result != 0 && id != cmd::kInitAskAgain) {
      if (++item.next >= item.commands.size()) {
        out.init_ended.push_back({item.list_id, item.kind, item.qm_addr, item.failed});
        init_items_.pop_front();
        if (init_items_.empty()) init_running_ = false;
      }
    } else if (h.cmd_result != 0 && id == cmd::kInitAskAgain) {
      // The step finished meanwhile: go on with the next command.
      if (++item.next >= item.commands.size()) {
        out.init_ended.push_back({item.list_id, item.kind, item.qm_addr, item.failed});
        init_items_.pop_front();
        if (init_items_.empty()) init_running_ = false;
      }
    } else if (id != cmd::kInitEnd) {
      busy_wait_ = true;
    }
    return;
  }
  if (id == cmd::kControl) {
    // An answer for another CmdNo leaves the front command queued for resending.
    if (control_.empty() || control_.front().cmd_no != h.cmd_no) return;
    if (h.cmd_result != 0) {
      control_.pop_front();
    } else if (++control_.front().refusals >= kControlAttempts) {
      // Resending it for ever would hold up everything behind it.
      out.diagnostics.push_back(
          "TTarvoTCPCLient.AnalizeAnswer: Addr = " + std::to_string(config_.addr) +
          ": control command refused " + std::to_string(kControlAttempts) +
          " times, dropped: " + Describe(control_.front()));
      control_.pop_front();
    }
    return;
  }
  // Only a status answer with result 1 is decoded. Sub-links turn connection changes into frames
  // and hardware details, while a QN link passes its online words on.
  if (id == cmd::kStatus && h.cmd_result == 1) {
    if (config_.sub_link) {
      auto decoded = DecodeSubnetStatus(answer.answer_data);
      if (decoded.value) {
        auto changes = subnet_status_.Accept(*decoded.value, status_.online_mask());
        for (const auto& m : changes.connection_messages)
          out.frames.emplace_back(m.begin(), m.end());
        out.hardware = std::move(changes.hardware);
      }
    } else {
      out.qn_online = DecodeQnOnline(answer.answer_data);
    }
  }
}

// Compares the reported line or subnet settings with the configured ones. Matching settings clear
// the pending setup and its count. Differences keep a setup pending while attempts stay below
// kLineSetupAttempts, then log one diagnostic per connection.
void TcpExchangeCore::TakeLineStatus(const StatusBlock& status, ExchangeActions& out) {
  const std::vector<SetupDifference> differences =
      config_.sub_link
          ? SubnetSetupDifferences(status, subnet_mask_, subnet_port_, subnet_checksum_)
          : LineSetupDifferences(status, line_);
  if (differences.empty()) {
    line_setup_pending_ = false;
    line_setup_attempts_ = 0;
    line_setup_abandoned_ = false;
    return;
  }
  line_setup_pending_ = line_setup_attempts_ < kLineSetupAttempts;
  // The abandoned flag keeps the diagnostic to one. It is cleared by a match, a loss, a disconnect
  // or new settings.
  if (line_setup_pending_ || line_setup_abandoned_) return;
  // Sending it on every request would stop all other traffic.
  line_setup_abandoned_ = true;
  out.diagnostics.push_back(
      "TTarvoTCPCLient.LineSetup: Addr = " + std::to_string(config_.addr) +
      ": the network controller kept its line settings after " +
      std::to_string(kLineSetupAttempts) +
      " setups, polling on until the next connection: " + DescribeSetupDifferences(differences));
}

// Strings are hex-dumped with their secret ranges masked, so the diagnostics can go to logs.
std::string TcpExchangeCore::Describe(const ControlCommand& c) const {
  std::string text = "CmdNo " + std::to_string(c.cmd_no);
  for (const auto& s : c.strings) {
    const auto code = command::CommandCodeOf(s);
    const auto target = command::TargetAddressOf(s);
    text += "; command " + (code ? std::to_string(*code) : std::string("?"));
    if (target == command::kBroadcastAddress)
      text += " to every controller";
    else if (target)
      text += " to controller " + std::to_string(*target);
    text += " (" + tarvo::HexDumpMasked(s, command::CommandSecretRanges(s)) + ")";
  }
  return text;
}

// A busy wait leaves no immediate work for init or download: their ask-again is sent at the normal
// pacing.
bool TcpExchangeCore::WorkPending() const {
  return consumed_ || !control_.empty() || (init_running_ && !init_paused_ && !busy_wait_) ||
         (download_running_ && !busy_wait_);
}

// Refused while a download or an init runs. Because the clock ranks above download commands in
// SelectCommand, the clock queued here goes out before the first download command.
bool TcpExchangeCore::StartDownload(const tarvo::CivilTime& clock) {
  if (download_running_ || init_running_) return false;
  download_index_ = 0;
  download_no_ = numbers_.NextInit();
  download_running_ = true;
  download_break_ = false;
  busy_wait_ = false;
  if (!config_.sub_link) clock_ = clock;
  return true;
}

// Ends the download without a step report, unlike EndDownload.
void TcpExchangeCore::StopDownload() {
  download_running_ = false;
  download_break_ = false;
  download_.Clear();
  download_index_ = 0;
}

void TcpExchangeCore::EndDownload(bool failed, bool broken, std::vector<DownloadStep>& out) {
  // A failure is not reported when the list holds only its begin command.
  out.push_back({failed && !download_.only_begin(), broken});
  // The position counts an ended list as done.
  download_index_ = download_.size();
  download_running_ = false;
  download_break_ = false;
  download_.Clear();
}

void TcpExchangeCore::AdvanceDownload(std::vector<DownloadStep>& out) {
  // Each download command gets a fresh number. The empty step report tells the caller that one
  // command is done.
  if (++download_index_ >= download_.size()) {
    EndDownload(false, false, out);
    return;
  }
  download_no_ = numbers_.NextInit();
  out.push_back({});
}

// The result decides the step. Done moves on, except for a firmware image answer that is the
// single byte 1, which ends the download as failed. A refused checksum or begin ends it as failed,
// and any other refusal waits with ask-again.
void TcpExchangeCore::TakeDownloadAnswer(const ParsedAnswer& answer, ExchangeActions& out) {
  const std::uint8_t id = tx_.cmd_id;
  const bool done = answer.header.cmd_result != 0;
  if (id == cmd::kDownloadAskAgain) {
    // Done: the next request sends the current command again.
    if (!done) busy_wait_ = true;
    return;
  }
  if (done) {
    const bool image = id == cmd::kFirmwarePiece || id == cmd::kFirmwareEnd;
    if (image && answer.answer_data.size() == 1 && answer.answer_data[0] == 1)
      EndDownload(true, false, out.download_steps);
    else
      AdvanceDownload(out.download_steps);
  } else if (id == cmd::kDownloadChecksum || id == cmd::kDownloadBegin) {
    EndDownload(true, false, out.download_steps);
  } else {
    busy_wait_ = true;
  }
}

bool TcpExchangeCore::IsDevOnline(std::int16_t qm_addr) const {
  // Addresses 1 to 63 map to bits 0 to 62 of the online mask; for example, address 5 tests bit 4.
  if (qm_addr < 1 || qm_addr > 63) return false;
  // The connection went: what it reported no longer holds.
  if (reconnect_requested_) return false;
  if (!status_.stored() || status_.awaiting_first_status()) return false;
  if ((status_.online_mask() >> (qm_addr - 1) & 1) == 0) return false;
  if (config_.sub_link)
    return (subnet_status_.stored(static_cast<std::size_t>(qm_addr)).state[0] & 0x03) == 0;
  return true;
}

// Accepts short broadcast forms, or strings of at least 7 bytes that begin 0x91, 0, 0 and are
// addressed to an online device, to the broadcast pair, or have bytes 3 to 6 all zero.
bool TcpExchangeCore::ControlCommandAllowed(std::span<const std::uint8_t> c) const {
  if (c.size() > kMaxControlString) return false;
  // The broadcast baud-rate and clock forms carry no address bytes.
  if (command::IsShortBroadcast(c)) return true;
  if (c.size() < 7) return false;
  if (c[0] != 0x91 || c[1] != 0x00 || c[2] != 0x00) return false;
  if (c[5] == 0 && IsDevOnline(c[6])) return true;
  if (c[5] == kBroadcast && c[6] == kBroadcast) return true;
  return c[3] == 0 && c[4] == 0 && c[5] == 0 && c[6] == 0;
}

// Only queue-once queries are checked, and against every string of every queued command, so a
// duplicate is refused rather than queued twice.
bool TcpExchangeCore::NeedAddControlCommand(std::span<const std::uint8_t> c) const {
  if (!command::IsQueueOnceQuery(c)) return true;
  for (const auto& queued : control_)
    for (const auto& s : queued.strings)
      if (std::equal(s.begin(), s.end(), c.begin(), c.end())) return false;
  return true;
}

bool TcpExchangeCore::AddControlCommand(std::span<const std::uint8_t> command) {
  if (!ControlCommandAllowed(command) || !NeedAddControlCommand(command)) return false;
  ControlCommand c;
  c.cmd_no = numbers_.NextControl();
  c.strings.emplace_back(command);
  control_.push_back(std::move(c));
  return true;
}

// Packs the allowed strings into as few control commands as kControlPackLimit allows, each with
// its own number, and skips refused strings silently. A new command starts when the packed size
// plus the string plus 10 would pass the limit, so reaching it exactly is still allowed.
std::size_t TcpExchangeCore::AddControlCommands(std::span<const command::CommandString> commands) {
  std::size_t accepted = 0;
  // The command being packed; `open` says whether it holds anything yet.
  ControlCommand current;
  bool open = false;
  for (const auto& s : commands) {
    if (!ControlCommandAllowed(s)) continue;
    if (open && current.packed_size() + s.size() + 10 > kControlPackLimit) {
      control_.push_back(std::move(current));
      current = ControlCommand{};
      open = false;
    }
    if (!open) {
      current.cmd_no = numbers_.NextControl();
      open = true;
    }
    current.strings.push_back(s);
    ++accepted;
  }
  if (open) control_.push_back(std::move(current));
  return accepted;
}

bool TcpExchangeCore::StartInit(std::span<const command::CommandString> strings, bool burst,
                                bool defer, std::uint64_t devices, std::int16_t kind,
                                std::int16_t qm_addr, std::int32_t list_id) {
  // The two lists share the busy-wait flag and the init numbers.
  if (init_paused_ || download_running_) return false;
  if (!init_running_ && !defer) init_items_.clear();
  InitItem item;
  item.kind = kind;
  item.qm_addr = qm_addr;
  item.list_id = list_id;
  item.devices = devices;
  // The init numbers are drawn now, at queuing, not when the commands are sent.
  item.commands = PackInitCommands(strings, burst, numbers_);
  init_items_.push_back(std::move(item));
  if (!defer) init_running_ = true;
  return true;
}

// Reports every queued item as ended and clears them, along with busy_wait_, so no ask-again is
// left behind.
std::vector<InitItemEnd> TcpExchangeCore::BreakInit() {
  std::vector<InitItemEnd> ended;
  if (!init_running_) return ended;
  init_paused_ = true;
  for (const InitItem& item : init_items_)
    ended.push_back({item.list_id, item.kind, item.qm_addr, item.devices});
  init_items_.clear();
  init_running_ = false;
  busy_wait_ = false;
  init_paused_ = false;
  return ended;
}

// An init counts as finished when none runs, none is queued, or every queued item says it is
// finished.
bool TcpExchangeCore::InitFinished() const {
  return !init_running_ || init_items_.empty() ||
         std::all_of(init_items_.begin(), init_items_.end(),
                     [](const InitItem& i) { return i.finished(); });
}

// Gives an estimate from the requests still to be sent. For example, items with 4 requests (next
// at 1) and 2 requests (next at 0) give (3 + 2) * kInitCommandSizeEstimate.
std::int64_t TcpExchangeCore::InitCmdSize() const {
  std::int64_t n = 0;
  for (const InitItem& item : init_items_)
    n += static_cast<std::int64_t>(item.commands.size() - item.next);
  return n * kInitCommandSizeEstimate;
}

}  // namespace kavrin::qnlink
