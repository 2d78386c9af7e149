#pragma once
// Command lists: the series of configuration changes on their way to the
// controllers, and their states.
//
//   TSysCmdLists   every series of one driver object, in creation order
//   TSysCmdList    one series (one change): its lists per network
//   TQNCmdList     one network in a series: its lists per controller
//   TQMCmdList     one controller (or, at address 0, the whole network)
//
// Nothing here locks: the driver's command-list lock guards the whole tree
// (see CmdListBookkeeper). Nothing here reads a clock either: the time and
// the lifetime setting come in through SetClock.
//
// A network list keeps bit sets of its controller lists (listed, finished,
// failed, in error), updated whenever a controller list changes, so the
// status of a network list and the per-network queries cost O(1) instead of
// a walk over its controllers; the root keeps an index of the network lists
// per network in series order, so the queries that look at "earlier series"
// walk only the series that have lists on that network.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "driver/command/command_block.h"
#include "kavrin/enums.h"
#include "tarvo/platform/clock.h"

namespace kavrin {

using tarvo::platform::Millis;

// Added to a network address to name the network controller's own OPS list.
inline constexpr uint16_t kQNOpsListFlag = 0x4000;
// Controller mask of the whole-network list (address 0): all bits but 63.
inline constexpr uint64_t kWholeNetMask = 0x7FFF'FFFF'FFFF'FFFFull;
// Controller addresses of a line; 0 is the whole network.
inline constexpr int kMaxCmdListQMAddr = 63;
// A list with more transitions into error than this has expired.
inline constexpr int32_t kMaxCmdListErrors = 200;
// Finish time used when now + lifetime cannot be computed.
inline constexpr Millis kFallbackLifetime = Millis{4} * 24 * 60 * 60 * 1000;

// Bit (a − 1) for controller a; kWholeNetMask for address 0.
uint64_t CmdListDeviceMask(int qm_addr);
// The network a list address belongs to (without the OPS flag).
constexpr uint16_t CmdListNetwork(uint16_t list_net_addr) {
  return static_cast<uint16_t>(list_net_addr & ~kQNOpsListFlag);
}

class TQNCmdList;
class TSysCmdList;
class TSysCmdLists;

// ---------------------------------------------------------------- controller

class TQMCmdList {
 public:
  TQMCmdList(TQNCmdList& owner, uint8_t qm_addr, Millis finish_dt);
  TQMCmdList(const TQMCmdList&) = delete;
  TQMCmdList& operator=(const TQMCmdList&) = delete;

  uint16_t QMNetAddr() const;
  uint8_t QMAddr() const { return qm_addr_; }
  int32_t CmdListID() const;
  TQNCmdList& Owner() const { return *owner_; }
  uint64_t DevMask() const { return CmdListDeviceMask(qm_addr_); }

  CommandBlock& Commands() { return commands_; }
  const CommandBlock& Commands() const { return commands_; }

  bool InError() const { return in_error_; }
  bool Failed() const { return failed_; }
  bool Finished() const { return finished_; }
  int32_t ErrCount() const { return err_count_; }
  Millis FinishDT() const { return finish_dt_; }

  // A finished list drops its commands.
  void SetFinished(bool finished);
  // Every change from clear to set counts one error.
  void SetInError(bool in_error);
  void SetFailed(bool failed);
  // Finished as failed, or as succeeded (which also clears the error).
  void FinishFailed();
  void FinishOK();

  // Past the finish time, or more than kMaxCmdListErrors errors.
  bool Expired(Millis now) const { return now > finish_dt_ || err_count_ > kMaxCmdListErrors; }

  // now + lifetime minutes; now + 4 days (and a log line) when that cannot
  // be computed.
  static Millis GetFinishDT(Millis now, int32_t lifetime_minutes);

 private:
  void Changed();

  TQNCmdList* owner_;
  uint8_t qm_addr_;
  bool in_error_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int32_t err_count_ = 0;
  Millis finish_dt_;
  CommandBlock commands_;
};

// ---------------------------------------------------------------- network

class TQNCmdList {
 public:
  TQNCmdList(TSysCmdList& owner, uint16_t net_addr);
  TQNCmdList(const TQNCmdList&) = delete;
  TQNCmdList& operator=(const TQNCmdList&) = delete;

  uint16_t QMNetAddr() const { return net_addr_; }
  bool IsQNOpsList() const { return (net_addr_ & kQNOpsListFlag) != 0; }
  TSysCmdList& Owner() const { return *owner_; }

  bool WholeNet() const { return whole_net_; }
  void SetWholeNet(bool whole_net) { whole_net_ = whole_net; }
  bool Delayed() const { return delayed_; }
  void SetDelayed(bool delayed);

  // Results of the last RefreshStatus.
  bool HasErrors() const { return has_errors_; }
  bool AnyFailed() const { return any_failed_; }
  bool Finished() const { return finished_; }
  bool ErrPending() const { return err_pending_; }

