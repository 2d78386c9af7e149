#include "sim/qn.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "driver/command/command_packet.h"
#include "driver/qnframe/messages.h"
#include "driver/qnframe/status.h"
#include "tarvo/crc16.h"

namespace tarvo::sim {
namespace {

namespace cmd = kavrin::command;
namespace id = qnlink::cmd;

constexpr size_t kMaxViolationsKept = 10000;
constexpr size_t kStatusAnswerSize = 89;
constexpr size_t kInitProgressSize = 16;
// Random events that fall this far behind are skipped, not caught up.
constexpr Millis kRandomCatchUpLimit = 10000;

std::string Hex(std::span<const uint8_t> bytes, size_t limit = 32) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
    out += buf;
  }
  if (bytes.size() > limit) out += "…";
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsInitClass(uint8_t c) {
  switch (c) {
    case id::kInitNext:
    case id::kInitEnd:
    case id::kInitFirst:
    case id::kDownloadUdpSettings:
    case id::kDownloadBlock:
    case id::kDownloadZoneTable:
    case id::kDownloadSubnetTable:
    case id::kDownloadChecksum:
    case id::kDownloadBegin:
    case id::kDownloadCardsBegin:
    case id::kDownloadCards:
    case id::kFirmwarePiece:
    case id::kFirmwareEnd:
      return true;
    default:
      return false;
  }
}

bool IsKnownCommand(uint8_t c) {
  switch (c) {
    case id::kPoll:
    case id::kLineSetup:
    case id::kInitAskAgain:
    case id::kControl:
    case id::kSearchStart:
    case id::kSearchPoll:
    case id::kSearchStop:
    case id::kSetAddress:
    case id::kClock:
    case id::kDownloadAskAgain:
    case id::kStatus:
      return true;
    default:
      return IsInitClass(c);
  }
}

uint8_t NextInCycle(uint8_t last, uint8_t low, uint8_t high) {
  return last >= high ? low : static_cast<uint8_t>(last + 1);
}

}  // namespace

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

EmulatedQn::EmulatedQn(QnOptions options)
    : options_(std::move(options)),
      cipher_(qnlink::DeriveFrameKey(options_.password, options_.default_password)),
      line_(options_.line),
      faults_(options_.faults),
      random_(options_.seed),
      nonce_random_(static_cast<uint32_t>(options_.seed * 2654435761u + 1)) {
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
  if (options_.event_rate > 0) {
    std::exponential_distribution<double> gap(options_.event_rate / 1000.0);
    next_random_ = options_.start + static_cast<Millis>(gap(random_)) + 1;
  }
}

// --- Connection and bytes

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

void EmulatedQn::Disconnect(Millis now) {
  (void)now;
  connected_ = false;
  reassembler_.Clear();
  outputs_.clear();
  outstanding_ = false;
  partial_since_ = -1;
  if (batch_) batch_->sent_on_connection = false;
}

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
      continue;
    }
    if (r.status == qnlink::FrameReassembler::Status::kReset) {
      Violate(now, ViolationKind::kImpossibleSize, r.detail + "; connection closed");
      outputs_.push_back({Output::Kind::kClose, now, {}, false});
      break;
    }
    partial_since_ = -1;
    partial_reported_ = false;
    HandleFrame(std::move(r.frame), now);
  }
  if (reassembler_.buffered() > 0 && partial_since_ < 0) partial_since_ = now;
}

void EmulatedQn::Tick(Millis now) {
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
    if (now - next_random_ > kRandomCatchUpLimit) next_random_ = now;
    std::exponential_distribution<double> gap(options_.event_rate / 1000.0);
    while (next_random_ <= now) {
      RandomEvent(now);
      next_random_ += static_cast<Millis>(gap(random_)) + 1;
    }
  }
  if (partial_since_ >= 0 && !partial_reported_ &&
      now - partial_since_ >= options_.incomplete_frame_ms) {
    Violate(now, ViolationKind::kIncompleteFrame,
            std::to_string(reassembler_.buffered()) + " bytes of an unfinished request waited " +
                std::to_string(now - partial_since_) + " ms");
    partial_reported_ = true;
  }
}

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

size_t EmulatedQn::CountViolations(ViolationKind kind) const {
  return static_cast<size_t>(std::count_if(violations_.begin(), violations_.end(),
                                           [&](const Violation& v) { return v.kind == kind; }));
}

// --- Requests

