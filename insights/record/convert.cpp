#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "insights/record/record.h"
#include "phonetics/casemap.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace insights::record {

namespace errors = platform::errors;
using platform::text::Quote;
using platform::text::TypeName;

namespace {

bool EqualsIgnoreASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

errors::Error InvalidSyntax(std::string_view text) {
  return errors::Errorf("invalid number {}: invalid syntax", Quote(text));
}

}  // namespace

double ParseFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (EqualsIgnoreASCIICase(s, "inf") || EqualsIgnoreASCIICase(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (s.size() == text.size() && EqualsIgnoreASCIICase(s, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Plain decimal notation only: the first character after the sign starts the mantissa.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) {
    throw InvalidSyntax(text);
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      throw InvalidSyntax(text);
    }
  }
  double value = 0;
  auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) throw InvalidSyntax(text);
  if (ec == std::errc::result_out_of_range) {
    // Only a magnitude beyond the largest float is out of range; a tiny one rounds toward zero.
    const std::string copy(s);
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value))
      throw errors::Errorf("invalid number {}: value out of range", Quote(text));
  } else if (ec != std::errc()) {
    throw InvalidSyntax(text);
  }
  return negative ? -value : value;
}

TimePoint ParseTime(std::string_view text) {
  // The layouts want an upper-case T and Z; the general reader also takes lower-case ones.
  const bool lower_case_letters = text.find_first_of("tz") != std::string_view::npos;
  if (!lower_case_letters) {
    try {
      return platform::timefmt::Parse(text);  // with a zone
    } catch (const errors::Error&) {
    }
    try {
      return platform::timefmt::Parse(std::string(text) + "Z");  // without a zone: UTC
    } catch (const errors::Error&) {
    }
  }
  throw errors::Errorf(
      "parsing time {}: expected a date and time like 2006-01-02T15:04:05.999999 with an optional "
      "zone (Z or +hh:mm)",
      Quote(text));
}

std::string ToLower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return platform::utf8::EncodeRunes(phonetics::LowerRunes(text));
}

std::string ValueToString(const Json& value, bool case_sensitive) {
  std::string text;
  if (value.is_object() || value.is_array()) {
    text = platform::json::Write(value);
  } else if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else if (value.is_number()) {
    // Record data holds 64-bit floats only; an integer from elsewhere reads the same way.
    text = platform::text::FormatFloat(value.get<double>());
  } else {
    text = platform::text::FormatValue(value);
  }
  return case_sensitive ? text : ToLower(text);
}

std::optional<double> ValidateNumber(const Json& value, std::string_view path) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseFloat(value.get_ref<const std::string&>());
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
  return ParseTime(ValueToString(value, true));
}

const Json& ValidateArray(const Json& value, std::string_view path) {
  static const Json kEmpty = Json::array();
  if (value.is_null()) return kEmpty;
  if (value.is_array()) return value;
  throw errors::Errorf("invalid type while extracting array from path {}, received {}", path,
                       TypeName(value));
}

}  // namespace insights::record