  // The controller's list, created on demand (address 0 sets WholeNet).
  // Null, with a log line, for an address outside 0 ... 63.
  TQMCmdList* _AddWithNumber(int qm_addr);
  TQMCmdList* GetItemByQMAddr(int qm_addr) const;
  TQMCmdList* GetItems(size_t index) const;
  size_t Count() const { return items_.size(); }
  TQMCmdList* WholeNetList() const { return by_addr_[0]; }
  // The lists in creation order.
  std::span<const std::unique_ptr<TQMCmdList>> Items() const { return items_; }

  void RefreshStatus();
  // Records the value; when it becomes true every controller list finishes.
  void SetFinished(bool finished);

  // Live sets over the addressed lists (bit a − 1 for controller a).
  uint64_t ListedDevices() const { return listed_; }
  uint64_t UnfinishedDevices() const { return listed_ & ~finished_set_; }
  uint64_t FailedDevices() const { return failed_set_; }
  uint64_t InErrorDevices() const { return in_error_set_; }
  bool WholeNetListUnfinished() const { return by_addr_[0] && !by_addr_[0]->Finished(); }
  // True when every unfinished list that counts is in error: the address-0
  // list with WholeNet, else the addressed lists (or all when none).
  bool AllUnfinishedInError() const;

 private:
  friend class TQMCmdList;
  void ItemChanged(const TQMCmdList& item);

  TSysCmdList* owner_;
  uint16_t net_addr_;
  bool whole_net_ = false;
  bool delayed_ = false;
  bool has_errors_ = false;
  bool any_failed_ = false;
  bool finished_ = false;
  bool err_pending_ = false;
  std::vector<std::unique_ptr<TQMCmdList>> items_;
  std::array<TQMCmdList*, kMaxCmdListQMAddr + 1> by_addr_{};
  uint64_t listed_ = 0, finished_set_ = 0, failed_set_ = 0, in_error_set_ = 0;
};

// ---------------------------------------------------------------- series

// The change records a series' commands are generated from; owned by the
// series, defined by the incremental-update code.
class SeriesChangeRecords {
 public:
  virtual ~SeriesChangeRecords() = default;
};

class TSysCmdList {
 public:
  TSysCmdList(TSysCmdLists& owner, int32_t id, bool is_init, int32_t pc_id, uint64_t sequence);
  TSysCmdList(const TSysCmdList&) = delete;
  TSysCmdList& operator=(const TSysCmdList&) = delete;
  ~TSysCmdList();

  int32_t CmdListID() const { return id_; }
  int32_t PCCmdListID() const { return pc_id_; }
  bool IsInit() const { return is_init_; }
  // Creation order; never reused, so "earlier" survives identifier wrap.
  uint64_t Sequence() const { return sequence_; }
  TSysCmdLists& Owner() const { return *owner_; }

  std::unique_ptr<SeriesChangeRecords>& DiffPersCmds() { return diff_pers_cmds_; }

  bool HasErrors() const { return has_errors_; }
  bool AnyFailed() const { return any_failed_; }
  bool AllFinished() const { return all_finished_; }
  bool ErrPending() const { return err_pending_; }
  CmdListStates State() const { return state_; }
  bool StateChanged() const { return state_changed_; }
  void ClearStateChanged() { state_changed_ = false; }

  // Groups: a change split into several series. The leader (the last
  // series) lists the members, itself included.
  bool InGroup() const { return leader_ != nullptr; }
  TSysCmdList* GroupLeader() const { return leader_; }
  const std::vector<TSysCmdList*>& GroupMembers() const { return members_; }

  // The series' list for the network, created on demand.
  TQNCmdList* _AddWithNumber(uint16_t net_addr);
  TQNCmdList* GetItemByQNAddr(uint16_t net_addr) const;
  TQNCmdList* GetItems(size_t index) const;
  size_t Count() const { return items_.size(); }
  std::span<const std::unique_ptr<TQNCmdList>> Items() const { return items_; }
  TQMCmdList* GetQMCmdList(uint16_t net_addr, int qm_addr) const;

  // Recomputes the flags and State; sets StateChanged when State changed.
  void RefreshStatus();

  // When a finished state of this series was first reported to the host.
  std::optional<Millis> FinalReportedAt() const { return final_reported_at_; }
  void SetFinalReportedAt(Millis at) {
    if (!final_reported_at_) final_reported_at_ = at;
  }

 private:
  friend class TSysCmdLists;
  friend class TQNCmdList;
  void DelayedChanged(bool delayed);

  TSysCmdLists* owner_;
  int32_t id_;
  int32_t pc_id_;
  bool is_init_;
  uint64_t sequence_;
  std::unique_ptr<SeriesChangeRecords> diff_pers_cmds_;
  bool has_errors_ = false;
  bool any_failed_ = false;
  bool all_finished_ = false;
  bool err_pending_ = false;
  CmdListStates state_ = cmdlist_NotStarted;
  bool state_changed_ = false;
  TSysCmdList* leader_ = nullptr;
  std::vector<TSysCmdList*> members_;
  std::optional<Millis> final_reported_at_;
  std::vector<std::unique_ptr<TQNCmdList>> items_;
  std::unordered_map<uint16_t, TQNCmdList*> by_net_;
  int delayed_lists_ = 0;
};

// ---------------------------------------------------------------- all series

// Time and lifetime used while the lists change.
struct CmdListClock {
  Millis now = 0;
  int32_t lifetime_minutes = 5760;
};

class TSysCmdLists {
 public:
  // Network lists of one network, keyed by the Sequence of their series.
  using NetworkIndex = std::map<uint64_t, TQNCmdList*>;

