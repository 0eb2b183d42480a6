// Folding of text towards plain letters, for keys and comparisons that must not depend on
// diacritics: sharp s becomes "ss", a fixed table turns letters with strokes, hooks or tails, some
// ligatures, the Greek alphabet and some Cyrillic letters into single ASCII letters, and every
// combining mark is removed. The folded form is part of stored index keys: the table and the
// order of the steps must not change.
#pragma once

#include <string>
#include <string_view>

namespace phonetics::diacrit {

// Folds input. Never fails; invalid UTF-8 bytes come out as U+FFFD. Safe from any thread.
std::string Normalize(std::string_view input);

}  // namespace phonetics::diacrit
