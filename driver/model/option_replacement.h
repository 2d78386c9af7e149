#pragma once
// What every option member shares: the normalization helpers, the log line
// of a skipped record and the site's controllers looked up by number.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/model/qm_device.h"
#include "driver/model/qm_nets.h"

namespace kavrin {

// Packed records: fields are read and written by value, never through
// pointers (they may sit at any alignment).
template <class T>
T Within(T value, T low, T high, T otherwise) {
  return value >= low && value <= high ? value : otherwise;
}
template <class T>
T NotNegative(T value) {
  return value < 0 ? T{0} : value;
}
template <class T>
T Positive(T value, T otherwise) {
  return value > 0 ? value : otherwise;
}

// "<member>: record <index> skipped: <why>" as a debug event.
void LogSkipped(const char* member, size_t index, const std::string& why);

// The controllers of every network, looked up by number, taken under each
// network's state lock.
struct SiteControllers {
  std::vector<com::ComPtr<TQMNet>> networks;
  std::map<int16_t, std::shared_ptr<ControllerRoster>> by_network;  // first network of a number
};
SiteControllers CurrentControllers(NetworkList& list);

// The controller, or none with the reason in `why`.
TQMDevice* FindController(const SiteControllers& site, int16_t net, int16_t qm, std::string& why);

}  // namespace kavrin
