/*
 * Makes a pseudo-terminal pair, sets its line to raw 8-bit, and publishes the slave's name as the
 * symbolic link dir/COMn, put in place by a rename so that anyone opening the path sees either the
 * old target or the new one. The master and slave descriptors and the slave name are guarded by
 * mu_. Send, Receive and ReceiveSome take the master descriptor under the lock and then do their
 * I/O without holding it, so Vanish can close the port while they run; they stop at their next
 * descriptor check or failed call. Return runs Create again and re-points the same link. Received
 * bytes are stamped with steady-clock milliseconds while recording is on.
 */
#include "sim/pty_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace tarvo::sim {

namespace {

// Same clock and unit as RecordedByte::at_ms, and as the deadlines in Receive.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The directory is created if missing. Create throws std::system_error when a pseudo-terminal
// cannot be made, so no port object exists without one.
PtyPort::PtyPort(std::filesystem::path dir, int number)
    : dir_(std::move(dir)), link_(dir_ / ("COM" + std::to_string(number))) {
  std::filesystem::create_directories(dir_);
  Create();
}

// Removing the link ignores errors, so a link already gone or never made is no problem.
PtyPort::~PtyPort() {
  std::error_code ec;
  std::filesystem::remove(link_, ec);
}

void PtyPort::Create() {
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
  // O_NONBLOCK makes full or empty buffers return EAGAIN, which Send and Receive handle by
  // polling.
  platform::Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  char name[64];
  if (::ptsname_r(master.get(), name, sizeof name) != 0)
    throw std::system_error(errno, std::generic_category(), "ptsname");
  // The slave is opened and held here even though the far side opens it by name through the link.
  platform::Fd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.valid()) throw std::system_error(errno, std::generic_category(), "open pts");
  // Raw from the start: no echo of what the far side sends.
  termios2 t{};
  ::ioctl(master.get(), TCGETS2, &t);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // The line is 8 data bits with the receiver on, and CLOCAL ignores modem-control lines; input,
  // output and local processing are all cleared.
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS8 | CREAD | CLOCAL;
  ::ioctl(master.get(), TCSETS2, &t);
  // The link appears in one step: made beside it, then renamed over it.
  const auto temp = dir_ / ("." + link_.filename().string() + ".new");
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  std::filesystem::create_symlink(name, temp);
  std::filesystem::rename(temp, link_);
  // The new descriptors are installed under the lock only after the link points at them.
  std::lock_guard lock(mu_);
  master_ = std::move(master);
  slave_ = std::move(slave);
  slave_name_ = name;
}

std::filesystem::path PtyPort::device() const {
  std::lock_guard lock(mu_);
  return slave_name_;
}

bool PtyPort::present() const {
  std::lock_guard lock(mu_);
  return master_.valid();
}

int PtyPort::master_fd() const {
  std::lock_guard lock(mu_);
  return master_.get();
}

// Returns nullopt after Vanish or when the ioctl fails. The baud is the output speed the slave
// side last set.
std::optional<PtyLine> PtyPort::Line() const {
  std::lock_guard lock(mu_);
  termios2 t{};
  if (!master_.valid() || ::ioctl(master_.get(), TCGETS2, &t) != 0) return std::nullopt;
  return PtyLine{t.c_ospeed, t.c_cflag};
}

void PtyPort::Send(std::span<const uint8_t> bytes, bool paced) {
  // A paced send on a vanished port reads a baud of 0 and so goes out unpaced.
  const uint32_t baud = paced ? Line().value_or(PtyLine{}).baud : 0;
  // Slices of about 2 ms of line time keep the pace even.
  const size_t slice = baud ? std::max<size_t>(1, baud / 10 / 500) : bytes.size();
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const size_t n = std::min(slice, bytes.size() - sent);
    if (baud) {
      // Each slice is due at sent × 10 bits ÷ baud after the start, for example 96 bytes at 9600
      // baud at 100 ms. Timing from the fixed start keeps sleep overshoot from adding up.
      const auto due = start + std::chrono::microseconds(sent * 10'000'000ull / baud);
      std::this_thread::sleep_until(due);
    }
    size_t done = 0;
    while (done < n) {
      int fd;
      {
        std::lock_guard lock(mu_);
        fd = master_.get();
      }
      // Once the port has vanished, the rest of the bytes are dropped without error.
      if (fd < 0) return;
      const ssize_t w = ::write(fd, bytes.data() + sent + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno == EAGAIN) {
        // The master's buffer is full, so wait up to 10 ms for room and retry the same bytes. Any
        // other failure, or a zero-byte write, ends the send.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
      } else {
        return;
      }
    }
    sent += n;
  }
}

// The deadline is fixed once, so the total wait never passes timeout_ms. Each read asks for at
// most what is still wanted, so the result never exceeds `want`. Fewer bytes come back on timeout,
// vanishing, or a read error or end of file; a timeout of 0 returns empty.
std::vector<uint8_t> PtyPort::Receive(size_t want, int timeout_ms) {
  std::vector<uint8_t> out;
  const int64_t end = NowMs() + timeout_ms;
  while (out.size() < want) {
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    int fd;
    {
      std::lock_guard lock(mu_);
      fd = master_.get();
    }
    if (fd < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
    if (n <= 0) break;
    const int64_t at = NowMs();
    // recording_ is atomic and read without the lock, while recorded_ is appended under mu_. All
    // bytes of one read share one timestamp.
    if (recording_) {
      std::lock_guard lock(mu_);
      for (ssize_t i = 0; i < n; ++i) recorded_.push_back({at, buf[i]});
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Waits for one byte, then makes one more read of up to 4096 bytes for whatever is already queued.
// On a non-blocking descriptor an empty queue makes that read fail, and it is ignored.
std::vector<uint8_t> PtyPort::ReceiveSome(int timeout_ms) {
  auto out = Receive(1, timeout_ms);
  if (out.empty()) return out;
  // The rest of what is there already, without waiting for more.
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = master_.get();
  }
  uint8_t buf[4096];
  const ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf);
  if (n > 0) {
    if (recording_) {
      const int64_t at = NowMs();
      std::lock_guard lock(mu_);
      for (ssize_t i = 0; i < n; ++i) recorded_.push_back({at, buf[i]});
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<RecordedByte> PtyPort::Recorded() const {
  std::lock_guard lock(mu_);
  return recorded_;
}

// The link is left in place and now dangles. Later calls find fd -1 and return without doing I/O.
void PtyPort::Vanish() {
  std::lock_guard lock(mu_);
  slave_.Reset();
  master_.Reset();
}

// Throws just as the constructor does when no pseudo-terminal can be made.
void PtyPort::Return() { Create(); }

}  // namespace tarvo::sim
