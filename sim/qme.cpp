/*
 * Emulates an Ethernet controller. A request passes the cipher check, is parsed, is checked
 * against protocol rules (breaches are counted as violations but still answered), and is run on
 * the emulated controller. The answer carries a status block and, when room allows, a batch of the
 * controller's queued messages, which stays outstanding until a later request acknowledges its id.
 * A request equal to the previous one gets the stored answer again without being run a second
 * time. QmeServer feeds datagrams from one thread and passes each answer through QmeUdpFaultPlan.
 * QmeTcpServer reassembles frames from a stream. Both hold mu_ while they feed the emulator.
 * QmeScript releases timed events, optionally repeating them each period.
 */
#include "sim/qme.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/messages.h"
#include "driver/qnframe/reassembler.h"
#include "sim/site.h"
#include "tarvo/crc16.h"

namespace tarvo::sim {

namespace qme = kavrin::qmelink;
namespace qn = kavrin::qnlink;

namespace {

// The most answer data plus batched messages one answer may carry: the largest datagram, less the
// answer header, less seven further bytes.
constexpr size_t kMaxAnswerBody = qme::kMaxDatagramSize - qme::kAnswerHeaderSize - 7;

// Command numbers run in three independent sequences: 1..63, 64..127 and 128..254. For example 100
// is in class 1, and after 127 that class wraps back to 64.
int NumberClass(uint8_t no) { return no < 64 ? 0 : no < 128 ? 1 : 2; }
uint8_t Lowest(int cls) { return cls == 0 ? 1 : cls == 1 ? 64 : 128; }
uint8_t Highest(int cls) { return cls == 0 ? 63 : cls == 1 ? 127 : 254; }

}  // namespace

EmulatedQme::EmulatedQme(QmeOptions options)
    : options_(std::move(options)),
      cipher_(qn::DeriveFrameKey(options_.password, options_.default_password)),
      controller_(options_.controller) {}

// The stable sort keeps entries with equal times in the order they were given.
QmeScript::QmeScript(std::vector<Entry> entries, Millis period)
    : entries_(std::move(entries)), period_(period) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& x, const Entry& y) { return x.at < y.at; });
}

// Each call returns every entry whose time, counted from the current round's start, is at or
// before now. When a whole round has been given and its period has passed, the next round begins
// within the same call. For entries at 0 and 500 with period 1000, a first call with now 1200
// returns three events: 0, 500, then 0 again from the round starting at 1000. A period of 0 or
// less plays the entries once.
std::vector<Event> QmeScript::Due(Millis now) {
  std::vector<Event> due;
  while (!entries_.empty()) {
    while (next_ < entries_.size() && round_start_ + entries_[next_].at <= now)
      due.push_back(entries_[next_++].event);
    // A round starts again once its period passed and all of it was given.
    if (next_ < entries_.size() || period_ <= 0 || round_start_ + period_ > now) break;
    round_start_ += period_;
    next_ = 0;
  }
  return due;
}

// The answer counter advances only while a fault is set with every > 0, and a hit falls on each
// every-th answer (every=3 hits the 3rd, 6th and so on). A held answer is always released right
// after the next answer, and that next answer is never faulted even when its count is a hit.
std::vector<QmeOutgoing> QmeUdpFaultPlan::Plan(std::vector<uint8_t> answer, Millis now) {
  using Kind = QmeUdpFaults::Kind;
  const bool hit = faults_.kind != Kind::kNone && faults_.every > 0 &&
                   ++answers_ % static_cast<uint64_t>(faults_.every) == 0;
  std::vector<QmeOutgoing> out;
  if (held_) {
    // The held answer follows the one made after it.
    out.push_back({now, std::move(answer), false});
    out.push_back({now, std::move(*held_), false});
    held_.reset();
    return out;
  }
  if (!hit) {
    out.push_back({now, std::move(answer), false});
    return out;
  }
  switch (faults_.kind) {
    case Kind::kLose:
      break;
    case Kind::kDuplicate:
      out.push_back({now, answer, false});
      out.push_back({now, std::move(answer), false});
      break;
    case Kind::kReorder:
      held_ = std::move(answer);
      break;
    case Kind::kLate:
      out.push_back({now + faults_.late_ms, std::move(answer), false});
      break;
    case Kind::kForeignSource:
      out.push_back({now, std::move(answer), true});
      break;
    case Kind::kShort:
      // Cuts 8 bytes off the end of the sealed answer.
      answer.resize(answer.size() - 8);
      out.push_back({now, std::move(answer), false});
      break;
    case Kind::kLong:
      answer.resize(answer.size() + 8, 0);
      out.push_back({now, std::move(answer), false});
      break;
    case Kind::kOversized:
      // Fills with 0xFF to 57 bytes past the largest datagram.
      answer.resize(qme::kMaxDatagramSize + 57, 0xFF);
      out.push_back({now, std::move(answer), false});
      break;
    case Kind::kNone:
      break;
  }
  return out;
}

