/*
 * TTarvoSCA is the driver's COM object. Its constructor loads settings, builds the networks,
 * links, command-list service and online-event service, and connects frame decoding and
 * housekeeping steps to them. Connect starts a log-flush thread and a housekeeping thread and
 * opens the links; Disconnect tears these down in a fixed order, under lifecycle_mutex_. Host
 * sinks are stored under sinks_mutex_ and copied out for each use, so the host is never called
 * while that lock is held. Each host-facing method runs its body through Guarded or GuardedResult,
 * which produce its HRESULT.
 */
#include "driver/sca/tarvo_sca.h"

#include <optional>
#include <stdexcept>
#include <thread>

#include "driver/base/buffered_log.h"
#include "driver/base/diagnostics.h"
#include "driver/base/guard.h"
#include "driver/sca/builtin_link_factory.h"
#include "driver/sca/driver_links.h"

namespace kavrin {
namespace {

// Pass counter of the log-flush threads, shared by the process, 0 ... 29.
std::atomic<int> g_log_flush_pass{0};

// Copies a sink pointer while holding the lock, so the caller keeps its own reference after the
// lock is released.
template <class Sink>
com::ComPtr<Sink> Copy(std::mutex& m, const com::ComPtr<Sink>& slot) {
  std::lock_guard lock(m);
  return slot;
}

}  // namespace

// Every class ID served by the library gets this same object, handed out through its ITarvoSCA
// base.
com::IUnknown* CreateTarvoSCA() { return static_cast<ITarvoSCA*>(new TTarvoSCA()); }

TTarvoSCA::TTarvoSCA() {
  // All settings are read here once. ReloadSettings later refreshes only DeleteChangesFinishedErr.
  const DriverSettings s = LoadSettings();
  delete_changes_finished_err_ = s.DeleteChangesFinishedErr;
  ping_timeout_ = static_cast<uint32_t>(s.PingTimeOut);
  pass_ = s.DefaultPass;
  networks_ = com::ComPtr<TQMNets>::Attach(new TQMNets());
  // Built-in links by default; SetSiteLinks may replace them only while disconnected.
  links_ = MakeSiteLinks(*this, MakeBuiltInLinkFactory(this));
  cmd_lists_ = std::make_unique<CmdListService>();
  // The command-list service reaches this object only through these callbacks: report delivery,
  // the connected state, the server ID and the housekeeping wake-up.
  cmd_lists_->InstallSteps(
      housekeeping_steps_, [this](const CmdListReports& r) { DeliverCmdListReports(r); },
      [this] { return Connected(); }, [this] { return srv_id_.Get(); },
      [this] { WakeHousekeeping(); });
  online_events_ = std::make_unique<OnlineEventService>(*this);
  // Every frame received on any network is decoded by the online-event service.
  network_list()->SetFrameDecoder([this](TQMNet& net, std::span<const uint8_t> message) {
    online_events_->MessageReceived(net, message);
  });
  // The settling check is a housekeeping step, pending while controllers still wait to settle.
  housekeeping_steps_.process_qn_events = {[this] { online_events_->CheckQMOnlineEvents(); },
                                           [this] { return online_events_->Settling(); }};
  ControlLog("TTarvoSCA.Initialize;");
}

TTarvoSCA::~TTarvoSCA() {
  ControlLog("TTarvoSCA.Destroy;");
  // The sinks are dropped before the disconnect; the HRESULT of Disconnect is not checked here.
  StoreSinks(nullptr);
  Disconnect();
  // A host may keep the networks longer than the driver.
  network_list()->SetFrameDecoder(nullptr);
  // Members (networks, links, threads) are freed after the threads stopped.
}

void TTarvoSCA::OnFinalRelease() {
  // The last reference may go from inside a callback on one of our own
  // threads; destruction waits for those threads, so it must run elsewhere.
  if (WorkerThread::CurrentOwner() == this) {
    // The detached thread deletes the object, and nothing here touches it afterwards.
    std::thread([this] { delete this; }).detach();
  } else {
    delete this;
  }
}

com::HRESULT TTarvoSCA::QueryInterface(const com::IID& iid, void** object) {
  // Answers for all six ITarvoSCA generations on this one object.
  return com::QueryChain(this, iid, object,
                         {&IID_ITarvoSCA, &IID_ITarvoSCA2, &IID_ITarvoSCA3, &IID_ITarvoSCA4,
                          &IID_ITarvoSCA5, &IID_ITarvoSCA6});
}

void TTarvoSCA::ControlLog(std::string_view text) const {
  WriteLog(kControlLog, srv_id_.Get(), text);
}

DriverSettings TTarvoSCA::LoadSettings() {
  std::string error;
  std::vector<std::string> warnings;
  // A load error is reported as a debug event and warnings as warning events; the settings are
  // returned either way.
  const DriverSettings s = LoadIniFileData(&error, &warnings);
  if (!error.empty())
    SendEvent(kLibrarySource, "TTarvoSCA.LoadIniFileData:" + error, EventType::Debug);
  for (const std::string& warning : warnings)
    SendEvent(kLibrarySource, "TTarvoSCA.LoadIniFileData:" + warning, EventType::Warning);
  return s;
}

void TTarvoSCA::ReloadSettings() {
  // The ping timeout and the pass keep the values the host set.
  delete_changes_finished_err_ = LoadSettings().DeleteChangesFinishedErr;
}

// ---------------------------------------------------------------- lifecycle

bool TTarvoSCA::Connected() const { return connected_.load(); }

com::HRESULT TTarvoSCA::Connect() {
  // Calls are serialized with Disconnect and SetSiteLinks by lifecycle_mutex_, and a call on an
  // already connected driver does nothing.
  return Guarded("TTarvoSCA.Connect", [&] {
    if (WorkerThread::CurrentOwner() == this)
      throw std::logic_error("cannot connect from a callback of this driver");
    std::lock_guard lock(lifecycle_mutex_);
    if (connected_) return;
    try {
      DoConnect();
    } catch (...) {
      // Leave nothing running: a half-open driver could never be stopped.
      DoDisconnect();
      throw;
    }
  });
}

void TTarvoSCA::DoConnect() {
  ReloadSettings();
  StartServiceThreads();
  // Links open already suspended when the host suspended the driver before connecting.
  links_->Open(dispatch_.Suspended());
  // Set only after every step has succeeded, so Connected() stays false when DoConnect throws.
  connected_ = true;
  ControlLog("Connected := True");
}

com::HRESULT TTarvoSCA::Disconnect() {
  return Guarded(
      "TTarvoSCA.Disconnect",
      [&] {
        // Disconnect stops this driver's threads, which a callback running on one of those threads
        // cannot do to itself.
        if (WorkerThread::CurrentOwner() == this)
          throw std::logic_error("cannot disconnect from a callback of this driver");
        std::lock_guard lock(lifecycle_mutex_);
        // Skipped only when not connected and neither thread exists, so a half-started driver is
        // still torn down.
        if (!connected_ && !log_flush_thread_ && !housekeeping_thread_) return;
        DoDisconnect();
      },
      EventType::Error);
}

void TTarvoSCA::DoDisconnect() {
  // Every step runs even when an earlier one failed; threads stop before
  // what they use is freed. The first failure is reported at the end.
  std::string first_error;
  // Catches every exception and keeps the text of the first one only.
  auto step = [&](auto&& action) {
    try {
      action();
    } catch (const std::exception& e) {
      if (first_error.empty()) first_error = e.what();
    } catch (...) {
      if (first_error.empty()) first_error = "unexpected failure";
    }
  };
  step([&] {
    std::unique_ptr<WorkerThread> housekeeping;
    {
      // The thread is moved out under wake_mutex_, so WakeHousekeeping finds null instead of a
      // thread that is stopping. Stop then runs outside the lock.
      std::lock_guard lock(wake_mutex_);
      housekeeping = std::move(housekeeping_thread_);
    }
    if (housekeeping) housekeeping->Stop();
  });
  // The links are signalled, flushed and closed only after housekeeping has stopped. The log-flush
  // thread, which also flushes the links, is stopped last.
  step([&] { links_->SignalStop(); });
  step([&] { links_->FlushLogs(); });
  step([&] { links_->Close(); });
  step([&] {
    const bool was_connected = connected_.exchange(false);
    if (was_connected) ControlLog("Connected := False");
  });
  step([&] {
    if (log_flush_thread_) log_flush_thread_->Stop();
    log_flush_thread_.reset();
  });
  // Cleared again in case the step above failed.
  connected_ = false;
  // Only the first failure's text is thrown. Inside Connect, the catch there rethrows the original
  // exception instead.
  if (!first_error.empty()) throw std::runtime_error(first_error);
}

void TTarvoSCA::StartServiceThreads() {
  // Both threads get this object as their owner, which the CurrentOwner checks compare against.
  log_flush_thread_ = std::make_unique<WorkerThread>("kavrin-logflush", this);
  log_flush_thread_->Start([this](WorkerThread& self) { LogFlushLoop(self); });
  // The housekeeping pointer is set under wake_mutex_, matching WakeHousekeeping and DoDisconnect.
  std::lock_guard lock(wake_mutex_);
  housekeeping_thread_ = std::make_unique<WorkerThread>("kavrin-housekeep", this);
  // Pass 0 is due when Connect starts the thread.
  const tarvo::platform::Millis start = HousekeepingClock().Now();
  housekeeping_thread_->Start([this, start](WorkerThread& self) { HousekeepingLoop(self, start); });
}

// After a disconnect the pointer is null, so a wake-up does nothing.
void TTarvoSCA::WakeHousekeeping() {
  std::lock_guard lock(wake_mutex_);
  if (housekeeping_thread_) housekeeping_thread_->Wake();
}

void TTarvoSCA::LogFlushLoop(WorkerThread& self) {
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(service_mutex_);
    // Read once when the thread starts, so a later SetTiming takes effect at the next Connect.
    interval = timing_.log_flush;
  }
  // Sleeps while nothing is buffered; a line into an empty buffer starts a
  // round that writes it at most `interval` later. The first round also
  // takes what was buffered before the thread started.
  self.Wake();
  const BufferedLogWatch watch([&self] { self.Wake(); });
  // The loop ends when either the wait or the sleep reports that the thread is stopping.
  while (self.WaitForWake(std::nullopt)) {
    if (!self.SleepFor(interval)) break;
    // Lines from here on start the next round.
    self.WaitForWake(std::chrono::milliseconds(0));
    try {
      int pass = g_log_flush_pass.load();
      // Advances the process-wide counter modulo 30, so 29 becomes 0, even when several drivers'
      // threads race.
      while (!g_log_flush_pass.compare_exchange_weak(pass, (pass + 1) % 30)) {
      }
      links_->FlushLogs();
    } catch (const std::exception& e) {
      SendEvent(kLibrarySource, std::string("TWriteLogThr.ExecuteEx: ") + e.what(),
                EventType::Debug);
      // After a failure, an extra interval passes before the next round.
      self.SleepFor(interval);
    }
  }
}

