#pragma once
// The serial line of one network, without threads: port set-up, the worker
// pass (rate, time-outs, mode announcement, polling, control commands, port
// state) and the per-address panels. It drives the port through LinePort and
// reports through LineSink, which it never calls with one of its locks held.
// The worker thread calls Pass() until it stops; host threads call the
// settings and queue operations.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cmdlists/hw_init_cmd_list.h"
#include "driver/command/command_packet.h"
#include "driver/model/base_qm_comm.h"
#include "driver/serial/line_frame.h"
#include "driver/serial/line_port.h"

namespace kavrin::serial {

inline constexpr unsigned kPanelCount = 64;
inline constexpr Micros kBusyGiveUp = 2'000 * kMillis;
inline constexpr Micros kFirstRetry = 1'000 * kMillis;
inline constexpr Micros kLastRetry = 30'000 * kMillis;
inline constexpr unsigned kPurgeEvery = 500;

struct LineSettings {
  std::uint32_t baud = 9600;
  bool multimaster = false;
  std::uint16_t timeout_total = 0;
  std::uint16_t timeout_interval = 0;
  std::uint16_t delay_ms = 0;
  std::uint16_t max_err = 6;
  std::uint64_t mask = 0;  // bit a - 1 per configured address a
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void LinkMessage(std::span<const std::uint8_t> bytes) = 0;
  virtual void DeviceInfo(const HardwareOptionsReport& report) = 0;
  // A line for the traffic log.
  virtual void Log(std::string_view text) = 0;
  // A failure for the diagnostic channel ("Error", source "Kavrin.Dll").
  virtual void Error(std::string_view text) = 0;
  virtual void InitProgress(const LinkInitProgress& progress) = 0;
  virtual void InitItemDone(std::int32_t list_id, std::uint64_t failed) = 0;
};

struct ExistingPanel {
  std::atomic<bool> configured{false};
  std::atomic<bool> online{true};
  std::atomic<bool> needs_identification{true};
  std::uint8_t last_message = kNoMessage;
  std::uint16_t errors = 0;
  // Multimaster: the last event message heard, and whether a miss was
  // counted in the current 200 ms.
  std::vector<std::uint8_t> last_frame;
  bool miss_counted = false;
};

inline constexpr std::size_t kMissedMapSize = 10;
inline constexpr Micros kMissWindow = 200 * kMillis;
inline constexpr Micros kLateTurn = 2'000 * kMillis;
inline constexpr Micros kSilence = 330'000 * kMillis;
inline constexpr unsigned kSilentTurns = 15;

// Whether `frame` is an event message not yet taken, against the last one
// heard from its controller.
bool IsNewMess(std::span<const std::uint8_t> old, std::span<const std::uint8_t> frame);
// A heard frame reporting that the driver missed its turn.
bool CarriesDriverMissed(std::span<const std::uint8_t> frame);
// 1 … 63 for one controller, 64 for all of them, 0 for none.
unsigned CommandDestination(std::span<const std::uint8_t> body);
inline constexpr unsigned kAllControllers = 64;

class SerialLineCore {
 public:
  SerialLineCore(LinePort& port, LineSink& sink);

  // Closed: takes everything; open: mode, rate, delay, threshold and time-outs
  // apply at the next pass, the mask is ignored.
  void SetCommSettings(const LineSettings& settings);
  // Sets the rate, enables the port and, when it opened, starts afresh. A
  // port that did not open is retried by Pass() with a growing back-off.
  bool Open();
  // One pass of the worker.
  void Pass();
  // Disables the port (a read in progress returns).
  void Close();

  bool opened() const { return opened_; }
  // The settings in force have been applied by a pass since Open or the
  // last SetCommSettings.
  bool settings_applied() const { return applied_generation_ == settings_generation_; }
  bool suspended() const { return suspended_; }
  void SetSuspended(bool suspended) { suspended_ = suspended; }
  bool multimaster() const { return multimaster_; }
  unsigned limit() const { return limit_; }
  bool IsDevOnline(std::int16_t addr) const;
  bool AddQMCommand(std::span<const std::uint8_t> body);
  std::size_t QueuedCommands() const;
  const ExistingPanel& panel(unsigned addr) const { return panels_[addr]; }

  // ---- init lists (host threads; the worker sends them between polls)
  bool StartInit(const InitListRequest& request);
  void SetInInit();
  void BreakInit();
  bool InitRunning() const { return init_running_; }
  // Multimaster: nobody answered for 15 turns; nothing is sent.
  bool silent() const { return mm_silent_; }
  std::int64_t InitCommandCount() const { return init_command_count_; }

 private:
  enum class Outcome : std::uint8_t { kDone, kFailed, kBusyTooLong, kStopped };

