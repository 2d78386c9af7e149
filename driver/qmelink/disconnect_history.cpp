/*
 * Keeps one controller's recent loss times and per-span exchange counts, and decides when a
 * disconnect report is due. RecordLoss closes the current span, and Reported clears everything and
 * advances the report counter.
 */
#include "driver/qmelink/disconnect_history.h"

#include <algorithm>

namespace kavrin::qmelink {

namespace {
constexpr std::int64_t kLossWindowUs = 120'000'000;
constexpr std::uint32_t kCountLimit = 11999;
constexpr double kPoorRatio = 0.3;
constexpr std::uint8_t kLastCounter = 253;
}  // namespace

void DisconnectHistory::CountExchange(bool answered) {
  Counts& c = counts_[0];
  ++c.total;
  if (answered) ++c.answered;
  // Counts start at 1/1, so the ratio in RecordLoss never divides by zero; past 11999 exchanges
  // the span restarts from 1/1.
  if (c.total > kCountLimit) c = Counts{};
}

void DisconnectHistory::RecordLoss(std::int64_t now) {
  for (auto& t : losses_)
    if (t && now - *t > kLossWindowUs) t.reset();
  losses_[2] = losses_[1];
  losses_[1] = losses_[0];
  losses_[0] = now;
  if (std::all_of(losses_.begin(), losses_.end(), [](const auto& t) { return t.has_value(); }))
    report_due_ = true;
  if (std::all_of(counts_.begin(), counts_.end(), [](const Counts& c) {
        return static_cast<double>(c.answered) / c.total < kPoorRatio;
      }))
    report_due_ = true;
  counts_[2] = counts_[1];
  counts_[1] = counts_[0];
  counts_[0] = Counts{};
}

void DisconnectHistory::Reported() {
  report_due_ = false;
  losses_ = {};
  // The counter runs from 1 to 253, then wraps to 1.
  counter_ = counter_ >= kLastCounter ? 1 : static_cast<std::uint8_t>(counter_ + 1);
  counts_ = {};
}

}  // namespace kavrin::qmelink
