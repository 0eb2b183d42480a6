// JSON reading and writing on nlohmann/json.
//
// Json objects are std::map, so keys are always in byte order; integers (signed/unsigned) and
// floats are kept apart. Write() produces the system's compact form: floats in their shortest
// round-trip digits (whole floats without ".0", exponent form only below 1e-6 or from 1e21),
// invalid UTF-8 replaced by U+FFFD, and optionally HTML-safe escapes. Reading errors are
// platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace platform::json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that every reader and writer of stored data and
// requests accepts (Parse, ParseFirst, Write, Writer::Value, PullReader); deeper input fails with
// "exceeded max depth". The values are copied, compared and written by code that recurses once per
// level, so the bound keeps them well inside the smallest thread stack (1 MB holds this depth
// under AddressSanitizer).
inline constexpr size_t kMaxDepth = 1000;

struct ParseOptions {
  // Every number becomes a 64-bit float, as the rule configuration's reader wants.
  bool numbers_as_float = false;
  // Nesting of arrays and objects beyond this fails with "exceeded max depth" (at most kMaxDepth).
  size_t max_depth = kMaxDepth;
  // Values (scalars, arrays and objects; member names not counted) the text may hold; the value
  // past the bound fails the parse with "the JSON text holds more than N values" before it is
  // built. 0: no bound.
  size_t max_values = 0;
  // Called before the first value is built and again before each further kValuesPerGrant values,
  // with the number of values the parse may then hold (the next multiple of kValuesPerGrant, at
  // most max_values): where the caller charges the values against a bound of its own. It may
  // throw to stop the parse (its exception passes through unchanged).
  std::function<void(size_t values)> on_values;
};

// How many values are read between two calls of ParseOptions::on_values.
inline constexpr size_t kValuesPerGrant = 1024;

// Parses a text that holds exactly one JSON value (surrounding white space allowed).
Json Parse(std::string_view text, const ParseOptions& options = {});
// Parse with objects keeping their members in the text's order (duplicate names: the last wins).
nlohmann::ordered_json ParseOrdered(std::string_view text, const ParseOptions& options = {});
// Reads the first JSON value of the stream and leaves what follows it unread.
Json ParseFirst(std::istream& in, const ParseOptions& options = {});
// Reads the first JSON value of text; *consumed (when given) receives the bytes it used.
Json ParseFirst(std::string_view text, size_t* consumed = nullptr,
                const ParseOptions& options = {});

// ASCII case-insensitive comparison with Unicode simple folding of K and S, as member matching of
// struct decoding expects ("Id" matches "id").
bool EqualFold(std::string_view a, std::string_view b);
// The member of an object by name: an exact match wins, otherwise the first member whose name
// matches regardless of letter case. nullptr when absent or when object is no object.
const Json* FindMember(const Json& object, std::string_view name);

struct WriteOptions {
  // Escape <, >, & and the separators U+2028, U+2029 as \u003c, \u003e, \u0026, \u2028, \u2029.
  bool escape_html = true;
};

// Compact JSON text of value.
std::string Write(const Json& value, const WriteOptions& options = {});
// The JSON text of a float; throws for NaN and the infinities, which JSON cannot hold.
std::string FormatFloat(double value);
// Appends the quoted, escaped JSON form of a string.
void AppendQuoted(std::string& out, std::string_view s, const WriteOptions& options = {});

// Token-level writer for fixed member orders. The caller is responsible for well-formedness;
// commas are inserted automatically.
class Writer {
 public:
  explicit Writer(WriteOptions options = {}) : options_(options) {}
  // Writes into buffer, whose content is dropped and whose capacity is kept: a writer of many
  // texts of similar length allocates once when it is handed the buffer of the last one (Take).
  explicit Writer(std::string buffer, WriteOptions options = {})
      : options_(options), out_(std::move(buffer)) {
    out_.clear();
  }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view value);
  Writer& Int(int64_t value);
  Writer& Uint(uint64_t value);
  Writer& Float(double value);
  Writer& Bool(bool value);
  Writer& Null();
  // Any JSON value, written as Write() would.
  Writer& Value(const Json& value);
  // Pre-encoded JSON text, inserted verbatim.
  Writer& Raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();

  WriteOptions options_;
  std::string out_;
  bool need_comma_ = false;  // a value was written at the current level
  bool after_key_ = false;   // the next value completes a member
};

}  // namespace platform::json
