/*
 * Prints a JSON value in the notation JavaScript users expect, for use in messages. One recursive
 * function does the work, passing down a depth that starts at 1 and decides when a nested
 * container is replaced by a placeholder. Scalars are printed in full at any depth, while lists
 * are also cut by length.
 */
#include "platform/graphql/language/inspect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/graphql/language/printer.h"
#include "platform/json/json.h"

namespace platform::graphql::language {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMaxListItems = 10;
// Deepest level whose contents are shown, the top being 1: {"a":{"b":{"c":1}}} prints as { a: { b:
// [Object] } }.
constexpr int kMaxDepth = 2;

std::string Number(double d) {
  if (d == 0) return "0";  // JavaScript prints -0 as 0
  return platform::json::FormatFloat(d);
}

// A JavaScript array index: the canonical digits of an integer below 2^32 - 1.
bool IsIndex(const std::string& key, uint64_t* value) {
  // Ten digits are enough for the bound and cannot overflow v. "0" is an index, "01" is not.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  // 4294967294 is the largest index; "4294967295" is an ordinary name. The caller reads value only
  // when the result is true.
  return v < 4294967295ULL;
}

// Recursion stops kMaxDepth levels below the top, whatever the depth of the value.
std::string Format(const ordered_json& v, int depth) {
  switch (v.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      return "null";
    case ordered_json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case ordered_json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // Below 2^53 in magnitude a double holds every integer exactly. Beyond it the value is
      // rounded as JavaScript would: 9007199254740993 becomes 9007199254740992.
      if (i > -(int64_t{1} << 53) && i < (int64_t{1} << 53)) return std::to_string(i);
      return Number(static_cast<double>(i));
    }
    case ordered_json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u < (uint64_t{1} << 53)) return std::to_string(u);
      return Number(static_cast<double>(u));
    }
    case ordered_json::value_t::number_float:
      return Number(v.get<double>());
    case ordered_json::value_t::string:
      return PrintString(v.get_ref<const std::string&>(), QuoteStyle::kJavaScript);
    case ordered_json::value_t::binary:
      return "[Object]";
    case ordered_json::value_t::array: {
      // Tested before the depth, so an empty list prints as "[]" even where a filled one would be
      // "[Array]".
      if (v.empty()) return "[]";
      if (depth > kMaxDepth) return "[Array]";
      std::string out = "[";
      std::size_t shown = std::min(kMaxListItems, v.size());
      for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += Format(v[i], depth + 1);
      }
      // Eleven items give ten and "... 1 more item", twelve give "... 2 more items".
      std::size_t rest = v.size() - shown;
      if (rest == 1) out += ", ... 1 more item";
      if (rest > 1) out += fmt::format(", ... {} more items", rest);
      return out + "]";
    }
    case ordered_json::value_t::object: {
      if (v.empty()) return "{}";
      if (depth > kMaxDepth) return "[Object]";
      using Member = std::pair<const std::string*, const ordered_json*>;
      std::vector<std::pair<uint64_t, Member>> indices;
      std::vector<Member> members;
      for (auto it = v.begin(); it != v.end(); ++it) {
        uint64_t index = 0;
        Member m{&it.key(), &it.value()};
        if (IsIndex(it.key(), &index)) {
          indices.emplace_back(index, m);
        } else {
          members.push_back(m);
        }
      }
      // Indices have one spelling each, so distinct keys never tie and an unstable sort will do.
      // Keys "b", "10", "2" come out as 2, 10, b.
      std::sort(indices.begin(), indices.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<Member> ordered;
      for (const auto& i : indices) ordered.push_back(i.second);
      ordered.insert(ordered.end(), members.begin(), members.end());
      std::string out = "{ ";
      for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i) out += ", ";
        // Names are printed bare, without quotes or escapes.
        out += *ordered[i].first + ": " + Format(*ordered[i].second, depth + 1);
      }
      return out + " }";
    }
  }
  return "null";
}

}  // namespace

std::string Inspect(const ordered_json& value) { return Format(value, 1); }

}  // namespace platform::graphql::language
