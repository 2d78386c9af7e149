// The Comm object. One lock (CommCore::mu_) guards the stored values and the
// open port; it is never held across a wait or a call into the sink. A
// waiting Read or Write holds a reference to the open port, and close,
// purge and removal wake every waiter through its own wake-up descriptor.

#include "serialport/comm.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "com/runtime.h"
#include "com/server.h"
#include "serialport/timeouts.h"
#include "serialport/watcher.h"
#include "tarvo/platform/wakeup.h"

namespace pormix {

using tarvo::platform::IoStatus;
using tarvo::platform::LineSettings;
using tarvo::platform::Millis;
using tarvo::platform::SerialDevice;
using tarvo::platform::WakeupFd;

// Maps an open or set-up errno to the text placed after the port number in the failed state. The
// three codes for an absent device share one text, EBUSY and EWOULDBLOCK share another, and any
// other code falls back to strerror.
std::string OpenFailureReason(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "порт отсутствует";
    case EBUSY:
    case EWOULDBLOCK:
      return "порт уже занят";
    default:
      return std::strerror(error);
  }
}

namespace {

// Open tries the device up to four times, pausing only between tries. At most three pauses of 100
// ms are spent before the failure is reported.
constexpr int kOpenAttempts = 4;
constexpr Millis kOpenRetryPause = 100;
// After a read error, the reader pauses this long through WaitWake. A close, purge or stop cuts
// the pause short.
constexpr Millis kReaderErrorPause = 100;
// This is the reader's poll time-out when the device has modem lines, so lines and error counts
// are sampled at least this often. Without lines the reader's poll waits with no time-out.
constexpr int kModemSampleMs = 20;
constexpr const char* kTextDisabled = "Отключен";
constexpr const char* kTextEnabled = "Включен";

// Every value set through the COM objects lives here, guarded by CommCore::mu_. Values are kept
// while the port is closed, and the line values are applied by LineSettingsOf on each Open.
struct Stored {
  bool enabled = false;
  int32_t port = 1;
  TCommBaudRate baud = cbr9600;
  uint32_t applied_baud = 9600;  // an out-of-table value keeps the line's rate
  TCommParity parity = cpNone;
  TCommDataBits data_bits = cdbEight;
  TCommStopBits stop_bits = csbOne;
  // This is not a device buffer size: Write refuses a block that does not fit in this size minus
  // the bytes still in the output queue.
  int32_t write_size = 1024;
  // The reader allocates a buffer of this length before each timed read, so one RxChar call
  // delivers at most this many bytes.
  int32_t read_size = 1024;
  bool dtr = false, rts = false;
  bool events_enabled = false;
  // Flags.
  bool binary = true, parity_check = false;
  TCommDtrControl dtr_control = cdcDISABLE;
  TCommRtsControl rts_control = crtDISABLE;
  TimeOutValues timeouts;
  // Only SetStateLocked changes state and state_text, except that Open clears the text while it is
  // trying the device.
  TCommState state = csDisabled;
  std::string state_text = kTextDisabled;
};

// Translates the stored values into the platform's line set-up. The data-bit count is the enum
// value plus four, while parity, stop bits, DTR and RTS modes are cast directly, so those enums
// must keep the platform's order.
LineSettings LineSettingsOf(const Stored& s) {
  LineSettings l;
  l.baud = s.applied_baud;
  l.data_bits = static_cast<int>(s.data_bits) + 4;
  l.parity = static_cast<tarvo::platform::SerialParity>(s.parity);
  l.stop_bits = static_cast<tarvo::platform::SerialStopBits>(s.stop_bits);
  l.parity_check = s.parity_check;
  l.dtr = static_cast<tarvo::platform::DtrMode>(s.dtr_control);
  l.rts = static_cast<tarvo::platform::RtsMode>(s.rts_control);
  return l;
}

// A thread's own wake-up descriptor, registered with a port while it waits.
WakeupFd& ThreadWakeup() {
  // There is one descriptor per thread, made on first use and reused by every later wait on that
  // thread. Because it is reused, Register drains it first. The eventfd constructor throws on
  // failure, which the Guarded wrappers turn into E_FAIL.
  thread_local WakeupFd wake;
  return wake;
}

// The reader is shared by its thread, which keeps a shared_ptr to it, and by the OpenPort, which
// drops its reference when events are stopped or the port closes.
struct Reader {
  std::thread thread;
  WakeupFd wake;
  // Set by SetEventsEnabled, Close or StopReader. ReaderLoop and the waits inside TimedRead check
  // it without taking mu_.
  std::atomic<bool> stop{false};
  // Write sets this after its bytes have left the output queue. ReaderLoop exchanges it back to
  // false, so each set raises TxEmpty at most once.
  std::atomic<bool> tx_empty{false};
  // Modem lines and error counts when the reader started.
  uint32_t lines = 0;
  tarvo::platform::LineErrorCounts errors;
};

// One opening of the device.
struct OpenPort {
  // Close drops the core's reference, but a waiting Read or Write and the reader each hold the
  // OpenPort. The device therefore stays usable until the last of them returns.
  std::shared_ptr<SerialDevice> device;
  // Taken from open_ids_ on each successful Open. PortRemoved ignores a report whose id belongs to
  // an earlier opening.
  uint64_t id = 0;
  // Guarded by CommCore::mu_.
  bool closing = false;
  // Each Read or Write copies this counter before waiting. Purge increments it, so any wait that
  // began before a purge sees a different value and ends.
  uint64_t purges = 0;
  // These are the descriptors signalled by Close and Purge: thread-local ones from Register and
  // the reader's own. Each must be removed before its owner can go away, which is why Register and
  // Unregister are paired around every wait.
  std::vector<WakeupFd*> waiters;
  std::shared_ptr<Reader> reader;
};

// kDone means the device is ready. kWoken covers both a passed deadline and an interruption, which
// callers tell apart with Interrupted. kHungUp is a hang-up, error or invalid descriptor on the
// device, and kError is a poll failure.
enum class WaitEnd { kDone, kWoken, kHungUp, kError };

// The core is shared by Comm, CommFlags, CommTimeOuts and every reader thread, which holds it
// through shared_from_this. The watcher holds it weakly through Watch.
class CommCore final : public WatchedPort, public std::enable_shared_from_this<CommCore> {
 public:
  explicit CommCore(CommEnvironment env) : env_(std::move(env)) {
    // With no sleep given, the retry pause in Open is a real thread sleep.
    if (!env_.sleep)
      env_.sleep = [](Millis ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }

  // ---- stored values
  template <class F>
  auto Locked(F&& f) {
    // Runs f on the stored values under mu_. Since std::mutex is not recursive, f must not call
    // back into the core.
    std::lock_guard lock(mu_);
    return f(s_);
  }

  // Stores a line value and, when open, applies the whole line set-up.
  com::HRESULT SetLine(const std::function<void(Stored&)>& change) {
    // The change is kept even when Configure fails, so a later Open applies it again. The E_FAIL
    // result reports only the failed set-up of the open line.
    std::lock_guard lock(mu_);
    change(s_);
    if (!port_) return com::S_OK;
    const int err = port_->device->Configure(LineSettingsOf(s_));
    return err == 0 ? com::S_OK : com::E_FAIL;
  }

  // ---- open and close
  com::HRESULT Open() {
    uint64_t epoch;
    std::filesystem::path path;
    int32_t port_number;
    {
      std::lock_guard lock(mu_);
      s_.state_text.clear();
      // Every Open and Close increments epoch_. An Open that finds a different value later knows a
      // close or newer open came in between and gives up silently.
      epoch = ++epoch_;
      port_number = s_.port;
      path = env_.port_path(port_number);
    }
    tarvo::platform::SerialOpenResult opened;
    // With four tries, a device that never appears costs three pauses. The epoch is checked after
    // each failed try, so a Close during the retries stops the loop early.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
      opened = env_.open(path);
      if (opened.device) break;
      if (attempt < kOpenAttempts) env_.sleep(kOpenRetryPause);
      std::lock_guard lock(mu_);
      if (epoch_ != epoch) return com::S_OK;  // closed or reopened meanwhile
    }
    std::shared_ptr<SerialDevice> device = std::move(opened.device);
    com::ComPtr<ICommEvents> sink;
    TCommState state;
    std::shared_ptr<OpenPort> port;
    {
      std::lock_guard lock(mu_);
      // If an earlier opening was already installed, this device is dropped and closes when its
      // last reference goes.
      if (epoch_ != epoch || port_) return com::S_OK;
      int error = opened.error;
      if (device) {
        // Buffer sizes need no set-up here: the write size serves the room
        // check, the read size the reader's buffer.
        error = device->Configure(LineSettingsOf(s_));
        if (error != 0) device.reset();  // a half set-up port is closed, not kept
      }
      if (!device) {
        // No port is kept, but enabled stays true, so a later PortArrived tries again.
        SetStateLocked(csFailed, OpenFailureReason(error));
      } else {
        port = std::make_shared<OpenPort>();
        port->device = device;
        port->id = ++open_ids_;
        port_ = port;
        // StartReaderLocked reads port_, so it has to run after port_ is assigned.
        if (s_.events_enabled) StartReaderLocked();
        SetStateLocked(csEnabled, "");
      }
      state = s_.state;
      sink = sink_;
    }
    // The watcher and the sink are called outside mu_. The watcher gets the open id so that its
    // later removal report can be matched.
    if (port && env_.watch_devices) PortWatcher::Instance().Opened(this, device, port->id);
    return sink ? sink->StateChanged(state) : com::S_OK;
  }

