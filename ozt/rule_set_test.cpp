#include "ozt/rule_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "ozt/engine.h"
#include "ozt/engine_test.h"
#include "ozt/hit_groups.h"
#include "ozt/matcher/simple/simple.h"
#include "ozt/pin/pin.h"
#include "platform/errors/errors.h"

namespace ozt {
namespace {

using platform::errors::Error;
using Text = std::map<std::string, std::vector<std::string>>;

// The rule configuration of testdata, with its external reference list read from testdata.
std::unique_ptr<Engine> FixtureEngine() {
  EXPECT_EQ(setenv("REFLIST_LOCAL_PATH", "testdata/reflists", 1), 0);
  std::ifstream in("testdata/rules.json");
  EXPECT_TRUE(in.good());
  auto engine = NewEngine(Bg(), in);
  unsetenv("REFLIST_LOCAL_PATH");
  return engine;
}

const Json kAnna = Json::parse(R"({
  "name": {"first": "Anna", "last": "Smith"},
  "contact": {"email": "Anna@Example.com"},
  "address": {"city": "Berlin"},
  "ids": {"crm": "7", "erp": "a:1"}
})");

TEST(RuleSetTest, FixtureIndexesRecordsIntoKeysAndValues) {
  auto engine = FixtureEngine();
  JsonInput anna("A1", kAnna);
  EXPECT_EQ(engine->RuleSet(RuleSetIndex, "default").Index(Bg(), anna).AsStrings(),
            (Text{{"byName:smith:", {"A1:anna"}},
                  {"byEmail:anna@example.com", {"A1"}},
                  {"byId:crm/7", {"A1"}},
                  {"byId:erp/a\\:1", {"A1"}}}));
  EXPECT_EQ(engine->RuleSet(RuleSetLink, "default").Index(Bg(), anna).AsStrings(),
            (Text{{"byName:smith:", {"A1:anna"}},
                  {"byEmail:anna@example.com", {"A1"}},
                  {"byIdSubset:crm/7", {"A1:2:crm:7:erp:a\\:1"}},
                  {"byIdSubset:erp/a\\:1", {"A1:2:crm:7:erp:a\\:1"}}}));
  EXPECT_EQ(engine->RuleSet(RuleSetSearch, "default").Index(Bg(), anna).AsStrings(),
            (Text{{"byName:smith:", {"A1:anna"}}, {"byNameInCity:smith", {"A1"}}}));
  // A record reference with a version is escaped as one part. Without IDs the ID rule ignores the
  // error and gives no keys; the e-mail comes from the jq query's fallback.
  JsonInput bob("B1:2", Json::parse(R"({"name": {"last": "Smith"}, "contact": {"mail": "B@x"}})"));
  EXPECT_EQ(engine->RuleSet(RuleSetIndex, "default").Index(Bg(), bob).AsStrings(),
            (Text{{"byName:smith:", {"B1\\:2:"}}, {"byEmail:b@x", {"B1\\:2"}}}));
  EXPECT_EQ(engine->RuleSet(RuleSetDeduplicate, "default").Index(Bg(), bob).AsStrings(),
            (Text{{"byEmail:b@x", {"B1\\:2"}}}));
  EXPECT_TRUE(engine->RuleSet(RuleSetDeduplicate, "nodedup").IsAbsent());
  EXPECT_EQ(
      engine->ScoreConfig(config::score::Category::kConsistency),
      (std::vector<config::score::Config>{{"firstName", 2, config::score::AttributeType::kText}}));
}

TEST(RuleSetTest, FixtureReadsItsReferenceListFromTheLocalDirectory) {
  std::ifstream in("testdata/rules.json");
  try {
    NewEngine(Bg(), in);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "reference list cities has external ref but no loader configured");
  }
  ASSERT_EQ(setenv("REFLIST_LOCAL_PATH", "testdata", 1), 0);
  std::ifstream again("testdata/rules.json");
  EXPECT_THROW(NewEngine(Bg(), again), Error);  // v1/cities.json is not directly under testdata
  unsetenv("REFLIST_LOCAL_PATH");
  EXPECT_NE(FixtureEngine(), nullptr);
}

