#include "ozt/rule/rule.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::rule {
namespace {

using platform::errors::Error;
using platform::errors::ErrorOf;
using Json = platform::json::Json;
using Text = std::map<std::string, std::vector<std::string>>;

// Indexes as told and scores one part per side: the score is side 1's part read as a number.
class ScriptedMatcher : public matcher::Matcher {
 public:
  explicit ScriptedMatcher(std::function<std::optional<index::Index>()> index)
      : index_(std::move(index)) {}
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values&) const override {
    return {index_(), std::nullopt};
  }
  matcher::MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override {
    ++calls;
    if (parts1[0] == "fail") throw Error("matcher failed");
    return {static_cast<matcher::Score>(std::stoi(parts1[0])), parts1.subspan(1),
            parts2.subspan(1)};
  }
  mutable std::atomic<int> calls = 0;

 private:
  std::function<std::optional<index::Index>()> index_;
};

index::Index KeysWithValue(std::vector<std::string> keys, std::vector<std::string> value) {
  index::Index idx;
  for (const auto& key : keys) idx.AddNewEmpty(key);
  idx.AddValue(value);
  return idx;
}

std::shared_ptr<ScriptedMatcher> Scripted(std::optional<index::Index> idx = index::Index()) {
  return std::make_shared<ScriptedMatcher>([idx] { return idx; });
}

std::shared_ptr<Rule> Make(const std::string& id,
                           std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers,
                           std::vector<std::string> ids, Json attributes) {
  matcher::Provider provider = [matchers](const std::string& m) {
    auto it = matchers.find(m);
    if (it == matchers.end()) throw platform::errors::Errorf("invalid matcher {}", m);
    return it->second;
  };
  return NewRule(id, provider, ids, config::Attributes(attributes));
}

index::Index Raw(const Text& text) {
  index::Index idx;
  for (const auto& [key, values] : text) {
    index::Values vs;
    for (const auto& v : values) vs.emplace_back(v);
    idx.AddNewRaw(index::Key(key), vs);
  }
  return idx;
}

const Json kStrict = {{"ignoreErrors", false}};

TEST(RuleTest, IndexJoinsMatcherKeysAndValues) {
  auto names = Scripted(KeysWithValue({"smith", "smyth"}, {"1990"}));
  auto city = Scripted(KeysWithValue({"berlin"}, {}));
  auto ctx = platform::context::Context::Background();
  auto rule = Make("byName", {{"n", names}, {"c", city}}, {"n", "c"}, kStrict);
  EXPECT_EQ(rule->Index(ctx, "A1", {}).AsStrings(),
            (Text{{"byName:smith:berlin", {"A1:1990"}}, {"byName:smyth:berlin", {"A1:1990"}}}));
  auto disabled = Make("byName", {{"n", names}, {"c", city}}, {"n", "c"},
                       {{"ignoreErrors", false}, {"disableIndexMatcherIDs", {"c", "zz"}}});
  EXPECT_EQ(disabled->Index(ctx, "A1", {}).AsStrings(),
            (Text{{"byName:smith", {"A1:1990"}}, {"byName:smyth", {"A1:1990"}}}));
  // Matchers that add nothing leave the bare rule ID, which never produces a hit.
  auto bare = Make("r", {{"e", Scripted()}}, {"e", "e"}, kStrict);
  EXPECT_EQ(bare->Index(ctx, "A1", {}).AsStrings(), (Text{{"r", {"A1"}}}));
  EXPECT_TRUE(bare->Matches(bare->Index(ctx, "A1", {}), bare->Index(ctx, "B1", {})).empty());
  // A matcher without index leaves the rule without keys.
  auto absent = Make("r", {{"n", names}, {"x", Scripted(std::nullopt)}}, {"n", "x"}, kStrict);
  EXPECT_TRUE(absent->Index(ctx, "A1", {}).empty());
}

