/*
 * Converts points in time to text and back. Formatting splits a time into calendar fields after
 * shifting it by an offset in seconds, then writes the fields digit by digit; the local forms
 * first ask the C library which offset applies at that very time. Parsing checks the layout from
 * left to right, then the field ranges, and only then does arithmetic, so bad input ends in a
 * reason and not in an overflow. Parse throws that reason and TryParse drops it.
 */
#include "platform/timefmt/timefmt.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdint>
#include <optional>

#include "platform/errors/errors.h"

namespace platform::timefmt {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The offset is in seconds east of UTC, negative to the west; zone is the abbreviation, copied
// because tm_zone points to storage owned by the C library.
struct Local {
  int offset_seconds;
  std::string zone;
};

Local LocalZoneAt(TimePoint t) {
  // Truncation, not floor: floor overflows at the earliest point in time.
  time_t secs =
      static_cast<time_t>(std::chrono::duration_cast<seconds>(t.time_since_epoch()).count());
  struct tm tm {};
  localtime_r(&secs, &tm);
  return Local{static_cast<int>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// Works in whole seconds plus a fraction so that no point in time, however far out, overflows.
CivilTime Civil(TimePoint t, int offset_seconds) {
  nanoseconds since = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch());
  seconds whole = std::chrono::duration_cast<seconds>(since);  // toward zero
  nanoseconds fraction = since - std::chrono::duration_cast<nanoseconds>(whole);
  // Before 1970 the cast toward zero leaves a negative fraction. Borrowing a second mends it: -1.5
  // s splits into -1 and -0.5, then becomes -2 and +0.5.
  if (fraction.count() < 0) {
    whole -= seconds(1);
    fraction += seconds(1);
  }
  seconds local = whole + seconds(offset_seconds);
  // Floor, not truncation, keeps the time of day non-negative: -1 s falls on day -1 at 23:59:59.
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{std::chrono::sys_days(day)};
  std::chrono::hh_mm_ss<seconds> hms(local - day);
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count()),
                   static_cast<int>(fraction.count())};
}

