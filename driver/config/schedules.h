#pragma once
// Time blocks (numbered sets of time intervals) and holidays.

#include <cstdint>
#include <vector>

#include "driver/base/host_array.h"
#include "driver/config/keyed_list.h"
#include "kavrin/records.h"

namespace kavrin::config {

struct TTimeInterval {
  int16_t BeginMinute = 0;
  int16_t EndHour = 0;
  int16_t EndMinute = 0;
  int16_t BeginDay = 0, BeginMonth = 0, BeginYear = 0;
  int16_t EndDay = 0, EndMonth = 0, EndYear = 0;
  uint32_t ActiveDays = 0;
  uint8_t Period = 0;
  bool Holiday1 = false;
  bool Holiday2 = false;
  int16_t BeginHour = 0;
  bool NoUsingHolidays = false;
  // Day-pattern number of the old time-block format; derived, so not part of
  // an interval's identity.
  int32_t DayPatternNo = 0;

  static TTimeInterval FromRecord(const TTimeIntervalData& r);
  // Equal in every field (Booleans by truth), the day pattern aside.
  bool SameAs(const TTimeInterval& o) const;
};

class TTimeBlock {
 public:
  explicit TTimeBlock(int16_t number) : Number(number) {}

  int16_t Number;
  bool IAUsed = false;  // also used by the intrusion-alarm partitions

  const std::vector<TTimeInterval>& GetTimeIntervals() const { return intervals_; }
  // Appends the interval unless an equal one is already there; returns
  // whether it was added.
  bool AddInterval(const TTimeInterval& interval);
  void ClearIntervals() { intervals_.clear(); }

 private:
  std::vector<TTimeInterval> intervals_;
};

// Time blocks in the order they were first named, found by number.
class TTimeBlocks : public KeyedList<KeyedBy<"TTimeBlocks", &TTimeBlock::Number>> {
 public:
  const TTimeBlock* GetItemByNumber(int16_t number) const { return Find(number); }
  TTimeBlock* GetItemByNumber(int16_t number) { return Find(number); }

  // Clears, then adds every record (AddIntervals).
  void Load(const HostArray<TTimeIntervalData>& records);
  // A record with Number 0 is skipped; otherwise its block is found or
  // created, takes the record's IAUsed, and gets the interval unless an equal
  // one is already there.
  void AddIntervals(const HostArray<TTimeIntervalData>& records);
  void AddInterval(const TTimeIntervalData& record);
};

struct THoliday {
  int16_t Day = 0;
  int16_t Month = 0;
  int16_t DayType = 0;
  bool operator==(const THoliday&) const = default;
};

struct HolidayTraits {
  using Item = THoliday;
  static constexpr const char* kName = "THolidays";
};

// Holidays in the host's order.
class THolidays : public KeyedList<HolidayTraits> {
 public:
  void Add(const THoliday& h) { Append(h); }
  // Clears, then keeps the records whose Day and Month are both non-zero.
  void Load(const HostArray<THolidayData>& records);
};

}  // namespace kavrin::config
