/*
 * Runs the TCP links to the network controllers and the one worker thread that serves them. Each
 * TTarvoTCPCLient wraps an exchange core guarded by mutex_ and a socket stream guarded by
 * io_mutex_; a sub link has no socket of its own and does its I/O on its master's stream through
 * IoOwner. TcpLinkPool holds the links, the frame key, the discovery object and the worker, whose
 * Run loop calls Serve on each master link when it is due or its socket is ready, and otherwise
 * sleeps in poll until Wake interrupts it. Serve steps the core through Exchange, which reads any
 * answer, sends what Step returns and passes the resulting actions to Deliver after the I/O lock
 * is released. Links are added only before Open, Close stops the worker and drops every link, and
 * downloads start across every link's list, with progress summed in OnDownloadStep.
 */
#include "driver/qnlink/tcp_clients.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <string>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"
#include "driver/qnframe/frame.h"
#include "driver/qnframe/frame_secrets.h"
#include "tarvo/civil_time.h"
#include "tarvo/hex_dump.h"
#include "tarvo/ipv4.h"

namespace kavrin {

// The key depends on both the given pass and the configured DefaultPass, so SetPass hands the same
// key to every link and to discovery.
qnlink::FrameKey LinkFrameKey(uint64_t pass) {
  return qnlink::DeriveFrameKey(pass, CurrentSettings().DefaultPass);
}

namespace {

using qnlink::ExchangeState;
using qnlink::Millis;
using tarvo::platform::ConnectState;

// Longest time, in ms, that SendAll may block on one request before the send counts as failed.
constexpr int kSendWaitMs = 1000;
// A link without a connection tries again this long after its last attempt
// failed or its connection went.
constexpr Millis kReconnectWaitMs = 5;
// Timer slack in ns that Run sets on the worker thread.
constexpr unsigned long kPacingTimerSlackNs = 1000;
// Pause after a Serve throws, so that a link which keeps throwing cannot spin the worker loop.
constexpr std::chrono::milliseconds kErrorPause{100};
// Steps one Serve takes at most while they stay due: the pacing ends, the
// request goes, the turn passes between master and child.
constexpr int kMaxStepsPerServe = 8;
// How late the end of a 125 ms pacing may be served to share a wake-up
// with links due after it: no later than a pass of a 5 ms polling loop.
constexpr Millis kIdlePacingJoinMs = 5;

// Zero selects the default: 0 gives kDefaultOfflineTimeoutMs, while 3000 stays 3000.
uint32_t OfflineTimeout(uint32_t ms) { return ms > 0 ? ms : qnlink::kDefaultOfflineTimeoutMs; }

// A master link's config carries only its network address, its offline timeout and the log flag;
// sub_link keeps its default value.
qnlink::ExchangeConfig QnConfig(const TcpLinkParams& p) {
  qnlink::ExchangeConfig c;
  c.addr = p.net_addr;
  c.offline_timeout_ms = OfflineTimeout(p.offline_timeout_ms);
  c.log_enabled = p.log_enabled;
  return c;
}

// Dereferences the master, so it needs a live master; AddSubLink checks this before it constructs
// the link.
qnlink::ExchangeConfig SubConfig(const QnSubLinkParams& p, const TTarvoTCPCLient& master) {
  qnlink::ExchangeConfig c;
  c.addr = p.net_addr;
  c.sub_link = true;
  c.master_addr = master.Addr();
  c.offline_timeout_ms = OfflineTimeout(p.offline_timeout_ms);
  c.log_enabled = p.log_enabled;
  return c;
}

// Zero and negative values both fall back to the default, e.g. -1 gives kDefaultAnswerWaitMs.
int AnswerWait(int16_t ms) { return ms > 0 ? ms : static_cast<int>(qnlink::kDefaultAnswerWaitMs); }

}  // namespace

// ------------------------------------------------------------ TTarvoTCPCLient

TTarvoTCPCLient::TTarvoTCPCLient(TcpLinkPool& owner, const TcpLinkParams& params,
                                 LinkHandlers handlers)
    : TBaseQMComm(params.srv_id, params.log_enabled),
      owner_(owner),
      addr_(params.net_addr),
      sub_link_(false),
      handlers_(std::move(handlers)),
      answer_wait_ms_(AnswerWait(params.answer_timeout_ms)),
      core_(QnConfig(params), owner.key(), owner.nonces()) {
  // A host that does not parse leaves remote_ip_ at 0, and PollConnect and NextWait then never try
  // to connect.
  remote_ip_ = tarvo::platform::ParseIPv4(params.host).value_or(0);
  // No child exists yet, so false is passed; AttachChild and SetLineParameters later report
  // whether one is attached.
  core_.SetLineParameters(params.line, false);
}

// A sub link gets no host: its traffic goes over the master's stream, and it keeps a weak
// reference to that master.
TTarvoTCPCLient::TTarvoTCPCLient(TcpLinkPool& owner, const QnSubLinkParams& params,
                                 const std::shared_ptr<TTarvoTCPCLient>& master,
                                 LinkHandlers handlers)
    : TBaseQMComm(params.srv_id, params.log_enabled),
      owner_(owner),
      addr_(params.net_addr),
      sub_link_(true),
      handlers_(std::move(handlers)),
      master_(master),
      answer_wait_ms_(AnswerWait(params.answer_timeout_ms)),
      core_(SubConfig(params, *master), owner.key(), owner.nonces()) {
  core_.SetSubnet(params.table, params.udp_port, params.device_mask);
}

// These queries lock mutex_ so that host threads can call them while the worker steps the same
// core.
bool TTarvoTCPCLient::IsOnline() {
  std::lock_guard lock(mutex_);
  return core_.online();
}

bool TTarvoTCPCLient::IsInInit() {
  // A running download keeps the link as busy as an initialization (the
  // reconnection settling waits for both).
  std::lock_guard lock(mutex_);
  return core_.InitRunning() || core_.DownloadRunning();
}

bool TTarvoTCPCLient::GetInitFinished() {
  std::lock_guard lock(mutex_);
  return core_.InitFinished();
}

// One log file per network address.
void TTarvoTCPCLient::SaveLog() { SaveLogTo("Tarvo_QNProt_" + std::to_string(addr_) + ".log"); }

int64_t TTarvoTCPCLient::GetInitCmdSize() {
  std::lock_guard lock(mutex_);
  return core_.InitCmdSize();
}

// mutex_ is held only while the core accepts the list; an exception becomes a Debug event and a
// false result.
bool TTarvoTCPCLient::StartInit(const InitListRequest& r) {
  try {
    bool started = false;
    {
      std::lock_guard lock(mutex_);
      started =
          core_.StartInit(r.commands, r.burst, r.defer, r.devices, r.kind, r.qm_addr, r.list_id);
    }
    // Wake breaks the worker out of poll, so the new list is stepped now rather than at the link's
    // old due time.
    if (started) owner_.Wake();
    return started;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.StartInit: ") + e.what(),
              EventType::Debug);
    return false;
  }
}

