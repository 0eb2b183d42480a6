/*
 * Builds and reads the colon-separated texts for record references, edges and duplicate keys, and
 * checks IDs, references and record data given from outside. References with a version go through
 * ParseRecordID, which leaves the number to ParseVersion. The edge and duplicate key readers cut
 * their text with SplitN first, then join an ID with its version again and pass the pair through
 * Normalised, so that version 0 is dropped the same way everywhere. NewEdgeWithVersions inserts
 * IDs and rule as given: they must hold no colon, or the fields shift when read back. No state is
 * kept between calls, and refused text ends in a thrown Error.
 */
#include "plugin-api/record_id.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace plugin_api {
namespace {

using platform::errors::Errorf;
using platform::text::Quote;

// Splits at colons into at most n parts; the last part keeps any further colons.
std::vector<std::string_view> SplitN(std::string_view s, size_t n) {
  // The parts are views into the caller's text, which must outlive them. Empty text gives one
  // empty part, so the result is never empty.
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  parts.push_back(s);
  return parts;
}

// A signed decimal integer: an optional sign and at least one digit, fitting 64 bits.
std::optional<int64_t> ParseVersion(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus, and no minus either for an
  // unsigned type.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Digits must reach the end of the text: "1x" and "1:2" stop early and are refused, and ec
  // reports a number too large for 64 unsigned bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive, so a magnitude of exactly 2^63
    // passes here. Negating while still unsigned avoids signed overflow and yields INT64_MIN for
    // it.
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// One spelling for equal references: "b:0" becomes "b" and "b:007" becomes "b:7". A malformed
// version throws.
std::string Normalised(std::string_view reference) {
  RecordRef ref = ParseRecordID(reference);
  return NewRecordID(ref.ID, ref.Version);
}

}  // namespace

std::string NewRecordID(std::string_view id, int64_t version) {
  if (version == 0) return std::string(id);
  return NewRecordIDWithVersion(id, version);
}

std::string NewRecordIDWithVersion(std::string_view id, int64_t version) {
  return fmt::format("{}:{}", id, version);
}

RecordRef ParseRecordID(std::string_view reference) {
  size_t colon = reference.find(':');
  if (colon == std::string_view::npos) return RecordRef{std::string(reference), 0};
  std::string_view version = reference.substr(colon + 1);
  std::optional<int64_t> parsed = ParseVersion(version);
  if (!parsed) {
    throw Errorf("invalid record reference {}: version {} is not a whole number", Quote(reference),
                 Quote(version));
  }
  return RecordRef{std::string(reference.substr(0, colon)), *parsed};
}

OptionalVersionRef ParseRecordIDWithOptionalVersion(std::string_view reference) {
  // The colon is looked for first because ParseRecordID answers 0 for both "a" and "a:0", which
  // must stay distinct here.
  if (reference.find(':') == std::string_view::npos) {
    return OptionalVersionRef{std::string(reference), std::nullopt};
  }
  RecordRef ref = ParseRecordID(reference);
  return OptionalVersionRef{std::move(ref.ID), ref.Version};
}

void ValidateRecordID(std::string_view id) {
  if (id.find(':') != std::string_view::npos) {
    throw Errorf("invalid record ID {}: it must not contain a colon", Quote(id));
  }
  if (id.find('\0') != std::string_view::npos) {
    throw Errorf("invalid record ID {}: it must not contain a NUL byte", Quote(id));
  }
}

namespace {

// The path of the first text at or below value that holds a NUL byte ("" for value itself), or
// nullopt when none does.
std::optional<std::string> NulPath(const platform::json::Json& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().find('\0') == std::string::npos) return std::nullopt;
    return std::string();
  }
  // Builds the path from the inside out as the recursion returns: the text itself gives "", its
  // member "city", the object around it "address.city". An empty rest adds no dot.
  auto below = [](const std::string& head, const std::optional<std::string>& rest) {
    return rest->empty() ? head : head + "." + *rest;
  };
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (std::optional<std::string> path = NulPath(member)) return below(key, path);
    }
  } else if (value.is_array()) {
    size_t i = 0;
    for (const auto& element : value) {
      if (std::optional<std::string> path = NulPath(element)) {
        return below(std::to_string(i), path);
      }
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

void ValidateRecordText(std::string_view id, const platform::json::Json& data) {
  if (std::optional<std::string> path = NulPath(data)) {
    throw Errorf("invalid record {}: {} must not contain a NUL byte", Quote(id),
                 path->empty() ? "its data" : *path);
  }
}

void ValidateRecordReference(std::string_view reference) {
  // This comes before parsing because ParseRecordID would accept a NUL byte in the ID part.
  if (reference.find('\0') != std::string_view::npos) {
    throw Errorf("invalid record reference {}: it must not contain a NUL byte", Quote(reference));
  }
  // Called only for its Error; the parsed parts are dropped.
  ParseRecordID(reference);
}

std::string NewEdge(std::string_view a, std::string_view b, std::string_view rule, uint8_t score) {
  RecordRef ra = ParseRecordID(a);
  RecordRef rb = ParseRecordID(b);
  return NewEdgeWithVersions(ra.ID, ra.Version, rb.ID, rb.Version, rule, score);
}

std::string NewEdgeWithVersions(std::string_view id_a, int64_t version_a, std::string_view id_b,
                                int64_t version_b, std::string_view rule, uint8_t score) {
  return fmt::format("{}:{}:{}:{}:{}:{}", id_a, version_a, id_b, version_b, rule, score);
}

EdgeParts ParseEdge(std::string_view edge) {
  // With a limit of six, surplus fields stay in the score: "a:0:b:0:R:90:7" has the score text
  // "90:7", which reads as 0.
  std::vector<std::string_view> parts = SplitN(edge, 6);
  EdgeParts out;
  switch (parts.size()) {
    // References in this form carry no version, since each colon would add a field: "a:1:b:R" has
    // four fields and is refused.
    case 3:
      out.A = Normalised(parts[0]);
      out.B = Normalised(parts[1]);
      out.Rule = std::string(parts[2]);
      out.Score = 100;
      return out;
    case 5:
    case 6: {
      out.A = Normalised(fmt::format("{}:{}", parts[0], parts[1]));
      out.B = Normalised(fmt::format("{}:{}", parts[2], parts[3]));
      out.Rule = std::string(parts[4]);
      out.Score = 100;
      if (parts.size() == 6) {
        std::string_view s = parts[5];
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // An unsigned from_chars takes no sign, so "+5" and "-1" fail, while "300" parses and then
        // fails the bound. Unlike a bad version, a bad score does not throw.
        bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() && value <= 255;
        out.Score = ok ? static_cast<uint8_t>(value) : 0;
      }
      return out;
    }
    default:
      throw Errorf("invalid edge {}: expected 3, 5 or 6 fields separated by colons", Quote(edge));
  }
}

std::string NewDuplicateKey(std::string_view reference, std::string_view group) {
  RecordRef ref = ParseRecordID(reference);
  return fmt::format("{}:{}:{}", group, ref.ID, ref.Version);
}

DuplicateKeyParts ParseDuplicateKey(std::string_view key) {
  std::vector<std::string_view> parts = SplitN(key, 3);
  switch (parts.size()) {
    case 1:
      return DuplicateKeyParts{std::string(key), ""};
    // Two fields are group and ID, so the plain reference "b:3" would read as ID "3" in group "b".
    case 2:
      return DuplicateKeyParts{std::string(parts[1]), std::string(parts[0])};
    // SplitN gives at most three parts, so this is the full form. Further colons stay in the
    // version, which then fails to parse.
    default:
      return DuplicateKeyParts{Normalised(fmt::format("{}:{}", parts[1], parts[2])),
                               std::string(parts[0])};
  }
}

}  // namespace plugin_api