  // Closes the open port (if any, or only `only` when given); the state
  // becomes csDisabled in every case.
  com::HRESULT Close(const OpenPort* only = nullptr) {
    std::shared_ptr<OpenPort> port;
    std::shared_ptr<Reader> reader;
    com::ComPtr<ICommEvents> sink;
    {
      std::lock_guard lock(mu_);
      // PortRemoved passes the opening it saw. If a reopen has replaced it meanwhile, the newer
      // port is left alone.
      if (only && port_.get() != only) return com::S_OK;
      // Incrementing the epoch makes any Open still retrying abandon its result.
      ++epoch_;
      port = std::move(port_);
      if (port) {
        port->closing = true;
        reader = std::move(port->reader);
        if (reader) reader->stop = true;  // what it is reading is not delivered
        // Waiting Read and Write calls and the reader are woken here, and each then sees closing
        // through Interrupted.
        WakeAllLocked(*port);
      }
      // The state becomes csDisabled even when no port was open.
      SetStateLocked(csDisabled, "");
      sink = sink_;
    }
    // The reader is joined outside mu_ because the reader thread itself takes mu_.
    if (reader) StopReader(*reader, std::move(reader->thread));
    if (port && env_.watch_devices) PortWatcher::Instance().Closed(this);
    port.reset();  // the device closes with its last user
    return sink ? sink->StateChanged(csDisabled) : com::S_OK;
  }

