/*
 * Scores two strings by the algorithm the caller picks. The edit-distance choices compute a
 * distance first and scale it by the longer string's rune count, while the Jaro and shingle
 * choices return a similarity that passes through unchanged. No state is kept between calls, and a
 * NaN from a measure reaches the caller as it is.
 */
#include <algorithm>

#include "edlib/edlib.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

using platform::utf8::RuneCount;

namespace edlib {
namespace {

// (L - d) / L: the difference as an integer, then both converted to single precision. Two empty
// strings give 0 / 0, which is NaN.
float DistanceToSimilarity(std::string_view str1, std::string_view str2, int64_t d) {
  // Signed, so a d above the longer length gives a negative result instead of wrapping. A d of 3
  // with lengths 6 and 7 gives 4/7.
  const int64_t longer = static_cast<int64_t>(std::max(RuneCount(str1), RuneCount(str2)));
  return static_cast<float>(longer - d) / static_cast<float>(longer);
}

}  // namespace

float StringsSimilarity(std::string_view str1, std::string_view str2, Algorithm algo) {
  constexpr int kSplitLength = 2;
  switch (algo) {
    case Algorithm::kLevenshtein:
      return DistanceToSimilarity(str1, str2, LevenshteinDistance(str1, str2));
    case Algorithm::kDamerauLevenshtein:
      return DistanceToSimilarity(str1, str2, DamerauLevenshteinDistance(str1, str2));
    case Algorithm::kOSADamerauLevenshtein:
      return DistanceToSimilarity(str1, str2, OSADamerauLevenshteinDistance(str1, str2));
    case Algorithm::kLcs:
      return DistanceToSimilarity(str1, str2, LCSEditDistance(str1, str2));
    case Algorithm::kHamming:
      return DistanceToSimilarity(str1, str2, HammingDistance(str1, str2));
    case Algorithm::kJaro:
      return JaroSimilarity(str1, str2);
    case Algorithm::kJaroWinkler:
      return JaroWinklerSimilarity(str1, str2);
    case Algorithm::kCosine:
      return CosineSimilarity(str1, str2, kSplitLength);
    case Algorithm::kJaccard:
      return JaccardSimilarity(str1, str2, kSplitLength);
    case Algorithm::kSorensenDice:
      return SorensenDiceCoefficient(str1, str2, kSplitLength);
    case Algorithm::kQgram:
      return QgramSimilarity(str1, str2, kSplitLength);
  }
  // Reached when algo matches no case, such as an integer cast to Algorithm.
  throw platform::errors::Error("Illegal argument for algorithm method");
}

}  // namespace edlib
