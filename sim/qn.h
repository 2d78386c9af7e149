#pragma once
// An emulated network controller (QN) and the line of controllers behind it,
// as a state machine: request bytes and the current time in, answer bytes
// (with the times they are due) out. No sockets, threads or sleeps; the
// server shell (server.h) carries the bytes.
//
//   EmulatedQn qn(options);
//   qn.Connect(now);                 // a driver connected
//   qn.Feed(bytes_read, now);        // whatever the socket gave
//   qn.Tick(now);                    // timers: scripts, doors, random events
//   for (auto& out : qn.TakeDue(now)) write out.bytes / close;
//   qn.NextDue();                    // when to call TakeDue / Tick again
//
// Every request is checked strictly; what the driver did wrong is counted
// and listed (violations()), so tests can assert it behaved. A request that
// fails the protection check (wrong password) is not understood: it gets no
// answer and counts in stats().check_failures.
//
// Messages. The controllers' messages and the QN's own records wait in a
// queue. An answer carries one batch under a message id (0 … 254); every
// answer repeats the same batch until a request acknowledges its id, then the
// next batch follows. A batch never makes an answer reach 800 bytes of
// answer data and messages, so the driver always takes it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/reassembler.h"
#include "driver/qnframe/request_data.h"
#include "sim/controller.h"
#include "sim/event.h"

namespace tarvo::sim {

namespace qnlink = kavrin::qnlink;

// What the driver did wrong.
enum class ViolationKind : uint8_t {
  kCheckFailed,            // protection check failed (wrong password, or not a frame)
  kImpossibleSize,         // CmdSize above 800: the stream cannot be followed
  kIncompleteFrame,        // a frame was begun and not finished
  kBadFlag,                // byte 0 not zero
  kBadPadding,             // padding bytes are not the repeated payload
  kBadMmAddr,              // MMAddr not (network − 1) mod 256
  kUnknownCommand,         // CmdId not a command of a QN link
  kBadCommandSize,         // CmdSize wrong for the command
  kBadCommandData,         // command data that does not hold (setup CRC, clock, lead byte)
  kBadControllerCommand,   // a packed command string that is malformed
  kRejectedCommand,        // a command string the addressed controller cannot carry out
  kCommandNumberRange,     // CmdNo outside its command's range
  kCommandNumberSequence,  // CmdNo not the next of its sequence
  kOutstanding,            // a request sent before the previous one was answered
  kUnknownAck,             // A_MsgId names no batch the driver was given
};
const char* ViolationName(ViolationKind kind);

struct Violation {
  Millis at = 0;
  ViolationKind kind = ViolationKind::kCheckFailed;
  std::string detail;
};

// Faults the emulator can play, for the answers to come.
struct Faults {
  Millis answer_delay = 0;    // each answer is written this much later
  bool silent = false;        // requests are taken but never answered
  bool wrong_cmd_id = false;  // answers carry another A_CmdId …
  bool then_right = false;    // … followed (in the same write) by the right answer
  int split_pieces = 0;       // 2 or more: each answer is written in this many pieces
  Millis split_pause = 0;     // … with this pause between them
  bool stale_first = false;   // each answer is written together with, before it, an
                              // identical copy of the previous answer
  bool close = false;         // the connection is closed instead of answering
  int answers = -1;           // how many answers these faults concern; -1 until changed

