#include "phonetics/phonetics.h"

#include <gtest/gtest.h>

#include <string>

namespace phonetics {
namespace {

struct Case {
  std::string word, code;
};

TEST(PhoneticsTest, Cologne) {
  const Case cases[] = {
      {"M\xC3\xBCller", "657"},
      // Vowels after the first digit give nothing, so the two l collapse (commonly 55).
      {"lala", "5"},
      {"Bob", "1"},
      {"Anna", "06"},
      {"Hans", "068"},
      {"Xaver", "4837"},
      {"c", "8"},
      {"Christ", "4782"},
      {"h", ""},
      {"", ""},
      {"123", ""},
      {"Philipp", "351"},     // ph as f
      {"p-h", "1"},           // p and h not adjacent in the folded text
      {"Wikipedia", "3412"},  // w as f
      {"Jan Meyer", "067"},   // words run together; j and y as i
      {"Sachse", "848"},      // c after s before h
      {"Acker", "047"},       // x-like: c before k
      {"Hexe", "048"},        // x not after c, k, q
      {"Axe", "048"},
      {"Kax", "48"},  // x after a vowel
      {"Kux", "48"},
      {"Kxa", "48"},         // x after k gives only 8
      {"Stadt", "82"},       // d before t, final t
      {"Tz", "8"},           // t before z
      {"Cecil", "85"},       // first c before e and c before i both 8
      {"Ca\xC3\x9F", "48"},  // sharp s folds to ss
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeCologne(c.word), c.code) << c.word;
}

TEST(PhoneticsTest, Metaphone) {
  const Case cases[] = {
      {"Thompson", "0MPSN"},
      // A first vowel is never coded (commonly: EJ), and DGE and GE both give J.
      {"Edge", "JJ"},
      {"X", "KS"},  // the initial X rule needs two bytes
      {"Knight", "NHT"},
      {"Wright", "RHT"},
      {"Xavier", "WFR"},  // initial X becomes W, not S
      {"Lamb", "LM"},
      {"KNUMB", "NMB"},  // final-B test uses the length before the K was dropped
      {"Hugh", "K"},
      // The H after SC is coded: only the first two characters of the word can silence it.
      {"Schmidt", "SXHMTT"},
      {"Philip", "FLP"},
      {"Michael", "MXL"},
      {"Accent", "KSNT"},  // C runs are not collapsed
      {"Lloyd", "LT"},
      {"Chris", "XRS"},  // H right after a first C is silent
      {"Shrek", "XRK"},
      {"Ghent", "KNT"},
      {"Whale", "WL"},
      {"Aebersold", "BRSLT"},
      {"Pneumonia", "NMN"},
      {"Gnome", "NM"},
      {"Nation", "NXN"},
      {"Judge", "JJJ"},
      {"Dodgy", "TJJY"},  // final Y: the end of the word counts as a vowel
      {"Hedgdie", "TT"},  // G before DI is silent; the D after it is coded
      {"Witch", "WX"},
      {"Tchaikovsky", "XKFSKY"},
      {"Sioux", "XKS"},
      {"Backer", "BKR"},  // K after C silent
      {"Queen", "KN"},
      {"Zola", "SL"},
      {"Yoyo", "YY"},
      {"Mayday", "MTY"},
      {"Agha", "K"},  // GH before a vowel gives K; the H before a vowel is silent
      {"Stra\xC3\x9F"
       "e",
       "STR"},  // non-ASCII letters give nothing
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeMetaphone(c.word), c.code) << c.word;
}

TEST(PhoneticsTest, Soundex) {
  const Case cases[] = {
      {"Robert", "R163"},
      {"Ashcraft", "A261"},
      // Vowels do not separate equal digits (commonly T522).
      {"Tymczak", "T520"},
      // The second letter is written even with the first letter's digit (commonly P236, L300).
      {"Pfister", "P123"},
      {"Lloyd", "L430"},
      {"a", "A000"},
      {"", "0000"},
      {"\xC3\x89mile",
       "\xEF\xBF\xBD"
       "5"},
      {"Emile", "E540"},
      {"ROBERT", "R163"},
      {"Washington", "W252"},
      {"1abc", "1120"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeSoundex(c.word), c.code) << c.word;
}

}  // namespace
}  // namespace phonetics
