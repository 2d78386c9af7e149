/*
 * Drives a DiscoveryCore from one UDP socket and one worker thread. Host calls change the core
 * under mutex_ and then signal wakeup_, so the worker leaves poll and works out its deadline
 * again. Run steps the core, sends its datagrams and drains the socket into the same actions. It
 * then passes logs and answers to the handlers with the lock released, and polls the socket and
 * the wakeup until NextDue. Addresses stay first octet lowest inside the core and are byte-swapped
 * only at the socket.
 */
#include "driver/qnlink/discovery_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "driver/base/diagnostics.h"
#include "tarvo/ipv4.h"

namespace kavrin {
namespace {

// Sockets take addresses with the first octet highest.
uint32_t SocketOrder(uint32_t ip) { return __builtin_bswap32(ip); }

// The pause after a pass throws, so a pass that keeps failing does not spin.
constexpr std::chrono::milliseconds kErrorPause{100};

}  // namespace

std::vector<uint32_t> ParseDiscoveryTargets(std::string_view text,
                                            std::vector<std::string>* rejected) {
  std::vector<uint32_t> targets;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (!word.empty()) {
      if (const auto ip = tarvo::ParseIPv4(word))
        targets.push_back(*ip);
      else if (rejected)
        rejected->emplace_back(word);
    }
    // When no separator is left, end is text.size(), so this steps past the end and ends the loop.
    at = end + 1;
  }
  return targets;
}

// The core starts with the default config; Open replaces it with one built from the settings.
DiscoveryListener::DiscoveryListener(const void* owner, const tarvo::platform::Clock& clock)
    : owner_(owner), clock_(clock), core_(qnlink::DiscoveryConfig{}) {}

DiscoveryListener::~DiscoveryListener() { Close(); }

void DiscoveryListener::SetHandlers(DiscoveryHandlers handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

void DiscoveryListener::SetKey(const qnlink::FrameKey& current) {
  std::lock_guard lock(mutex_);
  core_.SetKey(current);
}

bool DiscoveryListener::opened() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

void DiscoveryListener::Open(const DiscoverySettings& settings) {
  std::lock_guard lock(mutex_);
  // A second Open while a socket exists is ignored, together with its settings.
  if (socket_) return;
  auto socket =
      std::make_unique<tarvo::platform::UdpSocket>(SocketOrder(settings.bind_ip), 0, true, false);
  // Best effort: the kernel may cap it; the worker drains as it goes.
  const int size = kDiscoveryReceiveBuffer;
  ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  qnlink::DiscoveryConfig config;
  config.broadcast_targets = settings.targets;
  config.port = settings.port;
  config.default_key = settings.default_key;
  // The key is carried into the rebuilt core so a SetKey made before Open survives; the old core's
  // pending start, window and queues are dropped.
  const qnlink::FrameKey key = core_.key();
  core_ = qnlink::DiscoveryCore(config);
  core_.SetKey(key);
  // The socket is stored before the worker starts, because each pass of Run reads socket_ under
  // the lock.
  socket_ = std::move(socket);
  thread_ = std::make_unique<WorkerThread>("TUDPThr", owner_);
  thread_->Start([this](WorkerThread& t) { Run(t); });
}

void DiscoveryListener::SignalStop() {
  std::lock_guard lock(mutex_);
  if (thread_) thread_->Terminate();
  // The wakeup breaks the worker out of poll so it can see Terminated without waiting for its
  // timeout.
  wakeup_.Signal();
}

void DiscoveryListener::Close() {
  SignalStop();
  std::unique_ptr<WorkerThread> thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  // Stop is called without the lock because the worker takes mutex_ in every pass. The socket is
  // freed only after the thread has been stopped.
  if (thread) thread->Stop();
  std::lock_guard lock(mutex_);
  socket_.reset();
}

bool DiscoveryListener::Start(const qnlink::SearchRequest& request, const char* member) {
  try {
    std::lock_guard lock(mutex_);
    if (!socket_) return false;
    qnlink::DiscoveryActions out;
    if (!core_.Start(request, clock_.Now(), out)) return false;
    // The first copy goes out from the caller's thread while the lock is held; the worker takes
    // the start up on its next Step.
    Send(out.sends);
    wakeup_.Signal();
    return true;
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, std::string("TTarvoTCPClients.") + member + ": " + e.what(),
              EventType::Debug);
    return false;
  }
}

bool DiscoveryListener::QueueDirected(std::vector<uint8_t> datagram, std::string_view address) {
  qnlink::DiscoveryActions out;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    queued = core_.QueueDirected(std::move(datagram), address, out);
  }
  // The core's refusal lines are logged after the lock is released.
  for (const auto& line : out.log) SendEvent(kLibrarySource, line, EventType::Debug);
  if (queued) wakeup_.Signal();
  return queued;
}

void DiscoveryListener::RepeatUdpMode(uint8_t mode) {
  {
    std::lock_guard lock(mutex_);
    core_.RepeatUdpMode(mode);
  }
  wakeup_.Signal();
}

