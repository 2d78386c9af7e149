/*
 * Connects the serial line core to the COM serial-port component and a worker thread. Start
 * creates and configures the component as 8N1, attaches it to a CommPort adapter and opens the
 * core. It then starts a worker that calls core_.Pass until terminated. CommPort routes the core's
 * pauses and stop checks through that thread. The core reports back through this object, which
 * forwards to handlers_ or the log. Close stops the worker before closing the core and detaching
 * the port.
 */
#include "driver/serial/tarvo_qm.h"

#include <chrono>
#include <exception>
#include <utility>

#include "com/runtime.h"
#include "driver/base/diagnostics.h"

namespace kavrin {

// The Comm object as the line core sees it; its waits end when the worker
// is told to stop.
class TTarvoQM::CommPort final : public serial::LinePort {
 public:
  void Attach(com::ComPtr<pormix::IComm> comm) { comm_ = std::move(comm); }
  void Detach() { comm_ = nullptr; }
  void SetThread(WorkerThread* thread) { thread_ = thread; }
  bool attached() const { return static_cast<bool>(comm_); }

  // Without a component nothing is written. Otherwise the result is the component's success flag.
  bool Write(std::span<const std::uint8_t> bytes) override {
    if (!comm_) return false;
    pormix::BOOL ok = pormix::kFalse;
    comm_->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), &ok);
    return pormix::FromBool(ok);
  }
  std::optional<std::uint8_t> ReadByte() override {
    if (!comm_) return std::nullopt;
    std::uint8_t b = 0;
    std::int32_t got = 0;
    pormix::BOOL ok = pormix::kFalse;
    comm_->Read(&b, 1, &got, &ok);
    // Anything other than exactly one byte counts as no byte.
    if (got != 1) return std::nullopt;
    return b;
  }
  void Purge() override {
    if (comm_) comm_->Purge();
  }
  void SetEnabled(bool enabled) override {
    if (comm_) comm_->put_Enabled(pormix::ToBool(enabled));
  }
  void SetBaudRate(pormix::TCommBaudRate rate) override {
    if (comm_) comm_->put_BaudRate(rate);
  }
  // Only the constant totals are used. Multipliers are zero, so the read budget does not grow with
  // byte count. Without a time-outs object nothing is set.
  void SetTimeouts(const serial::PortTimeouts& t) override {
    if (!comm_) return;
    com::ComPtr<pormix::ICommTimeOuts> timeouts;
    comm_->get_TimeOuts(timeouts.put());
    if (!timeouts) return;
    timeouts->put_ReadInterval(t.read_interval_ms);
    timeouts->put_ReadTotalMultiplier(0);
    timeouts->put_ReadTotalConstant(t.read_total_ms);
    timeouts->put_WriteTotalMultiplier(0);
    timeouts->put_WriteTotalConstant(0);
  }
  pormix::TCommState State() override {
    // Without a port, the state reads as csFailed.
    pormix::TCommState state = pormix::csFailed;
    if (comm_) comm_->get_State(&state);
    return state;
  }
  std::string StateText() override {
    if (!comm_) return "no port object";
    com::BSTR text = nullptr;
    comm_->get_StateStr(&text);
    std::string out = com::BstrToUtf8(text);
    // The BSTR is freed once converted.
    com::SysFreeString(text);
    return out;
  }
  serial::Micros Now() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Pause(serial::Micros duration) override {
    // Rounds up to whole milliseconds: 1500 µs gives 2 ms and 1 µs gives 1 ms.
    const auto ms = std::chrono::milliseconds((duration + 999) / 1000);
    if (thread_)
      thread_->SleepFor(ms);
    else
      std::this_thread::sleep_for(ms);
  }
  // Without a thread, a stop is never reported.
  bool Stopping() override { return thread_ && thread_->Terminated(); }

 private:
  com::ComPtr<pormix::IComm> comm_;
  WorkerThread* thread_ = nullptr;
};

serial::LineSettings SerialLineSettings(const qnlink::LineParameters& line) {
  serial::LineSettings s;
  s.baud = line.baud_rate;
  s.multimaster = line.multimaster;
  s.timeout_total = line.timeout_total;
  s.timeout_interval = line.timeout_interval;
  s.delay_ms = line.delay_before_sending;
  // A zero error count leaves the LineSettings default.
  if (line.max_err_count) s.max_err = line.max_err_count;
  s.mask = line.device_mask;
  return s;
}

// core_ keeps references to the port adapter and to this object as its sink. port_ must therefore
// be constructed before core_, which depends on member declaration order.
TTarvoQM::TTarvoQM(const SerialLinkParams& params, LinkHandlers handlers, const void* owner)
    : TBaseQMComm(params.srv_id, params.log_enabled),
      port_no_(params.port_no),
      handlers_(std::move(handlers)),
      owner_(owner),
      port_(std::make_unique<CommPort>()),
      core_(*port_, *this) {
  core_.SetCommSettings(SerialLineSettings(params.line));
  core_.SetSuspended(params.suspended);
}