  TSysCmdLists() = default;
  TSysCmdLists(const TSysCmdLists&) = delete;
  TSysCmdLists& operator=(const TSysCmdLists&) = delete;
  ~TSysCmdLists();

  void SetClock(const CmdListClock& clock) { clock_ = clock; }
  const CmdListClock& Clock() const { return clock_; }

  // Appends a new series; null, with a log line, when the identifier is
  // taken by a live series or is not positive.
  TSysCmdList* _AddWithNumber(int32_t id, bool is_init, int32_t pc_id);
  // The update series with that identifier (initialization series ignored).
  TSysCmdList* GetItemByCmdListID(int32_t id) const;
  TSysCmdList* GetInitItemByCmdListID(int32_t id) const;
  TSysCmdList* GetItems(size_t index) const;
  size_t Count() const { return series_.size(); }
  // True when a live series (of either kind) has the identifier.
  bool IdInUse(int32_t id) const { return by_id_.count(id) || init_by_id_.count(id); }

  // The given devices that have no unfinished or failed list in any series
  // of the network; none when a whole-network list there is unfinished.
  uint64_t PendingDevices(uint16_t net_addr, uint64_t devices) const;
  // True when a series placed before series `id` has, on the network, an
  // unfinished list of the controller (or of the whole network) and that
  // network list is not finished.
  bool EarlierPending(uint16_t net_addr, int qm_addr, int32_t id) const;
  // Devices with an unfinished list in a series placed before `series` on
  // the network; kWholeNetMask when such a whole-network list is unfinished.
  uint64_t EarlierPendingDevices(uint16_t net_addr, const TSysCmdList& series) const;
  bool AnyDelayed() const { return !delayed_.empty(); }
  TSysCmdList* FirstDelayed() const {
    return delayed_.empty() ? nullptr : delayed_.begin()->second;
  }

  // The network lists on one network in series order (null when none).
  const NetworkIndex* ListsOfNetwork(uint16_t net_addr) const;
  // Network addresses (OPS flag included) that have lists.
  std::vector<uint16_t> Networks() const;
  // Number of series currently in cmdlist_SuspendErr.
  size_t SuspendErrCount() const { return suspend_err_count_; }

  // Forms a group; the last member leads. Members must not be in a group.
  void FormGroup(std::span<TSysCmdList* const> members);
  // Members lose InGroup.
  void DissolveGroup(TSysCmdList& leader);

  // Deletes the series for which `doomed` is true, from the last to the
  // first, and returns how many went. A deleted member leaves its group; a
  // deleted leader dissolves it.
  size_t DeleteIf(const std::function<bool(const TSysCmdList&)>& doomed);

 private:
  friend class TSysCmdList;
  void NetworkListAdded(TQNCmdList& list);
  void DelayedChanged(TSysCmdList& series, bool any_delayed);
  void StateChanged(CmdListStates from, CmdListStates to);
  void Unlink(TSysCmdList& series);

  CmdListClock clock_;
  uint64_t next_sequence_ = 1;
  std::vector<std::unique_ptr<TSysCmdList>> series_;
  std::unordered_map<int32_t, TSysCmdList*> by_id_;
  std::unordered_map<int32_t, TSysCmdList*> init_by_id_;
  std::unordered_map<uint16_t, NetworkIndex> by_network_;
  std::map<uint64_t, TSysCmdList*> delayed_;
  size_t suspend_err_count_ = 0;
};

// ---------------------------------------------------------------- link events

// What a link reports when it has worked through one list.
struct TCmdListEvent {
  uint16_t QMNetAddr = 0;  // with kQNOpsListFlag for a network controller's OPS list
  uint8_t QMAddr = 0;      // 0: the whole network
  int32_t CmdListID = 0;
  uint64_t ErrDevices = 0;  // controllers the commands did not reach
  int32_t ErrCount = 0;
  uint8_t InitOptions = 0;  // bits 0 ... 2: parts of an initialization; none: an update list
  bool Aborted = false;
  bool DeviceError = false;  // a controller went into error while lists were pending
  uint64_t OKDevices = 0;    // controllers that took the commands

  bool IsUpdateList() const { return (InitOptions & 0x07) == 0; }
};

// Identifiers of series: 1 ... 0x7FFFFFFE, then 1 again.
class CmdListIdCounter {
 public:
  static constexpr int32_t kLast = 0x7FFFFFFE;
  explicit CmdListIdCounter(int32_t first = 1) : next_(first >= 1 && first <= kLast ? first : 1) {}
  int32_t Next() {
    const int32_t id = next_;
    next_ = id >= kLast ? 1 : id + 1;
    return id;
  }

 private:
  int32_t next_;
};

}  // namespace kavrin