// Forgets any outstanding batch. Its messages were already taken from the outbox, so they are not
// sent again, and batch ids start again at 1.
void EmulatedQme::Restart() {
  batch_id_ = 0;
  batch_.clear();
  batch_count_ = 0;
  next_batch_id_ = 1;
}

std::string EmulatedQme::Inject(const Event& event, Millis now) {
  return controller_.Apply(event, now, now / 1000);
}

// answers_ is incremented in Answer after this call, so the 2nd, 6th, 10th and later every-fourth
// answers carry the identifier, little-endian across the whole status. The other answers set bit 7
// of byte 0, plus bit 0 when flag_a is off and bit 1 when flag_b is off, followed by version and
// device type as little-endian pairs.
qme::Status EmulatedQme::NextStatus() {
  qme::Status s{};
  // Every fourth answer carries the identifier, the others identify the
  // controller, so the driver sees both forms.
  if (answers_ % 4 == 1) {
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<uint8_t>(options_.identifier >> (8 * i));
    return s;
  }
  s[0] = static_cast<uint8_t>(0x80 | (options_.flag_a ? 0 : 1) | (options_.flag_b ? 0 : 2));
  s[1] = static_cast<uint8_t>(options_.version);
  s[2] = static_cast<uint8_t>(options_.version >> 8);
  s[3] = static_cast<uint8_t>(options_.device_type);
  s[4] = static_cast<uint8_t>(options_.device_type >> 8);
  s[5] = options_.nibbles;
  return s;
}

// Does nothing while a batch is outstanding. Otherwise whole messages are taken from the front of
// the outbox while they fit in room; one that does not fit stays put and holds back every message
// behind it. Ids cycle through 1..254: a batch given 254 leaves 1 as the next id.
void EmulatedQme::FillBatch(size_t room) {
  if (batch_id_ != 0) return;
  batch_.clear();
  batch_count_ = 0;
  auto& outbox = controller_.outbox();
  while (!outbox.empty() && batch_.size() + outbox.front().size() <= room) {
    batch_.insert(batch_.end(), outbox.front().begin(), outbox.front().end());
    outbox.pop_front();
    ++batch_count_;
  }
  if (batch_count_ == 0) return;
  batch_id_ = next_batch_id_;
  next_batch_id_ = next_batch_id_ >= 254 ? 1 : static_cast<uint8_t>(next_batch_id_ + 1);
}