bool EmulatedQn::CheckPadding(std::span<const uint8_t> frame, size_t data_size) const {
  // Padding repeats the payload from offset 17, as often as needed.
  const size_t end = qnlink::kRequestHeaderSize + data_size;
  if (frame.size() != qnlink::PaddedFrameSize(end)) return false;
  for (size_t i = end; i < frame.size(); ++i)
    if (frame[i] != frame[qnlink::kProtectionHeaderSize + (i - end)]) return false;
  return true;
}

void EmulatedQn::HandleFrame(std::vector<uint8_t> frame, Millis now) {
  ++stats_.requests;
  const auto parsed = qnlink::ParseRequest(frame);
  if (!parsed) {
    Violate(
        now, ViolationKind::kImpossibleSize,
        "request of " + std::to_string(frame.size()) + " bytes does not hold its header and data");
    return;
  }
  const qnlink::RequestHeader& h = parsed->header;
  const size_t size = parsed->data.size();
  ++stats_.by_command[h.cmd_id];
  if (outstanding_)
    Violate(now, ViolationKind::kOutstanding,
            "CmdId " + std::to_string(h.cmd_id) + " CmdNo " + std::to_string(h.cmd_no) +
                " arrived before the previous request was answered");
  if (frame[0] != 0) Violate(now, ViolationKind::kBadFlag, "flag " + std::to_string(frame[0]));
  if (!CheckPadding(frame, size))
    Violate(now, ViolationKind::kBadPadding,
            std::to_string(frame.size()) + "-byte frame for CmdSize " + std::to_string(size) +
                ": " + Hex(std::span(frame).subspan(qnlink::kRequestHeaderSize + size)));
  if (h.mm_addr != qnlink::QnMmAddr(options_.network))
    Violate(
        now, ViolationKind::kBadMmAddr,
        "MMAddr " + std::to_string(h.mm_addr) + " for network " + std::to_string(options_.network));
  TakeAck(h.ack_msg_id, now);
  CheckNumber(h, now);

  qnlink::AnswerHeader answer;
  answer.a_cmd_id = h.cmd_id;
  answer.cmd_no = h.cmd_no;
  Bytes data;
  Execute(*parsed, now, answer, data);
  outstanding_ = true;
  Answer(h, size, answer, data, now);
}

void EmulatedQn::TakeAck(uint8_t ack, Millis now) {
  if (ack == qnlink::kNoMessageId) return;
  if (batch_ && batch_->sent_on_connection && batch_->id == ack) {
    ++stats_.batches_acked;
    stats_.messages_delivered += batch_->messages;
    batch_.reset();
    return;
  }
  Violate(
      now, ViolationKind::kUnknownAck,
      "A_MsgId " + std::to_string(ack) +
          (batch_ && batch_->sent_on_connection ? ", batch in flight " + std::to_string(batch_->id)
                                                : ", no batch in flight"));
}

void EmulatedQn::CheckNumber(const qnlink::RequestHeader& h, Millis now) {
  if (!IsKnownCommand(h.cmd_id)) return;
  const NumberClass cls = h.cmd_id == id::kControl ? NumberClass::kControl
                          : IsInitClass(h.cmd_id)  ? NumberClass::kInit
                                                   : NumberClass::kAutomatic;
  const uint8_t low = cls == NumberClass::kControl ? 1 : cls == NumberClass::kInit ? 64 : 128;
  const uint8_t high = cls == NumberClass::kControl ? 63 : cls == NumberClass::kInit ? 127 : 254;
  const std::string what =
      "CmdId " + std::to_string(h.cmd_id) + " CmdNo " + std::to_string(h.cmd_no);
  if (h.cmd_no < low || h.cmd_no > high) {
    Violate(now, ViolationKind::kCommandNumberRange,
            what + " outside " + std::to_string(low) + " … " + std::to_string(high));
    return;
  }
  const auto last = last_numbers_.find(cls);
  if (last != last_numbers_.end()) {
    const uint8_t expected = NextInCycle(last->second, low, high);
    // A new init list or download may start further on (a broken-off list
    // leaves numbers unused), but never repeats the last number.
    const bool may_jump =
        cls == NumberClass::kInit &&
        (h.cmd_id == id::kInitFirst || h.cmd_id == id::kDownloadBegin || init_list_closed_);
    if (may_jump ? h.cmd_no == last->second : h.cmd_no != expected)
      Violate(now, ViolationKind::kCommandNumberSequence,
              what + " after " + std::to_string(last->second) +
                  (may_jump ? " (repeated)" : ", expected " + std::to_string(expected)));
  }
  last_numbers_[cls] = h.cmd_no;
  if (cls == NumberClass::kInit) init_list_closed_ = h.cmd_id == id::kInitEnd;
}