// The Wake makes the worker recompute this link's wait against the changed core state.
void TTarvoTCPCLient::SetInInit() {
  {
    std::lock_guard lock(mutex_);
    core_.SetInInit();
  }
  owner_.Wake();
}

// The ended lists are delivered on the caller's thread, so init_list_ended handlers may run here
// outside the worker.
void TTarvoTCPCLient::BreakInit() {
  try {
    qnlink::ExchangeActions actions;
    {
      std::lock_guard lock(mutex_);
      actions.init_ended = core_.BreakInit();
    }
    Deliver(actions);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.Breakinit: ") + e.what(),
              EventType::Debug);
  }
}

bool TTarvoTCPCLient::IsDevOnline(int16_t qm_addr) {
  std::lock_guard lock(mutex_);
  return core_.IsDevOnline(qm_addr);
}

// A command the core refuses returns false and does not wake the worker.
bool TTarvoTCPCLient::AddQMCommand(const command::CommandString& command) {
  try {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      queued = core_.AddControlCommand(command);
    }
    if (queued) owner_.Wake();
    return queued;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.AddQMCommand: ") + e.what(),
              EventType::Debug);
    return false;
  }
}

// The worker is woken only when at least one of the commands was queued.
void TTarvoTCPCLient::AddQMCommands(const std::vector<command::CommandString>& commands) {
  try {
    size_t queued = 0;
    {
      std::lock_guard lock(mutex_);
      queued = core_.AddControlCommands(commands);
    }
    if (queued != 0) owner_.Wake();
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.AddQMCommands: ") + e.what(),
              EventType::Debug);
  }
}

uint64_t TTarvoTCPCLient::QnMac() {
  std::lock_guard lock(mutex_);
  return core_.qn_mac();
}

void TTarvoTCPCLient::SetLineParameters(const qnlink::LineParameters& line) {
  std::lock_guard lock(mutex_);
  // A child counts only while its weak reference is still live.
  core_.SetLineParameters(line, !child_.expired());
}

// The master holds its child weakly; the pool's links_ keeps the strong reference.
void TTarvoTCPCLient::AttachChild(const std::shared_ptr<TTarvoTCPCLient>& child) {
  std::lock_guard lock(mutex_);
  child_ = child;
  // The line setup announces the child (bit 63 of the device mask).
  core_.SetHasChild(true);
}

// Logs a warning that names the member and the action, and always returns false.
bool TTarvoTCPCLient::RefuseNetworkControllerAction(const char* member, const char* action) {
  SendEvent(kLibrarySource,
            std::string("TTarvoTCPCLient.") + member + ": network " + std::to_string(addr_) +
                ": the network controller cannot be " + action +
                " from the driver, its protocol has no request for it",
            EventType::Warning);
  return false;
}

// A sub link follows its master's line, so only a master accepts new parameters.
bool TTarvoTCPCLient::ChangeLineParameters(const qnlink::LineParameters& line) {
  if (sub_link_) return false;
  SetLineParameters(line);
  return true;
}

// The request is only recorded in the core, with no Wake, so it is picked up at the link's next
// scheduled step.
bool TTarvoTCPCLient::SetDateAndTime(const tarvo::CivilTime& clock) {
  try {
    if (sub_link_) return false;
    std::lock_guard lock(mutex_);
    core_.RequestClock(clock);
    return true;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.SetDateAndTime: ") + e.what(),
              EventType::Debug);
    return false;
  }
}

