// The edit distances that the distance comparers select by name. The registry is filled once and
// read-only; its algorithms hold no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ozt::distance {

// The number of edits between two tokens, counted over code points. Throws
// platform::errors::Error where the measure is undefined ("hamming" on tokens of unequal length).
class Algorithm {
 public:
  using Function = std::function<int64_t(std::string_view token1, std::string_view token2)>;

  // counts_bound: every edit of the measure inserts, deletes, replaces or moves characters, one
  // at a time, so the distance is never below CountsBound (see there). An algorithm made from a
  // plain function has no such bound.
  Algorithm(Function distance, bool counts_bound = false)  // NOLINT(google-explicit-constructor)
      : distance_(std::move(distance)), counts_bound_(counts_bound) {}

  int64_t operator()(std::string_view token1, std::string_view token2) const {
    return distance_(token1, token2);
  }
  // The distance where it is at most max; otherwise a number above max, without computing the
  // distance when the characters the two tokens do not share already need more than max edits.
  // Throws what the distance throws, for the tokens it is computed of.
  int64_t Within(std::string_view token1, std::string_view token2, int64_t max) const;

 private:
  Function distance_;
  bool counts_bound_;
};

// A lower bound of every edit distance made of single-character insertions, deletions,
// substitutions and transpositions: the larger of the number of characters of token1 that token2
// lacks and the number of token2 that token1 lacks, counted as multisets (each edit lowers either
// count by at most one; a transposition changes neither). Counted over bytes for ASCII text; 0
// (no bound) when either token holds another byte.
int64_t CountsBound(std::string_view token1, std::string_view token2);

// "hamming", "lcsEditDistance", "levenshtein", "damerauLevenshtein", "osaDamerauLevenshtein".
const std::map<std::string, Algorithm, std::less<>>& Algorithms();

}  // namespace ozt::distance
