// "Did you mean ...?" hints for names that a document or a request value got wrong: the
// candidates closest to the name by lexical distance, worded as the reference implementation
// words them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::graphql::language {

// The options within lexical distance of input (case-insensitive Damerau-Levenshtein distance of
// at most 40% of input's length, plus one), nearest first and alphabetically (digit runs by
// their numbers) among equals. An option equal to input but for letter case comes first.
std::vector<std::string> SuggestionList(std::string_view input,
                                        const std::vector<std::string>& options);

// " Did you mean "a", "b", or "c"?" for at most the first five suggestions, with the sub-message
// after "mean" when given (" Did you mean the enum value "A"?"); empty without suggestions.
std::string DidYouMean(const std::vector<std::string>& suggestions,
                       std::string_view sub_message = "");

// <0, 0 or >0 as a sorts before, with or after b, runs of digits compared by their value.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace platform::graphql::language