  bool any() const {
    return answer_delay > 0 || silent || wrong_cmd_id || split_pieces > 1 || stale_first || close;
  }
};

struct QnStats {
  uint64_t connections = 0;
  uint64_t requests = 0;        // frames that passed the check
  uint64_t answers = 0;         // answers written
  uint64_t check_failures = 0;  // requests not understood (no answer)
  uint64_t violations = 0;      // all violations (the list keeps the first 10000)
  uint64_t unanswered = 0;      // requests left unanswered by the silence fault
  uint64_t batches_sent = 0;    // distinct batches put into answers
  uint64_t batches_acked = 0;
  uint64_t messages_delivered = 0;         // controller messages and QN records acknowledged
  uint64_t commands_executed = 0;          // controller command strings executed
  uint64_t commands_dropped = 0;           // for absent or offline controllers
  std::map<uint8_t, uint64_t> by_command;  // requests per CmdId
};

// What the network controller kept of the downloads it was sent.
struct KeptDownloads {
  uint64_t begins = 0;              // 19 (0) received
  uint64_t commands = 0;            // download commands taken (19 … 29, not 20)
  std::vector<uint8_t> ids;         // their ids, in order (the first 10000)
  bool clock_before_begin = false;  // a clock came before the last begin (since the one before)
  // The last firmware image: its pieces joined in index order, as sent
  // (the last piece with its padding), the target of its 29 and whether 29
  // ended it with every index from 0 present once.
  std::vector<uint8_t> firmware;
  std::optional<uint16_t> firmware_target;
  bool firmware_complete = false;
  std::vector<std::string> problems;  // what did not hold (order, sizes, indexes)
};

// One answer frame as written, for inspection (and --verbose).
struct Exchange {
  uint64_t seq = 0;  // counts every exchange of the emulator's life
  Millis at = 0;
  qnlink::RequestHeader request;
  size_t request_data_size = 0;
  std::optional<qnlink::AnswerHeader> answer;  // empty: no answer (silence, close)
};

struct QnOptions {
  int network = 1;  // the network's number (MMAddr = network − 1)
  // The driver's password and the controllers' factory password: the frame
  // key derives from them as the driver derives it.
  uint64_t password = kavrin::qnlink::kFactoryPass;
  uint64_t default_password = kavrin::qnlink::kFactoryPass;
  std::array<uint8_t, 6> mac{0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
  uint16_t firmware_version = 522;
  // Line parameters in use before any setup command. Only controllers in
  // its device mask are polled (and online); MakeQnOptions fills it.
  qnlink::LineParameters line;
  std::vector<ControllerConfig> controllers;
  // Scripted events: at (ms after the core's time 0), controller address
  // (0 for the QN), event. `script_period` > 0 repeats them.
  struct Scripted {
    Millis at = 0;
    int address = 0;
    Event event;
  };
  std::vector<Scripted> script;
  Millis script_period = 0;
  // The core's time the script and the random stream count from (a server
  // sets it to its clock's time at creation, so a script does not replay
  // every round since the clock's origin).
  Millis start = 0;
  // A steady stream of random events (per second, over all controllers).
  double event_rate = 0;
  uint64_t seed = 1;
  std::vector<uint32_t> cards;  // card codes random events use (empty: any)
  // Wall clock: civil seconds at the core's time 0.
  int64_t civil_at_zero = 0;
  // A frame begun and not finished within this time is a violation.
  Millis incomplete_frame_ms = 1000;
  // The largest message area a batch fills (keeps answers below 800 bytes).
  size_t batch_limit = 700;
  Faults faults;
};

// Options for a QN in service: the factory password, the line set up for
// exactly these controllers (MaxErrCount485 7, as the driver sends it) and
// the wall clock of this machine.
QnOptions MakeQnOptions(int network, std::vector<ControllerConfig> controllers);

class EmulatedQn {
 public:
  struct Output {
    enum class Kind : uint8_t { kWrite, kClose };
    Kind kind = Kind::kWrite;
    Millis due = 0;
    std::vector<uint8_t> bytes;
    bool ends_answer = false;  // the last piece of an answer
  };

  explicit EmulatedQn(QnOptions options);

  // --- Connection and bytes
  // A driver connected; a previous connection is forgotten (its pending
  // answers are dropped; an unacknowledged batch is resent on the new one).
  void Connect(Millis now);
  void Disconnect(Millis now);
  bool connected() const { return connected_; }
  void Feed(std::span<const uint8_t> bytes, Millis now);
  // Runs what is due by `now`: scripted and random events, device timers,
  // the incomplete-frame check.
  void Tick(Millis now);
  // Writes (and a close) due by `now`, in order.
  std::vector<Output> TakeDue(Millis now);
  // The earliest time something is due (output or timer); empty when nothing.
  std::optional<Millis> NextDue() const;

  // --- Devices and events
  EmulatedController* controller(int address);
  const EmulatedController* controller(int address) const;
  // Makes an event happen now at controller `address` (0: the QN itself).
  // Returns why it could not, empty on success.
  std::string Inject(int address, const Event& event, Millis now);
  // The same at a later time.
  void Schedule(Millis at, int address, Event event);
  // Executes a command string as if a request had carried it (tests).
  std::string ExecuteCommand(std::span<const uint8_t> command, Millis now);
  // Messages waiting for a batch, and the batch in flight.
  size_t queued_messages() const;
  std::optional<uint8_t> batch_id() const;

  // --- Faults, checks, state
  void SetFaults(const Faults& faults) { faults_ = faults; }
  const Faults& faults() const { return faults_; }
  const std::vector<Violation>& violations() const { return violations_; }
  size_t CountViolations(ViolationKind kind) const;
  void ClearViolations() { violations_.clear(); }
  const QnStats& stats() const { return stats_; }
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  // Keeps at most this many exchanges (oldest dropped); 0 keeps none.
  void SetExchangeLimit(size_t limit) { exchange_limit_ = limit; }

