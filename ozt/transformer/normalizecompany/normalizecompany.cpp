#include "ozt/transformer/normalizecompany/normalizecompany.h"

#include <re2/re2.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "company-legal-form/legalforms.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::normalizecompany {

using Json = platform::json::Json;

struct Transformer::State {
  pin::Pin in_pin;       // "default"
  pin::Pin country_pin;  // "country", when wired
  bool has_country_pin = false;
  std::shared_ptr<const debug::TransformerDebugger> debugger;
  bool legal_form_anywhere = false;
};

namespace {

// A keyword expression: "(?i)^(.+)\s*\b((KEYWORDS)\b\s*(.+))$". Group 1 is the text before the
// last keyword, group 2 the keyword and everything after it.
class KeywordExpression {
 public:
  explicit KeywordExpression(const std::string& keywords)
      : whole_("(?i)^" + Body(keywords) + "$"), window_("(?i)" + Body(keywords)) {}

  // Matches the whole text. A value with k keywords is matched k times, and RE2 spends time in
  // proportion to the text on every match, so the match is first tried on a window at the end of
  // the text, twice as long on each try. Group 1 is greedy: it ends at the last place where the
  // rest still matches, so a window that starts before that place finds the same groups as the
  // whole text, and one that starts after it finds nothing. Where a window could see a match that
  // the whole text does not have (group 1 cannot span a line feed or bytes that are not UTF-8),
  // the whole text is matched at once. plain: the text is valid UTF-8 without a line feed.
  bool Match(std::string_view text, bool plain, std::string_view* before,
             std::string_view* tail) const {
    re2::StringPiece groups[3];
    const re2::StringPiece piece(text.data(), text.size());
    if (!plain) {
      if (!whole_.Match(piece, 0, piece.size(), RE2::UNANCHORED, groups, 3)) return false;
    } else {
      for (size_t window = 64;; window *= 2) {
        size_t start = window >= text.size() ? 0 : text.size() - window;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (window_.Match(piece, start, piece.size(), RE2::ANCHOR_BOTH, groups, 3)) break;
        if (start == 0) return false;
      }
    }
    *before =
        text.substr(0, static_cast<size_t>(groups[1].data() + groups[1].size() - text.data()));
    *tail = std::string_view(groups[2].data(), groups[2].size());
    return true;
  }

 private:
  static std::string Body(const std::string& keywords) {
    return R"((.+)\s*\b(()" + keywords + R"()\b\s*(.+)))";
  }

  RE2 whole_;   // the expression as it reads
  RE2 window_;  // the same without its anchors, matched on a window with both ends anchored
};

// The length of the longest prefix of text that is valid UTF-8 without a line feed.
size_t PlainPrefix(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    int width = 1;
    const char32_t r = platform::utf8::DecodeRune(text.substr(i), &width);
    if (r == U'\n') return i;
    if (r == platform::utf8::kReplacementRune && text.substr(i, 3) != "\xEF\xBF\xBD") return i;
    i += static_cast<size_t>(width);
  }
  return text.size();
}

// Care-of and trading-as keywords.
const KeywordExpression& SpecialStrip() {
  static const KeywordExpression* const kExpression = new KeywordExpression(
      R"(c\/o|by\s+order\s+of|trading\s+as|d[^a-z]?b[^a-z]?a|on\s+behalf\s+of|on\s+order\s+of|by\s+order|on\s+request|on\s+a\/c|t\/a|as\s+agent\s+of|p\/r)");
  return *kExpression;
}

// Agency words, which count only when the text before them holds a legal form.
const KeywordExpression& SpecialStripReqLegalForm() {
  static const KeywordExpression* const kExpression =
      new KeywordExpression(R"(of|through|per|via|b\/o|by)");
  return *kExpression;
}

