/*
 * Checks the wrapper that lets an empty value match anything, over both kinds of wrapped matcher.
 * OverSimple supplies a key-only one, whose keys must turn into values, and ValueMatcher one with
 * values and scores of its own, which must survive. Wrap goes through NewMatcher with a provider
 * that returns the given matcher, so construction from attributes is exercised too. IndexText
 * renders the resulting index as text for comparison.
 */
#include "ozt/matcher/orempty/orempty.h"

#include <gtest/gtest.h>

#include "ozt/matcher/simple/simple.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::orempty {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;

// A matcher that is not key-only: it gives a fixed index and scores one part on each side,
// reading the score from side 1's part.
class ValueMatcher : public matcher::Matcher {
 public:
  // Gives no index.
  ValueMatcher() = default;
  explicit ValueMatcher(index::Index idx) : idx_(std::move(idx)) {}
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values&) const override {
    return {idx_, std::nullopt};
  }
  MatchResult Matches(Parts parts1, Parts parts2) const override {
    // Gives the tests an error of the wrapped matcher to look for.
    if (parts1.empty() || parts2.empty()) throw platform::errors::Error("no parts");
    // The leading "0" lets an empty part parse as 0, where std::stoi would throw on empty text;
    // "40" becomes "040" and still reads as 40.
    return MatchResult{static_cast<Score>(std::stoi("0" + parts1[0])), parts1.subspan(1),
                       parts2.subspan(1)};
  }

 private:
  // Nullopt and an index without keys are different results, and the tests use both.
  std::optional<index::Index> idx_;
};

std::shared_ptr<Matcher> Wrap(std::shared_ptr<const matcher::Matcher> wrapped) {
  // The ID is ignored, so "inner" only has to be present.
  return NewMatcher([wrapped](const std::string&) { return wrapped; },
                    config::Attributes(Json{{"matcherID", "inner"}}));
}

std::shared_ptr<Matcher> OverSimple() {
  // The value is optional, so that an absent one is indexed and does not end as an absent outcome.
  auto simple =
      simple::NewMatcher([](const std::string& id) { return resolver::Resolver(id, nullptr, ""); },
                         config::Attributes(Json{{"resolverID", "v"}, {"mustExist", false}}));
  return Wrap(simple);
}

std::map<std::string, std::vector<std::string>> IndexText(const Matcher& m, const Json& value) {
  resolver::Values values;
  if (!value.is_null()) values["v"] = value;
  auto idx = m.Index(platform::context::Context::Background(), values);
  EXPECT_TRUE(idx.has_value());
  return idx ? idx->AsStrings() : std::map<std::string, std::vector<std::string>>{};
}

TEST(OrEmptyMatcherTest, OverKeyOnlyMatcherComparesTheWrappedKeys) {
  auto m = OverSimple();
  using Text = std::map<std::string, std::vector<std::string>>;
  // The wrapped key is escaped already and moves into the value as it stands; escaping it again
  // would change the text.
  EXPECT_EQ(IndexText(*m, "x:y"), (Text{{"", {"x\\:y"}}}));
  EXPECT_EQ(IndexText(*m, nullptr), (Text{{"", {""}}}));
  struct Case {
    std::string a, b;
    Score score;
  };
  // Unequal parts score 0 unless one of them is empty, which lifts the score to 100.
  for (const Case& c : std::vector<Case>{
           {"x", "x", 100}, {"x", "y", 0}, {"", "y", 100}, {"x", "", 100}, {"", "", 100}}) {
    std::vector<std::string> parts1 = {c.a, "rest"};
    std::vector<std::string> parts2 = {c.b};
    MatchResult r = m->Matches(parts1, parts2);
    EXPECT_EQ(r.score, c.score) << c.a << " vs " << c.b;
    // One part is taken from each side, leaving "rest" on side 1 and nothing on side 2.
    EXPECT_EQ(r.rest1.size(), 1u);
    EXPECT_EQ(r.rest2.size(), 0u);
  }
  std::vector<std::string> none;
  std::vector<std::string> one = {"x"};
  EXPECT_THROW(m->Matches(none, one), Error);
}

