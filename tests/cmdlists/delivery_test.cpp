// Reports on their way out: the log texts, and delivery to the host by the
// driver object with no lock held.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "cmd_list_fixture.h"
#include "driver/base/settings.h"
#include "driver/sca/tarvo_sca.h"
#include "hostkit/callback_sink.h"
#include "support/driver_fixture.h"
#include "tarvo/platform/clock.h"

namespace {

using namespace kavrin;
using namespace std::chrono_literals;
using cmdlists_test::Bench;
using cmdlists_test::Bit;
using cmdlists_test::FakeSite;
using cmdlists_test::Rep;

// The lines of a log file without their "[dd.mm.yyyy hh:nn:ss.zzz] " stamp.
std::vector<std::string> LogTexts(const std::filesystem::path& file) {
  std::vector<std::string> texts;
  for (const std::string& line : DriverSandbox::ReadLines(file)) {
    // The stamp has a fixed width: '[' followed by the 23 characters of "dd.mm.yyyy hh:nn:ss.zzz"
    // puts "] " at index 24, so the text starts at index 26. Every line is also checked to begin
    // with '['.
    const size_t end = line.find("] ");
    EXPECT_EQ(line.front(), '[');
    EXPECT_EQ(end, 24u) << line;
    // A line without the separator is kept whole, so a later comparison shows it exactly as it was
    // read.
    texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return texts;
}

// Each test in this fixture gets a fresh sandbox with logging switched on and the driver's
// settings re-read, so log files appear under the sandbox's directory.
class CmdListLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.EnableLogs();
    // The settings are reloaded after EnableLogs, so the driver works from what the sandbox has
    // just set up.
    LoadIniFileData();
  }
  // Resolves a name in the root log directory, which is where the logs go when the server id is 0.
  std::filesystem::path Log(std::string_view name) const { return box_.logs() / name; }
  DriverSandbox box_;
};

// States 0 and 7 sit just outside 1..6 and share one placeholder text, so both edges of the known
// range are covered.
TEST(CmdListTexts, StateTexts) {
  const std::pair<int, const char*> table[] = {
      {0, "??????"},
      {1, "загрузка выполняется"},
      {2, "загрузка выполняется, есть ошибки"},
      {3, "загрузка приостановлена"},
      {4, "загрузка приостановлена, есть ошибки"},
      {5, "загрузка завершена с ошибками"},
      {6, "загрузка завершена успешно"},
      {7, "??????"},
  };
  // The state is streamed with each failure, so the row that breaks is named.
  for (const auto& [state, text] : table) EXPECT_EQ(CmdListStateText(state), text) << state;
}

TEST_F(CmdListLogs, ResultsLogLines) {
  // The fourth argument of the second report adds the "(IsGroup)" prefix and its padding to that
  // report's line only.
  const CmdListReports reports = {Rep(7, 3, cmdlist_FinishedOK),
                                  Rep(7, 9, cmdlist_StartedErr, true),
                                  Rep(0, 1, cmdlist_NotStarted)};
  // The third argument is the server id and the fourth is printed as SizeOf on every line. No sink
  // is passed here; only the log is checked.
  DeliverCmdListReports(reports, nullptr, 0, 1234);
  EXPECT_EQ(LogTexts(Log(kCmdListResultsLog)),
            (std::vector<std::string>{
                "PCCmdListID = 7, CmdListID = 3 - загрузка завершена успешно (SizeOf = 1234)",
                "(IsGroup)      PCCmdListID = 7, CmdListID = 9 - загрузка выполняется, есть "
                "ошибки (SizeOf = 1234)",
                "PCCmdListID = 0, CmdListID = 1 - ?????? (SizeOf = 1234)"}));
  // The same reports with server id 7 and SizeOf 0 are written under a subdirectory named "7".
  DeliverCmdListReports(reports, nullptr, 7, 0);
  EXPECT_EQ(DriverSandbox::ReadLines(box_.logs() / "7" / kCmdListResultsLog).size(), 3u)
      << "a server id gets its own directory";
}

// With EnableLog=0, a delivery must not even create the log directory.
TEST(CmdListTexts, NoLogWithoutEnableLog) {
  DriverSandbox box;
  // LogPath points into the sandbox, so any directory the delivery creates would show up in the
  // check below.
  box.WriteSettings("[Common Settings]\nEnableLog=0\nLogPath=" + box.logs().string() + "\n");
  LoadIniFileData();
  DeliverCmdListReports(CmdListReports{Rep(1, 1, cmdlist_FinishedOK)}, nullptr, 0, 0);
  EXPECT_FALSE(std::filesystem::exists(box.logs()));
}

