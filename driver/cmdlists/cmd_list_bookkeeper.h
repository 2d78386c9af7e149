#pragma once
// The driver's command-list bookkeeping: the series (behind the command-list
// lock), the queue of link events (behind its own event lock), the series
// identifiers and the passes of the service loop that move series from
// state to state.
//
// Every operation takes the time and settings as a CmdListContext and
// returns the state reports it produced; the caller delivers them to the
// host after the call, so the host is never called with a bookkeeping lock
// held. Work on the site model (change marks, the end of an initialization
// list) and log writes are also done after the lock is released.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/cmdlists/cmd_list_reports.h"
#include "driver/cmdlists/cmd_list_site.h"
#include "driver/cmdlists/cmd_lists.h"
#include "driver/command/command_packet.h"

namespace kavrin {

// No delayed list starts while the links hold this many bytes or more.
inline constexpr uint64_t kDelayedStartGateBytes = 150'000'000;

class CmdListBookkeeper;

// What a function run under the command-list lock may do (Transact).
class CmdListTxn {
 public:
  TSysCmdLists& Lists();
  const CmdListContext& Context() const { return ctx_; }
  CmdListSite& Site() { return *site_; }

  // A new series with a fresh identifier; null on failure (logged).
  TSysCmdList* AddSeries(bool is_init, int32_t pc_id);
  // The series being prepared; a new one for `pc_id` when none is.
  TSysCmdList* BeginCurrentSeries(int32_t pc_id);
  TSysCmdList* CurrentSeries() const;
  void EndCurrentSeries();
  // Mode of a full update of unloaded changes: controllers are only marked.
  void SetMarkOnly(bool mark_only);

  // Adds commands for (network, controller) to the current series. In
  // mark-only mode with `skip_if_failed` the controller's list is finished
  // as failed instead and nothing is added (false). Throws when no series
  // is current.
  bool AddCommand(uint16_t net_addr, int qm_addr, bool skip_if_failed,
                  const command::CommandString& command);
  bool AddCommands(uint16_t net_addr, int qm_addr, bool skip_if_failed,
                   const CommandBlock& commands);
  // Records that the controller takes part in the current series.
  TQMCmdList* MarkController(uint16_t net_addr, int qm_addr);

  // Refreshes the series and reports it when its state changed.
  void Report(TSysCmdList& series);

 private:
  friend class CmdListBookkeeper;
  struct After;
  CmdListTxn(CmdListBookkeeper& book, const CmdListContext& ctx, CmdListSite& site,
             CmdListReports& reports, After& after)
      : book_(&book), ctx_(ctx), site_(&site), reports_(&reports), after_(&after) {}
  TQMCmdList* ListOf(uint16_t net_addr, int qm_addr);

  CmdListBookkeeper* book_;
  const CmdListContext& ctx_;
  CmdListSite* site_;
  CmdListReports* reports_;
  After* after_;
};

class CmdListBookkeeper {
 public:
  // `first_id`: the first identifier handed out (tests start near the wrap).
  explicit CmdListBookkeeper(std::shared_ptr<CmdListSite> site = nullptr, int32_t first_id = 1);
  CmdListBookkeeper(const CmdListBookkeeper&) = delete;
  CmdListBookkeeper& operator=(const CmdListBookkeeper&) = delete;
  ~CmdListBookkeeper();

  // The site seam; null restores the site without networks.
  void SetSite(std::shared_ptr<CmdListSite> site);
  std::shared_ptr<CmdListSite> Site() const;

  // Next series identifier (1 ... 0x7FFFFFFE, then 1 again), skipping those
  // of live series.
  int32_t NextCmdListID();

  // Called after an event is posted, a change queued or a transaction ran,
  // with no bookkeeping lock held: the service loop may have new work. Set
  // before other threads use the bookkeeper.
  void SetWorkNotifier(std::function<void()> notify) { work_notifier_ = std::move(notify); }

  // ---- link events: any thread, the event lock only
  void PostEvent(const TCmdListEvent& event);
  size_t QueuedEventCount() const;

