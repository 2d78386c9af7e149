#pragma once
// The steps of the housekeeping thread, installed by the subsystems that own
// them and run by the driver object.

#include <functional>

namespace kavrin {

// The housekeeping steps run on every pass of the housekeeping thread, in
// this order. Each subsystem installs the steps it owns; an empty step is
// skipped. `pass` runs 0 ... 499 and wraps.
struct HousekeepingSteps {
  std::function<void()> start_pending_cmd_lists;
  std::function<void()> release_offline_cmd_lists;
  std::function<void()> delete_unused_cmd_lists;
  std::function<void()> process_qn_events;
  std::function<void()> process_cmd_list_events;
  std::function<void()> check_init_err_status;     // when pass % 10 == 0
  std::function<void()> report_unfinished_series;  // when pass == 0
  std::function<void()> release_stuck_cmd_lists;   // when pass == 250
  std::function<void()> deferred_work;             // when the deferred flag is set
  std::function<void()> check_delayed_cmd_lists;
  std::function<void(int pass)> after_pass;  // observers (tests, counters)
};

}  // namespace kavrin