TEST_F(CmdListLogs, StepsLogOfAnUpdateListEnd) {
  Bench b;
  b.site->Online(1, Bit(1) | Bit(2));
  // Net 1 has controllers 1 and 2 online. The list end below, on controller 0 with Bit(1) as its
  // error mask, writes two lines to net 1's steps log, the second marked "(Updated!)".
  b.Series(1, 1, {2});  // holds controller 2 up
  const int32_t id = b.Series(2, 1, {0, 1, 2});
  b.End(id, 1, 0, Bit(1));
  const int32_t fine = b.Series(3, 3, {1});
  b.site->Online(3, Bit(1));
  TCmdListEvent e;
  e.QMNetAddr = 3;
  e.QMAddr = 1;
  e.CmdListID = fine;
  e.ErrCount = 4;
  // ApplyEvent acts on the event at once instead of queueing it. ErrCount 4 with no error devices
  // still logs "OK!" in net 3's log.
  b.book.ApplyEvent(e, b.ctx);

  const std::string head = "CmdListId = " + std::to_string(id) + ", QMAddr = 0, ErrCount = 0, ";
  EXPECT_EQ(LogTexts(Log(CmdListStepsLogName(1))),
            (std::vector<std::string>{"!! " + head + "ErrDevices = 1 - ошибка!!",
                                      "!! " + head + "ErrDevices = 3 (Updated!) - ошибка!!"}));
  // The literal name fixes the file name format that CmdListStepsLogName gives for the check
  // above.
  EXPECT_EQ(LogTexts(Log("tarvoCmdListSteps_3.log")),
            (std::vector<std::string>{"CmdListId = " + std::to_string(fine) +
                                      ", QMAddr = 1, ErrCount = 4, ErrDevices = 0 - OK!"}));
}

TEST_F(CmdListLogs, StepsLogOfDelayedStarts) {
  Bench b;
  b.site->Online(2, Bit(4) | Bit(5));
  // Only controller 5 is marked with SetRestored. The delayed check then logs a start for
  // controller 4 and an empty, finished list for 5, in that order.
  b.site->SetRestored(2, 5, 0);
  const int32_t id = b.Series(9, 2, {4, 5});
  // Marks net 2's part of the series as delayed, so CheckDelayedCmdLists takes it up.
  b.With([&](TSysCmdLists& l) { l.GetItemByCmdListID(id)->GetItemByQNAddr(2)->SetDelayed(true); });
  b.book.CheckDelayedCmdLists(b.ctx);
  const std::string tail = ", ACmdListID = " + std::to_string(id) + ")";
  EXPECT_EQ(LogTexts(Log(CmdListStepsLogName(2))),
            (std::vector<std::string>{"StartInitCmdList (AQMAddr = 4" + tail,
                                      "CmdList IsEmpty, Finished OK (AQMAddr = 5" + tail}));
}

TEST_F(CmdListLogs, ExceptionLogOfUnfinishedSeries) {
  Bench b;
  // Neither series is ended and net 6 is never put online. Releasing it writes one exception line
  // per series.
  const int32_t plain = b.Series(31, 6, {1});
  // kQNOpsListFlag is ORed into the net argument. The line still shows QMNetAddr = 6 but adds
  // "QNInitOPS".
  const int32_t ops = b.Series(32, 6 | kQNOpsListFlag, {1});
  b.book.ReleaseUnreachableNetworks(b.ctx);
  EXPECT_EQ(
      LogTexts(Log(kExceptionLog)),
      (std::vector<std::string>{"Незавершённая серия (CmdListID = " + std::to_string(plain) +
                                    ";PCCmdListID = 31; QMNetAddr = 6)!",
                                "Незавершённая серия QNInitOPS (CmdListID = " +
                                    std::to_string(ops) + ";PCCmdListID = 32; QMNetAddr = 6)!"}));
}

// ---------------------------------------------------------------- the driver

