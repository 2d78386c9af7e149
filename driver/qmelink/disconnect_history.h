#pragma once
// How often a controller was lost lately and how many exchanges it answered:
// three losses within two minutes, or three spans between losses each with
// fewer than 30 % of its exchanges answered, make a report to the controller
// (CmdId 26) due. Times are monotonic microseconds.

#include <array>
#include <cstdint>
#include <optional>

namespace kavrin::qmelink {

class DisconnectHistory {
 public:
  struct Counts {
    std::uint32_t total = 1;
    std::uint32_t answered = 1;
  };

  void CountExchange(bool answered);
  void RecordLoss(std::int64_t now_us);
  // The controller took the report.
  void Reported();

  bool report_due() const { return report_due_; }
  std::uint8_t report_counter() const { return counter_; }
  const std::array<Counts, 3>& counts() const { return counts_; }  // current, middle, oldest

 private:
  bool report_due_ = false;
  std::array<std::optional<std::int64_t>, 3> losses_{};  // newest first
  std::uint8_t counter_ = 1;
  std::array<Counts, 3> counts_{};
};

}  // namespace kavrin::qmelink
