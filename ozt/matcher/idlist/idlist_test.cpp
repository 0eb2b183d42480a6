/*
 * Checks the three ID list strategies through the public matcher, from JSON input to score. Make
 * builds a matcher from attributes, IndexOf runs JSON through it, and Match plays the part of a
 * rule by looking for a shared key and then scoring the values under it. Other tests pin the exact
 * index text, the parts left for a following matcher and the error messages.
 */
#include "ozt/matcher/idlist/idlist.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::matcher::idlist {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;

resolver::Provider Resolvers() {
  return [](const std::string& id) { return resolver::Resolver(id, nullptr, ""); };
}

std::shared_ptr<Matcher> Make(const std::string& strategy, bool must_exist = true) {
  Json attrs = {{"resolverID", "ids"}, {"strategy", strategy}, {"mustExist", must_exist}};
  return NewMatcher(Resolvers(), config::Attributes(attrs));
}

index::Index IndexOf(const Matcher& m, const Json& list) {
  resolver::Values values;
  // A null list leaves the value out altogether, which is how the case table writes an absent
  // list.
  if (!list.is_null()) values["ids"] = list;
  auto idx = m.Index(platform::context::Context::Background(), values);
  EXPECT_TRUE(idx.has_value());
  return *idx;
}

// Whether two inputs meet as a rule would see them: a shared key and, under it, a pair of values
// that the matcher scores 100 (key-only matchers carry no values).
bool Match(const Matcher& m, const Json& a, const Json& b) {
  index::Index idx1 = IndexOf(m, a);
  index::Index idx2 = IndexOf(m, b);
  for (const auto& [key, values1] : idx1) {
    const index::Values* values2 = idx2.Find(key);
    if (values2 == nullptr) continue;
    // With no values there are no parts to pair up, so the matcher is asked once with empty sides.
    if (values1.empty() && values2->empty()) {
      if (m.Matches({}, {}).score == 100) return true;
      continue;
    }
    for (const auto& v1 : values1) {
      for (const auto& v2 : *values2) {
        auto parts1 = v1.Parts();
        auto parts2 = v2.Parts();
        MatchResult r = m.Matches(parts1, parts2);
        // This matcher stands alone in the entry, so it must consume each part it wrote.
        EXPECT_TRUE(r.rest1.empty());
        EXPECT_TRUE(r.rest2.empty());
        if (r.score == 100) return true;
      }
    }
  }
  return false;
}

TEST(IdListMatcherTest, StrategiesDecideLikeTheirDefinitions) {
  const Json ab = {{"a", "1"}, {"b", "2"}};
  const Json bc = {{"b", "2"}, {"c", "3"}};
  // Shares "b/2" with ab, which is enough for "any", but holds 9 under "a" where ab holds 1, so
  // "subset" refuses.
  const Json ba_disagree = {{"b", "2"}, {"a", "9"}};
  // A list may also be given as an array of pairs; this one resolves to the same entries as ab.
  const Json ba_same = Json::array({Json::array({"b", "2"}), Json::array({"a", "1"})});
  // Both slash lists index under "a/b/c". Their keys "a/b" and "a" differ, so "subset" finds
  // nothing to disagree on.
  const Json slash_key = {{"a/b", "c"}};
  const Json slash_value = {{"a", "b/c"}};
  const Json empty = Json::object();
  struct Case {
    std::string name;
    Json a, b;
    bool any, exact, subset;
  };
  for (const Case& c : std::vector<Case>{
           {"one shared entry", ab, bc, true, false, true},
           {"disagreeing key", ab, ba_disagree, true, false, false},
           {"same list in another form and order", ab, ba_same, true, true, true},
           {"slash inside key or value", slash_key, slash_value, true, true, true},
           {"both empty", empty, empty, true, true, true},
           {"empty and absent", empty, nullptr, true, true, true},
           {"empty and not empty", empty, ab, false, false, false},
       }) {
    // The list is optional here because one case leaves it out. In the last case no key is shared,
    // so even "subset" fails, although its comparison alone would accept an empty list.
    EXPECT_EQ(Match(*Make("any", false), c.a, c.b), c.any) << c.name;
    EXPECT_EQ(Match(*Make("exact", false), c.a, c.b), c.exact) << c.name;
    EXPECT_EQ(Match(*Make("subset", false), c.a, c.b), c.subset) << c.name;
  }
}

