/*
 * Pins down the stored text format, the join rules and the signature comparison by exact texts and
 * messages. Make turns a map of plain strings into an Index and AsStrings turns a result back, so
 * expectations can be written as literals. The moving joins are compared with the copying ones
 * instead of with separate literals.
 */
#include "ozt/index/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::index {
namespace {

using ::testing::ElementsAre;
using Strings = std::map<std::string, std::vector<std::string>>;

using platform::errors::ErrorOf;

// The texts go in unescaped, so a test has to write them in stored form.
Index Make(const Strings& entries) {
  Index idx;
  for (const auto& [key, values] : entries) {
    Values vs;
    for (const auto& v : values) vs.emplace_back(v);
    idx.AddNewRaw(Key(key), vs);
  }
  return idx;
}

TEST(IndexFormatTest, EscapeAndSplitRoundTrip) {
  Index idx;
  idx.AddNew("k", "A1");
  idx.AddValue({"12:30", "c\\d"});
  Strings got = idx.AsStrings();
  // AddValue makes one value out of its two parts. The colon of "12:30" is escaped, the one
  // between the parts is not.
  ASSERT_THAT(got.at("k"), ElementsAre("A1", "12\\:30:c\\\\d"));
  Value joined(EscapePart("A1") + ":" + EscapePart("12:30") + ":" + EscapePart("c\\d"));
  EXPECT_EQ(joined.Text(), "A1:12\\:30:c\\\\d");
  EXPECT_THAT(joined.Parts(), ElementsAre("A1", "12:30", "c\\d"));

  EXPECT_THAT(Value("").Parts(), ElementsAre(""));
  EXPECT_THAT(Value("a::b").Parts(), ElementsAre("a", "", "b"));
  EXPECT_THAT(Value("a:").Parts(), ElementsAre("a", ""));
  // The text is \:a\\: and its last colon separates, since the two backslashes before it are one
  // escaped backslash.
  EXPECT_THAT(Value("\\:a\\\\:").Parts(), ElementsAre(":a\\", ""));
  EXPECT_EQ(ErrorOf([] { Value("a\\x").Parts(); }), "unexpected escape sequence in value a\\x");
  EXPECT_EQ(ErrorOf([] { Value("ab\\").Parts(); }), "unexpected \\ at end of value ab\\");
  EXPECT_EQ(Key("a\\:b:c").FirstPart(), "a:b");
  EXPECT_EQ(Value("a:b").EscapeColons(), "a\\:b");
}

TEST(IndexFormatTest, IsOfRule) {
  EXPECT_TRUE(Key("r:abc").IsOfRule("r"));
  EXPECT_FALSE(Key("rabc").IsOfRule("r"));
  EXPECT_FALSE(Key("r").IsOfRule("r"));
  // The ID has to end exactly at the colon, so "r" does not claim the keys of "r1".
  EXPECT_FALSE(Key("r1:abc").IsOfRule("r"));
}

TEST(IndexTest, AddValue) {
  Index empty;
  empty.AddValue({"x"});
  EXPECT_TRUE(empty.empty());
  Index two = Make({{"a", {}}, {"b", {"v"}}});
  two.AddValue({});
  EXPECT_EQ(two, Make({{"a", {}}, {"b", {"v"}}}));
  two.AddValue({"x", "y:z"});
  EXPECT_EQ(two.AsStrings(), (Strings{{"a", {"x:y\\:z"}}, {"b", {"v", "x:y\\:z"}}}));
}

TEST(IndexTest, Joins) {
  Index base = Make({{"r", {"x", "y"}}});
  Index none;
  EXPECT_EQ(base.Join(none), base);
  EXPECT_EQ(base.JoinIndex(none), base);
  EXPECT_EQ(base.JoinValues(none), base);

  // Both keys hold the same list, which JoinValues relies on when it takes the first.
  Index other = Make({{"smith", {"1", "2"}}, {"smyth", {"1", "2"}}});
  EXPECT_EQ(base.Join(other).AsStrings(), (Strings{{"r:smith", {"x:1", "x:2", "y:1", "y:2"}},
                                                   {"r:smyth", {"x:1", "x:2", "y:1", "y:2"}}}));
  EXPECT_EQ(base.JoinIndex(other).AsStrings(),
            (Strings{{"r:smith", {"x", "y"}}, {"r:smyth", {"x", "y"}}}));
  EXPECT_EQ(base.JoinValues(other).AsStrings(), (Strings{{"r", {"x:1", "x:2", "y:1", "y:2"}}}));
  // An empty value list on either side gives the other side's list.
  Index keys_only = Make({{"berlin", {}}});
  EXPECT_EQ(base.Join(keys_only).AsStrings(), (Strings{{"r:berlin", {"x", "y"}}}));
  // Index(base) is a temporary copy, so the && form is chosen and base stays whole for the checks
  // that follow.
  EXPECT_EQ(Index(base).Join(other), base.Join(other)) << "the moving form agrees";
  EXPECT_EQ(Index(base).JoinValues(other), base.JoinValues(other));
  EXPECT_EQ(Index(base).JoinIndex(other), base.JoinIndex(other));

  Index add = Make({{"a", {"1"}}});
  // The temporary selects the moving Add, and the filled target sends it through the node loop:
  // the list of "a" is replaced, not merged.
  add.Add(Make({{"a", {"2"}}, {"b", {}}}));
  EXPECT_EQ(add.AsStrings(), (Strings{{"a", {"2"}}, {"b", {}}}));
}

TEST(DedupAppendTest, Signatures) {
  Index a = Make({{"n:smith", {"A:1990"}}});
  Index b = Make({{"n:smith", {"B:1990"}}});
  // The values differ only in "A" and "B" before the colon; both signatures end in ":1990".
  EXPECT_EQ(DedupAppend({a}, {b}).size(), 1u);

  Index b91 = Make({{"n:smith", {"B:1991"}}});
  // b91 is passed first but comes out second, because ":1990" sorts before ":1991".
  std::vector<Index> both = DedupAppend({b91}, {a});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], a) << "smaller remainder first";

  // A version in the reference keeps its digits in the remainder.
  Index v3 = Make({{"n:smith", {"A\\:3:1990"}}});
  EXPECT_EQ(DedupAppend({a}, {v3}).size(), 2u);

  EXPECT_TRUE(DedupAppend({}, {}).empty());
  // An index without keys has the empty signature, so the three collapse into one.
  EXPECT_EQ(DedupAppend({Index(), Index()}, {Index()}).size(), 1u);
}

}  // namespace
}  // namespace ozt::index
