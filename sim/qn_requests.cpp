// The emulated network controller's requests: each frame checked as the
// controller checks it, its command number and acknowledgement followed, its
// command executed.

#include "sim/qn.h"

#include <cstdio>
#include <string>

#include "driver/command/command_packet.h"
#include "tarvo/crc16.h"

namespace tarvo::sim {
namespace {

namespace cmd = kavrin::command;
namespace id = qnlink::cmd;

// Size of the status answer's data; the case byte at 85 and the little-endian firmware version at
// 86 … 87 both lie inside these 89 bytes.
constexpr size_t kStatusAnswerSize = 89;
// Init progress data is two 32-bit counts at offsets 0 and 4 plus a 64-bit failure mask at 8,
// which makes 16 bytes.
constexpr size_t kInitProgressSize = 16;

// Formats at most `limit` bytes as uppercase two-digit hex separated by spaces, and adds an
// ellipsis when bytes were cut off. For example {0x01, 0xAB} gives "01 AB". The 4-byte buffer
// holds two digits, a space and the terminator, and the trailing space is dropped at the end.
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

// Commands that CheckNumber numbers in the init range 64 … 127; those without their own case in
// Execute go to KeepDownload.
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

// Only these commands get their CmdNo checked; any other CmdId skips numbering entirely and is
// reported later by Execute.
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

// Next number in a class's cycle, wrapping from high back to low. For example, with low 128 and
// high 254, last 254 gives 128 and last 200 gives 201.
uint8_t NextInCycle(uint8_t last, uint8_t low, uint8_t high) {
  return last >= high ? low : static_cast<uint8_t>(last + 1);
}

}  // namespace

bool EmulatedQn::CheckPadding(std::span<const uint8_t> frame, size_t data_size) const {
  // Padding repeats the payload from offset 17, as often as needed.
  const size_t end = qnlink::kRequestHeaderSize + data_size;
  // A frame of the wrong length fails before any byte is compared, so the loop below never reads
  // past the frame's end.
  if (frame.size() != qnlink::PaddedFrameSize(end)) return false;
  for (size_t i = end; i < frame.size(); ++i)
    if (frame[i] != frame[qnlink::kProtectionHeaderSize + (i - end)]) return false;
  return true;
}

// Broken flags, padding or MMAddr are only recorded, and the request is still executed and
// answered. A frame that cannot be parsed counts as a request but gets no per-command count and no
// answer, and it leaves outstanding_ unchanged.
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
  // The acknowledgement is taken before execution, so the batch it confirms is settled before this
  // request's answer is built.
  TakeAck(h.ack_msg_id, now);
  CheckNumber(h, now);

  // The answer echoes CmdId and CmdNo. cmd_result keeps its default unless Execute sets it, which
  // is how refused commands such as a line search are answered.
  qnlink::AnswerHeader answer;
  answer.a_cmd_id = h.cmd_id;
  answer.cmd_no = h.cmd_no;
  Bytes data;
  Execute(*parsed, now, answer, data);
  // Set before Answer and left set here, so any later request that arrives while it is still set
  // is flagged at the check above.
  outstanding_ = true;
  Answer(h, size, answer, data, now);
}

// Only an id matching the batch sent on this connection counts; that batch is then dropped. A
// second acknowledgement with the same id is therefore reported as unknown.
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

// Numbers fall into three classes: control 1 … 63, init 64 … 127 and automatic 128 … 254. The
// first number seen in a class is accepted without a sequence check. An out-of-range number is
// reported and not stored, so the next request is still compared with the last valid one.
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
    // When a jump is allowed, any in-range number passes except a repeat of the last one.
    // Otherwise only the exact successor passes; for example, after init 127 only 64 is accepted.
    if (may_jump ? h.cmd_no == last->second : h.cmd_no != expected)
      Violate(now, ViolationKind::kCommandNumberSequence,
              what + " after " + std::to_string(last->second) +
                  (may_jump ? " (repeated)" : ", expected " + std::to_string(expected)));
  }
  // The number is stored even after a sequence violation, so the next request is checked against
  // what was actually sent.
  last_numbers_[cls] = h.cmd_no;
  // Only an InitEnd leaves the list closed, so the next init-class request may start at any new
  // number.
  if (cls == NumberClass::kInit) init_list_closed_ = h.cmd_id == id::kInitEnd;
}