// Appends value (0 <= value < 10^width) as exactly width decimal digits.
void AppendDigits(std::string& out, int value, int width) {
  // Nine places suit the widest use, nanoseconds; a larger width would write past the array.
  char digits[9];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

// Appends ".5", ".123456789" or nothing.
void AppendFraction(std::string& out, int nanosecond) {
  // Needed for more than brevity: zero is divisible by ten forever, so the loop below would not
  // end.
  if (nanosecond == 0) return;
  int width = 9;
  while (nanosecond % 10 == 0) {
    nanosecond /= 10;
    --width;
  }
  out += '.';
  // The width left over restores the leading zeros: 120000 shrinks to 12 with width 5 and gives
  // ".00012".
  AppendDigits(out, nanosecond, width);
}

std::string DateAndClock(const CivilTime& c, char separator) {
  std::string out;
  out.reserve(40);
  if (c.year >= 0 && c.year <= 9999) {
    AppendDigits(out, c.year, 4);
  } else {
    out += fmt::format("{:04d}", c.year);
  }
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += separator;
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  AppendFraction(out, c.nanosecond);
  return out;
}

// Reads exactly n decimal digits at pos.
bool Digits(std::string_view text, size_t pos, size_t n, int& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatWithOffset(TimePoint t, int offset_seconds) {
  // Seconds of the offset are dropped before the clock is shifted, so that clock and printed
  // offset agree: 3690 s moves the clock by 3660 s and prints +01:01.
  int offset_minutes = offset_seconds / 60;
  std::string out = DateAndClock(Civil(t, offset_minutes * 60), 'T');
  if (offset_minutes == 0) return out + "Z";
  out += offset_minutes < 0 ? '-' : '+';
  int abs = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  if (abs / 60 < 100) {
    AppendDigits(out, abs / 60, 2);
  } else {
    out += fmt::format("{:02d}", abs / 60);
  }
  out += ':';
  AppendDigits(out, abs % 60, 2);
  return out;
}

// The offset is looked up for t itself, not for now, so a summer time formatted in winter keeps
// its summer offset.
std::string Format(TimePoint t) { return FormatWithOffset(t, LocalZoneAt(t).offset_seconds); }

namespace {

// The time text reads, or why it reads none (into why).
std::optional<TimePoint> ParseOrWhy(std::string_view text, std::string_view& why) {
  auto fail = [&why](std::string_view reason) {
    why = reason;
    return std::nullopt;
  };
  int year, month, day, hour, minute, second;
  // The size check must come before text[4]: 19 is the length of the part up to the seconds, which
  // makes each fixed index below valid.
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return fail("expected YYYY-MM-DDTHH:MM:SS");
  }
  size_t pos = 19;
  int nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0) return fail("expected fractional digits after the point");
    // Digits beyond nanoseconds are cut off, as RFC 3339 allows any number of them.
    size_t used = n < 9 ? n : 9;
    // The result needs no check, as the loop above has found at least this many digits. Nine
    // digits are at most 999999999, which fits an int. The loop below scales shorter fractions:
    // ".5" reads as 5 and becomes 500000000.
    Digits(text, start, used, nanosecond);
    for (size_t i = used; i < 9; ++i) nanosecond *= 10;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // Two digits may end exactly at the end of the text, so pos + 3 is checked before it is read.
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om)) {
      return fail("expected a zone offset +hh:mm or -hh:mm");
    }
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    // Later subtracted, since local time is UTC plus the offset: 15:07 at +01:00 is 14:07 UTC.
    offset_seconds = (oh * 60 + om) * 60 * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("expected a zone offset or Z");
  }
  if (pos != text.size()) return fail("unexpected text after the zone offset");

  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // Catches month 13, day 0 and February 29 outside leap years, before the date is turned into a
  // day count.
  if (!ymd.ok()) return fail("day out of range");
  // A leap second (:60) and the hour 24 are refused too.
  if (hour > 23 || minute > 59 || second > 59) return fail("time of day out of range");
  // Whole seconds first: a point in time holds nanoseconds in 64 bits (about 1678 to 2261), and
  // a year outside that span must be an error, not an overflow.
  int64_t secs = int64_t{std::chrono::sys_days(ymd).time_since_epoch().count()} * 86400 +
                 hour * 3600 + minute * 60 + second - offset_seconds;
  // One second short of the limit leaves room for the fraction: the largest time is
  // 9223372036.854775807 s, so 9223372036 plus .9 would overflow, while 9223372035 plus any
  // fraction fits.
  constexpr int64_t kMax =
      std::chrono::duration_cast<seconds>(TimePoint::duration::max()).count() - 1;
  if (secs < -kMax || secs > kMax) return fail("year out of range");
  return TimePoint(seconds(secs)) +
         std::chrono::duration_cast<Clock::duration>(nanoseconds(nanosecond));
}

}  // namespace

TimePoint Parse(std::string_view text) {
  // May be a view because the reasons are string literals, which outlive the call.
  std::string_view why;
  if (std::optional<TimePoint> t = ParseOrWhy(text, why)) return *t;
  throw errors::Errorf("cannot parse \"{}\" as an RFC 3339 time: {}", text, why);
}

std::optional<TimePoint> TryParse(std::string_view text) {
  std::string_view why;
  return ParseOrWhy(text, why);
}

std::string DefaultText(TimePoint t) {
  Local zone = LocalZoneAt(t);
  int minutes = zone.offset_seconds / 60;
  // A zero offset is written +0000 here, not Z as in the RFC 3339 form; -330 minutes gives -0530.
  char sign = minutes < 0 ? '-' : '+';
  int abs = minutes < 0 ? -minutes : minutes;
  return fmt::format("{} {}{:02d}{:02d} {}", DateAndClock(Civil(t, minutes * 60), ' '), sign,
                     abs / 60, abs % 60, zone.zone);
}

CivilTime ToUTC(TimePoint t) { return Civil(t, 0); }

}  // namespace platform::timefmt