// Legal forms that are also ordinary words, as written (letter case and punctuation count).
bool IsAmbiguous(std::string_view legal_form) {
  static constexpr std::array<std::string_view, 10> kAmbiguous = {
      "am", "as", "association", "assoc", "assn", "commune", "district", "society", "soc", "spa"};
  for (std::string_view form : kAmbiguous) {
    if (form == legal_form) return true;
  }
  return false;
}

// "the" in any letter case (no other character lower-cases to one of its letters).
bool IsThe(std::string_view word) {
  if (word.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(word[0]) == 't' && lower(word[1]) == 'h' && lower(word[2]) == 'e';
}

// The split of a text without keywords: the legal form, the fallbacks for ordinary words and a
// lone "the", and the canonical form.
Split SplitLegalForm(std::string_view text, const std::string* country, bool anywhere) {
  legalform::Split split =
      anywhere ? legalform::Default().StripMiddle(text) : legalform::Default().Strip(text);
  const std::vector<std::string_view> words = platform::utf8::Fields(split.name);
  size_t named = 0;
  for (std::string_view word : words) named += IsThe(word) ? 0 : 1;
  if (IsAmbiguous(split.legal_form)) {
    if (named < 2) return {std::string(text), "", ""};
  } else if (words.size() == 1 && IsThe(split.name)) {
    return {std::string(text), "", ""};
  }
  if (country != nullptr) {
    split.legal_form = legalform::DefaultAliases().Find(*country, split.legal_form);
  }
  return {std::move(split.name), std::move(split.legal_form), std::move(split.rest)};
}

// What the whole value tells about the words in front of any of its texts, which are all prefixes
// of it: the first word and where the second starts, and where the first two words that are not
// "the" end.
struct LeadingWords {
  explicit LeadingWords(std::string_view value) {
    const std::vector<std::string_view> words = platform::utf8::Fields(value);
    auto end = [&](std::string_view word) {
      return static_cast<size_t>(word.data() - value.data()) + word.size();
    };
    if (!words.empty()) {
      first_is_the = IsThe(words[0]);
      first_end = end(words[0]);
    }
    if (words.size() >= 2) second_start = static_cast<size_t>(words[1].data() - value.data());
    size_t found = 0;
    for (size_t i = 0; i < words.size() && found < 2; ++i) {
      if (!IsThe(words[i])) named_end[found++] = end(words[i]);
    }
  }

  bool first_is_the = false;
  size_t first_end = std::string_view::npos;
  size_t second_start = std::string_view::npos;
  size_t named_end[2] = {std::string_view::npos, std::string_view::npos};
};

// Whether SplitLegalForm(text) gives a legal form, for a text that is a prefix of the value of
// leading. Without "legalFormAnywhere" only the trailing words of text are read.
bool HasLegalForm(std::string_view text, const LeadingWords& leading, const std::string* country,
                  bool anywhere) {
  if (anywhere) return !SplitLegalForm(text, country, true).legal_form.empty();
  const std::optional<size_t> start = legalform::Default().StripStart(text);
  if (!start) return false;
  std::string legal_form;
  for (std::string_view word : platform::utf8::Fields(text.substr(*start))) {
    if (!legal_form.empty()) legal_form += ' ';
    legal_form += word;
  }
  // The name is the words before start: the first word always, and the others up to start.
  if (IsAmbiguous(legal_form)) {
    const size_t named = (leading.named_end[0] <= *start) + (leading.named_end[1] <= *start);
    if (named < 2) return false;
  } else if (leading.first_is_the && leading.second_start >= *start) {
    return false;  // the name is "the" alone
  }
  return country == nullptr || !legalform::DefaultAliases().Find(*country, legal_form).empty();
}

Json OrNull(std::string s) { return s.empty() ? Json() : Json(std::move(s)); }

}  // namespace

