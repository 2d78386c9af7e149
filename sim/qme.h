#pragma once
// An emulated Ethernet controller: the panel protocol's other side, as a
// state machine (a request datagram and the time in, the answer datagram
// out), and the UDP shell that serves it on its own loopback address.
//
//   EmulatedQme qme(options);
//   auto answer = qme.Feed(datagram, now);   // empty: no answer
//   qme.Inject(event, now);                  // the controller reports it
//
// Every request is checked; what the driver did wrong is listed
// (violations()). Messages wait in batches (MsgId 1 … 254) that every answer
// repeats until a request acknowledges them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/qme_datagram.h"
#include "driver/qnframe/qme_init_data.h"
#include "sim/controller.h"
#include "sim/event.h"
#include "tarvo/platform/socket.h"

namespace tarvo::sim {

struct QmeOptions {
  ControllerConfig controller;  // address, doors …
  uint64_t password = kavrin::qnlink::kFactoryPass;
  uint64_t default_password = kavrin::qnlink::kFactoryPass;
  uint16_t device_type = 575;
  uint16_t version = 514;
  uint8_t nibbles = 0x37;  // high: XB type, low: the controller's type
  bool flag_a = true;
  bool flag_b = true;
  uint64_t identifier = 0x0000'5A00'0000'0001;
  uint64_t online_map = 0;  // answered to CmdId 27
};

struct QmeFaults {
  bool silent = false;               // requests are taken but not answered
  bool refuse_control = false;       // control commands answered "not done"
  bool init_error = false;           // init commands answered with an error byte
  int wrong_ids_every = 0;           // >0: every n-th answer names another CmdNo
  bool areas_past_datagram = false;  // answers announce more messages than they carry
};

// What the UDP shell does to the answers on their way: every `every`-th
// answer is lost, sent twice, held back behind the next one, sent
// `late_ms` late, sent from another address only, cut short by 8 bytes,
// followed by 8 more, or padded past the largest datagram.
struct QmeUdpFaults {
  enum class Kind {
    kNone,
    kLose,
    kDuplicate,
    kReorder,
    kLate,
    kForeignSource,
    kShort,
    kLong,
    kOversized
  };
  Kind kind = Kind::kNone;
  int every = 2;
  Millis late_ms = 0;
};

// A datagram the UDP shell sends at `at` (ms), from its own address or,
// `foreign`, from another one.
struct QmeOutgoing {
  Millis at = 0;
  std::vector<uint8_t> bytes;
  bool foreign = false;
};

// Applies QmeUdpFaults to the answers, in the order they are made.
class QmeUdpFaultPlan {
 public:
  void Set(const QmeUdpFaults& faults) { faults_ = faults; }
  std::vector<QmeOutgoing> Plan(std::vector<uint8_t> answer, Millis now);

 private:
  QmeUdpFaults faults_;
  uint64_t answers_ = 0;
  std::optional<std::vector<uint8_t>> held_;
};

struct QmeStats {
  uint64_t requests = 0;
  uint64_t answers = 0;
  uint64_t repeats = 0;  // requests answered again without running them
  uint64_t check_failures = 0;
  std::map<uint8_t, uint64_t> by_command;
  uint64_t messages_delivered = 0;
  std::vector<kavrin::qmelink::CommandData> settings;  // settings init as received
  bool settings_checked = false;                       // its checksum matched
  std::vector<uint8_t> firmware;                       // reassembled
  bool firmware_complete = false;
  std::vector<std::vector<uint8_t>> control;  // control bodies executed
  std::vector<std::vector<uint8_t>> init;     // init bodies executed
};

class EmulatedQme {
 public:
  explicit EmulatedQme(QmeOptions options);

  std::optional<std::vector<uint8_t>> Feed(std::span<const uint8_t> datagram, Millis now);
  // A request already checked and restored (cut from a TCP stream).
  std::optional<std::vector<uint8_t>> FeedPlain(std::span<const uint8_t> plain, Millis now);
  const kavrin::qnlink::FrameCipher& cipher() const { return cipher_; }
  void NoteViolation(std::string text) { Violation(std::move(text)); }
  std::string Inject(const Event& event, Millis now);
  void SetFaults(const QmeFaults& faults) { faults_ = faults; }
  // A restart as the driver sees it: batches are numbered from 1 again, the
  // one out is forgotten (its messages stay unsent).
  void Restart();

  int address() const { return options_.controller.address; }
  const std::vector<std::string>& violations() const { return violations_; }
  const QmeStats& stats() const { return stats_; }
  EmulatedController& controller() { return controller_; }

