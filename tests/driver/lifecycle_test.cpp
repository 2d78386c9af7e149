/*
 * Drives TTarvoSCA through connect, disconnect, destruction and host calls, with JournalLinks
 * standing in for the site links and writing each call into a LinkJournal that outlives the
 * driver. The fixture gives each test a DriverSandbox, whose events and log directory the tests
 * read, and a fresh journal. Tests install HousekeepingSteps and timing before Connect to watch
 * the housekeeping thread's passes, with a ManualClock where pass numbers must follow set times.
 * Disconnect is expected to call stop, flush and close in that order, and close once even when an
 * earlier step fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "driver/base/buffered_log.h"
#include "driver/sca/tarvo_sca.h"
#include "hostkit/callback_sink.h"
#include "support/driver_fixture.h"
#include "tarvo/platform/clock.h"
#include "wait_for.h"

namespace {

using namespace kavrin;
using namespace std::chrono_literals;
using com::ComPtr;

// Records what the driver asks of its links; outlives the driver.
struct LinkJournal {
  // Guards calls, which driver threads append to while the test reads them.
  std::mutex mutex;
  std::vector<std::string> calls;
  // Atomic because the test sets them while driver threads read them in Open and FlushLogs.
  std::atomic<bool> fail_open{false}, fail_flush{false};
  // Lets a test wait until Close has run, on whichever thread.
  std::promise<void> closed;
  std::atomic<bool> closed_set{false};

  void Add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  size_t Count(const std::string& c) {
    std::lock_guard lock(mutex);
    return std::count(calls.begin(), calls.end(), c);
  }
};

class JournalLinks final : public SiteLinks {
 public:
  explicit JournalLinks(std::shared_ptr<LinkJournal> j) : j_(std::move(j)) {}
  void Open(bool suspended) override {
    j_->Add(suspended ? "open(suspended)" : "open");
    // The call is recorded before the throw, so a failed open still appears in the journal.
    if (j_->fail_open) throw std::runtime_error("no route to network 3");
  }
  void SignalStop() override { j_->Add("stop"); }
  void FlushLogs() override {
    j_->Add("flush");
    if (j_->fail_flush) throw std::runtime_error("disk full");
  }
  void Close() override {
    j_->Add("close");
    // Only the first Close fulfils the promise; a second set_value would throw std::future_error.
    if (!j_->closed_set.exchange(true)) j_->closed.set_value();
  }
  void SetSuspended(bool s) override { j_->Add(s ? "suspend" : "resume"); }
  bool InInitProcess() override { return false; }

 private:
  std::shared_ptr<LinkJournal> j_;
};

class Lifecycle : public ::testing::Test {
 protected:
  // Links are swapped in before any Connect, so every link call lands in this test's journal.
  ComPtr<TTarvoSCA> NewDriver() {
    auto d = ::NewDriver();
    d->SetSiteLinks(std::make_unique<JournalLinks>(journal_));
    return d;
  }
  DriverSandbox box_;
  // Shared with the links so the journal stays readable after the driver is gone.
  std::shared_ptr<LinkJournal> journal_ = std::make_shared<LinkJournal>();
};

TEST_F(Lifecycle, ConnectTwiceStartsOneSetOfThreads) {
  auto d = NewDriver();
  EXPECT_EQ(d->Connect(), com::S_OK);
  // A second Connect on a connected driver opens nothing more, as the single open shows.
  EXPECT_EQ(d->Connect(), com::S_OK);
  EXPECT_TRUE(d->Connected());
  EXPECT_TRUE(d->LogFlushThreadRunning());
  EXPECT_TRUE(d->HousekeepingThreadRunning());
  EXPECT_EQ(journal_->Count("open"), 1u);
  EXPECT_EQ(d->Disconnect(), com::S_OK);
  EXPECT_FALSE(d->Connected());
  EXPECT_FALSE(d->LogFlushThreadRunning());
  EXPECT_FALSE(d->HousekeepingThreadRunning());
  EXPECT_EQ(journal_->Calls(), (std::vector<std::string>{"open", "stop", "flush", "close"}));
}

TEST_F(Lifecycle, DisconnectWithoutConnectDoesNothing) {
  auto d = NewDriver();
  EXPECT_EQ(d->Disconnect(), com::S_OK);
  EXPECT_TRUE(journal_->Calls().empty());
  EXPECT_TRUE(box_.Events().empty());
}

TEST_F(Lifecycle, FailedConnectStopsWhatItStarted) {
  journal_->fail_open = true;
  auto d = NewDriver();
  EXPECT_EQ(d->Connect(), com::S_OK);  // an ordinary error: logged, not returned
  EXPECT_FALSE(d->Connected());
  EXPECT_FALSE(d->LogFlushThreadRunning());
  EXPECT_FALSE(d->HousekeepingThreadRunning());
  // Open failed, yet close still runs once to undo the partial start, and the error reaches the
  // host as one event prefixed with the member name.
  EXPECT_EQ(journal_->Count("close"), 1u);
  const auto events = box_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "TTarvoSCA.Connect:no route to network 3");
  EXPECT_EQ(events[0].source, "Kavrin.dll");
  // A later Connect works once the cause is gone.
  journal_->fail_open = false;
  EXPECT_EQ(d->Connect(), com::S_OK);
  EXPECT_TRUE(d->Connected());
}

TEST_F(Lifecycle, FailingDisconnectStepStillRunsTheRest) {
  auto d = NewDriver();
  ASSERT_EQ(d->Connect(), com::S_OK);
  // Flushing now throws; Disconnect still reaches close and reports the failure as an Error event.
  journal_->fail_flush = true;
  EXPECT_EQ(d->Disconnect(), com::S_OK);
  EXPECT_FALSE(d->Connected());
  EXPECT_FALSE(d->LogFlushThreadRunning());
  EXPECT_FALSE(d->HousekeepingThreadRunning());
  EXPECT_EQ(journal_->Count("close"), 1u);
  const auto events = box_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().text, "TTarvoSCA.Disconnect:disk full");
  EXPECT_EQ(events.back().type, EventType::Error);
}

TEST_F(Lifecycle, DestructionWhileConnectedStopsEverything) {
  auto d = NewDriver();
  ASSERT_EQ(d->Connect(), com::S_OK);
  // Dropping the last reference while connected must run the disconnect steps, close among them.
  d.reset();
  EXPECT_EQ(journal_->Count("close"), 1u);
}

TEST_F(Lifecycle, LastReleaseInsideACallbackOnADriverThread) {
  auto d = NewDriver();
  d->SetTiming({std::chrono::milliseconds(2000), std::chrono::milliseconds(1)});
  auto holder = std::make_shared<std::atomic<TTarvoSCA*>>(nullptr);
  HousekeepingSteps steps;
  // The exchange lets only one pass release the driver, so the reference is dropped once, on the
  // housekeeping thread.
  steps.after_pass = [holder](int) {
    if (TTarvoSCA* last = holder->exchange(nullptr)) last->Release();
  };
  d->SetHousekeepingSteps(steps);
  ASSERT_EQ(d->Connect(), com::S_OK);
  // Detach hands over the test's reference without releasing it; from here only the driver's own
  // thread destroys it.
  holder->store(d.Detach());  // the housekeeping thread now drops the last reference
  auto closed = journal_->closed.get_future();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
}

TEST_F(Lifecycle, HostCallingMembersFromADriverThreadDuringDisconnect) {
  auto d = NewDriver();
  d->SetTiming({std::chrono::milliseconds(2000), std::chrono::milliseconds(0)});
  std::atomic<int> calls{0};
  TTarvoSCA* raw = d.get();
  HousekeepingSteps steps;
  // Runs on the housekeeping thread after every pass; the pass's parity flips Suspended each time.
  steps.after_pass = [raw, &calls](int pass) {
    // What a host may do inside a callback: flip Suspended, read properties.
    raw->put_Suspended(pass % 2 ? com::VARIANT_TRUE : com::VARIANT_FALSE);
    com::VARIANT_BOOL busy;
    raw->get_InInitProcess(&busy);
    ++calls;
  };
  d->SetHousekeepingSteps(steps);
  ASSERT_EQ(d->Connect(), com::S_OK);
  while (calls < 50) std::this_thread::yield();
  // Disconnect runs on another thread so a hang is reported after ten seconds instead of blocking
  // the test.
  auto done = std::async(std::launch::async, [&] { return d->Disconnect(); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "Disconnect deadlocked";
  EXPECT_EQ(done.get(), com::S_OK);
}

TEST_F(Lifecycle, HousekeepingRunsStepsInOrderAndWrapsItsPassCounter) {
  auto d = NewDriver();
  // A zero pass interval lets passes follow one another at once, so 502 come quickly.
  d->SetTiming({std::chrono::milliseconds(2000), std::chrono::milliseconds(0)});
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  std::vector<int> passes;
  auto note = [&](const char* name) {
    return [&, name] {
      std::lock_guard lock(m);
      // Names are kept only before the first after_pass, so order holds the steps of pass 0 alone.
      if (passes.empty()) order.push_back(name);
    };
  };
  HousekeepingSteps steps;
  steps.start_pending_cmd_lists = note("start");
  steps.process_qn_events = note("qn");
  steps.check_init_err_status = note("errstatus");
  steps.report_unfinished_series = note("unfinished");
  steps.deferred_work = note("deferred");
  steps.check_delayed_cmd_lists = note("delayed");
  steps.after_pass = [&](int pass) {
    std::lock_guard lock(m);
    // Capped at 502: enough to see the counter pass 499 and come back to 0 and 1.
    if (passes.size() < 502) passes.push_back(pass);
    cv.notify_all();
  };
  d->SetHousekeepingSteps(steps);
  // Requested before Connect so the deferred step has work in pass 0 and shows in the order.
  d->RequestDeferredWork();
  ASSERT_EQ(d->Connect(), com::S_OK);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return passes.size() >= 502; }));
  }
  d->Disconnect();
  EXPECT_EQ(order, (std::vector<std::string>{"start", "qn", "errstatus", "unfinished", "deferred",
                                             "delayed"}));
  for (size_t i = 0; i < passes.size(); ++i) ASSERT_EQ(passes[i], static_cast<int>(i % 500));
}

TEST_F(Lifecycle, HousekeepingSleepsThroughPassesWithoutWorkAndCountsThemByItsClock) {
  auto d = NewDriver();
  tarvo::platform::ManualClock clock(0);
  // 20 ms between passes, on a clock the test sets by hand, so pass n falls at n × 20.
  d->SetTiming({2000ms, 20ms, &clock});
  TTarvoSCA* raw = d.get();
  std::mutex m;
  std::vector<std::pair<std::string, int>> runs;  // step, pass
  auto record = [&](const char* name) {
    std::lock_guard lock(m);
    runs.emplace_back(name, raw->HousekeepingPass());
  };
  auto ran = [&] {
    std::lock_guard lock(m);
    return runs;
  };
  std::atomic<int> events{0};
  HousekeepingSteps steps;
  steps.release_stuck_cmd_lists = [&] { record("stuck"); };  // always work: pass 250
  // Has work only while events is above zero, and each run takes one away, so one increment gives
  // one run.
  steps.process_cmd_list_events = {[&] {
                                     record("events");
                                     --events;
                                   },
                                   [&] { return events > 0; }};
  d->SetHousekeepingSteps(steps);
  ASSERT_EQ(d->Connect(), com::S_OK);

  // Pass 0 was at 0 on the housekeeping clock: pass 250 is due at 5000, and
  // the thread sleeps until then.
  clock.Set(5000);
  d->WakeHousekeeping();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !ran().empty(); }));
  EXPECT_EQ(ran(), (std::vector<std::pair<std::string, int>>{{"stuck", 250}}));

  // Work that comes at 7010 runs at once, in the pass of that time.
  clock.Set(7010);
  ++events;
  d->WakeHousekeeping();
  ASSERT_TRUE(testsupport::WaitFor([&] { return ran().size() == 2; }));
  // 7010 / 20 = 350.5, so the run belongs to pass 350.
  EXPECT_EQ(ran()[1], (std::pair<std::string, int>{"events", 350}));
  d->Disconnect();
  EXPECT_EQ(ran().size(), 2u);  // no step ran without work
}

TEST_F(Lifecycle, PostedEventsAndSettlingControllersWakeTheHousekeepingThread) {
  auto d = NewDriver();
  tarvo::platform::ManualClock clock(0);
  d->SetTiming({2000ms, 20ms, &clock});
  ASSERT_EQ(d->Connect(), com::S_OK);  // the driver's own steps, none with work
  // A link reports a controller's failure: the event is taken in the pass
  // of the time it came.
  clock.Set(1000);
  TCmdListEvent failure;
  failure.QMNetAddr = 3;
  failure.QMAddr = 1;
  failure.DeviceError = true;
  // At time 1000 the event is taken in pass 1000 / 20 = 50, which the queue emptying lets the test
  // check.
  d->CmdLists().Book().PostEvent(failure);
  ASSERT_TRUE(testsupport::WaitFor([&] { return d->CmdLists().Book().QueuedEventCount() == 0; }));
  EXPECT_EQ(d->HousekeepingPass(), 50);
  // A controller came back: its settling is checked from the next pass on.
  clock.Set(2000);
  d->OnlineEvents().ChangeQMOnlineEvent(3, 1, true);
  // The wait ends at pass 100, the pass of time 2000.
  ASSERT_TRUE(testsupport::WaitFor([&] { return d->HousekeepingPass() == 100; }));
  d->Disconnect();
}

TEST_F(Lifecycle, TheLogFlushThreadSleepsUntilALineIsBuffered) {
  auto d = NewDriver();
  d->SetTiming({1ms, 20ms});
  ASSERT_EQ(d->Connect(), com::S_OK);
  // The first round takes what was buffered before; after that one round
  // per line put into an empty buffer.
  ASSERT_TRUE(testsupport::WaitFor([&] { return journal_->Count("flush") == 1; }));
  // Only the first of each round's two lines goes into an empty buffer, so each round adds one
  // flush.
  for (size_t round = 2; round <= 4; ++round) {
    BufferedLog log("any.log", "test");
    log.Add("a line");
    log.Add("a line that joins it");
    ASSERT_TRUE(testsupport::WaitFor([&] { return journal_->Count("flush") == round; })) << round;
  }
  d->Disconnect();
  EXPECT_EQ(journal_->Count("flush"), 5u);  // and the one of Disconnect
}

TEST_F(Lifecycle, SinksOfOlderHostsLeaveLaterSlotsEmpty) {
  auto d = NewDriver();
  hostkit::CallbackLog log;
  auto gen1 = ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(log.Handler(), 1));
  ASSERT_EQ(d->SetEvents(gen1.get()), com::S_OK);
  // A first-generation sink fills only the first slot.
  EXPECT_TRUE(d->Events());
  EXPECT_FALSE(d->Events2());
  EXPECT_FALSE(d->Events5());

  auto gen3 = ComPtr<hostkit::CallbackSink>::Attach(new hostkit::CallbackSink(log.Handler(), 3));
  ASSERT_EQ(d->SetEvents3(gen3.get()), com::S_OK);
  // A third-generation sink also fills Events2 and Events3, leaving Events4 empty.
  EXPECT_TRUE(d->Events2());
  EXPECT_TRUE(d->Events3());
  EXPECT_FALSE(d->Events4());

  // Clearing with a null sink empties the later slots too.
  ASSERT_EQ(d->SetEvents(nullptr), com::S_OK);
  EXPECT_FALSE(d->Events());
  EXPECT_FALSE(d->Events2());
  EXPECT_FALSE(d->Events3());
}

TEST_F(Lifecycle, PropertiesKeepTheirValues) {
  auto d = NewDriver();
  com::VARIANT_BOOL b = 0;
  uint16_t port = 0;
  uint32_t ping = 0;
  ASSERT_EQ(d->get_BaseUDPAddr(&port), com::S_OK);
  EXPECT_EQ(port, 4096);
  ASSERT_EQ(d->get_PingTimeOut(&ping), com::S_OK);
  EXPECT_EQ(ping, 3000u);
  ASSERT_EQ(d->get_UseSites(&b), com::S_OK);
  EXPECT_EQ(b, com::VARIANT_TRUE);
  // card_size_code follows UseSites: 3 while it is true, 2 while false.
  EXPECT_EQ(d->card_size_code(), 3);
  ASSERT_EQ(d->put_UseSites(com::VARIANT_FALSE), com::S_OK);
  EXPECT_EQ(d->card_size_code(), 2);
  ASSERT_EQ(d->put_UseSites(1), com::S_OK);  // any non-zero value is true
  ASSERT_EQ(d->get_UseSites(&b), com::S_OK);
  EXPECT_EQ(b, com::VARIANT_TRUE);
  EXPECT_EQ(d->card_size_code(), 3);
  ASSERT_EQ(d->put_BaseUDPAddr(5000), com::S_OK);
  ASSERT_EQ(d->get_BaseUDPAddr(&port), com::S_OK);
  EXPECT_EQ(port, 5000);
  EXPECT_EQ(d->pass(), DriverSettings{}.DefaultPass);
  ASSERT_EQ(d->get_InInitProcess(&b), com::S_OK);
  EXPECT_EQ(b, com::VARIANT_FALSE);
  // A null out-pointer is refused with E_POINTER, and BreakInit answers E_NOTIMPL.
  EXPECT_EQ(d->get_SrvID(nullptr), com::E_POINTER);
  EXPECT_EQ(d->BreakInit(1), com::E_NOTIMPL);
}

TEST_F(Lifecycle, SuspendedReachesTheLinksOnlyWhileConnected) {
  auto d = NewDriver();
  // Before Connect the value is kept, not sent; the first Open then receives it as
  // open(suspended).
  ASSERT_EQ(d->put_Suspended(com::VARIANT_TRUE), com::S_OK);
  EXPECT_TRUE(journal_->Calls().empty());
  ASSERT_EQ(d->Connect(), com::S_OK);
  ASSERT_EQ(d->put_Suspended(com::VARIANT_FALSE), com::S_OK);
  d->Disconnect();
  EXPECT_EQ(journal_->Calls(),
            (std::vector<std::string>{"open(suspended)", "resume", "stop", "flush", "close"}));
}

TEST_F(Lifecycle, ControlLogFollowsTheServerId) {
  box_.EnableLogs();
  {
    auto d = NewDriver();
    ASSERT_EQ(d->Connect(), com::S_OK);
    ASSERT_EQ(d->put_Suspended(com::VARIANT_TRUE), com::S_OK);
    ASSERT_EQ(d->put_SrvID(7), com::S_OK);  // reloads the settings; later lines go to 7/
    ASSERT_EQ(d->Disconnect(), com::S_OK);
  }
  // Checks the bracketed 26-character timestamp of each line and drops it, leaving the logged
  // text.
  auto strip = [](std::vector<std::string> lines) {
    for (auto& l : lines) {
      EXPECT_EQ(l.substr(0, 1), "[");
      EXPECT_EQ(l.substr(24, 2), "] ") << l;  // "[dd.mm.yyyy hh:nn:ss.zzz] "
      l = l.substr(26);
    }
    return lines;
  };
  EXPECT_EQ(strip(DriverSandbox::ReadLines(box_.logs() / "tarvoSCAControl.log")),
            (std::vector<std::string>{"TTarvoSCA.Initialize;", "Connected := True",
                                      "  Suspended := True"}));
  EXPECT_EQ(strip(DriverSandbox::ReadLines(box_.logs() / "7" / "tarvoSCAControl.log")),
            (std::vector<std::string>{"Connected := False", "TTarvoSCA.Destroy;"}));
  // The per-server log directory gives other users no permissions.
  EXPECT_EQ(
      std::filesystem::status(box_.logs() / "7").permissions() & std::filesystem::perms::others_all,
      std::filesystem::perms::none);
}

// A member that cannot do its work (here: nothing to search, initialize or
// address on a driver without networks) leaves its out-parameters at
// false, 0 or null, whatever the caller put there.
TEST_F(Lifecycle, MembersThatDoNothingLeaveTheirResultsAtThePreset) {
  auto d = NewDriver();
  const std::vector<std::pair<const char*, std::function<com::HRESULT(com::VARIANT_BOOL*)>>>
      members = {
          {"StartInit", [&](auto* r) { return d->StartInit(1, 1, 1, 1, 1, 1, r); }},
          {"StartSearch", [&](auto* r) { return d->StartSearch(1, r); }},
          {"SetNewAddr", [&](auto* r) { return d->SetNewAddr(1, 2, 3, r); }},
          {"StartUDPSearch", [&](auto* r) { return d->StartUDPSearch(r); }},
          {"StartNetInit3", [&](auto* r) { return d->StartNetInit3(1, 0, 0, 0, 0, 0, 0, 0, r); }},
          {"RollBackBuffer", [&](auto* r) { return d->RollBackBuffer(1, 1, 0, 1, r); }},
      };
  for (const auto& [name, call] : members) {
    // Preset to true so a member that never writes its result fails the check.
    com::VARIANT_BOOL result = com::VARIANT_TRUE;
    call(&result);
    EXPECT_EQ(result, com::VARIANT_FALSE) << name;
  }
  // An unknown hardware type: null and 0, whatever the host preset.
  const int32_t* versions = reinterpret_cast<const int32_t*>(this);
  int32_t count = 7;
  EXPECT_EQ(d->GetSupportedHWVersions(9, &versions, &count), com::S_OK);
  EXPECT_EQ(versions, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(d->GetSupportedHWVersions(1, &versions, &count), com::S_OK);
  ASSERT_EQ(count, 10);
  EXPECT_EQ(versions[0], 525);
  EXPECT_EQ(versions[9], 537);
}

TEST_F(Lifecycle, NoLogFilesWithoutEnableLog) {
  auto d = NewDriver();
  ASSERT_EQ(d->Connect(), com::S_OK);
  d->Disconnect();
  d.reset();
  // Without EnableLogs on the sandbox, connecting and destroying the driver creates no log
  // directory.
  EXPECT_FALSE(std::filesystem::exists(box_.logs()));
}

}  // namespace