  const qnlink::LineParameters& line() const { return line_; }
  qnlink::StatusBlock StatusBlockNow() const;
  uint64_t OnlineMask() const;
  bool qn_case_open() const { return case_open_; }
  // The state code of one of the QN's own partitions, as last reported.
  std::optional<uint8_t> qn_partition(uint32_t part_id) const;
  int64_t ClockSeconds(Millis now) const;
  const QnOptions& options() const { return options_; }
  const KeptDownloads& downloads() const { return kept_; }

  static std::string Describe(const qnlink::RequestHeader& h, size_t data_size);
  static std::string Describe(const qnlink::AnswerHeader& h);

 private:
  struct QueuedMessage {
    enum class Area : uint8_t { kController, kQnShort, kQnLong };
    Area area = Area::kController;
    Bytes bytes;  // controller message, or the record without its marker
  };
  struct Batch {
    uint8_t id = 0;
    bool ever_sent = false;
    Bytes controller_area;
    uint16_t controller_count = 0;
    Bytes qn_area;
    uint16_t qn_count = 0;  // QNMsgCount (8-byte records); 0 with 23-byte records
    size_t messages = 0;
    bool sent_on_connection = false;
  };
  enum class NumberClass : uint8_t { kControl, kInit, kAutomatic };

  void Violate(Millis now, ViolationKind kind, std::string detail);
  void HandleFrame(std::vector<uint8_t> frame, Millis now);
  bool CheckPadding(std::span<const uint8_t> frame, size_t data_size) const;
  void CheckNumber(const qnlink::RequestHeader& h, Millis now);
  void TakeAck(uint8_t ack, Millis now);
  // Executes a request; fills the answer's result and data.
  void Execute(const qnlink::ParsedRequest& r, Millis now, qnlink::AnswerHeader& answer,
               Bytes& data);
  void ExecutePacked(std::span<const uint8_t> packed, Millis now, uint64_t* failed,
                     uint32_t* executed);
  void CollectLineMessages();
  void FormBatch();
  void Answer(const qnlink::RequestHeader& request, size_t request_size,
              const qnlink::AnswerHeader& header, std::span<const uint8_t> data, Millis now);
  void QueueWrite(Millis due, std::vector<uint8_t> bytes);
  void RandomEvent(Millis now);
  std::string ApplyQnEvent(const Event& e, Millis now);
  qnlink::Nonce NextNonce();
  uint64_t DeviceMask() const { return line_.device_mask; }

  QnOptions options_;
  qnlink::FrameCipher cipher_;
  qnlink::FrameReassembler reassembler_{qnlink::FrameKind::kRequest};
  std::map<int, EmulatedController> controllers_;
  qnlink::LineParameters line_;
  Faults faults_;
  std::mt19937_64 random_;
  std::mt19937 nonce_random_;

  bool connected_ = false;
  bool outstanding_ = false;   // a request whose answer has not been written yet
  Millis partial_since_ = -1;  // bytes of an unfinished frame buffered since
  bool partial_reported_ = false;
  std::map<NumberClass, uint8_t> last_numbers_;  // per connection
  bool init_list_closed_ = true;                 // the last init-class command ended a list

  std::deque<QueuedMessage> queue_;
  std::optional<Batch> batch_;
  uint8_t next_batch_id_ = 0;

  std::deque<Output> outputs_;
  std::vector<uint8_t> last_answer_;  // sealed, for the stale-copy fault

  // Timers: scripted and delayed events.
  std::multimap<Millis, std::pair<int, Event>> scheduled_;
  Millis next_script_round_ = 0;
  Millis next_random_ = -1;

  // The QN's own state.
  int64_t clock_offset_ = 0;
  bool case_open_ = false;
  uint32_t init_executed_ = 0;
  uint64_t init_failed_ = 0;
  std::map<uint32_t, uint8_t> qn_partitions_;  // PartID → state code

  void KeepDownload(uint8_t id, std::span<const uint8_t> data);
  KeptDownloads kept_;
  bool clock_since_begin_ = false;
  std::map<uint32_t, std::vector<uint8_t>> firmware_pieces_;  // by index

  std::vector<Violation> violations_;
  QnStats stats_;
  std::vector<Exchange> exchanges_;
  size_t exchange_limit_ = 1000;
  uint64_t exchange_seq_ = 0;
};

}  // namespace tarvo::sim
