// Statistics over the edges and duplicates of one entity as the API answers them: how often each
// rule links the entity's records, and which links join each pair of records.
//
// An edge is "a:b:rule", split at its first two colons (a rule ID may hold colons); an edge with
// fewer parts counts under the parts it has, the missing ones empty. A duplicates key is
// "group:original", or the bare original for the empty group. A link ID is a rule ID, "duplicate"
// for the empty group or "group:duplicate". Pure functions; they cannot fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace insights::edge {

struct FrequencyDistributionEntry {
  std::string RuleID;
  int64_t Frequency = 0;
  double Percentage = 0;  // Frequency / number of edges, from 0 to 1

  bool operator==(const FrequencyDistributionEntry&) const = default;
};

struct MatrixEntry {
  std::string A;  // the lower record ID in byte order
  std::string B;
  std::map<std::string, bool> Links;  // every link ID in use -> whether it joins A and B

  bool operator==(const MatrixEntry&) const = default;
};

// One entry per rule ID of the edges, by frequency (ascending when sort_asc, else descending;
// rules of equal frequency in order of their first edge). top 0 gives nothing, a top between 1
// and the number of entries keeps that many from the start, any other top keeps all.
std::vector<FrequencyDistributionEntry> FrequencyDistribution(const std::vector<std::string>& edges,
                                                              int64_t top, bool sort_asc);

// One entry per record pair joined by at least one link in use, ordered by A, then B. The links in
// use are the given list (an empty list means none) or, when absent, every rule ID of the edges
// and the link ID of every duplicates group.
std::vector<MatrixEntry> Matrix(const std::vector<std::string>& edges,
                                const std::map<std::string, std::vector<std::string>>& duplicates,
                                const std::optional<std::vector<std::string>>& links);

}  // namespace insights::edge
