// The string formats that carry record identity inside the core.
//
// Record reference: a record ID alone (version 0) or the ID, one colon and a decimal version.
// Record IDs hold no colon and no NUL byte; outside input is checked with ValidateRecordID or
// ValidateRecordReference before it goes further, so the parsers below only meet well-formed
// text from inside the system. They still refuse malformed text with an Error, never a crash.
//
// Edge string: "idA:versionA:idB:versionB:rule:score" (versions always written, score 0..255);
// readers also take "refA:refB:rule" and "idA:versionA:idB:versionB:rule", both with score 100.
//
// Duplicate key: "group:id:version"; readers also take "group:id" and a bare "id" (empty group).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json.h"

namespace plugin_api {

// The bare ID when version is 0, otherwise "id:version".
std::string NewRecordID(std::string_view id, int64_t version);
// Always "id:version", 0 included.
std::string NewRecordIDWithVersion(std::string_view id, int64_t version);

struct RecordRef {
  std::string ID;
  int64_t Version = 0;
  bool operator==(const RecordRef&) const = default;
};

// Splits at the first colon; no colon means version 0. The rest must be a signed decimal integer
// that fits 64 bits, else an Error "invalid record reference ...".
RecordRef ParseRecordID(std::string_view reference);

struct OptionalVersionRef {
  std::string ID;
  std::optional<int64_t> Version;  // absent without a colon; "a:0" gives a present 0
  bool operator==(const OptionalVersionRef&) const = default;
};
OptionalVersionRef ParseRecordIDWithOptionalVersion(std::string_view reference);

// Checks a record ID given from outside: no colon (the reference format relies on it) and no NUL
// byte. Throws an Error naming the ID.
void ValidateRecordID(std::string_view id);
// Checks the data of a record given from outside: no text value in it (nested ones too) may hold a
// NUL byte, which the persistent store's keys cannot carry and no person's
// data needs. Throws an Error naming the record and the member's path ("address.city").
void ValidateRecordText(std::string_view id, const platform::json::Json& data);
// Checks a record reference given from outside: its ID part as ValidateRecordID, its version part
// (when there is a colon) a whole number. Throws an Error naming the reference.
void ValidateRecordReference(std::string_view reference);

// Edge strings.
std::string NewEdge(std::string_view a, std::string_view b, std::string_view rule, uint8_t score);
std::string NewEdgeWithVersions(std::string_view id_a, int64_t version_a, std::string_view id_b,
                                int64_t version_b, std::string_view rule, uint8_t score);

struct EdgeParts {
  std::string A;  // first record reference, as NewRecordID gives it (version 0 dropped)
  std::string B;  // second record reference, likewise
  std::string Rule;
  uint8_t Score = 0;
  bool operator==(const EdgeParts&) const = default;
};
// Reads the six-, five- and three-field forms. In the six-field form a score that is not an
// unsigned decimal number up to 255 reads as 0. Any other number of fields is an Error.
EdgeParts ParseEdge(std::string_view edge);

// Duplicate keys: "group:id:version" from the original's reference and the group.
std::string NewDuplicateKey(std::string_view reference, std::string_view group);

struct DuplicateKeyParts {
  std::string Reference;  // as NewRecordID gives it
  std::string Group;
  bool operator==(const DuplicateKeyParts&) const = default;
};
DuplicateKeyParts ParseDuplicateKey(std::string_view key);

}  // namespace plugin_api
