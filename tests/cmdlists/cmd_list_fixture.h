#pragma once
// A scripted site for the command-list bookkeeping, and helpers that build
// series the way the change preparation does.

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "driver/cmdlists/cmd_list_bookkeeper.h"
#include "driver/command/command_builders.h"

namespace cmdlists_test {

using namespace kavrin;

class FakeSite : public CmdListSite {
 public:
  struct Start {
    uint16_t net;
    uint8_t qm;
    int32_t id;
    uint64_t devices;
    size_t commands;
    bool repeated;
  };
  struct Marks {
    uint16_t net;
    uint64_t devices;
    friend bool operator==(const Marks&, const Marks&) = default;
  };

  // A network with a running, online link and these controllers.
  void Online(uint16_t net, uint64_t devices) {
    std::lock_guard lock(mutex_);
    auto& n = nets_[net];
    n.exists = n.has_link = n.link_running = n.online = true;
    n.devices = devices;
  }
  void Edit(uint16_t net, const std::function<void(CmdListNetworkState&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(nets_[net]);
  }
  void SetQueuedBytes(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    queued_ = bytes;
  }
  void SetChangeInProgress(bool on) {
    std::lock_guard lock(mutex_);
    change_ = on;
  }
  // Regeneration result for a controller; unset controllers get `per_list`
  // commands.
  void SetRestored(uint16_t net, uint8_t qm, size_t commands) {
    std::lock_guard lock(mutex_);
    restored_[{net, qm}] = commands;
  }
  void SetAcceptStarts(bool accept) {
    std::lock_guard lock(mutex_);
    accept_ = accept;
  }

  std::vector<Start> Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::tuple<uint16_t, uint8_t, int32_t>> PendingMarks() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  std::vector<Marks> Cleared() const {
    std::lock_guard lock(mutex_);
    return cleared_;
  }
  std::vector<Marks> Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  std::vector<std::tuple<int32_t, uint64_t, uint64_t>> InitDone() const {
    std::lock_guard lock(mutex_);
    return init_done_;
  }

  // CmdListSite
  uint64_t QueuedBytes() override {
    std::lock_guard lock(mutex_);
    return queued_;
  }
  bool ConfigChangeInProgress() override {
    std::lock_guard lock(mutex_);
    return change_;
  }
  CmdListNetworkState Network(uint16_t net) override {
    std::lock_guard lock(mutex_);
    const auto it = nets_.find(net);
    return it == nets_.end() ? CmdListNetworkState{} : it->second;
  }
  CommandBlock RestoreQMCmdList(const TSysCmdList&, uint16_t net, uint8_t qm) override {
    std::lock_guard lock(mutex_);
    const auto it = restored_.find({net, qm});
    const size_t n = it == restored_.end() ? 1 : it->second;
    CommandBlock block;
    for (size_t i = 0; i < n; ++i) block.Append(command::BuildDeleteAllCards(qm == 0 ? 1 : qm));
    return block;
  }
  bool StartInitCmdList(uint16_t net, uint8_t qm, int32_t id, uint64_t devices,
                        CommandBlock commands, bool repeated) override {
    std::lock_guard lock(mutex_);
    starts_.push_back({net, qm, id, devices, commands.size(), repeated});
    return accept_;
  }
  void MarkPendingChanges(uint16_t net, uint8_t qm, int32_t id) override {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(net, qm, id);
  }
  void ClearPendingChanges(uint16_t net, uint64_t devices) override {
    std::lock_guard lock(mutex_);
    cleared_.push_back({net, devices});
  }
  void MarkFailedChanges(uint16_t net, uint64_t devices) override {
    std::lock_guard lock(mutex_);
    failed_.push_back({net, devices});
  }
  void InitListFinished(const TCmdListEvent& e, uint64_t ok, uint64_t failed) override {
    std::lock_guard lock(mutex_);
    init_done_.emplace_back(e.CmdListID, ok, failed);
  }

 private:
  mutable std::mutex mutex_;
  uint64_t queued_ = 0;
  bool change_ = false;
  bool accept_ = true;
  std::map<uint16_t, CmdListNetworkState> nets_;
  std::map<std::pair<uint16_t, uint8_t>, size_t> restored_;
  std::vector<Start> starts_;
  std::vector<std::tuple<uint16_t, uint8_t, int32_t>> pending_;
  std::vector<Marks> cleared_, failed_;
  std::vector<std::tuple<int32_t, uint64_t, uint64_t>> init_done_;
};

constexpr uint64_t Bit(int qm) { return uint64_t{1} << (qm - 1); }

// What a link posts at the end of an update list on (net, qm), with the
// controllers it did not reach.
inline TCmdListEvent UpdateListEnd(int32_t id, uint16_t net, uint8_t qm, uint64_t err = 0,
                                   bool aborted = false) {
  TCmdListEvent e;
  e.QMNetAddr = net;
  e.QMAddr = qm;
  e.CmdListID = id;
  e.ErrDevices = err;
  e.Aborted = aborted;
  e.InitOptions = 8;  // an update list as the links start it
  return e;
}

// A bookkeeper on a scripted site, with a context whose clock the test moves.
struct Bench {
  std::shared_ptr<FakeSite> site = std::make_shared<FakeSite>();
  CmdListBookkeeper book{site};
  CmdListContext ctx;