  com::HRESULT SetEnabled(bool on) {
    {
      std::lock_guard lock(mu_);
      // Setting the same value again does nothing: no reopen and no state event.
      if (s_.enabled == on) return com::S_OK;
      s_.enabled = on;
    }
    if (on) {
      // Watch runs before Open, so a port that is absent now can still be opened through
      // PortArrived when it appears.
      Watch();
      return Open();
    }
    // Closed before it stops being watched, so that the watcher lets go of
    // the device before this returns.
    const com::HRESULT hr = Close();
    if (env_.watch_devices) PortWatcher::Instance().Unwant(this);
    return hr;
  }

  // With the port enabled, the old port is closed, the number stored and the new path watched and
  // opened. A Close failure is returned in preference to the Open result. When disabled, only the
  // number is stored.
  com::HRESULT SetPort(int32_t number) {
    const bool enabled = Locked([](Stored& s) { return s.enabled; });
    com::HRESULT hr = com::S_OK;
    if (enabled) hr = Close();
    Locked([&](Stored& s) { s.port = number; });
    if (enabled) {
      Watch();
      const com::HRESULT open_hr = Open();
      if (com::Succeeded(hr)) hr = open_hr;
    }
    return hr;
  }

  // The Comm object is going away; values reached through kept Flags and
  // TimeOuts objects stay but reach no port.
  void Shutdown() {
    {
      std::lock_guard lock(mu_);
      // Clearing enabled keeps a late PortArrived from reopening. Clearing the sink means the
      // Close below sends no StateChanged.
      s_.enabled = false;
      sink_ = nullptr;
    }
    Close();
    if (env_.watch_devices) PortWatcher::Instance().Unwant(this);
  }

  // ---- watcher reports
  void PortRemoved(uint64_t open_id) override {
    std::shared_ptr<OpenPort> port;
    {
      std::lock_guard lock(mu_);
      if (!port_ || port_->id != open_id) return;
      port = port_;
    }
    Close(port.get());
  }
  void PortArrived() override {
    {
      std::lock_guard lock(mu_);
      if (!s_.enabled || port_) return;  // an arrival for an open port changes nothing
    }
    Open();
  }

  // ---- events
  com::HRESULT SetEventsEnabled(bool on) {
    std::shared_ptr<Reader> stopping;
    {
      std::lock_guard lock(mu_);
      s_.events_enabled = on;
      if (!port_) return com::S_OK;
      if (on && !port_->reader) StartReaderLocked();
      if (!on && port_->reader) {
        stopping = std::move(port_->reader);
        stopping->stop = true;
        UnregisterLocked(*port_, &stopping->wake);
      }
    }
    if (stopping) StopReader(*stopping, std::move(stopping->thread));
    return com::S_OK;
  }

  void SetSink(ICommEvents* sink) {
    com::ComPtr<ICommEvents> old;
    {
      std::lock_guard lock(mu_);
      old = std::move(sink_);
      sink_ = com::ComPtr<ICommEvents>(sink);
    }
    // `old` is released here, outside the lock.
  }
  // A copy is returned so that callbacks into the sink run without mu_ held.
  com::ComPtr<ICommEvents> Sink() {
    std::lock_guard lock(mu_);
    return sink_;
  }

  // ---- queues and lines
  std::shared_ptr<OpenPort> Port() {
    std::lock_guard lock(mu_);
    return port_;
  }
  // The queue is read from the device under mu_. The result is 0 while closed.
  uint32_t OutQueue() {
    std::lock_guard lock(mu_);
    return port_ ? port_->device->OutQueue() : 0;
  }
  uint32_t InQueue() {
    std::lock_guard lock(mu_);
    return port_ ? port_->device->InQueue() : 0;
  }
  // The level is stored even while closed, and is set on the device only when a port is open.
  void SetDtr(bool on) {
    std::lock_guard lock(mu_);
    s_.dtr = on;
    if (port_) port_->device->SetDtr(on);
  }
  void SetRts(bool on) {
    std::lock_guard lock(mu_);
    s_.rts = on;
    if (port_) port_->device->SetRts(on);
  }
  // Both device queues are flushed, then every waiter is woken. The incremented counter makes each
  // of them see the purge through Interrupted. The reader also calls this on a line-error change.
  void Purge() {
    std::lock_guard lock(mu_);
    if (!port_) return;  // nothing to purge on a closed port
    ++port_->purges;
    port_->device->Flush(true, true);
    WakeAllLocked(*port_);
  }

