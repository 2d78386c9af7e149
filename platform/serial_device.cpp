// Serial devices through termios2 (exact rates such as 128000 need BOTHER,
// which the classic termios interface cannot carry).

#include "tarvo/platform/serial_device.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarvo::platform {

// Flags are built from zero, so the input, output and local words stay empty apart from INPCK,
// which gives a raw line. Example: 7 data bits, even parity and RTS handshake give cflag
// CS7|CREAD|CLOCAL|BOTHER|PARENB|CRTSCTS. Data bits outside 5..8 give nullopt, which both devices'
// Configure turn into EINVAL.
std::optional<TermiosBits> MapLineSettings(const LineSettings& s) {
  TermiosBits t;
  switch (s.data_bits) {
    case 5:
      t.cflag |= CS5;
      break;
    case 6:
      t.cflag |= CS6;
      break;
    case 7:
      t.cflag |= CS7;
      break;
    case 8:
      t.cflag |= CS8;
      break;
    default:
      return std::nullopt;
  }
  // Raw line: no echo, no signals, no translation; the modem-control lines
  // are no reason to hang up.
  t.cflag |= CREAD | CLOCAL | BOTHER;
  // 1.5 stop bits exist only with 5 data bits, where the UART makes CSTOPB 1.5.
  if (s.stop_bits != SerialStopBits::kOne) t.cflag |= CSTOPB;
  switch (s.parity) {
    case SerialParity::kNone:
      break;
    case SerialParity::kOdd:
      t.cflag |= PARENB | PARODD;
      break;
    case SerialParity::kEven:
      t.cflag |= PARENB;
      break;
    case SerialParity::kMark:
      // CMSPAR makes the parity bit fixed; PARODD then selects mark (1), its absence space (0).
      t.cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SerialParity::kSpace:
      t.cflag |= PARENB | CMSPAR;
      break;
  }
  if (s.parity_check) t.iflag |= INPCK;
  if (s.rts == RtsMode::kHandshake) t.cflag |= CRTSCTS;
  // Toggle mode sets no cflag bit; Configure turns it into kernel RS-485 mode.
  t.rs485 = s.rts == RtsMode::kToggle;
  t.raise_dtr = s.dtr == DtrMode::kHandshake;
  // With BOTHER set, the rate is passed as a plain number rather than a B* constant.
  t.speed = s.baud;
  return t;
}

