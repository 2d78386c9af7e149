#include "driver/qnlink/tcp_clients.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"
#include "driver/qnframe/frame.h"

namespace kavrin {

qnlink::FrameKey LinkFrameKey(uint64_t pass) {
  return qnlink::DeriveFrameKey(pass, CurrentSettings().DefaultPass);
}

namespace {

using qnlink::ExchangeState;

constexpr int kConnectWaitMs = 50;
constexpr int kSendWaitMs = 1000;
constexpr std::chrono::milliseconds kPassSleep{5};
constexpr std::chrono::milliseconds kErrorPause{100};

qnlink::ExchangeConfig QnConfig(const TcpLinkParams& p) {
  qnlink::ExchangeConfig c;
  c.addr = p.net_addr;
  c.offline_timeout_ms =
      p.offline_timeout_ms > 0 ? p.offline_timeout_ms : qnlink::kDefaultOfflineTimeoutMs;
  c.log_enabled = p.log_enabled;
  return c;
}

qnlink::ExchangeConfig SubConfig(const QnSubLinkParams& p, const TTarvoTCPCLient& master) {
  qnlink::ExchangeConfig c;
  c.addr = p.net_addr;
  c.sub_link = true;
  c.master_addr = master.Addr();
  c.log_enabled = p.log_enabled;
  return c;
}

int AnswerWait(int16_t ms) { return ms > 0 ? ms : static_cast<int>(qnlink::kDefaultAnswerWaitMs); }

}  // namespace

// ------------------------------------------------------------ TTarvoTCPCLient

TTarvoTCPCLient::TTarvoTCPCLient(TTarvoTCPClients& owner, const TcpLinkParams& params,
                                 LinkHandlers handlers)
    : TBaseQMComm(params.srv_id, params.log_enabled),
      owner_(owner),
      addr_(params.net_addr),
      sub_link_(false),
      handlers_(std::move(handlers)),
      answer_wait_ms_(AnswerWait(params.answer_timeout_ms)),
      core_(QnConfig(params), owner.key(), owner.nonces()) {
  remote_ip_ = tarvo::platform::ParseIPv4(params.host).value_or(0);
  core_.SetLineParameters(params.line, false);
}

TTarvoTCPCLient::TTarvoTCPCLient(TTarvoTCPClients& owner, const QnSubLinkParams& params,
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

bool TTarvoTCPCLient::IsOnline() {
  std::lock_guard lock(mutex_);
  return core_.online();
}

bool TTarvoTCPCLient::IsInInit() {
  std::lock_guard lock(mutex_);
  return core_.InitRunning();
}

bool TTarvoTCPCLient::GetInitFinished() {
  std::lock_guard lock(mutex_);
  return core_.InitFinished();
}

void TTarvoTCPCLient::SaveLog() { SaveLogTo("Tarvo_QNProt_" + std::to_string(addr_) + ".log"); }

int64_t TTarvoTCPCLient::GetInitCmdSize() {
  std::lock_guard lock(mutex_);
  return core_.InitCmdSize();
}

bool TTarvoTCPCLient::StartInit(const InitListRequest& r) {
  try {
    std::lock_guard lock(mutex_);
    return core_.StartInit(r.commands, r.burst, r.defer, r.devices, r.kind, r.qm_addr, r.list_id);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.StartInit: ") + e.what(),
              EventType::Debug);
    return false;
  }
}

void TTarvoTCPCLient::SetInInit() {
  std::lock_guard lock(mutex_);
  core_.SetInInit();
}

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

bool TTarvoTCPCLient::AddQMCommand(const command::CommandString& command) {
  try {
    std::lock_guard lock(mutex_);
    return core_.AddControlCommand(command);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.AddQMCommand: ") + e.what(),
              EventType::Debug);
    return false;
  }
}