void EmulatedQn::Execute(const qnlink::ParsedRequest& r, Millis now, qnlink::AnswerHeader& a,
                         Bytes& data) {
  const auto& h = r.header;
  const size_t size = r.data.size();
  auto expect_size = [&](std::initializer_list<size_t> sizes) {
    for (const size_t s : sizes)
      if (s == size) return true;
    std::string list;
    for (const size_t s : sizes) list += (list.empty() ? "" : " or ") + std::to_string(s);
    Violate(now, ViolationKind::kBadCommandSize,
            "CmdId " + std::to_string(h.cmd_id) + " with CmdSize " + std::to_string(size) +
                ", expected " + list);
    return false;
  };
  auto init_progress = [&] {
    data.assign(kInitProgressSize, 0);
    qnlink::WriteLe32(data, 0, init_executed_);
    qnlink::WriteLe32(data, 4, init_executed_);
    qnlink::WriteLe64(data, 8, init_failed_);
  };
  switch (h.cmd_id) {
    case id::kPoll:
      expect_size({0});
      a.cmd_result = 1;
      return;
    case id::kStatus:
      expect_size({0});
      a.cmd_result = 1;
      data.assign(kStatusAnswerSize, 0);
      data[85] = static_cast<uint8_t>((case_open_ ? 1 : 0) | 2);
      qnlink::WriteLe16(data, 86, options_.firmware_version);
      return;
    case id::kLineSetup: {
      if (!expect_size({qnlink::kQnSetupSize})) return;
      const auto d = r.data;
      const uint16_t crc = tarvo::Crc16Arc(d.first(20));
      if (qnlink::ReadLe16(d, 20) != crc || d[16] || d[17] || d[18] || d[19]) {
        Violate(now, ViolationKind::kBadCommandData, "line setup: " + Hex(d));
        return;
      }
      static constexpr uint32_t kRates[] = {4800, 9600, 19200, 38400, 57600, 115200};
      qnlink::LineParameters p;
      for (const uint32_t rate : kRates)
        if (qnlink::LineSpeedCode(rate) == d[0]) p.baud_rate = rate;
      p.multimaster = d[1] != 0;
      p.device_mask = qnlink::ReadLe64(d, 2);
      p.max_err_count = d[10];
      p.delay_before_sending = d[11];
      p.timeout_interval = qnlink::ReadLe16(d, 12);
      p.timeout_total = qnlink::ReadLe16(d, 14);
      line_ = p;
      a.cmd_result = 1;
      return;
    }
    case id::kClock: {
      if (!expect_size({14})) return;
      CivilTime t;
      t.second = qnlink::ReadLe16(r.data, 0);
      t.minute = qnlink::ReadLe16(r.data, 2);
      t.hour = qnlink::ReadLe16(r.data, 4);
      t.day = qnlink::ReadLe16(r.data, 6);
      t.month = qnlink::ReadLe16(r.data, 8);
      t.year = qnlink::ReadLe16(r.data, 10);
      const int weekday = qnlink::ReadLe16(r.data, 12);
      if (!IsValidCivilTime(t) || t.year < 2000 || DayOfWeekSunday1(t) != weekday) {
        Violate(now, ViolationKind::kBadCommandData, "clock: " + Hex(r.data));
        return;
      }
      clock_offset_ = CivilSeconds(t) - (options_.civil_at_zero + now / 1000);
      a.cmd_result = 1;
      return;
    }
    case id::kControl:
      if (size == 0) {
        Violate(now, ViolationKind::kBadCommandSize, "CmdId 7 without command strings");
        return;
      }
      ExecutePacked(r.data, now, nullptr, nullptr);
      a.cmd_result = 1;
      return;
    case id::kInitFirst:
    case id::kInitNext:
    case id::kInitEnd:
      if (size == 0 || (h.cmd_id == id::kInitEnd && size != 1)) {
        Violate(now, ViolationKind::kBadCommandSize,
                "CmdId " + std::to_string(h.cmd_id) + " with CmdSize " + std::to_string(size));
        return;
      }
      if (r.data[0] > 1)
        Violate(now, ViolationKind::kBadCommandData, "init lead byte " + std::to_string(r.data[0]));
      if (h.cmd_id == id::kInitFirst) {
        init_executed_ = 0;
        init_failed_ = 0;
      }
      ExecutePacked(r.data.subspan(1), now, &init_failed_, &init_executed_);
      init_progress();
      a.cmd_result = 1;
      return;
    case id::kInitAskAgain:
      expect_size({0});
      init_progress();
      a.cmd_result = 1;
      return;
    case id::kSearchStart:
      // Line searches are not emulated: the refusal ends the driver's search.
      expect_size({0, 4});
      return;
    case id::kSearchPoll:
      expect_size({0, 2});
      return;
    case id::kSearchStop:
      expect_size({0});
      a.cmd_result = 1;
      return;
    case id::kSetAddress:
      expect_size({4, 10});
      return;
    case id::kDownloadAskAgain:
      expect_size({0});
      a.cmd_result = 1;
      return;
    default:
      if (IsInitClass(h.cmd_id)) {
        // Downloads of the QN's own tables are taken and not kept.
        a.cmd_result = 1;
        return;
      }
      Violate(now, ViolationKind::kUnknownCommand,
              "CmdId " + std::to_string(h.cmd_id) +
                  (h.cmd_id & id::kSubLinkBit ? " (a sub-link's; this is a QN link)" : ""));
      return;
  }
}

