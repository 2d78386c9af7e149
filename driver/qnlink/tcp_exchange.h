#pragma once
// The request/answer exchange of one network-controller link, without
// sockets, threads or clocks: each Step takes the current time, whether the
// socket is connected and the bytes read since the last step, and returns
// the bytes to send and what the link must report. The link shell holds it
// under its link lock and carries out the actions with the lock released.
//
// States: idle (build and send the next request) → waiting (for the answer
// whose A_CmdId matches, bit 7 ignored) → pacing (5 ms while work is pending,
// 125 ms otherwise) → idle. An answer time-out drops the connection; a link
// that has not seen its first status 25 s after its first step is reported
// offline with all its configured controllers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/command/command_packet.h"
#include "driver/qnframe/answer_data.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/protection.h"
#include "driver/qnframe/reassembler.h"
#include "driver/qnframe/request_data.h"
#include "driver/qnframe/status.h"
#include "driver/qnlink/download_list.h"

namespace kavrin::qnlink {

using Millis = std::int64_t;

inline constexpr Millis kBusyPacingMs = 5;
inline constexpr Millis kIdlePacingMs = 125;
inline constexpr Millis kFirstConnectDeadlineMs = 25000;
inline constexpr std::uint32_t kDefaultOfflineTimeoutMs = 20000;
inline constexpr std::uint32_t kDefaultAnswerWaitMs = 100;
// Control commands are packed up to this many bytes (with 10 to spare).
inline constexpr std::size_t kControlPackLimit = 500;
// Init commands are packed below this many bytes (with 10 to spare).
inline constexpr std::size_t kInitPackLimit = 800;
// GetInitCmdSize counts this much per queued init command.
inline constexpr std::int64_t kInitCommandSizeEstimate = 808;
// A control command the network controller refuses this many times is
// dropped (and logged), so that it cannot block the line.
inline constexpr int kControlAttempts = 3;
// A line setup the network controller does not adopt is sent this many times
// per connection, then left until the next connection.
inline constexpr int kLineSetupAttempts = 3;
// While control commands wait, at least every this many requests is a status
// request.
inline constexpr unsigned kStatusRequestEvery = 5;

enum class ExchangeState : std::uint8_t { kIdle = 0, kWaiting = 1, kPacing = 2 };

// Whose turn it is on a master link with a child, given whose it was: the
// turn passes only while the side holding it is idle or pacing, never while
// it waits for an answer. True: the child's.
constexpr bool NextTurnIsChild(bool child_turn, ExchangeState master, ExchangeState child) {
  const ExchangeState holder = child_turn ? child : master;
  return holder == ExchangeState::kWaiting ? child_turn : !child_turn;
}

struct ExchangeConfig {
  std::int16_t addr = 0;  // the network's number
  bool sub_link = false;
  std::int16_t master_addr = 0;                                 // sub-links only
  std::uint32_t offline_timeout_ms = kDefaultOfflineTimeoutMs;  // TCPOfflineTimeOut
  bool log_enabled = false;                                     // build traffic-log lines at all
};

// One queued control command (id 7): the strings it packs, in order.
struct ControlCommand {
  std::uint8_t cmd_no = 0;
  std::vector<command::CommandString> strings;
  int refusals = 0;  // not-done answers so far
  std::size_t packed_size() const;
  std::vector<std::uint8_t> Packed() const;
};

// One command of an initialization list (ids 4, 2, 3).
struct InitCommand {
  std::uint8_t cmd_id = cmd::kInitNext;
  std::uint8_t cmd_no = 0;
  std::uint8_t lead = 0;  // the burst flag
  std::vector<std::uint8_t> packed;
  std::size_t string_count = 0;
};

// Cuts an initialization list's command strings into init commands: a new
// command at the first string, at a string starting 0x91, 0xFF, after such
// a string, and when the packed bytes plus the next string plus 10 would
// reach 800. The first gets id 4, the others 2; a closing id 3 follows.
std::vector<InitCommand> PackInitCommands(std::span<const command::CommandString> strings,
                                          bool burst, CommandNumbers& numbers);

struct InitItem {
  std::int16_t kind = 0;
  std::int16_t qm_addr = 0;
  std::int32_t list_id = 0;
  std::uint64_t devices = 0;
  std::vector<InitCommand> commands;
  std::size_t next = 0;  // index of the next command to send
  std::uint64_t failed = 0;
  bool finished() const { return next >= commands.size(); }
};

// An initialization list that ended: normally (failed = what the controller
// reported) or broken off (failed = its whole device set).
struct InitItemEnd {
  std::int32_t list_id = 0;
  std::int16_t kind = 0;
  std::int16_t qm_addr = 0;
  std::uint64_t failed = 0;
  bool operator==(const InitItemEnd&) const = default;
};

// A link's download advanced (the step report): a command was answered,
// the list failed or a break ended it. `failed` is set only when the list
// held more than its begin command.
struct DownloadStep {
  bool failed = false;
  bool broken = false;
  bool operator==(const DownloadStep&) const = default;
};

// What one step asks the shell to do, in this order: send, disconnect, then
// (with the link lock released) the reports.
struct ExchangeActions {
  std::vector<std::uint8_t> send;  // a protected request, when not empty
  bool disconnect = false;         // drop the socket; a reconnect follows
  std::optional<bool> connection;  // connect handler: (connected, Addr)
  std::vector<OnlineReport> online_reports;
  std::vector<std::vector<std::uint8_t>> frames;  // for the received-frame handler
  std::optional<QnOnline> qn_online;              // a QN status answer (27)
  std::vector<HardwareReport> hardware;           // sub-link status changes
  std::vector<InitItemEnd> init_ended;
  std::vector<DownloadStep> download_steps;
  std::vector<std::string> log;          // the traffic log
  std::vector<std::string> diagnostics;  // the diagnostic log (warnings)
};

class TcpExchangeCore {
 public:
  TcpExchangeCore(ExchangeConfig config, const FrameKey& key, NonceSource nonces);