TEST(OrEmptyMatcherTest, OverOtherMatcherKeepsItsValuesAndScores) {
  index::Index inner;
  inner.AddNewEmpty("k1");
  inner.AddNewEmpty("k2");
  // Both keys hold this value, but the wrapper copies the values of the first key only, so "40"
  // appears once under the empty key.
  inner.AddValue({"40"});
  auto m = Wrap(std::make_shared<ValueMatcher>(inner));
  EXPECT_EQ(IndexText(*m, nullptr),
            (std::map<std::string, std::vector<std::string>>{{"", {"40"}}}));
  std::vector<std::string> p40 = {"40", "r"};
  std::vector<std::string> p0 = {"0"};
  std::vector<std::string> pempty = {""};
  // The score comes from side 1's part, so swapping the sides turns 40 into 0.
  EXPECT_EQ(m->Matches(p40, p0).score, 40);
  EXPECT_EQ(m->Matches(p0, p40).score, 0);
  // The wrapped matcher scores this pair 0; the empty part on side 2 then raises it to 100.
  EXPECT_EQ(m->Matches(p0, pempty).score, 100);
  EXPECT_EQ(m->Matches(p40, p0).rest1.size(), 1u);
  // The wrapped matcher's error wins over an empty part.
  std::vector<std::string> none;
  // Side 1's empty part would score 100, but the wrapped matcher runs first and throws on the side
  // without parts.
  EXPECT_THROW(m->Matches(pempty, none), Error);
}

// A token matcher that lets an empty value through gives no key for it: that is an empty value,
// which meets anything.
TEST(OrEmptyMatcherTest, NoKeysFromTheWrappedMatcherAreAnEmptyValue) {
  auto ctx = platform::context::Context::Background();
  using Text = std::map<std::string, std::vector<std::string>>;
  // No index at all and, below, an index without keys both become one empty part.
  EXPECT_EQ(IndexText(*Wrap(std::make_shared<ValueMatcher>()), nullptr), (Text{{"", {""}}}));
  auto m = Wrap(std::make_shared<ValueMatcher>(index::Index()));
  EXPECT_EQ(IndexText(*m, nullptr), (Text{{"", {""}}}));
  std::vector<std::string> empty = {""};
  std::vector<std::string> p0 = {"0"};
  // ValueMatcher reads the empty part as 0, so the 100 can only come from the wrapper.
  EXPECT_EQ(m->Matches(empty, p0).score, 100);
  EXPECT_EQ(m->Matches(p0, empty).score, 100);
  // A required value the wrapped matcher lacks is passed on as the outcome.
  auto required =
      simple::NewMatcher([](const std::string& id) { return resolver::Resolver(id, nullptr, ""); },
                         config::Attributes(Json{{"resolverID", "v"}}));
  // The absent outcome is returned before any empty value is made, so a missing required value
  // does not turn into one that matches everything.
  EXPECT_EQ(Wrap(required)->IndexOrAbsent(ctx, {}).absent,
            "resolver value is required, but was <nil>");
}

TEST(OrEmptyMatcherTest, ConstructionPassesProviderErrorsOn) {
  auto failing = [](const std::string& id) -> std::shared_ptr<const matcher::Matcher> {
    throw platform::errors::Errorf("matcher {} does not exist", id);
  };
  try {
    NewMatcher(failing, config::Attributes(Json{{"matcherID", "m9"}}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "matcher m9 does not exist");
  }
  // Without "matcherID" the attribute lookup throws before the provider is asked.
  EXPECT_THROW(NewMatcher(failing, config::Attributes()), Error);
}

}  // namespace
}  // namespace ozt::matcher::orempty