class DriverDelivery : public ::testing::Test {
 protected:
  // The fake site and the manual clock are wired in before the driver is handed back, so a later
  // Connect runs against them. ::NewDriver is the global helper, not this member.
  com::ComPtr<TTarvoSCA> NewDriver() {
    auto d = ::NewDriver();
    d->CmdLists().Book().SetSite(site_);
    d->CmdLists().SetClock(&clock_);
    d->SetTiming({std::chrono::milliseconds(2000), std::chrono::milliseconds(1)});
    return d;
  }
  DriverSandbox box_;
  std::shared_ptr<FakeSite> site_ = std::make_shared<FakeSite>();
  // The clock starts at 5000 and moves only when a test calls Advance.
  tarvo::platform::ManualClock clock_{5'000};
};

// The host's sink calls straight back into the driver's command lists from
// inside OnNewCmdListStatus: that only works when the report is made with
// every command-list lock released.
TEST_F(DriverDelivery, HostMayCallBackIntoTheDriverFromTheReport) {
  box_.EnableLogs();
  auto d = NewDriver();
  site_->Online(1, Bit(1));
  std::promise<std::pair<std::string, size_t>> seen;
  // exchange returns the old value, so only the first status report runs the re-entrant calls.
  // Later reports return S_OK at once.
  std::atomic<bool> once{false};
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        if (r.name != "OnNewCmdListStatus" || once.exchange(true)) return com::S_OK;
        CmdListBookkeeper& book = d->CmdLists().Book();
        const size_t series = book.SeriesCount();  // takes the command-list lock
        book.PostEvent(TCmdListEvent{});           // takes the event lock
        (void)book.PendingDevices(1, Bit(1));
        // Reached once only, because of the guard above. A second set_value on the promise would
        // throw.
        seen.set_value({r.ToString(), series});
        return com::S_OK;
      }));
  ASSERT_EQ(d->SetEvents3(sink.get()), com::S_OK);

  int32_t id = 0;
  // The series is built before Connect. The event that completes it is posted afterwards, so the
  // connected driver produces the report.
  d->CmdLists().Book().Transact(d->CmdLists().Context(0), [&](CmdListTxn& txn) {
    id = txn.BeginCurrentSeries(555)->CmdListID();
    txn.AddCommand(1, 1, false, command::BuildReset(1));
    txn.EndCurrentSeries();
  });
  ASSERT_EQ(d->Connect(), com::S_OK);
  TCmdListEvent done;
  done.QMNetAddr = 1;
  done.QMAddr = 1;
  done.CmdListID = id;
  d->CmdLists().Book().PostEvent(done);

  auto future = seen.get_future();
  // If the report were made with a lock held, the callback would stay blocked and this wait would
  // end not ready.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [record, series] = future.get();
  EXPECT_EQ(record, "OnNewCmdListStatus ACmdListID=555 ASstatus=6");
  // From inside the callback the finished series is still counted, at 1.
  EXPECT_EQ(series, 1u);
  EXPECT_EQ(d->Disconnect(), com::S_OK);
  // Disconnect comes first, then the results log is read. It has one line, with SizeOf = 0.
  EXPECT_EQ(LogTexts(box_.logs() / kCmdListResultsLog),
            (std::vector<std::string>{"PCCmdListID = 555, CmdListID = " + std::to_string(id) +
                                      " - загрузка завершена успешно (SizeOf = 0)"}));
}

TEST_F(DriverDelivery, ExpiryRunsOnTheDriversClockAndHostsWithoutEvents3HearNothing) {
  auto d = NewDriver();
  hostkit::CallbackLog older, newer;
  auto old_sink =
      com::ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(older.Handler(), 2));
  // This sink is installed with SetEvents. A report delivered while it is in place gives it no
  // OnNewCmdListStatus call.
  d->SetEvents(old_sink.get());
  d->DeliverCmdListReports({Rep(1, 1, cmdlist_FinishedOK)});
  EXPECT_EQ(older.Count("OnNewCmdListStatus"), 0u);

  auto sink =
      com::ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(newer.Handler()));
  d->SetEvents(sink.get());
  site_->Online(1, Bit(1));
  int32_t id = 0;
  d->CmdLists().Book().Transact(d->CmdLists().Context(0), [&](CmdListTxn& txn) {
    id = txn.BeginCurrentSeries(600)->CmdListID();
    txn.AddCommand(1, 1, false, command::BuildReset(1));
    // The controller's list is put in error, so the series waits until its lifetime is over.
    txn.CurrentSeries()->GetQMCmdList(1, 1)->SetInError(true);  // waits
    txn.EndCurrentSeries();
  });
  ASSERT_EQ(d->Connect(), com::S_OK);
  // The release of stuck lists runs once every 500 passes; the lifetime is
  // over once the driver's clock says so, not the wall clock.
  clock_.Advance(Millis{5760} * 60'000 + 1);
  // Advancing the manual clock by 5760 × 60,000 + 1 = 345,600,001 ms costs no real time. The
  // driver's own passes then do the release, so the test polls for up to 20 real seconds.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (newer.Count("OnNewCmdListStatus") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(d->Disconnect(), com::S_OK);
  const auto records = newer.Records();
  ASSERT_EQ(records.size(), 1u);
  // Exactly one report: state 5, whose text in the table above is the finished-with-errors one.
  EXPECT_EQ(records[0].ToString(), "OnNewCmdListStatus ACmdListID=600 ASstatus=5");
}

// Series reports go through the driver's event dispatch like every other
// callback: a host failing one is logged, and the reports behind it still
// reach the host.
TEST_F(DriverDelivery, AHostFailingOneReportStillHearsTheNext) {
  auto d = NewDriver();
  hostkit::CallbackLog log;
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        log.Handler()(r);
        // Fails only the report for list 1. The trailing space keeps IDs such as 10 or 11 from
        // matching.
        return r.ToString().find("ACmdListID=1 ") != std::string::npos ? com::E_FAIL : com::S_OK;
      }));
  d->SetEvents(sink.get());
  // Both reports reach the host, even though the first one returns E_FAIL.
  d->DeliverCmdListReports({Rep(1, 1, cmdlist_FinishedOK), Rep(2, 2, cmdlist_FinishedErr)});
  EXPECT_EQ(log.Count("OnNewCmdListStatus"), 2u);
  bool logged = false;
  for (const auto& e : box_.Events())
    logged |= e.text.starts_with("TTarvoSCA.DoCmdListEvent: OnNewCmdListStatus failed");
  EXPECT_TRUE(logged);
}

}  // namespace
