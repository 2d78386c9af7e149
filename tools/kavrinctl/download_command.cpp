/*
 * Downloads a firmware image into one controller and reports how the download ended. RunDownload
 * checks and reads the image, needs ITarvoSCA2, and can describe a site first. It attaches a sink
 * that copies every OnQNInitProgressEvent into a shared Progress and redraws the bar with
 * ProgressBar, then starts StartDLInit2. It polls that Progress until the end is reached, the
 * timeout passes or Ctrl-C has sent BreakNetInit once. FailedNetworks turns the event's four
 * 64-bit failure sets into the network list of the final verdict, and Progress is only touched
 * under one mutex.
 */
#include "download_command.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "hostkit/callback_sink.h"
#include "site_command.h"

namespace kavrinctl {
namespace {

// Images are a few hundred kilobytes; anything far larger is a wrong file.
constexpr std::uintmax_t kMaxImageBytes = 16u << 20;

// Holds the latest progress event's values, shared between the callback and the polling loop.
struct Progress {
  uint32_t pos = 0, max = 0;
  bool broken = false;
  // Four 64-bit sets cover networks 1 to 256, in the layout FailedNetworks reads.
  std::array<uint64_t, 4> failed{};
  // Stays false until the first event, so the zero position and maximum present before any event
  // are not taken as the end.
  bool seen = false;
};

}  // namespace

std::string ProgressBar(uint32_t position, uint32_t total, int width) {
  // A zero total draws a full bar, and the 64-bit product keeps position × width from overflowing.
  // Example: 12 of 40 at width 40 fills 12 cells and leaves 28 blank.
  const int filled = total == 0 ? width : static_cast<int>(uint64_t{position} * width / total);
  std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(width - filled), ' ') + "] ";
  return bar + std::to_string(position) + "/" + std::to_string(total);
}

std::string FailedNetworks(const std::array<uint64_t, 4>& sets) {
  std::string out;
  // Network n is bit (n − 1) % 64 of word (n − 1) / 64: network 3 is bit 2 of word 0, and network
  // 70 is bit 5 of word 1.
  for (int net = 1; net <= 256; ++net)
    if (sets[static_cast<size_t>((net - 1) / 64)] >> ((net - 1) % 64) & 1)
      out += (out.empty() ? "networks " : ", ") + std::to_string(net);
  return out;
}

int RunDownload(const com::ComPtr<kavrin::ITarvoSCA>& driver, const DownloadOptions& options,
                const std::atomic<bool>& interrupted) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(options.image, ec);
  // An unreadable size, an empty file and a file over 16 MiB are all bad options and return 2.
  if (ec || size == 0 || size > kMaxImageBytes) {
    std::fprintf(stderr, "kavrinctl: %s: no image of 1 byte … 16 MB\n", options.image.c_str());
    return 2;
  }
  std::ifstream in(options.image, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // A short read shows up as fewer bytes than the file size.
  if (image.size() != size) {
    std::fprintf(stderr, "kavrinctl: %s: cannot be read\n", options.image.c_str());
    return 1;
  }
  const auto driver2 = driver.As<kavrin::ITarvoSCA2>();
  if (!driver2) {
    std::fprintf(stderr, "kavrinctl: this driver has no StartDLInit2\n");
    return 1;
  }
  if (!options.site.empty() && DescribeSite(driver, options.site) != 0) return 1;

  std::mutex mutex;
  Progress progress;
  auto sink = com::ComPtr<hostkit::CallbackSink>::Attach(
      new hostkit::CallbackSink([&](const hostkit::CallbackRecord& r) {
        if (r.name != "OnQNInitProgressEvent") return com::S_OK;
        std::lock_guard lock(mutex);
        // Each event replaces every field, so only the latest values count.
        progress.pos = static_cast<uint32_t>(std::stoul(r.Arg("Pos")));
        progress.max = static_cast<uint32_t>(std::stoul(r.Arg("MaxPos")));
        progress.broken = r.Arg("ABreaked") != "0";
        for (size_t i = 0; i < 4; ++i)
          progress.failed[i] = std::stoull(r.Arg("ErrDevices" + std::to_string(i)));
        progress.seen = true;
        // The carriage return redraws the bar in place on one terminal line.
        std::printf("\r%s", ProgressBar(progress.pos, progress.max).c_str());
        std::fflush(stdout);
        return com::S_OK;
      }));
  // Either failure detaches the sink before returning.
  if (com::Failed(driver->SetEvents(sink.get())) || com::Failed(driver->Connect())) {
    std::fprintf(stderr, "kavrinctl: cannot connect\n");
    driver->SetEvents(nullptr);
    return 1;
  }
  com::VARIANT_BOOL started = com::VARIANT_FALSE;
  driver2->StartDLInit2(options.net, options.addr, image.data(), static_cast<int32_t>(image.size()),
                        options.version, &started);
  // Stays 1 unless the download started and ended cleanly.
  int rc = 1;
  if (started != com::VARIANT_TRUE) {
    std::fprintf(stderr,
                 "kavrinctl: the download did not start (no network-controller line %d, one "
                 "runs, or the image's length fits no image form)\n",
                 options.net);
  } else {
    std::printf("downloading %zu bytes into controller %d of network %d (Ctrl-C breaks)\n",
                image.size(), options.addr, options.net);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool break_sent = false;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        // The end is a position equal to the maximum after at least one event.
        if (progress.seen && progress.pos == progress.max) break;
      }
      // Ctrl-C sends BreakNetInit only once. The loop then keeps waiting for the driver to report
      // the end, or for the timeout.
      if (interrupted && !break_sent) {
        driver->BreakNetInit();
        break_sent = true;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mutex);
    const std::string failed = FailedNetworks(progress.failed);
    // The verdicts in order of priority: end not reached, then broken, then failed networks, then
    // finished.
    if (!progress.seen || progress.pos != progress.max)
      std::printf("\ndownload did not end in %d s\n", options.timeout_seconds);
    else if (progress.broken)
      std::printf("\ndownload broken\n");
    else if (!failed.empty())
      std::printf("\ndownload failed: %s\n", failed.c_str());
    else
      std::printf("\ndownload finished\n");
    rc =
        progress.seen && progress.pos == progress.max && !progress.broken && failed.empty() ? 0 : 1;
  }
  // Reached on every path after a successful Connect, whether or not the download started.
  driver->Disconnect();
  driver->SetEvents(nullptr);
  return rc;
}

}  // namespace kavrinctl
