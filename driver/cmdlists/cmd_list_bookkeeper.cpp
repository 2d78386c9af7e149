/*
 * Tracks command-list series for a driver object. The series live in lists_ under mutex_, queued
 * link events and host ids under event_mutex_, and the site under site_mutex_. Every change goes
 * through Transact: it locks mutex_, hands the work a CmdListTxn that gathers host reports and
 * After work, then releases the lock. Only after that does Settle write logs and call the site,
 * followed by NotifyWork. Link events posted with PostEvent are applied one per ProcessNextEvent
 * call. Periodic passes start delayed lists, resend lists waiting in error, fail expired or
 * unreachable ones and delete settled series.
 */
#include "driver/cmdlists/cmd_list_bookkeeper.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "driver/base/diagnostics.h"

namespace kavrin {

// Work that waits until the command-list lock is released.
struct CmdListTxn::After {
  struct Log {
    std::string file, text;
  };
  struct PendingMark {
    uint16_t net;
    uint8_t qm;
    int32_t id;
  };
  struct Devices {
    uint16_t net;
    uint64_t devices;
  };
  struct InitDone {
    TCmdListEvent event;
    uint64_t ok, failed;
  };
  // Each log entry is written by Settle under the transaction's server id.
  std::vector<Log> logs;
  // The controllers to mark as having pending changes, each with the id of the series that holds
  // them up.
  std::vector<PendingMark> pending;
  std::vector<Devices> cleared;
  std::vector<Devices> failed;
  std::vector<InitDone> init_done;

