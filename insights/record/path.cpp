/*
 * Finds the values that a dotted path leads to inside a record's JSON data. SplitPath cuts the
 * path into parts and Walk follows them through objects and lists. Visit lets "*" fan out over a
 * list and may report many values per record or none, while Extract takes "*" as an ordinary part
 * and gets exactly one. The typed variants pass each value found through a Validate function,
 * whose errors end the whole visit.
 */
#include <charconv>
#include <cstdint>
#include <span>

#include "insights/record/record.h"

namespace insights::record {

namespace {

// One null for the whole program, so that a reference to "nothing there" stays valid after the
// call.
const Json& Null() {
  static const Json kNull;
  return kNull;
}

// The parts are views into path, which must outlive them. Empty parts are kept: "a..b" gives "a",
// "" and "b", and an empty path gives one empty part, which names the member "" and not the whole
// record.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t dot = path.find('.');
    parts.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

// The element a list part names, or null when the part is no index in range.
const Json& Element(const Json& list, std::string_view part) {
  // std::from_chars takes no plus sign, so one is removed here: "+1" names element 1.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  int64_t index = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
  // The whole part must be the number: "1x" stops early, and a number too big for 64 bits sets ec.
  // Both give null.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return Null();
  if (index < 0 || static_cast<uint64_t>(index) >= list.size()) return Null();
  return list[static_cast<size_t>(index)];
}

// The member a part names in an object, or null.
const Json& Member(const Json& object, std::string_view part) {
  auto it = object.find(part);
  return it == object.end() ? Null() : *it;
}

// Follows the parts from current; calls reached with every value the path leads to. Only a
// wildcard that meets a list recurses, so the depth is bounded by the data's nesting, not by the
// path's length.
template <typename Fn>
void Walk(const Json* current, std::span<const std::string_view> parts, bool wildcard,
          const Fn& reached) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (current->is_object()) {
      // A missing member becomes null, and if parts remain the next round ends the walk with null.
      current = &Member(*current, part);
    } else if (current->is_array()) {
      // On an object "*" is an ordinary member name. An empty list calls reached not even once.
      if (wildcard && part == "*") {
        // Each element gets the rest of the path: "v.*.n" on [{"n":"x"},{"n":"y"}] reaches "x",
        // then "y".
        for (const Json& element : *current) Walk(&element, parts.subspan(i + 1), true, reached);
        return;
      }
      current = &Element(*current, part);
    } else {
      // A plain value or null with parts still to follow has nothing below it.
      return reached(Null());
    }
  }
  reached(*current);
}

}  // namespace

void Visit(const std::vector<Record>& records, std::string_view path, const Visitor& visitor) {
  const std::vector<std::string_view> parts = SplitPath(path);
  for (const Record& r : records) {
    Walk(&r.Data, parts, true, [&](const Json& value) { visitor(value, r); });
  }
}

const Json& Extract(const Record& record, std::string_view path) {
  const std::vector<std::string_view> parts = SplitPath(path);
  // With wildcard off, Walk calls reached once. The pointer then leads into the record's data or
  // to the shared null, so the result must not outlive the record.
  const Json* found = &Null();
  Walk(&record.Data, parts, false, [&](const Json& value) { found = &value; });
  return *found;
}

void VisitNumber(const std::vector<Record>& records, std::string_view path,
                 const NumberVisitor& visitor) {
  // The path goes along for the error message only; the value has already been found.
  Visit(records, path,
        [&](const Json& value, const Record& r) { visitor(ValidateNumber(value, path), r); });
}

void VisitString(const std::vector<Record>& records, std::string_view path, bool case_sensitive,
                 const StringVisitor& visitor) {
  Visit(records, path, [&](const Json& value, const Record& r) {
    visitor(ValidateString(value, case_sensitive), r);
  });
}

void VisitTime(const std::vector<Record>& records, std::string_view path,
               const TimeVisitor& visitor) {
  Visit(records, path,
        [&](const Json& value, const Record& r) { visitor(ValidateTime(value), r); });
}

void VisitArray(const std::vector<Record>& records, std::string_view path,
                const ArrayVisitor& visitor) {
  // A null reaches the visitor as an empty array, so the visitor is still called.
  Visit(records, path,
        [&](const Json& value, const Record& r) { visitor(ValidateArray(value, path), r); });
}

std::optional<double> ExtractNumber(const Record& record, std::string_view path) {
  return ValidateNumber(Extract(record, path), path);
}

std::optional<std::string> ExtractString(const Record& record, std::string_view path,
                                         bool case_sensitive) {
  return ValidateString(Extract(record, path), case_sensitive);
}

std::optional<TimePoint> ExtractTime(const Record& record, std::string_view path) {
  return ValidateTime(Extract(record, path));
}

}  // namespace insights::record