TEST(RuleSetTest, FixtureScoresPairsIntoHits) {
  auto engine = FixtureEngine();
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  auto index_of = [&](const RuleSet& rs, const std::string& id, const Json& data) {
    JsonInput input(id, data);
    return rs.Index(Bg(), input);
  };
  Json same_ids = {{"name", {{"first", "Anna"}, {"last", "SMITH"}}}, {"ids", {{"crm", "7"}}}};
  Json other_first = {{"name", {{"first", "Bea"}, {"last", "Smith"}}},
                      {"ids", {{"crm", "7"}, {"erp", "b:2"}}}};
  Json no_first = {{"name", {{"last", "Smith"}}}};
  // Each candidate's index comes first (its records are scored), the input's second. A1 shares
  // the name and agrees on crm; C1 has another first name and an erp ID the input lacks, so only
  // the ID subset matches; D1 has no first name, which the or-empty matcher accepts.
  index::Index input = index_of(link, "x", same_ids);
  Hits hits;
  for (const auto& [id, data] : std::vector<std::pair<std::string, Json>>{
           {"A1", kAnna}, {"C1", other_first}, {"D1", no_first}}) {
    for (const auto& [record, rules] : link.Matches(index_of(link, id, data), input)) {
      hits[record] = rules;
    }
  }
  EXPECT_EQ(hits, (Hits{{"A1", {{"byName", 100}, {"byIdSubset", 100}}},
                        {"C1", {{"byIdSubset", 100}}},
                        {"D1", {{"byName", 100}}}}));

  RuleSet search = engine->RuleSet(RuleSetSearch, "default");
  index::Index params = index_of(search, "x", Json{{"name", {{"last", "Smith"}}}});
  EXPECT_EQ(search.Matches(index_of(search, "A1", kAnna), params),
            (Hits{{"A1", {{"byName", 100}, {"byNameInCity", 100}}}}));
  EXPECT_TRUE(search.Matches(params, index::Index()).empty());
}

// The rules of a rule set share what they compare: the hits must be those of each rule scored on
// its own. Persons of the example rules, many of them alike (namesakes, typing slips, one person
// from several sources), so that keys hold many candidates with equal and with near values.
TEST(RuleSetTest, HitsEqualTheRulesScoredOneByOne) {
  std::ifstream in(ZB_SOURCE_DIR "/examples/person-rules.json");
  ASSERT_TRUE(in.good());
  auto engine = NewEngine(Bg(), in);
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  const char* firsts[] = {"John", "Jon", "Johnny", "Jane", "Jnae"};
  const char* lasts[] = {"Smith", "Smyth", "Smith-Jones"};
  std::vector<JsonInput> records;
  for (int i = 0; i < 60; ++i) {
    Json data = {{"firstName", firsts[i % 5]},
                 {"lastName", lasts[i % 3]},
                 {"dateOfBirth", i % 4 == 0 ? "1980-02-01" : "1980-01-02"},
                 {"email", std::string(firsts[i % 5]) + "@example.com"},
                 {"phone", "+1 212 555 01" + std::to_string(10 + i % 7)},
                 {"address", {{"postalCode", "1000" + std::to_string(i % 2)}, {"country", "US"}}}};
    records.emplace_back("R" + std::to_string(i) + (i % 10 == 0 ? ":a\\b" : ""), std::move(data));
  }
  std::map<index::Key, index::Values> stored;
  for (auto& record : records) {
    for (const auto& [key, values] : index.Index(Bg(), record)) {
      index::Values& list = stored[key];
      list.insert(list.end(), values.begin(), values.end());
    }
  }
  size_t hit_count = 0;
  for (size_t i = 0; i < records.size(); i += 7) {
    JsonInput input("new", records[i].Data());
    index::Index input_index = link.Index(Bg(), input);
    index::Index candidates;
    for (const auto& [key, values] : input_index) {
      auto found = stored.find(key);
      if (found != stored.end()) candidates.AddNewRaw(key, found->second);
    }
    Hits want;
    for (const auto& rule : link.Rules()) {
      for (const auto& [record, score] : rule->Matches(candidates, input_index)) {
        want[record][rule->ID()] = score;
      }
    }
    const Hits got = link.Matches(candidates, input_index);
    EXPECT_EQ(got, want) << "record " << i;
    const HitGroups grouped = link.MatchGroups(candidates, input_index);
    EXPECT_EQ(grouped.ToHits(), want) << "record " << i;
    EXPECT_LE(grouped.GroupCount(), grouped.size());
    hit_count += got.size();
  }
  EXPECT_GT(hit_count, 40u);
}

