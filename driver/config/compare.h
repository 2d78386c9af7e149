#pragma once
// Comparison of two versions of a configuration item, used by incremental
// updates to find what must be sent again. Each function takes the old and
// the new version (either may be missing) and, optionally, a diff log that
// receives one line per difference found.

#include <cstdint>
#include <functional>
#include <string_view>

#include "com/com.h"
#include "driver/config/access_levels.h"
#include "driver/config/cards.h"
#include "driver/config/schedules.h"
#include "driver/config/site_lists.h"
#include "tarvo/civil_time.h"

namespace kavrin::config {

// Receives (log file name, line); empty when the diff log is off.
using DiffLog = std::function<void(std::string_view file, std::string_view line)>;
inline constexpr std::string_view kAccLevDiffLog = "Tarvo_AccLev.log";
inline constexpr std::string_view kProfileDiffLog = "Tarvo_PPItems.log";
inline constexpr std::string_view kCardDiffLog = "Tarvo_Cards.log";

// The current time as an automation date; injected wherever "now" matters.
using Clock = std::function<com::DATE()>;
// Local time of the computer.
com::DATE SystemNow();

bool TimeBlocksDiffer(const TTimeBlock* a, const TTimeBlock* b);
bool AccessLevelsDiffer(const TAccessLevel* a, const TAccessLevel* b, const DiffLog& log = {});
bool ProfilesDiffer(const TPersonalProfile* a, const TPersonalProfile* b, const DiffLog& log = {});
// Begin dates count only while one of them is today or later: two begin
// dates that both lie before `today` (a date, at midnight) are equal for
// this purpose.
bool CardsDiffer(const TCard* a, const TCard* b, const tarvo::CivilTime& today,
                 const DiffLog& log = {});
bool OPSGroupsDiffer(const TOPSGroup* a, const TOPSGroup* b);

// Whether a card's begin date is a valid date before `today`.
bool BeginDateInPast(const TCard& card, const tarvo::CivilTime& today);

}  // namespace kavrin::config
