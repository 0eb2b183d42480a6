// Points in time as text: RFC 3339 with up to nine fractional digits (trailing zeros dropped, no
// fraction for whole seconds) and the zone offset of the process's local time ("Z" when the offset
// is zero), plus the UTC calendar pieces that storage keys are built from.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// RFC 3339 in local time, e.g. "2025-03-02T15:07:41.5+01:00" or "2025-03-02T14:07:41Z".
std::string Format(TimePoint t);
// RFC 3339 with an explicit offset east of UTC in seconds (whole minutes are written).
std::string FormatWithOffset(TimePoint t, int offset_seconds);

// Reads "YYYY-MM-DDTHH:MM:SS[.F+](Z|+hh:mm|-hh:mm)" (fractional digits beyond the ninth are
// cut off); "t" and "z" are accepted for "T" and "Z". Throws an Error naming the text when it is
// not such a time or a field is out of range.
TimePoint Parse(std::string_view text);
// As Parse, with nothing for a text that is no such time.
std::optional<TimePoint> TryParse(std::string_view text);

// The plain text form of a point in time used inside messages:
// "2025-03-02 15:07:41.5 +0100 CET" (local time, fraction as in Format, zone abbreviation last).
std::string DefaultText(TimePoint t);

// Calendar and clock fields of a point in time in UTC.
struct CivilTime {
  int year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
  int nanosecond;
};
CivilTime ToUTC(TimePoint t);

}  // namespace platform::timefmt