const tarvo::platform::Clock& TTarvoSCA::HousekeepingClock() {
  std::lock_guard lock(service_mutex_);
  // The steady clock is used unless SetTiming supplied another clock.
  return timing_.clock ? *timing_.clock : tarvo::platform::SteadyClock::Instance();
}

void TTarvoSCA::HousekeepingLoop(WorkerThread& self, tarvo::platform::Millis start) {
  // Steps and timing are copied once per thread start, so later changes wait for the next Connect.
  HousekeepingSteps steps;
  Timing timing;
  {
    std::lock_guard lock(service_mutex_);
    steps = housekeeping_steps_;
    timing = timing_;
  }
  const tarvo::platform::Clock& clock =
      timing.clock ? *timing.clock : tarvo::platform::SteadyClock::Instance();
  // Built from the period in milliseconds and the start time taken in StartServiceThreads.
  HousekeepingPlan plan(timing.housekeeping.count(), start);
  while (!self.Terminated()) {
    try {
      // The deferred flag is only read here. It is cleared later, by the exchange before its step.
      const HousekeepingWork work = PendingWork(steps, deferred_work_.load());
      const std::optional<tarvo::platform::Millis> due = plan.NextDue(work);
      const tarvo::platform::Millis now = clock.Now();
      // When nothing is due yet, the loop waits the remaining milliseconds, or with no limit when
      // nothing is due at all. A wake-up ends the wait early, and the plan is consulted again.
      if (!due || *due > now) {
        // Asleep through the passes without work, until one has some or new
        // work comes.
        if (due)
          self.WaitForWake(std::chrono::milliseconds(*due - now));
        else
          self.WaitForWake(std::nullopt);
        continue;
      }
      // The plan numbers the pass; the number is also stored in housekeeping_pass_.
      const int pass = plan.Begin(now, work);
      housekeeping_pass_ = pass;
      // A step is skipped when its condition is false, the thread is terminating, or the step
      // reports no pending work.
      auto run = [&](const HousekeepingStep& step, bool when = true) {
        if (when && !self.Terminated() && step.Pending()) step.run();
      };
      run(steps.start_pending_cmd_lists);
      run(steps.release_offline_cmd_lists);
      run(steps.delete_unused_cmd_lists);
      run(steps.process_qn_events);
      run(steps.process_cmd_list_events);
      // Init error status is checked on passes 0, 10, 20 and so on; unfinished series are reported
      // only on pass 0, and stuck lists are released only on pass 250.
      run(steps.check_init_err_status, pass % 10 == 0);
      run(steps.report_unfinished_series, pass == 0);
      run(steps.release_stuck_cmd_lists, pass == 250);
      // The flag is cleared whenever the thread is not terminating, even if the deferred step then
      // reports no pending work.
      if (!self.Terminated() && deferred_work_.exchange(false)) run(steps.deferred_work);
      run(steps.check_delayed_cmd_lists);
      if (steps.after_pass && !self.Terminated()) steps.after_pass(pass);
    } catch (const std::exception& e) {
      SendEvent(kLibrarySource, std::string("TRepeatInitThread.Execute:") + e.what(),
                EventType::Debug);
      // After a failure, one housekeeping period passes before the loop tries again.
      self.SleepFor(timing.housekeeping);
    }
  }
}

