/*
 * Turns a pin and its attributes into a resolver, stores the pin's value in a Values map and reads
 * it back as text, number, instant or string map. Resolve has to fill the map first, since the
 * accessors look only there and never call the pin. Find treats a missing entry and a stored null
 * alike, and Value and ValueAsString build on it. String goes through Value, and Time, Date and
 * the text case of Float go through String, so they share its type check and its absence error.
 */
#include "ozt/resolver/resolver.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::resolver {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;
using platform::text::TypeName;

// True when text consists of Unicode white space only (the empty text too): the ASCII spaces,
// U+0085, U+00A0 and the space separators, line and paragraph separators of the other planes.
bool IsBlank(std::string_view text) {
  // Decodes UTF-8 by hand, and malformed or cut-off text counts as not blank. Example: the bytes
  // C2 A0 give (0x02 << 6) | 0x20 = 0xA0, a no-break space.
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    // Every other white-space character is two or three bytes long in UTF-8.
    uint32_t cp = 0;
    size_t n = 0;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      return false;
    }
    // Has to come before the loop, which reads up to n - 1 bytes past the lead byte.
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += n;
  }
  return true;
}

// Compares ASCII ranges directly, so the result does not depend on the locale and every byte of a
// multi-byte character is refused.
bool IsPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One or more segments of [a-zA-Z0-9_] joined by single points, no segment of digits only.
bool ValidTargetFieldPath(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Covers the empty path, a leading point, a doubled point and a trailing one: for "a." the
    // second round starts at the end of the text and finds an empty segment.
    if (segment.empty()) return false;
    bool digits_only = true;
    for (char c : segment) {
      if (!IsPathChar(c)) return false;
      if (c < '0' || c > '9') digits_only = false;
    }
    // "person.1" fails here, while "person.a1" passes because one character other than a digit is
    // enough.
    if (digits_only) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A null, string or number as text for StringMap; nullopt for any other kind.
std::optional<std::string> MapText(const Json& value) {
  // Null becomes empty text rather than nullopt, so StringMap handles it as an empty key or value,
  // not as a wrong type.
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return platform::text::FormatValue(value);
  return std::nullopt;
}

}  // namespace

Resolver::Resolver(std::string id, pin::Pin input_pin, std::string target_field_path)
    : id_(std::move(id)),
      input_pin_(std::move(input_pin)),
      target_field_path_(std::move(target_field_path)) {}

Resolver NewResolver(std::string id, pin::Pin input_pin, const config::Attributes& attributes) {
  std::string path = attributes.StringWithDefault("targetFieldPath", "");
  // Has to precede the validation: a path of spaces means no path, but ValidTargetFieldPath would
  // refuse it.
  if (IsBlank(path)) path.clear();
  if (!path.empty() && !ValidTargetFieldPath(path)) {
    throw Errorf("invalid target field path: {}", path);
  }
  return Resolver(std::move(id), std::move(input_pin), std::move(path));
}

void Resolver::Resolve(const Context& ctx, const Json& data, Values& values) const {
  // Replaces an earlier value under the same ID. A null is stored as well, and Find later reports
  // it as absent.
  values[id_] = input_pin_(ctx, data);
}

std::string AbsentMessage() {
  return fmt::format("resolver value is required, but was {}", TypeName(Json()));
}

