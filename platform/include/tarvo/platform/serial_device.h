#pragma once
// Serial devices: the seam the serial-port component reads and writes
// through, its termios implementation and the port names.
//
// A device is non-blocking; callers wait with poll() on fd() (readable on
// input, POLLHUP once the device hung up) next to their own wake-up
// descriptors.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tarvo/platform/socket.h"

namespace tarvo::platform {

enum class SerialParity { kNone, kOdd, kEven, kMark, kSpace };
enum class SerialStopBits { kOne, kOnePointFive, kTwo };
enum class RtsMode { kDisable, kEnable, kHandshake, kToggle };
enum class DtrMode { kDisable, kEnable, kHandshake };

struct LineSettings {
  uint32_t baud = 9600;
  int data_bits = 8;  // 5 ... 8
  SerialParity parity = SerialParity::kNone;
  SerialStopBits stop_bits = SerialStopBits::kOne;
  bool parity_check = false;  // report bytes with parity errors (INPCK)
  DtrMode dtr = DtrMode::kDisable;
  RtsMode rts = RtsMode::kDisable;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// What the termios mapping puts into the kernel's line settings, kept apart
// so that it can be checked without a device.
struct TermiosBits {
  uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  uint32_t speed = 0;  // exact rate (termios2)
  bool rs485 = false;  // kernel RS-485 mode (RTS raised while sending)
  bool raise_dtr = false;
};
// Returns nullopt for settings the line cannot take (fewer than 5 data bits).
std::optional<TermiosBits> MapLineSettings(const LineSettings& s);

// Modem lines in the component's bit layout.
inline constexpr uint32_t kLineCts = 0x10;
inline constexpr uint32_t kLineDsr = 0x20;
inline constexpr uint32_t kLineRing = 0x40;
inline constexpr uint32_t kLineRlsd = 0x80;

struct LineErrorCounts {
  uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
  friend bool operator==(const LineErrorCounts&, const LineErrorCounts&) = default;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual int fd() const = 0;
  // Non-blocking transfers.
  virtual IoResult ReadSome(std::span<uint8_t> buf) = 0;
  virtual IoResult WriteSome(std::span<const uint8_t> data) = 0;
  // Applies the whole line set-up; 0 or an errno.
  virtual int Configure(const LineSettings& s) = 0;
  // Bytes waiting to be sent / to be read.
  virtual uint32_t OutQueue() = 0;
  virtual uint32_t InQueue() = 0;
  virtual void Flush(bool input, bool output) = 0;
  // Devices without modem lines (pseudo-terminals) ignore line operations.
  virtual bool HasModemLines() const = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual uint32_t ModemLines() = 0;  // kLine* bits
  virtual LineErrorCounts ErrorCounts() = 0;
  // True once the device hung up (unplugged, or the other end closed).
  virtual bool HungUp() = 0;
  // Device number and inode of the open device, to tell whether a name still
  // leads to it.
  virtual std::pair<dev_t, ino_t> Identity() const = 0;
};

struct SerialOpenResult {
  std::unique_ptr<SerialDevice> device;  // empty on failure
  int error = 0;                         // errno; EBUSY for a port held by another
};

// Opens a device exclusively: flock plus TIOCEXCL, no controlling terminal.
SerialOpenResult OpenTermiosDevice(const std::filesystem::path& path);

// The device name of port COMn: $PORMIX_PORT_DIR/COMn alone when that is set;
// else the first that exists of $XDG_CONFIG_HOME/tarvo/ports/COMn (or
// ~/.config/...), /etc/tarvo/ports/COMn; else /dev/ttyS(n-1).
std::filesystem::path ComPortPath(int n);
// The folder that `serial map` writes: $PORMIX_PORT_DIR, else the user's one.
std::filesystem::path ComPortMapDir();

}  // namespace tarvo::platform
