#include "ozt/distance/distance.h"

#include "edlib/edlib.h"

namespace ozt::distance {

const std::map<std::string, Algorithm, std::less<>>& Algorithms() {
  static const auto* const algorithms = new std::map<std::string, Algorithm, std::less<>>{
      {"hamming", edlib::HammingDistance},
      {"lcsEditDistance", edlib::LCSEditDistance},
      {"levenshtein", edlib::LevenshteinDistance},
      {"damerauLevenshtein", edlib::DamerauLevenshteinDistance},
      {"osaDamerauLevenshtein", edlib::OSADamerauLevenshteinDistance},
  };
  return *algorithms;
}

}  // namespace ozt::distance