// Called with mutex_ held. A failed send is logged and the remaining sends still go out.
void DiscoveryListener::Send(const std::vector<qnlink::DiscoverySend>& sends) {
  for (const auto& s : sends) {
    const auto r = socket_->SendTo(s.bytes, SocketOrder(s.ip), s.port);
    if (r.status == tarvo::platform::IoStatus::kError)
      SendEvent(kLibrarySource,
                "TUDPThr.ExecuteEx: send to " + tarvo::platform::FormatIPv4(SocketOrder(s.ip)) +
                    " failed, errno " + std::to_string(r.error),
                EventType::Debug);
  }
}

void DiscoveryListener::DrainSocket(qnlink::DiscoveryActions& out) {
  std::array<uint8_t, 2048> buf{};
  for (;;) {
    const auto d = socket_->ReceiveFrom(buf, 0);
    if (!d) return;
    // The length is clamped to the buffer, so an oversized datagram is passed only as far as it
    // was read. The receipt is not used; taken answers land in out.
    core_.Receive(std::span(buf.data(), std::min(d->size, buf.size())), clock_.Now(), out);
  }
}

void DiscoveryListener::Deliver(const qnlink::DiscoveryActions& actions) {
  DiscoveryHandlers h;
  {
    // The handlers are copied under the lock so SetHandlers may run at the same time; they are
    // then called unlocked so a handler may start another search.
    std::lock_guard lock(mutex_);
    h = handlers_;
  }
  for (const auto& line : actions.log) SendEvent(kLibrarySource, line, EventType::Debug);
  for (const auto& found : actions.qn)
    if (h.qn_answer) h.qn_answer(ToHost(found.answer), found.automatic);
  for (const auto& found : actions.qme)
    if (h.qme_answer) h.qme_answer(ToHost(found.answer));
}

void DiscoveryListener::Run(WorkerThread& thread) {
  while (!thread.Terminated()) {
    try {
      // The links are asked with the discovery lock released: their pool
      // takes its own lock.
      std::vector<uint32_t> links;
      std::function<std::vector<uint32_t>()> connected;
      {
        std::lock_guard lock(mutex_);
        // The pool is asked for its links only while UDP-mode repeats remain.
        if (core_.udp_mode_repeats_left() > 0) connected = handlers_.connected_links;
      }
      if (connected) links = connected();
      qnlink::DiscoveryActions actions;
      std::optional<qnlink::DiscoveryMillis> due;
      int fd = -1;
      {
        std::lock_guard lock(mutex_);
        actions = core_.Step(clock_.Now(), links);
        Send(actions.sends);
        DrainSocket(actions);
        due = core_.NextDue();
        fd = socket_->fd();
      }
      Deliver(actions);
      const auto now = clock_.Now();
      // A deadline already past gives a timeout of 0, and no deadline gives -1, so poll waits for
      // a datagram or a wakeup. For example, due 1100 and now 1040 give 60 ms.
      const int timeout =
          due ? static_cast<int>(std::clamp<qnlink::DiscoveryMillis>(*due - now, 0, INT_MAX)) : -1;
      std::array<pollfd, 2> fds{};
      fds[0] = {fd, POLLIN, 0};
      fds[1] = {wakeup_.fd(), POLLIN, 0};
      if (thread.Terminated()) break;
      // Only the wakeup is drained here; a readable socket is read by the next pass's DrainSocket.
      if (::poll(fds.data(), fds.size(), timeout) > 0 && fds[1].revents != 0) wakeup_.Drain();
    } catch (const std::exception& e) {
      SendEvent(kLibrarySource, std::string("TUDPThr.ExecuteEx: ") + e.what(), EventType::Debug);
      thread.SleepFor(kErrorPause);
    }
  }
}

// The version fields are narrowed to int16_t; the other fields are copied as they are.
QNSearchAnswer DiscoveryListener::ToHost(const qnlink::QnDiscoveryAnswer& a) {
  QNSearchAnswer h;
  h.MAC = a.mac;
  h.IP = a.ip;
  h.SubNetMask = a.mask;
  h.GatewayAddr = a.gateway;
  h.QMNetAddr = a.net_addr;
  h.VersionNo = static_cast<int16_t>(a.version);
  h.HWType = a.hw_type;
  h.ClientIPAddr = a.client_ip;
  return h;
}

QMESearchAnswer DiscoveryListener::ToHost(const qnlink::QmeDiscoveryAnswer& a) {
  QMESearchAnswer h;
  h.MAC = a.mac;
  h.IP = a.ip;
  h.SubNetMask = a.mask;
  h.GatewayAddr = a.gateway;
  h.UDPPort = a.udp_port;
  h.QMAddr = a.addr;
  h.EVersion = static_cast<int16_t>(a.module_version);
  h.QMVersion = static_cast<int16_t>(a.firmware_version);
  h.RawType = a.type_code;
  h.XBVariant = a.xb_type;
  h.ErrConfig = a.error_word;
  h.ClientIPAddr = a.client_ip;
  h.HWAddr = a.hw_addr_set;
  return h;
}

}  // namespace kavrin
