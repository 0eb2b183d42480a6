#include "ozt/matcher/timedistance/timedistance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "ozt/context/context.h"
#include "ozt/matcher/timedistance/duration.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::matcher::timedistance {
namespace {

using platform::errors::Errorf;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t ParseSeconds(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;  // a leading plus reads, as for decimal integers
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) {
    throw Errorf("invalid time value {}: value out of range", platform::text::Quote(text));
  }
  if (begin == end || ec != std::errc() || ptr != end) {
    throw Errorf("invalid time value {}: invalid syntax", platform::text::Quote(text));
  }
  return value;
}

}  // namespace

Matcher::Matcher(resolver::Resolver resolver, std::chrono::nanoseconds distance)
    : resolver_(std::move(resolver)), distance_(distance) {}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& ctx,
                                    const resolver::Values& values) const {
  if (resolver_.Find(values) == nullptr) return IndexOutcome::Absent(resolver::AbsentMessage());
  const resolver::Instant t = *resolver_.Time(values, true);
  const int64_t nanos = t.time_since_epoch().count();
  // Integer division truncates towards zero, so window 0 spans one duration on either side of
  // the epoch. The seconds are floored: 0.5 s before the epoch is second -1.
  const int64_t window = nanos / distance_.count();
  const std::string value = platform::text::FormatInt(FloorDiv(nanos, 1'000'000'000));
  index::Index idx;
  idx.AddNew(platform::text::FormatInt(window), value);
  if (context::RuleSetType(ctx) != "index") {
    // A neighbour beyond the 64-bit range holds no time, so it is left out.
    if (window > std::numeric_limits<int64_t>::min()) {
      idx.AddNew(platform::text::FormatInt(window - 1), value);
    }
    if (window < std::numeric_limits<int64_t>::max()) {
      idx.AddNew(platform::text::FormatInt(window + 1), value);
    }
  }
  return {std::move(idx), std::nullopt};
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  if (parts1.empty() || parts2.empty()) {
    throw Errorf("expected a time on both sides, but received {} and {} value parts", parts1.size(),
                 parts2.size());
  }
  const int64_t s1 = ParseSeconds(parts1.front());
  const int64_t s2 = ParseSeconds(parts2.front());
  MatchResult result{0, parts1.subspan(1), parts2.subspan(1)};
  // The difference as nanoseconds, saturated at the largest duration.
  const __int128 diff = static_cast<__int128>(s1) - static_cast<__int128>(s2);
  const __int128 nanos = (diff < 0 ? -diff : diff) * 1'000'000'000;
  const int64_t actual = nanos > std::numeric_limits<int64_t>::max()
                             ? std::numeric_limits<int64_t>::max()
                             : static_cast<int64_t>(nanos);
  if (actual > distance_.count()) return result;
  const double distance = static_cast<double>(distance_.count());
  double score = std::round((distance - static_cast<double>(actual)) / distance * 100);
  result.score = static_cast<Score>(std::clamp(score, 50.0, 100.0));
  return result;
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes) {
  resolver::Resolver resolver = resolvers(attributes.String("resolverID"));
  const std::string text = attributes.String("distance");
  const std::chrono::nanoseconds distance = ParseDuration(text);
  // Zero would divide by zero in the windows, and a negative duration would never match.
  if (distance.count() <= 0) {
    throw Errorf("invalid distance {}: must be a positive duration", platform::text::Quote(text));
  }
  return std::make_shared<Matcher>(std::move(resolver), distance);
}

}  // namespace ozt::matcher::timedistance
