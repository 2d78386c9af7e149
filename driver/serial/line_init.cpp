// Init lists on the serial line: the list of items with its position,
// booking of commands that cannot be sent, and progress reports. Reports are
// collected under the init lock and made once it is released.

#include <exception>
#include <string>

#include "driver/command/command_block.h"
#include "driver/serial/line_core.h"
#include "tarvo/hex_dump.h"

namespace kavrin::serial {

namespace {

// A command of exactly this length is counted as an init error every time it is reached. It is
// skipped only when everything is being skipped.
constexpr std::size_t kFirmwareBlockSize = 287;
// The pause handed to ExchangeUntilDone between retries of an init command.
constexpr Micros kInitRetryPause = 3 * kMillis;

}  // namespace

// Byte 6 in the range 1–63 names a single controller. Otherwise a kFlagToAll bit in byte 3 means
// all controllers, and anything else yields 0. Example: byte6=5 gives 5; byte6=0 with byte3=0x02
// gives kAllControllers.
unsigned CommandDestination(std::span<const std::uint8_t> body) {
  if (body.size() >= 7 && body[6] >= 1 && body[6] <= 63) return body[6];
  return body.size() > 3 && (body[3] & kFlagToAll) ? kAllControllers : 0;
}

// Refused while a break is settling. The error counters restart even when items already wait.
// init_failed_ gains one entry per added item, so it stays index-parallel with init_list_. Reports
// run only after the lock is released, so sink callbacks never hold init_mutex_.
bool SerialLineCore::StartInit(const InitListRequest& request) {
  {
    std::lock_guard lock(init_mutex_);
    if (init_breaking_) return false;
    init_errors_ = 0;
    init_error_devices_ = 0;
    init_burst_ = request.burst;
    CommandBlock commands;
    for (const auto& c : request.commands) commands.Append(c);
    const auto count = static_cast<std::int64_t>(commands.size());
    if (init_list_.Add(static_cast<std::uint8_t>(request.qm_addr),
                       static_cast<std::uint16_t>(request.kind), request.list_id,
                       std::move(commands), request.devices)) {
      init_failed_.push_back(0);
      init_command_count_ += count;
      // A deferred list waits for SetInInit to start it.
      if (!request.defer) init_running_ = true;
    } else {
      // Nothing to send: the list ends at once.
      init_reports_.push_back([this, id = request.list_id] { sink_.InitItemDone(id, 0); });
    }
  }
  FlushInitReports();
  return true;
}

void SerialLineCore::SetInInit() {
  std::lock_guard lock(init_mutex_);
  // With an empty list, nothing starts.
  if (init_list_.Count() > 0) init_running_ = true;
}

void SerialLineCore::BreakInit() {
  {
    std::lock_guard lock(init_mutex_);
    if (!init_running_) return;
    SettleInit();
  }
  FlushInitReports();
}

// The caller holds init_mutex_. init_breaking_ is raised first, so StartInit refuses meanwhile and
// the forced GetNextInitCmd books every remaining command before the list state is emptied.
void SerialLineCore::SettleInit() {
  init_breaking_ = true;
  GetNextInitCmd(/*skip_all=*/true, /*forced=*/true);
  init_list_.Clear();
  init_failed_.clear();
  init_command_count_ = 0;
  init_running_ = false;
  init_breaking_ = false;
}

void SerialLineCore::FlushInitReports() {
  std::vector<std::function<void()>> reports;
  {
    std::lock_guard lock(init_mutex_);
    // Reports queued during the callbacks below wait for the next flush.
    reports.swap(init_reports_);
  }
  for (const auto& report : reports) report();
}

// Bit a-1 stands for address a. A single destination adds its own bit unless only_offline is set.
// kAllControllers adds each configured panel, or only the offline ones. Example: dest=3 gives
// 0b100, which counts as one error and is ORed into the current item's failed mask.
void SerialLineCore::UpdateErrDevs(unsigned dest, bool only_offline) {
  std::uint64_t bits = 0;
  if (dest >= 1 && dest <= 63 && !only_offline) bits = std::uint64_t{1} << (dest - 1);
  if (dest == kAllControllers)
    for (unsigned a = 1; a < kPanelCount; ++a)
      if (panels_[a].configured && !(only_offline && panels_[a].online))
        bits |= std::uint64_t{1} << (a - 1);
  if (!bits) return;
  init_error_devices_ |= bits;
  ++init_errors_;
  const auto* current = init_list_.RefreshCurrentItem();
  for (std::size_t i = 0; i < init_list_.Count(); ++i) {
    // The current item is found by address identity so that its index in init_failed_ can be used.
    if (&init_list_.Items(i) != current) continue;
    init_failed_[i] |= bits;
    break;
  }
}

void SerialLineCore::AdvanceInit() {
  // When Next hands back an item, its index is kept for DoInitProgress and an item-done report is
  // queued. The report's failed bits are masked to the devices that item covers.
  const auto* left = init_list_.Next();
  if (!left) return;
  for (std::size_t i = 0; i < init_list_.Count(); ++i) {
    if (&init_list_.Items(i) != left) continue;
    init_finished_item_ = i;
    init_reports_.push_back([this, id = left->CmdListID, failed = init_failed_[i] & left->DevMask] {
      sink_.InitItemDone(id, failed);
    });
    break;
  }
}

void SerialLineCore::DoInitProgress(bool final) {
  const auto count = static_cast<std::int64_t>(init_list_.GetCmdCount());
  LinkInitProgress p;
  // A final report claims the full count as its position.
  p.position = final ? count : static_cast<std::int64_t>(init_list_.Position());
  p.total = count;
  if (init_finished_item_ && *init_finished_item_ < init_list_.Count()) {
    const auto& item = init_list_.Items(*init_finished_item_);
    p.item_finished = true;
    p.item_devices = item.DevMask;
    p.item_failed = init_failed_[*init_finished_item_] & item.DevMask;
    p.item_kind = static_cast<std::int16_t>(item.Options);
    // Finished-item details are reported once, then forgotten.
    init_finished_item_.reset();
  }
  p.all_items_complete = p.position >= count;
  p.final = final;
  p.error_count = init_errors_;
  p.error_devices = init_error_devices_;
  // Progress is queued only while the port is enabled, but running still ends once the position
  // reaches the count.
  if (PortEnabled()) init_reports_.push_back([this, p] { sink_.InitProgress(p); });
  if (p.position >= count) init_running_ = false;
}

std::optional<std::vector<std::uint8_t>> SerialLineCore::GetNextInitCmd(bool skip_all,
                                                                        bool forced) {
  // The caller holds init_mutex_. The loop passes over commands that cannot be sent now, books
  // each one and advances the list, then returns a copy of the first command that can go.
  if (init_breaking_ && !forced) return std::nullopt;
  // forced implies skip_all.
  if (forced) skip_all = true;
  bool skipped = false;
  while (init_list_.Count() > 0 && init_list_.Position() < init_list_.GetCmdCount()) {
    init_list_.RefreshCurrentItem();
    const auto command = init_list_.GetCurrentInitCmd();
    const unsigned dest = CommandDestination(command);
    bool skip = true;
    if (command.size() == kFirmwareBlockSize) {
      ++init_errors_;
      skip = skip_all;
    } else if (dest >= 1 && dest <= 63 && dest < limit_ && panels_[dest].configured) {
      // A configured controller that is offline is skipped and booked as failed.
      skip = skip_all || !panels_[dest].online;
      if (skip) UpdateErrDevs(dest, false);
    } else if (dest == kAllControllers) {
      skip = skip_all;
      if (skip) UpdateErrDevs(dest, false);
    } else if (dest >= 1 && dest <= 63) {
      // An address the line does not serve: failed, not passed over unbooked.
      UpdateErrDevs(dest, false);
    } else {
      // Destination 0: counted as an error and skipped, since skip stays true.
      ++init_errors_;
    }
    if (!skip) break;
    skipped = true;
    AdvanceInit();
    if (init_breaking_ && !forced) return std::nullopt;
  }
  if (skipped) DoInitProgress(forced);
  // Skipping may have finished the list or ended the run.
  if (!init_running_ || init_breaking_ || init_list_.Position() >= init_list_.GetCmdCount())
    return std::nullopt;
  const auto command = init_list_.GetCurrentInitCmd();
  return std::vector<std::uint8_t>(command.begin(), command.end());
}

// Sends init commands one at a time with ExchangeUntilDone, only to online controllers within the
// limit. Any command not confirmed is booked against its destination. Without burst, the loop
// stops after one confirmed send so other work can run between commands.
void SerialLineCore::InitStep() {
  if (!init_running_) return;
  while (!port_.Stopping() && !port_dropped_) {
    bool sent = false;
    std::optional<std::uint8_t> lost;
    {
      std::lock_guard lock(init_mutex_);
      if (!init_running_ || init_list_.Count() == 0 ||
          init_list_.Position() >= init_list_.GetCmdCount())
        break;
      const auto command = GetNextInitCmd(false, false);
      if (!command) {
        init_running_ = false;
        break;
      }
      const unsigned dest = CommandDestination(*command);
      if (dest >= 1 && dest <= 63 && dest < limit_ && panels_[dest].online) {
        const auto outcome =
            ExchangeUntilDone(*command, static_cast<std::uint8_t>(dest), kInitRetryPause);
        // A lost port settles the init as a whole.
        if (outcome == Outcome::kStopped) break;
        sent = outcome == Outcome::kDone;
        // A failed exchange takes the controller offline. Its loss is reported after the lock is
        // released.
        if (outcome == Outcome::kFailed) {
          auto& p = panels_[dest];
          p.online = false;
          p.needs_identification = false;
          p.last_message = kNoMessage;
          lost = static_cast<std::uint8_t>(dest);
        }
        if (outcome == Outcome::kBusyTooLong)
          sink_.Log("Init command failed (busy): " + tarvo::HexDump(*command));
      }
      if (!sent) UpdateErrDevs(dest, false);
      if (init_running_ && !init_breaking_) {
        AdvanceInit();
        DoInitProgress(false);
      }
    }
    if (lost) ReportLost(*lost);
    FlushInitReports();
    if (sent && !init_burst_) break;
  }
  {
    std::lock_guard lock(init_mutex_);
    // A list that ended is emptied here. During a break, SettleInit does that itself.
    if (!init_running_ && !init_breaking_ && init_list_.Count() > 0) {
      init_list_.Clear();
      init_failed_.clear();
      init_command_count_ = 0;
    }
  }
  FlushInitReports();
}

}  // namespace kavrin::serial
