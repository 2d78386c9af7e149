#include "driver/base/buffered_log.h"

#include <utility>

#include "driver/base/diagnostics.h"

namespace kavrin {

std::string BufferedLineSuffix(const tarvo::CivilTime& t) {
  return " (" + DateAndTime(t) + "." + std::to_string(t.millisecond) + ")";
}

BufferedLog::BufferedLog(std::string file_name, std::string owner)
    : file_name_(std::move(file_name)), owner_(std::move(owner)) {}

void BufferedLog::Add(std::string_view text, const tarvo::CivilTime& t) {
  std::string line(text);
  line += BufferedLineSuffix(t);
  std::lock_guard lock(mutex_);
  if (lines_.size() < kMaxLines) lines_.push_back(std::move(line));
}

void BufferedLog::Save(std::string_view file_name, int32_t srv_id) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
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