  // ---- transfers
  bool Write(const uint8_t* data, uint32_t length) {
    std::shared_ptr<OpenPort> port;
    TimeOutValues t;
    uint64_t purges;
    {
      std::lock_guard lock(mu_);
      if (!port_) return false;
      // The check is all or nothing. For example, with write_size 1024 and 1000 bytes queued, room
      // is 24, so a 30-byte block returns false and nothing is written.
      const int64_t room = static_cast<int64_t>(s_.write_size) - port_->device->OutQueue();
      if (room < static_cast<int64_t>(length)) return false;
      port = port_;
      t = s_.timeouts;
      purges = port->purges;
    }
    // Registering before the first write means a close or purge from this point on interrupts the
    // wait below.
    WakeupFd& wake = Register(*port);
    const Millis started = StartOfCount();
    // With no deadline, the write waits without limit.
    const auto deadline = WriteDeadline(t, length, started);
    uint32_t sent = 0;
    bool ok = true;
    while (ok && sent < length) {
      const auto r = port->device->WriteSome({data + sent, length - sent});
      if (r.status == IoStatus::kOk) {
        sent += static_cast<uint32_t>(r.bytes);
        continue;
      }
      if (r.status != IoStatus::kWouldBlock) {
        ok = false;
        break;
      }
      // Any end other than kDone, whether deadline, interruption, hang-up or error, fails the
      // write.
      ok = Wait(*port, wake, purges, POLLOUT, deadline) == WaitEnd::kDone;
    }
    // As on the original, a write ends when its bytes have left the output
    // queue, so that a read time-out starts after the frame is on the line.
    while (ok && port->device->OutQueue() > 0) {
      const Millis now = env_.clock->Now();
      // The output queue is polled in steps of at most 2 ms. For example, with 1 ms left the step
      // is 1, and at 0 the write fails.
      const Millis step = deadline ? std::min<Millis>(*deadline - now, 2) : 2;
      if (step <= 0 || WaitWake(*port, wake, purges, step) != WaitEnd::kDone) ok = false;
    }
    // The descriptor is removed before mu_ is taken again, so Close or Purge no longer signal it.
    Unregister(*port, wake);
    if (!ok) {
      // What a write time-out left unsent is dropped.
      std::lock_guard lock(mu_);
      // A port that Close has taken over is not flushed.
      if (!port->closing) port->device->Flush(false, true);
      return false;
    }
    std::lock_guard lock(mu_);
    // TxEmpty is raised only when a reader exists. The reader is woken so it sees the flag without
    // waiting for data.
    if (port->reader) {
      port->reader->tx_empty = true;
      port->reader->wake.Signal();
    }
    return true;
  }

  // Reads up to `length` bytes under the time-outs; returns the count.
  uint32_t Read(uint8_t* data, uint32_t length) {
    std::shared_ptr<OpenPort> port;
    TimeOutValues t;
    uint64_t purges;
    {
      std::lock_guard lock(mu_);
      if (!port_) return 0;
      port = port_;
      t = s_.timeouts;
      purges = port->purges;
    }
    WakeupFd& wake = Register(*port);
    WaitEnd end;
    // The snapshot of the time-outs and the purge count fixes the rules for this whole read.
    const uint32_t got = TimedRead(*port, wake, purges, t, data, length, &end);
    Unregister(*port, wake);
    // A hang-up is handled as a removal. It closes the port only if that same opening is still
    // current.
    if (end == WaitEnd::kHungUp) PortRemoved(port->id);
    return got;
  }

 private:
  void Watch() {
    if (!env_.watch_devices) return;
    // The port number is read under mu_, and the path is built outside it.
    const auto path = env_.port_path(Locked([](Stored& s) { return s.port; }));
    PortWatcher::Instance().Want(this, weak_from_this(), path);
  }

  void SetStateLocked(TCommState state, const std::string& reason) {
    s_.state = state;
    switch (state) {
      case csFailed:
        // The failed text combines the port number with the reason from OpenFailureReason.
        s_.state_text = "Ошибка COM" + std::to_string(s_.port) + ": " + reason;
        break;
      case csDisabled:
        s_.state_text = kTextDisabled;
        break;
      case csEnabled:
        s_.state_text = kTextEnabled;
        break;
    }
  }

  void WakeAllLocked(OpenPort& port) {
    // Signalling does not remove waiters from the list; each one unregisters itself when its wait
    // ends.
    for (WakeupFd* w : port.waiters) w->Signal();
  }
  WakeupFd& Register(OpenPort& port) {
    WakeupFd& wake = ThreadWakeup();
    // Draining before registering clears a signal left over from an earlier wait on this thread.
    // Any signal sent after registration stays pending.
    wake.Drain();
    std::lock_guard lock(mu_);
    port.waiters.push_back(&wake);
    return wake;
  }
  void UnregisterLocked(OpenPort& port, WakeupFd* wake) {
    auto& w = port.waiters;
    // Only the first matching entry is erased, which matches the single push made by Register or
    // StartReaderLocked.
    if (auto it = std::find(w.begin(), w.end(), wake); it != w.end()) w.erase(it);
  }
  void Unregister(OpenPort& port, WakeupFd& wake) {
    std::lock_guard lock(mu_);
    UnregisterLocked(port, &wake);
  }
  // The clock counts whole milliseconds: counting from the next one makes
  // every time-out last at least its length.
  Millis StartOfCount() const { return env_.clock->Now() + 1; }

  // A wait ends on close, purge, or (for the reader) its own stop.
  bool Interrupted(const OpenPort& port, uint64_t purges, const std::atomic<bool>* stop = nullptr) {
    // The reader's stop flag is atomic and is checked without mu_. Closing and the purge count are
    // read under mu_.
    if (stop && *stop) return true;
    std::lock_guard lock(mu_);
    return port.closing || port.purges != purges;
  }