const Json* Resolver::Find(const Values& values) const {
  auto it = values.find(id_);
  if (it == values.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

Json Resolver::Value(const Values& values, bool must_exist) const {
  const Json* value = Find(values);
  if (value != nullptr) return *value;
  if (must_exist) throw Error(AbsentMessage());
  return Json();
}

std::string Resolver::String(const Values& values, bool must_exist) const {
  Json value = Value(values, must_exist);
  // Reached with null only when must_exist is false, because Value has thrown otherwise. A stored
  // empty string also yields "", so callers cannot tell the two apart here.
  if (value.is_null()) return "";
  if (!value.is_string()) {
    throw Errorf("resolver value must be a string, but was {}", TypeName(value));
  }
  return value.get<std::string>();
}

std::string Resolver::ValueAsString(const Values& values, bool must_exist) const {
  const Json* value = Find(values);
  if (value == nullptr) {
    if (must_exist) throw Error(AbsentMessage());
    return "";
  }
  // Accepts every kind of value, unlike String, and formats arrays and objects too.
  return platform::text::FormatValue(*value);
}

std::optional<double> Resolver::Float(const Values& values, bool must_exist) const {
  auto it = values.find(id_);
  // Only floating-point numbers are taken directly. An integer such as 3 falls through to String,
  // which throws because it is not a string.
  if (it != values.end() && it->second.is_number_float()) return it->second.get<double>();
  // Only absence gives nullopt. An empty text goes on to ParseFloat and throws even when
  // must_exist is false, unlike in Time and Date.
  if ((it == values.end() || it->second.is_null()) && !must_exist) return std::nullopt;
  return platform::text::ParseFloat(String(values, must_exist));
}

std::optional<Instant> Resolver::Time(const Values& values, bool must_exist) const {
  std::string text = String(values, must_exist);
  // Absent, null and empty text all give nullopt when optional. A required but empty text passes
  // String and is left for ParseTime to judge.
  if (text.empty() && !must_exist) return std::nullopt;
  return ParseTime(text);
}

std::optional<Instant> Resolver::Date(const Values& values, bool must_exist) const {
  std::string text = String(values, must_exist);
  if (text.empty() && !must_exist) return std::nullopt;
  return ParseDate(text);
}

std::optional<std::map<std::string, std::string>> Resolver::StringMap(const Values& values,
                                                                      bool must_exist) const {
  // With must_exist, every unusable entry throws; without it, such entries are dropped and the
  // rest are kept.
  Json value = Value(values, must_exist);
  if (value.is_null()) return std::nullopt;
  std::map<std::string, std::string> result;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::optional<std::string> text = MapText(member);
      if (!text) {
        if (must_exist) {
          throw Errorf("resolver value has invalid type for key {}, expected string, but was {}",
                       key, TypeName(member));
        }
        // Gives text a value, since it is dereferenced below; being empty, it makes the entry drop
        // out.
        text = std::string();
      }
      if (!key.empty() && !text->empty()) {
        result[key] = std::move(*text);
      } else if (must_exist) {
        throw Errorf("resolver key or value is empty (key: {}, value: {})", key, *text);
      }
    }
  } else if (value.is_array()) {
    // An array is read as a list of [key, value] pairs, so [["k", 2.0]] gives k -> "2".
    for (size_t i = 0; i < value.size(); ++i) {
      const Json& element = value[i];
      if (!element.is_array()) {
        if (!must_exist) continue;
        throw Errorf("resolver value has invalid type for index {}, expected array, but was {}", i,
                     TypeName(element));
      }
      if (element.size() != 2) {
        if (!must_exist) continue;
        throw Errorf(
            "resolver value has invalid size for index {}, expected exactly 2 entries, but had {}",
            i, element.size());
      }
      std::optional<std::string> key = MapText(element[0]);
      if (!key) {
        if (!must_exist) continue;
        throw Errorf(
            "resolver value has invalid type for the key of index {}, expected string, but was {}",
            i, TypeName(element[0]));
      }
      std::optional<std::string> text = MapText(element[1]);
      if (!text) {
        if (!must_exist) continue;
        throw Errorf(
            "resolver value has invalid type for the value of index {}, expected string, but was "
            "{}",
            i, TypeName(element[1]));
      }
      if (key->empty() || text->empty()) {
        if (!must_exist) continue;
        throw Errorf("resolver key or value is empty (key: {}, value: {})", *key, *text);
      }
      // When a key occurs twice, the later pair wins.
      result[*key] = std::move(*text);
    }
  } else {
    // Thrown whatever must_exist says, because the flag excuses absence and bad entries but not a
    // value of the wrong kind.
    throw Errorf("resolver value must be a map or an array, but was {}", TypeName(value));
  }
  // Also reached when every entry was dropped, so a returned map has at least one entry.
  if (result.empty()) {
    if (must_exist) throw Error("resolver value must contains entries in the map");
    return std::nullopt;
  }
  return result;
}

}  // namespace ozt::resolver
