/*
 * Implements a test serial device whose data path is one end of a Unix stream socket pair, while
 * FakeSerialLine keeps the other end and all line state. Open makes the pair and gives the near
 * end to a FakeSerialDevice, which holds a reference to the line, so the line must outlive every
 * device it opened. The device reads and writes its socket directly and reports settings, queue
 * depth, modem lines and error counts from line fields under the line's mutex. The test drives the
 * far end with Send, Receive and HangUp, and injects failures with the Fail* setters.
 */
#include "tarvo/platform/fake_serial_device.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tarvo::platform {

class FakeSerialDevice final : public SerialDevice {
 public:
  FakeSerialDevice(FakeSerialLine& line, Fd near) : line_(line), fd_(std::move(near)) {}

  int fd() const override { return fd_.get(); }
  // Counts the read and checks the injected error under the lock, then releases it so the recv
  // itself never runs while holding the line's mutex.
  IoResult ReadSome(std::span<uint8_t> buf) override {
    {
      std::lock_guard lock(line_.mu_);
      ++line_.reads_;
      // An injected error wins even when bytes are waiting, and the read is still counted.
      if (line_.read_error_) return {IoStatus::kError, 0, line_.read_error_};
    }
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    // recv returns 0 once the far end is closed by HangUp, so this device reports kClosed, where
    // TermiosDevice treats 0 as nothing there.
    if (n == 0) return {IoStatus::kClosed};
    if (errno == EAGAIN || errno == EINTR) return {IoStatus::kWouldBlock};
    return {IoStatus::kError, 0, errno};
  }
  IoResult WriteSome(std::span<const uint8_t> data) override {
    // MSG_NOSIGNAL turns a write after HangUp into EPIPE, mapped to kClosed below, instead of a
    // SIGPIPE.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    if (errno == EAGAIN || errno == EINTR) return {IoStatus::kWouldBlock};
    if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::kClosed, 0, errno};
    return {IoStatus::kError, 0, errno};
  }
  // Injected failure comes first, then the same MapLineSettings check as the real device (data
  // bits outside 5..8 give EINVAL); only a call that passes stores the settings and counts.
  int Configure(const LineSettings& s) override {
    std::lock_guard lock(line_.mu_);
    if (line_.configure_error_) return line_.configure_error_;
    if (!MapLineSettings(s)) return EINVAL;
    line_.settings_ = s;
    ++line_.configures_;
    if (s.dtr == DtrMode::kHandshake && line_.has_modem_lines_) line_.dtr_ = true;
    return 0;
  }
  // Reports only what SetOutQueue set; the device's writes never change it, and Flush resets it.
  uint32_t OutQueue() override {
    std::lock_guard lock(line_.mu_);
    return line_.out_queue_;
  }
  uint32_t InQueue() override {
    int n = 0;
    return ::ioctl(fd_.get(), FIONREAD, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  // The output flag is ignored; with input set, the socket is drained in 512-byte chunks until
  // recv finds nothing, and the out-queue is zeroed either way.
  void Flush(bool input, bool) override {
    uint8_t sink[512];
    while (input && ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    std::lock_guard lock(line_.mu_);
    line_.out_queue_ = 0;
    ++line_.flushes_;
  }
  bool HasModemLines() const override {
    std::lock_guard lock(line_.mu_);
    return line_.has_modem_lines_;
  }
  void SetDtr(bool on) override {
    std::lock_guard lock(line_.mu_);
    if (line_.has_modem_lines_) line_.dtr_ = on;
  }
  void SetRts(bool on) override {
    std::lock_guard lock(line_.mu_);
    if (line_.has_modem_lines_) line_.rts_ = on;
  }
  uint32_t ModemLines() override {
    std::lock_guard lock(line_.mu_);
    return line_.has_modem_lines_ ? line_.modem_lines_ : 0;
  }
  LineErrorCounts ErrorCounts() override {
    std::lock_guard lock(line_.mu_);
    return line_.errors_;
  }
  bool HungUp() override {
    // No events are requested because poll reports POLLHUP and POLLERR regardless; they appear
    // once the far end is closed.
    pollfd p{fd_.get(), 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }
  // The fake has no device node, so its identity is always {0, 0}.
  std::pair<dev_t, ino_t> Identity() const override { return {0, 0}; }

 private:
  FakeSerialLine& line_;
  Fd fd_;
};

// Every attempt is counted, failed ones included; each success replaces far_, which closes the
// previous far end and hangs up any earlier device.
SerialOpenResult FakeSerialLine::Open() {
  std::lock_guard lock(mu_);
  ++opens_;
  if (open_error_) return {nullptr, open_error_};
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {nullptr, errno};
  far_ = Fd(fds[1]);
  return {std::make_unique<FakeSerialDevice>(*this, Fd(fds[0])), 0};
}

// A blocking send that loops over partial writes; it does nothing before Open or after HangUp and
// silently drops the rest on an error.
void FakeSerialLine::Send(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mu_);
  size_t sent = 0;
  while (far_.valid() && sent < bytes.size()) {
    const ssize_t n = ::send(far_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

// The descriptor is copied under the lock and polled outside it, with one deadline for all rounds.
// Each round takes up to 4096 bytes, so the result can exceed want: the device writing 6 then 6
// with want 10 returns 12. It can also fall short on time-out or hang-up.
std::vector<uint8_t> FakeSerialLine::Receive(size_t want, int timeout_ms) {
  std::vector<uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = far_.get();
  }
  while (fd >= 0 && out.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Closing the far end makes the device see POLLHUP, recv returning 0 and send failing with EPIPE.
void FakeSerialLine::HangUp() {
  std::lock_guard lock(mu_);
  far_.Reset();
}

// FailOpens(0) makes opens succeed again.
void FakeSerialLine::FailOpens(int error) {
  std::lock_guard lock(mu_);
  open_error_ = error;
}
void FakeSerialLine::SetModemLines(uint32_t bits, bool present) {
  std::lock_guard lock(mu_);
  modem_lines_ = bits;
  has_modem_lines_ = present;
}
void FakeSerialLine::SetErrorCounts(const LineErrorCounts& c) {
  std::lock_guard lock(mu_);
  errors_ = c;
}
void FakeSerialLine::SetOutQueue(uint32_t n) {
  std::lock_guard lock(mu_);
  out_queue_ = n;
}
void FakeSerialLine::FailConfigure(int error) {
  std::lock_guard lock(mu_);
  configure_error_ = error;
}
void FakeSerialLine::FailReads(int error) {
  std::lock_guard lock(mu_);
  read_error_ = error;
}
int FakeSerialLine::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}
int FakeSerialLine::opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}
int FakeSerialLine::configures() const {
  std::lock_guard lock(mu_);
  return configures_;
}
LineSettings FakeSerialLine::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}
bool FakeSerialLine::dtr() const {
  std::lock_guard lock(mu_);
  return dtr_;
}
bool FakeSerialLine::rts() const {
  std::lock_guard lock(mu_);
  return rts_;
}
int FakeSerialLine::flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

}  // namespace tarvo::platform
