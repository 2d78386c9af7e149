#pragma once
// An emulated serial port on a pseudo-terminal, for tests, benchmarks and
// tarvo-sim: the slave end is reached as <dir>/COMn (a symbolic link, created
// atomically), the master end is the far side of the line.
//
//   tarvo::sim::PtyPort port(dir, 3);   // dir/COM3 -> /dev/pts/N
//   … a Comm opens COM3 with PORMIX_PORT_DIR=dir …
//   port.Send(bytes);                   // paced at the slave's line rate
//   port.Vanish(); port.Return();       // unplug and replug

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvo/platform/socket.h"

namespace tarvo::sim {

struct PtyLine {
  uint32_t baud = 0;
  uint32_t cflag = 0;
};

struct RecordedByte {
  int64_t at_ms;  // steady clock
  uint8_t value;
};

class PtyPort {
 public:
  // Throws std::system_error when no pseudo-terminal can be made.
  PtyPort(std::filesystem::path dir, int number);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  const std::filesystem::path& link() const { return link_; }
  std::filesystem::path device() const;
  bool present() const;

  // The slave's line settings, read on the master.
  std::optional<PtyLine> Line() const;

  // Sends bytes to the slave. Paced: at the slave's rate (10 bits a byte),
  // sleeping between slices; unpaced: at once.
  void Send(std::span<const uint8_t> bytes, bool paced = false);
  // Bytes the slave wrote, waiting up to timeout_ms for at least `want`;
  // each is recorded with its time.
  std::vector<uint8_t> Receive(size_t want, int timeout_ms);
  // What one read gives once a byte is there, waiting up to timeout_ms.
  std::vector<uint8_t> ReceiveSome(int timeout_ms);
  std::vector<RecordedByte> Recorded() const;
  // Long-running ports (the emulator's) keep no record.
  void set_recording(bool on) { recording_ = on; }

  // The adapter goes away: the master closes, the slave hangs up, the link
  // dangles. Return() makes a new pseudo-terminal and re-points the link.
  void Vanish();
  void Return();

  int master_fd() const;

 private:
  void Create();

  std::filesystem::path dir_, link_;
  mutable std::mutex mu_;
  platform::Fd master_, slave_;  // the slave stays open so that the master never sees EIO
  std::string slave_name_;
  std::vector<RecordedByte> recorded_;
  std::atomic<bool> recording_{true};
};

}  // namespace tarvo::sim