// The keys of a rule multiply: past the bound the rule does not index the input at all, rather
// than hold the product of two long values' keys.
TEST(RuleTest, IndexPastTheKeyBoundIsEmpty) {
  auto ctx = platform::context::Context::Background();
  auto keys = [](size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("k" + std::to_string(i));
    return out;
  };
  // 16 x 16 keys are exactly the bound; 16 x 17 pass it.
  auto first = Scripted(KeysWithValue(keys(16), {"a"}));
  auto at_bound = Make("r", {{"f", first}, {"l", Scripted(KeysWithValue(keys(16), {"b"}))}},
                       {"f", "l"}, kStrict);
  EXPECT_EQ(at_bound->Index(ctx, "A1", {}).size(), kMaxIndexKeys);
  auto past = Make("r", {{"f", first}, {"l", Scripted(KeysWithValue(keys(17), {"b"}))}}, {"f", "l"},
                   kStrict);
  EXPECT_TRUE(past->Index(ctx, "A1", {}).empty());
  // Keys of a matcher left out of the index do not multiply.
  auto disabled = Make("r", {{"f", first}, {"l", Scripted(KeysWithValue(keys(17), {"b"}))}},
                       {"f", "l"}, {{"ignoreErrors", false}, {"disableIndexMatcherIDs", {"l"}}});
  EXPECT_EQ(disabled->Index(ctx, "A1", {}).size(), 16u);
  static_assert(kMaxIndexKeys == 256);
}

// Reports a required value as absent, counting how often it is asked.
class AbsentMatcher : public matcher::Matcher {
 public:
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values&) const override {
    ++asked;
    return matcher::IndexOutcome::Absent("value absent");
  }
  matcher::MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override {
    return {100, parts1, parts2};
  }
  mutable std::atomic<int> asked = 0;
};

// A matcher's failure and a required value the input lacks (an outcome, not a throw) read alike
// to a rule: ignored, the rule has no index; otherwise the rule fails with the matcher's message.
// The same with and without the memo, which asks the matcher once.
TEST(RuleTest, IndexErrorsAndAbsentValuesAreReportedOrIgnored) {
  auto failing = std::make_shared<ScriptedMatcher>(
      []() -> std::optional<index::Index> { throw Error("value missing"); });
  auto absent = std::make_shared<AbsentMatcher>();
  auto names = Scripted(KeysWithValue({"smith"}, {}));
  auto ctx = platform::context::Context::Background();
  const std::pair<std::shared_ptr<const matcher::Matcher>, std::string> cases[] = {
      {failing, "rule r1, error from matcher: value missing"},
      {absent, "rule r1, error from matcher: value absent"},
  };
  for (const auto& [m, message] : cases) {
    SCOPED_TRACE(message);
    std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers = {{"n", names},
                                                                               {"f", m}};
    auto ignoring = Make("r1", matchers, {"n", "f"}, {{"ignoreErrors", true}});
    auto strict = Make("r1", matchers, {"n", "f"}, kStrict);
    EXPECT_TRUE(ignoring->Index(ctx, "A1", {}).empty());
    EXPECT_EQ(ErrorOf([&] { strict->Index(ctx, "A1", {}); }), message);
    MatcherIndexes memo;
    EXPECT_TRUE(ignoring->Index(ctx, "A1", {}, &memo).empty());
    EXPECT_EQ(ErrorOf([&] { strict->Index(ctx, "A1", {}, &memo); }), message);
  }
  EXPECT_EQ(absent->asked.load(), 3);  // once without the memo for each rule, once with it
}

