/*
 * Computes rule frequencies and a record-pair matrix from edge strings. Both functions take edges
 * apart with Split, which puts the two record IDs in byte order, so an edge counts for the same
 * pair in either direction. Matrix also turns duplicate groups into links through DuplicateLink
 * and collects everything in an ordered map, which gives the output its order. Nothing is kept
 * between calls.
 */
#include "insights/edge/edge.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace insights::edge {

namespace {

struct SplitEdge {
  std::string_view a;  // the lower record ID in byte order
  std::string_view b;
  std::string_view rule;
};

// Missing parts stay empty, and the ordering then moves an empty ID to the front: "x" alone gives
// a = "", b = "x" and an empty rule. The views point into the given text, which must outlive the
// result.
SplitEdge Split(std::string_view edge) {
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const size_t colon = edge.find(':');
    parts[i] = edge.substr(0, colon);
    if (colon == std::string_view::npos) {
      edge = {};
      break;
    }
    edge.remove_prefix(colon + 1);
  }
  parts[2] = edge;
  if (parts[1] < parts[0]) std::swap(parts[0], parts[1]);
  return {parts[0], parts[1], parts[2]};
}

// The link ID and the original record of a duplicates key.
std::pair<std::string, std::string_view> DuplicateLink(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return {"duplicate", key};
  return {std::string(key.substr(0, colon)) + ":duplicate", key.substr(colon + 1)};
}

}  // namespace

std::vector<FrequencyDistributionEntry> FrequencyDistribution(const std::vector<std::string>& edges,
                                                              int64_t top, bool sort_asc) {
  std::vector<FrequencyDistributionEntry> entries;
  if (top == 0 || edges.empty()) return entries;
  // The keys are views into the strings of edges, which stay unchanged during the call. The index
  // is valid only until the sort below moves the entries.
  std::unordered_map<std::string_view, size_t> index;  // rule ID -> entry
  for (const std::string& e : edges) {
    const std::string_view rule = Split(e).rule;
    auto [it, added] = index.try_emplace(rule, entries.size());
    if (added) entries.push_back({.RuleID = std::string(rule), .Frequency = 0, .Percentage = 0});
    ++entries[it->second].Frequency;
  }
  // Shares are taken of all edges before the list is cut to top: for rules R, S, R they are 2/3
  // and 1/3, and top 1 still reports 2/3.
  const double total = static_cast<double>(edges.size());
  for (FrequencyDistributionEntry& entry : entries) {
    entry.Percentage = static_cast<double>(entry.Frequency) / total;
  }
  // Stability keeps rules of equal frequency in the order of their first edge, in which the
  // entries were created.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
    return sort_asc ? x.Frequency < y.Frequency : x.Frequency > y.Frequency;
  });
  // The test for a positive top comes first because a negative one would turn into a huge number
  // in the cast.
  if (top > 0 && static_cast<uint64_t>(top) < entries.size()) entries.resize(top);
  return entries;
}

std::vector<MatrixEntry> Matrix(const std::vector<std::string>& edges,
                                const std::map<std::string, std::vector<std::string>>& duplicates,
                                const std::optional<std::vector<std::string>>& links) {
  std::vector<std::string> link_ids;
  if (links) {
    link_ids = *links;
  } else {
    std::unordered_set<std::string> seen;
    for (const std::string& e : edges) seen.emplace(Split(e).rule);
    for (const auto& [key, unused] : duplicates) seen.insert(DuplicateLink(key).first);
    link_ids.assign(seen.begin(), seen.end());
  }
  // Holds views into link_ids, so that list must not change from here on.
  const std::unordered_set<std::string_view> valid(link_ids.begin(), link_ids.end());
  // The starting row for every pair: each link in use set to false, so links that do not join a
  // pair still appear in its result.
  std::map<std::string, bool> blank;
  for (const std::string& id : link_ids) blank[id] = false;

  std::map<std::pair<std::string, std::string>, std::map<std::string, bool>> pairs;
  auto mark = [&](std::string_view x, std::string_view y, const std::string& link) {
    if (y < x) std::swap(x, y);
    // The blank row is copied in only when the pair is new; a known pair keeps the links already
    // marked.
    auto [it, added] = pairs.try_emplace({std::string(x), std::string(y)}, blank);
    it->second[link] = true;
  };
  for (const std::string& e : edges) {
    const SplitEdge s = Split(e);
    if (valid.contains(s.rule)) mark(s.a, s.b, std::string(s.rule));
  }
  for (const auto& [key, copies] : duplicates) {
    const auto [link, original] = DuplicateLink(key);
    // Leaves out links not in use, so mark only sets keys that the blank row already has.
    if (!valid.contains(link)) continue;
    for (const std::string& copy : copies) mark(original, copy, link);
  }

  std::vector<MatrixEntry> out;
  out.reserve(pairs.size());
  for (auto& [pair, marks] : pairs) {
    // The pair is a map key and therefore const, so its IDs are copied, while the marks can be
    // moved out.
    out.push_back({.A = pair.first, .B = pair.second, .Links = std::move(marks)});
  }
  return out;
}

}  // namespace insights::edge