  // ---- port
  bool PortEnabled() const { return last_state_ == pormix::csEnabled; }
  void ApplyTimeouts();
  void SetRate(std::uint32_t baud);
  void WriteFrame(std::span<const std::uint8_t> body);
  void WriteRaw(std::span<const std::uint8_t> payload);
  std::optional<std::vector<std::uint8_t>> Exchange(std::span<const std::uint8_t> body,
                                                    std::uint8_t from);
  void LogReceived(std::uint8_t b, bool frame_end);
  void FlushReceivedLog();
  void CheckCommState();
  void PortLeftEnabled();
  void RetryPort();

  // ---- pass steps
  void ApplyPendingSettings();
  void PollingPass();
  void PollOne(std::uint8_t addr);
  bool Identify(std::uint8_t addr);
  void DrainQueue();
  std::optional<command::CommandString> TakeQueued();
  // Sends `body` to `dest` until an answer other than busy comes.
  Outcome ExchangeUntilDone(std::span<const std::uint8_t> body, std::uint8_t dest, Micros pause);

  // ---- init, under init_mutex_; reports wait in init_reports_ until the
  // lock is released (FlushInitReports)
  void InitStep();
  std::optional<std::vector<std::uint8_t>> GetNextInitCmd(bool skip_all, bool forced);
  void AdvanceInit();
  void UpdateErrDevs(unsigned dest, bool only_offline);
  void DoInitProgress(bool final);
  void SettleInit();
  void FlushInitReports();

  // ---- multimaster (line_multimaster.cpp)
  void TurnStep();
  void SetDeadlines(Micros now);
  void AcceptFrame(const std::vector<std::uint8_t>& frame, Micros now);
  void BookHeard(unsigned addr);
  void BookMiss(unsigned addr);
  void ClearMissCounts(Micros now);
  bool MaySendNext();
  void BeginSending();
  void SendTurnFrame();
  std::vector<std::uint8_t> MultimasterBody(std::span<const std::uint8_t> body);
  Micros SlotTime() const;

  // ---- panels and reports
  void FreshStart();
  void ResetKeepingLost();
  void Deliver(std::span<const std::uint8_t> bytes);
  void ReportLost(std::uint8_t addr);
  void ReportFound(std::uint8_t addr);
  void DropQueue(std::string_view why);

  LinePort& port_;
  LineSink& sink_;
  ExistingPanel panels_[kPanelCount];
  unsigned limit_ = 1;
  unsigned probe_ = 0;

  // Written by host threads, read by the worker.
  std::atomic<std::uint32_t> baud_{9600}, requested_baud_{9600};
  std::atomic<bool> multimaster_{false}, requested_multimaster_{false};
  std::atomic<std::uint16_t> delay_ms_{0}, max_err_{6};
  std::atomic<std::uint16_t> timeout_total_{0}, timeout_interval_{0};
  std::atomic<bool> baud_change_{false}, mode_change_{false}, timeouts_changed_{false};
  std::atomic<std::uint64_t> settings_generation_{1}, applied_generation_{0};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> opened_{false};
  std::atomic<pormix::TCommState> last_state_{pormix::csDisabled};

  // Worker only.
  unsigned write_counter_ = 0;
  bool port_dropped_ = false;  // an exchange found the port no longer enabled
  std::vector<std::uint8_t> received_log_;
  Micros next_retry_ = 0;
  Micros retry_backoff_ = kFirstRetry;
  std::string last_failure_;

  // Multimaster turn-taking, worker only (see line_multimaster.cpp).
  struct TurnState {
    unsigned expected = 1;  // E: 0 is the driver's turn
    unsigned slot = 1;      // S
    Micros cycle_deadline = 0, slot_deadline = 0;
    std::array<std::uint8_t, kMissedMapSize> missed{};
    bool first_frame = true;
    bool resync = true;
    bool missed_in_cycle = false;
    bool wrap_seen = false;
    bool hold = true;
    bool nobody_answered = true;
    bool turn_clear = false;
    bool answered = false;
    unsigned repeats = 0;
    bool init_sent = false;
    bool last_good = true;
    unsigned silent_turns = 0;
    bool silence_running = false, silence_expired = false;
    Micros silence_start = 0;
    Micros last_miss_clear = 0;
    Micros busy_since = -1;  // the destination answers busy since (negative: it does not)
  };
  TurnState turn_;
  std::atomic<bool> mm_silent_{false};
  std::vector<std::uint8_t> last_sent_;  // the last body written (not the announcement)

  // Init lists: taken before the port lock, never held across a report.
  std::mutex init_mutex_;
  THWInitCmdList init_list_;
  std::vector<std::uint64_t> init_failed_;  // per item
  std::optional<std::size_t> init_finished_item_;
  std::atomic<bool> init_running_{false};
  bool init_breaking_ = false;
  bool init_burst_ = false;
  int init_errors_ = 0;
  std::uint64_t init_error_devices_ = 0;
  std::atomic<std::int64_t> init_command_count_{0};
  std::vector<std::function<void()>> init_reports_;

  mutable std::mutex queue_mutex_;
  std::deque<command::CommandString> queue_;
  std::mutex port_mutex_;
};

}  // namespace kavrin::serial
