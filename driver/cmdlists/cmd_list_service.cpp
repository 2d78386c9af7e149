/*
 * Builds the context each bookkeeping pass runs with and wires the passes into the housekeeping
 * steps. Each step pairs an action with a predicate telling whether it has work; the action does
 * nothing unless connected, then reads a fresh context (clock, settings, server id) and hands
 * non-empty reports to the deliver callback. The wake callback becomes the bookkeeper's work
 * notifier, so posted events and transactions rouse the loop.
 */
#include "driver/cmdlists/cmd_list_service.h"

#include <utility>

#include "driver/base/housekeeping.h"
#include "driver/base/settings.h"

namespace kavrin {

CmdListContext CmdListService::Context(int32_t srv_id) const {
  // A null stored clock falls back to the steady clock; the settings are read anew on each call,
  // so a changed lifetime applies from the next pass.
  const tarvo::platform::Clock* clock = clock_.load();
  if (!clock) clock = &tarvo::platform::SteadyClock::Instance();
  const DriverSettings s = CurrentSettings();
  CmdListContext ctx;
  ctx.now = clock->Now();
  ctx.lifetime_minutes = s.ChangesLifeTime;
  ctx.finished_err_as_ok = s.DeleteChangesFinishedErr;
  ctx.srv_id = srv_id;
  return ctx;
}

void CmdListService::InstallSteps(HousekeepingSteps& steps, Deliver deliver,
                                  std::function<bool()> connected, std::function<int32_t()> srv_id,
                                  std::function<void()> wake) {
  // The notifier is installed before any step is filled in, so no pass can run before it is set.
  book_.SetWorkNotifier(std::move(wake));
  using Pass = CmdListReports (CmdListBookkeeper::*)(const CmdListContext&);
  // Turns a pass given as a member-function pointer into a step action; `connected` and `srv_id`
  // are called on each run, not once here.
  auto step = [=, this](Pass pass) {
    return [=, this] {
      if (!connected()) return;
      const CmdListReports reports = (book_.*pass)(Context(srv_id()));
      if (!reports.empty()) deliver(reports);
    };
  };
  // Passes that scan the series share this predicate, so they run only while at least one series
  // exists.
  const auto any_series = [this] { return book_.SeriesCount() != 0; };
  steps.start_pending_cmd_lists = {step(&CmdListBookkeeper::ReportFinishedWithoutSeries),
                                   [this] { return book_.AnyFinishedWithoutSeries(); }};
  steps.release_offline_cmd_lists = {step(&CmdListBookkeeper::FinishOutOfServiceLists),
                                     [this] { return book_.AnySuspendedInError(); }};
  // DeleteCmdListsNotUsed returns a count rather than reports, so it cannot go through `step`, and
  // its result is dropped.
  steps.delete_unused_cmd_lists = {[=, this] {
                                     if (connected())
                                       book_.DeleteCmdListsNotUsed(Context(srv_id()));
                                   },
                                   any_series};
  steps.process_cmd_list_events = {step(&CmdListBookkeeper::ProcessNextEvent),
                                   [this] { return book_.QueuedEventCount() != 0; }};
  steps.report_unfinished_series = {step(&CmdListBookkeeper::ReleaseUnreachableNetworks),
                                    any_series};
  steps.release_stuck_cmd_lists = {step(&CmdListBookkeeper::GiveUpExpired), any_series};
  steps.check_delayed_cmd_lists = {step(&CmdListBookkeeper::CheckDelayedCmdLists),
                                   [this] { return book_.AnyDelayed(); }};
}

}  // namespace kavrin
