/*
 * Drives an Ethernet sub-network link. A worker thread repeatedly steps the QmeLinkCore, sends
 * what it produces over one UDP socket or over per-controller TCP connections, feeds received
 * answers back into the core, and hands the resulting reports to the LinkHandlers. Host calls
 * change the core under mutex_ and signal wakeup_ so the worker's ppoll returns early. The actions
 * BreakInit returns are parked in pending_ for the worker to deliver. In TCP mode each controller
 * gets a Connection at the same index as its panel, whose TcpConnector decides when to probe or
 * connect. Start must come first, and Close stops and joins the worker before it releases the
 * sockets.
 */
#include "driver/qmelink/udp_client.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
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
  // Reverses the four bytes, so the same function converts both ways: 0x0401A8C0 (C0 A8 01 04,
  // first octet lowest) becomes 0xC0A80104, and 0xC0A80104 becomes 0x0401A8C0 again.
  return ((ip & 0xFF) << 24) | (((ip >> 8) & 0xFF) << 16) | (((ip >> 16) & 0xFF) << 8) | (ip >> 24);
}

// Uses the steady clock, so deadlines compared against this value do not jump when the wall clock
// is set.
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
  // Converts the answer timeout from milliseconds to the core's microseconds, e.g. 1500 ms →
  // 1,500,000 µs.
  c.answer_timeout = Micros{p.answer_timeout_ms} * 1000;
  c.debug_mode = static_cast<uint8_t>(p.debug_mode);
  c.debug_ip = p.debug_ip;
  c.master_ip = p.master_ip;
  c.master_mask = p.master_mask;
  return c;
}

}  // namespace

// The frame key comes from the link password combined with the settings' default password.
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
            std::move(nonces)),
      tcp_mode_(params.tcp_mode),
      tcp_port_(params.controller_tcp_port),
      ping_timeout_ms_(params.ping_timeout_ms) {
  // Panels are registered in controller order, and that position is the panel index that
  // OpenConnections and every per-panel call rely on.
  for (const ControllerAddress& c : params.controllers)
    core_.AddPanel(static_cast<uint16_t>(c.addr), c.ip);
  // suspended_ mirrors the core's flag so GetSuspended can answer without the link lock.
  suspended_ = params.suspended;
  core_.SetSuspended(params.suspended);
}

// Close stops and joins the worker, so the worker no longer touches members while they are
// destroyed.
TTarvoUDPCLient::~TTarvoUDPCLient() { Close(); }

void TTarvoUDPCLient::Diagnostic(const std::string& text, bool error) {
  SendEvent(kLibrarySource, text, error ? EventType::Error : EventType::Debug);
}

// In UDP mode the worker calls this before every pass until it succeeds. The socket is built
// before the lock is taken, so a failed bind throws without holding the lock and leaves socket_
// and bound_ untouched.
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

// Does nothing when the link is already opened. The core is opened under the lock before the
// worker exists, so the first pass sees an open core.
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

// Terminate only sets the request. The wakeup also breaks the worker out of ppoll, so the worker
// sees the request at once rather than after up to kLongestSleep.
void TTarvoUDPCLient::SignalStop() {
  if (thread_) thread_->Terminate();
  wakeup_.Signal();
}

// The worker is joined before anything is released, because it uses the socket and the connections
// without the link lock.
void TTarvoUDPCLient::Close() {
  if (!opened_) return;
  SignalStop();
  if (thread_) thread_->Stop();
  thread_.reset();
  std::lock_guard lock(mutex_);
  core_.Close();
  socket_.reset();
  connections_.clear();
  echo_.reset();
  bound_ = false;
  opened_ = false;
}

void TTarvoUDPCLient::Run(WorkerThread& thread) {
  // Connections are created on the worker, which alone owns them.
  if (tcp_mode_) OpenConnections();
  while (!thread.Terminated()) {
    try {
      RunOnce(thread);
    } catch (const std::exception& e) {
      WriteLogString(std::string("Error: ") + e.what());
      // A failing pass is logged and the worker pauses 100 ms. When SleepFor returns false, the
      // loop ends without the diagnostic.
      if (!thread.SleepFor(std::chrono::milliseconds(100))) break;
      Diagnostic(std::string("TTarvoUDPCLient.QME_UDP_Execute: ") + e.what(), true);
    }
  }
}

