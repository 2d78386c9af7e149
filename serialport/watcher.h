#pragma once
// One thread for the whole process follows the ports that Comm objects want:
// inotify on the folders along each port's name and a hang-up poll on the
// open devices. A removal (hang-up, or the name no longer leads to the open
// device) and an arrival (the name leads to a new device, quiet for 100 ms,
// since udev adds links and permissions in steps) are reported to the port.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tarvo/platform/serial_device.h"

namespace pormix {

class WatchedPort {
 public:
  virtual ~WatchedPort() = default;
  // Called on the watcher thread, with no lock of the watcher held.
  virtual void PortRemoved(uint64_t open_id) = 0;
  virtual void PortArrived() = 0;
};

class PortWatcher {
 public:
  static PortWatcher& Instance();

  // The port behind `key` is wanted under `path`; arrivals are reported
  // against what the name leads to now.
  void Want(const void* key, std::weak_ptr<WatchedPort> port, const std::filesystem::path& path);
  void Unwant(const void* key);
  // The port is open on `device`; its hang-up is watched.
  void Opened(const void* key, std::shared_ptr<tarvo::platform::SerialDevice> device,
              uint64_t open_id);
  // The port closed: returns once the watcher holds no reference to the
  // device (at once on the watcher thread itself).
  void Closed(const void* key);

  ~PortWatcher();

 private:
  PortWatcher();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pormix