TTarvoQM::~TTarvoQM() { Close(); }

void TTarvoQM::Start() {
  // One-shot: a second call returns at once, even if the first failed.
  if (started_.exchange(true)) return;
  try {
    com::ComPtr<pormix::IComm> comm;
    const com::HRESULT hr =
        com::CoCreateInstance(pormix::CLSID_Comm, nullptr, pormix::IID_IComm, comm.put_void());
    if (com::Failed(hr) || !comm) {
      Error("TTarvoQM.Open: the serial-port component is not available");
      return;
    }
    comm->put_Port(port_no_);
    comm->put_DataBits(pormix::cdbEight);
    comm->put_Parity(pormix::cpNone);
    comm->put_StopBits(pormix::csbOne);
    port_->Attach(std::move(comm));
    core_.Open();  // a port that did not open is retried by the worker
    thread_ = std::make_unique<WorkerThread>("TMonitoryThread", owner_);
    // The thread is handed to the port before it starts, so the first Pass already pauses and
    // stops through it.
    port_->SetThread(thread_.get());
    thread_->Start([this](WorkerThread& t) { Run(t); });
  } catch (const std::exception& e) {
    Error(std::string("TTarvoQM.Open: ") + e.what());
  }
}

void TTarvoQM::Run(WorkerThread& thread) {
  // An exception ends the worker after raising an error event, and it is not restarted.
  try {
    while (!thread.Terminated()) core_.Pass();
  } catch (const std::exception& e) {
    SendEvent(kSerialLineSource, std::string("TMonitoryThread.ExecuteEx: ") + e.what(),
              EventType::Error);
  }
}

void TTarvoQM::SignalStop() {
  if (!thread_) return;
  thread_->Terminate();
  // Disabling the port ends a read in progress.
  port_->SetEnabled(false);
}

// The worker is stopped first so that no Pass runs while the core closes. Repeated calls find
// nothing left to do, which lets the destructor call this too.
void TTarvoQM::Close() {
  if (thread_) {
    SignalStop();
    thread_->Stop();
    thread_.reset();
  }
  if (port_->attached()) {
    core_.Close();
    port_->SetThread(nullptr);
    port_->Detach();
  }
}

void TTarvoQM::SaveLog() {
  try {
    // Example: port 3 saves to Tarvo_QMComm_3.log.
    if (log_enabled()) SaveLogTo("Tarvo_QMComm_" + std::to_string(port_no_) + ".log");
  } catch (const std::exception& e) {
    Error(std::string("TTarvoQM.SaveLog: ") + e.what());
  }
}

bool TTarvoQM::StartInit(const InitListRequest& request) {
  try {
    return core_.StartInit(request);
  } catch (const std::exception& e) {
    Error(std::string("TTarvoQM.StartInit: ") + e.what());
    return false;
  }
}

void TTarvoQM::BreakInit() {
  try {
    core_.BreakInit();
  } catch (const std::exception& e) {
    Error(std::string("TTarvoQM.BreakInit: ") + e.what());
  }
}

void TTarvoQM::InitProgress(const LinkInitProgress& progress) {
  if (handlers_.init_progress) handlers_.init_progress(progress);
}

void TTarvoQM::InitItemDone(int32_t list_id, uint64_t failed) {
  if (handlers_.init_item_done) handlers_.init_item_done(list_id, failed);
}

bool TTarvoQM::AddQMCommand(const command::CommandString& command) {
  try {
    return core_.AddQMCommand(command.bytes());
  } catch (const std::exception& e) {
    Error(std::string("TTarvoQM.AddQMCommand: ") + e.what());
    return false;
  }
}

void TTarvoQM::AddQMCommands(const std::vector<command::CommandString>& commands) {
  // A refused command does not stop the rest, and the individual results are discarded.
  for (const auto& c : commands) AddQMCommand(c);
}

void TTarvoQM::LinkMessage(std::span<const std::uint8_t> bytes) {
  if (handlers_.received_frame) handlers_.received_frame(bytes);
}

void TTarvoQM::DeviceInfo(const HardwareOptionsReport& report) {
  if (handlers_.hardware_options) handlers_.hardware_options(report);
}

void TTarvoQM::Log(std::string_view text) { WriteLogString(text); }

// Errors are written to the log and also raised as events.
void TTarvoQM::Error(std::string_view text) {
  WriteLogString(text);
  SendEvent(kSerialLineSource, text, EventType::Error);
}

}  // namespace kavrin
