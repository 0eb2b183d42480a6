/*
 * Builds comparer, matcher, tokenizer and transformer tables from literal configuration records
 * and checks what comes out: which components exist, what they score or yield, and the exact text
 * of creation failures. Component makes a record, Matchers supplies a minimal set of providers,
 * and ErrorText turns a thrown Error into a string to compare. Reference lists are passed as a
 * null provider, so no record here names one. The last two tests look at output pins instead:
 * their cache entries, and whether their values are shared between rule set types.
 */
#include "ozt/factory/factory.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::factory {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;

// Leaving out attributes wraps a JSON null, which suits types that need no settings, such as
// "exact" and "distinct", and makes a type with a required key fail on it.
config::ComponentConfig Component(std::string id, std::string type, Json attributes = nullptr) {
  return config::ComponentConfig{std::move(id), std::move(type),
                                 config::Attributes(std::move(attributes))};
}

// Only platform errors are caught; another exception type leaves the helper and fails the test by
// itself. A call that unexpectedly succeeds gives "no error", so it shows up as a text mismatch.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.Text();
  }
  return "no error";
}

// The only resolver is "name", and the comparer and tokenizer tables are empty. A record naming
// another resolver therefore fails, which the "unknown resolver" case relies on.
MatcherTable Matchers(const std::vector<config::MatcherConfig>& records) {
  ResolverTable resolvers;
  resolvers.emplace("name", resolver::Resolver("name", nullptr, ""));
  return CreateMatchers(records, resolvers, {}, CreateTokenizerProvider({}), nullptr);
}

TEST(FactoryTest, EmptyRecordListsGiveEmptyTables) {
  EXPECT_TRUE(CreateComparers({}, debug::ComparerNoneProvider).empty());
  EXPECT_TRUE(Matchers({}).empty());
  Transformers t =
      CreateTransformers({}, CreateTokenizerProvider({}), nullptr, debug::TransformerNoneProvider);
  EXPECT_TRUE(t.transformers.empty());
  EXPECT_TRUE(t.output_pins.empty());
}

// or1 needs or2, which needs s, and each is listed before the one it names. Building in plain list
// order would fail at or1, so success shows that the provider builds a dependency on demand.
TEST(FactoryTest, MatchersNameEachOtherInAnyOrder) {
  const Json simple = {{"resolverID", "name"}, {"mustExist", false}};
  MatcherTable table = Matchers({
      Component("or1", "orempty", {{"matcherID", "or2"}}),
      Component("or2", "orempty", {{"matcherID", "s"}}),
      Component("s", "simple", simple),
      Component("ids", "idlist", {{"resolverID", "name"}, {"strategy", "any"}}),
  });
  EXPECT_EQ(table.size(), 4u);
  // Two records with one ID: the later record is built, once.
  table = Matchers({Component("s", "simple", {{"resolverID", "name"}}),
                    Component("s", "idlist", {{"resolverID", "name"}, {"strategy", "exact"}})});
  ASSERT_EQ(table.size(), 1u);
  // The type tells which record won: the cast is expected to succeed for the later idlist record.
  EXPECT_NE(dynamic_cast<const matcher::KeyOnlyMatcher*>(table.at("s").get()), nullptr);
  EXPECT_EQ(
      ErrorText([&] {
        // The second record lacks its strategy, so the error must carry the idlist prefix; the
        // earlier simple record with the same ID leaves no trace in it.
        Matchers({Component("s", "simple", {{"resolverID", "name"}}),
                  Component("s", "idlist", {{"resolverID", "name"}})});
      }),
      "idlist (s): could not create matcher: value for attribute key strategy does not exist");
}

// A comparer that scores equal tokens 100, standing in for a configured comparer.
class Same : public comparer::Comparer {
 public:
  uint8_t Compare(const std::string& a, const std::string& b) const override {
    return a == b ? 100 : 0;
  }
  // The test checks scores only, so an empty key list is enough.
  std::vector<index::Key> Index(const platform::context::Context&, const std::string&,
                                const std::vector<comparer::Option>&) const override {
    return {};
  }
};

