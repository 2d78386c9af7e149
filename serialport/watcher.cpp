/*
 * Runs one background thread for the process that tells each wanted port when its device goes away
 * and when a device shows up under its name. Callers register a key with Want, report Opened and
 * Closed, and drop the key with Unwant. Each of these calls changes the shared entry map under one
 * mutex and then signals the wake descriptor. Each round of Run polls the wake descriptor, inotify
 * and the open devices, then, under the lock, compares what each name leads to with the open
 * device or the last identity seen. Callbacks run after the lock is released. Closed waits on the
 * round counter so that no round still holds the closed device.
 */
#include "serialport/watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tarvo/platform/wakeup.h"

namespace pormix {

namespace {

using Identity = std::pair<dev_t, ino_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

// An arrival is reported only after the name has led to the same device for this long since the
// last change.
constexpr auto kArrivalQuiet = std::chrono::milliseconds(100);
// A slow look at wanted ports that are closed, for folders where inotify
// reports nothing (device file systems create nodes behind its back).
constexpr auto kRescan = std::chrono::seconds(1);

// What a name leads to now: the device's number and inode, if it is one.
std::optional<Identity> Resolve(const std::filesystem::path& path) {
  struct stat st {};
  // A missing name, a failed stat or anything other than a character device gives no identity. No
  // identity never equals an open device's identity, so it counts as a rename.
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return Identity{st.st_rdev, st.st_ino};
}

// There is one entry per key. The port is held weakly, so the watcher never keeps a port alive,
// and a port destroyed without Unwant simply stops getting calls.
struct Entry {
  std::weak_ptr<WatchedPort> port;
  std::filesystem::path path;
  std::shared_ptr<tarvo::platform::SerialDevice> device;  // while open
  uint64_t open_id = 0;
  // Each round compares this with a fresh Resolve, and any difference restarts the quiet period.
  std::optional<Identity> seen;  // what the name led to when last looked at
  // This is set only while the port is closed and its name leads to a device. It is cleared when
  // the name disappears again or once the arrival is reported.
  std::optional<SteadyTime> arrival_at;
};

}  // namespace

// cycle counts finished rounds, and Closed waits on cycled until the count passes the round it
// started in.
struct PortWatcher::State {
  std::mutex mu;
  std::condition_variable cycled;
  std::map<const void*, Entry> entries;
  uint64_t cycle = 0;
  bool stop = false;
  tarvo::platform::WakeupFd wake;
  tarvo::platform::Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  std::set<std::filesystem::path> watched;
  std::thread thread;

  // Watches the name's own folder, /dev, /dev/serial/by-id and, when the name resolves through
  // links, the folder of its target. A folder that is already watched, empty, or fails to be added
  // is skipped. A failed folder stays out of `watched`, so a later call tries it again.
  void WatchFoldersOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> folders = {path.parent_path(), "/dev", "/dev/serial/by-id"};
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (!ec) folders.push_back(target.parent_path());
    for (const auto& f : folders) {
      if (f.empty() || watched.count(f) || !inotify.valid()) continue;
      const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB |
                            IN_DELETE_SELF | IN_MOVE_SELF;
      if (::inotify_add_watch(inotify.get(), f.c_str(), mask) >= 0) watched.insert(f);
    }
  }

  void Run();
};

PortWatcher& PortWatcher::Instance() {
  static PortWatcher watcher;
  return watcher;
}

PortWatcher::PortWatcher() : state_(std::make_unique<State>()) {
  // The thread gets the raw State pointer. It stays valid because the destructor joins the thread
  // before state_ is destroyed.
  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

PortWatcher::~PortWatcher() {
  {
    std::lock_guard lock(state_->mu);
    // stop is set under the lock so that Run sees it at its next locked check. The signal after it
    // wakes a poll that may be blocked forever.
    state_->stop = true;
  }
  state_->wake.Signal();
  if (state_->thread.joinable()) state_->thread.join();
}

void PortWatcher::Want(const void* key, std::weak_ptr<WatchedPort> port,
                       const std::filesystem::path& path) {
  {
    std::lock_guard lock(state_->mu);
    Entry& e = state_->entries[key];
    e.port = std::move(port);
    e.path = path;
    // The current identity is recorded as seen, so a device already present under the name is not
    // reported as an arrival; only a later change is.
    e.seen = Resolve(path);
    e.arrival_at.reset();
    state_->WatchFoldersOf(path);
  }
  state_->wake.Signal();
}

void PortWatcher::Unwant(const void* key) {
  {
    std::lock_guard lock(state_->mu);
    state_->entries.erase(key);
  }
  state_->wake.Signal();
}

void PortWatcher::Opened(const void* key, std::shared_ptr<tarvo::platform::SerialDevice> device,
                         uint64_t open_id) {
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->entries.find(key);
    if (it == state_->entries.end()) return;
    it->second.device = std::move(device);
    it->second.open_id = open_id;
    it->second.seen = Resolve(it->second.path);
    it->second.arrival_at.reset();
    state_->WatchFoldersOf(it->second.path);
  }
  state_->wake.Signal();
}

