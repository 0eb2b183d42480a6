/*
 * Collects the values found at one path across many records: as plain lists, as lists without
 * repeats, as a frequency table, and as one score of how far the values agree. Each function hands
 * VisitShared a callback and gathers what arrives in its own local state. Nulls are dropped before
 * anything is kept or counted, and where values are compared, it is by the text ValueToString
 * gives them under case_sensitive.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "insights/record/stats.h"

namespace insights::record {

namespace {

// Keeps the values whose text form was not met before.
class Distinct {
 public:
  explicit Distinct(bool case_sensitive) : case_sensitive_(case_sensitive) {}
  void Add(const Json& value) {
    // The set holds the text and the list holds the value itself, so of several values with equal
    // text the first one added is returned, in its own form.
    if (seen_.insert(ValueToString(value, case_sensitive_)).second) kept_.push_back(value);
  }
  std::vector<Json> Take() { return std::move(kept_); }

 private:
  bool case_sensitive_;
  std::unordered_set<std::string> seen_;  // text forms met
  std::vector<Json> kept_;
};

}  // namespace

std::vector<Json> Values(const RecordRefs& records, std::string_view path) {
  std::vector<Json> out;
  VisitShared(records, path, [&](const Json& value, size_t) {
    if (!value.is_null()) out.push_back(value);
  });
  return out;
}

std::vector<Json> ValuesDistinct(const RecordRefs& records, std::string_view path,
                                 bool case_sensitive) {
  Distinct distinct(case_sensitive);
  VisitShared(records, path, [&](const Json& value, size_t) {
    if (!value.is_null()) distinct.Add(value);
  });
  return distinct.Take();
}

std::vector<Json> Flatten(const RecordRefs& records, std::string_view path) {
  std::vector<Json> out;
  VisitShared(records, path, [&](const Json& value, size_t) {
    for (const Json& element : ValidateArray(value, path)) {
      if (!element.is_null()) out.push_back(element);
    }
  });
  return out;
}

std::vector<Json> FlattenDistinct(const RecordRefs& records, std::string_view path,
                                  bool case_sensitive) {
  Distinct distinct(case_sensitive);
  VisitShared(records, path, [&](const Json& value, size_t) {
    for (const Json& element : ValidateArray(value, path)) {
      if (!element.is_null()) distinct.Add(element);
    }
  });
  return distinct.Take();
}

std::vector<FrequencyDistributionEntry> FrequencyDistribution(const RecordRefs& records,
                                                              std::string_view path,
                                                              bool case_sensitive, int64_t top,
                                                              bool sort_asc) {
  std::vector<FrequencyDistributionEntry> entries;
  if (top == 0) return entries;
  std::unordered_map<std::string, size_t> index;  // text form -> entry
  int64_t total = 0;
  VisitShared(records, path, [&](const Json& value, size_t position) {
    if (value.is_null()) return;
    ++total;
    // The size is read before the push below, so a new text is mapped to the very slot its entry
    // is about to take.
    auto [it, added] = index.try_emplace(ValueToString(value, case_sensitive), entries.size());
    if (added) {
      entries.push_back({.Value = value, .Frequency = 0, .Percentage = 0, .position = position});
    }
    ++entries[it->second].Frequency;
  });
  for (FrequencyDistributionEntry& e : entries) {
    // A share from 0 to 1 of all non-null values, taken before the cut to top: a, b, b gives b 2/3
    // even when top is 1. Without values there are no entries, so a zero total is never divided
    // by.
    e.Percentage = static_cast<double>(e.Frequency) / static_cast<double>(total);
  }
  // Entries were made in visit order, so a stable sort leaves equal frequencies by first record.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
    return sort_asc ? x.Frequency < y.Frequency : x.Frequency > y.Frequency;
  });
  // A negative top keeps every entry.
  if (top > 0 && static_cast<uint64_t>(top) < entries.size()) entries.resize(top);
  return entries;
}

std::optional<double> Confidence(const RecordRefs& records, std::string_view path,
                                 bool case_sensitive) {
  std::unordered_map<std::string, size_t> index;  // text form -> position in counts
  std::vector<double> counts;                     // in order of first occurrence
  double n = 0;
  VisitShared(records, path, [&](const Json& value, size_t) {
    if (value.is_null()) return;
    ++n;
    auto [it, added] = index.try_emplace(ValueToString(value, case_sensitive), counts.size());
    if (added) counts.push_back(0);
    ++counts[it->second];
  });
  if (n == 0) return std::nullopt;
  double sum = 0;
  // This adds up squared shares: a, a, b has counts 2 and 1 with n = 3, so 2 * 2/3 + 1 * 1/3 =
  // 5/3, and dividing by 3 gives about 0.556. If all values are equal the result is 1. Summing
  // over the vector fixes the order of the additions, which a walk over the hash map would not.
  for (double count : counts) sum += count * (count / n);
  return sum / n;
}

}  // namespace insights::record
