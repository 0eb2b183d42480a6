/*
 * Tests the folding on its own, then the comparer around three kinds of inner comparer: exact, one
 * edit apart, and nickname. Inner supplies these by id and Make joins one of them with the scanner
 * folds, so that each case names just an inner comparer and two tokens. The score cases show when
 * the written spelling decides and when the folded one does; the key cases show that only the
 * folded one is indexed.
 */
#include "ozt/comparer/fold/fold.h"

#include <gtest/gtest.h>

#include "ozt/comparer/distance/distance.h"
#include "ozt/comparer/exact/exact.h"
#include "ozt/comparer/nickname/nickname.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::fold {
namespace {

using Json = platform::json::Json;

// A scanner's usual slips, as the example configuration folds them.
const Json kScannerFolds = Json::array(
    {{{"from", "rn"}, {"to", "m"}}, {{"from", "0"}, {"to", "o"}}, {{"from", "1"}, {"to", "l"}}});

// An id other than these three throws, which ConfigurationErrors uses to see the provider's error
// passed on.
comparer::Provider Inner() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id == "exact") return exact::NewComparer();
    if (id == "oneEdit") {
      return distance::NewComparer(
          config::Attributes(Json{{"algorithm", "damerauLevenshtein"}, {"allowedDistance", 1.0}}),
          debug::ComparerNone());
    }
    if (id == "nickname") {
      return nickname::NewComparer(config::Attributes(Json{{"removeCommon", false}}));
    }
    throw platform::errors::Errorf("comparer {} does not exist", id);
  };
}

std::shared_ptr<Comparer> Make(const std::string& inner, const Json& folds = kScannerFolds) {
  return NewComparer(Inner(), config::Attributes(Json{{"comparerID", inner}, {"folds", folds}}));
}

std::vector<std::string> Texts(const std::vector<index::Key>& keys) {
  std::vector<std::string> out;
  for (const index::Key& k : keys) out.push_back(k.Text());
  return out;
}

TEST(FoldTest, ReplacesEveryOccurrenceFoldByFold) {
  const std::vector<Fold> folds = {{"rn", "m"}, {"0", "o"}, {"1", "l"}};
  EXPECT_EQ(Apply(folds, "clernent"), "clement");
  EXPECT_EQ(Apply(folds, "wi1liarn"), "william");
  // Two folds work on one token: "b00rn" becomes "b00m" and then "boom", with both zeros replaced
  // in a single pass.
  EXPECT_EQ(Apply(folds, "b00rn"), "boom");
  EXPECT_EQ(Apply(folds, "anna"), "anna");
  EXPECT_EQ(Apply(folds, ""), "");
  // Folds apply in order, each on the result of the one before.
  EXPECT_EQ(Apply({{"ab", "b"}, {"bb", "x"}}, "abb"), "x");
}

TEST(FoldComparerTest, WrittenSpellingFirstThenFolded) {
  struct Case {
    std::string name, inner, token1, token2;
    int score;
  };
  // The scores of 88 and 85 fit one edit in nine and in seven letters, rounded down. "c1ernent"
  // folds to "clement", one edit from "klement". "bernard" has to match as written, since folding
  // would turn it into "bemard".
  for (const Case& c : std::vector<Case>{
           // A typo measured on what was written: folding "rn" would make it three edits.
           {"typo beside rn", "oneEdit", "katherne", "katherine", 88},
           {"scanner slip", "oneEdit", "clernent", "clement", 100},
           {"scanner slip and a typo", "oneEdit", "c1ernent", "klement", 85},
           {"neither written nor folded", "oneEdit", "anna", "hanno", 0},
           {"folding changes neither", "exact", "anna", "anne", 0},
           {"exact after folding", "exact", "0lga", "olga", 100},
           {"nickname of the written name", "nickname", "bernard", "bernie", 100},
           {"nickname after folding", "nickname", "wi1liam", "bill", 100},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make(c.inner)->Compare(c.token1, c.token2), c.score);
    // The score must not depend on which token comes first, even when only one of them changes by
    // folding.
    EXPECT_EQ(Make(c.inner)->Compare(c.token2, c.token1), c.score);
  }
}

TEST(FoldComparerTest, KeysOfTheFoldedToken) {
  const auto ctx = platform::context::Context::Background();
  auto comp = Make("exact");
  EXPECT_EQ(Texts(comp->Index(ctx, "anna", {})), (std::vector<std::string>{"anna"}));
  EXPECT_EQ(Texts(comp->Index(ctx, "clernent", {})), (std::vector<std::string>{"clement"}));
  auto nick = Make("nickname");
  // Compared with the keys of "william" instead of fixed texts, so the test does not depend on
  // what the nickname list holds.
  EXPECT_EQ(Texts(nick->Index(ctx, "wi1liam", {})), Texts(nick->Index(ctx, "william", {})));
}

TEST(FoldComparerTest, ConfigurationErrors) {
  // Returns a text in either case, so a configuration that is wrongly accepted fails the
  // comparison with "no error" in the message.
  auto error = [](const Json& attrs) -> std::string {
    try {
      NewComparer(Inner(), config::Attributes(attrs));
    } catch (const platform::errors::Error& e) {
      return e.Text();
    }
    return "no error";
  };
  EXPECT_EQ(error(Json{{"comparerID", "missing"}, {"folds", kScannerFolds}}),
            "comparer missing does not exist");
  // The comparer id is valid here, which leaves the empty `from` as the only cause of an error.
  EXPECT_EQ(
      error(Json{{"comparerID", "exact"}, {"folds", Json::array({{{"from", ""}, {"to", "m"}}})}}),
      "a fold needs a text to replace");
}

}  // namespace
}  // namespace ozt::comparer::fold