  // Waits for the device to be ready for `events`, a wake-up or the deadline.
  WaitEnd Wait(OpenPort& port, WakeupFd& wake, uint64_t purges, short events,
               std::optional<Millis> deadline, const std::atomic<bool>* stop = nullptr) {
    // Interrupted is checked before each poll, so a wake-up that is drained below ends the wait on
    // the next pass.
    for (;;) {
      if (Interrupted(port, purges, stop)) return WaitEnd::kWoken;
      int timeout = -1;
      if (deadline) {
        const Millis left = *deadline - env_.clock->Now();
        if (left <= 0) return WaitEnd::kWoken;
        // The remaining time is clamped to 2^30 ms so that it fits poll's int time-out.
        timeout = static_cast<int>(std::min<Millis>(left, 1 << 30));
      }
      pollfd p[2] = {{port.device->fd(), events, 0}, {wake.fd(), POLLIN, 0}};
      const int n = ::poll(p, 2, timeout);
      if (n < 0 && errno != EINTR) return WaitEnd::kError;
      // EINTR and a poll time-out both loop back, and the deadline check above then ends the wait.
      if (n <= 0) continue;
      if (p[1].revents) wake.Drain();
      // A hang-up or error on the device is reported before readiness, even if both are set.
      if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitEnd::kHungUp;
      if (p[0].revents & events) return WaitEnd::kDone;
    }
  }
  // A pause that a close or purge cuts short. It returns kWoken if either happened before or
  // during the pause.
  WaitEnd WaitWake(OpenPort& port, WakeupFd& wake, uint64_t purges, Millis ms) {
    if (Interrupted(port, purges)) return WaitEnd::kWoken;
    pollfd p{wake.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(ms)) > 0) wake.Drain();
    return Interrupted(port, purges) ? WaitEnd::kWoken : WaitEnd::kDone;
  }

  // One read under the time-outs (the Read member and the reader thread).
  uint32_t TimedRead(OpenPort& port, WakeupFd& wake, uint64_t purges, const TimeOutValues& t,
                     uint8_t* data, uint32_t length, WaitEnd* end,
                     const std::atomic<bool>* stop = nullptr) {
    // Counting starts before the first read, so the time-outs cover the whole call.
    ReadProgress p{StartOfCount(), length, 0, 0};
    *end = WaitEnd::kDone;
    for (;;) {
      // Everything available is taken at once. kWouldBlock ends this pass while leaving end as
      // kDone.
      while (p.got < length) {
        const auto r = port.device->ReadSome({data + p.got, length - p.got});
        if (r.status != IoStatus::kOk) {
          if (r.status == IoStatus::kClosed) *end = WaitEnd::kHungUp;
          if (r.status == IoStatus::kError) *end = WaitEnd::kError;
          break;
        }
        p.got += static_cast<uint32_t>(r.bytes);
        // NextReadStep receives the time after each chunk as the moment of the last byte.
        p.last_byte = StartOfCount();
      }
      if (*end != WaitEnd::kDone) return p.got;
      // NextReadStep decides from the time-outs and the progress whether to stop or how long to
      // wait for more.
      const ReadStep step = NextReadStep(t, p, env_.clock->Now());
      if (step.finish) return p.got;
      const WaitEnd w = Wait(port, wake, purges, POLLIN, step.deadline, stop);
      // If the deadline passed with no close, purge or stop, the loop reads again and lets
      // NextReadStep decide.
      if (w == WaitEnd::kWoken && !Interrupted(port, purges, stop)) continue;  // the deadline
      if (w != WaitEnd::kDone) {
        // An interruption leaves end as kDone. Hang-up and error are passed to the caller.
        if (w != WaitEnd::kWoken) *end = w;
        if (w == WaitEnd::kHungUp) {
          // Bytes that came before the hang-up are still delivered.
          const auto r = port.device->ReadSome({data + p.got, length - p.got});
          if (r.status == IoStatus::kOk) p.got += static_cast<uint32_t>(r.bytes);
        }
        return p.got;
      }
    }
  }

  // ---- reader thread
  void StartReaderLocked() {
    // The caller holds mu_ and port_ is not null. The reader's descriptor is added to the waiters
    // so that Close and Purge wake it too.
    auto reader = std::make_shared<Reader>();
    port_->reader = reader;
    port_->waiters.push_back(&reader->wake);
    // The lines are sampled here, so that a change right after the start counts.
    SerialDevice& device = *port_->device;
    // Without modem lines, neither the lines nor the error counts are sampled.
    const bool lines = device.HasModemLines();
    reader->lines = lines ? device.ModemLines() : 0;
    if (lines) reader->errors = device.ErrorCounts();
    // The thread holds the core and this opening, so both outlive it even after Close has dropped
    // them.
    reader->thread = std::thread(
        [self = shared_from_this(), port = port_, reader] { self->ReaderLoop(port, *reader); });
  }

  static void StopReader(Reader& reader, std::thread thread) {
    reader.stop = true;
    reader.wake.Signal();
    // A sink that stops events from inside a callback runs on the reader
    // itself: it must not wait for its own end.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else if (thread.joinable())
      thread.join();
  }

