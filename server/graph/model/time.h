// The Time scalar's value: an instant with the zone offset it was made with.
//
// The instant is seconds since the Unix epoch plus nanoseconds; the offset only decides how the
// instant is written. A default-constructed Time is the zero time (year 1, January 1, 00:00:00
// UTC), which the executor treats as "no time".
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace server::graph::model {

class Time {
 public:
  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  Time() = default;
  // nanos must lie in [0, 1e9); offset_seconds is the zone's offset east of UTC.
  Time(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp, int32_t offset_seconds = 0);

  // The instant as a system-clock time point (whose range is roughly the years 1678 to 2262).
  std::chrono::system_clock::time_point ToTimePoint() const;

  int64_t UnixSeconds() const { return unix_seconds_; }
  int32_t Nanos() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_seconds_; }
  bool IsZero() const { return unix_seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  // The same instant in another zone.
  Time In(int32_t offset_seconds) const { return Time(unix_seconds_, nanos_, offset_seconds); }

  // Instants compare equal regardless of their zones.
  friend bool operator==(const Time& a, const Time& b) {
    return a.unix_seconds_ == b.unix_seconds_ && a.nanos_ == b.nanos_;
  }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (auto c = a.unix_seconds_ <=> b.unix_seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  int64_t unix_seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_seconds_ = 0;
};

// RFC 3339 text with up to nine fractional digits (trailing zeros dropped, none when the
// nanoseconds are zero) and "Z" or the value's own offset, e.g. 2024-03-01T10:15:30.5+01:00.
std::string FormatTime(const Time& t);

// The two accepted input layouts, in the order they are tried.
enum class TimeLayout { kRFC3339Nano, kLocalDateTime };
inline constexpr TimeLayout supportedTimeFormats[] = {TimeLayout::kRFC3339Nano,
                                                      TimeLayout::kLocalDateTime};

// RFC 3339 with an optional fraction and "Z" or a signed hh:mm offset, which the value keeps.
Time ParseRFC3339(std::string_view text);

// Tries the layouts of supportedTimeFormats in order; throws the last layout's parse error.
Time parseTime(std::string_view text);

// Decodes a Time input value: a string in one of the supported layouts. Anything else throws
// "time should be RFC3339Nano or ISO 8601 formatted string".
Time UnmarshalTime(const nlohmann::json& value);

// The JSON text of the output form (a quoted RFC 3339 string), or the empty string for the zero
// time, which the executor writes as null.
std::string MarshalTime(const Time& t);

}  // namespace server::graph::model