// Only records violations; the request is answered regardless. The check re-pads the 23 header
// bytes plus the data and compares the result with what arrived.
void EmulatedQme::Check(std::span<const uint8_t> plain, const qn::RequestHeader& h,
                        std::span<const uint8_t> data) {
  if (plain[0] != 0) Violation("flag byte not 0");
  std::vector<uint8_t> padded(plain.begin(), plain.begin() + 23 + data.size());
  qn::PadDataFrame(padded);
  if (!std::equal(padded.begin(), padded.end(), plain.begin(), plain.end()))
    Violation("padding is not the repeated payload");
  if (h.mm_addr != address()) Violation("MMAddr " + std::to_string(h.mm_addr));
  if (data.size() > qme::kMaxCommandSize) Violation("CmdSize " + std::to_string(data.size()));
  if (first_request_ && !(h.cmd_id == qme::cmd::kPoll && data.size() == 1 && data[0] == 0xFF))
    Violation("the first request is not a status poll");
  const int cls = NumberClass(h.cmd_no);
  if (h.cmd_no == 0 || h.cmd_no == 255) {
    Violation("CmdNo " + std::to_string(h.cmd_no));
  } else {
    const auto& last = last_numbers_[cls];
    // The first number seen in a class must be its lowest, and the number after the highest wraps
    // back to the lowest, so after 63 the expected number is 1. The last number is stored even on
    // a mismatch, so one skipped number yields one violation, not a run of them.
    const uint8_t expected = !last                   ? Lowest(cls)
                             : *last >= Highest(cls) ? Lowest(cls)
                                                     : static_cast<uint8_t>(*last + 1);
    if (h.cmd_no != expected)
      Violation("CmdNo " + std::to_string(h.cmd_no) + ", expected " + std::to_string(expected));
    last_numbers_[cls] = h.cmd_no;
  }
  if (h.ack_msg_id != qme::kNoBatch && h.ack_msg_id != batch_id_)
    Violation("A_MsgId " + std::to_string(h.ack_msg_id) + " names no batch");
}

// result starts at 1 and only a refused control sets 0. With the init_error fault, answer data {1}
// is sent and the messages are not run. Commands not listed get result 1 and no data.
void EmulatedQme::Run(uint8_t cmd_id, std::span<const uint8_t> data, uint8_t& result,
                      std::vector<uint8_t>& answer_data, Millis now) {
  namespace cmd = qme::cmd;
  result = 1;
  switch (cmd_id) {
    case cmd::kControl:
      if (faults_.refuse_control) {
        result = 0;
        return;
      }
      stats_.control.emplace_back(data.begin(), data.end());
      controller_.Execute(data, now, now / 1000);
      return;
    case cmd::kInit:
    case cmd::kInitFirst:
      if (faults_.init_error) {
        answer_data = {1};
        return;
      }
      for (auto m : qn::CutControllerMessages(data).messages) {
        stats_.init.emplace_back(m.begin(), m.end());
        controller_.Execute(m, now, now / 1000);
      }
      return;
    case cmd::kStatus:
      answer_data.assign(29, 0);
      // The status answer is 29 zero bytes, with the online map written little-endian at offset
      // 21.
      qn::WriteLe64(answer_data, 21, options_.online_map);
      return;
    case cmd::kFirmwarePiece:
      // Only pieces whose first byte is 0 are stored. A little-endian offset is read from bytes
      // 1..4 and the payload starts at byte 5; the image grows to fit, so pieces may arrive in any
      // order.
      if (data.size() >= 5 && data[0] == 0) {
        const uint32_t offset = qn::ReadLe32(data, 1);
        if (stats_.firmware.size() < offset + data.size() - 5)
          stats_.firmware.resize(offset + data.size() - 5);
        std::copy(data.begin() + 5, data.end(), stats_.firmware.begin() + offset);
      }
      return;
    case cmd::kFirmwareEnd:
      stats_.firmware_complete = true;
      return;
    case cmd::kSettingsBlock:
    case cmd::kIpTable:
    case cmd::kSubnetList:
    case cmd::kSettingsGate:
    case cmd::kDebugSettings:
      stats_.settings.push_back({cmd_id, {data.begin(), data.end()}});
      return;
    case cmd::kSettingsChecksum: {
      stats_.settings.push_back({cmd_id, {data.begin(), data.end()}});
      uint16_t crc = 0;
      // The CRC-16/ARC is chained over every stored settings block, then every subnet list, then
      // every IP table, each in arrival order. It must equal the two little-endian data bytes.
      for (uint8_t id : {cmd::kSettingsBlock, cmd::kSubnetList, cmd::kIpTable})
        for (const auto& c : stats_.settings)
          if (c.cmd_id == id) crc = tarvo::Crc16Arc(c.data, crc);
      stats_.settings_checked = data.size() == 2 && qn::ReadLe16(data, 0) == crc;
      if (!stats_.settings_checked) Violation("settings checksum does not match");
      return;
    }
    default:
      return;
  }
}

