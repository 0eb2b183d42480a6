/*
 * Tests name splitting, alias lookup, cleaning and the built-in tables. Fixed cases pin the
 * expected results, while random names compare the library's splits with slow literal ones that
 * serve as the reference. The literal splits share only the word splitting, the word keys and the
 * set lookup with the library, so a mistake in its early stop or its skipping of empty keys shows
 * up as a difference.
 */
#include "company-legal-form/legalforms.h"

#include <gtest/gtest.h>

#include <random>

#include "company-legal-form/clean.h"
#include "platform/utf8/space.h"

namespace legalform {
namespace {

// Joins the half-open range [begin, end); equal bounds give "", which is how an absent name or
// rest comes out.
std::string Join(const std::vector<std::string_view>& words, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ' ';
    out += words[i];
  }
  return out;
}

// The splits written out literally: every concatenation is built and tested.
Split LiteralStrip(const LegalForms& forms, std::string_view full_name) {
  auto words = platform::utf8::Fields(full_name);
  size_t n = words.size(), hit = 0;
  // Visits n-1 down to 1, so word 0 is never tested; with no words or one word the body does not
  // run and hit stays 0.
  for (size_t i = n; i-- > 1;) {
    std::string candidate;
    for (size_t j = i; j < n; ++j) candidate += internal::WordKey(words[j]);
    // Later hits overwrite earlier ones while i falls, which leaves the longest run. In "Smith &
    // Co" the key of "&" is empty, so "co" matches at i = 2 and again at i = 1, and the form
    // becomes "& Co".
    if (forms.Contains(candidate)) hit = i;
  }
  if (hit == 0) return {Join(words, 0, n), "", ""};
  return {Join(words, 0, hit), Join(words, hit, n), ""};
}

// Tries the ends from right to left and, for each end, every start down to word 1. The first end
// with an acceptable form wins, even if a longer form ends further left.
Split LiteralStripMiddle(const LegalForms& forms, std::string_view full_name) {
  auto words = platform::utf8::Fields(full_name);
  size_t n = words.size();
  for (size_t e = n; e-- > 1;) {
    size_t best = 0;
    for (size_t s = e; s >= 1; --s) {
      // The candidate is rebuilt for every start, with no length limit, so this stays independent
      // of the shortcuts it is used to check.
      std::string candidate;
      for (size_t j = s; j <= e; ++j) candidate += internal::WordKey(words[j]);
      if (forms.Contains(candidate)) best = s;
    }
    if (best == 0) continue;
    std::string text = Join(words, best, e + 1);
    // The size is that of the text as written, not of its key: "A" has one byte and is passed
    // over, "A." has two and counts although both have the key "a". After a rejection the search
    // moves on to the next end to the left.
    if (text.size() > 1) return {Join(words, 0, best), text, Join(words, e + 1, n)};
  }
  return {Join(words, 0, n), "", ""};
}

// The input is added to each message because the callers loop over many names; a mismatch in one
// field does not stop the other checks.
void ExpectSplit(const Split& got, const Split& want, const std::string& input) {
  EXPECT_EQ(got.name, want.name) << input;
  EXPECT_EQ(got.legal_form, want.legal_form) << input;
  EXPECT_EQ(got.rest, want.rest) << input;
}

TEST(LegalForms, Strip) {
  struct Case {
    std::string input;
    Split want;
  };
  // Keys serve only for matching, so the name keeps its own punctuation ("Acme,"), while runs of
  // spaces shrink to one.
  const std::vector<Case> cases = {
      {"Acme Holding GmbH & Co. KG", {"Acme Holding", "GmbH & Co. KG", ""}},
      {"Muster Gesellschaft mit beschränkter Haftung",
       {"Muster", "Gesellschaft mit beschränkter Haftung", ""}},
      {"GmbH", {"GmbH", "", ""}},  // the first word is never a legal form
      {"  Acme   Widgets   Ltd ", {"Acme Widgets", "Ltd", ""}},
      {"Smith & Co", {"Smith", "& Co", ""}},
      {"Acme, Inc", {"Acme,", "Inc", ""}},
      {"Acme A", {"Acme", "A", ""}},
      {"Acme GmbH Niederlassung Berlin", {"Acme GmbH Niederlassung Berlin", "", ""}},
      {"Иванов ООО", {"Иванов", "ООО", ""}},
      {"", {"", "", ""}},
  };
  for (const auto& c : cases) ExpectSplit(Default().Strip(c.input), c.want, c.input);
}

TEST(LegalForms, StripMiddle) {
  struct Case {
    std::string input;
    Split want;
  };
  // In the first case the ends at "Berlin" and "Niederlassung" match nothing, so the search
  // reaches "GmbH" and both words become the rest.
  const std::vector<Case> cases = {
      {"Acme GmbH Niederlassung Berlin", {"Acme", "GmbH", "Niederlassung Berlin"}},
      {"Acme A", {"Acme A", "", ""}},  // a single-byte legal form is passed over
      {"Acme A. Smith", {"Acme", "A.", "Smith"}},
      {"Acme Holding GmbH & Co. KG", {"Acme Holding", "GmbH & Co. KG", ""}},
      {"GmbH Berlin", {"GmbH Berlin", "", ""}},
  };
  for (const auto& c : cases) ExpectSplit(Default().StripMiddle(c.input), c.want, c.input);
}

// StripStart reads the words from the end; it must find the start of Strip's legal form.
void ExpectStripStart(const LegalForms& forms, const std::string& name) {
  const Split split = forms.Strip(name);
  const std::optional<size_t> start = forms.StripStart(name);
  // A fatal failure leaves only this helper, so the calling loop continues with the next name. The
  // check also guards the dereferences of start below.
  ASSERT_EQ(start.has_value(), !split.legal_form.empty()) << name;
  if (!start) return;
  // StripStart gives a byte offset into the raw text, whereas Strip gives words joined by single
  // spaces. Splitting both halves and joining them again makes the two comparable.
  const auto before = platform::utf8::Fields(std::string_view(name).substr(0, *start));
  const auto after = platform::utf8::Fields(std::string_view(name).substr(*start));
  EXPECT_EQ(Join(before, 0, before.size()), split.name) << name;
  EXPECT_EQ(Join(after, 0, after.size()), split.legal_form) << name;
}

// The loops stop early and step over words without a key; they must agree with the literal
// splits on names made of legal-form words, punctuation-only words and plain words.
TEST(LegalForms, LoopsAgreeWithLiteralSplits) {
  const std::vector<std::string> vocabulary = {
      "Acme",    "GmbH",         "&",    "Co.",          "KG",      "-",
      "Ltd",     "Limited",      "A",    "A.",           "s",       "Public",
      "Company", "Gesellschaft", "mit",  "beschränkter", "Haftung", "und",
      "S.A.",    "de",           "C.V.", "Pvt",          "Private", ".",
      "The",     "AG",           "ООО",  "株式会社",     "Corp"};
  // The fixed seed gives the same engine sequence on every run, so a failing name can be
  // reproduced.
  std::mt19937 rng(14);
  // Both bounds are inclusive, hence size() - 1. Length 0 yields the empty name and length 1 a
  // name whose only word must not be split off.
  std::uniform_int_distribution<size_t> length(0, 9), pick(0, vocabulary.size() - 1);
  // A small set whose longest form is short, so that the early stop is exercised as well.
  const LegalForms small({"ab", "abc", "b", "ltd"});
  for (int round = 0; round < 3000; ++round) {
    std::string name;
    for (size_t i = 0, n = length(rng); i < n; ++i) {
      name += (i ? " " : "") + vocabulary[pick(rng)];
    }
    ExpectSplit(Default().Strip(name), LiteralStrip(Default(), name), name);
    ExpectSplit(Default().StripMiddle(name), LiteralStripMiddle(Default(), name), name);
    ExpectSplit(small.Strip(name), LiteralStrip(small, name), name);
    ExpectSplit(small.StripMiddle(name), LiteralStripMiddle(small, name), name);
    ExpectStripStart(Default(), name);
    ExpectStripStart(small, name);
  }
  // These names put empty keys inside, before and after a form. For "x a & b" the candidates are
  // "b", "b" and "ab", so the form starts at "a" and reads "a & b".
  for (const std::string name : {"x a & b", "x a - b c", "x & & ab", "x ltd & & &", "x & ab &"}) {
    ExpectSplit(small.Strip(name), LiteralStrip(small, name), name);
    ExpectSplit(small.StripMiddle(name), LiteralStripMiddle(small, name), name);
  }
}

TEST(LegalForms, LongOutsideNamesStayCheap) {
  // 20000 words without a key and 20000 plain words: each end is tested a bounded number of
  // times, so this finishes at once instead of running n² or n³ tests.
  std::string punctuation, plain;
  for (int i = 0; i < 20000; ++i) {
    punctuation += "& ";
    plain += "word ";
  }
  // The empty keys before "Ltd" leave the candidate at "ltd", so the whole run of "&" belongs to
  // the expected form.
  EXPECT_EQ(Default().StripMiddle("Acme " + punctuation + "Ltd").legal_form, punctuation + "Ltd");
  EXPECT_EQ(Default().StripMiddle(plain).legal_form, "");
  EXPECT_EQ(Default().Strip(plain).legal_form, "");
}

TEST(LegalForms, Find) {
  struct Case {
    std::string country, legal_form, want;
  };
  // The US row finds no entry and returns the cleaned text with its ä, while "ch" succeeds because
  // the country is upper-cased first.
  const std::vector<Case> cases = {
      {"DE", "Gesellschaft mit beschränkter Haftung", "gmbh"},
      {"US", "Gesellschaft mit beschränkter Haftung", "gesellschaftmitbeschränkterhaftung"},
      {"DE", "GmbH & Co. KG", "gmbhcokg"},
      {"FR", "GmbH", "gmbh"},
      {"ch", "AG", "sa"},
      {"CH", "Limited", "sarl"},
      {"GB", "Limited", "ltd"},  // no GB table: "*" only
      {"UK", "Cyfyngedig", "ltd"},
      {"", "Limited", "ltd"},
      {" DE", "Gesellschaft mbH", "gesellschaftmbh"},  // the country is not trimmed
      {"JP", "Co., Ltd.", "kk"},
      {"", "Co., Ltd.", "coltd"},
      {"JP", "外国会社等", "外"},
      {"RU", "ООО", "ooo"},
      {"GR", "Ανώνυμη Εταιρεία", "ae"},  // folding leaves some accented Greek letters Greek
      {"US", "Corporation", "corp"},
      {"FI", "AB", "oy"},
      {"DE", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultAliases().Find(c.country, c.legal_form), c.want)
        << c.country << " " << c.legal_form;
  }
}

TEST(LegalForms, BuiltInTablesAreFoldedAndConsistent) {
  for (const auto& [country, forms] : DefaultAliases().table()) {
    EXPECT_TRUE(country == "*" || (country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z'))
        << country;
    for (const auto& [long_form, canonical] : forms) {
      // A long form missing from the set could be looked up as an alias, but Strip would never
      // split it off a name.
      EXPECT_TRUE(Default().Contains(long_form)) << country << " " << long_form;
      // Find treats an empty canonical form as missing, so such a row would have no effect.
      EXPECT_FALSE(canonical.empty()) << country << " " << long_form;
    }
  }
  // The entries are written as keys: "beschrankt" has lost its umlaut, but the dash in
  // "dac–limitedbyguarantee" stays because Clean does not remove U+2013.
  for (const std::string form : {"ltd",
                                 "llc",
                                 "plc",
                                 "gmbh",
                                 "kgaa",
                                 "ughaftungsbeschrankt",
                                 "gmbhcokg",
                                 "sadecv",
                                 "publiclimitedcompany",
                                 "partnerschaftsgesellschaftmitbeschrankterberufshaftung",
                                 "a",
                                 "s",
                                 "ооо",
                                 "обществосограниченноиответственностью",
                                 "有限公司",
                                 "株式会社",
                                 "株",
                                 "㈜",
                                 "dac–limitedbyguarantee",
                                 "l3c",
                                 "pvtltd",
                                 "coltd",
                                 "spa",
                                 "am"}) {
    EXPECT_TRUE(Default().Contains(form)) << form;
  }
}

TEST(LegalForms, Clean) {
  // Ordinary spaces and the en dash survive, and Ä is lower-cased to ä but not folded; folding
  // diacritics is left to WordKey.
  EXPECT_EQ(internal::Clean("A\"&'(),-./:\u00A0\u2019Z \u2013 ÄB"), "az \u2013 äb");
  EXPECT_EQ(internal::Clean("\xFF"), "\uFFFD");
}

}  // namespace
}  // namespace legalform
