#pragma once
// The exchange with one Ethernet controller, without sockets, threads or
// clocks: one request, one answer, a pause, the next request. The link core
// steps each panel under its lock with the time and the link's state, hands
// it the datagrams that came from its controller, and carries out what the
// step returns (sending, and the reports with the lock released).
//
// States: send (0) → wait for the answer whose A_CmdId and CmdNo match (1) →
// pause, 500 ms when nothing waits, else 1/150 s (2) → send. Ten answer
// time-outs in a row (UDP) or a dropped connection (TCP) lose the
// controller; its first matching answer finds it again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/command/command_packet.h"
#include "driver/model/base_qm_comm.h"
#include "driver/qmelink/disconnect_history.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/qme_datagram.h"
#include "driver/qnframe/qme_init_data.h"
#include "driver/qnframe/request_data.h"
#include "tarvo/civil_time.h"

namespace kavrin::qmelink {

using Micros = std::int64_t;

inline constexpr Micros kFirstAnswerDeadline = 25'000'000;
inline constexpr Micros kIdlePause = 500'000;
inline constexpr Micros kBusyPause = 1'000'000 / 150;
inline constexpr int kMissesToLose = 10;
inline constexpr int kIdlePollsPerStatus = 5;
// A control command the controller refuses this many times is dropped, so
// that it cannot block the commands behind it.
inline constexpr int kControlAttempts = 3;
// Init commands are packed while size + body + 10 stays within this.
inline constexpr std::size_t kInitPackLimit = 300;

enum class PanelState : std::uint8_t { kSend = 0, kWait = 1, kPause = 2 };

// What the link tells a panel at each step.
struct LinkView {
  bool tcp_mode = false;
  bool connected = true;  // TCP mode: the controller's connection is up
  bool suspended = false;
  bool init_running = false;
  bool breaking = false;
  Micros answer_timeout = 1'000'000;
  // The local time a queued set-clock command is brought up to when sent.
  std::optional<tarvo::CivilTime> wall_clock;
};

struct QmeCommand {
  std::uint8_t cmd_id = 0;
  std::uint8_t cmd_no = 0;
  std::vector<std::uint8_t> data;
  int refusals = 0;
};

struct QmeInitItem {
  std::int16_t kind = 0;
  std::int32_t extra = 0;  // the list id the host gave
  std::uint64_t devices = 0;
  std::vector<QmeCommand> commands;
  std::size_t next = 0;
  std::uint64_t failed = 0;
  int errors = 0;
  bool finished() const { return next >= commands.size(); }
};

// An init item that ended (all its commands answered or booked as failed).
struct InitItemEnd {
  std::uint16_t addr = 0;
  std::int16_t kind = 0;
  std::int32_t extra = 0;
  std::uint64_t devices = 0;
  std::uint64_t failed = 0;
  bool operator==(const InitItemEnd&) const = default;
};

// How a step moved the panel's init on.
enum class InitMove : std::uint8_t {
  kNone,
  kProgress,       // an init command was answered: report the progress
  kFailed,         // the controller reported an init error: book the rest failed
  kFailedOffline,  // the controller is lost: book the rest failed
};

struct PanelActions {
  std::vector<std::uint8_t> send;                 // a protected request
  std::vector<std::uint8_t> sent_plain;           // the same before protection
  bool close_connection = false;                  // TCP mode: the answer timed out
  std::vector<std::vector<std::uint8_t>> frames;  // for OnLinkMessage, in order
  std::optional<HardwareOptionsReport> device_info;
  std::optional<std::uint64_t> online_map;
  std::vector<InitItemEnd> items_done;
  InitMove init = InitMove::kNone;
  std::vector<std::string> log;
};

class QmePanel {
 public:
  QmePanel(std::uint16_t addr, std::uint32_t ip);

  // The link opened: online but unconfirmed, a status poll due.
  void Reset();
  PanelActions Step(Micros now, const LinkView& link, const qnlink::FrameCipher& cipher,
                    const qnlink::NonceSource& nonces);
  // A checked, plain datagram from this controller. Only the first answer
  // matching the request waited for is kept; others are dropped (false).
  bool Deliver(std::span<const std::uint8_t> plain);
  // When the next step has something to do; empty when only a datagram can.
  std::optional<Micros> NextDue(Micros now, const LinkView& link) const;
  void RequestDisconnect() { disconnect_requested_ = true; }
  // TCP mode: a new connection is up; the next step sends afresh.
  void Reconnected();

