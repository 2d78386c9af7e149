#include "driver/qmelink/udp_client.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include "driver/base/diagnostics.h"
#include "driver/base/settings.h"
#include "driver/qnframe/frame_secrets.h"
#include "tarvo/hex_dump.h"
#include "tarvo/ipv4.h"

namespace kavrin {

namespace {

using qmelink::Micros;

// Addresses are carried first octet lowest; sockets take them in host order.
uint32_t HostOrder(uint32_t ip) {
  return ((ip & 0xFF) << 24) | (((ip >> 8) & 0xFF) << 16) | (((ip >> 16) & 0xFF) << 8) | (ip >> 24);
}

Micros NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The worker looks at the socket at least this often even with nothing due.
constexpr Micros kLongestSleep = 100'000;

qmelink::LinkConfig ConfigOf(const UdpLinkParams& p) {
  qmelink::LinkConfig c;
  c.tcp_mode = p.tcp_mode;
  c.answer_timeout = Micros{p.answer_timeout_ms} * 1000;
  c.debug_mode = static_cast<uint8_t>(p.debug_mode);
  c.debug_ip = p.debug_ip;
  c.master_ip = p.master_ip;
  c.master_mask = p.master_mask;
  return c;
}

}  // namespace

TTarvoUDPCLient::TTarvoUDPCLient(const UdpLinkParams& params, LinkHandlers handlers,
                                 const void* owner, qnlink::NonceSource nonces)
    : TBaseQMComm(params.srv_id, params.log_enabled),
      net_addr_(params.net_addr),
      subnet_no_(params.subnet_no),
      port_(params.port),
      bind_ip_(params.bind_ip),
      handlers_(std::move(handlers)),
      owner_(owner),
      core_(ConfigOf(params), qnlink::DeriveFrameKey(params.pass, CurrentSettings().DefaultPass),
            std::move(nonces)) {
  for (const ControllerAddress& c : params.controllers)
    core_.AddPanel(static_cast<uint16_t>(c.addr), c.ip);
  suspended_ = params.suspended;
  core_.SetSuspended(params.suspended);
}

TTarvoUDPCLient::~TTarvoUDPCLient() { Close(); }

void TTarvoUDPCLient::Diagnostic(const std::string& text, bool error) {
  SendEvent(kLibrarySource, text, error ? EventType::Error : EventType::Debug);
}

bool TTarvoUDPCLient::TryBind() {
  try {
    tarvo::platform::UdpSocket socket(HostOrder(bind_ip_), port_, false, false);
    std::lock_guard lock(mutex_);
    socket_.emplace(std::move(socket));
    bound_ = true;
    return true;
  } catch (const std::exception& e) {
    const std::string text =
        std::string("TTarvoUDPCLient.Open: port ") + std::to_string(port_) + ": " + e.what();
    WriteLogString(text);
    Diagnostic(text, true);
    return false;
  }
}

void TTarvoUDPCLient::Start() {
  if (opened_) return;
  {
    std::lock_guard lock(mutex_);
    core_.Open();
  }
  opened_ = true;
  thread_ = std::make_unique<WorkerThread>("TUDPMonitoryThread", owner_);
  thread_->Start([this](WorkerThread& t) { Run(t); });
}

void TTarvoUDPCLient::SignalStop() {
  if (thread_) thread_->Terminate();
  wakeup_.Signal();
}

void TTarvoUDPCLient::Close() {
  if (!opened_) return;
  SignalStop();
  if (thread_) thread_->Stop();
  thread_.reset();
  std::lock_guard lock(mutex_);
  core_.Close();
  socket_.reset();
  bound_ = false;
  opened_ = false;
}

void TTarvoUDPCLient::Run(WorkerThread& thread) {
  while (!thread.Terminated()) {
    if (!bound_ && !TryBind()) {
      // Without a socket no controller can be reached: they are reported
      // lost at once, and the bind is tried again later.
      qmelink::LinkActions lost;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < core_.panel_count(); ++i) core_.RequestDisconnect(i);
        lost = core_.Step(NowMicros());
      }
      Deliver(lost);
      if (!thread.SleepFor(std::chrono::milliseconds(kQmeBindRetryMs))) break;
      continue;
    }
    qmelink::LinkActions actions;
    std::optional<Micros> due;
    {
      std::lock_guard lock(mutex_);
      actions = core_.Step(NowMicros());
      SendAll(actions);
      due = core_.NextDue(NowMicros());
      for (auto& p : pending_) actions.Append(std::move(p));
      pending_.clear();
    }
    Deliver(actions);
    const Micros now = NowMicros();
    const Micros wait = std::clamp<Micros>(due ? *due - now : kLongestSleep, 0, kLongestSleep);
    std::array<pollfd, 2> fds{};
    fds[0] = {socket_->fd(), POLLIN, 0};
    fds[1] = {wakeup_.fd(), POLLIN, 0};
    const timespec ts{static_cast<time_t>(wait / 1'000'000),
                      static_cast<long>((wait % 1'000'000) * 1000)};
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) > 0) {
      if (fds[1].revents != 0) wakeup_.Drain();
      if (fds[0].revents != 0) ReadDatagrams();
    }
  }
}

