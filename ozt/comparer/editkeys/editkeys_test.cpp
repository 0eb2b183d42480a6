/*
 * Checks the edit keys at two levels. The first tests call Keys directly with a token, a number of
 * parts and a flag that is false for stored keys and true for looked-up ones, and ask through Meet
 * whether the two sides share a key. The last test goes through the comparer, where the rule set
 * type in the context takes the place of the flag and an inner comparer decides the score.
 */
#include "ozt/comparer/editkeys/editkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ozt/comparer/distance/distance.h"
#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::editkeys {
namespace {

using Json = platform::json::Json;
using ::testing::UnorderedElementsAre;

// One shared key is enough, since a lookup finds a stored token through any of its keys.
bool Meet(const std::vector<std::string>& stored, const std::vector<std::string>& looked_up) {
  return std::any_of(looked_up.begin(), looked_up.end(), [&](const std::string& k) {
    return std::find(stored.begin(), stored.end(), k) != stored.end();
  });
}

// Every token of up to five characters over a small alphabet with a two-byte letter, and every
// token one edit away from it: the looked-up keys of the edited token meet the stored keys.
TEST(EditKeysTest, EveryTokenOneEditAwayMeetsTheStoredOne) {
  const std::vector<std::string> alphabet = {"a", "b", "\xc3\xa9"};  // a, b, e-acute
  std::vector<std::vector<std::string>> tokens = {{}};
  // Grows the list level by level: [begin, end) holds the tokens of the last finished length, and
  // each gets every letter appended. The levels hold 1, 3, 9, 27, 81 and 243 tokens, and the loop
  // stops once the last token has five letters.
  for (size_t begin = 0, end = 1; end - begin > 0 && tokens.back().size() < 5;) {
    for (size_t t = begin; t < end; ++t) {
      for (const std::string& c : alphabet) {
        // A copy, not a reference: the push_back into tokens below may reallocate and would leave
        // a reference to tokens[t] dangling.
        std::vector<std::string> longer = tokens[t];
        longer.push_back(c);
        tokens.push_back(std::move(longer));
      }
    }
    begin = end;
    end = tokens.size();
  }
  // Tokens stay lists of letters until here, so that an edit moves or drops the two-byte letter
  // whole and never splits it.
  auto join = [](const std::vector<std::string>& chars) {
    std::string s;
    for (const std::string& c : chars) s += c;
    return s;
  };
  for (int64_t parts : {2, 3}) {
    for (const std::vector<std::string>& chars : tokens) {
      if (chars.empty()) continue;
      const std::vector<std::string> stored = Keys(join(chars), parts, false);
      // Holds for tokens shorter than the number of parts too: "a" in three parts still has three
      // keys.
      ASSERT_EQ(stored.size(), static_cast<size_t>(parts)) << join(chars);
      std::vector<std::vector<std::string>> edited;
      // p goes one past the last letter so that an insertion at the end is covered; the other
      // edits need a letter at p and are guarded.
      for (size_t p = 0; p <= chars.size(); ++p) {
        for (const std::string& c : alphabet) {
          std::vector<std::string> e = chars;
          e.insert(e.begin() + static_cast<std::ptrdiff_t>(p), c);
          edited.push_back(e);
          if (p < chars.size()) {
            e = chars;
            // The new letter may equal the old one, so the unedited token is among the variants as
            // well.
            e[p] = c;
            edited.push_back(e);
          }
        }
        if (p < chars.size()) {
          std::vector<std::string> e = chars;
          e.erase(e.begin() + static_cast<std::ptrdiff_t>(p));
          edited.push_back(e);
        }
        if (p + 1 < chars.size()) {
          std::vector<std::string> e = chars;
          std::swap(e[p], e[p + 1]);
          edited.push_back(e);
        }
      }
      for (const std::vector<std::string>& e : edited) {
        // Deleting the only letter leaves an empty token, which has no keys and so cannot meet
        // anything.
        if (e.empty()) continue;
        const std::vector<std::string> looked_up = Keys(join(e), parts, true);
        // The looked-up token is cut as if the stored one were a letter shorter, equally long or a
        // letter longer, which gives up to three keys a part; cuts that read alike count once.
        EXPECT_LE(looked_up.size(), static_cast<size_t>(3 * parts));
        EXPECT_TRUE(Meet(stored, looked_up))
            << parts << " parts: stored " << join(chars) << ", looked up " << join(e);
      }
    }
  }
}

TEST(EditKeysTest, TokensFurtherApartMostlyDoNotMeet) {
  struct Case {
    std::string stored, looked_up;
    bool meet;
  };
  for (const Case& c : std::vector<Case>{
           {"john.smith", "john.smiht", true},
           {"john.smith", "jonh.smith", true},
           {"john.smith", "john.smith", true},
           // Two edits in one half: the other half still meets (the comparer decides).
           {"john.smith", "jane.smith", true},
           // An edit in each half, or lengths two apart: no key in common.
           {"john.smith", "joan.smyth", false},
           {"anna", "annabel", false},
           {"jsmith", "ksmitt", false},
       }) {
    // For "john.smiht" the swap lies in the second half, so "1:john" is still shared; "joan.smyth"
    // has an edit in both halves and loses both keys.
    EXPECT_EQ(Meet(Keys(c.stored, 2, false), Keys(c.looked_up, 2, true)), c.meet)
        << c.stored << " / " << c.looked_up;
  }
  // The stored keys: the piece and the token without the piece's window.
  EXPECT_THAT(Keys("john.smith", 2, false), UnorderedElementsAre("0:smith", "1:john"));
  // The pieces are "ab", "cd" and "ef", and a window also takes the letter before its piece:
  // leaving out "ab", "bcd" and "def" gives the three keys. A swap across a border thus falls
  // inside one window. The number in front tells apart equal texts from different pieces.
  EXPECT_THAT(Keys("abcdef", 3, false), UnorderedElementsAre("0:cdef", "1:aef", "2:abc"));
  // Pieces are counted in letters, not bytes: five letters split into two and three.
  EXPECT_THAT(Keys("\xc3\xa9mile", 2, false), UnorderedElementsAre("0:ile", "1:\xc3\xa9"));
  // Looked up: the cuts of lengths 9, 10 and 11, of which two pairs read alike.
  EXPECT_THAT(Keys("john.smith", 2, true),
              UnorderedElementsAre("0:smith", "1:john", "0:.smith", "1:joh"));
  EXPECT_TRUE(Keys("", 2, false).empty());
  EXPECT_TRUE(Keys("", 2, true).empty());
}

std::shared_ptr<Comparer> Make(const Json& attributes) {
  return NewComparer(
      [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
        // The provider knows one id, so that a wrong "comparerID" shows up as an error from
        // NewComparer.
        if (id != "oneEdit") throw platform::errors::Errorf("comparer {} does not exist", id);
        return distance::NewComparer(
            config::Attributes(Json{{"algorithm", "damerauLevenshtein"}, {"allowedDistance", 1.0}}),
            debug::ComparerNone());
      },
      config::Attributes(attributes));
}

// Keeps the order of the keys, so the comparisons with Keys below check the order too.
std::vector<std::string> Texts(const Comparer& c, const std::string& token,
                               const std::string& rule_set_type) {
  std::vector<std::string> out;
  auto ctx = context::WithRuleSetType(platform::context::Context::Background(), rule_set_type);
  for (const index::Key& k : c.Index(ctx, token, {})) out.push_back(k.Text());
  return out;
}

TEST(EditKeysComparerTest, InnerDecidesAndRuleSetTypeChoosesTheKeys) {
  auto c = Make(Json{{"comparerID", "oneEdit"}});
  EXPECT_EQ(c->Compare("anna", "anna"), 100);
  EXPECT_GT(c->Compare("anna", "ana"), 0);
  // Three deletions apart, beyond the one edit that the inner comparer allows.
  EXPECT_EQ(c->Compare("anna", "a"), 0);
  // Without a "parts" attribute the comparer cuts into two.
  EXPECT_EQ(Texts(*c, "anna", "index"), Keys("anna", 2, false));
  EXPECT_EQ(Texts(*c, "anna", "link"), Keys("anna", 2, true));
  EXPECT_EQ(Texts(*Make(Json{{"comparerID", "oneEdit"}, {"parts", 3.0}}), "anna", "index"),
            Keys("anna", 3, false));
  // Caught by hand rather than with EXPECT_THROW because the text of the error matters here.
  try {
    c->Index(platform::context::Context::Background(), "anna", {});
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "missing rule set type context");
  }
  for (const Json& bad :
       {Json{{"comparerID", "oneEdit"}, {"parts", 1.0}}, Json{{"comparerID", "none"}}}) {
    EXPECT_THROW(Make(bad), platform::errors::Error) << bad.dump();
  }
}

}  // namespace
}  // namespace ozt::comparer::editkeys
