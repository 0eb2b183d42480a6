/*
 * Orders and cuts selections of shared records. Sort first gathers the keys of each criterion,
 * then sorts positions by those keys and copies the references in that order, so no value is read
 * again while comparing. Newest and Oldest share one walk that holds the best time so far and
 * differ only in the comparison they pass in.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "insights/record/stats.h"
#include "platform/errors/errors.h"

namespace insights::record {

namespace {

// The empty record is static because a reference to it is returned, and what Extract returns may
// point into it.
const Record& OrMissing(const RecordRef& r) {
  static const Record kMissing;
  return r ? *r : kMissing;
}

// The keys of one criterion, one per record in input order.
struct SortValues {
  // Chooses the list that may be read: when false, numbers can be partly filled and texts has an
  // entry per record.
  bool numeric = true;
  std::vector<std::optional<double>> numbers;
  std::vector<std::optional<std::string>> texts;
};

SortValues Gather(const RecordRefs& records, const std::string& path) {
  SortValues keys;
  keys.numbers.resize(records.size());
  for (size_t i = 0; keys.numeric && i < records.size(); ++i) {
    try {
      keys.numbers[i] = ValidateNumber(Extract(OrMissing(records[i]), path), path);
      // NaN has no place among numbers; the criterion then orders texts, as for any non-number.
      keys.numeric = !(keys.numbers[i] && std::isnan(*keys.numbers[i]));
    } catch (const platform::errors::Error&) {
      keys.numeric = false;
    }
  }
  if (keys.numeric) return keys;
  keys.texts.reserve(records.size());
  // Starts again from the first record, so one criterion does not mix kinds: with "x" present,
  // "10" sorts before "9".
  for (const RecordRef& r : records) keys.texts.push_back(ExtractString(OrMissing(r), path, false));
  return keys;
}

// -1, 0 or 1 as x comes before, with or after y; a missing key after every key when ascending.
template <typename T>
int Compare(const std::optional<T>& x, const std::optional<T>& y, bool asc) {
  if (!x && !y) return 0;
  if (!x) return asc ? 1 : -1;
  if (!y) return asc ? -1 : 1;
  if (*x == *y) return 0;
  // For 2 and 5 descending, true == false gives 1, so 5 goes first. Equal keys must have returned
  // above, or descending would give -1 both ways.
  return (*x < *y) == asc ? -1 : 1;
}

template <typename Better>
RecordRef Extreme(const RecordRefs& records, std::string_view path, Better better) {
  std::optional<TimePoint> held;
  RecordRef found;
  VisitShared(records, path, [&](const Json& value, size_t position) {
    const std::optional<TimePoint> t = ValidateTime(value);
    // The comparison has to be strict, so that a tie keeps the earlier record.
    if (t && (!held || better(*t, *held))) {
      held = t;
      found = records[position];
    }
  });
  return found;
}

}  // namespace

RecordRefs Sort(const RecordRefs& records, const std::vector<SortCriteria>& criteria) {
  if (criteria.empty()) return records;
  std::vector<SortValues> keys;
  keys.reserve(criteria.size());
  for (const SortCriteria& c : criteria) keys.push_back(Gather(records, c.Path));

  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    for (size_t k = 0; k < criteria.size(); ++k) {
      const SortValues& v = keys[k];
      const int c = v.numeric ? Compare(v.numbers[x], v.numbers[y], criteria[k].ASC)
                              : Compare(v.texts[x], v.texts[y], criteria[k].ASC);
      if (c != 0) return c < 0;
    }
    // Records equal under every criterion must compare false both ways; the stable sort then keeps
    // their input order.
    return false;
  });
  RecordRefs out;
  out.reserve(records.size());
  for (size_t i : order) out.push_back(records[i]);
  return out;
}

RecordRef Newest(const RecordRefs& records, std::string_view path) {
  return Extreme(records, path, [](TimePoint t, TimePoint held) { return t > held; });
}

RecordRef Oldest(const RecordRefs& records, std::string_view path) {
  return Extreme(records, path, [](TimePoint t, TimePoint held) { return t < held; });
}

RecordRefs Limit(const RecordRefs& records, int64_t count, int64_t offset) {
  const auto n = static_cast<int64_t>(records.size());
  if (count <= 0 || offset < 0 || offset >= n) return {};
  // Clamping count before the addition prevents overflow: with n 5, offset 4 and the largest
  // count, end is 4 + 1 = 5.
  const int64_t end = offset + std::min(count, n - offset);
  return RecordRefs(records.begin() + offset, records.begin() + end);
}

RecordRef First(const RecordRefs& records) { return records.empty() ? nullptr : records.front(); }

RecordRef Last(const RecordRefs& records) { return records.empty() ? nullptr : records.back(); }

}  // namespace insights::record
