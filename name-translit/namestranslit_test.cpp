/*
 * Checks name reading from end to end through the public interface: a normalizer is built with or
 * without a language option, and each name's result is compared field by field with the expected
 * one. The English cases are a table, the Arabic ones single calls, and the last test covers
 * language lookup and its error text.
 */
#include "name-translit/namestranslit.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace namestranslit {
namespace {

using Opt = std::optional<std::string>;

// The expected result without the full name, which Expect checks against the input itself.
struct Want {
  std::vector<Title> titles;
  Opt first, second, third, last, suffix;
};

// Every argument has a default, so W() stands for a name in which neither titles nor name parts
// are found.
Want W(std::vector<Title> titles = {}, Opt first = {}, Opt second = {}, Opt third = {},
       Opt last = {}, Opt suffix = {}) {
  return {std::move(titles), first, second, third, last, suffix};
}

void Expect(const Normalizer& normalizer, const std::string& name, const Want& want) {
  NormalizedName got = normalizer.Normalize(name);
  EXPECT_EQ(got.titles, want.titles) << name;
  EXPECT_EQ(got.first_name, want.first) << name;
  EXPECT_EQ(got.second_name, want.second) << name;
  EXPECT_EQ(got.third_name, want.third) << name;
  EXPECT_EQ(got.last_name, want.last) << name;
  EXPECT_EQ(got.suffix, want.suffix) << name;
  // The name must come back with its letter case and spacing untouched, although the parts are
  // lower-cased.
  EXPECT_EQ(got.full_name, name);
}

const Title kDr{"dr", "academic"};
const Title kMr{"mr", "social"};
constexpr std::nullopt_t kNo = std::nullopt;

TEST(NamesTranslit, English) {
  const Normalizer english = NewNormalizer();
  // Several cases sit on the edge of the patterns. "esq" without a period is no suffix, so it
  // becomes the last name and "smith" moves to the middle, while "esq." can only be a suffix.
  // "Capt." is not a listed title, and a first name of several letters takes a period only after a
  // hyphen or apostrophe part, so nothing matches. "Dr Smith" keeps its title but leaves one word,
  // too few for a name.
  const std::vector<std::pair<std::string, Want>> cases = {
      {"Dr. John Smith", W({kDr}, "john", kNo, kNo, "smith", kNo)},
      {"Mr Dr John Paul Peter Smith Jr", W({kMr, kDr}, "john", "paul", "peter", "smith", "jr")},
      {"Smith, John Paul", W({}, "john", "paul", kNo, "smith", kNo)},
      {"J. R. R. Weston", W({}, "j.", "r.", "r.", "weston", kNo)},
      {"Mary-Jane O'Neil", W({}, "mary-jane", kNo, kNo, "o'neil", kNo)},
      {"john smith esq", W({}, "john", "smith", kNo, "esq", kNo)},
      {"john smith esq.", W({}, "john", kNo, kNo, "smith", "esq.")},
      {"John", W()},
      {"Dr Smith", W({kDr})},
      {"Mr", W()},  // the last word is never a title
      {"Capt. Paul Meyer", W()},
      {"John Smith.", W()},
      {"Jean-Paul. Martin", W({}, "jean-paul.", kNo, kNo, "martin", kNo)},
      {"John Q. Public", W({}, "john", "q.", kNo, "public", kNo)},
      {"John Dr Smith", W({}, "john", "dr", kNo, "smith", kNo)},
      {"Anna Smith-Jones-Brown", W()},
      {"John 3rd", W()},
      {"Sr. Mary Smith", W({{"sr", "religious"}}, "mary", kNo, kNo, "smith", kNo)},
      {"John Smith Sr", W({}, "john", kNo, kNo, "smith", "sr")},
      {"Smith,John", W({}, "john", kNo, kNo, "smith", kNo)},
      {"Smith, Mr. John", W()},
      {"  \t ", W()},
      {"", W()},
      {"Hon. Lady Jane Hill",
       W({{"hon", "nobility"}, {"lady", "nobility"}}, "jane", kNo, kNo, "hill", kNo)},
  };
  for (const auto& [name, want] : cases) Expect(english, name, want);
}

TEST(NamesTranslit, Arabic) {
  const Normalizer arabic = NewNormalizer({WithLanguage(LanguageByName("ar"))});
  // The title is found because the Arabic word becomes "mr.", which the English title table knows.
  Expect(arabic, "السيد محمد علي", W({kMr}, "mohammad", kNo, kNo, "ali", kNo));
  // The second word has no fixed form and is spelled letter by letter, which gives "bn" without a
  // vowel.
  Expect(arabic, "د. أحمد بن خالد", W({kDr}, "ahmad", "bn", kNo, "khaled", kNo));
  Expect(arabic, "مُحَمَّد عَلِيّ", W({}, "mohammad", kNo, kNo, "ali", kNo));
  Expect(arabic, "علاء محمد", W());  // 'la' carries apostrophes at both ends
  Expect(arabic, "عبدالرزاق الحسن", W());
  Expect(arabic, "أ.د. سارة نور", W({{"prof", "academic"}, kDr}, "sarah", kNo, kNo, "noor", kNo));
  // Common family names take their usual Latin form (the script writes no short vowels), and a
  // name written with hamza on its alef is found under its plain spelling.
  Expect(arabic, "يوسف حداد", W({}, "yousef", kNo, kNo, "haddad", kNo));
  Expect(arabic, "إبراهيم خوري", W({}, "ibrahim", kNo, kNo, "khoury", kNo));
  // The English reader takes Arabic script as letters.
  Expect(NewNormalizer(), "السيد محمد علي", W({}, "السيد", "محمد", kNo, "علي", kNo));
}

TEST(NamesTranslit, LanguageByName) {
  for (const std::string name : {"AR", "ara", "Arabic"}) {
    EXPECT_EQ(LanguageByName(name).iso6392, "ARA") << name;
  }
  for (const std::string name : {"en", "ENG", "english"}) {
    EXPECT_EQ(LanguageByName(name).name, "ENGLISH") << name;
  }
  // The lookup neither trims nor accepts a prefix, so " ar" and "arab" must fail like an unknown
  // code.
  for (const std::string name : {"", " ar", "de", "arab"}) {
    try {
      LanguageByName(name);
      // Reached only when the lookup did not throw.
      ADD_FAILURE() << name;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), "unknown or unsupported language name/code " + name);
    }
  }
}

}  // namespace
}  // namespace namestranslit