 private:
  std::vector<uint8_t> Answer(const kavrin::qnlink::RequestHeader& h, std::span<const uint8_t> data,
                              Millis now);
  void Check(std::span<const uint8_t> plain, const kavrin::qnlink::RequestHeader& h,
             std::span<const uint8_t> data);
  void Violation(std::string text) { violations_.push_back(std::move(text)); }
  void Run(uint8_t cmd_id, std::span<const uint8_t> data, uint8_t& result,
           std::vector<uint8_t>& answer_data, Millis now);
  // Takes waiting messages into a new batch, at most `room` bytes of them.
  void FillBatch(size_t room);
  kavrin::qmelink::Status NextStatus();

  QmeOptions options_;
  QmeFaults faults_;
  kavrin::qnlink::FrameCipher cipher_;
  EmulatedController controller_;
  uint64_t nonce_count_ = 0;

  bool first_request_ = true;
  std::optional<kavrin::qnlink::RequestHeader> last_request_;
  std::vector<uint8_t> last_request_data_;
  std::vector<uint8_t> last_answer_;                      // plain
  std::array<std::optional<uint8_t>, 3> last_numbers_{};  // control, init, automatic

  uint8_t batch_id_ = 0;  // 0: no batch out
  std::vector<uint8_t> batch_;
  uint16_t batch_count_ = 0;
  uint8_t next_batch_id_ = 1;
  uint64_t answers_ = 0;

  std::vector<std::string> violations_;
  QmeStats stats_;
};

// The scripted events of one Ethernet controller: each at its time (ms
// after the start), the whole list again every `period` ms (0: once).
class QmeScript {
 public:
  struct Entry {
    Millis at = 0;
    Event event;
  };
  QmeScript() = default;
  QmeScript(std::vector<Entry> entries, Millis period);

  // The events due by `now` and not yet given, in their order.
  std::vector<Event> Due(Millis now);
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;  // by time
  Millis period_ = 0;
  Millis round_start_ = 0;
  size_t next_ = 0;
};

// The UDP shell: one controller on its own address, at the sub-network's
// port, answering each datagram's source.
class QmeServer {
 public:
  // Binds at once (throws std::system_error); loopback addresses only
  // (std::invalid_argument).
  QmeServer(QmeOptions options, uint32_t address, uint16_t port);
  ~QmeServer();
  QmeServer(const QmeServer&) = delete;
  QmeServer& operator=(const QmeServer&) = delete;

  void Start();
  void Stop();
  void SetUdpFaults(const QmeUdpFaults& faults);

  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu_);
    return f(qme_);
  }

 private:
  void Run();

  platform::UdpSocket socket_;
  const uint32_t address_;
  std::optional<platform::UdpSocket> foreign_;  // another loopback address, for that fault
  std::mutex mu_;
  EmulatedQme qme_;
  QmeUdpFaultPlan udp_faults_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct QmeTcpFaults {
  bool split = false;           // each answer in two writes
  bool coalesce = false;        // each answer sent twice in one write
  int close_after_answers = 0;  // >0: the connection closes instead of this answer
  bool refuse = false;          // nothing listens: connects are refused
};

struct QmeTcpStats {
  uint64_t accepted = 0;
  uint64_t closed_by_driver = 0;
  uint64_t closed_here = 0;
};

// The TCP shell: one controller on its own address, one connection at a
// time, requests cut from the stream.
class QmeTcpServer {
 public:
  // Loopback addresses only (std::invalid_argument); listens at Start
  // (throws std::system_error).
  QmeTcpServer(QmeOptions options, uint32_t address, uint16_t port);
  ~QmeTcpServer();
  QmeTcpServer(const QmeTcpServer&) = delete;
  QmeTcpServer& operator=(const QmeTcpServer&) = delete;

  void Start();
  void Stop();
  void SetTcpFaults(const QmeTcpFaults& faults);

  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu_);
    return f(qme_);
  }
  QmeTcpStats tcp_stats() {
    std::lock_guard lock(mu_);
    return tcp_stats_;
  }

 private:
  void Run();
  static void Send(platform::TcpStream& stream, const std::vector<uint8_t>& answer,
                   const QmeTcpFaults& faults);

  const uint32_t address_;
  const uint16_t port_;
  std::optional<platform::TcpListener> listener_;  // the worker's, once started
  std::mutex mu_;
  EmulatedQme qme_;
  QmeTcpFaults faults_;
  QmeTcpStats tcp_stats_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvo::sim
