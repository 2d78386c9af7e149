/*
 * Keeps log lines in memory per BufferedLog, each stamped with its time, and hands them to
 * WriteLogBlock in one call on Save. A process-wide registry of wake callbacks, filled by
 * BufferedLogWatch, runs whenever Add puts a line into an empty buffer, so a flushing thread
 * learns of work without polling.
 */
#include "driver/base/buffered_log.h"

#include <map>
#include <utility>

#include "driver/base/diagnostics.h"

namespace kavrin {
namespace {

// The watches of the process; never destroyed, as lines may be written
// while the process ends.
struct Watches {
  std::mutex mutex;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> wakes;
};

Watches& AllWatches() {
  // Allocated once and never deleted, so an Add from a thread still running while statics are
  // destroyed finds the registry alive.
  static Watches* const watches = new Watches;
  return *watches;
}

void LineBufferedInEmptyBuffer() {
  Watches& w = AllWatches();
  // Called under the lock, so a watch that ended is never called.
  std::lock_guard lock(w.mutex);
  // Each wake runs with the registry mutex held, so it must not create or destroy a
  // BufferedLogWatch, which locks the same mutex.
  for (const auto& [id, wake] : w.wakes) wake();
}

}  // namespace

BufferedLogWatch::BufferedLogWatch(std::function<void()> wake) {
  Watches& w = AllWatches();
  std::lock_guard lock(w.mutex);
  id_ = w.next_id++;
  w.wakes.emplace(id_, std::move(wake));
}

BufferedLogWatch::~BufferedLogWatch() {
  Watches& w = AllWatches();
  std::lock_guard lock(w.mutex);
  w.wakes.erase(id_);
}

std::string BufferedLineSuffix(const tarvo::CivilTime& t) {
  // Milliseconds are not padded: 7 ms ends the suffix in ".7)".
  return " (" + DateAndTime(t) + "." + std::to_string(t.millisecond) + ")";
}

BufferedLog::BufferedLog(std::string file_name, std::string owner)
    : file_name_(std::move(file_name)), owner_(std::move(owner)) {}

void BufferedLog::Add(std::string_view text, const tarvo::CivilTime& t) {
  std::string line(text);
  line += BufferedLineSuffix(t);
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = lines_.empty();
    // The wake goes out only on the step from empty to non-empty, so a flusher must drain the
    // whole buffer on each wake; a full buffer drops the line and wakes nobody.
    if (lines_.size() < kMaxLines) lines_.push_back(std::move(line));
  }
  if (was_empty) LineBufferedInEmptyBuffer();
}

void BufferedLog::Save(std::string_view file_name, int32_t srv_id) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the buffer before writing, so these lines are gone even when WriteLogBlock
    // throws, and lines added during the write land in a fresh buffer and wake the flusher again.
    lines.swap(lines_);
  }
  if (!lines.empty()) WriteLogBlock(file_name, srv_id, lines);
}

void BufferedLog::SaveLog(int32_t srv_id) {
  try {
    Save(file_name_, srv_id);
  } catch (const std::exception& e) {
    SendEvent(kLibrarySource, owner_ + ".SaveLog: " + e.what(), EventType::Debug);
  }
}

std::vector<std::string> BufferedLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t BufferedLog::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace kavrin
