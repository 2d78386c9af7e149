/*
 * Collects timestamped log lines in memory under a mutex and writes them out as one block on Save.
 * Add silently stops keeping lines once kMaxLines are held.
 */
#include "driver/core/log_buffer.h"

#include "driver/core/diagnostics.h"

namespace kavrin {

void LogBuffer::Add(std::string_view text) {
  std::string line(text);
  line += BufferedLineSuffix();
  std::lock_guard lock(mutex_);
  if (lines_.size() < kMaxLines) lines_.push_back(std::move(line));
}

std::vector<std::string> LogBuffer::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void LogBuffer::Save(std::string_view file_name, int32_t srv_id) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the buffer at once. An empty buffer then writes nothing.
    lines.swap(lines_);
  }
  WriteLogBlock(file_name, srv_id, lines);
}

}  // namespace kavrin