  void ReaderLoop(const std::shared_ptr<OpenPort>& port, Reader& reader) {
    SerialDevice& device = *port->device;
    const bool lines = device.HasModemLines();
    uint32_t last_lines = reader.lines;
    auto last_errors = reader.errors;
    std::vector<uint8_t> buffer;
    // Each pass waits for data or a wake-up, or in the modem case for the sampling time-out.
    while (!reader.stop) {
      pollfd p[2] = {{device.fd(), POLLIN, 0}, {reader.wake.fd(), POLLIN, 0}};
      const int n = ::poll(p, 2, lines ? kModemSampleMs : -1);
      if (reader.stop) break;
      if (n > 0 && p[1].revents) reader.wake.Drain();
      // A hang-up closes the port through PortRemoved, which stops this reader on its own thread,
      // so the loop simply ends.
      if (n > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        PortRemoved(port->id);  // a hang-up is a removal
        break;
      }
      // TxEmpty is checked on every pass, independent of incoming data.
      if (reader.tx_empty.exchange(false)) {
        if (auto sink = Sink()) sink->TxEmpty();
      }
      if (n > 0 && (p[0].revents & POLLIN)) {
        TimeOutValues t;
        uint64_t purges;
        {
          // The time-outs, purge count and buffer size are taken together under mu_ for this one
          // read.
          std::lock_guard lock(mu_);
          t = s_.timeouts;
          purges = port->purges;
          // A new read size is taken between reads, never during one.
          buffer.assign(static_cast<size_t>(s_.read_size), 0);
        }
        WaitEnd end;
        const uint32_t got = TimedRead(*port, reader.wake, purges, t, buffer.data(),
                                       static_cast<uint32_t>(buffer.size()), &end, &reader.stop);
        // Bytes read after a stop are dropped rather than delivered.
        if (got > 0 && !reader.stop) {
          if (auto sink = Sink()) sink->RxChar(buffer.data(), static_cast<int32_t>(got));
        }
        if (end == WaitEnd::kHungUp) {
          PortRemoved(port->id);
          break;
        }
        // The pause keeps a failing device from making the loop spin.
        if (end == WaitEnd::kError) WaitWake(*port, reader.wake, purges, kReaderErrorPause);
      }
      if (lines) {
        const uint32_t now_lines = device.ModemLines();
        if (now_lines != last_lines) {
          last_lines = now_lines;
          // A change to zero lines becomes the new baseline but raises no ModemStatus.
          if (now_lines != 0) {
            if (auto sink = Sink()) sink->ModemStatus(static_cast<int32_t>(now_lines));
          }
        }
        const auto errors = device.ErrorCounts();
        if (!(errors == last_errors)) {
          last_errors = errors;
          // Purge takes mu_, which is not held at this point.
          Purge();  // a line error purges, as the original did
        }
      }
    }
  }

  CommEnvironment env_;
  // mu_ guards s_, port_, sink_ and both counters, as well as the closing, purges, waiters and
  // reader fields of each OpenPort.
  std::mutex mu_;
  Stored s_;
  std::shared_ptr<OpenPort> port_;
  com::ComPtr<ICommEvents> sink_;
  // epoch_ tells Open whether a Close or another Open came in between. open_ids_ numbers
  // successful openings.
  uint64_t epoch_ = 0, open_ids_ = 0;
};

// Runs a member body, turning escaping errors into failing results.
template <class F>
com::HRESULT Guarded(F&& f) {
  // Errors thrown by a member body, including system_error from a thread's wake-up descriptor,
  // become failure results instead of leaving the COM call.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return com::E_OUTOFMEMORY;
  } catch (...) {
    return com::E_FAIL;
  }
}

// The macro returns E_POINTER for a null output pointer. It has no braces, so it is used only as a
// whole statement.
#define PORMIX_OUT(p) \
  if (!(p)) return com::E_POINTER

// Each property reads or writes the shared stored values. The parity check and both flow modes are
// applied to an open line at once.
class CommFlags final : public com::Object<ICommFlags> {
 public:
  explicit CommFlags(std::shared_ptr<CommCore> core) : core_(std::move(core)) {}
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&IID_ICommFlags});
  }
  com::HRESULT get_Binary(BOOL* v) override {
    PORMIX_OUT(v);
    *v = ToBool(core_->Locked([](Stored& s) { return s.binary; }));
    return com::S_OK;
  }
  com::HRESULT put_Binary(BOOL v) override {
    // Stored only: the line is always binary.
    core_->Locked([&](Stored& s) { s.binary = FromBool(v); });
    return com::S_OK;
  }
  com::HRESULT get_Parity(BOOL* v) override {
    PORMIX_OUT(v);
    *v = ToBool(core_->Locked([](Stored& s) { return s.parity_check; }));
    return com::S_OK;
  }
  com::HRESULT put_Parity(BOOL v) override {
    return Guarded(
        [&] { return core_->SetLine([&](Stored& s) { s.parity_check = FromBool(v); }); });
  }
  com::HRESULT get_DtrControl(TCommDtrControl* v) override {
    PORMIX_OUT(v);
    *v = core_->Locked([](Stored& s) { return s.dtr_control; });
    return com::S_OK;
  }
  com::HRESULT put_DtrControl(TCommDtrControl v) override {
    // The range check relies on the enum keeping its values in order.
    if (v < cdcDISABLE || v > cdcHANDSHAKE) return com::E_INVALIDARG;
    return Guarded([&] { return core_->SetLine([&](Stored& s) { s.dtr_control = v; }); });
  }
  com::HRESULT get_RtsControl(TCommRtsControl* v) override {
    PORMIX_OUT(v);
    *v = core_->Locked([](Stored& s) { return s.rts_control; });
    return com::S_OK;
  }
  com::HRESULT put_RtsControl(TCommRtsControl v) override {
    if (v < crtDISABLE || v > crtTOGGLE) return com::E_INVALIDARG;
    return Guarded([&] { return core_->SetLine([&](Stored& s) { s.rts_control = v; }); });
  }

 private:
  std::shared_ptr<CommCore> core_;
};