  // A series for host id `pc` with one command for each controller of
  // `qms` on network `net` (address 0: the whole-network list).
  int32_t Series(int32_t pc, uint16_t net, std::initializer_list<int> qms) {
    int32_t id = 0;
    book.Transact(ctx, [&](CmdListTxn& txn) {
      TSysCmdList* s = txn.BeginCurrentSeries(pc);
      id = s->CmdListID();
      for (int qm : qms) txn.AddCommand(net, qm, false, command::BuildReset(qm == 0 ? 1 : qm));
      txn.EndCurrentSeries();
    });
    return id;
  }
  // Adds lists on another network to an existing series.
  void AddLists(int32_t id, uint16_t net, std::initializer_list<int> qms) {
    With([&](TSysCmdLists& lists) {
      TQNCmdList* n = lists.GetItemByCmdListID(id)->_AddWithNumber(net);
      for (int qm : qms) n->_AddWithNumber(qm)->Commands().Append(command::BuildReset(qm));
    });
  }
  // Runs `f` on the series under the lock and returns the reports made by
  // reporting `report_id` afterwards (when not 0).
  CmdListReports With(const std::function<void(TSysCmdLists&)>& f, int32_t report_id = 0) {
    return book.Transact(ctx, [&](CmdListTxn& txn) {
      f(txn.Lists());
      if (report_id) txn.Report(*txn.Lists().GetItemByCmdListID(report_id));
    });
  }
  TQMCmdList* List(int32_t id, uint16_t net, int qm) {
    TQMCmdList* l = nullptr;
    With([&](TSysCmdLists& lists) { l = lists.GetItemByCmdListID(id)->GetQMCmdList(net, qm); });
    return l;
  }
  CmdListStates State(int32_t id) {
    CmdListStates s = cmdlist_NotStarted;
    With([&](TSysCmdLists& lists) { s = lists.GetItemByCmdListID(id)->State(); });
    return s;
  }
  bool Exists(int32_t id) {
    bool found = false;
    With([&](TSysCmdLists& lists) { found = lists.GetItemByCmdListID(id) != nullptr; });
    return found;
  }
  // Controllers of the network with an initialization error.
  void InitError(uint16_t net, uint64_t devices) {
    site->Edit(net, [&](CmdListNetworkState& n) { n.init_error_devices = devices; });
  }
  // The end of an update list on (net, qm) with the link's error set.
  CmdListReports End(int32_t id, uint16_t net, uint8_t qm, uint64_t err = 0, bool aborted = false) {
    return book.ApplyEvent(UpdateListEnd(id, net, qm, err, aborted), ctx);
  }
};

inline CmdListReport Rep(int32_t pc, int32_t id, CmdListStates state, bool group = false) {
  return {pc, id, static_cast<int16_t>(state), group};
}

}  // namespace cmdlists_test