// Records every init-class command for later inspection: the first 10000 ids, a firmware image
// assembled from its pieces, and any problems noticed on the way.
void EmulatedQn::KeepDownload(uint8_t cmd_id, std::span<const uint8_t> d) {
  constexpr size_t kIdLimit = 10000;
  constexpr size_t kPieceHeader = 9;
  constexpr size_t kRecordHeader = 4;
  ++kept_.commands;
  if (kept_.ids.size() < kIdLimit) kept_.ids.push_back(cmd_id);
  switch (cmd_id) {
    case id::kDownloadBegin:
      ++kept_.begins;
      // Notes whether a clock command arrived since the previous begin, then clears the flag for
      // the next download.
      kept_.clock_before_begin = clock_since_begin_;
      clock_since_begin_ = false;
      firmware_pieces_.clear();
      if (d.size() != 1 || d[0] != 0) kept_.problems.push_back("19 without its one byte 0");
      return;
    case id::kFirmwarePiece: {
      // Built pieces carry their index in bytes 0 … 1 (high byte + 2);
      // record files a plain 16-bit index.
      const bool record = d.size() == 292;
      const size_t header = record ? kRecordHeader : kPieceHeader;
      if (d.size() < header) {
        kept_.problems.push_back("28 of " + std::to_string(d.size()) + " bytes");
        return;
      }
      // A 292-byte record with d[0] = 5 and d[1] = 1 gives index 261. A built piece needs d[1] = 3
      // for the same index. Records also drop their last byte from the kept data.
      const uint32_t index = record ? static_cast<uint32_t>(d[0] | (d[1] << 8))
                                    : static_cast<uint32_t>(d[0] | ((d[1] - 2) << 8));
      const size_t end = record ? d.size() - 1 : d.size();
      // A duplicate index keeps the first piece and only notes the problem.
      if (!firmware_pieces_
               .emplace(index, std::vector<uint8_t>(d.begin() + header, d.begin() + end))
               .second)
        kept_.problems.push_back("28 index " + std::to_string(index) + " twice");
      return;
    }
    case id::kFirmwareEnd: {
      kept_.firmware.clear();
      kept_.firmware_target =
          d.size() == 2 ? std::optional<uint16_t>(d[0] | (d[1] << 8)) : std::nullopt;
      uint32_t expected = 0;
      bool complete = !firmware_pieces_.empty();
      // Complete only if the pieces iterate as indexes 0, 1, 2, … without a gap; indexes 0, 1 and
      // 3 fail at 3. An empty set is incomplete, yet the pieces present are still concatenated.
      for (const auto& [index, piece] : firmware_pieces_) {
        complete &= index == expected++;
        kept_.firmware.insert(kept_.firmware.end(), piece.begin(), piece.end());
      }
      kept_.firmware_complete = complete;
      if (!complete) kept_.problems.push_back("29 after pieces with gaps");
      firmware_pieces_.clear();
      return;
    }
    default:
      return;
  }
}