TEST(RuleSetTest, ResolveAndWriteBack) {
  auto engine = FixtureEngine();
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  JsonInput plain("A1", kAnna);
  Resolved resolved = index.Resolve(Bg(), plain);
  EXPECT_EQ(resolved.resolvers.size(), 6u);
  EXPECT_EQ(resolved.values.at("email"), "anna@example.com");
  // Every output pin of a field transformer gives the same (lower-cased) value.
  EXPECT_EQ(resolved.values.at("lastNameAgain"), "smith");
  index.Index(Bg(), plain);
  EXPECT_EQ(plain.Data(), kAnna);  // not modifiable: nothing is written

  ModifiableInput modifiable(plain);
  index.Index(Bg(), modifiable);
  EXPECT_EQ(plain.Data()["normalized"], (Json{{"email", "anna@example.com"}}));
  JsonInput no_mail("B1", Json{{"name", {{"last", "x"}}}});
  ModifiableInput no_mail_input(no_mail);
  index.Index(Bg(), no_mail_input);
  EXPECT_EQ(no_mail.Data()["normalized"], (Json{{"email", nullptr}}));

  JsonInput conflict("C1", Json{{"normalized", "text"}});
  ModifiableInput conflict_input(conflict);
  try {
    index.Index(Bg(), conflict_input);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "target path conflict: key 'normalized' is not a map");
  }
}

TEST(RuleSetTest, CachePoolComputesOncePerInputAndType) {
  // Through a pool, a second indexing of the same input under the same type reuses the pins'
  // values, so a change of the data in between is not seen.
  auto engine = FixtureEngine();
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  RuleSet dedup = engine->RuleSet(RuleSetDeduplicate, "default");
  auto ctx = pin::WithCachePool(Bg());
  JsonInput input("A1", kAnna);
  index.Index(ctx, input);
  (*input.MutableData())["contact"]["email"] = "new@example.com";
  EXPECT_NE(index.Index(ctx, input).Find(index::Key("byEmail:anna@example.com")), nullptr);
  EXPECT_NE(dedup.Index(ctx, input).Find(index::Key("byEmail:new@example.com")), nullptr);
}

TEST(RuleSetTest, CachePoolTypesKeepTheValuesTheyTookFromAnother) {
  // Dedup takes the values index resolved; after a change of the data it indexes what it took,
  // as index does with the values it computed, while a type not used before sees the new data.
  auto engine = FixtureEngine();
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  RuleSet dedup = engine->RuleSet(RuleSetDeduplicate, "default");
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  auto ctx = pin::WithCachePool(Bg());
  JsonInput input("A1", kAnna);
  index.Index(ctx, input);
  EXPECT_NE(dedup.Index(ctx, input).Find(index::Key("byEmail:anna@example.com")), nullptr);
  (*input.MutableData())["contact"]["email"] = "new@example.com";
  EXPECT_NE(dedup.Index(ctx, input).Find(index::Key("byEmail:anna@example.com")), nullptr);
  EXPECT_NE(index.Index(ctx, input).Find(index::Key("byEmail:anna@example.com")), nullptr);
  EXPECT_NE(link.Index(ctx, input).Find(index::Key("byEmail:new@example.com")), nullptr);
}