// Rules sharing a matcher under one memo ask it once, and index exactly as without the memo; a
// failure is remembered and reported (or ignored) by every rule as without the memo.
TEST(RuleTest, MatcherIndexesAreSharedByTheRulesOfOneInput) {
  std::atomic<int> asked = 0;
  auto names = std::make_shared<ScriptedMatcher>([&asked]() -> std::optional<index::Index> {
    ++asked;
    return KeysWithValue({"smith", "smyth"}, {"1990"});
  });
  std::atomic<int> failed = 0;
  auto failing = std::make_shared<ScriptedMatcher>([&failed]() -> std::optional<index::Index> {
    ++failed;
    throw Error("value missing");
  });
  auto city = Scripted(KeysWithValue({"berlin"}, {}));
  auto ctx = platform::context::Context::Background();
  std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers = {
      {"n", names}, {"c", city}, {"f", failing}};
  auto by_name = Make("byName", matchers, {"n", "c"}, kStrict);
  auto name_only =
      Make("name", matchers, {"n"}, {{"disableIndexMatcherIDs", {"n"}}, {"ignoreErrors", false}});
  auto ignoring = Make("ignoring", matchers, {"n", "f"}, {{"ignoreErrors", true}});
  auto strict = Make("strict", matchers, {"f"}, kStrict);

  MatcherIndexes memo;
  EXPECT_EQ(by_name->Index(ctx, "A1", {}, &memo), by_name->Index(ctx, "A1", {}));
  EXPECT_EQ(name_only->Index(ctx, "A1", {}, &memo), name_only->Index(ctx, "A1", {}));
  EXPECT_EQ(asked.load(), 3);  // once under the memo, once for each rule without it
  EXPECT_TRUE(ignoring->Index(ctx, "A1", {}, &memo).empty());
  EXPECT_TRUE(ignoring->Index(ctx, "A1", {}, &memo).empty());
  EXPECT_EQ(ErrorOf([&] { strict->Index(ctx, "A1", {}, &memo); }),
            "rule strict, error from matcher: value missing");
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(asked.load(), 3);
}

// The keys built at once are the keys of joining the matchers' indexes one after the other, also
// where two keys of one step read the same (the later one's values stand) and where the keys of
// one matcher hold different lists (each key's own list counts).
TEST(RuleTest, IndexEqualsTheStepwiseJoin) {
  auto ctx = platform::context::Context::Background();
  const index::Index multi = Raw({{"a", {"1"}}, {"a:b", {"2"}}});
  const index::Index tail = Raw({{"b:c", {"3"}}, {"c", {"4"}}});
  const index::Index plain = Raw({{"x", {"5"}}, {"y", {"5"}}});
  const index::Index mixed = Raw({{"x", {"5"}}, {"y", {"6", "7"}}});
  // Keys that share a list of several values: every combination of the values, in join order.
  const index::Index pair = Raw({{"p", {"8", "9"}}, {"q", {"8", "9"}}});
  const index::Index three = Raw({{"t", {"a", "b", "c"}}});
  struct Case {
    std::vector<index::Index> indexes;
    bool last_disabled;
  };
  for (const Case& c : std::vector<Case>{{{multi, tail}, false},
                                         {{plain, mixed}, false},
                                         {{mixed, plain, tail}, false},
                                         {{plain, plain, mixed}, true},
                                         {{plain, index::Index(), plain}, false},
                                         {{pair, plain, three}, false},
                                         {{three, pair, pair}, true}}) {
    std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers;
    std::vector<std::string> ids;
    index::Index expected = Raw({{"r", {"A1"}}});
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      ids.push_back("m" + std::to_string(i));
      matchers[ids.back()] = Scripted(c.indexes[i]);
      const bool disabled = c.last_disabled && i + 1 == c.indexes.size();
      expected = disabled ? expected.JoinValues(c.indexes[i]) : expected.Join(c.indexes[i]);
    }
    Json attributes = kStrict;
    if (c.last_disabled) attributes["disableIndexMatcherIDs"] = {ids.back()};
    auto rule = Make("r", matchers, ids, attributes);
    EXPECT_EQ(rule->Index(ctx, "A1", {}).AsStrings(), expected.AsStrings()) << ids.size();
  }
}