void TTarvoUDPCLient::RunOnce(WorkerThread& thread) {
  // TCP mode needs no bound socket, so it skips the bind entirely.
  if (!tcp_mode_ && !bound_ && !TryBind()) {
    // Without a socket no controller can be reached: they are reported
    // lost at once, and the bind is tried again later.
    qmelink::LinkActions lost;
    {
      std::lock_guard lock(mutex_);
      // Requesting a disconnect for every panel and stepping at once makes the core produce the
      // loss reports. These are delivered after the lock is released.
      for (std::size_t i = 0; i < core_.panel_count(); ++i) core_.RequestDisconnect(i);
      lost = core_.Step(NowMicros());
    }
    Deliver(lost);
    // Waits kQmeBindRetryMs (5000 ms) before the next pass tries the bind again.
    thread.SleepFor(std::chrono::milliseconds(kQmeBindRetryMs));
    return;
  }
  std::optional<Micros> due;
  // Connection deadlines are gathered before the core step. due then becomes the earlier of these
  // and the core's next deadline.
  if (tcp_mode_) due = TendConnections(NowMicros());
  qmelink::LinkActions actions;
  {
    std::lock_guard lock(mutex_);
    const Micros now = NowMicros();
    actions = core_.Step(now, tarvo::LocalNow());
    SendAll(actions);
    // Connections the core asks to close are dropped with no error number. DropConnection expects
    // the lock, which is held here.
    for (const std::size_t panel : actions.close_connections) DropConnection(panel, now, 0);
    if (const auto core_due = core_.NextDue(NowMicros()); core_due && (!due || *core_due < *due))
      due = core_due;
    // Reports made by host calls (BreakInit) join this step's actions, so they reach the handlers
    // on the worker in one Deliver outside the lock.
    for (auto& p : pending_) actions.Append(std::move(p));
    pending_.clear();
  }
  Deliver(actions);
  const Micros now = NowMicros();
  // With due 30,000 µs from now, the wait is 30,000 µs. An overdue deadline gives a negative
  // difference that is clamped to 0, so there is no wait. With no deadline the wait is
  // kLongestSleep (100,000 µs).
  WaitForWork(std::clamp<Micros>(due ? *due - now : kLongestSleep, 0, kLongestSleep));
}

void TTarvoUDPCLient::WaitForWork(Micros wait) {
  // Sentinels at the top of size_t cannot clash with connection indices, which what[] holds for
  // the stream entries.
  constexpr std::size_t kWakeup = SIZE_MAX;
  constexpr std::size_t kSocket = SIZE_MAX - 1;  // the UDP socket or the echo socket
  std::vector<pollfd> fds{{wakeup_.fd(), POLLIN, 0}};
  std::vector<std::size_t> what{kWakeup};
  if (!tcp_mode_) {
    // In UDP mode this is reached only after a successful bind, so socket_ holds a socket.
    fds.push_back({socket_->fd(), POLLIN, 0});
    what.push_back(kSocket);
  } else {
    if (echo_) {
      fds.push_back({echo_->fd(), POLLIN, 0});
      what.push_back(kSocket);
    }
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      const auto& stream = connections_[i].stream;
      // Closed streams (fd below 0) are left out of the wait.
      if (stream.fd() < 0) continue;
      const bool connecting = stream.state() == tarvo::platform::ConnectState::kInProgress;
      // A non-blocking connect that finishes shows as writable, so an in-progress stream waits for
      // POLLOUT and every other stream waits for incoming data.
      fds.push_back({stream.fd(), static_cast<short>(connecting ? POLLOUT : POLLIN), 0});
      what.push_back(i);
    }
  }
  // Splits microseconds into seconds and nanoseconds, e.g. 1,250,000 µs → 1 s and 250,000,000 ns.
  const timespec ts{static_cast<time_t>(wait / 1'000'000),
                    static_cast<long>((wait % 1'000'000) * 1000)};
  // On a timeout (0) or an error (negative), everything is left to the next pass.
  if (::ppoll(fds.data(), fds.size(), &ts, nullptr) <= 0) return;
  const Micros now = NowMicros();
  for (std::size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    if (what[k] == kWakeup) {
      // Draining clears the signal so the next ppoll does not return at once.
      wakeup_.Drain();
    } else if (what[k] == kSocket) {
      if (tcp_mode_)
        ReadEchoReplies(now);
      else
        ReadDatagrams();
    } else if (connections_[what[k]].stream.state() == tarvo::platform::ConnectState::kInProgress) {
      ConnectDone(what[k], now);
    } else {
      ReadConnection(what[k], now);
    }
  }
}