void TTarvoUDPCLient::ReadDatagrams() {
  // Room past the largest datagram: a longer one is seen whole and dropped.
  std::array<uint8_t, qmelink::kMaxDatagramSize + 1> buf{};
  for (;;) {
    const auto d = socket_->ReceiveFrom(buf, 0);
    if (!d) return;
    const uint32_t source = HostOrder(d->address);
    const std::string from =
        "Length = " + std::to_string(d->size) + ", SourceIP = " + tarvo::FormatIPv4(source);
    if (d->size > qmelink::kMaxDatagramSize) {
      WriteLogString("!!!? " + from);
      continue;
    }
    std::lock_guard lock(mutex_);
    switch (core_.Receive(std::span(buf.data(), d->size), source)) {
      case qmelink::Receipt::kBadLength:
        WriteLogString("!!!? " + from);
        break;
      case qmelink::Receipt::kUndecrypted:
        WriteLogString("UnDecrypted!!! " + from);
        break;
      case qmelink::Receipt::kNoPanel:
        WriteLogString("No Exists QME!!! " + from);
        break;
      case qmelink::Receipt::kNotAwaited:
      case qmelink::Receipt::kTaken:
        if (log_enabled()) {
          WriteLogString("ALLRxCount = " + std::to_string(core_.bytes_received()) + "; " + from);
          WriteLog(buf.data(), d->size, qnlink::AnswerSecretRanges(std::span(buf.data(), d->size)));
        }
        break;
    }
  }
}

void TTarvoUDPCLient::SendAll(const qmelink::LinkActions& actions) {
  for (const auto& s : actions.sends) {
    const qmelink::QmePanel& panel = core_.panel(s.panel);
    bytes_sent_ += s.bytes.size();
    if (log_enabled()) {
      WriteLogString("");
      WriteLogString("ALLTxCount = " + std::to_string(bytes_sent_.load()));
      WriteLogString("Addr = " + std::to_string(panel.addr()) + ", IP = " + panel.ip_text() +
                     "; UDPClient.Send:");
    }
    const auto r = socket_->SendTo(s.bytes, HostOrder(panel.ip()), port_);
    if (r.status == tarvo::platform::IoStatus::kError) {
      const std::string text = "TQME_Panel.SendCommand: error " + std::to_string(r.error);
      WriteLogString("Sending UDP Error: " + std::to_string(r.error));
      Diagnostic(text, true);
    }
  }
}