// Indexes the value of "name" alone (absent or null: "none"), counting how often it is asked.
class NameMatcher : public matcher::Matcher {
 public:
  explicit NameMatcher(bool gives_inputs) : gives_inputs_(gives_inputs) {}
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values& values) const override {
    ++asked;
    index::Index idx;
    auto it = values.find("name");
    idx.AddNewEmpty(it != values.end() && !it->second.is_null() ? it->second.dump() : "none");
    return {std::move(idx), std::nullopt};
  }
  matcher::MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override {
    return {100, parts1, parts2};
  }
  std::optional<std::vector<std::string>> IndexInputs() const override {
    if (!gives_inputs_) return std::nullopt;
    return std::vector<std::string>{"name"};
  }
  mutable std::atomic<int> asked = 0;

 private:
  bool gives_inputs_;
};

// Memos over one shared memo (the rule-set types of one input) take the index a matcher made
// from equal values of its inputs; other values, or a matcher that does not give its inputs, are
// indexed anew. An absent value and a null one are alike.
TEST(RuleTest, SharedMatcherIndexesServeEqualValuesOnly) {
  auto ctx = platform::context::Context::Background();
  auto shared_matcher = std::make_shared<NameMatcher>(true);
  auto own_matcher = std::make_shared<NameMatcher>(false);
  auto rule = Make("r", {{"s", shared_matcher}, {"o", own_matcher}}, {"s", "o"}, kStrict);
  const resolver::Values anna = {{"name", "anna"}, {"other", 1}};
  const resolver::Values anna_again = {{"name", "anna"}, {"other", 2}};
  const resolver::Values bob = {{"name", "bob"}};
  const resolver::Values null_name = {{"name", nullptr}};
  SharedMatcherIndexes shared;
  std::vector<index::Index> made;
  for (const resolver::Values* values : {&anna, &anna_again, &bob, &anna, &null_name, &bob}) {
    MatcherIndexes memo(&shared);
    made.push_back(rule->Index(ctx, "A1", *values, &memo));
    EXPECT_EQ(made.back(), rule->Index(ctx, "A1", *values));
  }
  EXPECT_EQ(made[0], made[1]);
  EXPECT_NE(made[0], made[2]);
  // Once with the memos for anna, bob and null, once per call without them.
  EXPECT_EQ(shared_matcher->asked.load(), 3 + 6);
  EXPECT_EQ(own_matcher->asked.load(), 6 + 6);
  MatcherIndexes absent_memo(&shared);
  rule->Index(ctx, "A1", {}, &absent_memo);
  EXPECT_EQ(shared_matcher->asked.load(), 3 + 6);
}

// A shared memo keeps as many entries as it is given; those kept first still serve after many
// more were added.
TEST(RuleTest, SharedMatcherIndexesKeepManyEntries) {
  auto ctx = platform::context::Context::Background();
  auto m = std::make_shared<NameMatcher>(true);
  auto rule = Make("r", {{"s", m}}, {"s"}, kStrict);
  SharedMatcherIndexes shared;
  std::vector<index::Index> made;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      MatcherIndexes memo(&shared);
      const index::Index idx = rule->Index(ctx, "A1", {{"name", "n" + std::to_string(i)}}, &memo);
      if (round == 0) {
        made.push_back(idx);
      } else {
        EXPECT_EQ(idx, made[i]) << i;
      }
    }
  }
  EXPECT_EQ(m->asked.load(), 40);
}

