#pragma once
// A buffered text log: lines collected in memory by link and host threads and
// written as one block by the log-flush thread, so no link thread waits for
// the disk.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

class LogBuffer {
 public:
  // Lines beyond this are dropped until the next write: a log nobody
  // flushes must not grow without bound.
  static constexpr size_t kMaxLines = 65536;

  // Appends the text followed by the time suffix " (date time.ms)".
  void Add(std::string_view text);
  // The buffered lines (tests, diagnostics).
  std::vector<std::string> Lines() const;
  // Writes the buffered lines as one block to `file_name` and empties the
  // buffer. The lines are taken first, so adding never waits for the write.
  // Throws when the write fails (the taken lines are lost).
  void Save(std::string_view file_name, int32_t srv_id);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kavrin