// A sub link whose master is gone falls back to itself.
TTarvoTCPCLient& TTarvoTCPCLient::IoOwner() {
  if (sub_link_)
    if (auto m = master_.lock()) return *m;
  return *this;
}

qnlink::ExchangeState TTarvoTCPCLient::State() {
  std::lock_guard lock(mutex_);
  return core_.state();
}

bool TTarvoTCPCLient::WorkPending() {
  std::lock_guard lock(mutex_);
  return core_.WorkPending();
}

// Open calls this for each link before the worker starts.
void TTarvoTCPCLient::AwaitFirstStatus() {
  std::lock_guard lock(mutex_);
  core_.Open();
}

// The stream is closed under io_mutex_ first and the core stopped under mutex_ afterwards; the two
// locks are never held together here.
void TTarvoTCPCLient::MarkStopped() {
  {
    std::lock_guard io(io_mutex_);
    CloseStream();
  }
  std::lock_guard lock(mutex_);
  core_.Stop();
}

// Called with the I/O lock held.
void TTarvoTCPCLient::CloseStream() {
  stream_.Close();
  connect_started_ = false;
  reconnect_at_ = owner_.clock().Now() + kReconnectWaitMs;
}

// Drives a non-blocking connect in steps; with wait_ms 0, as Serve passes, it only checks the
// attempt's state.
void TTarvoTCPCLient::PollConnect(int wait_ms) {
  std::lock_guard io(io_mutex_);
  if (stream_.connected() || remote_ip_ == 0) return;
  // A new attempt starts when none has started or the last one failed, and only once reconnect_at_
  // has passed.
  if (!connect_started_ || stream_.state() == ConnectState::kFailed) {
    if (owner_.clock().Now() < reconnect_at_) return;
    stream_.StartConnect(remote_ip_, owner_.port());
    connect_started_ = true;
  }
  // A failed attempt closes the stream, which moves reconnect_at_ forward again.
  if (stream_.PollConnect(wait_ms) == ConnectState::kFailed) CloseStream();
}

// Adds this link's next step time to the wait. When that step ends an idle pacing, the latest
// bound allows 5 ms of slack: due 200 gives latest 205, so the step can share a wake-up with links
// due up to then.
void TTarvoTCPCLient::AddStepDue(Wait& wait, Millis now, bool connected) {
  std::lock_guard lock(mutex_);
  if (const std::optional<Millis> at = core_.NextDue(now, connected)) {
    const bool idle_pacing_end = connected && core_.idle_pacing() && *at == core_.next_poll();
    wait.Add(*at, *at + (idle_pacing_end ? kIdlePacingJoinMs : 0));
  }
  // While the link waits for an answer with logging on, it is also stepped answer_wait_ms_ after
  // its last step even if nothing arrives: last step 1000 with a 500 ms wait gives 1500.
  if (connected && core_.state() == ExchangeState::kWaiting && core_.config().log_enabled) {
    const Millis silence = last_step_at_ + answer_wait_ms_;
    wait.Add(silence, silence);
  }
}

// Builds the wait for a master link and its child, since both use the master's socket.
TTarvoTCPCLient::Wait TTarvoTCPCLient::NextWait() {
  Wait wait;
  bool connected = false;
  {
    std::lock_guard io(io_mutex_);
    connected = stream_.connected();
    wait.fd = stream_.fd();
    // Without a connection, poll for writability while a connect is in progress, otherwise wake at
    // reconnect_at_.
    if (!connected && remote_ip_ != 0) {
      if (connect_started_ && stream_.state() == ConnectState::kInProgress)
        wait.socket = SocketWait::kWritable;
      else
        wait.Add(reconnect_at_, reconnect_at_);
    }
  }
  const Millis now = owner_.clock().Now();
  const auto child = Child();
  TTarvoTCPCLient* runner = this;
  // Works out whose turn comes next, the same way Serve will, without storing it.
  if (child && qnlink::NextTurnIsChild(child_turn, State(), child->State())) runner = child.get();
  // Only the link holding the turn adds a wait here, so the other link's due time cannot cut its
  // answer wait short.
  if (connected && runner->State() == ExchangeState::kWaiting) {
    // The turn stays with a link that awaits its answer.
    wait.socket = SocketWait::kReadable;
    runner->AddStepDue(wait, now, true);
  } else {
    // Stepping the holder of the turn when the other is due passes the turn.
    AddStepDue(wait, now, connected);
    if (child) child->AddStepDue(wait, now, connected);
  }
  return wait;
}

// Runs up to kMaxStepsPerServe steps, re-deciding the master or child turn before each one, and
// returns the wait for the step that is not yet due.
TTarvoTCPCLient::Wait TTarvoTCPCLient::Serve() {
  PollConnect(0);
  const auto child = Child();
  Wait wait;
  for (int step = 0; step < kMaxStepsPerServe; ++step) {
    TTarvoTCPCLient* runner = this;
    if (child) {
      child_turn = qnlink::NextTurnIsChild(child_turn, State(), child->State());
      if (child_turn) runner = child.get();
    }
    runner->Exchange();
    wait = NextWait();
    // Stop when nothing is due or the next step lies in the future; that wait goes back to Run.
    if (!wait.due || *wait.due > owner_.clock().Now()) break;
  }
  return wait;
}