void TTarvoTCPCLient::AddQMCommands(const std::vector<command::CommandString>& commands) {
  try {
    std::lock_guard lock(mutex_);
    core_.AddControlCommands(commands);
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
  core_.SetLineParameters(line, !child_.expired());
}

bool TTarvoTCPCLient::ChangeLineParameters(const qnlink::LineParameters& line) {
  if (sub_link_) return false;
  SetLineParameters(line);
  return true;
}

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

void TTarvoTCPCLient::AwaitFirstStatus() {
  std::lock_guard lock(mutex_);
  core_.Open();
}

void TTarvoTCPCLient::MarkStopped() {
  {
    std::lock_guard io(io_mutex_);
    stream_.Close();
    connect_started_ = false;
  }
  std::lock_guard lock(mutex_);
  core_.Stop();
}

void TTarvoTCPCLient::PollConnect(int wait_ms) {
  std::lock_guard io(io_mutex_);
  if (stream_.connected() || remote_ip_ == 0) return;
  if (!connect_started_ || stream_.state() == tarvo::platform::ConnectState::kFailed) {
    stream_.StartConnect(remote_ip_, owner_.port());
    connect_started_ = true;
  }
  if (stream_.PollConnect(wait_ms) == tarvo::platform::ConnectState::kFailed) {
    stream_.Close();
    connect_started_ = false;
  }
}

// Called with the I/O lock held: the connection is gone.
void TTarvoTCPCLient::OnSocketError(int error) {
  stream_.Close();
  connect_started_ = false;
  SendEvent(kLibrarySource,
            "TTarvoTCPCLient.OnError: FDisconnect := True, SrvId " + std::to_string(srv_id()) +
                ", Адрес " + std::to_string(addr_) + ", SocketError " + std::to_string(error),
            EventType::Error);
  WriteLogString("      Socket Error " + std::to_string(error) + " !!!");
  {
    std::lock_guard lock(mutex_);
    core_.RequestReconnect();
  }
  if (auto child = child_.lock()) {
    std::lock_guard lock(child->mutex_);
    child->core_.RequestReconnect();
  }
}

std::vector<uint8_t> TTarvoTCPCLient::ReadAvailable(int wait_ms) {
  std::vector<uint8_t> got;
  std::array<uint8_t, qnlink::kMaxAnswerFrameSize> buf{};
  auto r = stream_.Receive(buf, wait_ms);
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
  if (auto partner = sub_link_ ? master_.lock() : child_.lock())
    partner_busy = partner->WorkPending();
  qnlink::ExchangeActions actions;
  {
    std::lock_guard io_lock(io.io_mutex_);
    std::vector<uint8_t> received;
    if (io.stream_.connected() && State() == ExchangeState::kWaiting)
      received = io.ReadAvailable(answer_wait_ms_);
    {
      std::lock_guard lock(mutex_);
      core_.SetSuspended(owner_.suspended());
      actions = core_.Step(owner_.clock().Now(), io.stream_.connected(), received, partner_busy);
    }
    if (!actions.send.empty()) {
      auto r = io.stream_.SendAll(actions.send, kSendWaitMs);
      if (r.status != tarvo::platform::IoStatus::kOk) io.OnSocketError(r.error);
    }
    if (actions.disconnect && io.stream_.connected()) {
      io.stream_.Close();
      io.connect_started_ = false;
      if (auto child = io.child_.lock(); child && child.get() != this) {
        std::lock_guard lock(child->mutex_);
        child->core_.RequestReconnect();
      }
    }
  }
  Deliver(actions);
}

void TTarvoTCPCLient::Deliver(qnlink::ExchangeActions& a) {
  for (const auto& line : a.log) WriteLogString(line);
  const TcpListHandlers h = owner_.handlers();
  if (a.connection && h.connection) h.connection(addr_, *a.connection);
  if (h.online_change)
    for (const auto& r : a.online_reports) h.online_change(addr_, r.new_mask, r.previous_mask);
  if (h.received_frame)
    for (const auto& f : a.frames) h.received_frame(addr_, f);
  if (a.qn_online) {
    const auto& q = *a.qn_online;
    if (h.qn_multimaster) h.qn_multimaster(addr_, q.state_flag, q.words);
    if (q.qme_word && handlers_.qme_multimaster) handlers_.qme_multimaster(0, *q.qme_word);
    const uint64_t mac = QnMac();
    if (q.firmware_version && *q.firmware_version != 0 && mac != 0 && handlers_.hardware_options) {
      HardwareOptionsReport r;
      r.addr = 0;
      r.version = *q.firmware_version;
      r.mac = mac;
      r.xb_ok = r.qm_ok = r.hw_addr = r.hw_baud = true;
      handlers_.hardware_options(r);
    }
  }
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

int TTarvoTCPCLient::TCPCommuniq(std::span<const uint8_t> request, std::span<uint8_t> answer) {
  TTarvoTCPCLient& io = IoOwner();
  std::lock_guard io_lock(io.io_mutex_);
  std::lock_guard lock(mutex_);
  const auto parsed = qnlink::ParseRequest(request);
  if (!parsed || !io.stream_.connected()) return -1;
  const std::string addr = std::to_string(addr_);
  WriteLogString("Addr = " + addr + "; TCPCommuniq.Send:");
  WriteLog(request.data(), request.size());
  const auto sealed = core_.ProtectRequest({request.begin(), request.end()});
  if (io.stream_.SendAll(sealed, kSendWaitMs).status != tarvo::platform::IoStatus::kOk) return -1;
  const qnlink::Millis deadline = owner_.clock().Now() + core_.config().offline_timeout_ms;
  qnlink::FrameReassembler rx(qnlink::FrameKind::kAnswer);
  int result = -1;
  while (!owner_.terminated() && owner_.clock().Now() < deadline) {
    std::array<uint8_t, qnlink::kMaxAnswerFrameSize> buf{};
    auto r = io.stream_.Receive(buf, answer_wait_ms_);
    if (r.status == tarvo::platform::IoStatus::kClosed ||
        r.status == tarvo::platform::IoStatus::kError)
      break;
    if (r.status != tarvo::platform::IoStatus::kOk || r.bytes == 0) continue;
    rx.Feed(std::span<const uint8_t>(buf.data(), r.bytes));
    for (;;) {
      auto f = rx.Next(core_.cipher());
      if (f.status == qnlink::FrameReassembler::Status::kNeedMore) break;
      if (f.status != qnlink::FrameReassembler::Status::kFrame) {
        result = 0;
        continue;
      }
      const auto h = qnlink::ParseAnswerHeader(f.frame);
      if (!h) continue;
      WriteLogString("Addr = " + addr + "; TCPCommuniq.Receive:");
      WriteLog(f.frame.data(), f.frame.size());
      if (qnlink::AnswerMatches(*h, parsed->header.cmd_id, parsed->header.cmd_no)) {
        const size_t n = std::min(answer.size(), f.frame.size());
        std::copy_n(f.frame.begin(), n, answer.begin());
        return static_cast<int>(n);
      }
    }
  }
  return result;
}

// ----------------------------------------------------------- TTarvoTCPClients

TTarvoTCPClients::TTarvoTCPClients(const void* owner, uint16_t port,
                                   const tarvo::platform::Clock& clock, qnlink::NonceSource nonces)
    : owner_(owner), port_(port), clock_(clock), nonces_(std::move(nonces)) {}

TTarvoTCPClients::~TTarvoTCPClients() {
  try {
    Close();
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPClients.Close: ") + e.what(), EventType::Debug);
  }
}

void TTarvoTCPClients::SetListHandlers(TcpListHandlers handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

TcpListHandlers TTarvoTCPClients::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void TTarvoTCPClients::SetPass(uint64_t pass) {
  std::lock_guard lock(mutex_);
  key_ = LinkFrameKey(pass);
}

qnlink::FrameKey TTarvoTCPClients::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

std::shared_ptr<TBaseQMComm> TTarvoTCPClients::AddLink(const TcpLinkParams& params,
                                                       LinkHandlers handlers) {
  if (opened_) return nullptr;
  auto link = std::make_shared<TTarvoTCPCLient>(*this, params, std::move(handlers));
  std::lock_guard lock(mutex_);
  links_.push_back(link);
  return link;
}

std::shared_ptr<TBaseQMComm> TTarvoTCPClients::AddSubLink(
    const QnSubLinkParams& params, const std::shared_ptr<TBaseQMComm>& master,
    LinkHandlers handlers) {
  if (opened_) return nullptr;
  auto m = std::dynamic_pointer_cast<TTarvoTCPCLient>(master);
  if (!m || m->is_sub_link() || m->Child()) return nullptr;
  auto link = std::make_shared<TTarvoTCPCLient>(*this, params, m, std::move(handlers));
  m->child_ = link;
  std::lock_guard lock(mutex_);
  links_.push_back(link);
  return link;
}

std::vector<std::shared_ptr<TTarvoTCPCLient>> TTarvoTCPClients::Links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

bool TTarvoTCPClients::terminated() const {
  if (stopping_) return true;
  std::lock_guard lock(mutex_);
  return thread_ && thread_->Terminated();
}

void TTarvoTCPClients::Open() {
  try {
    if (opened_) return;
    stopping_ = false;
    for (const auto& link : Links()) link->AwaitFirstStatus();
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

bool TTarvoTCPClients::PollPass() {
  bool failed = false;
  for (const auto& link : Links()) {
    if (link->is_sub_link()) continue;
    if (stopping_) break;
    TTarvoTCPCLient* runner = link.get();
    try {
      link->PollConnect(kConnectWaitMs);
      if (const auto child = link->Child()) {
        link->child_turn = qnlink::NextTurnIsChild(link->child_turn, link->State(), child->State());
        if (link->child_turn) runner = child.get();
      }
      runner->Exchange();
    } catch (const std::exception& e) {
      // The link keeps its state; the next pass tries again.
      SendEvent(kLibrarySource, std::string("TTarvoTCPCLient.TCPExchange_3: ") + e.what(),
                EventType::Debug);
      runner->WriteLogString("Addr = " + std::to_string(runner->Addr()) + ": Unknown Exception!");
      failed = true;
    }
  }
  return !failed;
}

void TTarvoTCPClients::Run(WorkerThread& thread) {
  while (!thread.Terminated()) {
    if (!PollPass()) thread.SleepFor(kErrorPause);
    thread.SleepFor(kPassSleep);
  }
  for (const auto& link : Links())
    if (!link->is_sub_link()) link->MarkStopped();
}

void TTarvoTCPClients::SignalStop() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  if (thread_) thread_->Terminate();
}

void TTarvoTCPClients::Close() {
  SignalStop();
  std::unique_ptr<WorkerThread> thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread) thread->Stop();
  opened_ = false;
  std::lock_guard lock(mutex_);
  links_.clear();
}

void TTarvoTCPClients::SaveLog() {
  for (const auto& link : Links()) link->SaveLog();
}

bool TTarvoTCPClients::AnyInInit() {
  for (const auto& link : Links())
    if (link->IsInInit()) return true;
  return false;
}

}  // namespace kavrin