void TTarvoSCA::SetSiteLinks(std::unique_ptr<SiteLinks> links) {
  std::lock_guard lock(lifecycle_mutex_);
  // Refused while connected. The methods that check Connected() read links_ without this lock and
  // rely on this rule.
  if (connected_) throw std::logic_error("links cannot be replaced while connected");
  links_ = std::move(links);
}

void TTarvoSCA::SetHousekeepingSteps(HousekeepingSteps steps) {
  // HousekeepingLoop reads the steps only when its thread starts.
  std::lock_guard lock(service_mutex_);
  housekeeping_steps_ = std::move(steps);
}

void TTarvoSCA::SetTiming(Timing timing) {
  std::lock_guard lock(service_mutex_);
  timing_ = timing;
}

bool TTarvoSCA::LogFlushThreadRunning() const {
  std::lock_guard lock(lifecycle_mutex_);
  return log_flush_thread_ && log_flush_thread_->Running();
}

bool TTarvoSCA::HousekeepingThreadRunning() const {
  std::lock_guard lock(lifecycle_mutex_);
  return housekeeping_thread_ && housekeeping_thread_->Running();
}

void TTarvoSCA::DeliverCmdListReports(const CmdListReports& reports) {
  // With no reports, nothing reaches the host or the log.
  if (reports.empty()) return;
  // The states are mapped already (DeleteChangesFinishedErr): the dispatcher
  // passes them on as they are.
  kavrin::DeliverCmdListReports(
      reports, [this](int32_t id, int16_t state) { dispatch_.NewCmdListStatus(id, state, false); },
      srv_id_.Get(), cmd_lists_->Book().Site()->QueuedBytes());
}