// Called with the I/O lock held: the connection is gone.
void TTarvoTCPCLient::OnSocketError(int error) {
  SendEvent(kLibrarySource,
            "TTarvoTCPCLient.OnError: FDisconnect := True, SrvId " + std::to_string(srv_id()) +
                ", Адрес " + std::to_string(addr_) + ", SocketError " + std::to_string(error),
            EventType::Error);
  WriteLogString("      Socket Error " + std::to_string(error) + " !!!");
  LoseConnection();
}

// Called with the I/O lock held, on the connection's owner.
void TTarvoTCPCLient::LoseConnection() {
  CloseStream();
  // Every link on the connection lost it, whichever of them saw it go.
  {
    std::lock_guard lock(mutex_);
    core_.RequestReconnect();
  }
  // The child's mutex_ is taken while io_mutex_ is held; this link's own mutex_ was released just
  // before.
  if (auto child = child_.lock()) {
    std::lock_guard lock(child->mutex_);
    child->core_.RequestReconnect();
  }
}

// Receives without waiting into a buffer of one maximum answer frame; a closed or failed socket
// drops the connection and yields no bytes.
std::vector<uint8_t> TTarvoTCPCLient::ReadAvailable() {
  std::vector<uint8_t> got;
  std::array<uint8_t, qnlink::kMaxAnswerFrameSize> buf{};
  auto r = stream_.Receive(buf, 0);
  if (r.status == tarvo::platform::IoStatus::kOk) {
    got.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
  } else if (r.status == tarvo::platform::IoStatus::kClosed ||
             r.status == tarvo::platform::IoStatus::kError) {
    OnSocketError(r.error);
  }
  return got;
}

void TTarvoTCPCLient::Exchange() {
  TTarvoTCPCLient& io = IoOwner();
  bool partner_busy = false;
  // The partner's WorkPending is read before io_mutex_ is taken and locks only the partner's
  // mutex_.
  if (auto partner = sub_link_ ? master_.lock() : child_.lock())
    partner_busy = partner->WorkPending();
  qnlink::ExchangeActions actions;
  {
    std::lock_guard io_lock(io.io_mutex_);
    std::vector<uint8_t> received;
    // Bytes are read only while an answer is awaited; otherwise received stays empty for Step.
    if (io.stream_.connected() && State() == ExchangeState::kWaiting) received = io.ReadAvailable();
    {
      std::lock_guard lock(mutex_);
      // The pool's suspended flag is copied into the core before every step.
      core_.SetSuspended(owner_.suspended());
      last_step_at_ = owner_.clock().Now();
      // last_step_at_ is also the base of the silence wake-up in AddStepDue.
      actions = core_.Step(last_step_at_, io.stream_.connected(), received, partner_busy);
    }
    if (!actions.send.empty()) {
      // A send failure drops the connection at once; a disconnect requested by Step is honoured
      // below only if the stream is still connected.
      auto r = io.stream_.SendAll(actions.send, kSendWaitMs);
      if (r.status != tarvo::platform::IoStatus::kOk) io.OnSocketError(r.error);
    }
    if (actions.disconnect && io.stream_.connected()) io.LoseConnection();
  }
  // Handlers run after io_mutex_ is released, so they never hold up the socket.
  Deliver(actions);
}

void TTarvoTCPCLient::Deliver(qnlink::ExchangeActions& a) {
  for (const auto& line : a.log) WriteLogString(line);
  for (const auto& text : a.diagnostics) SendEvent(kLibrarySource, text, EventType::Warning);
  // Most steps report nothing: spare them the copy of the handlers.
  for (const auto& step : a.download_steps) owner_.OnDownloadStep(addr_, step);
  if (!a.connection && a.online_reports.empty() && a.frames.empty() && !a.qn_online &&
      a.hardware.empty() && a.init_ended.empty())
    return;
  // The handlers are copied under the pool's mutex and then called with no lock held.
  const TcpListHandlers h = owner_.handlers();
  if (a.connection && h.connection) h.connection(addr_, *a.connection);
  if (h.online_change)
    for (const auto& r : a.online_reports) h.online_change(addr_, r.new_mask, r.previous_mask);
  if (h.received_frame)
    for (const auto& f : a.frames) h.received_frame(addr_, f);
  if (a.qn_online) {
    const auto& q = *a.qn_online;
    if (log_enabled()) owner_.WriteMultimasterLog(addr_, q);
    if (h.qn_multimaster) h.qn_multimaster(addr_, q.state_flag, q.words);
    // The QME word is reported for address 0.
    if (q.qme_word && handlers_.qme_multimaster) handlers_.qme_multimaster(0, *q.qme_word);
    // Deliver holds no lock, so QnMac can take mutex_ here.
    const uint64_t mac = QnMac();
    // The network controller itself is reported as address 0, only once it gives a non-zero
    // firmware version and its MAC is known.
    if (q.firmware_version && *q.firmware_version != 0 && mac != 0 && handlers_.hardware_options) {
      HardwareOptionsReport r;
      r.addr = 0;
      r.version = *q.firmware_version;
      r.mac = mac;
      r.xb_ok = r.qm_ok = r.hw_addr = r.hw_baud = true;
      handlers_.hardware_options(r);
    }
  }
  // Each hardware record is reported with the same fixed ok flags.
  if (handlers_.hardware_options)
    for (const auto& hw : a.hardware) {
      HardwareOptionsReport r;
      r.addr = hw.address;
      r.version = hw.firmware_version;
      r.mac = hw.mac;
      r.xb_ok = r.qm_ok = r.hw_addr = r.hw_baud = true;
      r.xb_type = hw.xb_type;
      r.raw_type = hw.type_code;
      r.qme_version = hw.module_version;
      handlers_.hardware_options(r);
    }
  if (h.init_list_ended)
    for (const auto& e : a.init_ended) h.init_list_ended(addr_, e.list_id, e.failed);
}