void EmulatedQn::ExecutePacked(std::span<const uint8_t> packed, Millis now, uint64_t* failed,
                               uint32_t* executed) {
  const auto cut = cmd::SplitPackedCommands(packed);
  if (cut.stray)
    Violate(now, ViolationKind::kBadControllerCommand,
            std::to_string(cut.stray) + " bytes before the first command string");
  for (const auto s : cut.strings) {
    const std::string fault = cmd::CommandStringFault(s);
    if (!fault.empty()) {
      Violate(now, ViolationKind::kBadControllerCommand, fault + ": " + Hex(s));
      continue;
    }
    const auto target = cmd::TargetAddressOf(s).value_or(0);
    if (target != cmd::kBroadcastAddress && target != 0 && failed) {
      const EmulatedController* c = controller(target);
      if (!c || !c->online() || !(DeviceMask() >> (target - 1) & 1))
        *failed |= uint64_t{1} << (target - 1);
    }
    const std::string refused = ExecuteCommand(s, now);
    if (!refused.empty()) Violate(now, ViolationKind::kRejectedCommand, refused + ": " + Hex(s));
    if (executed) ++*executed;
  }
}

std::string EmulatedQn::ExecuteCommand(std::span<const uint8_t> s, Millis now) {
  const auto target = cmd::TargetAddressOf(s);
  if (!target) return "not a command string";
  const int64_t seconds = ClockSeconds(now);
  if (*target == 0) {
    // The network controller's own partitions (command 0).
    if (s.size() < 14 || s[7] != 1 || s[8] < 1 || s[8] > 2) return "partition command";
    uint32_t part_id = 0;
    for (int j = 0; j < 4; ++j) {
      uint32_t b = s[9 + j];
      if (s[13] & (1u << j)) b |= 0x80;
      part_id |= b << (8 * j);
    }
    const bool arm = s[8] == 2;
    const uint8_t state = arm ? 5 : 1;
    qn_partitions_[part_id] = state;
    const auto record =
        EncodeQnPartitionRecord(arm ? 5 : 1, CivilFromSeconds(seconds), part_id, 0, state);
    queue_.push_back({QueuedMessage::Area::kQnLong, Bytes(record.begin(), record.end())});
    ++stats_.commands_executed;
    return {};
  }
  std::string refused;
  auto run = [&](EmulatedController& c) {
    if (!c.online() || !(DeviceMask() >> (c.address() - 1) & 1)) {
      ++stats_.commands_dropped;
      return;
    }
    const std::string r = c.Execute(s, now, seconds);
    ++stats_.commands_executed;
    if (!r.empty() && refused.empty())
      refused = "controller " + std::to_string(c.address()) + ": " + r;
  };
  if (*target == cmd::kBroadcastAddress) {
    for (auto& [address, c] : controllers_) run(c);
  } else if (auto* c = controller(*target)) {
    run(*c);
  } else {
    ++stats_.commands_dropped;
  }
  return refused;
}

// --- Answers and batches

