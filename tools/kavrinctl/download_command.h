#pragma once
// kavrinctl download: connects with a site, downloads a firmware image into
// a controller of one network (0: the network controller) with a progress
// bar, breaks it on Ctrl-C and names the networks that failed.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "com/comptr.h"
#include "kavrin/interfaces.h"

namespace kavrinctl {

struct DownloadOptions {
  std::filesystem::path site;
  int16_t net = 0;
  int16_t addr = 0;
  std::filesystem::path image;
  int16_t version = 0;  // the controller's firmware version (StartDLInit2)
  int timeout_seconds = 600;
};

// "[#####     ]  12/40" for a bar of `width` characters.
std::string ProgressBar(uint32_t position, uint32_t total, int width = 40);
// "networks 3, 70" for the failure sets; empty when none failed.
std::string FailedNetworks(const std::array<uint64_t, 4>& sets);

// Returns the process exit code: 0 when the download ended unbroken with no
// failure, 1 otherwise, 2 for bad options.
int RunDownload(const com::ComPtr<kavrin::ITarvoSCA>& driver, const DownloadOptions& options,
                const std::atomic<bool>& interrupted);

}  // namespace kavrinctl
