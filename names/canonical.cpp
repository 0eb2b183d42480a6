/*
 * Loads two lookup tables from comma-separated lines and answers queries on them. Both loaders
 * share ReadLines but use a line in opposite directions: NewCanonical maps every later field to
 * the first, NewFullForms maps the first field to the later ones.
 */
#include <algorithm>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "names/names.h"
#include "platform/errors/errors.h"

namespace names {
namespace {

constexpr size_t kMaxLineBytes = 64 * 1024;

// Calls on_line with the comma-separated fields of every line (at least two each).
template <typename OnLine>
void ReadLines(std::istream& reader, const OnLine& on_line) {
  std::string line;
  while (std::getline(reader, line)) {
    if (line.size() > kMaxLineBytes) {
      throw platform::errors::Errorf("could not read canonical list: line longer than {} bytes",
                                     kMaxLineBytes);
    }
    // Drops the carriage return of a CRLF line end, which would otherwise stay in the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    for (size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
      // The fields are views into line and die with the next read, so callbacks must copy what
      // they keep.
      fields.push_back(rest.substr(0, comma));
      rest.remove_prefix(comma + 1);
    }
    fields.push_back(rest);
    // A blank line yields one empty field and so fails here too.
    if (fields.size() < 2) {
      throw platform::errors::Errorf("invalid number of entries: {} (line: {})", fields.size(),
                                     line);
    }
    on_line(fields);
  }
  // Reaching the end of the input also stops the loop, but it does not set the bad bit.
  if (reader.bad()) throw platform::errors::Error("could not read canonical list: read error");
}

}  // namespace

std::string Canonical::Of(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string(name) : it->second;
}

Canonical NewCanonical(std::istream& reader) {
  std::unordered_map<std::string, std::string> values;
  ReadLines(reader, [&](const std::vector<std::string_view>& fields) {
    for (size_t i = 1; i < fields.size(); ++i) {
      // The line "robert,bob,rob" maps bob and rob to robert. If a name appears again, the later
      // line wins.
      values.insert_or_assign(std::string(fields[i]), std::string(fields[0]));
    }
  });
  return Canonical(values);
}

// The span points into this object's table and must not outlive it; an unknown name gives an empty
// span.
std::span<const std::string> FullForms::Of(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return {};
  return it->second;
}

FullForms NewFullForms(std::istream& reader) {
  std::unordered_map<std::string, std::vector<std::string>> values;
  ReadLines(reader, [&](const std::vector<std::string_view>& fields) {
    // Lines with the same first field add to one list, in reading order and without duplicates.
    std::vector<std::string>& full = values[std::string(fields[0])];
    for (size_t i = 1; i < fields.size(); ++i) {
      if (std::find(full.begin(), full.end(), fields[i]) == full.end()) {
        full.emplace_back(fields[i]);
      }
    }
  });
  return FullForms(values);
}

}  // namespace names