// Datagrams shorter than 25 bytes, or failing the cipher check, count as check failures and get no
// answer.
std::optional<std::vector<uint8_t>> EmulatedQme::Feed(std::span<const uint8_t> datagram,
                                                      Millis now) {
  std::vector<uint8_t> plain(datagram.begin(), datagram.end());
  if (plain.size() < 25 || !cipher_.Check(plain)) {
    ++stats_.check_failures;
    return std::nullopt;
  }
  return FeedPlain(plain, now);
}

// The TCP server calls this directly with frames already reassembled and checked. The silent fault
// counts the request but sends no answer.
std::optional<std::vector<uint8_t>> EmulatedQme::FeedPlain(std::span<const uint8_t> plain,
                                                           Millis now) {
  const auto request = qn::ParseRequest(plain);
  if (!request) {
    Violation("request shorter than its CmdSize");
    return std::nullopt;
  }
  ++stats_.requests;
  ++stats_.by_command[request->header.cmd_id];
  if (faults_.silent) return std::nullopt;
  const qn::RequestHeader& h = request->header;
  // A repeat (same number, command and data) is answered from last_answer_ without Check, without
  // running the command and without acknowledging a batch. A driver's retry is therefore neither a
  // number violation nor a second execution.
  const bool repeat = last_request_ && last_request_->cmd_no == h.cmd_no &&
                      last_request_->cmd_id == h.cmd_id &&
                      std::equal(request->data.begin(), request->data.end(),
                                 last_request_data_.begin(), last_request_data_.end());
  std::vector<uint8_t> answer;
  if (repeat) {
    ++stats_.repeats;
    answer = last_answer_;
  } else {
    Check(plain, h, request->data);
    first_request_ = false;
    // The acknowledgement is taken before Answer, so the freed batch slot can go out with a new
    // batch in this same answer.
    if (batch_id_ != 0 && h.ack_msg_id == batch_id_) {
      stats_.messages_delivered += batch_count_;
      batch_id_ = 0;
    }
    answer = Answer(h, request->data, now);
    last_request_ = h;
    last_request_data_.assign(request->data.begin(), request->data.end());
    last_answer_ = answer;
  }
  ++stats_.answers;
  // The answer faults are applied after last_answer_ was stored, so a repeat gets the clean answer
  // back and is faulted again only when its own count hits.
  if (faults_.wrong_ids_every > 0 &&
      stats_.answers % static_cast<uint64_t>(faults_.wrong_ids_every) == 0)
    answer[26] = static_cast<uint8_t>(answer[26] + 1);  // another request's CmdNo
  if (faults_.areas_past_datagram && answer[21] != qme::kNoBatch)
    qn::WriteLe16(answer, 22, static_cast<uint16_t>(qn::ReadLe16(answer, 22) + 64));
  qn::PadDataFrame(answer);
  // Every sealed answer, including a repeat, gets a fresh nonce from the running count.
  cipher_.Seal(answer, qn::MakeNonce(static_cast<uint32_t>(++nonce_count_), 7));
  return answer;
}