// A blocking request and answer outside the core's steps. It holds io_mutex_ and mutex_ until an
// answer arrives or the offline timeout passes, so the worker cannot step this link meanwhile. It
// returns the bytes copied, -1 when the request does not parse, the stream is down, the send fails
// or no data arrived, and 0 when something arrived that was not a frame.
int TTarvoTCPCLient::TCPCommuniq(std::span<const uint8_t> request, std::span<uint8_t> answer) {
  TTarvoTCPCLient& io = IoOwner();
  std::lock_guard io_lock(io.io_mutex_);
  std::lock_guard lock(mutex_);
  const auto parsed = qnlink::ParseRequest(request);
  if (!parsed || !io.stream_.connected()) return -1;
  const std::string addr = std::to_string(addr_);
  WriteLogString("Addr = " + addr + "; TCPCommuniq.Send:");
  // The plain request is logged with its secret ranges marked; only the copy that ProtectRequest
  // seals is sent.
  if (log_enabled()) WriteLog(request.data(), request.size(), qnlink::RequestSecretRanges(request));
  const auto sealed = core_.ProtectRequest({request.begin(), request.end()});
  if (io.stream_.SendAll(sealed, kSendWaitMs).status != tarvo::platform::IoStatus::kOk) return -1;
  const qnlink::Millis deadline = owner_.clock().Now() + core_.config().offline_timeout_ms;
  qnlink::FrameReassembler rx(qnlink::FrameKind::kAnswer);
  int result = -1;
  // Each Receive waits up to answer_wait_ms_; the loop ends on termination or at the deadline.
  while (!owner_.terminated() && owner_.clock().Now() < deadline) {
    std::array<uint8_t, qnlink::kMaxAnswerFrameSize> buf{};
    auto r = io.stream_.Receive(buf, answer_wait_ms_);
    if (r.status == tarvo::platform::IoStatus::kClosed ||
        r.status == tarvo::platform::IoStatus::kError)
      break;
    // Timeouts and empty reads keep the loop waiting.
    if (r.status != tarvo::platform::IoStatus::kOk || r.bytes == 0) continue;
    rx.Feed(std::span<const uint8_t>(buf.data(), r.bytes));
    for (;;) {
      auto f = rx.Next(core_.cipher());
      if (f.status == qnlink::FrameReassembler::Status::kNeedMore) break;
      // A status that is neither kNeedMore nor kFrame sets the result to 0 and reassembly goes on.
      if (f.status != qnlink::FrameReassembler::Status::kFrame) {
        result = 0;
        continue;
      }
      const auto h = qnlink::ParseAnswerHeader(f.frame);
      if (!h) continue;
      WriteLogString("Addr = " + addr + "; TCPCommuniq.Receive:");
      if (log_enabled())
        WriteLog(f.frame.data(), f.frame.size(), qnlink::AnswerSecretRanges(f.frame));
      // Only an answer matching the request's command id and number is returned; other frames are
      // logged and skipped.
      if (qnlink::AnswerMatches(*h, parsed->header.cmd_id, parsed->header.cmd_no)) {
        // The copy is cut to the caller's buffer: a 40-byte frame into a 32-byte answer returns
        // 32.
        const size_t n = std::min(answer.size(), f.frame.size());
        std::copy_n(f.frame.begin(), n, answer.begin());
        return static_cast<int>(n);
      }
    }
  }
  return result;
}

// --------------------------------------------------------------- TcpLinkPool

TcpLinkPool::TcpLinkPool(const void* owner, uint16_t port, const tarvo::platform::Clock& clock,
                         qnlink::NonceSource nonces)
    : owner_(owner),
      port_(port),
      clock_(clock),
      nonces_(std::move(nonces)),
      mm_log_(std::string(kMultimasterLog), "TTarvoTCPClients"),
      discovery_(owner, clock) {}

// An exception from Close is reported as an event and does not leave the destructor.
TcpLinkPool::~TcpLinkPool() {
  try {
    Close();
  } catch (const std::exception& e) {
    // Events keep the name hosts and their operators know.
    SendEvent(kLibrarySource, std::string("TTarvoTCPClients.Close: ") + e.what(), EventType::Debug);
  }
}