// ---------------------------------------------------------------- sinks

void TTarvoSCA::StoreSinks(com::IUnknown* sink) {
  // Ask the host's object for its generations before taking the lock: the
  // host is never called while a driver lock is held.
  com::ComPtr<ITarvoEvents> e1;
  com::ComPtr<ITarvoEvents2> e2;
  com::ComPtr<ITarvoEvents3> e3;
  com::ComPtr<ITarvoEvents4> e4;
  com::ComPtr<ITarvoEvents5> e5;
  // A null sink clears all five slots.
  if (sink) {
    sink->QueryInterface(IID_ITarvoEvents, e1.put_void());
    // If the object does not answer IID_ITarvoEvents, the pointer itself is taken as ITarvoEvents
    // by a cast rather than a query. The newer generations are then asked of that pointer.
    if (!e1) e1 = com::ComPtr<ITarvoEvents>(static_cast<ITarvoEvents*>(sink));
    e2 = e1.As<ITarvoEvents2>();
    e3 = e1.As<ITarvoEvents3>();
    e4 = e1.As<ITarvoEvents4>();
    e5 = e1.As<ITarvoEvents5>();
  }
  {
    std::lock_guard lock(sinks_mutex_);
    // Swapping leaves the old pointers in the locals, which release them after the lock is gone.
    events_.swap(e1);
    events2_.swap(e2);
    events3_.swap(e3);
    events4_.swap(e4);
    events5_.swap(e5);
  }
  // The previous sinks are released here, outside the lock.
}

