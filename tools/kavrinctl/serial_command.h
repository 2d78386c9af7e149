#pragma once
// kavrinctl serial: list, map, open and test serial ports through the
// serial-port component, created only through the registry.

#include <string>
#include <vector>

namespace kavrinctl {

// Runs `serial ARGS…`; returns the process exit code.
int RunSerial(const std::vector<std::string>& args);
const char* SerialUsage();

}  // namespace kavrinctl
