/*
 * Turns each driver callback record into one readable line and tallies it for the closing summary.
 * Line counts every callback, then formats OnMessage as an event and both state callbacks as a
 * state line, and passes any other callback through as text. Every counter and set is guarded by
 * one mutex, so Summary can run while callbacks still arrive.
 */
#include "watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "event_names.h"

namespace kavrinctl {
namespace {

long Number(const hostkit::CallbackRecord& r, const char* arg) {
  // Parses base 10, and text with no leading digits gives 0.
  return std::strtol(r.Arg(arg).c_str(), nullptr, 10);
}

std::string Printf(const char* format, auto... args) {
  // snprintf cuts longer output to 255 characters, so the result is always terminated.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// "net 1 ctrl 2 Door 1" (the controller itself: "net 1 ctrl 2").
std::string Where(const hostkit::CallbackRecord& r) {
  const auto type = static_cast<int16_t>(Number(r, "DevType"));
  std::string where = Printf("net %ld ctrl %ld", Number(r, "QMNetAddr"), Number(r, "QMAddr"));
  if (type != 5 || Number(r, "DevAddr") != 0)  // tpCU with address 0 is the controller
    where += Printf(" %s %ld", DeviceTypeName(type).c_str(), Number(r, "DevAddr"));
  return where;
}

// Icon state with the raw state of the second generation (icon + 256 × raw).
std::string State(long value) {
  // The low byte is the icon and the rest is the raw state: 515 (0x203) gives icon 3 and raw 2.
  const long icon = value & 0xFF;
  std::string text = Printf("%s(%ld)", IconStateName(static_cast<int32_t>(icon)).c_str(), icon);
  if (value >> 8) text += Printf(" raw %ld", value >> 8);
  return text;
}

}  // namespace

std::string Watch::Line(const hostkit::CallbackRecord& r) {
  std::lock_guard lock(mutex_);
  ++callbacks_;
  if (r.name == "OnMessage") {
    ++messages_;
    const auto type = static_cast<int16_t>(Number(r, "DevType"));
    const auto code = static_cast<int32_t>(Number(r, "MessageCode"));
    const std::string event = EventName(type, code);
    ++by_event_[event];
    // The set keeps each (network, controller) pair once, so the summary counts distinct
    // controllers.
    controllers_.emplace(Number(r, "QMNetAddr"), Number(r, "QMAddr"));
    std::string line =
        Printf("%02ld:%02ld:%02ld event  %-24s %s (%ld)", Number(r, "Hour"), Number(r, "Min"),
               Number(r, "Sec"), Where(r).c_str(), event.c_str(), static_cast<long>(code));
    // Only a card number other than "0" is counted and shown.
    if (r.Arg("CardNo") != "0") {
      ++card_events_;
      line += " card " + r.Arg("CardNo");
    }
    if (r.Arg("IsOldEvent") != "0") line += " (from memory)";
    return line + "  state " + State(Number(r, "DevState"));
  }
  if (r.name == "OnNewDevState2" || r.name == "OnNewDevState") {
    ++state_changes_;
    std::string line =
        Printf("         state  %-24s %s", Where(r).c_str(), State(Number(r, "DevState")).c_str());
    if (r.name == "OnNewDevState2") line += " zone " + r.Arg("ZoneState");
    return line;
  }
  // Callbacks of any other name are printed with the record's own text.
  return "         " + r.ToString();
}

std::string Watch::Summary() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<size_t, std::string>> top;
  for (const auto& [name, count] : by_event_) top.emplace_back(count, name);
  // Sorting through reverse iterators orders by count descending, with ties in descending name
  // order.
  std::sort(top.rbegin(), top.rend());
  std::string most;
  // Only the four most frequent events are listed.
  for (size_t i = 0; i < top.size() && i < 4; ++i)
    most += Printf("%s%s %zu", i ? ", " : "", top[i].second.c_str(), top[i].first);
  return Printf(
             "summary: %zu callbacks: %zu events (%zu with a card) from %zu controllers, %zu "
             "state changes",
             callbacks_, messages_, card_events_, controllers_.size(), state_changes_) +
         (most.empty() ? "" : "; most frequent: " + most);
}

}  // namespace kavrinctl