void TTarvoUDPCLient::OpenConnections() {
  qmelink::Probe probe = qmelink::Probe::kNone;
  // With ping_timeout_ms_ 0, controllers are not probed first. Otherwise an ICMP echo socket is
  // preferred, and a connect bounded by the same timeout is used when that socket cannot be
  // opened.
  if (ping_timeout_ms_ > 0) {
    echo_ = tarvo::platform::IcmpEchoSocket::Open();
    probe = echo_ ? qmelink::Probe::kEcho : qmelink::Probe::kConnect;
    if (!echo_)
      WriteLogString(
          "ICMP echo sockets are not allowed here: a bounded connect probes the "
          "controllers");
  }
  std::lock_guard lock(mutex_);
  // Connection i is built for panel i, so connection and panel indices stay equal, and every panel
  // starts disconnected.
  connections_.clear();
  for (std::size_t i = 0; i < core_.panel_count(); ++i) {
    connections_.emplace_back(qmelink::TcpConnector(probe, Micros{ping_timeout_ms_} * 1000),
                              HostOrder(core_.panel(i).ip()));
    core_.SetConnected(i, false);
  }
}

std::optional<Micros> TTarvoUDPCLient::TendConnections(Micros now) {
  std::optional<Micros> next;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = connections_[i];
    switch (c.connector.Poll(now)) {
      case qmelink::TcpConnector::Start::kEcho:
        // Each echo carries a new 16-bit sequence number, which wraps. A send that fails counts as
        // a failed probe.
        if (!echo_->SendEcho(c.ip, ++echo_sequence_)) c.connector.Failed(now);
        break;
      case qmelink::TcpConnector::Start::kConnect:
        c.stream.StartConnect(c.ip, tcp_port_);
        // A connect that finishes or fails at once is not in progress, so WaitForWork would never
        // watch it. It is settled here instead.
        if (c.stream.state() != tarvo::platform::ConnectState::kInProgress) ConnectDone(i, now);
        break;
      case qmelink::TcpConnector::Start::kAbandon:
        c.stream.Close();
        break;
      case qmelink::TcpConnector::Start::kNothing:
        break;
    }
    // Keeps the earliest deadline among all connectors; if no connector has one, the result is
    // empty.
    if (const auto due = c.connector.NextDue(); due && (!next || *due < *next)) next = due;
  }
  return next;
}

void TTarvoUDPCLient::ConnectDone(std::size_t panel, Micros now) {
  Connection& c = connections_[panel];
  // PollConnect(0) reads the outcome without waiting. Anything but connected closes the stream and
  // tells the connector the attempt failed.
  if (c.stream.PollConnect(0) != tarvo::platform::ConnectState::kConnected) {
    WriteLogString("Connect to " + tarvo::platform::FormatIPv4(c.ip) + ":" +
                   std::to_string(tcp_port_) + " failed: error " +
                   std::to_string(c.stream.last_error()));
    c.stream.Close();
    c.connector.Failed(now);
    return;
  }
  c.connector.Connected();
  // Bytes left over from an earlier connection must not join frames on the new one.
  c.rx.Clear();
  std::lock_guard lock(mutex_);
  // Only the core change needs the lock, because the connection itself belongs to the worker.
  core_.SetConnected(panel, true);
}

