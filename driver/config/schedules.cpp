/*
 * Converts the host's time-interval and holiday records into time blocks and holidays. Loading
 * groups the interval records by block number through FindOrCreate, so a block appears at its
 * first record. Within a block, an interval equal to an earlier one is dropped.
 */
#include "driver/config/schedules.h"

namespace kavrin::config {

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
  // Period is narrowed to 8 bits.
  i.Period = static_cast<uint8_t>(r.Period);
  // The variant Booleans become bool here, so SameAs compares them by truth. DayPatternNo stays 0.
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
  // A linear scan, so adding n intervals costs O(n²). A duplicate returns false and changes
  // nothing.
  for (const TTimeInterval& existing : intervals_)
    if (existing.SameAs(interval)) return false;
  intervals_.push_back(interval);
  return true;
}

// ---------------------------------------------------------------- TTimeBlocks

void TTimeBlocks::AddInterval(const TTimeIntervalData& r) {
  if (r.Number == 0) return;
  TTimeBlock& block = FindOrCreate(r.Number);
  // IAUsed is assigned from every record of the block, so the last record for that number decides
  // it.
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

void THolidays::Load(const HostArray<THolidayData>& records) {
  Clear();
  // Space is reserved for every record, even though records with a zero Day or Month are dropped
  // below.
  Reserve(records.size());
  for (const THolidayData r : records)
    if (r.Day != 0 && r.Month != 0) Append({r.Day, r.Month, r.DayType});
}

}  // namespace kavrin::config