void EmulatedQn::CollectLineMessages() {
  for (auto& [address, c] : controllers_) {
    if (!c.online() || !(DeviceMask() >> (address - 1) & 1)) continue;
    auto& out = c.outbox();
    while (!out.empty()) {
      queue_.push_back({QueuedMessage::Area::kController, std::move(out.front())});
      out.pop_front();
    }
  }
}

void EmulatedQn::FormBatch() {
  Batch b;
  std::optional<QueuedMessage::Area> qn_kind;
  size_t used = 0;
  while (!queue_.empty()) {
    const QueuedMessage& m = queue_.front();
    size_t cost = m.bytes.size();
    if (m.area != QueuedMessage::Area::kController) {
      if (qn_kind && *qn_kind != m.area) break;
      if (m.area == QueuedMessage::Area::kQnLong && !qn_kind) ++cost;  // the count byte
      if (m.area == QueuedMessage::Area::kQnLong && b.qn_area.size() / 23 >= 255) break;
    }
    if (used + cost > options_.batch_limit) break;
    used += cost;
    if (m.area == QueuedMessage::Area::kController) {
      b.controller_area.insert(b.controller_area.end(), m.bytes.begin(), m.bytes.end());
      ++b.controller_count;
    } else {
      if (!qn_kind && m.area == QueuedMessage::Area::kQnLong) b.qn_area.push_back(0);
      qn_kind = m.area;
      b.qn_area.insert(b.qn_area.end(), m.bytes.begin(), m.bytes.end());
      if (m.area == QueuedMessage::Area::kQnShort)
        ++b.qn_count;
      else
        ++b.qn_area[0];
    }
    ++b.messages;
    queue_.pop_front();
  }
  if (b.messages == 0) return;
  b.id = next_batch_id_;
  next_batch_id_ = static_cast<uint8_t>((next_batch_id_ + 1) % qnlink::kNoMessageId);
  batch_ = std::move(b);
}

qnlink::Nonce EmulatedQn::NextNonce() {
  const uint32_t a = nonce_random_();
  const uint32_t b = nonce_random_();
  return qnlink::MakeNonce(a, b);
}

void EmulatedQn::QueueWrite(Millis due, std::vector<uint8_t> bytes) {
  outputs_.push_back({Output::Kind::kWrite, due, std::move(bytes), false});
}