void TTarvoUDPCLient::ReadConnection(std::size_t panel, Micros now) {
  Connection& c = connections_[panel];
  std::array<uint8_t, 1536> buf{};
  for (;;) {
    // Reads until the socket would block, taking the lock once per chunk so host calls are not
    // held off for the whole drain.
    const auto r = c.stream.Receive(buf, 0);
    if (r.status == tarvo::platform::IoStatus::kWouldBlock) return;
    std::lock_guard lock(mutex_);
    if (r.status != tarvo::platform::IoStatus::kOk) {
      // Any status other than kOk or kWouldBlock drops the connection. Only kError passes an error
      // number to log.
      DropConnection(panel, now, r.status == tarvo::platform::IoStatus::kError ? r.error : 0);
      return;
    }
    c.rx.Feed(std::span(buf.data(), r.bytes));
    const std::string from = "SourceIP = " + tarvo::platform::FormatIPv4(c.ip);
    for (;;) {
      auto frame = c.rx.Next(core_.cipher());
      using Status = qnlink::FrameReassembler::Status;
      // One chunk may hold several frames or only part of one; kNeedMore waits for more bytes.
      if (frame.status == Status::kNeedMore) break;
      if (frame.status == Status::kCheckFailed) {
        WriteLogString("UnDecrypted!!! " + from + ": " + frame.detail);
        // A frame that fails its check is logged and skipped, and reading goes on with the next
        // frame.
        continue;
      }
      if (frame.status == Status::kReset) {
        WriteLogString("!!!? " + from + ": " + frame.detail);
        // After a reset the stream can no longer be framed, so the connection is dropped.
        DropConnection(panel, now, 0);
        return;
      }
      core_.ReceiveFrom(panel, frame.frame);
      LogReceived(frame.frame, core_.panel(panel).addr());
    }
  }
}

void TTarvoUDPCLient::ReadEchoReplies(Micros now) {
  // Drains every pending reply. Each connection whose address matches the source is credited, so
  // two panels at one IP are both credited.
  while (const auto source = echo_->ReceiveReply())
    for (Connection& c : connections_)
      if (c.ip == *source) c.connector.EchoReplied(now);
}

void TTarvoUDPCLient::DropConnection(std::size_t panel, Micros now, int error) {
  Connection& c = connections_[panel];
  if (error != 0) WriteLogString("      Socket Error " + std::to_string(error) + " !!!");
  c.stream.Close();
  c.rx.Clear();
  // The connector is told of the drop at now. The core marks the panel disconnected and gets a
  // disconnect request, which its next Step acts on.
  c.connector.Dropped(now);
  core_.SetConnected(panel, false);
  core_.RequestDisconnect(panel);
}

void TTarvoUDPCLient::SendTcp(std::size_t panel, const std::vector<uint8_t>& bytes) {
  Connection& c = connections_[panel];
  // A request for a controller that is not connected is not sent.
  if (!c.stream.connected()) return;
  // A request is far smaller than a socket's buffer, and one is outstanding
  // at a time: a send that cannot go at once means the connection is stuck.
  const auto r = c.stream.SendAll(bytes, 0);
  if (r.status != tarvo::platform::IoStatus::kOk) DropConnection(panel, NowMicros(), r.error);
}

void TTarvoUDPCLient::LogReceived(std::span<const uint8_t> bytes, uint16_t addr) {
  if (!log_enabled()) return;
  WriteLogString("ALLRxCount = " + std::to_string(core_.bytes_received()));
  WriteLogString("Addr = " + std::to_string(addr) + "; ReceivedString:");
  // The header line appears only when the bytes parse as an answer. The raw dump follows either
  // way, with the secret ranges masked.
  if (const auto a = qmelink::ParseAnswer(bytes)) {
    const qmelink::AnswerHeader& h = a->header;
    WriteLogString("MsgId = " + std::to_string(h.msg_id) + "; RxCount = " +
                   std::to_string(bytes.size()) + "; A_CmdId = " + std::to_string(h.a_cmd_id) +
                   "; AnswerSize = " + std::to_string(h.answer_size) + "; CmdNo = " +
                   std::to_string(h.cmd_no) + "; CmdResult = " + std::to_string(h.cmd_result) +
                   ";MsgsSize = " + std::to_string(h.msgs_size) +
                   "; MsgCount = " + std::to_string(h.msg_count));
  }
  WriteLog(bytes.data(), bytes.size(), qnlink::QmeAnswerSecretRanges(bytes));
}