// The values of the cache pool tests: "plain" reads the first name under every type; "flipped"
// reads the first of the swapped names, which "flip" swaps when indexing, so it depends on the
// type. rules_and_sets completes the configuration.
std::string FlipConfig(std::string_view rules_and_sets) {
  return std::string(R"({
    "transformers": [
      {"id": "first", "type": "field", "inputPins": {"default": null},
       "attributes": {"path": "first", "caseSensitive": true, "outputPins": ["default"]}},
      {"id": "last", "type": "field", "inputPins": {"default": null},
       "attributes": {"path": "last", "caseSensitive": true, "outputPins": ["default"]}},
      {"id": "swapped", "type": "flip", "inputPins": {
         "a": {"sourceID": "first", "sourcePin": "default"},
         "b": {"sourceID": "last", "sourcePin": "default"}}},
      {"id": "plain", "type": "field", "inputPins": {"default": null},
       "attributes": {"path": "first", "caseSensitive": true, "outputPins": ["default"]}},
      {"id": "after", "type": "field",
       "inputPins": {"default": {"sourceID": "swapped", "sourcePin": "a"}},
       "attributes": {"path": "", "caseSensitive": true, "outputPins": ["default"]}}
    ],
    "resolvers": [
      {"id": "plain", "inputPin": {"sourceID": "plain", "sourcePin": "default"}},
      {"id": "flipped", "inputPin": {"sourceID": "after", "sourcePin": "default"}}
    ],
    "matchers": [
      {"id": "plain", "type": "simple", "attributes": {"resolverID": "plain"}},
      {"id": "flipped", "type": "simple", "attributes": {"resolverID": "flipped"}}
    ],
  )") + std::string(rules_and_sets) +
         "}";
}