// Runs the command first, then the controller's timers (which may queue messages), then fills a
// batch. For example, a 29-byte status answer leaves kMaxAnswerBody - 29 bytes for messages. A
// batch already outstanding that is too large for that room is left out, with msg_id 0, until an
// answer with less data comes.
std::vector<uint8_t> EmulatedQme::Answer(const qn::RequestHeader& h, std::span<const uint8_t> data,
                                         Millis now) {
  qme::AnswerHeader a;
  a.a_cmd_id = h.cmd_id;
  a.cmd_no = h.cmd_no;
  std::vector<uint8_t> answer_data;
  Run(h.cmd_id, data, a.cmd_result, answer_data, now);
  controller_.RunTimers(now, now / 1000);
  // A new batch takes only the room this answer's data leaves: a full batch
  // made beside a status answer would not fit, and an answer without
  // messages sends the driver into its long idle pause while they wait.
  FillBatch(kMaxAnswerBody - std::min(answer_data.size(), kMaxAnswerBody));
  // A batch still out that does not fit beside this answer's data waits for
  // the next answer: no datagram grows past its largest size.
  const bool with_batch = batch_id_ != 0 && answer_data.size() + batch_.size() <= kMaxAnswerBody;
  a.msg_id = with_batch ? batch_id_ : 0;
  a.msg_count = with_batch ? batch_count_ : 0;
  a.status = NextStatus();
  ++answers_;
  const std::span<const uint8_t> messages =
      with_batch ? std::span<const uint8_t>(batch_) : std::span<const uint8_t>();
  return qme::EncodeAnswer(a, answer_data, messages);
}

QmeServer::QmeServer(QmeOptions options, uint32_t address, uint16_t port)
    : socket_(IsLoopbackAddress(address)
                  ? platform::UdpSocket(address, port, false, false)
                  : throw std::invalid_argument("Ethernet controllers serve on 127.0.0.0/8 only")),
      address_(address),
      qme_(std::move(options)) {}

QmeServer::~QmeServer() { Stop(); }

// The second socket for foreign-source answers is made only when that fault is first set, at an
// address differing in bit 7, with port 0.
void QmeServer::SetUdpFaults(const QmeUdpFaults& faults) {
  std::lock_guard lock(mu_);
  if (faults.kind == QmeUdpFaults::Kind::kForeignSource && !foreign_)
    foreign_.emplace(address_ ^ 0x80, 0, false, false);
  udp_faults_.Set(faults);
}

void QmeServer::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void QmeServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The buffer is one byte longer than the largest datagram, so an oversized datagram shows up by
// its size and is never fed. The receive wait drops to 2 ms while answers are pending, so late
// ones go out close to their due time. Each answer goes to the address and port of the request
// that caused it.
void QmeServer::Run() {
  std::vector<uint8_t> buf(qme::kMaxDatagramSize + 1);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // Answers not sent yet (late ones), each to the request's source.
  std::vector<std::tuple<QmeOutgoing, uint32_t, uint16_t>> pending;
  while (!stop_) {
    const auto d = socket_.ReceiveFrom(buf, pending.empty() ? 20 : 2);
    if (d && d->size <= qme::kMaxDatagramSize) {
      const Millis now = elapsed();
      std::lock_guard lock(mu_);
      if (auto answer = qme_.Feed(std::span(buf.data(), d->size), now))
        for (auto& out : udp_faults_.Plan(std::move(*answer), now))
          pending.emplace_back(std::move(out), d->address, d->port);
    }
    const Millis now = elapsed();
    for (auto it = pending.begin(); it != pending.end();) {
      auto& [out, address, port] = *it;
      if (out.at > now) {
        ++it;
        continue;
      }
      // The foreign socket is used under mu_ because SetUdpFaults can create it from another
      // thread.
      if (!out.foreign)
        socket_.SendTo(out.bytes, address, port);
      else if (std::lock_guard lock(mu_); foreign_)
        foreign_->SendTo(out.bytes, address, port);
      it = pending.erase(it);
    }
  }
}

// The listener is not opened until Start.
QmeTcpServer::QmeTcpServer(QmeOptions options, uint32_t address, uint16_t port)
    : address_(IsLoopbackAddress(address)
                   ? address
                   : throw std::invalid_argument("Ethernet controllers serve on 127.0.0.0/8 only")),
      port_(port),
      qme_(std::move(options)) {}

QmeTcpServer::~QmeTcpServer() { Stop(); }