void TTarvoUDPCLient::Deliver(qmelink::LinkActions& a) {
  for (const auto& line : a.log) WriteLogString(line);
  if (handlers_.received_frame)
    for (const auto& f : a.frames) handlers_.received_frame(f);
  if (handlers_.hardware_options)
    for (const auto& r : a.device_infos) handlers_.hardware_options(r);
  if (handlers_.init_item_done)
    for (const auto& item : a.items_done) handlers_.init_item_done(item.extra, item.failed);
  if (handlers_.init_progress)
    for (const auto& p : a.progress) handlers_.init_progress(p);
  for (const auto& [addr, word] : a.online_maps) {
    if (log_enabled()) {
      std::array<uint8_t, 8> bytes{};
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
      online_log_.Add("QM-IP № " + std::to_string(addr) + ": " + tarvo::HexDump(bytes));
    }
    if (handlers_.qme_multimaster) handlers_.qme_multimaster(static_cast<int16_t>(addr), word);
  }
}

bool TTarvoUDPCLient::IsOnline() { return opened_ && bound_; }

bool TTarvoUDPCLient::IsInInit() {
  std::lock_guard lock(mutex_);
  return core_.init_running();
}

bool TTarvoUDPCLient::GetInitFinished() {
  std::lock_guard lock(mutex_);
  return core_.InitFinished();
}

void TTarvoUDPCLient::SetSuspended(bool suspended) {
  suspended_ = suspended;
  std::lock_guard lock(mutex_);
  core_.SetSuspended(suspended);
}

void TTarvoUDPCLient::SaveLog() {
  try {
    if (!log_enabled()) return;
    online_log_.Save("QMIP_MM_UDP_" + std::to_string(subnet_no_) + ".log", srv_id());
    SaveLogTo("Tarvo_QMIP_Protocol_" + std::to_string(subnet_no_) + ".log");
  } catch (const std::exception& e) {
    Diagnostic(std::string("TTarvoUDPCLient.SaveLog: ") + e.what(), false);
  }
}

int64_t TTarvoUDPCLient::GetInitCmdSize() {
  std::lock_guard lock(mutex_);
  return core_.InitCmdSize();
}

bool TTarvoUDPCLient::StartInit(const InitListRequest& r) {
  try {
    bool started = false;
    {
      std::lock_guard lock(mutex_);
      started = core_.StartInit(r.commands, r.defer, r.devices, r.kind, r.list_id);
    }
    wakeup_.Signal();
    return started;
  } catch (const std::exception& e) {
    Diagnostic(std::string("TTarvoUDPCLient.StartInit: ") + e.what(), false);
    return false;
  }
}

void TTarvoUDPCLient::SetInInit() {
  {
    std::lock_guard lock(mutex_);
    core_.SetInInit();
  }
  wakeup_.Signal();
}

void TTarvoUDPCLient::BreakInit() {
  try {
    std::lock_guard lock(mutex_);
    pending_.push_back(core_.BreakInit());
  } catch (const std::exception& e) {
    Diagnostic(std::string("TTarvoUDPCLient.BreakInit: ") + e.what(), false);
  }
  wakeup_.Signal();
}

bool TTarvoUDPCLient::IsDevOnline(int16_t qm_addr) {
  std::lock_guard lock(mutex_);
  return core_.IsDevOnline(qm_addr);
}

bool TTarvoUDPCLient::AddQMCommand(const command::CommandString& c) {
  try {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      queued = core_.AddQMCommand(c.bytes());
    }
    if (queued) wakeup_.Signal();
    return queued;
  } catch (const std::exception& e) {
    Diagnostic(std::string("TTarvoUDPCLient.AddQMCommand: ") + e.what(), false);
    return false;
  }
}

void TTarvoUDPCLient::AddQMCommands(const std::vector<command::CommandString>& commands) {
  try {
    for (const auto& c : commands) AddQMCommand(c);
  } catch (const std::exception& e) {
    Diagnostic(std::string("TTarvoUDPCLient.AddQMCommands: ") + e.what(), false);
  }
}

bool TTarvoUDPCLient::StartDLInit(std::span<const uint8_t> image, int mode, int16_t addr) {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    started = core_.StartDLInit(image, mode, addr);
  }
  wakeup_.Signal();
  return started;
}

void TTarvoUDPCLient::SetPanelSettings(const qmelink::PanelSettings& settings) {
  std::lock_guard lock(mutex_);
  core_.SetPanelSettings(settings);
}

}  // namespace kavrin
