/*
 * Checks the three parts of the dynamicdistance comparer: the gate of the inner comparer, the
 * allowance by length and the checks at construction. A small provider supplies the inner
 * comparers by name, among them a stub that lets every pair through, so that the distance logic
 * can be seen apart from the gate.
 */
#include "ozt/comparer/dynamicdistance/dynamicdistance.h"

#include <gtest/gtest.h>

#include "ozt/comparer/distinct/distinct.h"
#include "ozt/comparer/exact/exact.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::dynamicdistance {
namespace {

using Json = platform::json::Json;

// Scores every pair 50 and keys every token under "k".
class Lenient : public comparer::Comparer {
 public:
  // Above 0, so the gate opens, and unlike the scores expected below, so an inner score leaking
  // into the result would be noticed.
  uint8_t Compare(const std::string&, const std::string&) const override { return 50; }
  std::vector<index::Key> Index(const platform::context::Context&, const std::string&,
                                const std::vector<Option>&) const override {
    // A key with text, to tell delegated keys from the empty key that the distance and distinct
    // comparers return.
    return {index::Key("k")};
  }
};

// Throws for an unknown name instead of returning null, which lets the tests check that
// NewComparer passes the provider's error on.
comparer::Provider Inner() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id == "exact") return exact::NewComparer();
    if (id == "distinct") return distinct::NewComparer();
    if (id == "lenient") return std::make_shared<Lenient>();
    throw platform::errors::Errorf("comparer {} does not exist", id);
  };
}

// Shorter lengths 0 to 4 allow no edit, 5 to 8 allow one, and 9 or more allow two.
const Json kRanges = Json::array({{{"minLength", 0.0}, {"allowedDistance", 0.0}},
                                  {{"minLength", 5.0}, {"allowedDistance", 1.0}},
                                  {{"minLength", 9.0}, {"allowedDistance", 2.0}}});

// The defaults form a valid setup, so a test names only the part it changes.
std::shared_ptr<Comparer> Make(const std::string& inner, const Json& ranges = kRanges,
                               const std::string& alg = "levenshtein") {
  return NewComparer(Inner(),
                     config::Attributes(Json{
                         {"comparerID", inner}, {"distanceAlg", alg}, {"distanceRanges", ranges}}),
                     debug::ComparerNone());
}

// Turns a thrown platform error into its text, and a normal return into "no error", so both
// outcomes can be compared as strings.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(DynamicDistanceComparerTest, AllowanceByShorterLengthBehindTheInnerGate) {
  struct Case {
    std::string inner, token1, token2;
    int score;
  };
  // "meyer" and "meier" appear behind both gates: exact stops them at 0, while lenient lets them
  // on to (5 - 1) / 5, which is 80. In the last row two of ten characters differ, which gives 80
  // again.
  for (const Case& c : std::vector<Case>{
           {"exact", "meyer", "meier", 0},  // the inner comparer refuses every different pair
           {"exact", "meyer", "meyer", 100},
           {"lenient", "meyer", "meier", 80},            // shorter length 5: one edit allowed
           {"lenient", "maier", "meyer", 0},             // distance 2
           {"lenient", "mey", "mei", 0},                 // shorter length 3: no edit allowed
           {"lenient", "abcdefghij", "abcdefghxy", 80},  // length 10: two edits
       }) {
    EXPECT_EQ(Make(c.inner)->Compare(c.token1, c.token2), c.score)
        << c.inner << " " << c.token1 << " " << c.token2;
  }
  auto ctx = platform::context::Context::Background();
  EXPECT_EQ(Make("lenient")->Index(ctx, "x", {}), std::vector<index::Key>{index::Key("k")});
  EXPECT_TRUE(Make("distinct")->IsCompareMandatory());
  EXPECT_FALSE(Make("exact")->IsCompareMandatory());
  // This needs the lenient gate, since exact would return 0 before hamming ran. The allowance for
  // length 3 is 0, yet the error still comes through instead of a score of 0.
  EXPECT_EQ(ErrorText([] { Make("lenient", kRanges, "hamming")->Compare("abcde", "abc"); }),
            "Undefined for strings of unequal length");
}

TEST(DynamicDistanceComparerTest, ConstructionErrors) {
  auto range = [](double min, double allowed) {
    return Json{{"minLength", min}, {"allowedDistance", allowed}};
  };
  struct Case {
    std::string name;
    // Kept as a callable so that the error is thrown inside ErrorText and not while the table is
    // being built.
    std::function<void()> make;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"unsorted",
            [&] {
              // The second 3 repeats the first, which shows that equal starts count as unsorted.
              Make("exact", Json::array({range(0, 0), range(3, 1), range(3, 2)}));
            },
            "distance ranges must be sorted incrementally by min length value"},
           {"first range", [&] { Make("exact", Json::array({range(2, 0)})); },
            "the minimum length value of the first distance range must be 0"},
           {"empty", [&] { Make("exact", Json::array()); },
            "at least one distance range must be provided"},
           {"negative length", [&] { Make("exact", Json::array({range(-1, 0)})); },
            "minimum length value in distance ranges cannot be lower than 0"},
           {"negative allowance", [&] { Make("exact", Json::array({range(0, -1)})); },
            "allowed distance value in distance ranges cannot be lower than 0"},
           {"missing allowance",
            [&] {
              Make("exact", Json::array({Json{{"minLength", 0.0}}}));
            },
            "value for attribute key allowedDistance does not exist"},
           {"unknown algorithm", [&] { Make("exact", kRanges, "lcs"); },
            "unknown distance algorithm lcs"},
           {"unknown comparer", [&] { Make("X"); }, "comparer X does not exist"},
       }) {
    // Construction stops at the first failed check. A range starting at -1 also breaks the rule
    // that the first must start at 0, but the check of the single entry runs earlier and gives the
    // message.
    EXPECT_EQ(ErrorText(c.make), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ozt::comparer::dynamicdistance
