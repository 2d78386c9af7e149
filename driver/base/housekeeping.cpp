/*
 * Folds the installed steps into a HousekeepingWork summary, which HousekeepingPlan uses both to
 * find when the next pass with work is due and to advance the pass counter when one begins. Passes
 * slept through still count, so a step bound to passes 0, 250 or every tenth runs only at those
 * numbers.
 */
#include "driver/base/housekeeping.h"

#include <algorithm>

namespace kavrin {

HousekeepingWork PendingWork(const HousekeepingSteps& s, bool deferred_work) {
  HousekeepingWork w;
  // An installed after_pass counts as work on every pass, so no pass is ever skipped while it is
  // set; deferred_work counts only with the flag.
  w.every_pass = s.start_pending_cmd_lists.Pending() || s.release_offline_cmd_lists.Pending() ||
                 s.delete_unused_cmd_lists.Pending() || s.process_qn_events.Pending() ||
                 s.process_cmd_list_events.Pending() || s.check_delayed_cmd_lists.Pending() ||
                 (deferred_work && s.deferred_work.Pending()) || static_cast<bool>(s.after_pass);
  w.check_init_err_status = s.check_init_err_status.Pending();
  w.report_unfinished_series = s.report_unfinished_series.Pending();
  w.release_stuck_cmd_lists = s.release_stuck_cmd_lists.Pending();
  return w;
}

HousekeepingPlan::Millis HousekeepingPlan::PassesToBoundWork(const HousekeepingWork& w) const {
  // The passes from pass_ to the next one with that number (1 ... 500).
  const auto to = [this](int target) {
    // Example: pass_ 499 and target 0 give ((-499 % 500) + 500) % 500 = 1; a target equal to pass_
    // gives d 0, i.e. a full 500 passes.
    const int d =
        ((target - pass_) % kHousekeepingPasses + kHousekeepingPasses) % kHousekeepingPasses;
    return Millis{d == 0 ? kHousekeepingPasses : d};
  };
  Millis n = 0;
  const auto consider = [&n](Millis k) { n = n == 0 ? k : std::min(n, k); };
  // 500 is a multiple of 10, so the wrap keeps the spacing: pass_ 499 gives 1, landing on pass 0.
  if (w.check_init_err_status) consider(10 - pass_ % 10);
  if (w.report_unfinished_series) consider(to(0));
  if (w.release_stuck_cmd_lists) consider(to(250));
  return n;
}

HousekeepingPlan::Millis HousekeepingPlan::PassesToWork(const HousekeepingWork& w) const {
  return w.every_pass ? 1 : PassesToBoundWork(w);
}

std::optional<HousekeepingPlan::Millis> HousekeepingPlan::NextDue(
    const HousekeepingWork& work) const {
  const Millis n = PassesToWork(work);
  if (n == 0) return std::nullopt;
  return pass_time_ + n * interval_;
}

int HousekeepingPlan::Begin(Millis now, const HousekeepingWork& work) {
  // Example: pass_time_ 1000, interval 100, now 1350 gives n 3; with pass_ 8 and
  // check_init_err_status pending the bound 2 caps n, so the pass begun is 10.
  Millis n = interval_ > 0 ? std::max<Millis>(1, (now - pass_time_) / interval_) : 1;
  // A late thread still runs the pass a step with work is bound to.
  if (const Millis bound = PassesToBoundWork(work); bound != 0) n = std::min(n, bound);
  pass_ = static_cast<int>((pass_ + n) % kHousekeepingPasses);
  // Whole intervals keep passes on the grid; when n was capped pass_time_ stays behind now, so the
  // next NextDue is already due.
  pass_time_ += n * interval_;
  return pass_;
}

}  // namespace kavrin