com::ComPtr<ITarvoEvents> TTarvoSCA::Events() const { return Copy(sinks_mutex_, events_); }
com::ComPtr<ITarvoEvents2> TTarvoSCA::Events2() const { return Copy(sinks_mutex_, events2_); }
com::ComPtr<ITarvoEvents3> TTarvoSCA::Events3() const { return Copy(sinks_mutex_, events3_); }
com::ComPtr<ITarvoEvents4> TTarvoSCA::Events4() const { return Copy(sinks_mutex_, events4_); }
com::ComPtr<ITarvoEvents5> TTarvoSCA::Events5() const { return Copy(sinks_mutex_, events5_); }

// All five are copied under one lock, so a snapshot never mixes two SetEvents calls.
HostSinks TTarvoSCA::Sinks() const {
  std::lock_guard lock(sinks_mutex_);
  return HostSinks{events_, events2_, events3_, events4_, events5_};
}

com::HRESULT TTarvoSCA::SetEvents(ITarvoEvents* Events) {
  // Every SetEvents generation goes through StoreSinks, which asks the object for all five
  // generations regardless of the one named.
  return Guarded("TTarvoSCA.SetEvents", [&] { StoreSinks(Events); });
}
com::HRESULT TTarvoSCA::SetEvents2(ITarvoEvents2* AEvents) {
  return Guarded("TTarvoSCA.SetEvents2", [&] { StoreSinks(AEvents); });
}
com::HRESULT TTarvoSCA::SetEvents3(ITarvoEvents3* AEvents) {
  return Guarded("TTarvoSCA.SetEvents3", [&] { StoreSinks(AEvents); });
}
com::HRESULT TTarvoSCA::SetEvents4(ITarvoEvents4* AEvents) {
  return Guarded("TTarvoSCA.SetEvents4", [&] { StoreSinks(AEvents); });
}

// ---------------------------------------------------------------- properties