void TTarvoUDPCLient::ReadDatagrams() {
  // Room past the largest datagram: a longer one is seen whole and dropped.
  std::array<uint8_t, qmelink::kMaxDatagramSize + 1> buf{};
  for (;;) {
    // Reads until ReceiveFrom returns nothing, meaning no datagram is waiting.
    const auto d = socket_->ReceiveFrom(buf, 0);
    if (!d) return;
    // The address arrives first octet lowest. HostOrder puts it in host order for formatting and
    // for core_.Receive.
    const uint32_t source = HostOrder(d->address);
    const std::string from =
        "Length = " + std::to_string(d->size) + ", SourceIP = " + tarvo::FormatIPv4(source);
    // The buffer holds kMaxDatagramSize + 1 bytes, so a datagram that fills the extra byte is
    // longer than allowed. It is logged and never reaches the core.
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
        // HostOrder is its own inverse, so HostOrder(source) is back in the order the panels
        // store. Every panel with that IP logs the datagram.
        for (std::size_t i = 0; i < core_.panel_count(); ++i)
          if (core_.panel(i).ip() == HostOrder(source))
            LogReceived(std::span(buf.data(), d->size), core_.panel(i).addr());
        break;
    }
  }
}

void TTarvoUDPCLient::SendAll(const qmelink::LinkActions& actions) {
  for (const auto& s : actions.sends) {
    const qmelink::QmePanel& panel = core_.panel(s.panel);
    // Counts the encrypted bytes that go on the wire, while the log shows the plain request.
    bytes_sent_ += s.bytes.size();
    if (log_enabled()) {
      WriteLogString("");
      WriteLogString("ALLTxCount = " + std::to_string(bytes_sent_.load()));
      WriteLogString("Addr = " + std::to_string(panel.addr()) + ", IP = " + panel.ip_text() +
                     "; UDPClient.Send:");
      WriteLog(s.plain.data(), s.plain.size(), qnlink::RequestSecretRanges(s.plain));
    }
    if (tcp_mode_) {
      SendTcp(s.panel, s.bytes);
      continue;
    }
    // Each datagram goes to the panel's IP at the link's own port.
    const auto r = socket_->SendTo(s.bytes, HostOrder(panel.ip()), port_);
    // Only the kError status is reported; other statuses pass without a message.
    if (r.status == tarvo::platform::IoStatus::kError) {
      const std::string text = "TQME_Panel.SendCommand: error " + std::to_string(r.error);
      WriteLogString("Sending UDP Error: " + std::to_string(r.error));
      Diagnostic(text, true);
    }
  }
}

// Called without the link lock, so handlers may call back into the link. Handlers that are not set
// are skipped. Log lines come first and online maps last.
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
      // Splits the 64-bit map lowest byte first, e.g. 0x0102 → 02 01 00 00 00 00 00 00.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
      online_log_.Add("QM-IP № " + std::to_string(addr) + ": " + tarvo::HexDump(bytes));
    }
    if (handlers_.qme_multimaster) handlers_.qme_multimaster(static_cast<int16_t>(addr), word);
  }
}

// TCP mode needs no bound socket, so being opened is enough there.
bool TTarvoUDPCLient::IsOnline() { return opened_ && (tcp_mode_ || bound_); }

bool TTarvoUDPCLient::IsInInit() {
  std::lock_guard lock(mutex_);
  return core_.init_running();
}

bool TTarvoUDPCLient::GetInitFinished() {
  std::lock_guard lock(mutex_);
  return core_.InitFinished();
}

void TTarvoUDPCLient::SetSuspended(bool suspended) {
  // The flag is set before the lock is taken, so GetSuspended sees it even while the worker holds
  // the lock.
  suspended_ = suspended;
  std::lock_guard lock(mutex_);
  core_.SetSuspended(suspended);
}

void TTarvoUDPCLient::SaveLog() {
  try {
    if (!log_enabled()) return;
    // Both files are named by sub-network number, e.g. 3 → QMIP_MM_UDP_3.log and
    // Tarvo_QMIP_Protocol_3.log.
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
    // Wakes the worker, which could otherwise sleep up to kLongestSleep before it starts on the
    // list.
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
    // The host thread does not call the handlers. The core's actions wait in pending_ until the
    // worker's next pass delivers them.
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
    // Wakes the worker only when a command was queued.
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
