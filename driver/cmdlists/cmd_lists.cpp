/*
 * Keeps the tree of command lists: a collection of series, each holding per-network lists that
 * hold per-controller lists. A controller list's changes flow up through ItemChanged into bitsets
 * on its network list (listed, finished, failed, in error), and RefreshStatus reads those sets to
 * derive the network's state and then the series' state. The collection indexes series by
 * identifier (initialization series apart), by network ordered by creation sequence, and by having
 * delayed lists, and counts series in cmdlist_SuspendErr; Unlink and DeleteIf keep these in step
 * when series go. Most lookups and adds log an exception and return null instead of throwing.
 */
#include "driver/cmdlists/cmd_lists.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "driver/base/diagnostics.h"

namespace kavrin {
namespace {

void LogFailure(const char* where, const std::exception& e) {
  SendEvent(kLibrarySource, std::string(where) + ": " + e.what(), EventType::Debug);
}

void CheckQMAddr(int qm_addr) {
  if (qm_addr < 0 || qm_addr > kMaxCmdListQMAddr)
    throw std::out_of_range("controller address " + std::to_string(qm_addr) + " out of range");
}

// Finished as computed from the live sets, without waiting for a refresh.
bool LiveFinished(const TQNCmdList& list) {
  // With addressed lists the bitsets decide; with none, the whole-network list alone does.
  if (list.ListedDevices() != 0) return list.UnfinishedDevices() == 0;
  return !list.WholeNetListUnfinished();
}

}  // namespace

// Address 0 stands for the whole network; addresses 1 to kMaxCmdListQMAddr map to bit a − 1, e.g.
// address 3 gives 0b100; any other address gives an empty mask.
uint64_t CmdListDeviceMask(int qm_addr) {
  if (qm_addr == 0) return kWholeNetMask;
  if (qm_addr < 0 || qm_addr > kMaxCmdListQMAddr) return 0;
  return uint64_t{1} << (qm_addr - 1);
}

// ---------------------------------------------------------------- TQMCmdList

TQMCmdList::TQMCmdList(TQNCmdList& owner, uint8_t qm_addr, Millis finish_dt)
    : owner_(&owner), qm_addr_(qm_addr), finish_dt_(finish_dt) {}

uint16_t TQMCmdList::QMNetAddr() const { return owner_->QMNetAddr(); }
int32_t TQMCmdList::CmdListID() const { return owner_->Owner().CmdListID(); }

void TQMCmdList::Changed() { owner_->ItemChanged(*this); }

// Every setter ends in Changed, so the owner's bitsets always mirror this list's flags.
void TQMCmdList::SetFinished(bool finished) {
  finished_ = finished;
  if (finished) commands_.Clear();
  Changed();
}

void TQMCmdList::SetInError(bool in_error) {
  // The error count grows only on a transition into error and stops at the int32 maximum instead
  // of wrapping.
  if (in_error && !in_error_ && err_count_ < std::numeric_limits<int32_t>::max()) ++err_count_;
  in_error_ = in_error;
  Changed();
}

void TQMCmdList::SetFailed(bool failed) {
  failed_ = failed;
  Changed();
}

// Unlike FinishOK, the error flag is left as it is, so a failed list can stay in the owner's
// in-error set.
void TQMCmdList::FinishFailed() {
  failed_ = true;
  finished_ = true;
  commands_.Clear();
  Changed();
}

void TQMCmdList::FinishOK() {
  in_error_ = false;
  failed_ = false;
  finished_ = true;
  commands_.Clear();
  Changed();
}

// Minutes become milliseconds, e.g. 5760 minutes adds 345,600,000 ms to `now`. An overflowing sum
// is logged and the fallback lifetime used instead; if that overflows too, the largest time is
// returned.
Millis TQMCmdList::GetFinishDT(Millis now, int32_t lifetime_minutes) {
  try {
    const Millis lifetime = Millis{lifetime_minutes} * 60 * 1000;
    Millis at;
    if (__builtin_add_overflow(now, lifetime, &at))
      throw std::overflow_error("finish time out of range");
    return at;
  } catch (const std::exception& e) {
    LogFailure("TQMCmdList.GetFinishDT", e);
    Millis at;
    if (__builtin_add_overflow(now, kFallbackLifetime, &at))
      return std::numeric_limits<Millis>::max();
    return at;
  }
}

// ---------------------------------------------------------------- TQNCmdList

TQNCmdList::TQNCmdList(TSysCmdList& owner, uint16_t net_addr)
    : owner_(&owner), net_addr_(net_addr) {}

// Only real transitions reach the series, which keeps its delayed-list counter balanced.
void TQNCmdList::SetDelayed(bool delayed) {
  if (delayed == delayed_) return;
  delayed_ = delayed;
  owner_->DelayedChanged(delayed);
}

// A controller list is unique per address: adding it again returns the existing one. Adding
// address 0 marks the network list as whole-network, and ItemChanged enters a new addressed list
// into the bitsets at once.
TQMCmdList* TQNCmdList::_AddWithNumber(int qm_addr) {
  try {
    CheckQMAddr(qm_addr);
    if (TQMCmdList* existing = by_addr_[qm_addr]) return existing;
    const CmdListClock& clock = owner_->Owner().Clock();
    auto item =
        std::make_unique<TQMCmdList>(*this, static_cast<uint8_t>(qm_addr),
                                     TQMCmdList::GetFinishDT(clock.now, clock.lifetime_minutes));
    TQMCmdList* raw = item.get();
    items_.push_back(std::move(item));
    by_addr_[qm_addr] = raw;
    if (qm_addr == 0) whole_net_ = true;
    ItemChanged(*raw);
    return raw;
  } catch (const std::exception& e) {
    LogFailure("TQNCmdList._AddWithNumber", e);
    return nullptr;
  }
}

TQMCmdList* TQNCmdList::GetItemByQMAddr(int qm_addr) const {
  try {
    CheckQMAddr(qm_addr);
    return by_addr_[qm_addr];
  } catch (const std::exception& e) {
    LogFailure("TQNCmdList.GetItemByQMAddr", e);
    return nullptr;
  }
}

TQMCmdList* TQNCmdList::GetItems(size_t index) const {
  try {
    return items_.at(index).get();
  } catch (const std::exception& e) {
    LogFailure("TQNCmdList.GetItems", e);
    return nullptr;
  }
}

void TQNCmdList::ItemChanged(const TQMCmdList& item) {
  if (item.QMAddr() == 0) return;  // the sets cover the addressed lists
  const uint64_t bit = item.DevMask();
  // Sets or clears the controller's single bit; the listed bit is only ever set, so a controller
  // stays listed for the life of the network list.
  auto put = [bit](uint64_t& set, bool on) { set = on ? (set | bit) : (set & ~bit); };
  put(listed_, true);
  put(finished_set_, item.Finished());
  put(failed_set_, item.Failed());
  put(in_error_set_, item.InError());
}

// With a whole-network list its address-0 list decides alone. Otherwise, with addressed lists,
// every unfinished controller must be in error: unfinished 0b101 with 0b001 in error gives false.
// With no list at all the answer is true.
bool TQNCmdList::AllUnfinishedInError() const {
  const TQMCmdList* zero = by_addr_[0];
  if (whole_net_ && zero) return zero->Finished() || zero->InError();
  if (listed_ != 0) return (UnfinishedDevices() & ~in_error_set_) == 0;
  return !zero || zero->Finished() || zero->InError();
}

// With addressed lists the bitsets decide; with only an address-0 list its flags do; with no list
// at all the network counts as finished.
void TQNCmdList::RefreshStatus() {
  bool finished, any_error, any_failed;
  if (listed_ != 0) {
    finished = UnfinishedDevices() == 0;
    any_error = in_error_set_ != 0;
    any_failed = failed_set_ != 0;
  } else {
    const TQMCmdList* zero = by_addr_[0];
    finished = !zero || zero->Finished();
    any_error = zero && zero->InError();
    any_failed = zero && zero->Failed();
  }
  // Pending means some controller is in error yet neither failed nor finished, i.e. still waiting
  // to be sent again.
  err_pending_ = (in_error_set_ & ~failed_set_ & ~finished_set_) != 0;
  SetFinished(finished);
  // Errors count only while the network is unfinished.
  has_errors_ = any_error && !finished;
  any_failed_ = any_failed;
}

// Finishing cascades down: each unfinished controller list is marked finished and drops its
// commands, and each of those calls back into ItemChanged to update this list's sets.
void TQNCmdList::SetFinished(bool finished) {
  finished_ = finished;
  if (!finished) return;
  for (auto& item : items_)
    if (!item->Finished()) item->SetFinished(true);
}

// ---------------------------------------------------------------- TSysCmdList

TSysCmdList::TSysCmdList(TSysCmdLists& owner, int32_t id, bool is_init, int32_t pc_id,
                         uint64_t sequence)
    : owner_(&owner), id_(id), pc_id_(pc_id), is_init_(is_init), sequence_(sequence) {}

TSysCmdList::~TSysCmdList() = default;

// A second add for the same network returns the existing list; a new one is entered in the
// collection's per-network index under this series' sequence.
TQNCmdList* TSysCmdList::_AddWithNumber(uint16_t net_addr) {
  try {
    if (TQNCmdList* existing = GetItemByQNAddr(net_addr)) return existing;
    auto list = std::make_unique<TQNCmdList>(*this, net_addr);
    TQNCmdList* raw = list.get();
    by_net_.emplace(net_addr, raw);
    items_.push_back(std::move(list));
    owner_->NetworkListAdded(*raw);
    return raw;
  } catch (const std::exception& e) {
    LogFailure("TSysCmdList._AddWithNumber", e);
    return nullptr;
  }
}

TQNCmdList* TSysCmdList::GetItemByQNAddr(uint16_t net_addr) const {
  const auto it = by_net_.find(net_addr);
  return it == by_net_.end() ? nullptr : it->second;
}

TQNCmdList* TSysCmdList::GetItems(size_t index) const {
  try {
    return items_.at(index).get();
  } catch (const std::exception& e) {
    LogFailure("TSysCmdList.GetItems", e);
    return nullptr;
  }
}

TQMCmdList* TSysCmdList::GetQMCmdList(uint16_t net_addr, int qm_addr) const {
  const TQNCmdList* net = GetItemByQNAddr(net_addr);
  return net ? net->GetItemByQMAddr(qm_addr) : nullptr;
}

// The collection hears only when the count of delayed network lists crosses between zero and
// non-zero.
void TSysCmdList::DelayedChanged(bool delayed) {
  const bool before = delayed_lists_ > 0;
  delayed_lists_ += delayed ? 1 : -1;
  const bool after = delayed_lists_ > 0;
  if (before != after) owner_->DelayedChanged(*this, after);
}

// A series without network lists comes out finished successfully. Otherwise it is finished when
// every network is; suspended when errors remain, every unfinished list waits in error and no
// error is still pending; started in all other cases, each with its error variant when any list
// failed.
void TSysCmdList::RefreshStatus() {
  try {
    bool has_errors = false, any_failed = false, all_finished = true, pending = false;
    bool all_unfinished_in_error = true;
    for (auto& net : items_) {
      net->RefreshStatus();
      has_errors = has_errors || net->HasErrors();
      any_failed = any_failed || net->AnyFailed();
      all_finished = all_finished && net->Finished();
      pending = pending || net->ErrPending();
      all_unfinished_in_error = all_unfinished_in_error && net->AllUnfinishedInError();
    }
    if (all_finished) has_errors = false;
    has_errors_ = has_errors;
    any_failed_ = any_failed;
    all_finished_ = all_finished;
    err_pending_ = pending;

    CmdListStates state;
    if (all_finished)
      state = any_failed ? cmdlist_FinishedErr : cmdlist_FinishedOK;
    else if (has_errors && all_unfinished_in_error && !pending)
      state = any_failed ? cmdlist_SuspendErr : cmdlist_Suspended;
    else
      state = any_failed ? cmdlist_StartedErr : cmdlist_Started;
    // Only a real transition updates the collection's cmdlist_SuspendErr count and sets the flag
    // DoCmdListEvent consumes.
    if (state != state_) {
      owner_->StateChanged(state_, state);
      state_ = state;
      state_changed_ = true;
    }
  } catch (const std::exception& e) {
    LogFailure("TSysCmdList.RefreshStatus", e);
  }
}

// ---------------------------------------------------------------- TSysCmdLists

TSysCmdLists::~TSysCmdLists() = default;

// The identifier must be positive and not held by a live series. Each series gets the next
// sequence number, which orders it in the network and delayed indexes; initialization series go
// into their own identifier map, so GetItemByCmdListID never finds them.
TSysCmdList* TSysCmdLists::_AddWithNumber(int32_t id, bool is_init, int32_t pc_id) {
  try {
    if (id <= 0) throw std::invalid_argument("identifier " + std::to_string(id) + " invalid");
    if (IdInUse(id)) throw std::invalid_argument("identifier " + std::to_string(id) + " in use");
    auto series = std::make_unique<TSysCmdList>(*this, id, is_init, pc_id, next_sequence_++);
    TSysCmdList* raw = series.get();
    series_.push_back(std::move(series));
    (is_init ? init_by_id_ : by_id_).emplace(id, raw);
    return raw;
  } catch (const std::exception& e) {
    LogFailure("TSysCmdLists._AddWithNumber", e);
    return nullptr;
  }
}

TSysCmdList* TSysCmdLists::GetItemByCmdListID(int32_t id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

TSysCmdList* TSysCmdLists::GetInitItemByCmdListID(int32_t id) const {
  const auto it = init_by_id_.find(id);
  return it == init_by_id_.end() ? nullptr : it->second;
}

TSysCmdList* TSysCmdLists::GetItems(size_t index) const {
  try {
    return series_.at(index).get();
  } catch (const std::exception& e) {
    LogFailure("TSysCmdLists.GetItems", e);
    return nullptr;
  }
}

const TSysCmdLists::NetworkIndex* TSysCmdLists::ListsOfNetwork(uint16_t net_addr) const {
  const auto it = by_network_.find(net_addr);
  return it == by_network_.end() ? nullptr : &it->second;
}

// Returned in ascending order whatever the index's own order.
std::vector<uint16_t> TSysCmdLists::Networks() const {
  std::vector<uint16_t> nets;
  nets.reserve(by_network_.size());
  for (const auto& [net, index] : by_network_) nets.push_back(net);
  std::sort(nets.begin(), nets.end());
  return nets;
}

// Keeps those of `devices` that no series has unfinished or failed on the network, e.g. 0b111 with
// 0b010 unfinished in one series and 0b100 failed in another gives 0b001. An unfinished
// whole-network list anywhere gives 0; a network without lists returns `devices` unchanged.
uint64_t TSysCmdLists::PendingDevices(uint16_t net_addr, uint64_t devices) const {
  const NetworkIndex* index = ListsOfNetwork(net_addr);
  if (!index) return devices;
  for (const auto& [seq, net] : *index) {
    if (net->WholeNetListUnfinished()) return 0;
    devices &= ~(net->UnfinishedDevices() | net->FailedDevices());
  }
  return devices;
}

// Only series created earlier (lower sequence) are checked, reading the live sets since statuses
// may not be refreshed yet. Address 0 gives mask 0, so then only an unfinished whole-network list
// counts. An unknown identifier or network gives false.
bool TSysCmdLists::EarlierPending(uint16_t net_addr, int qm_addr, int32_t id) const {
  const TSysCmdList* series = GetItemByCmdListID(id);
  const NetworkIndex* index = ListsOfNetwork(net_addr);
  if (!series || !index) return false;
  const uint64_t mask = qm_addr > 0 ? CmdListDeviceMask(qm_addr) : 0;
  const auto end = index->lower_bound(series->Sequence());
  for (auto it = index->begin(); it != end; ++it) {
    const TQNCmdList& net = *it->second;
    if (LiveFinished(net)) continue;
    if (net.WholeNetListUnfinished() || (net.UnfinishedDevices() & mask) != 0) return true;
  }
  return false;
}

// Same scan, returning the union of unfinished controllers; any earlier unfinished whole-network
// list returns kWholeNetMask at once.
uint64_t TSysCmdLists::EarlierPendingDevices(uint16_t net_addr, const TSysCmdList& series) const {
  const NetworkIndex* index = ListsOfNetwork(net_addr);
  if (!index) return 0;
  uint64_t devices = 0;
  const auto end = index->lower_bound(series.Sequence());
  for (auto it = index->begin(); it != end; ++it) {
    const TQNCmdList& net = *it->second;
    if (LiveFinished(net)) continue;
    if (net.WholeNetListUnfinished()) return kWholeNetMask;
    devices |= net.UnfinishedDevices();
  }
  return devices;
}

// The last member leads. A member already in a group throws before any pointer changes, so a
// failed call leaves every group as it was.
void TSysCmdLists::FormGroup(std::span<TSysCmdList* const> members) {
  if (members.empty()) return;
  for (TSysCmdList* m : members)
    if (m->InGroup()) throw std::logic_error("series already in a group");
  TSysCmdList* leader = members.back();
  for (TSysCmdList* m : members) m->leader_ = leader;
  leader->members_.assign(members.begin(), members.end());
}

void TSysCmdLists::DissolveGroup(TSysCmdList& leader) {
  for (TSysCmdList* m : leader.members_) m->leader_ = nullptr;
  leader.members_.clear();
}

void TSysCmdLists::NetworkListAdded(TQNCmdList& list) {
  by_network_[list.QMNetAddr()].emplace(list.Owner().Sequence(), &list);
}

void TSysCmdLists::DelayedChanged(TSysCmdList& series, bool any_delayed) {
  if (any_delayed)
    delayed_.emplace(series.Sequence(), &series);
  else
    delayed_.erase(series.Sequence());
}

void TSysCmdLists::StateChanged(CmdListStates from, CmdListStates to) {
  if (from == cmdlist_SuspendErr) --suspend_err_count_;
  if (to == cmdlist_SuspendErr) ++suspend_err_count_;
}

// Removing a leader dissolves its whole group; removing a member takes it only out of its leader's
// list. Network entries left empty are erased, so ListsOfNetwork returns null for them and
// Networks omits them, and the cmdlist_SuspendErr count is lowered to match StateChanged.
void TSysCmdLists::Unlink(TSysCmdList& series) {
  if (TSysCmdList* leader = series.leader_) {
    if (leader == &series) {
      DissolveGroup(series);
    } else {
      auto& m = leader->members_;
      m.erase(std::remove(m.begin(), m.end(), &series), m.end());
      series.leader_ = nullptr;
    }
  }
  (series.is_init_ ? init_by_id_ : by_id_).erase(series.id_);
  for (auto& net : series.items_) {
    auto it = by_network_.find(net->QMNetAddr());
    if (it == by_network_.end()) continue;
    it->second.erase(series.sequence_);
    if (it->second.empty()) by_network_.erase(it);
  }
  delayed_.erase(series.sequence_);
  if (series.state_ == cmdlist_SuspendErr) --suspend_err_count_;
}

// Two passes: all doomed series are first unlinked from every index and group while every series
// still exists, then the owning vector is compacted in order, which destroys them. Unlinking a
// leader clears its members' pointers, so destroying any series before all unlinks were done would
// leave those pointers dangling.
size_t TSysCmdLists::DeleteIf(const std::function<bool(const TSysCmdList&)>& doomed) {
  std::vector<bool> gone(series_.size(), false);
  size_t count = 0;
  for (size_t i = series_.size(); i-- > 0;) {
    if (!doomed(*series_[i])) continue;
    Unlink(*series_[i]);
    gone[i] = true;
    ++count;
  }
  if (count == 0) return 0;
  size_t kept = 0;
  for (size_t i = 0; i < series_.size(); ++i)
    if (!gone[i]) series_[kept++] = std::move(series_[i]);
  series_.resize(kept);
  return count;
}

}  // namespace kavrin
