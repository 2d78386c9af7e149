#pragma once
// A log kept in memory by a link, the TCP link list or a network, and written
// as one block by the log-flush thread, so link threads never wait for the
// disk.
//
// Each line is the text followed by " (dd.mm.yyyy hh:nn:ss.<ms>)". The
// buffer has its own lock; SaveLog takes the lines out under it and writes
// them without it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/base/local_time.h"

namespace kavrin {

// " (dd.mm.yyyy hh:nn:ss.<milliseconds>)", milliseconds without leading zeros.
std::string BufferedLineSuffix(const tarvo::CivilTime& t);

// While it lives, `wake` is called whenever a line goes into a buffer that
// was empty (on the writing thread, no buffer lock held), so a log-flush
// thread can sleep while there is nothing to write.
class BufferedLogWatch {
 public:
  explicit BufferedLogWatch(std::function<void()> wake);
  ~BufferedLogWatch();
  BufferedLogWatch(const BufferedLogWatch&) = delete;
  BufferedLogWatch& operator=(const BufferedLogWatch&) = delete;

 private:
  uint64_t id_;
};

class BufferedLog {
 public:
  // Lines beyond this are dropped until the next write: a log nobody
  // flushes must not grow without bound.
  static constexpr size_t kMaxLines = 65536;

  // `owner` names the writer in flush errors ("TQMNet.SaveLog: " ...):
  // "TTarvoTCPCLient", "TTarvoTCPClients" or "TQMNet".
  BufferedLog(std::string file_name, std::string owner);

  void Add(std::string_view text) { Add(text, tarvo::LocalNow()); }
  void Add(std::string_view text, const tarvo::CivilTime& t);

  // Writes the buffered lines as one block into the log directory of
  // `srv_id` and empties the buffer (also when the write fails: a broken
  // disk must not make the buffer grow without end). An empty buffer writes
  // nothing. A failure is sent as an event "<owner>.SaveLog: " + text.
  void SaveLog(int32_t srv_id);
  // The same into another file (for writers whose file name follows a number
  // that may change); throws when the write fails.
  void Save(std::string_view file_name, int32_t srv_id);

  std::vector<std::string> Lines() const;
  size_t size() const;
  const std::string& file_name() const { return file_name_; }

 private:
  const std::string file_name_;
  const std::string owner_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kavrin