  // The list opened: the link awaits its first status again.
  void Open();

  // One exchange step. `received` holds the bytes read from the socket since
  // the last step (in the waiting state); `partner_busy` tells whether the
  // master's child (or a sub-link's master) has work pending.
  ExchangeActions Step(Millis now, bool connected, std::span<const std::uint8_t> received = {},
                       bool partner_busy = false);

  // When the next Step has something to do, given whether the socket is
  // connected: `now` when a request is to go out, a loss is to be reported
  // or a dropped connection cleaned up; else the end of the pacing, the
  // answer time-out or the first-status deadline, whichever comes first.
  // Empty when only new work, a connection or bytes can give it any.
  std::optional<Millis> NextDue(Millis now, bool connected) const;

  // A socket error or disconnect event: the next step reports the loss.
  void RequestReconnect() { reconnect_requested_ = true; }
  // The polling thread ended: offline, idle.
  void Stop() {
    online_ = false;
    state_ = ExchangeState::kIdle;
  }

  // ---- configuration (under the link lock)
  // A master with a child sets bit 63 of the device mask it asks for.
  void SetLineParameters(const LineParameters& line, bool has_child);
  void SetHasChild(bool has_child);
  void SetSubnet(std::span<const std::uint8_t, kSubnetTableSize> table, std::uint16_t udp_port,
                 std::uint64_t device_mask);
  void SetAnswerTimeouts(std::uint32_t offline_timeout_ms) {
    config_.offline_timeout_ms = offline_timeout_ms;
  }
  void SetSuspended(bool suspended) { suspended_ = suspended; }
  void SetKey(const FrameKey& key) { cipher_ = FrameCipher(key); }
  void RequestClock(const tarvo::CivilTime& clock);

  // ---- commands from the host
  // Whether a command string may go to the line now: at most 25 bytes,
  // 0x91 0x00 0x00 first, and addressed to a reachable controller (byte 5 =
  // 0, byte 6 its address), broadcast (bytes 5 and 6 = 127), or with bytes
  // 3 … 6 all 0.
  bool ControlCommandAllowed(std::span<const std::uint8_t> command) const;
  // False for a "V"/"F" query (7 bytes) or a "G" query (8 bytes, byte 7 = 0)
  // already queued.
  bool NeedAddControlCommand(std::span<const std::uint8_t> command) const;
  bool AddControlCommand(std::span<const std::uint8_t> command);
  // Accepted strings packed into control commands of at most 500 bytes.
  std::size_t AddControlCommands(std::span<const command::CommandString> commands);

  // Queues an initialization list; false while the init is paused or a
  // download runs.
  bool StartInit(std::span<const command::CommandString> strings, bool burst, bool defer,
                 std::uint64_t devices, std::int16_t kind, std::int16_t qm_addr,
                 std::int32_t list_id);
  void SetInInit() { init_running_ = !init_items_.empty(); }
  // Ends every remaining list as failed with its whole device set.
  std::vector<InitItemEnd> BreakInit();
  bool InitRunning() const { return init_running_; }
  bool InitFinished() const;
  std::int64_t InitCmdSize() const;

  // ---- the download list: filled while it does not run, then started
  DownloadList& download() { return download_; }
  const DownloadList& download() const { return download_; }
  bool DownloadRunning() const { return download_running_; }
  std::size_t download_index() const { return download_index_; }
  // Runs the filled list from its first command: false while it or an init
  // runs. A master link sends its clock (`clock`) first.
  bool StartDownload(const tarvo::CivilTime& clock);
  // The next request ends the download as broken.
  void RequestDownloadBreak() { download_break_ = download_running_; }
  // Ends a running download without a report (a break of the whole
  // network download) and counts nothing of it; also readies an idle link
  // for the next network download.
  void StopDownload();

