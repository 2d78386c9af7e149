#pragma once
// The serial-port component's class `Comm`, built on the serial-device seam
// so that tests can run it on a fake line or a pseudo-terminal.

#include <filesystem>
#include <functional>
#include <string>

#include "pormix/pormix.h"
#include "tarvo/platform/clock.h"
#include "tarvo/platform/serial_device.h"

namespace pormix {

struct CommEnvironment {
  std::function<tarvo::platform::SerialOpenResult(const std::filesystem::path&)> open =
      tarvo::platform::OpenTermiosDevice;
  std::function<std::filesystem::path(int)> port_path = tarvo::platform::ComPortPath;
  // Pauses between open attempts.
  std::function<void(tarvo::platform::Millis)> sleep;  // empty: really sleep
  const tarvo::platform::Clock* clock = &tarvo::platform::SteadyClock::Instance();
  // Follow unplug and replug through the process-wide watcher.
  bool watch_devices = true;
};

// A new Comm object holding one reference (for ComPtr<IComm>::Attach).
IComm* CreateComm(CommEnvironment env = {});

// The state text of a failed open for a system error.
std::string OpenFailureReason(int error);

}  // namespace pormix
