/*
 * Reads a name in two stages: known titles are taken off the front, then the remaining words are
 * matched against two patterns, given name first or last name first with a comma. The name is
 * lower-cased at the start, so titles and name parts come out in lower case. The title table is
 * shared by all readers, while each reader compiles its own patterns in the constructor and only
 * reads them afterwards.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include <map>

#include "name-translit/languages.h"
#include "platform/text/text.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace namestranslit {
namespace {

// Lower-case written form of a title -> its canonical form and type.
const std::map<std::string, Title, std::less<>>& EngTitles() {
  static const auto* const kTitles = [] {
    struct Group {
      const char* canonical;
      const char* type;
      std::vector<const char*> written;
    };
    // Forms with and without a period are separate keys, since words are looked up exactly as they
    // stand. A form missing here ends the run of titles at that word.
    const std::vector<Group> groups = {
        {"mr", "social", {"mr", "mr.", "mister"}},
        {"ms", "social", {"ms", "ms.", "miss"}},
        {"mrs", "social", {"mrs", "mrs."}},
        {"mx", "social", {"mx", "mx."}},
        {"dr", "academic", {"dr", "dr.", "doctor"}},
        {"prof", "academic", {"prof", "prof.", "professor"}},
        {"eng", "other", {"eng", "eng.", "engineer"}},
        {"adv", "other", {"adv", "adv.", "advocate"}},
        {"esq", "other", {"esq", "esq.", "esquire"}},
        {"cpt", "military", {"cpt", "cpt.", "captain"}},
        {"col", "military", {"col", "col.", "colonel"}},
        {"gen", "military", {"gen", "gen.", "general"}},
        {"lt", "military", {"lt", "lt.", "lieutenant"}},
        {"sgt", "military", {"sgt", "sgt.", "sergeant"}},
        {"rev", "religious", {"rev", "rev.", "reverend"}},
        {"fr", "religious", {"fr", "fr.", "father"}},
        {"sr", "religious", {"sr", "sr.", "sister"}},
        {"rabbi", "religious", {"rabbi"}},
        {"imam", "religious", {"imam"}},
        {"hon", "nobility", {"hon", "hon.", "honorable"}},
        {"sir", "nobility", {"sir"}},
        {"dame", "nobility", {"dame"}},
        {"lord", "nobility", {"lord"}},
        {"lady", "nobility", {"lady"}},
        {"count", "nobility", {"count"}},
        {"countess", "nobility", {"countess"}},
        {"duke", "nobility", {"duke"}},
        {"duchess", "nobility", {"duchess"}},
        {"prince", "nobility", {"prince"}},
        {"princess", "nobility", {"princess"}},
    };
    auto* table = new std::map<std::string, Title, std::less<>>();
    for (const Group& group : groups) {
      for (const char* written : group.written) {
        (*table)[written] = Title{group.canonical, group.type};
      }
    }
    return table;
  }();
  return *kTitles;
}

// Either a word with at most one hyphen or apostrophe part, such as "mary-jane", or a single
// letter with an optional period, such as "j.".
constexpr const char* kFirstNamePiece = R"(\p{L}+(?:['-]\p{L}+\.?)?|\p{L}{1}\.?)";
// The repeat is lazy, so the middle takes as few words as it can. In "john smith sr" it stays
// empty and "sr" is left for the suffix; a greedy repeat would take "smith" and make "sr" the last
// name.
constexpr const char* kMiddleNamePiece = R"((?:\p{L}+\.?\s*)*?)";
constexpr const char* kLastNamePiece = R"(\p{L}+(?:['-]\p{L}+)?)";
constexpr const char* kSuffixPiece = R"(jr\.?|sr\.?|ii|iii|iv|v|esq\.)";

// Given name first; then last name first, after a comma.
std::vector<std::string> EngCommonPatterns() {
  // Each piece sits in its own named group, which keeps its alternatives from splitting the whole
  // pattern. The group names become the NamePart types that Normalizer::Normalize compares, so
  // both must change together. Braces as in \p{L} are safe from fmt because they are in the
  // arguments, not in the format string.
  return {
      fmt::format(
          R"((?i)^(?P<firstName>{})\s+(?P<middleName>{})(?P<lastName>{})(?:\s+(?P<suffix>{}))?$)",
          kFirstNamePiece, kMiddleNamePiece, kLastNamePiece, kSuffixPiece),
      fmt::format(R"((?i)^(?P<lastName>{}),\s*(?P<firstName>{})(?:\s+(?P<middleName>{}))?$)",
                  kLastNamePiece, kFirstNamePiece, kMiddleNamePiece),
  };
}

class EnglishNormalizer : public LanguageNormalizer {
 public:
  explicit EnglishNormalizer(NormalizerOptions options) : options_(std::move(options)) {
    for (const std::string& pattern : EngCommonPatterns()) {
      common_patterns_.push_back(std::make_unique<RE2>(pattern));
    }
  }

  void Normalize(std::string_view full_name, std::vector<Title>& titles,
                 std::vector<NamePart>& parts) const override {
    const std::string lower = platform::text::ToLower(full_name);
    // The words are views into lower, which must therefore outlive them.
    std::vector<std::string_view> words = platform::utf8::Fields(lower);
    size_t first = 0;
    const auto& table = EngTitles();
    // One word is always left over, so a lone "mr" stays a name word. first never passes the word
    // count, so the unsigned subtraction cannot wrap, even for an empty name.
    while (words.size() - first >= 2) {
      auto it = table.find(words[first]);
      if (it == table.end()) break;
      titles.push_back(it->second);
      ++first;
    }
    std::string text;
    for (size_t i = first; i < words.size(); ++i) {
      if (i > first) text += ' ';
      text += words[i];
    }
    // The first pattern that matches wins. If none does, parts gets nothing, but titles already
    // found stay.
    for (const auto& pattern : common_patterns_) {
      if (Match(*pattern, text, parts)) return;
    }
  }

  // The English reader reads Latin text as it is.
  std::string Transliterate(std::string_view text) const { return std::string(text); }

 private:
  // True when the pattern matches the whole text; parts then receives its non-empty groups.
  static bool Match(const RE2& pattern, const std::string& text, std::vector<NamePart>& parts) {
    const int count = pattern.NumberOfCapturingGroups();
    // One slot more than the groups, because slot 0 receives the whole match.
    std::vector<re2::StringPiece> groups(static_cast<size_t>(count) + 1);
    if (!pattern.Match(text, 0, text.size(), RE2::ANCHOR_BOTH, groups.data(),
                       static_cast<int>(groups.size()))) {
      return false;
    }
    const std::map<int, std::string>& names = pattern.CapturingGroupNames();
    for (int i = 1; i <= count; ++i) {
      const re2::StringPiece& group = groups[static_cast<size_t>(i)];
      auto name = names.find(i);
      // An empty middle group or an absent suffix is skipped, so its field stays unset instead of
      // holding an empty string.
      if (group.empty() || name == names.end()) continue;
      parts.push_back({std::string(group.data(), group.size()), name->second});
    }
    return true;
  }

  NormalizerOptions options_;
  std::vector<std::unique_ptr<RE2>> common_patterns_;  // compiled engCommonPatterns, in order
};

}  // namespace

std::shared_ptr<const LanguageNormalizer> NewEnglishNormalizer(const NormalizerOptions& options) {
  return std::make_shared<EnglishNormalizer>(options);
}

}  // namespace namestranslit
