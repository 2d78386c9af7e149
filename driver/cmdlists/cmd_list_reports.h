#pragma once
// Reports of series states to the host (OnNewCmdListStatus) and their lines
// in "tarvoCmdListResults.log". The bookkeeping collects reports under its
// lock and hands them out; the driver object delivers them with no lock
// held.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cmdlists/cmd_lists.h"
#include "tarvo/platform/clock.h"

#include "driver/base/diagnostics.h"

namespace kavrin {

// Time and settings one bookkeeping pass works with.
struct CmdListContext {
  Millis now = 0;
  int32_t lifetime_minutes = 5760;  // "ChangesLifeTime"
  bool finished_err_as_ok = false;  // "DeleteChangesFinishedErr"
  int32_t srv_id = 0;               // for the log paths

  CmdListClock clock() const { return {now, lifetime_minutes}; }
  Millis lifetime() const { return Millis{lifetime_minutes} * 60 * 1000; }
};

struct CmdListReport {
  int32_t pc_cmd_list_id = 0;  // the host's identifier
  int32_t cmd_list_id = 0;     // the series (for a group: its leader)
  int16_t state = 0;           // as told to the host
  bool is_group = false;

  friend bool operator==(const CmdListReport&, const CmdListReport&) = default;
};
using CmdListReports = std::vector<CmdListReport>;

// The state text of the results log; "??????" for a state without one.
std::string_view CmdListStateText(int state);
// "PCCmdListID = %d, CmdListID = %d - <state text> (SizeOf = %d)", with the
// group prefix for a group report.
std::string CmdListResultText(const CmdListReport& report, uint64_t queued_bytes);

// Refreshes the series and, when its state changed, clears StateChanged and
// appends its report (and, for a group member, the group's report) to `out`.
// Initialization series are refreshed but never reported. Call with the
// command-list lock held. Returns true when it reported.
bool DoCmdListEvent(TSysCmdList& series, const CmdListContext& ctx, CmdListReports& out);
// The state a group reports (CheckGroupSysCmdListStatus), before mapping.
CmdListStates GroupState(const TSysCmdList& leader);

// Tells the host one series' state (OnNewCmdListStatus); throws when the host
// fails the call.
using CmdListStatusReporter = std::function<void(int32_t pc_cmd_list_id, int16_t state)>;

// Writes each report to the results log and hands it to the host. Call with
// no lock held; `report` may be empty (nobody to tell). A failing report is
// logged and does not keep the others from the host.
void DeliverCmdListReports(std::span<const CmdListReport> reports,
                           const CmdListStatusReporter& report, int32_t srv_id,
                           uint64_t queued_bytes);

}  // namespace kavrin