TEST(IdListMatcherTest, KeysAndValues) {
  // Given with "b" first, yet the expected text has "a" first. The colon separates parts in the
  // index text, so the one inside "2:x" appears escaped.
  const Json list = {{"b", "2:x"}, {"a", "1"}};
  EXPECT_EQ(IndexOf(*Make("any"), list).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"a/1", {}}, {"b/2\\:x", {}}}));
  EXPECT_EQ(IndexOf(*Make("exact"), list).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"a/1/b/2\\:x", {}}}));
  EXPECT_EQ(IndexOf(*Make("subset"), list).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"a/1", {"2:a:1:b:2\\:x"}},
                                                             {"b/2\\:x", {"2:a:1:b:2\\:x"}}}));
  // An absent optional list still carries a value: a count of 0 and no pairs.
  EXPECT_EQ(IndexOf(*Make("subset", false), nullptr).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"", {"0"}}}));
  EXPECT_TRUE(Make("any")->IsKeyOnly());
  EXPECT_TRUE(Make("exact")->IsKeyOnly());
  EXPECT_FALSE(Make("subset")->IsKeyOnly());
}

TEST(IdListMatcherTest, SubsetHandsOnThePartsBehindItsOwn) {
  // Side 1 announces one pair, so three parts are read and "next" remains. Side 2 announces none,
  // so only its count is read and two parts remain; its empty list contradicts nothing, hence the
  // score of 100.
  std::vector<std::string> parts1 = {"1", "a", "1", "next"};
  std::vector<std::string> parts2 = {"0", "more", "parts"};
  MatchResult r = Make("subset")->Matches(parts1, parts2);
  EXPECT_EQ(r.score, 100);
  EXPECT_EQ(std::vector<std::string>(r.rest1.begin(), r.rest1.end()),
            std::vector<std::string>{"next"});
  EXPECT_EQ(r.rest2.size(), 2u);
}

TEST(IdListMatcherTest, Errors) {
  // Compares the whole message, and reports a call that does not throw.
  auto expect_error = [](const std::function<void()>& fn, const std::string& text) {
    try {
      fn();
      ADD_FAILURE() << "no error, expected " << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), text);
    }
  };
  // Strategy names are case-sensitive.
  expect_error([] { Make("Any"); }, "unknown index strategy for matching strategy Any");
  expect_error(
      [] {
        NewMatcher(Resolvers(), config::Attributes(Json{{"resolverID", "x"}}));
      },
      "value for attribute key strategy does not exist");
  // A required list that is absent is the outcome of indexing; optional, it is an empty list.
  const auto background = platform::context::Context::Background();
  EXPECT_EQ(Make("any")->IndexOrAbsent(background, {}).absent,
            "resolver value is required, but was <nil>");
  EXPECT_FALSE(Make("any", false)->IndexOrAbsent(background, {}).absent.has_value());
  auto subset = Make("subset");
  std::vector<std::string> ok = {"0"};
  std::vector<std::string> bad = {"x"};
  // Two parts follow the count, which makes one pair where two are announced.
  std::vector<std::string> short_list = {"2", "a", "1"};
  expect_error([&] { subset->Matches(bad, ok); },
               "invalid entry count \"x\" of id list: invalid syntax");
  expect_error([&] { subset->Matches(ok, short_list); }, "id list announces 2 entries but holds 1");
  expect_error(
      [&] {
        // The empty value is refused while the list is resolved, before the strategy sees it.
        IndexOf(*Make("any"), Json::object({{"k", ""}}));
      },
      "resolver key or value is empty (key: k, value: )");
}

}  // namespace
}  // namespace ozt::matcher::idlist
