// Person names turned into a structured name: the titles in front (each reduced to a canonical
// form and classified), the first name, up to two groups of middle names, the last name and a
// suffix. English names are read directly; Arabic names are first transliterated into Latin
// letters, with common titles and given names replaced by fixed Latin forms.
//
// The tables are built once on first use; a Normalizer does not change after construction and may
// serve any number of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace namestranslit {

class LanguageNormalizer;

// One of the two supported languages.
struct Language {
  std::string name;     // "ARABIC" or "ENGLISH"
  std::string iso6391;  // "AR" or "EN"
  std::string iso6392;  // "ARA" or "ENG"
};

// The language for one of AR, ARA, ARABIC, EN, ENG, ENGLISH in any letter case (not trimmed).
// Throws "unknown or unsupported language name/code {}" for any other name.
Language LanguageByName(std::string_view name);

struct NormalizerOptions {
  std::optional<Language> language;  // none: English
};
using Option = std::function<void(NormalizerOptions&)>;
Option WithLanguage(Language language);

// The type of a title: "social", "academic", "other", "military", "religious" or "nobility".
using TitleType = std::string;

struct Title {
  std::string normalized;  // the canonical form, such as "dr"
  TitleType type;

  bool operator==(const Title&) const = default;
};

struct NormalizedName {
  std::vector<Title> titles;  // in the order found
  std::optional<std::string> first_name;
  std::optional<std::string> second_name;
  std::optional<std::string> third_name;
  std::optional<std::string> last_name;
  std::optional<std::string> suffix;
  std::string full_name;  // the name exactly as given
};

// A name piece found by the name patterns: its text and the pattern group that found it
// ("firstName", "middleName", "lastName" or "suffix").
struct NamePart {
  std::string token;
  std::string type;
};

// The reader of one language.
class LanguageNormalizer {
 public:
  virtual ~LanguageNormalizer() = default;
  virtual void Normalize(std::string_view full_name, std::vector<Title>& titles,
                         std::vector<NamePart>& parts) const = 0;
};

class Normalizer {
 public:
  explicit Normalizer(std::shared_ptr<const LanguageNormalizer> language_normalizer)
      : language_normalizer_(std::move(language_normalizer)) {}

  // Never fails: a name that matches no pattern gives no name parts.
  NormalizedName Normalize(std::string_view full_name) const;

 private:
  std::shared_ptr<const LanguageNormalizer> language_normalizer_;  // never null
};

// The normaliser of the options' language (English without one).
Normalizer NewNormalizer(const std::vector<Option>& options = {});

}  // namespace namestranslit