// Discovery gets its own handlers: the search answer and a callback listing the remote IPs of
// online master links, byte-reversed.
void TcpLinkPool::SetListHandlers(TcpListHandlers handlers) {
  DiscoveryHandlers found;
  found.qn_answer = handlers.qn_search_answer;
  // The callback captures this, runs under discovery's control and takes the pool's mutex through
  // Links.
  found.connected_links = [this] {
    std::vector<uint32_t> ips;
    for (const auto& link : Links())
      if (!link->is_sub_link() && link->IsOnline() && link->remote_ip_ != 0)
        ips.push_back(__builtin_bswap32(link->remote_ip_));
    return ips;
  };
  discovery_.SetHandlers(std::move(found));
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

// Returns a copy, so callers can invoke the handlers without holding the lock.
TcpListHandlers TcpLinkPool::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

// The key is handed to discovery before the pool stores it for links to read through key().
void TcpLinkPool::SetPass(uint64_t pass) {
  const qnlink::FrameKey key = LinkFrameKey(pass);
  discovery_.SetKey(key);
  std::lock_guard lock(mutex_);
  key_ = key;
}

qnlink::FrameKey TcpLinkPool::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

// Refused with nullptr once opened, because Run builds its slot list only when it starts.
std::shared_ptr<TBaseQMComm> TcpLinkPool::AddLink(const TcpLinkParams& params,
                                                  LinkHandlers handlers) {
  if (opened_) return nullptr;
  auto link = std::make_shared<TTarvoTCPCLient>(*this, params, std::move(handlers));
  std::lock_guard lock(mutex_);
  links_.push_back(link);
  return link;
}

// The master must be a TTarvoTCPCLient that is not itself a sub link and has no child yet, so each
// master carries at most one child.
std::shared_ptr<TBaseQMComm> TcpLinkPool::AddSubLink(const QnSubLinkParams& params,
                                                     const std::shared_ptr<TBaseQMComm>& master,
                                                     LinkHandlers handlers) {
  if (opened_) return nullptr;
  auto m = std::dynamic_pointer_cast<TTarvoTCPCLient>(master);
  if (!m || m->is_sub_link() || m->Child()) return nullptr;
  auto link = std::make_shared<TTarvoTCPCLient>(*this, params, m, std::move(handlers));
  m->AttachChild(link);
  std::lock_guard lock(mutex_);
  links_.push_back(link);
  return link;
}

// Returns a copy of the list, so callers iterate it without holding the mutex.
std::vector<std::shared_ptr<TTarvoTCPCLient>> TcpLinkPool::Links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

// stopping_ is checked first, so it reports true as soon as SignalStop begins.
bool TcpLinkPool::terminated() const {
  if (stopping_) return true;
  std::lock_guard lock(mutex_);
  return thread_ && thread_->Terminated();
}

// Each link is opened first, then discovery; the worker starts only when links exist, yet opened_
// is set either way.
void TcpLinkPool::Open() {
  try {
    if (opened_) return;
    stopping_ = false;
    for (const auto& link : Links()) link->AwaitFirstStatus();
    OpenDiscovery();
    std::lock_guard lock(mutex_);
    if (!links_.empty()) {
      thread_ = std::make_unique<WorkerThread>("TThrQMNets", owner_);
      thread_->Start([this](WorkerThread& t) { Run(t); });
    }
    opened_ = true;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPClients.Open: ") + e.what(), EventType::Debug);
  }
}

// A failure here becomes an Error event and does not stop Open.
void TcpLinkPool::OpenDiscovery() {
  // Without it no search can run, yet the links still work.
  try {
    const DriverSettings settings = CurrentSettings();
    DiscoverySettings d;
    std::vector<std::string> rejected;
    d.targets = ParseDiscoveryTargets(settings.DiscoveryTargets, &rejected);
    for (const auto& word : rejected)
      SendEvent(kLibrarySource,
                "TTarvoTCPClients.Open: DiscoveryTargets: \"" + word +
                    "\" is not an IPv4 address and is left out",
                EventType::Warning);
    d.port = settings.DiscoveryPort;
    d.bind_ip = tarvo::ParseIPv4(settings.DiscoveryBindAddr).value_or(0);
    // The default key uses DefaultPass in both roles, the same as LinkFrameKey gives for a pass
    // equal to DefaultPass.
    d.default_key = qnlink::DeriveFrameKey(settings.DefaultPass, settings.DefaultPass);
    discovery_.Open(d);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TUDPThr.Open: ") + e.what(), EventType::Error);
  }
}

void TcpLinkPool::StartAutomaticDiscovery() {
  qnlink::SearchRequest request;
  request.automatic = true;
  discovery_.Start(request, "StartUDPSearch");
}

bool TcpLinkPool::StartQnSearch() { return discovery_.Start({}, "StartUDPSearch"); }

// A search for one controller, addressed by its IP.
bool TcpLinkPool::StartQnSearchByIP(uint32_t ip) {
  qnlink::SearchRequest request;
  request.kind = qnlink::SearchKind::kQnQuery;
  request.ip = ip;
  return discovery_.Start(request, "StartQNSearchByIP");
}

// The worker loop: serve every due or ready master link, then sleep in poll on the wake-up
// descriptor and the links' sockets until the next due time.
void TcpLinkPool::Run(WorkerThread& thread) {
  // The pacing deadlines are the protocol's request rhythm: the kernel's
  // default 50 us timer slack would stretch every busy period by as much.
  ::prctl(PR_SET_TIMERSLACK, kPacingTimerSlackNs);
  struct Slot {
    std::shared_ptr<TTarvoTCPCLient> link;  // a QN link; its child is served with it
    TTarvoTCPCLient::Wait wait;
    bool ready = false;  // its socket did what the wait asked for
  };
  const auto at_once = [](Millis now) {
    TTarvoTCPCLient::Wait wait;
    wait.Add(now, now);
    return wait;
  };
  std::vector<Slot> slots;
  // Sub links get no slot: their master's Serve steps them.
  for (const auto& link : Links())
    if (!link->is_sub_link()) slots.push_back({link, at_once(clock_.Now())});
  std::vector<pollfd> fds;
  std::vector<Slot*> polled;
  bool woken = false;
  while (!thread.Terminated()) {
    const Millis now = clock_.Now();
    bool failed = false;
    for (Slot& slot : slots) {
      if (stopping_) break;
      // A slot is served when its socket fired or its due time passed; after a Wake, the others
      // only recompute their wait through NextWait.
      const bool due = slot.ready || (slot.wait.due && *slot.wait.due <= now);
      slot.ready = false;
      if (!due && !woken) continue;
      try {
        slot.wait = due ? slot.link->Serve() : slot.link->NextWait();
      } catch (const std::exception& e) {
        // The link keeps its state; it is served again after the pause.
        SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.TCPExchange_3: ") + e.what(),
                  EventType::Debug);
        slot.link->WriteLogString("Addr = " + std::to_string(slot.link->Addr()) +
                                  ": Unknown Exception!");
        // After an exception the link is due again at once, once the pause below has passed.
        slot.wait = at_once(now);
        failed = true;
      }
    }
    woken = false;
    if (failed) thread.SleepFor(kErrorPause);

    // Sleep until a link is due, a socket is ready or work comes. Links due
    // close together are served at one wake-up: the last of them that is
    // due before any must be served.
    fds.assign(1, pollfd{wakeup_.fd(), POLLIN, 0});
    polled.clear();
    std::optional<Millis> latest, next;
    // latest is the earliest of all the latest bounds.
    for (const Slot& slot : slots)
      if (slot.wait.latest && (!latest || *slot.wait.latest < *latest)) latest = slot.wait.latest;
    for (Slot& slot : slots) {
      // next is the last due time not after that bound. With A due 200 and latest 205 and B due
      // 204 and latest 204, latest is 204 and next is 204, so both are served at one wake-up.
      if (slot.wait.due && *slot.wait.due <= *latest && (!next || *slot.wait.due > *next))
        next = slot.wait.due;
      if (slot.wait.fd < 0 || slot.wait.socket == TTarvoTCPCLient::SocketWait::kNone) continue;
      const bool read = slot.wait.socket == TTarvoTCPCLient::SocketWait::kReadable;
      fds.push_back(pollfd{slot.wait.fd, static_cast<short>(read ? POLLIN : POLLOUT), 0});
      polled.push_back(&slot);
    }
    // -1 makes poll wait until the wake-up descriptor or a socket fires.
    const int timeout =
        next ? static_cast<int>(std::clamp<Millis>(*next - clock_.Now(), 0, INT_MAX)) : -1;
    if (thread.Terminated()) break;
    // On a timeout or a signal the loop goes back up and serves whichever slots are due.
    if (::poll(fds.data(), fds.size(), timeout) <= 0) continue;  // time-out or signal
    if (fds[0].revents != 0) {
      wakeup_.Drain();
      woken = true;
    }
    // polled holds slots in the same order as fds from index 1, so fds[i] belongs to polled[i -
    // 1].
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents != 0) polled[i - 1]->ready = true;
  }
  // Each master link is stopped on this thread as the loop ends.
  for (Slot& slot : slots) slot.link->MarkStopped();
}

