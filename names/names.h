// Name lists carried inside the program: a nickname list that maps short forms of first names to
// one full form and a list of the further full names of short forms that stand for several names
// ("canonical" presets), and frequency lists of common US city, first and last names
// ("common" presets). Presets are found by path, "presets/canonical/<NAME>.txt" and
// "presets/common/<NAME>.csv"; presets/README.md tells where their data comes from.
//
// Every load parses its text anew and returns an independent value; the values are read-only
// afterwards and may be shared by any number of threads. Loads throw platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace names {

// Alternative forms mapped to their canonical form; exact and case-sensitive.
class Canonical {
 public:
  Canonical() = default;
  explicit Canonical(const std::unordered_map<std::string, std::string>& values)
      : values_(values.begin(), values.end()) {}

  // The canonical form when name is a known alternative, else name unchanged.
  std::string Of(std::string_view name) const;

 private:
  // Lets Of look up a string_view without building a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Alternative -> canonical form.
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> values_;
};

// Names mapped to further full names, each an ordinary first name whose canonical form the name
// shares beside its own ("chris": christina, christopher, ...); exact and case-sensitive.
class FullForms {
 public:
  FullForms() = default;
  explicit FullForms(const std::unordered_map<std::string, std::vector<std::string>>& values)
      : values_(values.begin(), values.end()) {}

  // The full names listed for name, in list order; empty when none.
  std::span<const std::string> Of(std::string_view name) const;
  bool Empty() const { return values_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Name -> its full names, none repeated.
  std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> values_;
};

// Names with their relative frequencies, in list order (most frequent first in the presets).
class Common {
 public:
  Common() = default;
  Common(std::vector<std::string> names, std::vector<float> freqs)
      : names_(std::move(names)), freqs_(std::move(freqs)) {}

  // The first n names; all of them when n is at least their number, none when n <= 0.
  std::vector<std::string> Top(int64_t n) const;

  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<float>& Freqs() const { return freqs_; }

 private:
  std::vector<std::string> names_;  // Parallel to freqs_.
  std::vector<float> freqs_;
};

// Reads lines "canonical,alternative,..." (a carriage return before the line feed is dropped;
// fields are taken verbatim). A later line overrides an earlier one for the same alternative.
// Throws "invalid number of entries: {} (line: {})" for a line without a comma (an empty line
// included), and for a line longer than 64 KiB or a failing stream.
Canonical NewCanonical(std::istream& reader);

// Reads lines "name,full name,..." as NewCanonical reads its lines, with the same errors; a name
// listed on several lines keeps the full names of all of them in reading order, each once.
FullForms NewFullForms(std::istream& reader);

// Reads CSV records "name,frequency" (no header; blank lines skipped). Throws
// "invalid number of columns: {}" when the first record has other than two fields, the CSV
// reader's error for a syntax error or a record whose field count differs from the first one's,
// and the number reader's error for a frequency that is not a 32-bit float.
Common NewCommon(std::istream& reader);

// Loads "presets/canonical/<preset>.txt" (the path cleaned as a file path first). An unknown
// preset throws "open <path>: file does not exist".
Canonical NewCanonicalPreset(std::string_view preset);
// Loads "presets/canonical/<preset>.txt" as a list of full names.
FullForms NewFullFormsPreset(std::string_view preset);
// Loads "presets/common/<preset>.csv" the same way.
Common NewCommonPreset(std::string_view preset);

}  // namespace names
