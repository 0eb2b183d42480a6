/*
 * Turns one JSON value into the text, number, time or array that a caller asks for. The Validate
 * functions treat JSON null as absent (an empty optional, or an empty array) and throw when a
 * value cannot be read as the wanted kind. Times take the longest way: ValidateTime has
 * ValueToString make a text, which ParseTime then reads.
 */
#include <cmath>
#include <limits>

#include "insights/record/record.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace insights::record {

namespace errors = platform::errors;
using platform::text::Quote;
using platform::text::TypeName;

TimePoint ParseTime(std::string_view text) {
  // The layouts want an upper-case T and Z; the general reader also takes lower-case ones.
  const bool lower_case_letters = text.find_first_of("tz") != std::string_view::npos;
  // A text with a lower-case t or z skips both attempts and goes straight to the error, so
  // "2024-05-01t10:00:00z" is refused.
  if (!lower_case_letters) {
    if (auto t = platform::timefmt::TryParse(text)) return *t;  // with a zone
    // Without a zone: UTC.
    if (auto t = platform::timefmt::TryParse(std::string(text) + "Z")) return *t;
  }
  throw errors::Errorf(
      "parsing time {}: expected a date and time like 2006-01-02T15:04:05.999999 with an optional "
      "zone (Z or +hh:mm)",
      Quote(text));
}

std::string ValueToString(const Json& value, bool case_sensitive) {
  std::string text;
  if (value.is_object() || value.is_array()) {
    text = platform::json::Write(value);
  } else if (value.is_string()) {
    // The bare characters, without JSON quotes or escapes.
    text = value.get_ref<const std::string&>();
  } else if (value.is_number()) {
    // Record data holds 64-bit floats only; an integer from elsewhere reads the same way.
    text = platform::text::FormatFloat(value.get<double>());
  } else {
    text = platform::text::FormatValue(value);
  }
  // Lower-casing covers the whole text, so for an object it changes the member names too.
  return case_sensitive ? text : platform::text::ToLower(text);
}

std::optional<double> ValidateNumber(const Json& value, std::string_view path) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  // A text that is no number, the empty text included, throws here; it does not count as absent.
  if (value.is_string()) {
    return platform::text::ParseFloat(value.get_ref<const std::string&>(),
                                      platform::text::FloatWords::kAccept);
  }
  throw errors::Errorf(
      "invalid type while extracting number from path {}, expected numeric value but received {}",
      path, TypeName(value));
}

std::optional<std::string> ValidateString(const Json& value, bool case_sensitive) {
  if (value.is_null()) return std::nullopt;
  return ValueToString(value, case_sensitive);
}

std::optional<TimePoint> ValidateTime(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Must keep the case: lower-casing would turn T and Z into letters that ParseTime refuses.
  return ParseTime(ValueToString(value, true));
}

const Json& ValidateArray(const Json& value, std::string_view path) {
  // Static because a reference to it is returned; a local array would be gone by then.
  static const Json kEmpty = Json::array();
  if (value.is_null()) return kEmpty;
  // The result refers to the caller's own value and must not outlive it.
  if (value.is_array()) return value;
  throw errors::Errorf("invalid type while extracting array from path {}, received {}", path,
                       TypeName(value));
}

}  // namespace insights::record
