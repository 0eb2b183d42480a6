/*
 * Turns JSON-like values, numbers and strings into message text, and reads floats and lower-cases
 * text going the other way. A value is rendered by one recursive walk that appends to a single
 * string and sends its floats through FormatFloat, so a float looks the same alone or nested.
 * ParseFloat and TryParseFloat share one parser and differ only in how they report a refusal: the
 * first throws, with the text passed through Quote, the second returns nothing. No function keeps
 * state between calls.
 */
#include "platform/text/text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/floattext/floattext.h"
#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

using platform::json::Json;

// Strings and keys go in raw, without quotes or escapes, so the result is for reading and can't be
// parsed back: ["a b"] and ["a", "b"] both give [a b].
void AppendValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "<nil>";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    // Kept apart from the signed case because values above the int64_t maximum, such as
    // 18446744073709551615, fit only the unsigned type.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      out += FormatFloat(v.get<double>());
      break;
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendValue(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendValue(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::binary:
      out += "[binary]";
      break;
  }
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space count as printable. Other
// spaces (U+00A0), controls, format characters, private-use and unassigned code points fall to the
// default, so the ICU data in use decides how a newly assigned character is quoted.
bool IsPrint(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FormatFloat(double value) {
  // NaN and the infinities are settled here, so only finite values reach the digit formatter.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return platform::floattext::Format(value, platform::floattext::kValueLayout);
}

std::string FormatInt(int64_t value) { return std::to_string(value); }

std::string FormatBool(bool value) { return value ? "true" : "false"; }

std::string FormatValue(const Json& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    int width = 0;
    UChar32 c = static_cast<UChar32>(platform::utf8::DecodeRune(s.substr(i), &width));
    size_t n = static_cast<size_t>(width);
    // The width tells a bad byte from a real U+FFFD in the text: the real one takes three bytes
    // and is copied as it stands, while a bad byte has width 1 and is written in hex, 0xFF as
    // \xff.
    if (c == static_cast<UChar32>(platform::utf8::kReplacementRune) && n == 1) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Two hex digits are enough here, as c is at most 0x7F. The named escapes above must be
        // tested first, or a tab would come out as \x09.
        if (c < ' ' || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else if (IsPrint(c)) {
          out.append(s.substr(i, n));
        } else if (c < 0x10000) {
          out += "\\u";
          // Takes four bits at a time from the top, so leading zeros stay: U+200B gives 2, 0, 0,
          // b. The branch below does the same with eight digits.
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        } else {
          out += "\\U";
          for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Reports the stored kind, not the value: a number held as number_unsigned is "uint" even when it
// would fit an int.
std::string TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "<nil>";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
      return "int";
    case Json::value_t::number_unsigned:
      return "uint";
    case Json::value_t::number_float:
      return "float64";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "[]any";
    case Json::value_t::object:
      return "map[string]any";
    case Json::value_t::binary:
      return "[]byte";
  }
  return "<nil>";
}

namespace {

// Folds only a, so b must already be lower case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// Why a text reads as no float.
enum class NoFloat { kSyntax, kRange };

// The float text reads, or why it reads none (into why).
std::optional<double> ParseFloatOrWhy(std::string_view text, FloatWords words, NoFloat& why) {
  // The sign is taken off here and applied at the end, because std::from_chars accepts no leading
  // plus. A second sign, as in "+-1", then fails the check on the first character.
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (words == FloatWords::kAccept) {
    if (EqualsIgnoreAsciiCase(s, "inf") || EqualsIgnoreAsciiCase(s, "infinity")) {
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    }
    // Equal sizes mean that no sign was removed, so "nan" is read but "-nan" goes on to be refused
    // as syntax.
    if (s.size() == text.size() && EqualsIgnoreAsciiCase(s, "nan")) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  auto invalid = [&why] {
    why = NoFloat::kSyntax;
    return std::nullopt;
  };
  // The first character after the sign starts the mantissa.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return invalid();
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return invalid();
    }
  }
  double value = 0;
  auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Must come before the range check: "1e400.5" stops at the second part and is a syntax error,
  // although the number read up to there is out of range. It also refuses "1e" and "1.2.3", which
  // are read only in part.
  if (end != s.data() + s.size()) return invalid();
  if (ec == std::errc::result_out_of_range) {
    // Only a magnitude beyond the largest float is out of range; a tiny one rounds toward zero
    // (or the nearest subnormal), as strtod gives it.
    const std::string copy(s);
    // std::from_chars reports too large and too small alike and leaves value untouched, so strtod
    // tells them apart: 1e400 gives infinity, 1e-400 gives 0. The copy supplies the terminating
    // null that strtod needs and a view lacks.
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) {
      why = NoFloat::kRange;
      return std::nullopt;
    }
  } else if (ec != std::errc()) {
    return invalid();
  }
  // Negating keeps the sign of zero, so "-1e-400" gives -0.0.
  return negative ? -value : value;
}

}  // namespace

double ParseFloat(std::string_view text, FloatWords words) {
  NoFloat why = NoFloat::kSyntax;
  // Tests whether a value is present, not what it is, so a parsed 0 is returned like any other
  // number.
  if (std::optional<double> value = ParseFloatOrWhy(text, words, why)) return *value;
  throw errors::Errorf("invalid number {}: {}", Quote(text),
                       why == NoFloat::kRange ? "value out of range" : "invalid syntax");
}

std::optional<double> TryParseFloat(std::string_view text, FloatWords words) {
  NoFloat why = NoFloat::kSyntax;
  return ParseFloatOrWhy(text, words, why);
}

std::string ToLower(std::string_view text) {
  bool ascii = true;
  // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass as
  // ASCII.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The result can differ from the input in byte length: U+0130 takes two bytes and lower-cases to
  // the one-byte "i".
  std::u32string runes = utf8::DecodeRunes(text);
  for (char32_t& r : runes) r = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
  return utf8::EncodeRunes(runes);
}

}  // namespace platform::text
