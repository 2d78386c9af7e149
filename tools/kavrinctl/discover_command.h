#pragma once
// kavrinctl discover: connects (describing a site when given), searches the
// network controllers by UDP and lists each answer, then a count.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "hostkit/callback_sink.h"
#include "kavrin/interfaces.h"

namespace kavrinctl {

struct DiscoverOptions {
  std::filesystem::path site;        // empty: no site
  std::vector<std::string> targets;  // replace DiscoveryTargets when given
  std::optional<std::string> ip;     // search this one address instead
  std::filesystem::path library;     // the driver library (its settings file)
  int seconds = 4;                   // how long answers are awaited
};

// One line for one OnUDPSearch4 record: MAC, IP, mask, gateway, number and
// whether the site has it, version (2.10 for 0x020A), hardware type, PC
// interface. Empty for any other record.
std::string DiscoveredLine(const hostkit::CallbackRecord& record);

// Returns the process exit code (2: bad options).
int RunDiscover(const com::ComPtr<kavrin::ITarvoSCA>& driver, const DiscoverOptions& options,
                const std::atomic<bool>& interrupted);

}  // namespace kavrinctl