TEST(FactoryTest, DistanceAndProbabilisticMatchersGetTheirResolversAndComparers) {
  ResolverTable resolvers;
  // One resolver for each ID the three matchers name: two for the coordinates, one for the time
  // and one for the compared feature.
  for (const char* id : {"lat", "lng", "seen", "name"}) {
    resolvers.emplace(id, resolver::Resolver(id, nullptr, ""));
  }
  const ComparerTable comparers = {{"same", std::make_shared<Same>()}};
  const Json feature = {{"resolverID", "name"}, {"comparerIDs", {"same"}}, {"weights", {4, -4}}};
  const Json probabilistic = {{"threshold", 0.5},
                              {"prior", 0},
                              {"features", {feature}},
                              {"strategy", "feature"},
                              {"blockingAttributes", 1}};
  // Only the probabilistic attributes vary between calls. The other two records stay valid, so a
  // failure comes from "person" in whatever order the matchers are built.
  auto create = [&](const Json& attributes) {
    return CreateMatchers(
        {Component("near", "geodistance",
                   {{"latResolverID", "lat"}, {"lngResolverID", "lng"}, {"distance", 5}}),
         Component("recent", "timedistance", {{"resolverID", "seen"}, {"distance", "1h"}}),
         Component("person", "probabilistic", attributes)},
        resolvers, comparers, CreateTokenizerProvider({}), nullptr);
  };
  MatcherTable table = create(probabilistic);
  ASSERT_EQ(table.size(), 3u);
  std::vector<std::string> anna = {"anna"};
  std::vector<std::string> bob = {"bob"};
  const auto& person = *table.at("person");
  EXPECT_EQ(person.Matches(anna, anna).score, 94);  // 1 - 1/17
  // The weight -4 gives odds of 1/16, a probability of 1/17 or about 0.06. That is below the
  // threshold 0.5, so the score is 0 and not 6.
  EXPECT_EQ(person.Matches(anna, bob).score, 0);

  Json unknown = probabilistic;
  // The table holds only "same", so c9 cannot be found. The message counts features from 0 and is
  // wrapped once by the feature and once by the matcher.
  unknown["features"][0]["comparerIDs"] = {"c9"};
  EXPECT_EQ(ErrorText([&] { create(unknown); }),
            "probabilistic (person): could not create matcher: invalid feature #0: invalid "
            "comparer c9");
}

TEST(FactoryTest, ComparersByTypeNameInDependencyOrder) {
  // Json::array keeps the outer list an array holding one range object. Its minLength of 0 lets
  // the range cover tokens of any length.
  const Json ranges = Json::array({{{"minLength", 0.0}, {"allowedDistance", 1.0}}});
  // Records the order of construction, since the debugger of a comparer is asked for before those
  // it depends on. Pending starts as A to G. Taking A moves G into its place, and A then pulls B,
  // replaced by F, which leaves G F C D E. Taking the first each time gives G, E, D, C and F.
  std::vector<std::string> asked;
  ComparerTable table = CreateComparers(
      {
          Component(
              "A", "dynamicdistance",
              {{"comparerID", "B"}, {"distanceAlg", "levenshtein"}, {"distanceRanges", ranges}}),
          Component("B", "similarity", {{"algorithm", "jaro"}, {"threshold", 0.5}}),
          Component("C", "distinct"),
          Component("D", "phonetic", {{"algorithm", "soundex"}}),
          Component("E", "exact"),
          Component("F", "distance", {{"algorithm", "levenshtein"}, {"allowedDistance", 1.0}}),
          Component("G", "nickname", {{"removeCommon", false}}),
      },
      [&](const std::string& id) {
        asked.push_back(id);
        return debug::ComparerNone();
      });
  // A builds the B it names first; the last pending ID takes the place of the one taken.
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B", "G", "E", "D", "C", "F"}));
  EXPECT_EQ(table.size(), 7u);
  EXPECT_EQ(table.at("E")->Compare("ann", "ann"), 100);
  // A distinct comparer gives equal tokens 0, the reverse of the exact comparer above.
  EXPECT_EQ(table.at("C")->Compare("ann", "ann"), 0);
  EXPECT_TRUE(
      dynamic_cast<const comparer::MandatoryComparer*>(table.at("C").get())->IsCompareMandatory());
  // One substitution in five letters gives 1 - 1/5, so 80. This is the edit distance figure, not
  // the Jaro similarity of the pair, which is about 87.
  EXPECT_EQ(table.at("A")->Compare("meyer", "meier"), 80);
  // Both names have the Soundex code R163; equal codes score 90, below the 100 of an exact match.
  EXPECT_EQ(table.at("D")->Compare("robert", "rupert"), 90);
  EXPECT_EQ(table.at("F")->Compare("meyer", "meier"), 80);
  EXPECT_EQ(table.at("G")->Compare("mort", "mortimer"), 100);
}

