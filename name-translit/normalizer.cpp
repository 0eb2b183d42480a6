/*
 * Picks the reader for the chosen language and turns its flat list of typed parts into a
 * NormalizedName. The reader fills titles and parts; Normalize then moves single parts into their
 * fields and splits the middle names.
 */
#include <utility>

#include "name-translit/languages.h"
#include "name-translit/namestranslit.h"
#include "platform/utf8/space.h"

namespace namestranslit {

Normalizer NewNormalizer(const std::vector<Option>& options) {
  NormalizerOptions applied;
  // Options run in order, so a later one overrides an earlier one.
  for (const Option& option : options) option(applied);
  if (applied.language && applied.language->iso6392 == Arabic().iso6392) {
    return Normalizer(NewArabicNormalizer(applied));
  }
  return Normalizer(NewEnglishNormalizer(applied));
}

NormalizedName Normalizer::Normalize(std::string_view full_name) const {
  NormalizedName result;
  std::vector<NamePart> parts;
  language_normalizer_->Normalize(full_name, result.titles, parts);
  std::vector<std::string> middle;
  for (NamePart& part : parts) {
    if (part.type == "firstName") {
      result.first_name = std::move(part.token);
    } else if (part.type == "lastName") {
      result.last_name = std::move(part.token);
    } else if (part.type == "suffix") {
      result.suffix = std::move(part.token);
    } else if (part.type == "middleName") {
      // The middle group may end in the space before the last name; without the trim, the split
      // would yield an empty extra name.
      std::string_view trimmed = platform::utf8::TrimSpace(part.token);
      while (true) {
        size_t space = trimmed.find(' ');
        middle.emplace_back(trimmed.substr(0, space));
        if (space == std::string_view::npos) break;
        trimmed.remove_prefix(space + 1);
      }
    }
  }
  if (!middle.empty()) result.second_name = middle[0];
  if (middle.size() >= 2) {
    // The third name takes all the rest: "a b c" gives second "a" and third "b c".
    std::string third = middle[1];
    for (size_t i = 2; i < middle.size(); ++i) third += " " + middle[i];
    result.third_name = std::move(third);
  }
  result.full_name = std::string(full_name);
  return result;
}

}  // namespace namestranslit