namespace {

class TermiosDevice final : public SerialDevice {
 public:
  // The TIOCMGET probe runs once; its success decides has_modem_lines_ for the device's life, and
  // every line operation below checks it.
  TermiosDevice(Fd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {
    int bits = 0;
    has_modem_lines_ = ::ioctl(fd_.get(), TIOCMGET, &bits) == 0;
  }

  // Others that keep the device open (a pseudo-terminal's owner) may open
  // it again once this one is gone.
  ~TermiosDevice() override { ::ioctl(fd_.get(), TIOCNXCL); }

  int fd() const override { return fd_.get(); }

  IoResult ReadSome(std::span<uint8_t> buf) override {
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    if (n == 0) return {IoStatus::kWouldBlock};  // VMIN 0: nothing there
    if (errno == EAGAIN || errno == EINTR) return {IoStatus::kWouldBlock};
    if (errno == EIO) return {IoStatus::kClosed, 0, errno};  // hung up
    return {IoStatus::kError, 0, errno};
  }

  IoResult WriteSome(std::span<const uint8_t> data) override {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n >= 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    if (errno == EAGAIN || errno == EINTR) return {IoStatus::kWouldBlock};
    if (errno == EIO) return {IoStatus::kClosed, 0, errno};
    return {IoStatus::kError, 0, errno};
  }

  // The current termios2 is read first so the fields not set here are kept; then the flag words,
  // both speeds and VMIN/VTIME are overwritten. RS-485 is changed only when its state differs from
  // the wanted one, its failures are ignored, and DTR is raised only after the settings were
  // applied.
  int Configure(const LineSettings& s) override {
    const auto bits = MapLineSettings(s);
    if (!bits) return EINVAL;
    termios2 t{};
    if (::ioctl(fd_.get(), TCGETS2, &t) != 0) return errno;
    t.c_iflag = bits->iflag;
    t.c_oflag = bits->oflag;
    t.c_lflag = bits->lflag;
    t.c_cflag = bits->cflag;
    t.c_ispeed = t.c_ospeed = bits->speed;
    // VMIN and VTIME zero make read return at once with whatever is there, which is why ReadSome
    // treats 0 as would-block.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::ioctl(fd_.get(), TCSETS2, &t) != 0) return errno;
    if (has_modem_lines_) {
      serial_rs485 rs{};
      if (::ioctl(fd_.get(), TIOCGRS485, &rs) == 0) {
        const bool on = (rs.flags & SER_RS485_ENABLED) != 0;
        if (on != bits->rs485) {
          rs.flags = bits->rs485 ? (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND) : 0;
          ::ioctl(fd_.get(), TIOCSRS485, &rs);  // adapters without it keep RTS as set
        }
      }
      if (bits->raise_dtr) SetDtr(true);
    }
    return 0;
  }

  uint32_t OutQueue() override {
    int n = 0;
    // TIOCOUTQ gives bytes not yet sent; a failed ioctl or a negative count reads as 0.
    return ::ioctl(fd_.get(), TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  uint32_t InQueue() override {
    int n = 0;
    return ::ioctl(fd_.get(), FIONREAD, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  void Flush(bool input, bool output) override {
    // A pseudo-terminal hands each write straight to the far side, so its
    // output flush would discard bytes a UART would already have sent.
    if (!has_modem_lines_) output = false;
    // No flush ioctl is issued when neither direction remains, for example an output-only flush on
    // a pseudo-terminal.
    if (input || output)
      ::ioctl(fd_.get(), TCFLSH, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
  }

  bool HasModemLines() const override { return has_modem_lines_; }
  void SetDtr(bool on) override { SetLine(TIOCM_DTR, on); }
  void SetRts(bool on) override { SetLine(TIOCM_RTS, on); }
  // Translates the kernel's TIOCM_* bits into the kLine* layout; 0 without modem lines or when the
  // ioctl fails.
  uint32_t ModemLines() override {
    int bits = 0;
    if (!has_modem_lines_ || ::ioctl(fd_.get(), TIOCMGET, &bits) != 0) return 0;
    uint32_t out = 0;
    if (bits & TIOCM_CTS) out |= kLineCts;
    if (bits & TIOCM_DSR) out |= kLineDsr;
    if (bits & TIOCM_RI) out |= kLineRing;
    if (bits & TIOCM_CD) out |= kLineRlsd;
    return out;
  }
  LineErrorCounts ErrorCounts() override {
    serial_icounter_struct c{};
    // Devices without modem lines, or whose driver refuses TIOCGICOUNT, report all counters as
    // zero.
    if (!has_modem_lines_ || ::ioctl(fd_.get(), TIOCGICOUNT, &c) != 0) return {};
    return {static_cast<uint32_t>(c.frame), static_cast<uint32_t>(c.overrun),
            static_cast<uint32_t>(c.parity), static_cast<uint32_t>(c.brk),
            static_cast<uint32_t>(c.buf_overrun)};
  }

  bool HungUp() override {
    pollfd p{fd_.get(), 0, 0};
    // POLLNVAL also counts, so an invalid descriptor reads as hung up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  std::pair<dev_t, ino_t> Identity() const override { return {dev_, ino_}; }

 private:
  void SetLine(int bit, bool on) {
    // TIOCMBIS and TIOCMBIC set or clear only the given bit and leave the other lines as they are.
    if (has_modem_lines_) ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  Fd fd_;
  dev_t dev_;
  ino_t ino_;
  bool has_modem_lines_ = false;
};

}  // namespace

// Each early return closes the descriptor through Fd. fstat rejects anything that is not a
// character device with ENODEV, and flock contention is reported as EBUSY. The TIOCEXCL result is
// not checked. Device number and inode come from st_rdev and st_ino for Identity.
SerialOpenResult OpenTermiosDevice(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {nullptr, errno};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, errno};
  if (!S_ISCHR(st.st_mode)) return {nullptr, ENODEV};
  // flock covers every user, root included; TIOCEXCL also stops programs
  // that do not take the lock (root passes it).
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return {nullptr, errno == EWOULDBLOCK ? EBUSY : errno};
  ::ioctl(fd.get(), TIOCEXCL);
  return {std::make_unique<TermiosDevice>(std::move(fd), st.st_rdev, st.st_ino), 0};
}

namespace {

// Returns an empty path when neither variable is set and non-empty; callers skip it.
std::filesystem::path UserPortDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "tarvo" / "ports";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "tarvo" / "ports";
  return {};
}

}  // namespace

std::filesystem::path ComPortMapDir() {
  // An empty PORMIX_PORT_DIR counts as unset.
  if (const char* dir = std::getenv("PORMIX_PORT_DIR"); dir && *dir) return dir;
  return UserPortDir();
}

std::filesystem::path ComPortPath(int n) {
  const std::string name = "COM" + std::to_string(n);
  if (const char* dir = std::getenv("PORMIX_PORT_DIR"); dir && *dir)
    return std::filesystem::path(dir) / name;
  std::error_code ec;
  for (const auto& dir : {UserPortDir(), std::filesystem::path("/etc/tarvo/ports")}) {
    if (dir.empty()) continue;
    const auto p = dir / name;
    // symlink_status makes a dangling link count as present, so a mapping whose target is missing
    // is still returned; an error in ec reads as absent.
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
  }
  // Example: COM1 with no mapping gives /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace tarvo::platform