  // ---- changes that made no series: reported as finished by the next pass
  void QueueFinishedWithoutSeries(int32_t pc_id);
  bool AnyFinishedWithoutSeries() const;
  CmdListReports ReportFinishedWithoutSeries(const CmdListContext& ctx);

  // ---- any work on the series: runs `work` under the command-list lock.
  // `work` must not call the bookkeeper itself.
  CmdListReports Transact(const CmdListContext& ctx, const std::function<void(CmdListTxn&)>& work);

  // ---- passes of the service loop
  // Takes one event from the queue and applies it.
  CmdListReports ProcessNextEvent(const CmdListContext& ctx);
  CmdListReports ApplyEvent(const TCmdListEvent& event, const CmdListContext& ctx);
  // Starts the lists of the first series that has delayed network lists.
  CmdListReports CheckDelayedCmdLists(const CmdListContext& ctx);
  // Sends again, in series order, the update lists on the network (the OPS
  // flag included in `list_net_addr`) that wait in error for any of
  // `devices`, once those controllers are back and settled: the address-0
  // list of a whole-network list that waits, else each waiting list of one
  // of those controllers. Commands are regenerated; a list the link takes
  // leaves the error state, one it refuses keeps waiting.
  CmdListReports ResendPending(uint16_t list_net_addr, uint64_t devices, const CmdListContext& ctx);
  // Finishes as failed the lists in error that expired: the only way a list
  // waiting for its controller fails, short of the host removing it.
  CmdListReports GiveUpExpired(const CmdListContext& ctx);
  // Finishes as failed every unfinished list on networks without a running
  // link ("Незавершённая серия ..." in the exception log).
  CmdListReports ReleaseUnreachableNetworks(const CmdListContext& ctx);
  // Finishes the failed lists in error of controllers out of service
  // (initialization error or disabled) in suspended series.
  CmdListReports FinishOutOfServiceLists(const CmdListContext& ctx);
  // Dissolves settled groups and deletes finished series; returns how many
  // series went.
  size_t DeleteCmdListsNotUsed(const CmdListContext& ctx);

  // ---- queries (under the command-list lock)
  uint64_t PendingDevices(uint16_t net_addr, uint64_t devices) const;
  bool EarlierPending(uint16_t net_addr, int qm_addr, int32_t id) const;
  bool AnyDelayed() const;
  // A suspended series holds lists in error (FinishOutOfServiceLists has work).
  bool AnySuspendedInError() const;
  size_t SeriesCount() const;
  bool HasCurrentSeries() const;

 private:
  friend class CmdListTxn;
  using After = CmdListTxn::After;

  int32_t NextIdLocked();
  void ApplyLocked(const TCmdListEvent& event, CmdListTxn& txn);
  void DeviceError(const TCmdListEvent& event, CmdListTxn& txn);
  void UpdateListEnd(const TCmdListEvent& event, CmdListTxn& txn);
  void InitListEnd(const TCmdListEvent& event, CmdListTxn& txn);
  enum class StartResult { kEmpty, kTaken, kRefused };
  // Regenerates one list's commands and hands them to the link; a list that
  // regenerates to nothing finishes at once as succeeded.
  StartResult StartList(CmdListTxn& txn, const TSysCmdList& series, const TQNCmdList& net,
                        TQMCmdList& list, bool repeated);
  void Settle(After& after, CmdListSite& site, int32_t srv_id);
  void NotifyWork() const {
    if (work_notifier_) work_notifier_();
  }

  std::function<void()> work_notifier_;

  mutable std::mutex mutex_;  // the command-list lock
  TSysCmdLists lists_;
  CmdListIdCounter ids_;
  TSysCmdList* current_ = nullptr;
  bool mark_only_ = false;

  mutable std::mutex event_mutex_;  // the event lock
  std::deque<TCmdListEvent> events_;
  std::deque<int32_t> finished_without_series_;

  mutable std::mutex site_mutex_;
  std::shared_ptr<CmdListSite> site_;
};

}  // namespace kavrin
