/*
 * Turns date-time text into Time values and back. UnmarshalTime passes a JSON string to parseTime,
 * which tries ParseRFC3339 and then ParseLocal; both read the fields through ReadDateTime, and
 * ToUnixSeconds checks their ranges and counts the seconds. Parsing subtracts the zone offset to
 * get the instant, and FormatTime adds it back before splitting the seconds into date and time of
 * day.
 */
#include "server/graph/model/time.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "platform/errors/errors.h"

namespace server::graph::model {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity, where plain division rounds towards zero. One second before the
// epoch, -1 / 86400 must give day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A cursor over the text being parsed; every reader fails by returning false.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  // Reads exactly n digits. On failure neither out nor pos changes.
  bool Digits(size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos += n;
    return true;
  }
  // Consumes the character only when it matches, so a caller can probe for one and then try
  // another.
  bool Char(char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  }
  bool AtEnd() const { return pos == s.size(); }
};

struct Civil {
  int year, month, day, hour, minute, second;
  int32_t nanos = 0;
};

// Reads the part both layouts share and stops after the seconds or the fraction; the caller must
// deal with what follows. Only the shape is checked here, so month 13 still passes.
bool ReadDateTime(Cursor& c, Civil& v) {
  if (!c.Digits(4, v.year) || !c.Char('-') || !c.Digits(2, v.month) || !c.Char('-') ||
      !c.Digits(2, v.day) || !c.Char('T') || !c.Digits(2, v.hour) || !c.Char(':') ||
      !c.Digits(2, v.minute) || !c.Char(':') || !c.Digits(2, v.second)) {
    return false;
  }
  if (c.pos < c.s.size() && c.s[c.pos] == '.') {
    ++c.pos;
    size_t start = c.pos;
    int32_t nanos = 0;
    int scale = 0;
    while (c.pos < c.s.size() && std::isdigit(static_cast<unsigned char>(c.s[c.pos]))) {
      // Digits after the ninth are consumed but dropped, which also keeps the value within 32
      // bits.
      if (scale < 9) {
        nanos = nanos * 10 + (c.s[c.pos] - '0');
        ++scale;
      }
      ++c.pos;
    }
    // A point must be followed by at least one digit.
    if (c.pos == start) return false;
    // Scales a short fraction up to nanoseconds: .12 gives 12 after two digits, and seven more
    // factors of ten make it 120000000.
    for (; scale < 9; ++scale) nanos *= 10;
    v.nanos = nanos;
  }
  return true;
}

// Treats the fields as UTC; a caller with a zone must still subtract its offset. Second 60 is
// refused, so leap seconds cannot be given.
std::optional<int64_t> ToUnixSeconds(const Civil& v) {
  if (v.month < 1 || v.month > 12 || v.hour > 23 || v.minute > 59 || v.second > 59) {
    return std::nullopt;
  }
  year_month_day ymd{std::chrono::year(v.year), std::chrono::month(v.month),
                     std::chrono::day(v.day)};
  // Catches days the month does not have, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  int64_t day_count = sys_days(ymd).time_since_epoch().count();
  return day_count * kSecondsPerDay + v.hour * 3600 + v.minute * 60 + v.second;
}

[[noreturn]] void ParseFailure(std::string_view text, std::string_view layout) {
  throw platform::errors::Errorf("parsing time {:?} as {:?}: cannot parse", std::string(text),
                                 std::string(layout));
}

}  // namespace