// With the refuse fault set, nothing listens from the start, so connection attempts are reset.
void QmeTcpServer::Start() {
  stop_ = false;
  if (!faults_.refuse) listener_.emplace(address_, port_);
  thread_ = std::thread([this] { Run(); });
}

// The thread is joined before the listener is released, because Run uses it.
void QmeTcpServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

void QmeTcpServer::SetTcpFaults(const QmeTcpFaults& faults) {
  std::lock_guard lock(mu_);
  faults_ = faults;
}

// One connection is served at a time. The reassembler is cleared on each accept so leftover bytes
// from the previous connection cannot join new ones. A receive error or close by the driver counts
// as closed_by_driver. Every complete frame is handled before reading again, and a bad frame is
// logged as a stream violation.
void QmeTcpServer::Run() {
  const auto start = std::chrono::steady_clock::now();
  std::optional<platform::TcpStream> stream;
  kavrin::qnlink::FrameReassembler rx(kavrin::qnlink::FrameKind::kQmeRequest);
  std::vector<uint8_t> buf(1536);
  while (!stop_) {
    {
      std::lock_guard lock(mu_);
      // Refusing: nothing listens, so a connect is answered with a reset.
      if (faults_.refuse && listener_) {
        listener_.reset();
        stream.reset();
      } else if (!faults_.refuse && !listener_) {
        listener_.emplace(address_, port_);
      }
    }
    if (!stream) {
      if (!listener_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      stream = listener_->Accept(20);
      if (stream) {
        rx.Clear();
        std::lock_guard lock(mu_);
        ++tcp_stats_.accepted;
      }
      continue;
    }
    const auto r = stream->Receive(buf, 20);
    if (r.status == platform::IoStatus::kWouldBlock) continue;
    if (r.status != platform::IoStatus::kOk) {
      stream.reset();
      std::lock_guard lock(mu_);
      ++tcp_stats_.closed_by_driver;
      continue;
    }
    rx.Feed(std::span(buf.data(), r.bytes));
    for (;;) {
      const Millis now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      std::optional<std::vector<uint8_t>> answer;
      QmeTcpFaults faults;
      {
        std::lock_guard lock(mu_);
        auto frame = rx.Next(qme_.cipher());
        if (frame.status == kavrin::qnlink::FrameReassembler::Status::kNeedMore) break;
        if (frame.status != kavrin::qnlink::FrameReassembler::Status::kFrame) {
          qme_.NoteViolation("stream: " + frame.detail);
          continue;
        }
        answer = qme_.FeedPlain(frame.frame, now);
        faults = faults_;
        // Counts down once per answered frame. When it reaches zero the connection closes without
        // sending that answer. The faults snapshot is taken under the lock, so Send uses one
        // consistent set.
        if (answer && faults_.close_after_answers > 0 && --faults_.close_after_answers == 0) {
          faults.close_after_answers = 1;  // this answer is the last on the connection
        } else {
          faults.close_after_answers = 0;
        }
      }
      if (!answer) continue;
      if (faults.close_after_answers > 0) {
        stream.reset();
        std::lock_guard lock(mu_);
        ++tcp_stats_.closed_here;
        break;
      }
      Send(*stream, *answer, faults);
    }
  }
}

// Each write may take up to 1000 ms. The split fault sends the two halves 2 ms apart; the coalesce
// fault sends the answer twice in one write.
void QmeTcpServer::Send(platform::TcpStream& stream, const std::vector<uint8_t>& answer,
                        const QmeTcpFaults& faults) {
  if (faults.split) {
    // Two writes apart in time: the driver reads the answer in pieces.
    const size_t half = answer.size() / 2;
    stream.SendAll(std::span(answer).first(half), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stream.SendAll(std::span(answer).subspan(half), 1000);
    return;
  }
  if (faults.coalesce) {
    // The answer twice in one write: the second is stale and must be dropped.
    std::vector<uint8_t> both = answer;
    both.insert(both.end(), answer.begin(), answer.end());
    stream.SendAll(both, 1000);
    return;
  }
  stream.SendAll(answer, 1000);
}

}  // namespace tarvo::sim
