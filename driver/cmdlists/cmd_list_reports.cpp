/*
 * Turns state changes of series into reports for the host and delivers them. DoCmdListEvent runs
 * under the command-list lock: it refreshes a series and, only when its state changed, appends the
 * series' report and, for a group member, the group's combined state from GroupState. AsReported
 * applies the setting that tells a failed finish as a success. DeliverCmdListReports runs later
 * with no lock held, writing each report to the results log and passing it to the host callback.
 */
#include "driver/cmdlists/cmd_list_reports.h"

#include <exception>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"
#include "kavrin/interfaces.h"

namespace kavrin {
namespace {

bool IsFinal(CmdListStates state) {
  return state == cmdlist_FinishedErr || state == cmdlist_FinishedOK;
}

// Only the value told to the host is mapped: the series itself keeps cmdlist_FinishedErr, so its
// own bookkeeping still sees the failure.
int16_t AsReported(CmdListStates state, const CmdListContext& ctx) {
  if (state == cmdlist_FinishedErr && ctx.finished_err_as_ok) state = cmdlist_FinishedOK;
  return static_cast<int16_t>(state);
}

}  // namespace

std::string_view CmdListStateText(int state) {
  switch (state) {
    case cmdlist_Started:
      return "загрузка выполняется";
    case cmdlist_StartedErr:
      return "загрузка выполняется, есть ошибки";
    case cmdlist_Suspended:
      return "загрузка приостановлена";
    case cmdlist_SuspendErr:
      return "загрузка приостановлена, есть ошибки";
    case cmdlist_FinishedErr:
      return "загрузка завершена с ошибками";
    case cmdlist_FinishedOK:
      return "загрузка завершена успешно";
    default:
      return "??????";
  }
}

// The queued byte count is one figure from the caller for the whole delivery, so every line of one
// batch shows the same size.
std::string CmdListResultText(const CmdListReport& report, uint64_t queued_bytes) {
  std::string text = report.is_group ? "(IsGroup)      " : "";
  text += "PCCmdListID = " + std::to_string(report.pc_cmd_list_id) +
          ", CmdListID = " + std::to_string(report.cmd_list_id) + " - ";
  text += CmdListStateText(report.state);
  text += " (SizeOf = " + std::to_string(queued_bytes) + ")";
  return text;
}

// The group finishes only when every member has finished; e.g. three finished members with one
// failed give cmdlist_FinishedErr. Until then the leader's own last state chooses between
// suspended and started, and any failed member picks the error variant.
CmdListStates GroupState(const TSysCmdList& leader) {
  bool all_finished = true, any_failed = false;
  for (const TSysCmdList* member : leader.GroupMembers()) {
    all_finished = all_finished && member->AllFinished();
    any_failed = any_failed || member->AnyFailed();
  }
  if (all_finished) return any_failed ? cmdlist_FinishedErr : cmdlist_FinishedOK;
  const CmdListStates last = leader.State();
  const bool suspended = last == cmdlist_Suspended || last == cmdlist_SuspendErr;
  if (suspended) return any_failed ? cmdlist_SuspendErr : cmdlist_Suspended;
  return any_failed ? cmdlist_StartedErr : cmdlist_Started;
}

bool DoCmdListEvent(TSysCmdList& series, const CmdListContext& ctx, CmdListReports& out) {
  series.RefreshStatus();
  if (!series.StateChanged()) return false;
  // The flag is cleared before the initialization check, so an initialization series does not stay
  // marked as changed.
  series.ClearStateChanged();
  const CmdListStates state = series.State();
  // The final time is stamped for initialization series too, since they return only after this.
  if (IsFinal(state)) series.SetFinalReportedAt(ctx.now);
  // Initialization series are followed through the progress events instead.
  if (series.IsInit()) return false;
  out.push_back({series.PCCmdListID(), series.CmdListID(), AsReported(state, ctx), false});
  // Each member's change also re-reports the leader's combined state, flagged as a group, so the
  // host sees the group move with every member.
  if (const TSysCmdList* leader = series.GroupLeader()) {
    out.push_back(
        {leader->PCCmdListID(), leader->CmdListID(), AsReported(GroupState(*leader), ctx), true});
  }
  return true;
}

void DeliverCmdListReports(std::span<const CmdListReport> reports,
                           const CmdListStatusReporter& report_status, int32_t srv_id,
                           uint64_t queued_bytes) {
  // The log setting is read once, so one batch is logged either fully or not at all.
  const bool log = CurrentSettings().EnableLog;
  for (const CmdListReport& report : reports) {
    // Each report has its own try, so a log write or host call that throws loses only that report.
    try {
      if (log) WriteLog(kCmdListResultsLog, srv_id, CmdListResultText(report, queued_bytes));
      if (report_status) report_status(report.pc_cmd_list_id, report.state);
    } catch (const std::exception& e) {
      // One failing report must not swallow the others.
      SendEvent(kLibrarySource, std::string("TTarvoSCA.DoCmdListEvent: ") + e.what(),
                EventType::Debug);
    }
  }
}

}  // namespace kavrin
