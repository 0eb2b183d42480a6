// The fixed time and date layouts that resolver values are read by.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "ozt/resolver/resolver.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::resolver {
namespace {

using namespace std::chrono;

// A layout is a sequence of fields and literal characters:
//   Y four-digit year, y two-digit year (69..99 -> 19yy, 00..68 -> 20yy), M month, D day (two
//   digits each), h hour (one or two digits), m minute, s second (two digits), f an optional
//   fraction of a second ("." or "," and digits, beyond nine ignored), Z "Z" or a "+hh:mm" offset.
struct Layout {
  std::string_view fields;
  std::string_view name;  // for messages
};

constexpr Layout kTimeLayouts[] = {
    {"Y-M-DTh:m:sfZ", "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm)"},
    {"Y-M-DTh:m:sf", "YYYY-MM-DDThh:mm:ss[.fraction]"},
};

constexpr Layout kDateLayouts[] = {
    {"Y-M-D", "YYYY-MM-DD"}, {"D.M.Y", "DD.MM.YYYY"}, {"Y/D/M", "YYYY/DD/MM"},
    {"D.M.y", "DD.MM.YY"},   {"y/D/M", "YY/DD/MM"},   {"YMD", "YYYYMMDD"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at text[pos].
std::optional<int> Digits(std::string_view text, size_t& pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(text[pos + i])) return std::nullopt;
    value = value * 10 + (text[pos + i] - '0');
  }
  pos += n;
  return value;
}

// The instant text reads by layout, or nothing; out_of_range tells a text that reads but lies
// beyond what an instant holds.
std::optional<Instant> Parse(std::string_view text, std::string_view layout, bool& out_of_range) {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int64_t offset_seconds = 0;
  size_t pos = 0;
  for (char field : layout) {
    std::optional<int> v;
    switch (field) {
      case 'Y':
        if (!(v = Digits(text, pos, 4))) return std::nullopt;
        year = *v;
        break;
      case 'y':
        if (!(v = Digits(text, pos, 2))) return std::nullopt;
        year = *v >= 69 ? 1900 + *v : 2000 + *v;
        break;
      case 'M':
        if (!(v = Digits(text, pos, 2))) return std::nullopt;
        month = *v;
        break;
      case 'D':
        if (!(v = Digits(text, pos, 2))) return std::nullopt;
        day = *v;
        break;
      case 'h':
        if (pos + 1 < text.size() && IsDigit(text[pos]) && IsDigit(text[pos + 1])) {
          v = Digits(text, pos, 2);
        } else {
          v = Digits(text, pos, 1);
        }
        if (!v || *v > 23) return std::nullopt;
        hour = *v;
        break;
      case 'm':
        if (!(v = Digits(text, pos, 2)) || *v > 59) return std::nullopt;
        minute = *v;
        break;
      case 's':
        if (!(v = Digits(text, pos, 2)) || *v > 59) return std::nullopt;
        second = *v;
        break;
      case 'f':
        if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') &&
            IsDigit(text[pos + 1])) {
          ++pos;
          int64_t scale = 100000000;
          while (pos < text.size() && IsDigit(text[pos])) {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
          }
        }
        break;
      case 'Z':
        if (pos < text.size() && text[pos] == 'Z') {
          ++pos;
        } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
          const int sign = text[pos] == '-' ? -1 : 1;
          ++pos;
          std::optional<int> hh = Digits(text, pos, 2);
          if (!hh || pos >= text.size() || text[pos] != ':') return std::nullopt;
          ++pos;
          std::optional<int> mm = Digits(text, pos, 2);
          if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
          offset_seconds = sign * (*hh * 3600 + *mm * 60);
        } else {
          return std::nullopt;
        }
        break;
      default:
        if (pos >= text.size() || text[pos] != field) return std::nullopt;
        ++pos;
        break;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  // An instant counts nanoseconds in 64 bits (about the years 1678 to 2262); the four-digit years
  // reach beyond, where the conversion would overflow.
  const int64_t unix_seconds = int64_t{sys_days(date).time_since_epoch().count()} * 86400 +
                               hour * 3600 + minute * 60 + second - offset_seconds;
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unix_seconds < -kMaxSeconds || unix_seconds > kMaxSeconds) {
    out_of_range = true;
    return std::nullopt;
  }
  return Instant(seconds(unix_seconds)) + nanoseconds(nanos);
}

// The instant of the first layout that reads text, or nothing; out_of_range as for Parse.
template <size_t N>
std::optional<Instant> TryParseWith(std::string_view text, const Layout (&layouts)[N],
                                    bool& out_of_range) {
  for (const Layout& layout : layouts) {
    if (std::optional<Instant> t = Parse(text, layout.fields, out_of_range)) return t;
    if (out_of_range) return std::nullopt;
  }
  return std::nullopt;
}

template <size_t N>
Instant ParseWith(std::string_view text, const Layout (&layouts)[N]) {
  bool out_of_range = false;
  if (std::optional<Instant> t = TryParseWith(text, layouts, out_of_range)) return *t;
  if (out_of_range) {
    throw platform::errors::Errorf("time {} is out of range", platform::text::Quote(text));
  }
  throw platform::errors::Errorf("cannot parse {} as {}", platform::text::Quote(text),
                                 layouts[N - 1].name);
}

}  // namespace

Instant ParseTime(std::string_view text) { return ParseWith(text, kTimeLayouts); }

Instant ParseDate(std::string_view text) { return ParseWith(text, kDateLayouts); }

std::optional<Instant> TryParseDate(std::string_view text) {
  bool out_of_range = false;
  return TryParseWith(text, kDateLayouts, out_of_range);
}

}  // namespace ozt::resolver