// Keywords are taken off from the right in a loop (the expressions' greedy first group runs up to
// the last keyword), then the parts are put together from the innermost text outwards: a care-of
// keyword always adds its part to "other"; an agency keyword only when the text before it has a
// legal form, and otherwise its whole text is split as if it held no keyword.
//
// Every text of the loop is a prefix of the one before. When an expression finds no match in a
// text that is valid UTF-8 without a line feed, it finds none in any prefix of it either (a match
// in a prefix would extend its last group to the end of the longer text), so it is not tried again.
Split ProcessValue(std::string_view value, const std::string* country, bool legal_form_anywhere) {
  struct Level {
    bool needs_legal_form;
    std::string_view text;  // the whole text of this level
    std::string_view tail;  // the keyword and everything after it
  };
  std::vector<Level> levels;
  std::string_view text = value;
  const size_t plain_prefix = PlainPrefix(value);
  bool care_of_possible = true, agency_possible = true;
  while (true) {
    const bool plain = text.size() <= plain_prefix;
    std::string_view before, tail;
    if (care_of_possible && SpecialStrip().Match(text, plain, &before, &tail)) {
      levels.push_back({false, text, tail});
      text = before;
      continue;
    }
    care_of_possible = care_of_possible && !plain;
    if (agency_possible && SpecialStripReqLegalForm().Match(text, plain, &before, &tail)) {
      levels.push_back({true, text, tail});
      text = before;
      continue;
    }
    agency_possible = agency_possible && !plain;
    break;
  }
  // The split is made once, of the text that the levels settle on: an agency level whose inner
  // text has no legal form starts over from its whole text, and the tails of the levels after the
  // last such start are added to "other".
  const LeadingWords leading(value);
  std::string_view base = text;
  bool has_legal_form =
      !levels.empty() && HasLegalForm(base, leading, country, legal_form_anywhere);
  std::vector<std::string_view> tails;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (level->needs_legal_form && !has_legal_form) {
      base = level->text;
      tails.clear();
      has_legal_form = HasLegalForm(base, leading, country, legal_form_anywhere);
      continue;
    }
    tails.push_back(level->tail);
  }
  Split result = SplitLegalForm(base, country, legal_form_anywhere);
  for (std::string_view tail : tails) {
    // "other", a space and the tail, trimmed: other is trimmed already and the tail starts with
    // its keyword.
    if (!result.other.empty()) result.other += ' ';
    result.other += platform::utf8::TrimSpace(tail);
  }
  return result;
}

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  state_->in_pin = inputs.Get("default");
  state_->has_country_pin = inputs.Has("country");
  if (state_->has_country_pin) state_->country_pin = inputs.Get("country");
}

pin::Pins Transformer::OutputPins() {
  using Part = std::string Split::*;
  const std::array<std::pair<std::string, Part>, 3> outputs = {{
      {"companyName", &Split::company_name},
      {"legalForm", &Split::legal_form},
      {"other", &Split::other},
  }};
  pin::Pins pins;
  for (const auto& [name, part] : outputs) {
    std::shared_ptr<const State> state = state_;
    pins.Set(name,
             [state, name = name, part = part](const pin::Context& ctx, const Json& data) -> Json {
               const Json value = state->in_pin ? state->in_pin(ctx, data) : Json();
               Json country;
               if (state->has_country_pin) country = state->country_pin(ctx, data);
               Json result;
               if (value.is_string()) {
                 const std::string country_text =
                     country.is_string() ? country.get<std::string>() : std::string();
                 Split split = ProcessValue(value.get_ref<const std::string&>(),
                                            state->has_country_pin ? &country_text : nullptr,
                                            state->legal_form_anywhere);
                 result = OrNull(std::move(split.*part));
               }
               state->debugger->Add([&]() { return std::make_pair(name, result); });
               return result;
             });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger,
    const config::Attributes& attributes) {
  auto state = std::make_shared<Transformer::State>();
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  state->legal_form_anywhere = attributes.BoolWithDefault("legalFormAnywhere", false);
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::normalizecompany