// stopping_ is set first so the slot loop and terminated() stop at once; Wake then ends any poll
// in progress.
void TcpLinkPool::SignalStop() {
  stopping_ = true;
  discovery_.SignalStop();
  {
    std::lock_guard lock(mutex_);
    if (thread_) thread_->Terminate();
  }
  Wake();
}

// The thread is moved out under the mutex but stopped after releasing it, because the worker
// itself takes that mutex.
void TcpLinkPool::Close() {
  SignalStop();
  std::unique_ptr<WorkerThread> thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread) thread->Stop();
  discovery_.Close();
  // With opened_ cleared and links_ emptied, links can be added again before the next Open.
  opened_ = false;
  std::lock_guard lock(mutex_);
  links_.clear();
}

// The multimaster log is saved under the first link's server id.
void TcpLinkPool::SaveLog() {
  const auto links = Links();
  for (const auto& link : links) link->SaveLog();
  // Every link carries the driver's server id.
  if (!links.empty()) mm_log_.SaveLog(links.front()->srv_id());
}

// Each 64-bit word is dumped as 8 bytes, least significant first: 0x0102 gives 02 01 00 00 00 00
// 00 00.
void TcpLinkPool::WriteMultimasterLog(int16_t net, const qnlink::QnOnline& online) {
  const auto dump = [](uint64_t word) {
    std::array<uint8_t, 8> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    return tarvo::HexDump(bytes);
  };
  mm_log_.Add("QM-Net № " + std::to_string(net) + ":");
  std::string words;
  for (const uint64_t w : online.words) words += dump(w);
  mm_log_.Add(words);
  if (online.qme_word) mm_log_.Add(dump(*online.qme_word));
  mm_log_.Add("");
}

