// Phonetic codes of words. The codes are stored inside index keys, so every rule of the three
// encoders, including where they depart from the common descriptions of these algorithms, is part
// of the stored key format. None of them fails; all are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace phonetics {

// Cologne phonetics: digits 0 to 8, runs of equal digits collapsed, no length limit. Folds
// diacritics by itself. Vowels and h after the first digit produce nothing, so equal digits they
// separate collapse: "lala" codes as "5".
std::string EncodeCologne(std::string_view word);

// Metaphone: letters B F H J K L M N P R S T W X Y and the digit 0, no length limit. Vowels are
// never coded; runs of equal letters other than C are collapsed first. Does not fold diacritics.
std::string EncodeMetaphone(std::string_view word);

// Soundex: four bytes, the upper-cased first byte (U+FFFD when it is not ASCII) and digits.
// Vowels do not separate equal digits, and a second letter with the first letter's digit is
// written. Does not fold diacritics.
std::string EncodeSoundex(std::string_view word);

}  // namespace phonetics