void PortWatcher::Closed(const void* key) {
  std::unique_lock lock(state_->mu);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end() || !it->second.device) return;
  it->second.device.reset();
  it->second.seen = Resolve(it->second.path);
  // On the watcher thread, for example when a PortRemoved callback closes the port, waiting would
  // deadlock because the round cannot finish. That thread has already cleared its device list
  // before any callback runs.
  if (std::this_thread::get_id() == state_->thread.get_id()) return;
  // The thread may be polling the device: wait for its next round.
  const uint64_t target = state_->cycle + 1;
  state_->wake.Signal();
  state_->cycled.wait(lock, [&] { return state_->cycle >= target || state_->stop; });
}

void PortWatcher::State::Run() {
  for (;;) {
    // The wake and inotify descriptors always take slots 0 and 1, and open device i sits at fds[i
    // + 2]. The checks after poll rely on that layout.
    std::vector<pollfd> fds = {{wake.fd(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
    std::vector<std::pair<const void*, std::shared_ptr<tarvo::platform::SerialDevice>>> open;
    int timeout = -1;
    {
      std::lock_guard lock(mu);
      if (stop) return;
      const auto now = std::chrono::steady_clock::now();
      bool closed_wanted = false;
      for (auto& [key, e] : entries) {
        if (e.device) {
          open.emplace_back(key, e.device);
          // No events are requested, but poll still reports POLLHUP, POLLERR and POLLNVAL, which
          // is all this needs.
          fds.push_back({e.device->fd(), 0, 0});  // hang-up only
        } else {
          closed_wanted = true;
        }
        if (e.arrival_at) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(*e.arrival_at - now).count();
          // One millisecond is added so that poll does not return just before the deadline and
          // spin. For example, 40 ms left gives a 41 ms timeout, and a deadline already past gives
          // 1 ms.
          const int ms = static_cast<int>(std::max<int64_t>(left, 0)) + 1;
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
      if (closed_wanted) {
        const int rescan = static_cast<int>(kRescan.count() * 1000);
        timeout = timeout < 0 ? rescan : std::min(timeout, rescan);
      }
    }
    ::poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents) wake.Drain();
    if (fds[1].revents) {
      alignas(inotify_event) char buf[4096];
      // inotify only wakes the loop, so its events are read and thrown away; every name is
      // resolved again below anyway.
      while (::read(inotify.get(), buf, sizeof buf) > 0) {
      }
    }
    std::vector<std::pair<std::weak_ptr<WatchedPort>, uint64_t>> removed;
    std::vector<std::weak_ptr<WatchedPort>> arrived;
    {
      std::lock_guard lock(mu);
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < open.size(); ++i) {
        auto it = entries.find(open[i].first);
        // Skips an entry that was unwanted, or closed and reopened on another device, while this
        // round was polling.
        if (it == entries.end() || it->second.device != open[i].second) continue;
        Entry& e = it->second;
        const auto identity = e.device->Identity();
        const bool hung_up = (fds[i + 2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // A device without identity (a test double) is followed by hang-up only.
        const bool renamed = identity != Identity{0, 0} && Resolve(e.path) != identity;
        if (hung_up || renamed) {
          removed.emplace_back(e.port, e.open_id);
          e.device.reset();
          // After a hang-up while the name still leads to the same device, seen is cleared. If the
          // name still resolves, the loop below then counts that as a change, and an arrival
          // follows after the quiet period.
          e.seen = hung_up && !renamed ? std::nullopt : Resolve(e.path);
          if (e.seen && *e.seen == identity) e.seen.reset();
        }
      }
      // open is cleared while the lock is held and before cycle advances, which is what Closed
      // waits for.
      open.clear();  // no reference to a device outlives the round
      for (auto& [key, e] : entries) {
        if (e.device) continue;
        const auto now_seen = Resolve(e.path);
        if (now_seen != e.seen) {
          // Something changed: wait until it has been quiet for a while.
          e.seen = now_seen;
          // Example: a change seen at time t sets arrival_at to t + 100 ms. If the name disappears
          // before that, the timer is cleared instead.
          e.arrival_at = now_seen ? std::optional(now + kArrivalQuiet) : std::nullopt;
        } else if (e.arrival_at && now >= *e.arrival_at) {
          e.arrival_at.reset();
          // A later round finds the identity unchanged and the quiet time over, and reports the
          // arrival exactly once.
          arrived.push_back(e.port);
        }
      }
      // Watches are tried again every round, so a folder created after Want, such as by-id, is
      // watched once it exists.
      for (auto& [key, e] : entries) WatchFoldersOf(e.path);
      ++cycle;
    }
    // Callbacks run only after the lock is released, so a port may call Want, Opened or Closed
    // from inside them.
    cycled.notify_all();
    for (auto& [weak, id] : removed)
      if (auto p = weak.lock()) p->PortRemoved(id);
    for (auto& weak : arrived)
      if (auto p = weak.lock()) p->PortArrived();
  }
}

}  // namespace pormix
