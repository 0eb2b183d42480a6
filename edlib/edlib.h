// String distances and similarities over the code points of UTF-8 text.
//
// Every function compares code points exactly (no case folding, no normalisation) and counts
// lengths in code points; invalid UTF-8 bytes count as one U+FFFD each (see utf8.h). Distances
// are whole numbers of edits; similarities are single-precision fractions, and the quotients
// 0 / 0 that degenerate inputs produce are returned as NaN, so every threshold test on them
// fails. The functions hold no state and may be called from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace edlib {

// Selects the measure of StringsSimilarity. The numbers are fixed: configurations and callers
// store them.
enum class Algorithm : uint8_t {
  kLevenshtein = 0,
  kDamerauLevenshtein = 1,
  kOSADamerauLevenshtein = 2,
  kLcs = 3,
  kHamming = 4,
  kJaro = 5,
  kJaroWinkler = 6,
  kCosine = 7,
  kJaccard = 8,
  kSorensenDice = 9,
  kQgram = 10,
};

// Insertions, deletions and substitutions at cost 1; one row of memory.
int64_t LevenshteinDistance(std::string_view str1, std::string_view str2);
// Unrestricted Damerau-Levenshtein: adjacent transpositions at cost 1, with further edits allowed
// between the transposed characters.
int64_t DamerauLevenshteinDistance(std::string_view str1, std::string_view str2);
// Optimal string alignment: Levenshtein plus adjacent transpositions, no substring edited twice.
int64_t OSADamerauLevenshteinDistance(std::string_view str1, std::string_view str2);
// Length of the longest common subsequence.
int64_t LCS(std::string_view str1, std::string_view str2);
// Insertions and deletions only: p + q - 2 * LCS.
int64_t LCSEditDistance(std::string_view str1, std::string_view str2);
// Positions whose characters differ. Throws platform::errors::Error "Undefined for strings of
// unequal length" when the character counts differ.
int64_t HammingDistance(std::string_view str1, std::string_view str2);

float JaroSimilarity(std::string_view str1, std::string_view str2);
// Jaro plus a bonus of 0.1 * (1 - jaro) for each of up to four shared leading characters, for
// every Jaro value strictly between 0 and 1.
float JaroWinklerSimilarity(std::string_view str1, std::string_view str2);

// Shingle-based measures over the distinct runs of split_length consecutive characters.
float CosineSimilarity(std::string_view str1, std::string_view str2, int split_length);
float JaccardSimilarity(std::string_view str1, std::string_view str2, int split_length);
float SorensenDiceCoefficient(std::string_view str1, std::string_view str2, int split_length);
// 1 - (sum of count differences) / (sum of counts), over shingles counted with repetition.
float QgramSimilarity(std::string_view str1, std::string_view str2, int split_length);

// The similarity by algo: (L - d) / L for the five distances (L the longer length; for kLcs the
// insert/delete distance, so it may fall to -1), the measure itself for the others, split length 2
// for the shingle measures. Throws platform::errors::Error: the Hamming error for kHamming on
// strings of unequal length, and "Illegal argument for algorithm method" for a value above 10.
float StringsSimilarity(std::string_view str1, std::string_view str2, Algorithm algo);

// The shingles of s (runs of k consecutive characters) with their counts. A string shorter than
// k, and any k below 1, gives none.
std::unordered_map<std::string, int64_t> Shingle(std::string_view s, int k);
// The distinct shingles of s, in no particular order.
std::vector<std::string> ShingleSlice(std::string_view s, int k);

}  // namespace edlib