TEST(RuleSetTest, CachePoolKeepsTypeDependentValuesApart) {
  // "flip" swaps its values when indexing; a field reading from it depends on the type as well.
  // Through one pool, every type must still index as it does on its own.
  std::istringstream config(FlipConfig(R"(
    "rules": [{"id": "both", "matcherIDs": ["plain", "flipped"],
               "attributes": {"ignoreErrors": false}}],
    "ruleSets": [{"id": "all", "ruleIDs": ["both"]}],
    "mutationRuleSetGroups": {"default": {"indexRuleSetID": "all", "linkRuleSetID": "all"}}
  )"));
  auto engine = NewEngine(Bg(), config);
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  const Json data = {{"first", "anna"}, {"last", "smith"}};
  auto alone = [&](const RuleSet& rule_set) {
    JsonInput input("A1", data);
    return rule_set.Index(pin::WithCachePool(Bg()), input).AsStrings();
  };
  EXPECT_EQ(alone(index), (Text{{"both:anna:smith", {"A1"}}}));
  EXPECT_EQ(alone(link), (Text{{"both:anna:anna", {"A1"}}}));
  auto pool = pin::WithCachePool(Bg());
  JsonInput input("A1", data);
  EXPECT_EQ(link.Index(pool, input).AsStrings(), alone(link));
  EXPECT_EQ(index.Index(pool, input).AsStrings(), alone(index));
  EXPECT_EQ(link.Index(pool, input).AsStrings(), alone(link));
}

TEST(RuleSetTest, CachePoolHandsOnlyTypeFreeRuleIndexesToOtherTypes) {
  // Rules held by both rule sets: "plain" reads a value that is the same under every type, its
  // index made once is handed on; "both" reads a flipped value as well and is made by each type.
  // Indexed in turn through one pool, every type gives what it gives on its own, however often.
  std::istringstream config(FlipConfig(R"(
    "rules": [
      {"id": "plain", "matcherIDs": ["plain"], "attributes": {"ignoreErrors": false}},
      {"id": "both", "matcherIDs": ["plain", "flipped"], "attributes": {"ignoreErrors": false}}
    ],
    "ruleSets": [{"id": "forIndex", "ruleIDs": ["plain", "both"]},
                 {"id": "forLink", "ruleIDs": ["both", "plain"]}],
    "mutationRuleSetGroups": {"default": {"indexRuleSetID": "forIndex",
                                          "linkRuleSetID": "forLink"}}
  )"));
  auto engine = NewEngine(Bg(), config);
  RuleSet index = engine->RuleSet(RuleSetIndex, "default");
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  const Json data = {{"first", "anna"}, {"last", "smith"}};
  const Text index_alone = {{"both:anna:smith", {"A1"}}, {"plain:anna", {"A1"}}};
  const Text link_alone = {{"both:anna:anna", {"A1"}}, {"plain:anna", {"A1"}}};
  for (const std::vector<const RuleSet*>& order : std::vector<std::vector<const RuleSet*>>{
           {&index, &link}, {&link, &index}, {&link, &index, &link, &index}}) {
    auto pool = pin::WithCachePool(Bg());
    JsonInput input("A1", data);
    for (const RuleSet* rule_set : order) {
      EXPECT_EQ(rule_set->Index(pool, input).AsStrings(),
                rule_set == &index ? index_alone : link_alone);
    }
  }
}

// Resolvers "a" and "b" whose pins count their calls (values shared across rule-set types), and
// rule sets of simple matchers on some of them.
struct Counted {
  std::shared_ptr<std::map<std::string, int>> calls =
      std::make_shared<std::map<std::string, int>>();
  std::shared_ptr<const Resolvers> resolvers;

  Counted() {
    auto pin_of = [calls = calls](std::string id) {
      return pin::NewCachedPin(
          [calls, id](const pin::Context&, const Json& data) {
            ++(*calls)[id];
            return data.value(id, Json());
          },
          pin::Sharing::kAcrossRuleSetTypes);
    };
    resolvers = std::make_shared<const Resolvers>(Resolvers{
        resolver::Resolver("a", pin_of("a"), "b"), resolver::Resolver("b", pin_of("b"), "")});
  }
  std::shared_ptr<const matcher::Matcher> On(size_t i) const {
    return std::make_shared<matcher::simple::Matcher>((*resolvers)[i], true);
  }
  RuleSet Of(std::vector<std::shared_ptr<const matcher::Matcher>> matchers,
             RuleSetType type) const {
    auto rule = std::make_shared<rule::Rule>("r", std::move(matchers), std::set<size_t>{}, false);
    return NewRuleSet(NewUntypedRuleSet({rule}, resolvers), type);
  }
};

// A matcher that does not tell which values it reads.
class ReadsAnything : public matcher::Matcher {
 public:
  matcher::IndexOutcome IndexOrAbsent(const platform::context::Context&,
                                      const resolver::Values&) const override {
    return {index::Index(), std::nullopt};
  }
  matcher::MatchResult Matches(matcher::Parts p1, matcher::Parts p2) const override {
    return {100, p1, p2};
  }
};

TEST(RuleSetTest, IndexResolvesOnlyTheValuesItsRulesRead) {
  const Json data = {{"a", "x"}, {"b", "y"}};
  {
    Counted c;
    JsonInput input("A1", data);
    EXPECT_EQ(c.Of({c.On(0)}, RuleSetSearch).Index(Bg(), input).AsStrings(),
              (Text{{"r:x", {"A1"}}}));
    EXPECT_EQ(*c.calls, (std::map<std::string, int>{{"a", 1}}));
  }
  {
    // A matcher that does not tell: every resolver. A Modifiable input: every resolver, as a
    // value is written back ("a" into "b") before "b" is resolved.
    Counted c;
    JsonInput input("A1", data);
    c.Of({c.On(0), std::make_shared<ReadsAnything>()}, RuleSetSearch).Index(Bg(), input);
    EXPECT_EQ(*c.calls, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
    JsonInput written("A1", data);
    ModifiableInput modifiable(written);
    EXPECT_EQ(c.Of({c.On(0)}, RuleSetIndex).Index(Bg(), modifiable).AsStrings(),
              (Text{{"r:x", {"A1"}}}));
    EXPECT_EQ(written.Data()["b"], "x");
    EXPECT_EQ(*c.calls, (std::map<std::string, int>{{"a", 2}, {"b", 2}}));
  }
  {
    // In a cache pool, a type that reads more than the one before resolves what is missing and
    // takes the rest; one that reads less takes what it reads.
    Counted c;
    auto pool = pin::WithCachePool(Bg());
    JsonInput input("A1", data);
    EXPECT_EQ(c.Of({c.On(0)}, RuleSetDeduplicate).Index(pool, input).AsStrings(),
              (Text{{"r:x", {"A1"}}}));
    EXPECT_EQ(c.Of({c.On(0), c.On(1)}, RuleSetIndex).Index(pool, input).AsStrings(),
              (Text{{"r:x:y", {"A1"}}}));
    EXPECT_EQ(c.Of({c.On(1)}, RuleSetLink).Index(pool, input).AsStrings(), (Text{{"r:y", {"A1"}}}));
    EXPECT_EQ(*c.calls, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  }
}

TEST(RuleSetTest, SharedByManyTasks) {
  auto engine = FixtureEngine();
  RuleSet link = engine->RuleSet(RuleSetLink, "default");
  JsonInput first("A1", kAnna);
  const index::Index want = link.Index(Bg(), first);
  const Hits want_hits = link.Matches(want, want);
  ASSERT_FALSE(want_hits.empty());
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        JsonInput input("A1", kAnna);
        index::Index idx = link.Index(pin::WithCachePool(Bg()), input);
        if (idx != want || link.Matches(idx, want) != want_hits) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(ModifiableInputTest, Modify) {
  struct Case {
    Json data;
    std::string path;
    Json want;  // the data afterwards, or the error text as a string when want_error
    bool want_error;
  };
  for (const Case& c : std::vector<Case>{
           {Json::object(), "person.name", {{"person", {{"name", 1}}}}, false},
           {{{"person", {{"age", 2}}}},
            "person.name",
            {{"person", {{"age", 2}, {"name", 1}}}},
            false},
           {{{"a", 0}}, "a", {{"a", 1}}, false},
           {{{"person", "x"}},
            "person.name",
            "target path conflict: key 'person' is not a map",
            true},
           {{{"person", nullptr}},
            "person.name",
            "target path conflict: key 'person' is not a map",
            true},
           {Json::object(), "", "empty path segment", true},
           {Json::array(), "a", "expected a map[string]any, got []any", true},
       }) {
    JsonInput input("A1", c.data);
    ModifiableInput modifiable(input);
    try {
      modifiable.Modify(c.path, 1);
      EXPECT_FALSE(c.want_error) << c.path;
      EXPECT_EQ(input.Data(), c.want);
    } catch (const Error& e) {
      EXPECT_TRUE(c.want_error) << e.Text();
      EXPECT_EQ(e.Text(), c.want.get<std::string>());
    }
  }
}

TEST(RuleSetTypeTest, Names) {
  const std::vector<std::string> names = {"index", "link", "deduplicate", "search", "consistency"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(String(static_cast<RuleSetType>(i)), names[i]);
  for (int bad : {5, -1}) {
    try {
      String(static_cast<RuleSetType>(bad));
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), "invalid rule set type");
    }
  }
}

}  // namespace
}  // namespace ozt