  // ---- queues
  // Whether a control command body is for this controller.
  bool Addressed(std::span<const std::uint8_t> body) const;
  // Queues a control command addressed here (or to every controller, for
  // `to_all`) unless it is a duplicate query.
  bool AddControl(std::span<const std::uint8_t> body, bool to_all = false);
  // Packs the bodies addressed here into init commands; the first command
  // made gets CmdId 4 when `first_of_init`. Returns how many were made.
  std::size_t AddInitBodies(std::span<const command::CommandString> bodies, bool first_of_init,
                            std::int16_t kind, std::int32_t extra, std::uint64_t devices);
  void AddInitCommands(std::span<const CommandData> commands, std::int16_t kind, std::int32_t extra,
                       std::uint64_t devices);
  void ClearInit();
  void SetInitGate() { init_gate_ = true; }
  void AskStatus() { status_asked_ = true; }
  // Books every remaining init command as failed; the items it ended.
  std::vector<InitItemEnd> BookRemainingFailed(int& error_count);

  // ---- state
  std::uint16_t addr() const { return addr_; }
  std::uint32_t ip() const { return ip_; }
  const std::string& ip_text() const { return ip_text_; }
  bool online() const { return online_; }
  bool unconfirmed() const { return unconfirmed_; }
  bool flag_a() const { return ident_.flag_a; }
  bool flag_b() const { return ident_.flag_b; }
  // Online with both flags and a matching answer since the last loss.
  bool FullyOnline() const { return online_ && !unconfirmed_ && ident_.flag_a && ident_.flag_b; }
  PanelState state() const { return state_; }
  int misses() const { return misses_; }
  const Identification& identification() const { return ident_; }
  const std::deque<QmeCommand>& control_queue() const { return control_; }
  std::size_t InitPosition() const;
  std::size_t InitCount() const;
  bool InitFinished() const { return InitPosition() >= InitCount(); }
  bool AllItemsComplete() const;
  const QmeInitItem* CurrentItem() const;
  PanelSettings& settings() { return settings_; }
  const PanelSettings& settings() const { return settings_; }
  const DisconnectHistory& history() const { return history_; }

 private:
  void Prepare(Micros now, const LinkView& link);
  void TakeAnswer(const ParsedAnswer& a, Micros now, const LinkView& link, PanelActions& out);
  void TakeStatus(const Status& status, PanelActions& out);
  void TakeMessages(const ParsedAnswer& a, const LinkView& link, PanelActions& out);
  void Process(const ParsedAnswer& a, const LinkView& link, PanelActions& out);
  void Lose(Micros now, PanelActions& out);
  void Advance(PanelActions& out);
  QmeCommand* CurrentInitCommand();
  void StartInitCommand(std::uint8_t cmd_id, std::int16_t kind, std::int32_t extra,
                        std::uint64_t devices);

  std::uint16_t addr_;
  std::uint32_t ip_;
  std::string ip_text_;
  PanelSettings settings_;

  bool online_ = true;
  bool unconfirmed_ = true;
  bool status_due_ = true;
  bool status_asked_ = false;
  int misses_ = 0;
  std::uint8_t ack_id_ = kNoBatch;
  std::uint8_t last_batch_ = kNoBatch;
  PanelState state_ = PanelState::kSend;
  std::optional<Micros> first_deadline_;
  Micros answer_deadline_ = 0;
  Micros pause_deadline_ = 0;
  Micros send_time_ = 0;
  Micros max_answer_time_ = 0;
  int idle_polls_ = 0;
  bool disconnect_requested_ = false;
  bool init_gate_ = false;

  qnlink::RequestHeader tx_;
  std::vector<std::uint8_t> tx_data_;
  std::optional<std::vector<std::uint8_t>> answer_;  // the matching answer, plain

  Identification ident_;
  std::uint64_t identifier_ = 0;
  qnlink::CommandNumbers numbers_{qnlink::CommandNumbers::Start::kAtLowest};
  std::deque<QmeCommand> control_;
  std::deque<QmeInitItem> init_;
  bool item_created_ = false;
  DisconnectHistory history_;
};

}  // namespace kavrin::qmelink