  void Failed(uint16_t list_net, uint64_t devices) {
    // A network controller's own list is no controller of the line.
    if (devices != 0 && (list_net & kQNOpsListFlag) == 0) failed.push_back({list_net, devices});
  }
};

namespace {

// Example: id 7, controller 3, 1 error, devices 0 gives "CmdListId = 7, QMAddr = 3, ErrCount = 1,
// ErrDevices = 0 - OK!". A nonzero mask adds the "!! " prefix and the error suffix. The mask is
// printed as a signed 64-bit value, so a mask with its top bit set prints as negative.
std::string StepLine(int32_t id, int qm, int32_t err_count, uint64_t devices, bool updated) {
  std::string text = "CmdListId = " + std::to_string(id) + ", QMAddr = " + std::to_string(qm) +
                     ", ErrCount = " + std::to_string(err_count) +
                     ", ErrDevices = " + std::to_string(static_cast<int64_t>(devices));
  if (updated) text += " (Updated!)";
  return devices == 0 ? text + " - OK!" : "!! " + text + " - ошибка!!";
}

// The exception-log line for a network list that was given up, naming both series ids and the
// network number. An ops list gets the QNInitOPS wording.
std::string Unfinished(const TQNCmdList& net) {
  const TSysCmdList& s = net.Owner();
  return std::string(net.IsQNOpsList() ? "Незавершённая серия QNInitOPS" : "Незавершённая серия") +
         " (CmdListID = " + std::to_string(s.CmdListID()) +
         ";PCCmdListID = " + std::to_string(s.PCCmdListID()) +
         "; QMNetAddr = " + std::to_string(CmdListNetwork(net.QMNetAddr())) + ")!";
}

// The lists an event about (network, controller) concerns: the named one,
// or for address 0 every addressed list (and the address-0 list last).
std::vector<TQMCmdList*> Targets(const TQNCmdList& net, int qm_addr) {
  std::vector<TQMCmdList*> out;
  if (qm_addr != 0) {
    // An address with no list gives an empty result.
    if (TQMCmdList* l = net.GetItemByQMAddr(qm_addr)) out.push_back(l);
    return out;
  }
  // Lists with address 0 are never included; callers reach the whole-network list separately
  // through WholeNetList.
  for (const auto& l : net.Items())
    if (l->QMAddr() != 0) out.push_back(l.get());
  return out;
}

}  // namespace

// ---------------------------------------------------------------- CmdListTxn

TSysCmdLists& CmdListTxn::Lists() { return book_->lists_; }

// Runs only inside a transaction, so mutex_ is held as NextIdLocked requires.
TSysCmdList* CmdListTxn::AddSeries(bool is_init, int32_t pc_id) {
  return book_->lists_._AddWithNumber(book_->NextIdLocked(), is_init, pc_id);
}

TSysCmdList* CmdListTxn::BeginCurrentSeries(int32_t pc_id) {
  // Creates the series once; later calls return the same series whatever pc_id they pass.
  if (!book_->current_) book_->current_ = AddSeries(false, pc_id);
  return book_->current_;
}

TSysCmdList* CmdListTxn::CurrentSeries() const { return book_->current_; }
// Only forgets the pointer; the series stays in lists_ and is settled or deleted like the others.
void CmdListTxn::EndCurrentSeries() { book_->current_ = nullptr; }
void CmdListTxn::SetMarkOnly(bool mark_only) { book_->mark_only_ = mark_only; }

TQMCmdList* CmdListTxn::ListOf(uint16_t net_addr, int qm_addr) {
  TSysCmdList* series = book_->current_;
  // Every Add call needs a current series. The logic_error leaves Transact without running Settle.
  if (!series) throw std::logic_error("no series is being prepared");
  TQNCmdList* net = series->_AddWithNumber(net_addr);
  // A null network or controller list makes AddCommand and AddCommands return false without
  // queuing anything.
  return net ? net->_AddWithNumber(qm_addr) : nullptr;
}

TQMCmdList* CmdListTxn::MarkController(uint16_t net_addr, int qm_addr) {
  return ListOf(net_addr, qm_addr);
}

bool CmdListTxn::AddCommand(uint16_t net_addr, int qm_addr, bool skip_if_failed,
                            const command::CommandString& command) {
  TQMCmdList* list = ListOf(net_addr, qm_addr);
  if (!list) return false;
  // In mark-only mode, a command flagged skip_if_failed is not queued; the controller's list is
  // finished as failed instead.
  if (book_->mark_only_ && skip_if_failed) {
    list->FinishFailed();
    return false;
  }
  list->Commands().Append(command);
  return true;
}

bool CmdListTxn::AddCommands(uint16_t net_addr, int qm_addr, bool skip_if_failed,
                             const CommandBlock& commands) {
  TQMCmdList* list = ListOf(net_addr, qm_addr);
  if (!list) return false;
  if (book_->mark_only_ && skip_if_failed) {
    list->FinishFailed();
    return false;
  }
  list->Commands().Append(commands);
  return true;
}

void CmdListTxn::Report(TSysCmdList& series) { DoCmdListEvent(series, ctx_, *reports_); }

// ---------------------------------------------------------------- bookkeeper

CmdListBookkeeper::CmdListBookkeeper(std::shared_ptr<CmdListSite> site, int32_t first_id)
    : ids_(first_id) {
  SetSite(std::move(site));
}

CmdListBookkeeper::~CmdListBookkeeper() = default;

void CmdListBookkeeper::SetSite(std::shared_ptr<CmdListSite> site) {
  // A null site is replaced, so Site() never returns null. The old site is released when the
  // parameter is destroyed, after the lock is gone.
  if (!site) site = std::make_shared<NoCmdListSite>();
  std::lock_guard lock(site_mutex_);
  site_.swap(site);
}

std::shared_ptr<CmdListSite> CmdListBookkeeper::Site() const {
  std::lock_guard lock(site_mutex_);
  // The returned copy keeps the site alive for a whole transaction, even if SetSite replaces it
  // meanwhile.
  return site_;
}

int32_t CmdListBookkeeper::NextIdLocked() {
  // Identifiers wrap; one still worn by a live series is skipped.
  for (size_t tries = 0; tries <= lists_.Count(); ++tries) {
    const int32_t id = ids_.Next();
    if (!lists_.IdInUse(id)) return id;
  }
  throw std::runtime_error("no free command-list identifier");
}

int32_t CmdListBookkeeper::NextCmdListID() {
  std::lock_guard lock(mutex_);
  return NextIdLocked();
}

void CmdListBookkeeper::PostEvent(const TCmdListEvent& event) {
  {
    // Events use their own mutex, so a link can post while a transaction holds mutex_.
    std::lock_guard lock(event_mutex_);
    events_.push_back(event);
  }
  NotifyWork();
}

size_t CmdListBookkeeper::QueuedEventCount() const {
  std::lock_guard lock(event_mutex_);
  return events_.size();
}

void CmdListBookkeeper::QueueFinishedWithoutSeries(int32_t pc_id) {
  {
    std::lock_guard lock(event_mutex_);
    finished_without_series_.push_back(pc_id);
  }
  NotifyWork();
}

bool CmdListBookkeeper::AnyFinishedWithoutSeries() const {
  std::lock_guard lock(event_mutex_);
  return !finished_without_series_.empty();
}

CmdListReports CmdListBookkeeper::ReportFinishedWithoutSeries(const CmdListContext& ctx) {
  std::deque<int32_t> host_ids;
  {
    std::lock_guard lock(event_mutex_);
    // All queued ids are taken at once, and event_mutex_ is released before mutex_ is locked, so
    // the two locks are never held together here.
    host_ids.swap(finished_without_series_);
  }
  if (host_ids.empty()) return {};
  CmdListReports reports;
  std::lock_guard lock(mutex_);
  lists_.SetClock(ctx.clock());
  // Each host id gets a fresh series id and a FinishedOK report, without any series being created.
  for (int32_t pc_id : host_ids)
    reports.push_back({pc_id, NextIdLocked(), static_cast<int16_t>(cmdlist_FinishedOK), false});
  return reports;
}

CmdListReports CmdListBookkeeper::Transact(const CmdListContext& ctx,
                                           const std::function<void(CmdListTxn&)>& work) {
  // The site is fetched once, so the whole transaction and its settling use the same one.
  const std::shared_ptr<CmdListSite> site = Site();
  CmdListReports reports;
  After after;
  {
    std::lock_guard lock(mutex_);
    lists_.SetClock(ctx.clock());
    CmdListTxn txn(*this, ctx, *site, reports, after);
    // An exception from `work` unwinds the lock and skips Settle and NotifyWork; the reports
    // gathered so far are lost.
    work(txn);
  }
  // Settle runs without mutex_, so site callbacks and log writes can call back into the bookkeeper
  // without deadlocking on it.
  Settle(after, *site, ctx.srv_id);
  NotifyWork();
  return reports;
}

void CmdListBookkeeper::Settle(After& after, CmdListSite& site, int32_t srv_id) {
  // The After work runs kind by kind in this fixed order: logs, pending marks, failed, cleared,
  // finished initializations. Within each kind, entries run in the order they were collected.
  for (const auto& log : after.logs) WriteLog(log.file, srv_id, log.text);
  for (const auto& m : after.pending) site.MarkPendingChanges(m.net, m.qm, m.id);
  for (const auto& d : after.failed) site.MarkFailedChanges(d.net, d.devices);
  for (const auto& d : after.cleared) site.ClearPendingChanges(d.net, d.devices);
  for (const auto& i : after.init_done) site.InitListFinished(i.event, i.ok, i.failed);
}

// ---------------------------------------------------------------- link events

CmdListReports CmdListBookkeeper::ProcessNextEvent(const CmdListContext& ctx) {
  TCmdListEvent event;
  {
    std::lock_guard lock(event_mutex_);
    // Each call handles at most one event. The event is popped under event_mutex_ and applied
    // without it.
    if (events_.empty()) return {};
    event = events_.front();
    events_.pop_front();
  }
  return ApplyEvent(event, ctx);
}

CmdListReports CmdListBookkeeper::ApplyEvent(const TCmdListEvent& event,
                                             const CmdListContext& ctx) {
  return Transact(ctx, [&](CmdListTxn& txn) { ApplyLocked(event, txn); });
}

void CmdListBookkeeper::ApplyLocked(const TCmdListEvent& event, CmdListTxn& txn) {
  // An out-of-range address is dropped with only a debug event: no list changes and no report.
  if (event.QMAddr > kMaxCmdListQMAddr) {
    SendEvent(kLibrarySource,
              "TTarvoSCA.DoCmdListEvent: controller address " + std::to_string(event.QMAddr) +
                  " out of range",
              EventType::Debug);
    return;
  }
  if (event.DeviceError)
    DeviceError(event, txn);
  else if (event.IsUpdateList())
    UpdateListEnd(event, txn);
  else
    InitListEnd(event, txn);
}

void CmdListBookkeeper::DeviceError(const TCmdListEvent& event, CmdListTxn& txn) {
  // An address-0 error concerns no controller and is ignored, as is a network without lists.
  if (event.QMAddr == 0) return;
  const TSysCmdLists::NetworkIndex* index = lists_.ListsOfNetwork(event.QMNetAddr);
  if (!index) return;
  const uint64_t bit = CmdListDeviceMask(event.QMAddr);
  // Ops lists do not consult the site, so no initialization errors apply to them.
  const uint64_t init_errors =
      (event.QMNetAddr & kQNOpsListFlag)
          ? 0
          : txn.Site().Network(CmdListNetwork(event.QMNetAddr)).init_error_devices;
  int32_t first = 0;
  // Walks the network's lists across every update series in index order, skipping initialization
  // series.
  for (const auto& [seq, net] : *index) {
    TSysCmdList& series = net->Owner();
    if (series.IsInit()) continue;
    TQMCmdList* list = net->GetItemByQMAddr(event.QMAddr);
    // Only lists already waiting in error, and neither failed nor finished, are touched.
    if (!list || !list->InError() || list->Failed() || list->Finished()) continue;
    if (init_errors & bit) {
      list->FinishFailed();
      txn.after_->Failed(event.QMNetAddr, bit);
    } else {
      // The controller failed again: one more error for the lists it holds up.
      list->SetInError(false);
      list->SetInError(true);
    }
    txn.Report(series);
    if (first == 0) first = series.CmdListID();
  }
  // The pending mark names the first series touched. Example: series 12 and 15 both held up by
  // controller 3 gives the mark (net, 3, 12).
  if (first != 0 && (event.QMNetAddr & kQNOpsListFlag) == 0)
    txn.after_->pending.push_back({event.QMNetAddr, event.QMAddr, first});
}

void CmdListBookkeeper::UpdateListEnd(const TCmdListEvent& event, CmdListTxn& txn) {
  TSysCmdList* series = lists_.GetItemByCmdListID(event.CmdListID);
  // Example of the error case below: an event for controller 3 reporting 1 error marks only the
  // controller-3 list of that network.
  if (!series) return;  // a series that is gone (or never was): nothing to settle
  TQNCmdList* net = series->GetItemByQNAddr(event.QMNetAddr);
  const bool ops = (event.QMNetAddr & kQNOpsListFlag) != 0;
  // A series that never held this network is still reported, which refreshes its state for the
  // host.
  if (!net) {
    txn.Report(*series);
    return;
  }
  auto targets = Targets(*net, event.QMAddr);
  // Only an address-0 event also settles the whole-network list.
  TQMCmdList* whole = event.QMAddr == 0 ? net->WholeNetList() : nullptr;

  if (event.Aborted) {
    // An aborted list did not reach its controllers: its lists wait in
    // error to be sent again once the controllers are back, and fail only
    // when their lifetime passes.
    for (TQMCmdList* l : targets)
      if (!l->Finished()) l->SetInError(true);
    if (whole && !whole->Finished()) whole->SetInError(true);
    txn.Report(*series);
    return;
  }

  // Ops lists use an empty network state, so they see no site devices and no initialization
  // errors.
  const CmdListNetworkState state =
      ops ? CmdListNetworkState{} : txn.Site().Network(CmdListNetwork(event.QMNetAddr));
  const uint64_t net_devices = state.devices | net->ListedDevices();
  // The scope is one controller's bit, or for address 0 every device the site knows on the network
  // plus every device the series lists.
  const uint64_t scope = event.QMAddr != 0 ? CmdListDeviceMask(event.QMAddr) : net_devices;
  const uint64_t init_errors = state.init_error_devices & scope;
  const uint64_t reported = event.ErrDevices & scope;
  const uint64_t waiting = lists_.EarlierPendingDevices(event.QMNetAddr, *series) & scope;
  // Example with controllers A, B, C in scope: init_errors {B}, reported {C} and waiting {} give
  // effective {B, C}. That differs from reported, so a second log line marked "(Updated!)"
  // follows.
  const uint64_t effective = init_errors | reported | waiting;

  const std::string steps_log = CmdListStepsLogName(CmdListNetwork(event.QMNetAddr));
  txn.after_->logs.push_back(
      {steps_log, StepLine(event.CmdListID, event.QMAddr, event.ErrCount, reported, false)});
  if (effective != reported)
    txn.after_->logs.push_back(
        {steps_log, StepLine(event.CmdListID, event.QMAddr, event.ErrCount, effective, true)});

  // A controller with an initialization error failed this list. One the
  // link could not reach, or one held up by an earlier series, waits in
  // error: it is never counted as loaded, and its list is sent again once
  // it is back (ResendPending).
  const uint64_t unreached = (reported | waiting) & ~init_errors;
  uint64_t failed = 0;
  for (TQMCmdList* l : targets) {
    if (l->Finished()) continue;
    const uint64_t bit = l->DevMask();
    if (bit & init_errors) {
      l->FinishFailed();
      failed |= bit;
    } else if (bit & unreached) {
      l->SetInError(true);
    } else {
      l->FinishOK();
    }
  }
  if (whole && !whole->Finished()) {
    if (!targets.empty()) {
      // The controllers' own lists carry what remains.
      if ((net->FailedDevices() | net->InErrorDevices()) != 0)
        whole->FinishFailed();
      else
        whole->FinishOK();
    } else if (unreached != 0) {
      whole->SetInError(true);
    } else if (init_errors != 0) {
      whole->FinishFailed();
    } else {
      whole->FinishOK();
    }
  }
  // Only the bits of lists that failed just now are reported to the site.
  txn.after_->Failed(event.QMNetAddr, failed);
  txn.Report(*series);
  // The mask lists_.PendingDevices returns for this network's devices goes to ClearPendingChanges
  // in Settle; ops lists are left out.
  if (!ops)
    txn.after_->cleared.push_back(
        {event.QMNetAddr, lists_.PendingDevices(event.QMNetAddr, net_devices)});
}

void CmdListBookkeeper::InitListEnd(const TCmdListEvent& event, CmdListTxn& txn) {
  const uint64_t scope = event.QMAddr != 0 ? CmdListDeviceMask(event.QMAddr) : kWholeNetMask;
  const uint64_t failed = event.ErrDevices & scope;
  // A device reported both OK and failed counts as failed. Example: OK 0b0110 and errors 0b0100
  // give ok 0b0010.
  const uint64_t ok = event.OKDevices & scope & ~failed;

  if (TSysCmdList* init = lists_.GetInitItemByCmdListID(event.CmdListID)) {
    if (TQNCmdList* net = init->GetItemByQNAddr(event.QMNetAddr)) {
      for (TQMCmdList* l : Targets(*net, event.QMAddr)) {
        if (l->Finished()) continue;
        if (l->DevMask() & failed)
          l->FinishFailed();
        else
          l->SetFinished(true);
      }
      // An address-0 event also marks the network list itself finished.
      if (event.QMAddr == 0) net->SetFinished(true);
    }
    txn.Report(*init);  // refreshed; initialization series are not reported
  }

  // The cards part replaces what any update series still had to deliver.
  if ((event.InitOptions & 0x04) && (ok | failed) != 0) {
    if (const TSysCmdLists::NetworkIndex* index = lists_.ListsOfNetwork(event.QMNetAddr)) {
      for (const auto& [seq, net] : *index) {
        TSysCmdList& series = net->Owner();
        if (series.IsInit()) continue;
        net->SetWholeNet(false);
        for (const auto& l : net->Items()) {
          if (l->QMAddr() == 0 || l->Finished()) continue;
          if (l->DevMask() & ok)
            l->FinishOK();
          else if (l->DevMask() & failed)
            l->FinishFailed();
        }
        txn.Report(series);
      }
    }
  }
  // The site is told of every initialization end, even one whose series no longer exists.
  txn.after_->init_done.push_back({event, ok, failed});
}

// ---------------------------------------------------------------- delayed lists

CmdListReports CmdListBookkeeper::CheckDelayedCmdLists(const CmdListContext& ctx) {
  // Counted before the transaction: any queued link event holds back every delayed network this
  // pass.
  const size_t queued_events = QueuedEventCount();
  return Transact(ctx, [&](CmdListTxn& txn) {
    CmdListSite& site = txn.Site();
    // Nothing starts while a series is being prepared, while a configuration change runs, or while
    // the site's queue is at or above kDelayedStartGateBytes.
    if (current_ || site.ConfigChangeInProgress()) return;
    if (site.QueuedBytes() >= kDelayedStartGateBytes) return;
    // Only the first delayed series is handled per call.
    TSysCmdList* series = lists_.FirstDelayed();
    if (!series) return;
    bool changed = false;
    for (const auto& net : series->Items()) {
      if (!net->Delayed()) continue;
      const uint16_t addr = net->QMNetAddr();
      const CmdListNetworkState state = site.Network(CmdListNetwork(addr));
      // A skipped network stays delayed and is tried again on a later call.
      if (state.link_in_init || !state.online || queued_events != 0) continue;
      // When qme_via_qn is set, whole-network mode is dropped, so each controller's list is
      // started on its own.
      if (state.qme_via_qn) net->SetWholeNet(false);

      std::vector<TQMCmdList*> targets;
      TQMCmdList* whole = net->WholeNetList();
      if (net->WholeNet() && whole) {
        if (!whole->Finished()) targets.push_back(whole);
      } else {
        for (const auto& l : net->Items())
          if (l->QMAddr() != 0 && !l->Finished() && !l->InError()) targets.push_back(l.get());
      }
      for (TQMCmdList* l : targets) {
        // A list the link refused waits like one that did not get through.
        if (StartList(txn, *series, *net, *l, false) == StartResult::kRefused) l->SetInError(true);
      }
      // The network stops being delayed even when some starts were refused; those lists now wait
      // in error instead.
      net->SetDelayed(false);
      changed = true;
    }
    if (changed) txn.Report(*series);
  });
}

CmdListBookkeeper::StartResult CmdListBookkeeper::StartList(CmdListTxn& txn,
                                                            const TSysCmdList& series,
                                                            const TQNCmdList& net, TQMCmdList& list,
                                                            bool repeated) {
  const uint16_t addr = net.QMNetAddr();
  const std::string steps_log = CmdListStepsLogName(CmdListNetwork(addr));
  const std::string where = " (AQMAddr = " + std::to_string(list.QMAddr()) +
                            ", ACmdListID = " + std::to_string(series.CmdListID()) + ")";
  CommandBlock commands = txn.Site().RestoreQMCmdList(series, addr, list.QMAddr());
  // An empty list finishes OK without reaching the link.
  if (commands.empty()) {
    list.FinishOK();
    txn.after_->logs.push_back({steps_log, "CmdList IsEmpty, Finished OK" + where});
    return StartResult::kEmpty;
  }
  // A whole-network list names the devices the series lists, or kWholeNetMask when it lists none.
  const uint64_t devices = list.QMAddr() != 0         ? list.DevMask()
                           : net.ListedDevices() != 0 ? net.ListedDevices()
                                                      : kWholeNetMask;
  const bool taken = txn.Site().StartInitCmdList(addr, list.QMAddr(), series.CmdListID(), devices,
                                                 std::move(commands), repeated);
  txn.after_->logs.push_back({steps_log, "StartInitCmdList" + where});
  // The commands are dropped after the hand-off whether or not the link took them.
  list.Commands().Clear();
  return taken ? StartResult::kTaken : StartResult::kRefused;
}

// ---------------------------------------------------------------- controllers back

CmdListReports CmdListBookkeeper::ResendPending(uint16_t list_net_addr, uint64_t devices,
                                                const CmdListContext& ctx) {
  return Transact(ctx, [&](CmdListTxn& txn) {
    const TSysCmdLists::NetworkIndex* index = lists_.ListsOfNetwork(list_net_addr);
    // A network without lists, or a zero device mask, has nothing to resend.
    if (!index || devices == 0) return;
    // The settling waited for the same conditions; they may have changed.
    const CmdListNetworkState state = txn.Site().Network(CmdListNetwork(list_net_addr));
    // Nothing is resent while the network is offline or its link is still initializing.
    if (!state.online || state.link_in_init) return;
    auto waits = [](const TQMCmdList* l) {
      return l && l->InError() && !l->Failed() && !l->Finished();
    };
    for (const auto& [seq, net] : *index) {
      TSysCmdList& series = net->Owner();
      // A series being prepared has sent nothing yet; a delayed network list
      // is started by CheckDelayedCmdLists.
      if (series.IsInit() || &series == current_ || net->Delayed()) continue;
      std::vector<TQMCmdList*> targets;
      TQMCmdList* whole = net->WholeNetList();
      // The whole-network list is resent as one unit only without qme_via_qn; otherwise each
      // addressed list whose device is in `devices` is resent.
      if (net->WholeNet() && waits(whole) && !state.qme_via_qn) {
        targets.push_back(whole);
      } else {
        for (const auto& l : net->Items())
          if (l->QMAddr() != 0 && (l->DevMask() & devices) && waits(l.get()))
            targets.push_back(l.get());
      }
      if (targets.empty()) continue;
      for (TQMCmdList* l : targets)
        if (StartList(txn, series, *net, *l, true) == StartResult::kTaken) l->SetInError(false);
      txn.Report(series);
    }
  });
}

// ---------------------------------------------------------------- giving up

CmdListReports CmdListBookkeeper::GiveUpExpired(const CmdListContext& ctx) {
  return Transact(ctx, [&](CmdListTxn& txn) {
    for (size_t i = 0; i < lists_.Count(); ++i) {
      TSysCmdList& series = *lists_.GetItems(i);
      if (series.AllFinished()) continue;
      bool touched = false;
      for (const auto& net : series.Items()) {
        uint64_t failed = 0;
        const TQMCmdList* whole = net->WholeNetList();
        // An expired whole-network list fails every unfinished list of its network, itself
        // included. The failed mask collects only the addressed lists.
        if (whole && whole->InError() && !whole->Finished() && whole->Expired(ctx.now)) {
          // The whole network gave up: every list of it fails.
          for (const auto& l : net->Items()) {
            if (l->Finished()) continue;
            l->FinishFailed();
            if (l->QMAddr() != 0) failed |= l->DevMask();
          }
          touched = true;
        } else {
          for (const auto& l : net->Items()) {
            // Otherwise each list in error fails on its own once its lifetime passes.
            if (!l->InError() || l->Finished() || !l->Expired(ctx.now)) continue;
            l->FinishFailed();
            if (l->QMAddr() != 0) failed |= l->DevMask();
            touched = true;
          }
        }
        // A zero mask adds nothing to the site's failed marks.
        txn.after_->Failed(net->QMNetAddr(), failed);
      }
      if (touched) txn.Report(series);
    }
  });
}

CmdListReports CmdListBookkeeper::ReleaseUnreachableNetworks(const CmdListContext& ctx) {
  return Transact(ctx, [&](CmdListTxn& txn) {
    for (uint16_t addr : lists_.Networks()) {
      const CmdListNetworkState state = txn.Site().Network(CmdListNetwork(addr));
      // Only a network whose link exists and runs keeps its lists.
      if (state.has_link && state.link_running) continue;
      std::vector<TQNCmdList*> nets;
      // The network lists are collected first, then each one has its unfinished lists failed.
      for (const auto& [seq, net] : *lists_.ListsOfNetwork(addr)) nets.push_back(net);
      for (TQNCmdList* net : nets) {
        bool touched = false;
        for (const auto& l : net->Items()) {
          if (l->Finished()) continue;
          l->FinishFailed();
          touched = true;
        }
        if (!touched) continue;
        // One exception-log line and one report per network list that had anything unfinished.
        txn.after_->logs.push_back({std::string(kExceptionLog), Unfinished(*net)});
        txn.Report(net->Owner());
      }
    }
  });
}

CmdListReports CmdListBookkeeper::FinishOutOfServiceLists(const CmdListContext& ctx) {
  {
    std::lock_guard lock(mutex_);
    // A quick check under the lock. Transact locks again afterwards, and the count may have
    // changed in between.
    if (lists_.SuspendErrCount() == 0) return {};
  }
  return Transact(ctx, [&](CmdListTxn& txn) {
    std::unordered_map<uint16_t, uint64_t> out_of_service;
    // The site's out-of-service mask is fetched once per network number per pass.
    auto out_of_service_on = [&](uint16_t addr) {
      const uint16_t net = CmdListNetwork(addr);
      auto it = out_of_service.find(net);
      if (it == out_of_service.end())
        it = out_of_service.emplace(net, txn.Site().Network(net).out_of_service).first;
      return it->second;
    };
    std::vector<TSysCmdList*> suspended;
    for (size_t i = 0; i < lists_.Count(); ++i)
      if (lists_.GetItems(i)->State() == cmdlist_SuspendErr)
        suspended.push_back(lists_.GetItems(i));
    for (TSysCmdList* series : suspended) {
      bool touched = false;
      for (const auto& net : series->Items()) {
        if (net->IsQNOpsList()) continue;
        const uint64_t gone = out_of_service_on(net->QMNetAddr());
        for (const auto& l : net->Items()) {
          if (l->QMAddr() == 0 || !(l->DevMask() & gone)) continue;
          // Only lists that are in error and failed, but not yet finished, are marked finished.
          if (!l->InError() || !l->Failed() || l->Finished()) continue;
          l->SetFinished(true);
          touched = true;
        }
      }
      if (touched) txn.Report(*series);
    }
  });
}

// ---------------------------------------------------------------- removing series

size_t CmdListBookkeeper::DeleteCmdListsNotUsed(const CmdListContext& ctx) {
  std::lock_guard lock(mutex_);
  lists_.SetClock(ctx.clock());
  // A series that finished with errors stays while the host may still ask
  // about its controllers, then goes like the others.
  auto retired = [&](const TSysCmdList& s) {
    const auto at = s.FinalReportedAt();
    // A series is retired once its final report time is known and at least the lifetime has passed
    // since then.
    return at && ctx.now - *at >= ctx.lifetime();
  };
  auto settled = [&](const TSysCmdList& s) {
    // Settled means all lists are finished, there is no unreported state change, and the series
    // has no failure or is retired.
    return s.AllFinished() && !s.StateChanged() && (!s.AnyFailed() || retired(s));
  };
  for (size_t i = 0; i < lists_.Count(); ++i) {
    TSysCmdList* s = lists_.GetItems(i);
    // Only group leaders are checked. A group is dissolved once every member is settled, so its
    // members can be deleted below in the same call.
    if (s->GroupLeader() != s) continue;
    bool all = true;
    for (const TSysCmdList* m : s->GroupMembers()) all = all && settled(*m);
    if (all) lists_.DissolveGroup(*s);
  }
  // Never deletes the series being prepared or one still in a group. The number deleted is
  // returned.
  return lists_.DeleteIf(
      [&](const TSysCmdList& s) { return &s != current_ && !s.InGroup() && settled(s); });
}

// ---------------------------------------------------------------- queries

uint64_t CmdListBookkeeper::PendingDevices(uint16_t net_addr, uint64_t devices) const {
  // Each query locks mutex_, so it sees no transaction half done; the answer may be stale once
  // returned.
  std::lock_guard lock(mutex_);
  return lists_.PendingDevices(net_addr, devices);
}

bool CmdListBookkeeper::EarlierPending(uint16_t net_addr, int qm_addr, int32_t id) const {
  std::lock_guard lock(mutex_);
  return lists_.EarlierPending(net_addr, qm_addr, id);
}

bool CmdListBookkeeper::AnyDelayed() const {
  std::lock_guard lock(mutex_);
  return lists_.AnyDelayed();
}

bool CmdListBookkeeper::AnySuspendedInError() const {
  std::lock_guard lock(mutex_);
  return lists_.SuspendErrCount() != 0;
}

size_t CmdListBookkeeper::SeriesCount() const {
  std::lock_guard lock(mutex_);
  return lists_.Count();
}

bool CmdListBookkeeper::HasCurrentSeries() const {
  std::lock_guard lock(mutex_);
  return current_ != nullptr;
}

}  // namespace kavrin