bool TcpLinkPool::AnyInInit() {
  for (const auto& link : Links())
    if (link->IsInInit()) return true;
  return false;
}

bool TTarvoTCPCLient::DownloadRunning() {
  std::lock_guard lock(mutex_);
  return core_.DownloadRunning();
}

// A download may start only while no link is initializing or downloading.
bool TcpLinkPool::CanStartDownload() { return !AnyInInit(); }

// Looks for the master link with the given address; if several match, the last one wins.
bool TcpLinkPool::StartFirmwareDownload(int16_t net,
                                        std::shared_ptr<const std::vector<uint8_t>> image, int mode,
                                        uint16_t target) {
  std::shared_ptr<TTarvoTCPCLient> link;
  for (const auto& l : Links())
    if (l->Addr() == net && !l->is_sub_link()) link = l;
  if (!link || !CanStartDownload()) return false;
  // Every other list is emptied: this download is the network download.
  for (const auto& l : Links())
    l->WithDownload([](qnlink::TcpExchangeCore& core) { core.download().Clear(); });
  // The firmware list is a master list; if the cutter refuses the image the list is emptied and
  // nothing starts.
  const bool cut = link->WithDownload([&](qnlink::TcpExchangeCore& core) {
    core.download().Begin(false);
    if (core.download().AddFirmware(std::move(image), mode, target)) return true;
    core.download().Clear();
    return false;
  });
  return cut && StartNetworkDownload();
}

// Starts every link's already filled list as one network download; when any link is busy, every
// list is emptied instead.
bool TcpLinkPool::StartNetworkDownload() {
  const auto links = Links();
  if (!CanStartDownload()) {
    for (const auto& l : links)
      l->WithDownload([](qnlink::TcpExchangeCore& core) { core.download().Clear(); });
    return false;
  }
  // The total becomes the progress maximum: lists of 40, 0 and 12 commands give 52.
  uint32_t total = 0;
  for (const auto& l : links)
    total += static_cast<uint32_t>(
        l->WithDownload([](qnlink::TcpExchangeCore& core) { return core.download().size(); }));
  // With every list empty nothing starts and the old totals stay.
  if (total == 0) return false;
  {
    std::lock_guard lock(mutex_);
    download_total_ = total;
    // The failure sets start empty for each download.
    download_failed_ = {};
  }
  const tarvo::CivilTime now = tarvo::LocalNow();
  // Only filled lists start: an empty one would never end and would block
  // every later start.
  for (const auto& l : links)
    l->WithDownload([&](qnlink::TcpExchangeCore& core) {
      if (core.download().empty())
        core.StopDownload();
      else
        core.StartDownload(now);
    });
  Wake();
  return true;
}

// Each core is asked to break; Wake lets the worker step them now.
void TcpLinkPool::BreakNetworkDownload() {
  for (const auto& l : Links())
    l->WithDownload([](qnlink::TcpExchangeCore& core) { core.RequestDownloadBreak(); });
  Wake();
}

std::array<uint64_t, 4> TcpLinkPool::download_failures() const {
  std::lock_guard lock(mutex_);
  return download_failed_;
}

// Runs on the worker through Deliver. It records a failed network in the four 64-bit sets, stops
// every list on a break, and reports summed progress.
void TcpLinkPool::OnDownloadStep(int16_t net, const qnlink::DownloadStep& step) {
  const auto links = Links();
  if (step.failed) {
    if (net >= 1 && net <= 256) {
      std::lock_guard lock(mutex_);
      // Networks are numbered from 1: net 65 sets bit 0 of set 1, and net 256 sets bit 63 of set
      // 3.
      download_failed_[(net - 1) / 64] |= uint64_t{1} << ((net - 1) % 64);
    } else {
      // The failure sets hold networks 1 … 256 only.
      SendEvent(kLibrarySource,
                "TTarvoTCPClients.DownloadStep: network " + std::to_string(net) +
                    " is outside 1 … 256 and left out of the failure sets",
                EventType::Warning);
    }
  }
  // A break on one network stops the download on every link.
  if (step.broken)
    for (const auto& l : links)
      l->WithDownload([](qnlink::TcpExchangeCore& core) { core.StopDownload(); });
  // Position is the sum of the commands each list has passed.
  uint32_t position = 0;
  bool running = false;
  for (const auto& l : links)
    l->WithDownload([&](qnlink::TcpExchangeCore& core) {
      position += static_cast<uint32_t>(core.download_index());
      running |= core.DownloadRunning();
    });
  QNInitProgress p;
  {
    std::lock_guard lock(mutex_);
    p.MaxPos = download_total_;
    for (int i = 0; i < 4; ++i) p.ErrDevices[i] = download_failed_[i];
  }
  p.Breaked = step.broken;
  // A broken or finished download reports full progress; otherwise the sum is capped at the total.
  p.Pos = step.broken || !running ? p.MaxPos : std::min(position, p.MaxPos);
  // After an unbroken download the controllers switch to the UDP mode.
  if (!running && !step.broken) discovery_.RepeatUdpMode(1);
  // The handler copy is called with no lock held.
  const TcpListHandlers h = handlers();
  if (h.download_progress) h.download_progress(p);
}

}  // namespace kavrin