// Every Read, Write and reader read copies the time-outs when it starts, so a change affects only
// reads and writes that begin afterwards.
class CommTimeOuts final : public com::Object<ICommTimeOuts> {
 public:
  explicit CommTimeOuts(std::shared_ptr<CommCore> core) : core_(std::move(core)) {}
  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&IID_ICommTimeOuts});
  }
  // Values travel as signed 32-bit numbers and are kept as their 32 bits:
  // read back as put, applied unsigned.
  com::HRESULT get_ReadInterval(int32_t* v) override {
    return Get(v, &TimeOutValues::read_interval);
  }
  com::HRESULT put_ReadInterval(int32_t v) override {
    return Put(v, &TimeOutValues::read_interval);
  }
  com::HRESULT get_ReadTotalMultiplier(int32_t* v) override {
    return Get(v, &TimeOutValues::read_total_multiplier);
  }
  com::HRESULT put_ReadTotalMultiplier(int32_t v) override {
    return Put(v, &TimeOutValues::read_total_multiplier);
  }
  com::HRESULT get_ReadTotalConstant(int32_t* v) override {
    return Get(v, &TimeOutValues::read_total_constant);
  }
  com::HRESULT put_ReadTotalConstant(int32_t v) override {
    return Put(v, &TimeOutValues::read_total_constant);
  }
  com::HRESULT get_WriteTotalMultiplier(int32_t* v) override {
    return Get(v, &TimeOutValues::write_total_multiplier);
  }
  com::HRESULT put_WriteTotalMultiplier(int32_t v) override {
    return Put(v, &TimeOutValues::write_total_multiplier);
  }
  com::HRESULT get_WriteTotalConstant(int32_t* v) override {
    return Get(v, &TimeOutValues::write_total_constant);
  }
  com::HRESULT put_WriteTotalConstant(int32_t v) override {
    return Put(v, &TimeOutValues::write_total_constant);
  }

 private:
  com::HRESULT Get(int32_t* v, uint32_t TimeOutValues::*field) {
    PORMIX_OUT(v);
    *v = static_cast<int32_t>(core_->Locked([&](Stored& s) { return s.timeouts.*field; }));
    return com::S_OK;
  }
  com::HRESULT Put(int32_t v, uint32_t TimeOutValues::*field) {
    core_->Locked([&](Stored& s) { s.timeouts.*field = static_cast<uint32_t>(v); });
    return com::S_OK;
  }
  std::shared_ptr<CommCore> core_;
};

class Comm final : public com::Object<IComm> {
 public:
  // All three objects share one core. CommFlags and CommTimeOuts keep it alive even after Comm is
  // destroyed.
  explicit Comm(CommEnvironment env)
      : core_(std::make_shared<CommCore>(std::move(env))),
        flags_(com::ComPtr<CommFlags>::Attach(new CommFlags(core_))),
        timeouts_(com::ComPtr<CommTimeOuts>::Attach(new CommTimeOuts(core_))) {}
  // Shutdown closes the port and joins the reader, if any, before the members go.
  ~Comm() override { core_->Shutdown(); }