com::HRESULT TTarvoSCA::get_QMNets(IQMNets** Value) {
  // The same networks object is returned as each IQMNets generation; Detach passes the ComPtr's
  // reference to the caller.
  return GuardedResult("TTarvoSCA.Get_QMNets", Value, static_cast<IQMNets*>(nullptr),
                       [&](IQMNets*& v) { v = com::ComPtr<IQMNets>(networks_.get()).Detach(); });
}
com::HRESULT TTarvoSCA::get_QMNets2(IQMNets2** Value) {
  return GuardedResult("TTarvoSCA.Get_QMNets2", Value, static_cast<IQMNets2*>(nullptr),
                       [&](IQMNets2*& v) { v = com::ComPtr<IQMNets2>(networks_.get()).Detach(); });
}
com::HRESULT TTarvoSCA::get_QMNets3(IQMNets3** Value) {
  return GuardedResult("TTarvoSCA.Get_QMNets3", Value, static_cast<IQMNets3*>(nullptr),
                       [&](IQMNets3*& v) { v = com::ComPtr<IQMNets3>(networks_.get()).Detach(); });
}
com::HRESULT TTarvoSCA::get_QMNets4(IQMNets4** Value) {
  return GuardedResult("TTarvoSCA.Get_QMNets4", Value, static_cast<IQMNets4*>(nullptr),
                       [&](IQMNets4*& v) { v = com::ComPtr<IQMNets4>(networks_.get()).Detach(); });
}

com::HRESULT TTarvoSCA::get_Suspended(com::VARIANT_BOOL* Value) {
  // Reads the dispatcher's flag, so it answers while disconnected too.
  return GuardedResult(
      "TTarvoSCA.Get_Suspended", Value, com::VARIANT_FALSE,
      [&](com::VARIANT_BOOL& v) { v = com::ToVariantBool(dispatch_.Suspended()); });
}

com::HRESULT TTarvoSCA::put_Suspended(com::VARIANT_BOOL Value) {
  return Guarded("TTarvoSCA.Set_Suspended", [&] {
    const bool suspended = com::FromVariantBool(Value);
    // Delivering held-back messages calls the host, which may release its
    // last reference from inside a callback: keep the object alive.
    const com::ComPtr<TTarvoSCA> self(this);
    dispatch_.SetSuspended(suspended);  // false: delivers the queue on this thread
    // Links accept the flag at any time; they are only replaced while
    // disconnected, so reading the pointer here is safe.
    if (Connected()) links_->SetSuspended(suspended);
    // Logged after the flag has been applied to the dispatcher and the links.
    ControlLog(suspended ? "  Suspended := True" : "  Suspended := False");
  });
}

com::HRESULT TTarvoSCA::get_SrvID(int32_t* Value) {
  return GuardedResult("TTarvoSCA.Get_SrvID", Value, int32_t{0},
                       [&](int32_t& v) { v = srv_id_.Get(); });
}

com::HRESULT TTarvoSCA::put_SrvID(int32_t Value) {
  return Guarded("TTarvoSCA.Set_SrvID", [&] {
    // The settings are reloaded once the new ID is set.
    srv_id_.Set(Value);
    ReloadSettings();
  });
}

com::HRESULT TTarvoSCA::get_PingTimeOut(uint32_t* Value) {
  return GuardedResult("TTarvoSCA.Get_PingTimeOut", Value, uint32_t{0},
                       [&](uint32_t& v) { v = ping_timeout_; });
}

com::HRESULT TTarvoSCA::put_PingTimeOut(uint32_t Value) {
  // Only stored; nothing here passes the new value to running links.
  return Guarded("TTarvoSCA.Set_PingTimeOut", [&] { ping_timeout_ = Value; });
}

com::HRESULT TTarvoSCA::get_BaseUDPAddr(uint16_t* Value) {
  return GuardedResult("TTarvoSCA.Get_BaseUDPAddr", Value, uint16_t{0},
                       [&](uint16_t& v) { v = base_udp_addr_; });
}

com::HRESULT TTarvoSCA::put_BaseUDPAddr(uint16_t Value) {
  return Guarded("TTarvoSCA.Set_BaseUDPAddr", [&] { base_udp_addr_ = Value; });
}

