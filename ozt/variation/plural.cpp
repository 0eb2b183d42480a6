// The plural and singular strategy. Forms are decided on bytes: only the lower-case ASCII letters
// other than vowels and y count as consonants.
#include <string>

#include "ozt/variation/variation.h"

namespace ozt::variation {
namespace {

bool IsConsonant(char c) {
  return std::string_view("bcdfghjklmnpqrstvwxz").find(c) != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True when the byte before the last n bytes exists and is a consonant.
bool ConsonantBefore(std::string_view s, size_t n) {
  return s.size() > n && IsConsonant(s[s.size() - n - 1]);
}

// Scans the table by value, so the first singular listed with this plural wins. The result points
// into the table and is valid only as long as the table is.
const std::string* IrregularSingularOf(const IrregularPlurals& table, std::string_view plural) {
  for (const auto& [singular, p] : table) {
    if (p == plural) return &singular;
  }
  return nullptr;
}

// The table comes first, then the first fitting rule: "city" gives "cities", while "day" has a
// vowel before the y and falls through to "days".
std::string PluralForm(std::string_view token, const IrregularPlurals& table) {
  if (const auto found = table.find(std::string(token)); found != table.end()) {
    return found->second;
  }
  const std::string t(token);
  if (EndsWith(t, "s") || EndsWith(t, "x") || EndsWith(t, "z")) return t + "es";
  if (EndsWith(t, "ch") || EndsWith(t, "sh")) return t + "es";
  if (EndsWith(t, "y") && ConsonantBefore(t, 1)) return t.substr(0, t.size() - 1) + "ies";
  if (EndsWith(t, "fe")) return t.substr(0, t.size() - 2) + "ves";
  if (EndsWith(t, "f")) return t.substr(0, t.size() - 1) + "ves";
  if (EndsWith(t, "o") && ConsonantBefore(t, 1)) return t + "es";
  return t + "s";
}

std::string SingularForm(std::string_view token, const IrregularPlurals& table) {
  if (const std::string* singular = IrregularSingularOf(table, token)) return *singular;
  const std::string t(token);
  const size_t n = t.size();
  if (n > 3 && EndsWith(t, "ies") && ConsonantBefore(t, 3)) return t.substr(0, n - 3) + "y";
  // The length test asks for at least one byte before the ending, so "ves" alone does not become
  // "f".
  if (n > 3 && EndsWith(t, "ves")) return t.substr(0, n - 3) + "f";
  // Must stand before the plain "s" rule, which would turn "boxes" into "boxe" instead of "box".
  if (EndsWith(t, "ses") || EndsWith(t, "xes") || EndsWith(t, "zes") || EndsWith(t, "ches") ||
      EndsWith(t, "shes")) {
    return t.substr(0, n - 2);
  }
  if (n > 3 && EndsWith(t, "oes") && ConsonantBefore(t, 3)) return t.substr(0, n - 2);
  // A double s is not taken for a plural ending: "glass" comes back unchanged, and the strategy
  // then adds "glasses".
  if (EndsWith(t, "s") && !EndsWith(t, "ss")) return t.substr(0, n - 1);
  return t;
}

}  // namespace

// Adds at most one form for a token, and none for a token under two bytes. Irregular words are
// looked up in both directions first and return at once, so the suffix rules do not touch them.
// The table must not be null.
Strategy NewPluralSingularStrategy(std::shared_ptr<const IrregularPlurals> irregular_plurals) {
  return [table = std::move(irregular_plurals)](std::string_view token, Set& set) {
    if (token.size() < 2) return;
    if (const auto found = table->find(std::string(token)); found != table->end()) {
      set.Add(found->second);
      return;
    }
    if (const std::string* singular = IrregularSingularOf(*table, token)) {
      set.Add(*singular);
      return;
    }
    // The singular is tried first because the plural rules would extend a word that is already
    // plural: "cats" would become "catses".
    if (std::string s = SingularForm(token, *table); s != token) {
      set.Add(s);
      return;
    }
    if (std::string p = PluralForm(token, *table); p != token) set.Add(p);
  };
}

}  // namespace ozt::variation