Time ParseRFC3339(std::string_view text) {
  // The layout is only quoted in the error message; the parsing does not read it.
  constexpr std::string_view kLayout = "2006-01-02T15:04:05.999999999Z07:00";
  Cursor c{text};
  Civil v{};
  if (!ReadDateTime(c, v)) ParseFailure(text, kLayout);
  int32_t offset = 0;
  if (c.Char('Z')) {
    offset = 0;
  } else if (c.pos < text.size() && (text[c.pos] == '+' || text[c.pos] == '-')) {
    int sign = text[c.pos] == '-' ? -1 : 1;
    ++c.pos;
    int hh = 0, mm = 0;
    if (!c.Digits(2, hh) || !c.Char(':') || !c.Digits(2, mm) || hh > 23 || mm > 59) {
      ParseFailure(text, kLayout);
    }
    offset = sign * (hh * 3600 + mm * 60);
  } else {
    ParseFailure(text, kLayout);
  }
  if (!c.AtEnd()) ParseFailure(text, kLayout);
  auto local = ToUnixSeconds(v);
  if (!local) ParseFailure(text, kLayout);
  // The text shows local time, so 10:15:30+01:00 becomes 09:15:30 UTC with the offset 3600 kept
  // beside it.
  return Time(*local - offset, v.nanos, offset);
}

namespace {

Time ParseLocal(std::string_view text) {
  constexpr std::string_view kLayout = "2006-01-02T15:04:05.999999999";
  Cursor c{text};
  Civil v{};
  if (!ReadDateTime(c, v) || !c.AtEnd()) ParseFailure(text, kLayout);
  auto secs = ToUnixSeconds(v);
  if (!secs) ParseFailure(text, kLayout);
  return Time(*secs, v.nanos, 0);
}

}  // namespace

Time::Time(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds)
    : unix_seconds_(unix_seconds), nanos_(nanos), offset_seconds_(offset_seconds) {}

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp, int32_t offset_seconds) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Flooring keeps the nanoseconds in [0, 1e9) before the epoch too: -1 ns becomes second -1 plus
  // 999999999 ns.
  int64_t secs = FloorDiv(ns, 1000000000);
  return Time(secs, static_cast<int32_t>(ns - secs * 1000000000), offset_seconds);
}

std::chrono::system_clock::time_point Time::ToTimePoint() const {
  auto since_epoch = std::chrono::seconds(unix_seconds_) + std::chrono::nanoseconds(nanos_);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::string FormatTime(const Time& t) {
  // From here on the fields are computed as if local time were UTC, which makes the date roll over
  // with the offset.
  int64_t local = t.UnixSeconds() + t.OffsetSeconds();
  int64_t day_count = FloorDiv(local, kSecondsPerDay);
  int64_t secs_of_day = local - day_count * kSecondsPerDay;
  year_month_day ymd{sys_days(days(day_count))};
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  secs_of_day / 3600, (secs_of_day / 60) % 60, secs_of_day % 60);
  if (t.Nanos() != 0) {
    std::string frac = fmt::format("{:09d}", t.Nanos());
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  int32_t offset = t.OffsetSeconds();
  // Texts ending in +00:00 or -00:00 are parsed to offset 0 as well, so they are written back with
  // Z.
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    int32_t abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, abs / 3600, (abs / 60) % 60);
  }
  return out;
}

Time parseTime(std::string_view text) {
  std::optional<platform::errors::Error> last;
  for (TimeLayout layout : supportedTimeFormats) {
    try {
      return layout == TimeLayout::kRFC3339Nano ? ParseRFC3339(text) : ParseLocal(text);
    } catch (const platform::errors::Error& e) {
      last = e;
    }
  }
  // Reached only after every layout has failed, so last is set. It holds the ParseLocal error,
  // even for text that has a zone.
  throw *last;
}

Time UnmarshalTime(const nlohmann::json& value) {
  if (value.is_string()) {
    try {
      return parseTime(value.get_ref<const std::string&>());
    } catch (const platform::errors::Error&) {
      // The cause is deliberately not shown: one message covers every refused input.
    }
  }
  throw platform::errors::Error("time should be RFC3339Nano or ISO 8601 formatted string");
}

std::string MarshalTime(const Time& t) {
  // Tests the instant alone, so a zero time moved to another zone also gives the empty string.
  if (t.IsZero()) return "";
  return "\"" + FormatTime(t) + "\"";
}

}  // namespace server::graph::model