  com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
    return com::QueryChain(this, iid, object, {&IID_IComm});
  }

  com::HRESULT get_Enabled(BOOL* v) override {
    return Get(v, [](Stored& s) { return ToBool(s.enabled); });
  }
  com::HRESULT put_Enabled(BOOL v) override {
    return Guarded([&] { return core_->SetEnabled(FromBool(v)); });
  }
  com::HRESULT get_Port(int32_t* v) override {
    return Get(v, [](Stored& s) { return s.port; });
  }
  com::HRESULT put_Port(int32_t v) override {
    return Guarded([&] { return core_->SetPort(v); });
  }
  com::HRESULT get_BaudRate(TCommBaudRate* v) override {
    return Get(v, [](Stored& s) { return s.baud; });
  }
  com::HRESULT put_BaudRate(TCommBaudRate v) override {
    return Guarded([&] {
      return core_->SetLine([&](Stored& s) {
        s.baud = v;
        // A rate that BaudRateOf maps to 0 is stored as the enum but leaves the applied rate
        // unchanged.
        if (const uint32_t rate = BaudRateOf(v)) s.applied_baud = rate;
      });
    });
  }
  com::HRESULT get_Flags(ICommFlags** v) override {
    PORMIX_OUT(v);
    // A reference is added for the caller, and the same object is returned on every call.
    flags_->AddRef();
    *v = flags_.get();
    return com::S_OK;
  }
  com::HRESULT get_TimeOuts(ICommTimeOuts** v) override {
    PORMIX_OUT(v);
    timeouts_->AddRef();
    *v = timeouts_.get();
    return com::S_OK;
  }
  com::HRESULT get_State(TCommState* v) override {
    return Get(v, [](Stored& s) { return s.state; });
  }
  com::HRESULT get_StateStr(com::BSTR* v) override {
    PORMIX_OUT(v);
    // The text is copied under mu_ and converted from UTF-8. A null result is reported as
    // E_OUTOFMEMORY.
    return Guarded([&] {
      *v = com::SysAllocStringUtf8(core_->Locked([](Stored& s) { return s.state_text; }));
      return *v ? com::S_OK : com::E_OUTOFMEMORY;
    });
  }
  com::HRESULT Write(const void* data, int32_t length, BOOL* result) override {
    PORMIX_OUT(result);
    // A null buffer is accepted only with a length of 0 or less, which returns S_OK with result
    // false.
    if (!data && length > 0) return com::E_POINTER;
    *result = kFalse;
    if (length <= 0) return com::S_OK;
    return Guarded([&] {
      *result =
          ToBool(core_->Write(static_cast<const uint8_t*>(data), static_cast<uint32_t>(length)));
      return com::S_OK;
    });
  }
  com::HRESULT Read(void* data, int32_t length, int32_t* read, BOOL* result) override {
    PORMIX_OUT(read);
    PORMIX_OUT(result);
    if (!data && length > 0) return com::E_POINTER;
    *read = 0;
    *result = kFalse;
    if (length <= 0) return com::S_OK;
    return Guarded([&] {
      const uint32_t got = core_->Read(static_cast<uint8_t*>(data), static_cast<uint32_t>(length));
      *read = static_cast<int32_t>(got);
      *result = ToBool(got == static_cast<uint32_t>(length));
      return com::S_OK;
    });
  }
  com::HRESULT get_WriteBufferSize(int32_t* v) override {
    return Get(v, [](Stored& s) { return s.write_size; });
  }
  com::HRESULT put_WriteBufferSize(int32_t v) override {
    // Sizes below 1 are refused. Size 1 means only one-byte writes fit while the output queue is
    // empty.
    if (v < 1) return com::E_INVALIDARG;
    core_->Locked([&](Stored& s) { s.write_size = v; });
    return com::S_OK;
  }
  com::HRESULT get_ReadBufferSize(int32_t* v) override {
    return Get(v, [](Stored& s) { return s.read_size; });
  }
  com::HRESULT put_ReadBufferSize(int32_t v) override {
    // A size below 1 would become a huge read in the reader.
    if (v < 1) return com::E_INVALIDARG;
    core_->Locked([&](Stored& s) { s.read_size = v; });
    return com::S_OK;
  }
  com::HRESULT get_OutQue(int32_t* v) override {
    PORMIX_OUT(v);
    *v = static_cast<int32_t>(core_->OutQueue());
    return com::S_OK;
  }
  com::HRESULT get_InQue(int32_t* v) override {
    PORMIX_OUT(v);
    *v = static_cast<int32_t>(core_->InQueue());
    return com::S_OK;
  }
  com::HRESULT get_Parity(TCommParity* v) override {
    return Get(v, [](Stored& s) { return s.parity; });
  }
  com::HRESULT put_Parity(TCommParity v) override {
    if (v < cpNone || v > cpSpace) return com::E_INVALIDARG;
    return Guarded([&] { return core_->SetLine([&](Stored& s) { s.parity = v; }); });
  }
  com::HRESULT get_DataBits(TCommDataBits* v) override {
    return Get(v, [](Stored& s) { return s.data_bits; });
  }
  com::HRESULT put_DataBits(TCommDataBits v) override {
    // Four data bits exist on no Linux line.
    if (v < cdbFive || v > cdbEight) return com::E_INVALIDARG;
    return Guarded([&] { return core_->SetLine([&](Stored& s) { s.data_bits = v; }); });
  }
  com::HRESULT get_StopBits(TCommStopBits* v) override {
    return Get(v, [](Stored& s) { return s.stop_bits; });
  }
  com::HRESULT put_StopBits(TCommStopBits v) override {
    if (v < csbOne || v > csbTwo) return com::E_INVALIDARG;
    return Guarded([&] { return core_->SetLine([&](Stored& s) { s.stop_bits = v; }); });
  }
  com::HRESULT get_DTR(BOOL* v) override {
    return Get(v, [](Stored& s) { return ToBool(s.dtr); });
  }
  com::HRESULT put_DTR(BOOL v) override {
    core_->SetDtr(FromBool(v));
    return com::S_OK;
  }
  com::HRESULT get_RTS(BOOL* v) override {
    return Get(v, [](Stored& s) { return ToBool(s.rts); });
  }
  com::HRESULT put_RTS(BOOL v) override {
    core_->SetRts(FromBool(v));
    return com::S_OK;
  }
  com::HRESULT Purge() override {
    core_->Purge();
    return com::S_OK;
  }
  com::HRESULT get_EventsEnabled(BOOL* v) override {
    return Get(v, [](Stored& s) { return ToBool(s.events_enabled); });
  }
  com::HRESULT put_EventsEnabled(BOOL v) override {
    return Guarded([&] { return core_->SetEventsEnabled(FromBool(v)); });
  }
  com::HRESULT get_Events(ICommEvents** v) override {
    PORMIX_OUT(v);
    *v = core_->Sink().Detach();
    return com::S_OK;
  }
  com::HRESULT put_Events(ICommEvents* v) override {
    core_->SetSink(v);
    return com::S_OK;
  }

 private:
  template <class T, class F>
  com::HRESULT Get(T* out, F&& read) {
    // The value is read under mu_ through the core, and a null out pointer gives E_POINTER.
    PORMIX_OUT(out);
    *out = core_->Locked(read);
    return com::S_OK;
  }

  std::shared_ptr<CommCore> core_;
  com::ComPtr<CommFlags> flags_;
  com::ComPtr<CommTimeOuts> timeouts_;
};

}  // namespace

// The nothrow new makes this return null when memory for the Comm object cannot be had.
IComm* CreateComm(CommEnvironment env) { return new (std::nothrow) Comm(std::move(env)); }

}  // namespace pormix
