/*
 * Exercises the confusable comparer around real exact, nickname, phonetic and distance comparers.
 * Make builds one from JSON attributes, with Inner resolving the comparer ID and kConfusions as
 * the default folding, and Keys reduces an index result to its texts. The cases cover folding,
 * scores, keys and configuration errors.
 */
#include "ozt/comparer/confusable/confusable.h"

#include <gtest/gtest.h>

#include "ozt/comparer/distance/distance.h"
#include "ozt/comparer/exact/exact.h"
#include "ozt/comparer/nickname/nickname.h"
#include "ozt/comparer/phonetic/phonetic.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::confusable {
namespace {

using Json = platform::json::Json;

// Within one edit.
std::shared_ptr<const comparer::Comparer> Typo() {
  return distance::NewComparer(
      config::Attributes(Json{{"algorithm", "damerauLevenshtein"}, {"allowedDistance", 1.0}}),
      debug::ComparerNone());
}

comparer::Provider Inner() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id == "exact") return exact::NewComparer();
    if (id == "nickname") {
      return nickname::NewComparer(config::Attributes(Json{{"removeCommon", false}}));
    }
    if (id == "cologne") {
      return phonetic::NewComparer(config::Attributes(Json{{"algorithm", "cologne"}}));
    }
    throw platform::errors::Errorf("comparer {} does not exist", id);
  };
}

const Json kConfusions = Json::array({{{"from", "rn"}, {"to", "m"}}, {{"from", "v"}, {"to", "u"}}});

// In this namespace the plain name Comparer is the confusable one; the interface is written
// comparer::Comparer.
std::shared_ptr<Comparer> Make(const std::string& inner, const Json& confusions = kConfusions) {
  return NewComparer(Inner(),
                     config::Attributes(Json{{"comparerID", inner}, {"confusions", confusions}}));
}

std::vector<std::string> Keys(const Comparer& c, const std::string& token) {
  std::vector<std::string> out;
  for (const index::Key& key : c.Index(platform::context::Context::Background(), token, {})) {
    out.push_back(key.Text());
  }
  return out;
}

TEST(ConfusableComparerTest, FoldsEveryConfusionInOrder) {
  auto c = Make("exact");
  EXPECT_EQ(c->Fold("clernent"), "clement");
  // The first confusion gives "mmv", the second "mmu".
  EXPECT_EQ(c->Fold("rnrnv"), "mmu");
  EXPECT_EQ(c->Fold("anna"), "anna");
  // A replacement that holds its own text is not folded again.
  auto grow = Make("exact", Json::array({{{"from", "a"}, {"to", "aa"}}}));
  EXPECT_EQ(grow->Fold("anna"), "aannaa");
}

TEST(ConfusableComparerTest, BetterOfWrittenAndFoldedScores) {
  struct Case {
    std::string inner, token1, token2;
    int score;
  };
  for (const Case& c : std::vector<Case>{
           {"exact", "clement", "clement", 100},
           {"exact", "clernent", "clement", 100},   // only folded
           {"exact", "iuliia", "ivliia", 100},      // u read as v
           {"exact", "anna", "anne", 0},            // nothing to fold, the inner answer stays
           {"nickname", "williarn", "bill", 100},   // the folded form is a full name
           {"cologne", "hurnrnel", "hummel", 100},  // same code only when folded
       }) {
    EXPECT_EQ(Make(c.inner)->Compare(c.token1, c.token2), c.score)
        << c.inner << " " << c.token1 << " " << c.token2;
  }
}

TEST(ConfusableComparerTest, WrittenTokensKeepTheirDistance) {
  // Folding alone would make "katherne" ("katheme") two edits from "katherine".
  auto typo = std::make_shared<Comparer>(Typo(), std::vector<Confusion>{{"rn", "m"}});
  // The distance comparer alone refuses the folded form, whereas the written "katherne" lacks only
  // an i and keeps its score.
  EXPECT_EQ(Typo()->Compare("katheme", "katherine"), 0);
  EXPECT_GT(typo->Compare("katherne", "katherine"), 0);
  EXPECT_EQ(typo->Compare("katherne", "katherine"), Typo()->Compare("katherne", "katherine"));
  // One edit left after folding: "clernet" and "clement".
  EXPECT_GT(typo->Compare("clernet", "clement"), 0);
}

TEST(ConfusableComparerTest, IndexesWrittenAndFoldedKeys) {
  auto c = Make("cologne");
  const std::vector<std::string> plain = Keys(*c, "hummel");
  ASSERT_EQ(plain.size(), 1u);
  const std::vector<std::string> scanned = Keys(*c, "hurnrnel");
  // Two keys show that the written and folded codes differ, since an equal one would have been
  // left out.
  ASSERT_EQ(scanned.size(), 2u);
  // The written token's key comes first, so the second is the folded one's. It equals the key of
  // "hummel", which lets the two tokens meet in the index.
  EXPECT_EQ(scanned[1], plain[0]);
  // Nothing folds in "anna", so it has one key, while "arna" gains "ama".
  EXPECT_EQ(Keys(*Make("exact"), "anna"), std::vector<std::string>{"anna"});
  EXPECT_EQ(Keys(*Make("exact"), "arna"), (std::vector<std::string>{"arna", "ama"}));
}

TEST(ConfusableComparerTest, ConfigurationErrors) {
  // Inner throws for the unknown ID while the comparer is being built.
  EXPECT_THROW(Make("missing"), platform::errors::Error);
  EXPECT_THROW(Make("exact", Json::array({{{"from", ""}, {"to", "m"}}})), platform::errors::Error);
  // The ID resolves here, so the error comes from reading the absent "confusions" list.
  EXPECT_THROW(NewComparer(Inner(), config::Attributes(Json{{"comparerID", "exact"}})),
               platform::errors::Error);
}

}  // namespace
}  // namespace ozt::comparer::confusable
