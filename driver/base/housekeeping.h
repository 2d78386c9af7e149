#pragma once
// The steps of the housekeeping thread, installed by the subsystems that own
// them and run by the driver object, and the plan of its passes.
//
// Passes are numbered 0 ... 499 (then 0 again) and come every interval, but
// the thread sleeps through those where no step has work: the counter still
// advances as if each had run, so a step bound to certain passes runs at
// them and no others. New work wakes the thread; the pass it then runs is
// never earlier than one interval after the previous one.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kavrin {

inline constexpr int kHousekeepingPasses = 500;

// One step: what it does, and whether it has anything to do now.
struct HousekeepingStep {
  HousekeepingStep() = default;
  // A step with work whenever it is installed.
  template <class Run>
  requires std::invocable<Run&> &&
      (!std::same_as<std::remove_cvref_t<Run>, HousekeepingStep>)HousekeepingStep(Run run)
      : run(std::move(run)) {}
  HousekeepingStep(std::function<void()> run, std::function<bool()> has_work)
      : run(std::move(run)), has_work(std::move(has_work)) {}

  std::function<void()> run;
  // Empty: always. Called on the housekeeping thread before each pass, after
  // each wake-up and just before the step would run.
  std::function<bool()> has_work;

  explicit operator bool() const { return static_cast<bool>(run); }
  bool Pending() const { return run && (!has_work || has_work()); }
};

// The housekeeping steps run on a pass in this order; an empty step or one
// without work is skipped.
struct HousekeepingSteps {
  HousekeepingStep start_pending_cmd_lists;
  HousekeepingStep release_offline_cmd_lists;
  HousekeepingStep delete_unused_cmd_lists;
  HousekeepingStep process_qn_events;
  HousekeepingStep process_cmd_list_events;
  HousekeepingStep check_init_err_status;     // when pass % 10 == 0
  HousekeepingStep report_unfinished_series;  // when pass == 0
  HousekeepingStep release_stuck_cmd_lists;   // when pass == 250
  HousekeepingStep deferred_work;             // when the deferred flag is set
  HousekeepingStep check_delayed_cmd_lists;
  // Observes every pass (tests, counters): while installed, none is skipped.
  std::function<void(int pass)> after_pass;
};

// Which steps have work: those of every pass together, and each step bound
// to certain passes on its own.
struct HousekeepingWork {
  bool every_pass = false;
  bool check_init_err_status = false;
  bool report_unfinished_series = false;
  bool release_stuck_cmd_lists = false;
  bool operator==(const HousekeepingWork&) const = default;
};

// What the steps (and the deferred flag) say now.
HousekeepingWork PendingWork(const HousekeepingSteps& steps, bool deferred_work);

// The pass counter against time, in milliseconds; sans-I/O.
class HousekeepingPlan {
 public:
  using Millis = std::int64_t;

  // Pass 0 is due at `start`, the next ones every `interval` (0: each at
  // once after the one before).
  HousekeepingPlan(Millis interval, Millis start)
      : interval_(interval), pass_time_(start - interval) {}

  // When the next pass with work is due; empty when none has any.
  std::optional<Millis> NextDue(const HousekeepingWork& work) const;
  // Begins the pass due at `now` (not before NextDue) and returns its
  // number: the counter advances by the intervals gone by since the last
  // pass, but not beyond a pass that a step with work is bound to.
  int Begin(Millis now, const HousekeepingWork& work);
  // The last pass begun (499 before the first).
  int pass() const { return pass_; }

 private:
  // Passes from the last one to the next with work; 0: none.
  Millis PassesToWork(const HousekeepingWork& work) const;
  // The same counting only the steps bound to certain passes.
  Millis PassesToBoundWork(const HousekeepingWork& work) const;

  Millis interval_;
  int pass_ = kHousekeepingPasses - 1;
  Millis pass_time_;  // when pass_ was due
};

}  // namespace kavrin