com::HRESULT TTarvoSCA::get_UseSites(com::VARIANT_BOOL* Value) {
  return GuardedResult(
      "TTarvoSCA.Get_UseSites", Value, com::VARIANT_FALSE,
      [&](com::VARIANT_BOOL& v) { v = com::ToVariantBool(networks_->list()->UseSites()); });
}

com::HRESULT TTarvoSCA::put_UseSites(com::VARIANT_BOOL Value) {
  return Guarded("TTarvoSCA.Set_UseSites",
                 [&] { networks_->list()->SetUseSites(com::FromVariantBool(Value)); });
}

com::HRESULT TTarvoSCA::get_InInitProcess(com::VARIANT_BOOL* Value) {
  return GuardedResult("TTarvoSCA.Get_InInitProcess", Value, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         // False when disconnected, without asking the links.
                         v = com::ToVariantBool(Connected() && links_->InInitProcess());
                       });
}

com::HRESULT TTarvoSCA::StartUDPSearch(com::VARIANT_BOOL* Result) {
  return GuardedResult("TTarvoSCA.StartUDPSearch", Result, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         v = com::ToVariantBool(Connected() && links_->StartQnSearch());
                       });
}

namespace {
// The host's image, copied: the download outlives the call.
std::shared_ptr<const std::vector<uint8_t>> CopyImage(const void* image, int32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(image);
  // Callers check for a non-null image and a positive size before copying.
  return std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
}
}  // namespace

com::HRESULT TTarvoSCA::StartDLInit(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                    int32_t InitArraySize, com::VARIANT_BOOL* Result) {
  return GuardedResult(
      "TTarvoSCA.StartDLInit", Result, com::VARIANT_FALSE, [&](com::VARIANT_BOOL& v) {
        // The image is copied only when connected, non-null and positive in size; a plain
        // StartDLInit always uses mode 0.
        v = com::ToVariantBool(Connected() && PInitArray && InitArraySize > 0 &&
                               links_->StartFirmwareDownload(AQMNetAddr,
                                                             CopyImage(PInitArray, InitArraySize),
                                                             0, static_cast<uint16_t>(AQMAddr)));
      });
}

com::HRESULT TTarvoSCA::StartDLInit2(int16_t AQMNetAddr, int16_t AQMAddr, const void* PInitArray,
                                     int32_t InitArraySize, int16_t AVersion,
                                     com::VARIANT_BOOL* Result) {
  // The network controller itself takes the newer image form above 520.
  const int mode = AQMAddr == 0 && AVersion > 520 ? 1 : 0;
  // For example, address 0 with version 521 gives mode 1, while version 520 or any other
  // controller address gives 0.
  return GuardedResult(
      "TTarvoSCA.StartDLInit2", Result, com::VARIANT_FALSE, [&](com::VARIANT_BOOL& v) {
        v = com::ToVariantBool(Connected() && PInitArray && InitArraySize > 0 &&
                               links_->StartFirmwareDownload(AQMNetAddr,
                                                             CopyImage(PInitArray, InitArraySize),
                                                             mode, static_cast<uint16_t>(AQMAddr)));
      });
}

com::HRESULT TTarvoSCA::BreakNetInit() {
  return Guarded("TTarvoSCA.BreakNetInit", [&] {
    // When disconnected, the call does nothing and still succeeds.
    if (Connected()) links_->BreakNetworkDownload();
  });
}

com::HRESULT TTarvoSCA::StartQNSearchByIP(uint32_t AIP, com::VARIANT_BOOL* Result) {
  return GuardedResult("TTarvoSCA.StartQNSearchByIP", Result, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         v = com::ToVariantBool(Connected() && links_->StartQnSearchByIP(AIP));
                       });
}

com::HRESULT TTarvoSCA::put_Pass(uint64_t Value) {
  // Replaces the DefaultPass loaded at construction; ReloadSettings leaves it alone.
  return Guarded("TTarvoSCA.Set_Pass", [&] { pass_ = Value; });
}

}  // namespace kavrin