// A holder that names the inputs whose values may vary vouches for the others: an entry kept then
// is compared by its varying values only, and serves only while the same names are given.
TEST(RuleTest, SharedMatcherIndexesCompareTheNamedVaryingInputsOnly) {
  auto ctx = platform::context::Context::Background();
  auto m = std::make_shared<NameMatcher>(true);
  auto rule = Make("r", {{"s", m}}, {"s"}, kStrict);
  const resolver::Values anna = {{"name", "anna"}};
  const resolver::Values bob = {{"name", "bob"}};
  const std::vector<std::string> none;
  const std::vector<std::string> name = {"name"};
  SharedMatcherIndexes shared;
  auto index = [&](const std::vector<std::string>* varying, const resolver::Values& values) {
    shared.SetVaryingInputs(varying);
    MatcherIndexes memo(&shared);
    return rule->Index(ctx, "A1", values, &memo);
  };
  const index::Index kept = index(&none, anna);
  EXPECT_EQ(m->asked.load(), 1);
  // The name is steady by word of the holder: the entry serves, whatever it reads now.
  EXPECT_EQ(index(&none, bob), kept);
  EXPECT_EQ(m->asked.load(), 1);
  // Under other names, or none, the entry kept without its value does not serve.
  EXPECT_EQ(index(&name, anna), kept);
  EXPECT_EQ(index(nullptr, anna), kept);
  EXPECT_EQ(m->asked.load(), 3);
  // With the name varying, its value is kept and compared.
  const index::Index bob_index = index(&name, bob);
  EXPECT_NE(bob_index, kept);
  EXPECT_EQ(m->asked.load(), 4);
  EXPECT_EQ(index(&name, anna), kept);
  EXPECT_EQ(index(&name, bob), bob_index);
  EXPECT_EQ(m->asked.load(), 4);
}

TEST(RuleTest, MatchesScoresEveryRecordByItsBestKey) {
  auto m1 = Scripted();
  auto m2 = Scripted();
  auto two = Make("r", {{"a", m1}, {"b", m2}}, {"a", "b"}, kStrict);
  struct Case {
    std::string name;
    Text candidates;
    std::map<std::string, matcher::Score> want;
  };
  const Text input = {{"r:k1", {"x:in:in"}}, {"r:k2", {"x:in:in"}}, {"other:k1", {"x:in:in"}}};
  for (const Case& c : std::vector<Case>{
           {"mean rounded half up", {{"r:k1", {"A:100:95"}}}, {{"A", 98}}},
           {"one matcher scores 0", {{"r:k1", {"A:100:0"}}}, {}},
           {"highest key wins", {{"r:k1", {"A:80:80"}}, {"r:k2", {"A:90:90"}}}, {{"A", 90}}},
           {"later value under one key wins", {{"r:k1", {"A:90:90", "A:60:60"}}}, {{"A", 60}}},
           {"a zero does not replace", {{"r:k1", {"A:90:90", "A:0:90"}}}, {{"A", 90}}},
           {"keys of other rules and unshared keys",
            {{"other:k1", {"A:90:90"}}, {"r:k3", {"A:90:90"}}},
            {}},
           {"several records", {{"r:k1", {"A:50:50", "B:70:70"}}}, {{"A", 50}, {"B", 70}}},
       }) {
    EXPECT_EQ(two->Matches(Raw(c.candidates), Raw(input)), c.want) << c.name;
  }
}

TEST(RuleTest, MatchesScoresEachPairOnce) {
  auto m = Scripted();
  auto rule = Make("r", {{"a", m}}, {"a"}, kStrict);
  Text candidates = {{"r:k1", {"A:70", "B:70"}}, {"r:k2", {"A:70"}}};
  Text input = {{"r:k1", {"x:1"}}, {"r:k2", {"x:1"}}};
  EXPECT_EQ(rule->Matches(Raw(candidates), Raw(input)),
            (std::map<std::string, matcher::Score>{{"A", 70}, {"B", 70}}));
  EXPECT_EQ(m->calls, 1);
}