void EmulatedQn::Answer(const qnlink::RequestHeader& request, size_t request_size,
                        const qnlink::AnswerHeader& header_in, std::span<const uint8_t> data,
                        Millis now) {
  CollectLineMessages();
  if (!batch_) FormBatch();
  qnlink::AnswerHeader header = header_in;
  header.mac = options_.mac;
  header.status = StatusBlockNow();
  Bytes controller_area, qn_area;
  if (batch_) {
    header.msg_id = batch_->id;
    header.msg_count = batch_->controller_count;
    header.qn_msg_count = batch_->qn_count;
    controller_area = batch_->controller_area;
    qn_area = batch_->qn_area;
  } else {
    header.msg_id = qnlink::kNoMessageId;
  }
  header.answer_size = static_cast<uint16_t>(data.size());
  header.msgs_size = static_cast<uint16_t>(controller_area.size());
  header.qn_msgs_size = static_cast<uint16_t>(qn_area.size());
  auto seal = [&](const qnlink::AnswerHeader& h) {
    auto frame = qnlink::EncodeAnswer(h, data, controller_area, qn_area);
    cipher_.Seal(frame, NextNonce());
    return frame;
  };
  const std::vector<uint8_t> right = seal(header);

  Faults f;
  if (faults_.answers != 0 && faults_.any()) {
    f = faults_;
    if (faults_.answers > 0 && --faults_.answers == 0) faults_ = Faults{};
  }
  const Millis due = now + std::max<Millis>(f.answer_delay, 0);
  std::optional<qnlink::AnswerHeader> recorded = header;
  bool driver_can_take = true;
  if (f.close) {
    outputs_.push_back({Output::Kind::kClose, due, {}, true});
    recorded.reset();
    driver_can_take = false;
  } else if (f.silent) {
    ++stats_.unanswered;
    recorded.reset();
    driver_can_take = false;
  } else {
    std::vector<uint8_t> bytes;
    if (f.stale_first) bytes = last_answer_;
    if (f.wrong_cmd_id) {
      qnlink::AnswerHeader wrong = header;
      wrong.a_cmd_id = static_cast<uint8_t>(header.a_cmd_id ^ 0x40);
      const auto w = seal(wrong);
      bytes.insert(bytes.end(), w.begin(), w.end());
      driver_can_take = f.then_right;
      if (!f.then_right) recorded = wrong;
    }
    if (!f.wrong_cmd_id || f.then_right) bytes.insert(bytes.end(), right.begin(), right.end());
    const size_t pieces = f.split_pieces > 1 ? std::min<size_t>(f.split_pieces, bytes.size()) : 1;
    const size_t piece = (bytes.size() + pieces - 1) / pieces;
    for (size_t i = 0, at = 0; at < bytes.size(); ++i, at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      QueueWrite(due + static_cast<Millis>(i) * f.split_pause,
                 std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    outputs_.back().ends_answer = true;
    ++stats_.answers;
    last_answer_ = right;
  }
  if (batch_ && driver_can_take) {
    batch_->sent_on_connection = true;
    if (!batch_->ever_sent) ++stats_.batches_sent;
    batch_->ever_sent = true;
  }
  Exchange e;
  e.seq = ++exchange_seq_;
  e.at = now;
  e.request = request;
  e.request_data_size = request_size;
  e.answer = recorded;
  if (exchange_limit_ > 0) {
    if (exchanges_.size() >= exchange_limit_)
      exchanges_.erase(exchanges_.begin(),
                       exchanges_.begin() + static_cast<std::ptrdiff_t>(exchanges_.size() / 2));
    exchanges_.push_back(std::move(e));
  }
}

// --- Devices and events

EmulatedController* EmulatedQn::controller(int address) {
  const auto it = controllers_.find(address);
  return it == controllers_.end() ? nullptr : &it->second;
}

const EmulatedController* EmulatedQn::controller(int address) const {
  const auto it = controllers_.find(address);
  return it == controllers_.end() ? nullptr : &it->second;
}

int64_t EmulatedQn::ClockSeconds(Millis now) const {
  return options_.civil_at_zero + now / 1000 + clock_offset_;
}

uint64_t EmulatedQn::OnlineMask() const {
  uint64_t mask = 0;
  for (const auto& [address, c] : controllers_)
    if (c.online()) mask |= uint64_t{1} << (address - 1);
  return mask & DeviceMask() & qnlink::kAllControllers;
}

qnlink::StatusBlock EmulatedQn::StatusBlockNow() const {
  qnlink::StatusBlock s;
  s.bytes[0] = qnlink::LineSpeedCode(line_.baud_rate);
  s.bytes[1] = line_.multimaster ? 1 : 0;
  qnlink::WriteLe64(s.bytes, 2, line_.device_mask);
  qnlink::WriteLe64(s.bytes, 10, OnlineMask());
  s.bytes[18] = line_.max_err_count;
  s.bytes[19] = line_.delay_before_sending;
  qnlink::WriteLe16(s.bytes, 20, line_.timeout_interval);
  qnlink::WriteLe16(s.bytes, 22, line_.timeout_total);
  return s;
}

size_t EmulatedQn::queued_messages() const {
  size_t n = queue_.size();
  for (const auto& [address, c] : controllers_) n += c.outbox().size();
  return n;
}

std::optional<uint8_t> EmulatedQn::qn_partition(uint32_t part_id) const {
  const auto it = qn_partitions_.find(part_id);
  if (it == qn_partitions_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint8_t> EmulatedQn::batch_id() const {
  if (!batch_) return std::nullopt;
  return batch_->id;
}

void EmulatedQn::Schedule(Millis at, int address, Event event) {
  scheduled_.emplace(at, std::pair{address, std::move(event)});
}

std::string EmulatedQn::Inject(int address, const Event& e, Millis now) {
  if (e.kind == EventKind::kRaw && e.raw.size() > options_.batch_limit)
    return "raw message of " + std::to_string(e.raw.size()) + " bytes exceeds a batch";
  if (address == 0 || IsQnEvent(e.kind)) return ApplyQnEvent(e, now);
  EmulatedController* c = controller(address);
  if (!c) return "no controller " + std::to_string(address);
  return c->Apply(e, now, ClockSeconds(now));
}

std::string EmulatedQn::ApplyQnEvent(const Event& e, Millis now) {
  const CivilTime t = CivilFromSeconds(ClockSeconds(now));
  switch (e.kind) {
    case EventKind::kQnEvent: {
      if (e.code == 14) case_open_ = true;
      if (e.code == 15) case_open_ = false;
      const auto r = EncodeQnEvent(static_cast<uint8_t>(e.code), t);
      queue_.push_back({QueuedMessage::Area::kQnShort, Bytes(r.begin(), r.end())});
      return {};
    }
    case EventKind::kQnPartition: {
      const auto state = static_cast<uint8_t>(std::max(e.state, 0));
      qn_partitions_[e.part_id] = state;
      const auto r =
          EncodeQnPartitionRecord(static_cast<uint8_t>(e.code), t, e.part_id, e.qn_card, state);
      queue_.push_back({QueuedMessage::Area::kQnLong, Bytes(r.begin(), r.end())});
      return {};
    }
    case EventKind::kQnAccess: {
      const auto r = EncodeQnAccessRecord(e.event_class, t, static_cast<uint8_t>(e.controller),
                                          e.device, e.qn_card);
      queue_.push_back({QueuedMessage::Area::kQnLong, Bytes(r.begin(), r.end())});
      return {};
    }
    default:
      return "not an event of the network controller";
  }
}

void EmulatedQn::RandomEvent(Millis now) {
  std::vector<EmulatedController*> candidates;
  for (auto& [address, c] : controllers_)
    if (c.online() && (DeviceMask() >> (address - 1) & 1) &&
        (!c.doors().empty() || c.config().readers > 0 || c.config().inputs > 0))
      candidates.push_back(&c);
  if (candidates.empty()) return;
  auto pick = [&](int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); };
  EmulatedController& c =
      *candidates[static_cast<size_t>(pick(static_cast<int>(candidates.size())))];
  uint32_t card =
      options_.cards.empty()
          ? static_cast<uint32_t>(random_() % 0xFFFFFE + 1)
          : options_.cards[static_cast<size_t>(pick(static_cast<int>(options_.cards.size())))];
  const int doors = static_cast<int>(c.doors().size());
  const int readers = c.config().readers;
  const int inputs = c.config().inputs;
  Event e;
  e.card = card;
  // Mostly passages and access decisions; now and then a door or input alarm
  // that clears again a little later.
  const int roll = pick(100);
  if (readers > 0 && roll < 35) {
    e.kind = EventKind::kGranted;
    e.device = pick(readers) + 1;
  } else if (doors > 0 && roll < 65) {
    e.kind = EventKind::kPassage;
    e.device = pick(doors) + 1;
    e.exit = pick(2) == 1;
  } else if (readers > 0 && roll < 85) {
    e.kind = EventKind::kDenied;
    e.device = pick(readers) + 1;
  } else if (doors > 0 && roll < 93) {
    e.kind = EventKind::kForced;
    e.device = pick(doors) + 1;
    Event closed;
    closed.kind = EventKind::kClosed;
    closed.device = e.device;
    Schedule(now + 2000, c.address(), closed);
  } else if (inputs > 0) {
    e.kind = EventKind::kInput;
    e.device = pick(inputs) + 1;
    e.code = 1;  // break
    Event normal;
    normal.kind = EventKind::kInput;
    normal.device = e.device;
    normal.code = 3;
    Schedule(now + 3000, c.address(), normal);
  } else {
    return;
  }
  c.Apply(e, now, ClockSeconds(now));
}

std::string EmulatedQn::Describe(const qnlink::RequestHeader& h, size_t data_size) {
  return "A_MsgId = " + std::to_string(h.ack_msg_id) + "; CmdId = " + std::to_string(h.cmd_id) +
         ", CmdSize = " + std::to_string(data_size) + ", CmdNo = " + std::to_string(h.cmd_no) +
         ", MMAddr = " + std::to_string(h.mm_addr);
}

std::string EmulatedQn::Describe(const qnlink::AnswerHeader& h) {
  return "MsgId = " + std::to_string(h.msg_id) + "; A_CmdId = " + std::to_string(h.a_cmd_id) +
         "; AnswerSize = " + std::to_string(h.answer_size) +
         "; CmdNo = " + std::to_string(h.cmd_no) + "; CmdResult = " + std::to_string(h.cmd_result) +
         "; MsgsSize = " + std::to_string(h.msgs_size) +
         "; MsgCount = " + std::to_string(h.msg_count) +
         "; QNMsgsSize = " + std::to_string(h.qn_msgs_size) +
         "; QNMsgCount = " + std::to_string(h.qn_msg_count);
}

}  // namespace tarvo::sim
