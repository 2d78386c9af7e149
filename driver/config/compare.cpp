/*
 * Decides whether two versions of a time block, access level, personal profile, card or
 * intrusion-alarm group differ. For access levels, profiles and cards it also writes the
 * difference to the named diff-log file. Every comparison treats two missing versions as equal and
 * exactly one missing as different. Collections are matched by key or by content rather than by
 * position, so a reordering alone never counts as a change. Card begin dates are judged against a
 * caller-given today.
 */
#include "driver/config/compare.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "com/runtime.h"
#include "tarvo/hex_dump.h"

namespace kavrin::config {
namespace {

void Log(const DiffLog& log, std::string_view file, const std::string& line) {
  // An empty DiffLog means logging is off, so every log call passes through here and then does
  // nothing.
  if (log) log(file, line);
}

std::string Format(const char* fmt, auto... args) {
  char buf[512];
  // snprintf cuts anything past 511 characters and always terminates the buffer, so an over-long
  // line is shortened rather than overflowing.
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The PIN never reaches the log: its field is masked.
std::string CardFields(const TCard& c) {
  // Order: card number, masked PIN, anti-passback flag, temporary flag, begin day/month/year, end
  // day/month/year, access level, profile, pass.
  return Format("%llu %s %d %d %d %d %d %d %d %d %d %d %d",
                static_cast<unsigned long long>(c.CardNo), std::string(tarvo::kMaskedText).c_str(),
                c.NoAPB, c.IsTempCard, c.BeginDay, c.BeginMonth, c.BeginYear, c.EndDay, c.EndMonth,
                c.EndYear, c.AccLevNo, c.ProfID, c.PassID);
}

std::string ProfileItemFields(const TPersonalProfileItem& i) {
  // The Boolean flags are cast to int so they print as 0 or 1.
  return Format("%d %d %d %d %d %d %d %d %d %d", i.QMAddr, i.QMNetAddr, int(i.PinCodeOnly),
                int(i.ProxOnly), int(i.PassInRestrict), int(i.ROnGuard), int(i.ROffGuard),
                int(i.NoAccess), i.ROptions, i.Action);
}

}  // namespace

com::DATE SystemNow() {
  tarvo::CivilTime now = tarvo::LocalNow();
  // A leap second reads as second 60, so it is clamped to keep a normal minute. If encoding still
  // fails, the result is 0.0.
  now.second = std::min(now.second, 59);  // a leap second
  return com::EncodeDate(now).value_or(0.0);
}

bool BeginDateInPast(const TCard& card, const tarvo::CivilTime& today) {
  const tarvo::CivilTime begin{card.BeginYear, card.BeginMonth, card.BeginDay};
  // An all-zero or otherwise invalid begin date never counts as past. For example, a begin of
  // 2020-03-01 with today 2024-05-10 is past.
  return tarvo::IsValidDate(begin) && begin < today;
}

bool TimeBlocksDiffer(const TTimeBlock* a, const TTimeBlock* b) {
  if (!a || !b) return a != b;
  const auto& ia = a->GetTimeIntervals();
  const auto& ib = b->GetTimeIntervals();
  // The counts must be equal, and every interval must have a SameAs partner on the other side,
  // checked in both directions. The search is quadratic and ignores order.
  if (ia.size() != ib.size()) return true;
  auto has_equal = [](const std::vector<TTimeInterval>& in, const TTimeInterval& x) {
    return std::any_of(in.begin(), in.end(), [&](const TTimeInterval& y) { return y.SameAs(x); });
  };
  for (const TTimeInterval& x : ia)
    if (!has_equal(ib, x)) return true;
  for (const TTimeInterval& x : ib)
    if (!has_equal(ia, x)) return true;
  return false;
}

bool AccessLevelsDiffer(const TAccessLevel* a, const TAccessLevel* b, const DiffLog& log) {
  if (!a || !b) return a != b;
  // A count mismatch short-circuits the item search.
  bool differ = a->Count() != b->Count();
  auto all_found = [](const TAccessLevel& in, const TAccessLevel& of) {
    for (const TAcclevItem& x : of.Items()) {
      // Items are paired by reader address, network address and address, and the paired item must
      // use the same time block.
      const TAcclevItem* y = in.FindItem(x.RdrAddr, x.QMNetAddr, x.QMAddr);
      if (!y || y->TimeBlockNo != x.TimeBlockNo) return false;
    }
    return true;
  };
  differ = differ || !all_found(*b, *a) || !all_found(*a, *b);
  // A single summary line with both numbers and counts is logged, not one line per item.
  if (differ)
    Log(log, kAccLevDiffLog,
        Format("DiffAccLevs - al1 - AlNo: %d Count: %d <> al2 - AlNo: %d Count: %d", a->Number(),
               static_cast<int>(a->Count()), b->Number(), static_cast<int>(b->Count())));
  return differ;
}

bool ProfilesDiffer(const TPersonalProfile* a, const TPersonalProfile* b, const DiffLog& log) {
  if (!a && !b) return false;
  if (!a) {
    Log(log, kProfileDiffLog, Format("PP1 = nil, PP2 (%d) <> nil", b->ID()));
    return true;
  }
  if (!b) {
    Log(log, kProfileDiffLog, Format("PP1 (%d) <> nil, PP2 = nil", a->ID()));
    return true;
  }
  // Equal counts are required before the items are matched, and the later per-item log relies on
  // this.
  if (a->Count() != b->Count()) {
    Log(log, kProfileDiffLog,
        Format("PP1 Count: %d <> PP2 Count: %d", static_cast<int>(a->Count()),
               static_cast<int>(b->Count())));
    return true;
  }
  auto all_found = [](const TPersonalProfile& in, const TPersonalProfile& of) {
    for (const TPersonalProfileItem& x : of.Items()) {
      const TPersonalProfileItem* y = in.FindItem(x.QMNetAddr, x.QMAddr);
      // Items are paired by network address and address and must compare equal with ==.
      if (!y || !(*y == x)) return false;
    }
    return true;
  };
  if (all_found(*b, *a) && all_found(*a, *b)) return false;
  if (log) {
    Log(log, kProfileDiffLog, Format("PP1 %d <> PP2 %d", a->ID(), b->ID()));
    // Items are listed side by side by position, not by key. Because the counts are equal here,
    // every index is also valid for b.
    for (size_t i = 0; i < a->Count(); ++i)
      Log(log, kProfileDiffLog,
          "PP1 Item " + std::to_string(i) + ": " + ProfileItemFields(a->Items()[i]) +
              " <> PP2 Item " + std::to_string(i) + ": " + ProfileItemFields(b->Items()[i]));
  }
  return true;
}

bool CardsDiffer(const TCard* a, const TCard* b, const tarvo::CivilTime& today,
                 const DiffLog& log) {
  if (!a && !b) return false;
  if (!a) {
    Log(log, kCardDiffLog, "Card2 <> Card1 = nil");
    return true;
  }
  if (!b) {
    Log(log, kCardDiffLog, "Card1 <> Card2 = nil");
    return true;
  }
  // Begin-date differences are ignored when both dates are valid and before today. For example, 1
  // Mar 2020 against 5 Mar 2020, with today in 2024, gives no difference. If either date is today
  // or later, or invalid, the difference counts.
  const bool begin_differs = (a->BeginDay != b->BeginDay || a->BeginMonth != b->BeginMonth ||
                              a->BeginYear != b->BeginYear) &&
                             !(BeginDateInPast(*a, today) && BeginDateInPast(*b, today));
  const bool differ = a->CardNo != b->CardNo || a->PinCode != b->PinCode || a->NoAPB != b->NoAPB ||
                      (a->IsTempCard != 0) != (b->IsTempCard != 0) || a->EndDay != b->EndDay ||
                      a->EndMonth != b->EndMonth || a->EndYear != b->EndYear ||
                      a->AccLevNo != b->AccLevNo || a->ProfID != b->ProfID ||
                      a->PassID != b->PassID || begin_differs;
  if (differ) {
    // Both versions are logged with the PIN masked, b before a, although the PIN itself is
    // compared above.
    Log(log, kCardDiffLog, "Card2 <> Card1: " + CardFields(*b));
    Log(log, kCardDiffLog, "Card1 <> Card2: " + CardFields(*a));
  }
  return differ;
}

bool OPSGroupsDiffer(const TOPSGroup* a, const TOPSGroup* b) {
  if (!a || !b) return a != b;
  if (a->Count() != b->Count()) return true;
  // Groups have no key. An item is found when some item on the other side has the same arm and
  // disarm rights and the same partition.
  auto equal = [](const TOPSGroupItem& x, const TOPSGroupItem& y) {
    return x.CanArm == y.CanArm && x.CanDisarm == y.CanDisarm && x.SamePartition(y);
  };
  auto all_found = [&](const TOPSGroup& in, const TOPSGroup& of) {
    for (const TOPSGroupItem& x : of.Items())
      if (std::none_of(in.Items().begin(), in.Items().end(),
                       [&](const TOPSGroupItem& y) { return equal(x, y); }))
        return false;
    return true;
  };
  // Equal counts plus containment in both directions.
  return !all_found(*b, *a) || !all_found(*a, *b);
}

}  // namespace kavrin::config