// Sets cmd_result to 1 for each accepted command. expect_size reports the sizes it allows, as in
// "expected 0 or 4". Poll and status are still answered after a size violation, while line setup
// and clock stop.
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
    // The executed count is written twice, at offsets 0 and 4.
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
      // Bit 0 reports the case as open; bit 1 is always set.
      data[85] = static_cast<uint8_t>((case_open_ ? 1 : 0) | 2);
      qnlink::WriteLe16(data, 86, options_.firmware_version);
      return;
    case id::kLineSetup: {
      if (!expect_size({qnlink::kQnSetupSize})) return;
      const auto d = r.data;
      // Data bytes 20 … 21 must hold the little-endian CRC-16/ARC of bytes 0 … 19, and bytes 16 …
      // 19 must be zero.
      const uint16_t crc = tarvo::Crc16Arc(d.first(20));
      if (qnlink::ReadLe16(d, 20) != crc || d[16] || d[17] || d[18] || d[19]) {
        Violate(now, ViolationKind::kBadCommandData, "line setup: " + Hex(d));
        return;
      }
      static constexpr uint32_t kRates[] = {4800, 9600, 19200, 38400, 57600, 115200};
      qnlink::LineParameters p;
      // If no table rate maps to the code in d[0], baud_rate keeps the default of a fresh
      // LineParameters.
      for (const uint32_t rate : kRates)
        if (qnlink::LineSpeedCode(rate) == d[0]) p.baud_rate = rate;
      p.multimaster = d[1] != 0;
      p.device_mask = qnlink::ReadLe64(d, 2);
      p.max_err_count = d[10];
      p.delay_before_sending = d[11];
      p.timeout_interval = qnlink::ReadLe16(d, 12);
      p.timeout_total = qnlink::ReadLe16(d, 14);
      // Replaces the whole line setup at once; nothing is stored from a setup that failed its
      // checks.
      line_ = p;
      a.cmd_result = 1;
      return;
    }
    case id::kClock: {
      if (!expect_size({14})) return;
      // Set before the data is validated, so even a rejected clock command counts for
      // KeepDownload's clock_before_begin.
      clock_since_begin_ = true;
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
      // Offset between the time just sent and the emulated time at `now`. Adding it to
      // options_.civil_at_zero + now / 1000 reproduces the time that was sent.
      clock_offset_ = CivilSeconds(t) - (options_.civil_at_zero + now / 1000);
      a.cmd_result = 1;
      return;
    }
    case id::kControl:
      if (size == 0) {
        Violate(now, ViolationKind::kBadCommandSize, "CmdId 7 without command strings");
        return;
      }
      // Null counters: control strings are executed, but no failure mask or count is kept.
      ExecutePacked(r.data, now, nullptr, nullptr);
      a.cmd_result = 1;
      return;
    case id::kInitFirst:
    case id::kInitNext:
    case id::kInitEnd:
      // InitEnd carries only its lead byte, so it executes no strings; the other init commands
      // need at least that byte.
      if (size == 0 || (h.cmd_id == id::kInitEnd && size != 1)) {
        Violate(now, ViolationKind::kBadCommandSize,
                "CmdId " + std::to_string(h.cmd_id) + " with CmdSize " + std::to_string(size));
        return;
      }
      if (r.data[0] > 1)
        Violate(now, ViolationKind::kBadCommandData, "init lead byte " + std::to_string(r.data[0]));
      // InitFirst restarts the counters, so the progress answer covers the whole list up to this
      // request.
      if (h.cmd_id == id::kInitFirst) {
        init_executed_ = 0;
        init_failed_ = 0;
      }
      // The lead byte is skipped; the rest is packed command strings.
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
      // The download and firmware commands that have no case of their own are kept, not executed.
      if (IsInitClass(h.cmd_id)) {
        KeepDownload(h.cmd_id, r.data);
        a.cmd_result = 1;
        return;
      }
      Violate(now, ViolationKind::kUnknownCommand,
              "CmdId " + std::to_string(h.cmd_id) +
                  (h.cmd_id & id::kSubLinkBit ? " (a sub-link's; this is a QN link)" : ""));
      return;
  }
}

// Splits packed data into command strings and executes each well-formed one. Malformed strings are
// reported and skipped without counting. Refused strings still count as executed.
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
    // Failures are tracked only when a mask is given; broadcast and address 0 never mark a bit.
    // Target 3, for example, sets bit 2 when its controller is missing, offline, outside
    // DeviceMask or refusing. The string is executed anyway.
    if (target != cmd::kBroadcastAddress && target != 0 && failed) {
      const EmulatedController* c = controller(target);
      if (!c || !c->online() || !(DeviceMask() >> (target - 1) & 1) || c->Refuses(s))
        *failed |= uint64_t{1} << (target - 1);
    }
    const std::string refused = ExecuteCommand(s, now);
    if (!refused.empty()) Violate(now, ViolationKind::kRejectedCommand, refused + ": " + Hex(s));
    if (executed) ++*executed;
  }
}

// Returns an empty string when accepted, otherwise the reason for refusal. A single target that
// has no controller is counted as dropped and is not refused.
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
    // s[8] = 2 stores state 5 and s[8] = 1 stores state 1. Either way a partition record with the
    // same code is queued for the QN long message area.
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
  // Offline controllers and controllers outside DeviceMask are counted as dropped rather than
  // refused. Only the first refusal is reported, even for a broadcast.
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

}  // namespace tarvo::sim