// The whole text is compared, so the cases also pin the "<type> (<id>): " prefix and the nesting
// of messages. The two tokenizer creation cases have no such prefix because CreateTokenizer is
// called directly and takes no ID. Type names are case-sensitive: "Exact" and "Word" are unknown.
TEST(FactoryTest, CreationErrors) {
  const Json simple = {{"resolverID", "name"}};
  struct Case {
    std::string name;
    std::function<void()> create;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown comparer type",
            [] { CreateComparers({Component("c1", "Exact")}, debug::ComparerNoneProvider); },
            "Exact (c1): comparer not found"},
           {"comparer constructor",
            [] { CreateComparers({Component("c1", "phonetic")}, debug::ComparerNoneProvider); },
            "phonetic (c1): could not create comparer: value for attribute key algorithm does "
            "not exist"},
           {"dynamicdistance naming an unconfigured comparer",
            [] {
              // The record also lacks distanceAlg and distanceRanges, yet the expected error is
              // the unresolved reference, so that one is reported first.
              CreateComparers({Component("A", "dynamicdistance", {{"comparerID", "X"}})},
                              debug::ComparerNoneProvider);
            },
            "dynamicdistance (A): could not create comparer: comparer X does not exist"},
           {"comparer naming itself",
            [] {
              // A is no longer pending while its own constructor runs and is not finished either,
              // so the lookup reports it as missing instead of recursing without end.
              CreateComparers({Component("A", "dynamicdistance", {{"comparerID", "A"}})},
                              debug::ComparerNoneProvider);
            },
            "dynamicdistance (A): could not create comparer: comparer A does not exist"},
           {"unknown matcher type", [&] { Matchers({Component("m1", "tokens", simple)}); },
            "tokens (m1): matcher not found"},
           {"token matcher constructor",
            [] {
              Matchers({Component("m1", "token", {{"resolverID", "name"}, {"strategy", "x"}})});
            },
            "token (m1): could not create matcher: unknown token matcher strategy x"},
           {"unknown resolver",
            [] {
              Matchers({Component("m1", "simple", {{"resolverID", "r9"}})});
            },
            "simple (m1): could not create matcher: invalid resolver r9"},
           {"unconfigured matcher",
            [] {
              Matchers({Component("A", "orempty", {{"matcherID", "X"}})});
            },
            "orempty (A): could not create matcher: matcher X does not exist"},
           {"matcher naming itself",
            [] {
              Matchers({Component("A", "orempty", {{"matcherID", "A"}})});
            },
            "orempty (A): could not create matcher: matcher A does not exist"},
           {"cycle through two matchers",
            [] {
              // Building A asks for B, and building B asks for A, which is already under
              // construction. The innermost message therefore names A, and each level adds its own
              // prefix on the way out: first B, then A.
              Matchers({Component("A", "orempty", {{"matcherID", "B"}}),
                        Component("B", "orempty", {{"matcherID", "A"}})});
            },
            "orempty (A): could not create matcher: orempty (B): could not create matcher: "
            "matcher A does not exist"},
           {"unknown tokenizer type", [] { CreateTokenizer("Word", config::Attributes()); },
            "tokenizer not found"},
           {"tokenizer constructor", [] { CreateTokenizer("regex", config::Attributes()); },
            "could not create tokenizer: value for attribute key regex does not exist"},
           {"unknown tokenizer ID", [] { CreateTokenizerProvider({})("t9"); },
            "invalid tokenizer t9"},
           {"unknown transformer type",
            [] {
              CreateTransformers({{"t1", "sieve", config::Attributes(), {}}},
                                 CreateTokenizerProvider({}), nullptr,
                                 debug::TransformerNoneProvider);
            },
            "sieve (t1): transformer not found"},
           {"stringop constructor",
            [] {
              CreateTransformers(
                  {{"s1", "stringop", config::Attributes(Json{{"operation", "x"}}), {}}},
                  CreateTokenizerProvider({}), nullptr, debug::TransformerNoneProvider);
            },
            "stringop (s1): could not create transformer: string operation x not found"},
           {"transformer constructor",
            [] {
              // The path is present, so the error moves on to the next missing key, caseSensitive.
              CreateTransformers({{"f1", "field", config::Attributes(Json{{"path", "a"}}), {}}},
                                 CreateTokenizerProvider({}), nullptr,
                                 debug::TransformerNoneProvider);
            },
            "field (f1): could not create transformer: value for attribute key caseSensitive "
            "does not exist"},
       }) {
    // The case name is printed on a mismatch, as all cases share this one assertion.
    EXPECT_EQ(ErrorText(c.create), c.error) << c.name;
  }
}

TEST(FactoryTest, TokenizersByTypeName) {
  EXPECT_EQ(CreateTokenizer("none", config::Attributes())->Tokenize("a b").size(), 1u);
  EXPECT_EQ(CreateTokenizer("word", config::Attributes())->Tokenize("a b").size(), 2u);
  // The expression describes the tokens, not the separators: "ab1cd" yields "ab" and "cd".
  auto regex = CreateTokenizer("regex", config::Attributes(Json{{"regex", "[a-z]+"}}));
  EXPECT_EQ(regex->Tokenize("ab1cd").size(), 2u);
  auto provider = CreateTokenizerProvider({{"t", regex}});
  // The provider hands out the very instance in the table; it does not build a new tokenizer per
  // lookup.
  EXPECT_EQ(provider("t"), regex);
}

