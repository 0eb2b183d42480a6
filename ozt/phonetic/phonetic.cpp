/*
 * Maps the name of a phonetic algorithm to the function that encodes one token with it.
 */
#include "ozt/phonetic/phonetic.h"

#include "phonetics/diacrit/diacrit.h"
#include "phonetics/phonetics.h"

namespace ozt::phonetic {

const std::map<std::string, Algorithm, std::less<>>& Algorithms() {
  // Allocated on the first call and never freed, so the returned reference stays valid even during
  // static destruction.
  static const auto* const kAlgorithms = new std::map<std::string, Algorithm, std::less<>>{
      {"soundex",
       [](std::string_view token) {
         return phonetics::EncodeSoundex(phonetics::diacrit::Normalize(token));
       }},
      {"metaphone",
       [](std::string_view token) {
         return phonetics::EncodeMetaphone(phonetics::diacrit::Normalize(token));
       }},
      {"cologne", [](std::string_view token) { return phonetics::EncodeCologne(token); }},
  };
  return *kAlgorithms;
}

}  // namespace ozt::phonetic
