#pragma once
// What `kavrinctl connect` prints while it watches a site: one readable
// line per callback, and a summary at the end.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "hostkit/callback_sink.h"

namespace kavrinctl {

class Watch {
 public:
  // The line for one callback (also counted for the summary). Safe to call
  // from the driver's threads.
  std::string Line(const hostkit::CallbackRecord& r);
  // "summary: ..." over everything seen.
  std::string Summary() const;

 private:
  mutable std::mutex mutex_;
  size_t callbacks_ = 0;
  size_t messages_ = 0;
  size_t state_changes_ = 0;
  size_t card_events_ = 0;
  std::map<std::string, size_t> by_event_;
  std::set<std::pair<int, int>> controllers_;  // (network, controller) heard of
};

}  // namespace kavrinctl
