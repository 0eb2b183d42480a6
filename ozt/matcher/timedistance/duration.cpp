/*
 * Parses a signed duration text into a 64-bit count of nanoseconds. Each pass of the main loop
 * takes one number and its unit off the front of the text and adds that piece to an unsigned
 * total; the sign is applied at the end. Whole parts use integers, fractions floating point. The
 * magnitude is held to 2^63 throughout, so both ends of the signed range can be read.
 */
#include "ozt/matcher/timedistance/duration.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::matcher::timedistance {
namespace {

using platform::errors::Errorf;
using platform::text::Quote;

constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative count

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t UnitNanos(std::string_view unit) {
  static constexpr std::pair<std::string_view, uint64_t> kUnits[] = {
      {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
      {"\u03bcs", 1'000},                                            // Greek small letter mu
      {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
  };
  for (const auto& [name, nanos] : kUnits) {
    if (name == unit) return nanos;
  }
  // Zero means an unknown unit; the caller must test for it before dividing by the result.
  return 0;
}

}  // namespace

std::chrono::nanoseconds ParseDuration(std::string_view text) {
  // The text shrinks as it is read, so errors quote this untouched view.
  const std::string_view original = text;
  auto invalid = [&] { return Errorf("invalid duration {}", Quote(original)); };
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Tested once the sign is gone, so "-0" is zero too. Other numbers need a unit: "00" fails
  // below.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) throw invalid();
  uint64_t total = 0;  // magnitude in nanoseconds, at most kLimit
  while (!text.empty()) {
    if (!(IsDigit(text.front()) || text.front() == '.')) throw invalid();
    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Tested before multiplying, so the product plus a digit stays well inside 64 unsigned bits.
      if (whole > kLimit / 10) throw invalid();
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      if (whole > kLimit) throw invalid();
    }
    const bool has_whole = i > 0;
    text.remove_prefix(i);
    // Fraction: digits past what a 64-bit count can hold only lose precision.
    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        // After the first digit that does not fit, the rest are skipped. The scale grows only with
        // digits kept, so fraction / scale stays right.
        if (overflow || fraction > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
          overflow = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<uint64_t>(text[j] - '0');
        scale *= 10;
      }
      has_fraction = j > 0;
      text.remove_prefix(j);
    }
    if (!has_whole && !has_fraction) throw invalid();
    // Unit: everything up to the next digit or point.
    size_t k = 0;
    while (k < text.size() && !IsDigit(text[k]) && text[k] != '.') ++k;
    const std::string_view unit_text = text.substr(0, k);
    if (unit_text.empty()) throw Errorf("missing unit in duration {}", Quote(original));
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      throw Errorf("unknown unit {} in duration {}", Quote(unit_text), Quote(original));
    }
    text.remove_prefix(k);
    // Dividing the limit avoids an overflowing product: for hours the quotient is 2562047, so
    // 2562048h is refused here.
    if (whole > kLimit / unit) throw invalid();
    uint64_t piece = whole * unit;
    if (fraction > 0) {
      // For "1.5h" the fraction is 5 and the scale 10, which adds 1.8e12 to the whole hour's
      // 3.6e12. The cast drops anything below a nanosecond.
      piece += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit) / scale));
      if (piece > kLimit) throw invalid();
    }
    if (piece > kLimit - total) throw invalid();
    total += piece;
  }
  if (negative) {
    // -kLimit is the most negative count; computed without overflowing.
    return std::chrono::nanoseconds(total == kLimit ? std::numeric_limits<int64_t>::min()
                                                    : -static_cast<int64_t>(total));
  }
  // A magnitude of 2^63 fits only as a negative count, so the positive side ends one lower.
  if (total > kLimit - 1) throw invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace ozt::matcher::timedistance