TEST(FactoryTest, TransformerOutputPinsAreCachedUnderFreshNumbers) {
  const Json attrs = {{"path", "a"}, {"caseSensitive", true}, {"outputPins", {"x", "y", "z"}}};
  std::vector<config::TransformerConfig> records = {{"f", "field", config::Attributes(attrs), {}}};
  // Both evaluations use this one context, so their cached values meet in the same cache.
  auto ctx = pin::WithCache(platform::context::Context::Background(), "A1");
  auto evaluate = [&] {
    // The transformers die at the end of each call while their values stay in the cache. Reusing
    // pin numbers would let the second set read values left by the first, and the size would stay
    // at 3.
    Transformers t = CreateTransformers(records, CreateTokenizerProvider({}), nullptr,
                                        debug::TransformerNoneProvider);
    EXPECT_EQ(t.output_pins.at("f").size(), 3u);
    // The output pins were already wrapped during creation; the inputs are connected here, before
    // the first evaluation. The default input passes the record through, so path "a" yields "v" on
    // each pin.
    t.transformers.at("f")->Configure(
        pin::NewPinsWithDefault([](const pin::Context&, const Json& data) { return data; }));
    for (const auto& [name, p] : t.output_pins.at("f")) {
      EXPECT_EQ(p(ctx, Json{{"a", "v"}}), "v") << name;
    }
  };
  evaluate();
  EXPECT_EQ(pin::Cache(ctx)->size(), 3u);
  evaluate();  // a second creation takes new numbers, so nothing is shared with the first
  EXPECT_EQ(pin::Cache(ctx)->size(), 6u);
}

TEST(FactoryTest, OnlyValuesThatMayDependOnTheRuleSetTypeAreKeptPerType) {
  // A fork reads the type only through an "rst" condition; flip always does; whatever reads from
  // a value kept per type is kept per type too.
  auto fork = [](std::string id, const char* condition, std::string source) {
    // With a single condition the output read below is v0. The input is tied to the "default" pin
    // of its source, so a fork made here can follow a field but not another fork directly.
    Json attributes = {{"inputPins", {"v"}},
                       {"conditions", {Json::parse(condition)}},
                       {"strategy", "firstSatisfied"}};
    return config::TransformerConfig{std::move(id),
                                     "fork",
                                     config::Attributes(std::move(attributes)),
                                     {{"v", config::InputPinConfig{std::move(source), "default"}}}};
  };
  auto field = [](std::string id, std::string source, std::string pin) {
    Json attributes = {{"path", ""}, {"caseSensitive", true}, {"outputPins", {"default"}}};
    std::optional<config::InputPinConfig> input;
    // An empty source leaves the input unset, as for "name", the record from which the other
    // chains start.
    if (!source.empty()) input = config::InputPinConfig{std::move(source), std::move(pin)};
    return config::TransformerConfig{
        std::move(id), "field", config::Attributes(std::move(attributes)), {{"default", input}}};
  };
  // Each record stands after the ones it reads from. The chains branch at "name": one passes
  // through a pattern condition and another through an "rst" condition, so the same kinds of
  // transformer appear on both sides.
  const std::vector<config::TransformerConfig> records = {
      field("name", "", ""),
      fork("byPattern", R"({"type": "regex", "sourcePin": "v", "regex": "a"})", "name"),
      fork("byValue", R"({"type": "equal", "sourcePin": "v", "equalsPin": "", "equalsValue": ""})",
           "name"),
      fork("byType", R"({"type": "rst", "ruleSetTypes": ["index"]})", "name"),
      field("afterPattern", "byPattern", "v0"),
      field("afterType", "byType", "v0"),
      fork("patternAfterType", R"({"type": "regex", "sourcePin": "v", "regex": "a"})", "afterType"),
      {"swapped",
       "flip",
       config::Attributes(),
       {{"a", config::InputPinConfig{"name", "default"}}, {"b", std::nullopt}}},
  };
  const Transformers t = CreateTransformers(records, CreateTokenizerProvider({}), nullptr,
                                            debug::TransformerNoneProvider);
  auto shared = [&](const std::string& id, const std::string& pin) {
    return pin::SharedAcrossRuleSetTypes(t.output_pins.at(id).Get(pin));
  };
  EXPECT_TRUE(shared("name", "default"));
  EXPECT_TRUE(shared("byPattern", "v0"));
  EXPECT_TRUE(shared("byValue", "v0"));
  EXPECT_TRUE(shared("afterPattern", "default"));
  EXPECT_FALSE(shared("byType", "v0"));
  // A field does not look at the type itself; it is kept per type only because its source byType
  // is. The next check carries this one step further, through a fork with a regex condition.
  EXPECT_FALSE(shared("afterType", "default"));
  EXPECT_FALSE(shared("patternAfterType", "v0"));
  EXPECT_FALSE(shared("swapped", "a"));
}

}  // namespace
}  // namespace ozt::factory
