#pragma once
// The command lists of one driver object and their place in its service
// loop: each pass reads the clock and the settings, runs one bookkeeping
// operation and hands the reports it produced to the driver object, which
// delivers them with no lock held.

#include <atomic>
#include <cstdint>
#include <functional>

#include "driver/cmdlists/cmd_list_bookkeeper.h"
#include "tarvo/platform/clock.h"

namespace kavrin {

struct HousekeepingSteps;

class CmdListService {
 public:
  using Deliver = std::function<void(const CmdListReports&)>;

  CmdListService() = default;
  CmdListService(const CmdListService&) = delete;
  CmdListService& operator=(const CmdListService&) = delete;

  CmdListBookkeeper& Book() { return book_; }

  // The clock the passes read (not owned, must outlive the service); null
  // restores the steady clock.
  void SetClock(const tarvo::platform::Clock* clock) { clock_.store(clock); }
  // The current time and settings.
  CmdListContext Context(int32_t srv_id) const;

  // Fills the command-list steps of the housekeeping thread. Each step runs
  // only while `connected` says so (the links open after the thread starts)
  // and hands non-empty reports to `deliver`; each says when it has work,
  // and `wake` is called (outside the bookkeeper's locks) when some may
  // have come.
  void InstallSteps(HousekeepingSteps& steps, Deliver deliver, std::function<bool()> connected,
                    std::function<int32_t()> srv_id, std::function<void()> wake);

 private:
  CmdListBookkeeper book_;
  std::atomic<const tarvo::platform::Clock*> clock_{nullptr};
};

}  // namespace kavrin