TEST(RuleTest, MatchesErrors) {
  auto m = Scripted();
  Text input = {{"r:k", {"x:1"}}};
  auto strict = Make("r", {{"a", m}}, {"a"}, kStrict);
  auto ignoring = Make("r", {{"a", m}}, {"a"}, {{"ignoreErrors", true}});
  EXPECT_THROW(strict->Matches(Raw({{"r:k", {"A:fail"}}}), Raw(input)), Error);
  EXPECT_EQ(ignoring->Matches(Raw({{"r:k", {"A:fail", "B:50"}}}), Raw(input)),
            (std::map<std::string, matcher::Score>{{"B", 50}}));
  // A malformed stored value fails even when matcher errors are ignored.
  EXPECT_THROW(ignoring->Matches(Raw({{"r:k", {"A\\x:50"}}}), Raw(input)), Error);
  // Values are split as the comparison reaches them: the first malformed one in that order is
  // reported, and a second list that is never reached is not split at all.
  try {
    strict->Matches(Raw({{"r:k", {"A:50", "B\\q"}}}), Raw({{"r:k", {"x\\z"}}}));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "unexpected escape sequence in value x\\z");
  }
  EXPECT_TRUE(strict->Matches(Raw({{"r:k", {}}}), Raw({{"r:k", {"x\\z"}}})).empty());
}

// Scores by the number of value parts on side 1: none 40, any 60; consumes everything.
class PartCountMatcher : public matcher::Matcher {
 public:
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values&) const override {
    return {index::Index(), std::nullopt};
  }
  matcher::MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override {
    return {static_cast<matcher::Score>(parts1.empty() ? 40 : 60), parts1.last(0), parts2.last(0)};
  }
};

TEST(RuleTest, RememberedPairsTellNoPartsFromOneEmptyPart) {
  auto rule = Make("r", {{"a", std::make_shared<PartCountMatcher>()}}, {"a"}, kStrict);
  EXPECT_EQ(rule->Matches(Raw({{"r:k", {"A", "B:"}}}), Raw({{"r:k", {"x"}}})),
            (std::map<std::string, matcher::Score>{{"A", 40}, {"B", 60}}));
}

TEST(RuleTest, IdWithBackslashStillMatches) {
  auto m = Scripted(KeysWithValue({"k"}, {"80"}));
  auto rule = Make("a\\b", {{"a", m}}, {"a"}, kStrict);
  auto ctx = platform::context::Context::Background();
  EXPECT_EQ(rule->Index(ctx, "A", {}).AsStrings(), (Text{{"a\\\\b:k", {"A:80"}}}));
  EXPECT_EQ(rule->Matches(rule->Index(ctx, "A", {}), rule->Index(ctx, "B", {})),
            (std::map<std::string, matcher::Score>{{"A", 80}}));
}

// As ScriptedMatcher, telling callers that it reads one part per side.
class FirstPartMatcher : public ScriptedMatcher {
 public:
  FirstPartMatcher() : ScriptedMatcher([] { return index::Index(); }) {}
  bool ReadsFirstPartOnly() const override { return true; }
};

TEST(RuleTest, RulesOfOneComparisonShareTheScoresOfFirstPartMatchers) {
  auto shared = std::make_shared<FirstPartMatcher>();
  auto other = Scripted();
  auto r1 = Make("r1", {{"s", shared}, {"o", other}}, {"s", "o"}, kStrict);
  auto r2 = Make("r2", {{"o", other}, {"s", shared}}, {"o", "s"}, kStrict);
  // Records A and B carry equal parts, C others; r2 reads them in the other order.
  const index::Index candidates = Raw(
      {{"r1:k", {"A:70:90", "B:70:90", "C:80:90"}}, {"r2:k", {"A:90:70", "B:90:70", "C:90:80"}}});
  const index::Index input = Raw({{"r1:k", {"x:1:1"}}, {"r2:k", {"x:1:1"}}});
  MatchScratch scratch;
  std::vector<RecordScore> found;  // Views into candidates.
  r1->MatchesInto(candidates, input, scratch, found);
  r2->MatchesInto(candidates, input, scratch, found);
  std::map<std::string, std::vector<int>> scores;
  for (const RecordScore& r : found) scores[std::string(r.record_id)].push_back(r.score);
  EXPECT_EQ(scores, (std::map<std::string, std::vector<int>>{
                        {"A", {80, 80}}, {"B", {80, 80}}, {"C", {85, 85}}}));
  // The scratch numbers each record once for both rules.
  EXPECT_EQ(scratch.RecordIDs().size(), 3u);
  for (const RecordScore& r : found) EXPECT_EQ(scratch.RecordIDs().at(r.record), r.record_id);
  // Two distinct pairs for the shared matcher over both rules; the other matcher is asked once
  // per distinct value of each rule.
  EXPECT_EQ(shared->calls, 2);
  EXPECT_EQ(other->calls, 4);
}