  // ---- state
  bool IsDevOnline(std::int16_t qm_addr) const;
  bool online() const { return online_; }
  ExchangeState state() const { return state_; }
  bool awaiting_first_status() const { return status_.awaiting_first_status(); }
  std::uint64_t online_mask() const { return status_.online_mask(); }
  std::uint64_t qn_mac() const { return qn_mac_; }
  bool line_setup_pending() const { return line_setup_pending_; }
  const LineParameters& line_parameters() const { return line_; }
  std::uint8_t ack_msg_id() const { return ack_id_; }
  const std::deque<ControlCommand>& control_queue() const { return control_; }
  // Messages consumed, control commands queued, or an init running that is
  // not waiting on a busy answer: the next poll follows in 5 ms.
  bool WorkPending() const;
  Millis next_poll() const { return next_poll_; }
  // Pacing for 125 ms: nothing waits on this link or its partner.
  bool idle_pacing() const { return state_ == ExchangeState::kPacing && idle_pacing_; }
  Millis answer_deadline() const { return answer_deadline_; }
  std::uint8_t last_cmd_id() const { return tx_.cmd_id; }
  std::uint8_t last_cmd_no() const { return tx_.cmd_no; }
  const ExchangeConfig& config() const { return config_; }
  const FrameCipher& cipher() const { return cipher_; }
  std::vector<std::uint8_t> ProtectRequest(std::vector<std::uint8_t> plain) const {
    return cipher_.Protect(std::move(plain), nonces_);
  }

 private:
  void LossReport(ExchangeActions& out);
  void DisconnectedCleanUp(ExchangeActions& out);
  void SendNext(Millis now, ExchangeActions& out);
  std::vector<std::uint8_t> SelectCommand(RequestHeader& header, ExchangeActions& out);
  void TakeReceived(Millis now, std::span<const std::uint8_t> received, bool partner_busy,
                    ExchangeActions& out);
  void Accept(const ParsedAnswer& answer, Millis now, bool partner_busy, ExchangeActions& out);
  void Analize(const ParsedAnswer& answer, ExchangeActions& out);
  void TakeDownloadAnswer(const ParsedAnswer& answer, ExchangeActions& out);
  void EndDownload(bool failed, bool broken, std::vector<DownloadStep>& out);
  void AdvanceDownload(std::vector<DownloadStep>& out);
  void TakeLineStatus(const StatusBlock& status, ExchangeActions& out);
  std::string Describe(const ControlCommand& command) const;
  void Log(ExchangeActions& out, std::string line) const {
    if (config_.log_enabled) out.log.push_back(std::move(line));
  }

  ExchangeConfig config_;
  FrameCipher cipher_;
  NonceSource nonces_;
  FrameReassembler rx_{FrameKind::kAnswer};

  bool online_ = false;
  ExchangeState state_ = ExchangeState::kIdle;
  std::optional<Millis> first_deadline_;
  Millis answer_deadline_ = 0;
  Millis next_poll_ = 0;
  bool idle_pacing_ = false;
  Millis send_time_ = 0;
  Millis max_answer_time_ = 0;
  bool reconnect_requested_ = false;
  bool suspended_ = false;
  std::uint8_t ack_id_ = kNoMessageId;
  bool consumed_ = false;
  bool busy_wait_ = false;
  RequestHeader tx_;
  std::uint64_t tx_count_ = 0, rx_count_ = 0;

  StatusTracker status_;
  SubnetStatusTracker subnet_status_;
  std::uint64_t qn_mac_ = 0;
  LineParameters line_;
  bool line_setup_pending_ = false;
  int line_setup_attempts_ = 0;  // on this connection, since the settings last matched
  bool line_setup_abandoned_ = false;
  std::vector<std::uint8_t> subnet_setup_;
  std::uint16_t subnet_port_ = 0;
  std::uint32_t subnet_checksum_ = 0;
  std::uint64_t subnet_mask_ = 0;
  std::optional<tarvo::CivilTime> clock_;

  CommandNumbers numbers_;
  PollCounter polls_;
  unsigned requests_since_status_ = 0;
  std::deque<ControlCommand> control_;
  std::deque<InitItem> init_items_;
  bool init_running_ = false;
  bool init_paused_ = false;

  DownloadList download_;
  std::size_t download_index_ = 0;
  std::uint8_t download_no_ = 0;  // the current command's number
  bool download_running_ = false;
  bool download_break_ = false;
};

}  // namespace kavrin::qnlink
