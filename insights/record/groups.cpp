#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "insights/record/stats.h"
#include "platform/errors/errors.h"

namespace insights::record {

namespace errors = platform::errors;

namespace {

constexpr size_t kNoRecord = static_cast<size_t>(-1);

// The parts of combination keys: "n" for null, "s", the length, ":" and the text for a value.
// Every part says where it ends, so no text can make two different combinations one key.
void AppendPart(std::string& key, const std::optional<std::string>& text) {
  if (!text) {
    key += 'n';
    return;
  }
  key += 's';
  key += std::to_string(text->size());
  key += ':';
  key += *text;
}

// Numbers the distinct record IDs; records of one ID (versions of one record) share a number. A
// null entry gets kNoRecord.
std::vector<size_t> NumberIDs(const RecordRefs& records, size_t* count) {
  std::unordered_map<std::string_view, size_t> ids;
  std::vector<size_t> out;
  out.reserve(records.size());
  for (const RecordRef& r : records) {
    if (!r) {
      out.push_back(kNoRecord);
      continue;
    }
    out.push_back(ids.try_emplace(r->ID, ids.size()).first->second);
  }
  *count = ids.size();
  return out;
}

std::string JoinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
  return out;
}

struct Combination {
  std::string key;
  bool has_value = false;  // at least one part is not null
};

}  // namespace

int64_t CountDistinct(const RecordRefs& records, const std::vector<std::string>& paths,
                      bool case_sensitive) {
  size_t id_count = 0;
  const std::vector<size_t> id_of = NumberIDs(records, &id_count);
  std::vector<std::vector<Combination>> combinations(id_count, {Combination{}});
  size_t total = id_count;

  for (const std::string& path : paths) {
    // The distinct parts each record ID reached on this path; with distinct keys before, every
    // product of a key and a part is a distinct key, so the count is known before it is built.
    std::vector<std::vector<std::pair<std::string, bool>>> parts(id_count);
    VisitShared(records, path, [&](const Json& value, size_t position) {
      const size_t id = id_of[position];
      if (id == kNoRecord) return;
      const std::optional<std::string> text = ValidateString(value, case_sensitive);
      std::string part;
      AppendPart(part, text);
      parts[id].emplace_back(std::move(part), text.has_value());
    });
    for (auto& list : parts) {
      if (list.size() < 2) continue;
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    for (size_t id = 0; id < id_count; ++id) {
      if (parts[id].empty()) continue;
      std::vector<Combination>& old = combinations[id];
      const size_t made = old.size() * parts[id].size();
      if (made / parts[id].size() != old.size() || total - old.size() + made > kMaxCombinations) {
        throw errors::Errorf("counting distinct values of {} needs more than {} value combinations",
                             JoinPaths(paths), kMaxCombinations);
      }
      std::vector<Combination> next;
      next.reserve(made);
      for (const Combination& c : old) {
        for (const auto& [part, is_value] : parts[id]) {
          next.push_back({c.key + part, c.has_value || is_value});
        }
      }
      total = total - old.size() + made;
      old = std::move(next);
    }
  }

  std::unordered_set<std::string_view> distinct;
  for (const std::vector<Combination>& list : combinations) {
    for (const Combination& c : list) {
      if (c.has_value) distinct.insert(c.key);
    }
  }
  return static_cast<int64_t>(distinct.size());
}

std::vector<RecordRefs> Group(const RecordRefs& records, const std::vector<std::string>& paths,
                              bool case_sensitive) {
  if (paths.empty()) return {records};
  size_t id_count = 0;
  const std::vector<size_t> id_of = NumberIDs(records, &id_count);
  std::vector<std::string> keys(id_count);
  for (const std::string& path : paths) {
    VisitShared(records, path, [&](const Json& value, size_t position) {
      if (id_of[position] == kNoRecord) return;
      AppendPart(keys[id_of[position]], ValidateString(value, case_sensitive));
    });
  }
  std::vector<RecordRefs> groups;
  std::unordered_map<std::string_view, size_t> group_of;  // key -> group
  for (size_t i = 0; i < records.size(); ++i) {
    if (id_of[i] == kNoRecord) continue;
    auto [it, added] = group_of.try_emplace(keys[id_of[i]], groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(records[i]);
  }
  return groups;
}

}  // namespace insights::record