// Scores 90 when the first parts of both sides are equal, else 0; reads one part per side.
class EqualFirstPartMatcher : public ScriptedMatcher {
 public:
  EqualFirstPartMatcher() : ScriptedMatcher([] { return index::Index(); }) {}
  bool ReadsFirstPartOnly() const override { return true; }
  matcher::MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override {
    ++calls;
    return {static_cast<matcher::Score>(parts1[0] == parts2[0] ? 90 : 0), parts1.subspan(1),
            parts2.subspan(1)};
  }
};

TEST(RuleTest, PartsWithEscapesReachMatchersUnescapedAndKeptApart) {
  auto equal = std::make_shared<EqualFirstPartMatcher>();
  auto r1 = Make("r1", {{"e", equal}}, {"e"}, kStrict);
  auto r2 = Make("r2", {{"e", equal}}, {"e"}, kStrict);
  // Parts "a:b", "a\", "b" after "a\", and "a" then "b": only A's part equals the input's.
  const index::Index candidates =
      Raw({{"r1:k", {"A:a\\:b", "B:a\\\\:b", "C:a:b"}}, {"r2:k", {"C:a:b", "A:a\\:b"}}});
  const index::Index input = Raw({{"r1:k", {"x:a\\:b"}}, {"r2:k", {"x:a\\:b"}}});
  MatchScratch scratch;
  std::vector<RecordScore> found;
  r1->MatchesInto(candidates, input, scratch, found);
  r2->MatchesInto(candidates, input, scratch, found);
  std::vector<std::pair<std::string, int>> scores;
  for (const RecordScore& r : found) scores.emplace_back(r.record_id, r.score);
  EXPECT_EQ(scores, (std::vector<std::pair<std::string, int>>{{"A", 90}, {"A", 90}}));
  EXPECT_EQ(equal->calls, 3);  // r2 reads the kept scores of r1.
  EXPECT_THROW(r1->Matches(Raw({{"r1:k", {"A:a\\:b\\"}}}), input), Error);
}

TEST(RuleTest, RecordIdsWithEscapesAreUnescaped) {
  auto rule = Make("r", {{"a", Scripted()}}, {"a"}, kStrict);
  EXPECT_EQ(
      rule->Matches(Raw({{"r:k", {"A\\:1:70", "B\\\\:80", "A\\:1:60"}}}), Raw({{"r:k", {"x:1"}}})),
      (std::map<std::string, matcher::Score>{{"A:1", 60}, {"B\\", 80}}));
  EXPECT_THROW(rule->Matches(Raw({{"r:k", {"A\\"}}}), Raw({{"r:k", {"x:1"}}})), Error);
}

TEST(RuleTest, ConstructionErrors) {
  auto m = Scripted();
  struct Case {
    std::string id;
    std::vector<std::string> matcher_ids;
    Json attributes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"a:b", {"m"}, kStrict, "rule id must not include ':'"},
           {"r", {}, kStrict, "must have at least one matcher"},
           {"r",
            {"m"},
            {{"ignoreErrors", false}, {"disableIndexMatcherIDs", "m"}},
            "value for attribute key disableIndexMatcherIDs is not a list"},
           {"r", {"m", "m9"}, kStrict, "invalid matcher m9"},
           {"r", {"m"}, Json::object(), "value for attribute key ignoreErrors does not exist"},
       }) {
    try {
      Make(c.id, {{"m", m}}, c.matcher_ids, c.attributes);
      ADD_FAILURE() << "no error, expected " << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace ozt::rule
