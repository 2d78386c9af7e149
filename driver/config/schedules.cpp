#include "driver/config/schedules.h"

#include <algorithm>
#include <string>

#include "driver/base/diagnostics.h"
#include "driver/config/config_log.h"

namespace kavrin::config {

void LogIndexError(const char* qualified, int64_t index, size_t count) {
  SendEvent(kLibrarySource,
            std::string(qualified) + ": index " + std::to_string(index) + " out of range (count " +
                std::to_string(count) + ")",
            EventType::Debug);
}

TTimeInterval TTimeInterval::FromRecord(const TTimeIntervalData& r) {
  TTimeInterval i;
  i.BeginMinute = r.BeginMinute;
  i.EndHour = r.EndHour;
  i.EndMinute = r.EndMinute;
  i.BeginDay = r.BeginDay;
  i.BeginMonth = r.BeginMonth;
  i.BeginYear = r.BeginYear;
  i.EndDay = r.EndDay;
  i.EndMonth = r.EndMonth;
  i.EndYear = r.EndYear;
  i.ActiveDays = r.ActiveDays;
  i.Period = static_cast<uint8_t>(r.Period);
  i.Holiday1 = com::FromVariantBool(r.Holiday1);
  i.Holiday2 = com::FromVariantBool(r.Holiday2);
  i.BeginHour = r.BeginHour;
  i.NoUsingHolidays = com::FromVariantBool(r.NoUsingHolidays);
  return i;
}

bool TTimeInterval::SameAs(const TTimeInterval& o) const {
  return BeginMinute == o.BeginMinute && EndHour == o.EndHour && EndMinute == o.EndMinute &&
         BeginDay == o.BeginDay && BeginMonth == o.BeginMonth && BeginYear == o.BeginYear &&
         EndDay == o.EndDay && EndMonth == o.EndMonth && EndYear == o.EndYear &&
         ActiveDays == o.ActiveDays && Period == o.Period && Holiday1 == o.Holiday1 &&
         Holiday2 == o.Holiday2 && BeginHour == o.BeginHour && NoUsingHolidays == o.NoUsingHolidays;
}

bool TTimeBlock::AddInterval(const TTimeInterval& interval) {
  for (const TTimeInterval& existing : intervals_)
    if (existing.SameAs(interval)) return false;
  intervals_.push_back(interval);
  return true;
}

// ---------------------------------------------------------------- TTimeBlocks

const TTimeBlock* TTimeBlocks::GetItems(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= blocks_.size()) {
    LogIndexError("TTimeBlocks.GetItems", index, blocks_.size());
    return nullptr;
  }
  return &blocks_[static_cast<size_t>(index)];
}

const TTimeBlock* TTimeBlocks::GetItemByNumber(int16_t number) const {
  const auto it = index_.find(number);
  return it == index_.end() ? nullptr : &blocks_[it->second];
}

TTimeBlock* TTimeBlocks::GetItemByNumber(int16_t number) {
  const auto it = index_.find(number);
  return it == index_.end() ? nullptr : &blocks_[it->second];
}

TTimeBlock& TTimeBlocks::FindOrCreate(int16_t number) {
  const auto [it, inserted] = index_.try_emplace(number, blocks_.size());
  if (inserted) blocks_.emplace_back(number);
  return blocks_[it->second];
}

bool TTimeBlocks::Delete(int16_t number) {
  const auto it = index_.find(number);
  if (it == index_.end()) return false;
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
  return true;
}

void TTimeBlocks::Clear() {
  blocks_.clear();
  index_.clear();
}

void TTimeBlocks::Reindex() {
  index_.clear();
  for (size_t i = 0; i < blocks_.size(); ++i) index_[blocks_[i].Number] = i;
}

void TTimeBlocks::AddInterval(const TTimeIntervalData& r) {
  if (r.Number == 0) return;
  TTimeBlock& block = FindOrCreate(r.Number);
  block.IAUsed = com::FromVariantBool(r.IAUsed);
  block.AddInterval(TTimeInterval::FromRecord(r));
}

void TTimeBlocks::AddIntervals(const HostArray<TTimeIntervalData>& records) {
  for (const TTimeIntervalData r : records) AddInterval(r);
}

void TTimeBlocks::Load(const HostArray<TTimeIntervalData>& records) {
  Clear();
  AddIntervals(records);
}

// ---------------------------------------------------------------- THolidays

const THoliday* THolidays::GetItems(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= items_.size()) {
    LogIndexError("THolidays.GetItems", index, items_.size());
    return nullptr;
  }
  return &items_[static_cast<size_t>(index)];
}

void THolidays::Load(const HostArray<THolidayData>& records) {
  items_.clear();
  items_.reserve(records.size());
  for (const THolidayData r : records)
    if (r.Day != 0 && r.Month != 0) items_.push_back({r.Day, r.Month, r.DayType});
}

}  // namespace kavrin::config
