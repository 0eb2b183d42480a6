/*
 * Tests what NewEngine accepts and refuses and what the finished engine hands out, working from
 * JSON documents built in memory. Most tests start from Base, a valid document with one
 * transformer, resolver, matcher, rule and rule set, and change it before passing it to Build. The
 * error table compares whole message texts, so a change of wording or of the order in which checks
 * run shows up here. The remaining tests look at groups, pin wiring, repeated IDs and values
 * written back into the record.
 */
#include "ozt/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ozt/engine_test.h"
#include "platform/errors/errors.h"

namespace ozt {
namespace {

using platform::errors::Error;

// Makes the record of a "field" transformer that reads the path "name" without regard to case, so
// "Anna" comes out as "anna". A null input pin stands for the input record itself, while a Source
// pin takes another transformer's output. Tests that need another path overwrite the attribute
// afterwards.
Json Field(const std::string& id, Json input_pins, std::vector<std::string> outputs = {"default"}) {
  return {{"id", id},
          {"type", "field"},
          {"inputPins", std::move(input_pins)},
          {"attributes", {{"path", "name"}, {"caseSensitive", false}, {"outputPins", outputs}}}};
}

// Names one output pin of one transformer. An output pin can be taken only once, so two readers of
// the same pin make construction fail.
Json Source(const std::string& id, const std::string& pin = "default") {
  return {{"sourceID", id}, {"sourcePin", pin}};
}

// A small valid configuration that each case below breaks in one place.
Json Base() {
  // The chain runs f1, r1, m1, rule1, rs1, and rs1 then serves the search, index and link sets of
  // the group "default". The resolver r1 already takes the only output pin of f1, so a case that
  // needs a free pin must add its own transformer. The mutation group names no deduplicate rule
  // set, which GroupsAndWiring relies on.
  return {
      {"transformers", {Field("f1", {{"default", nullptr}})}},
      {"resolvers", {{{"id", "r1"}, {"inputPin", Source("f1")}}}},
      {"matchers", {{{"id", "m1"}, {"type", "simple"}, {"attributes", {{"resolverID", "r1"}}}}}},
      {"rules",
       {{{"id", "rule1"}, {"matcherIDs", {"m1"}}, {"attributes", {{"ignoreErrors", true}}}}}},
      {"ruleSets", {{{"id", "rs1"}, {"ruleIDs", {"rule1"}}}}},
      {"searchRuleSetIDs", {{"default", "rs1"}}},
      {"mutationRuleSetGroups",
       {{"default", {{"indexRuleSetID", "rs1"}, {"linkRuleSetID", "rs1"}}}}},
  };
}

// Each case applies its change to a fresh copy of Base and expects exactly one error text,
// including the type and ID prefixes added on the way up.
TEST(EngineTest, ConstructionErrors) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"score category",
       [](Json& d) {
         d["scores"] = {{"Consistency", Json::array()}};
       },
       "invalid score category Consistency"},
      {"comparer",
       [](Json& d) {
         // Type names are matched exactly, so "Exact" is not "exact", although member names of the
         // document may differ in case.
         d["comparers"] = {{{"id", "c1"}, {"type", "Exact"}}};
       },
       "Exact (c1): comparer not found"},
      {"tokenizer",
       [](Json& d) {
         d["tokenizers"] = {{{"id", "t1"}, {"type", "Word"}}};
       },
       "Word (t1): tokenizer not found"},
      {"tokenizer constructor",
       [](Json& d) {
         // The number 1 is reported as float64. The text shows both layers of context:
         // CreateTokenizer adds "could not create tokenizer" and its caller puts "regex (t1)" in
         // front.
         d["tokenizers"] = {{{"id", "t1"}, {"type", "regex"}, {"attributes", {{"regex", 1}}}}};
       },
       "regex (t1): could not create tokenizer: invalid type float64 for attribute key regex"},
      {"reference list",
       [](Json& d) {
         // Relies on no loader being configured, so REFLIST_S3_PATH must not be set while this
         // case runs.
         d["referenceLists"] = {{{"id", "l1"}, {"external", "names@v1"}}};
       },
       "reference list l1 has external ref but no loader configured"},
      {"transformer type",
       [](Json& d) {
         d["transformers"].push_back({{"id", "t1"}, {"type", "sieve"}});
       },
       "sieve (t1): transformer not found"},
      {"input pin of unknown transformer",
       [](Json& d) {
         d["transformers"].push_back(Field("f2", {{"default", Source("x9")}}));
       },
       "field (f2): invalid transformer x9"},
      {"unknown output pin",
       [](Json& d) {
         d["transformers"].push_back(Field("f2", {{"default", Source("f1", "other")}}));
       },
       "field (f2): pin with name other does not exist"},
      {"configure", [](Json& d) { d["transformers"][0]["inputPins"] = Json::object(); },
       "field (f1): pin with name default does not exist"},
      {"entries are wired and configured one by one in list order",
       [](Json& d) {
         // The document has two faults. If all pins were wired before any transformer was
         // configured, the unknown x9 of f2 would be reported first; the expected text names f1,
         // because f1 is finished before f2 is looked at.
         d["transformers"][0]["inputPins"] = Json::object();
         d["transformers"].push_back(Field("f2", {{"default", Source("x9")}}));
       },
       "field (f1): pin with name default does not exist"},
      {"unknown output pin of the transformer itself is no cycle",
       [](Json& d) {
         // The named pin does not exist, and that is reported before any cycle, even though f2
         // names itself.
         d["transformers"].push_back(Field("f2", {{"default", Source("f2", "nope")}}));
       },
       "field (f2): pin with name nope does not exist"},
      {"output pin taken twice by transformers",
       [](Json& d) {
         // f3 takes the single output of f2, so f4 no longer finds it. A taken pin gives the same
         // message as one that never existed.
         d["transformers"].push_back(Field("f2", {{"default", nullptr}}));
         d["transformers"].push_back(Field("f3", {{"default", Source("f2")}}));
         d["transformers"].push_back(Field("f4", {{"default", Source("f2")}}));
       },
       "field (f4): pin with name default does not exist"},
      {"cycle through two transformers",
       [](Json& d) {
         // f2 waits for "out" of f3 and f3 for "default" of f2. Both pins exist, so the cycle
         // itself is reported, at f2, which comes first in the list.
         d["transformers"].push_back(Field("f2", {{"default", Source("f3", "out")}}));
         d["transformers"].push_back(Field("f3", {{"default", Source("f2")}}, {"out"}));
       },
       "field (f2): cycle in the value graph: f2 -> f3 -> f2"},
      {"transformer feeding itself",
       [](Json& d) {
         // Here the pin "out" does exist, unlike in the "nope" case above, so the self-reference
         // is reported as a cycle.
         d["transformers"].push_back(Field("f2", {{"default", Source("f2", "out")}}, {"out"}));
       },
       "field (f2): cycle in the value graph: f2 -> f2"},
      {"resolver input pin taken",
       [](Json& d) {
         // r1 of the base document already holds the output of f1.
         d["resolvers"].push_back({{"id", "r2"}, {"inputPin", Source("f1")}});
       },
       "resolver (r2): pin with name default does not exist"},
      {"resolver without input pin",
       [](Json& d) {
         d["resolvers"].push_back({{"id", "r2"}});
       },
       "resolver (r2): invalid transformer "},
      {"resolver target path",
       [](Json& d) {
         d["resolvers"][0]["attributes"] = {{"targetFieldPath", "person..name"}};
       },
       "invalid target field path: person..name"},
      {"matcher resolver", [](Json& d) { d["matchers"][0]["attributes"]["resolverID"] = "r9"; },
       "simple (m1): could not create matcher: invalid resolver r9"},
      {"matcher kind not available",
       [](Json& d) {
         // The factory registers "geodistance"; a shortened name is not matched.
         d["matchers"].push_back({{"id", "m2"}, {"type", "geodist"}});
       },
       "geodist (m2): matcher not found"},
      {"rule matcher",
       [](Json& d) {
         d["rules"][0]["matcherIDs"] = {"m1", "m9"};
       },
       "rule (rule1): invalid matcher m9"},
      {"rule attributes", [](Json& d) { d["rules"][0]["attributes"] = nullptr; },
       "rule (rule1): value for attribute key ignoreErrors does not exist"},
      {"rule id", [](Json& d) { d["rules"][0]["id"] = "a:b"; },
       "rule (a:b): rule id must not include ':'"},
      {"rule set rule",
       [](Json& d) {
         d["ruleSets"][0]["ruleIDs"] = {"rule1", "nope"};
       },
       "rule set (rs1): invalid rule nope"},
      {"search group", [](Json& d) { d["searchRuleSetIDs"]["default"] = "nope"; },
       "rule set group (default): invalid rule set nope"},
      {"mutation group link",
       [](Json& d) { d["mutationRuleSetGroups"]["default"]["linkRuleSetID"] = "nope"; },
       "rule set group (default): invalid rule set nope"},
      {"mutation group deduplicate",
       [](Json& d) { d["mutationRuleSetGroups"]["default"]["deduplicateRuleSetID"] = "nope"; },
       "rule set group (default): invalid rule set nope"},
      {"mutation group id",
       [](Json& d) { d["mutationRuleSetGroups"]["a:b"] = d["mutationRuleSetGroups"]["default"]; },
       "rule set group (a:b): group id must not include ':'"},
      {"consistency group",
       [](Json& d) {
         d["consistencyRuleSetIDs"] = {{"c", "nope"}};
       },
       "rule set group (c): invalid rule set nope"},
  };
  // Proves the base document valid first; otherwise a case could fail for a reason that has
  // nothing to do with its change.
  ASSERT_NO_THROW(Build(Base()));
  for (const Case& c : cases) {
    Json document = Base();
    c.change(document);
    try {
      Build(document);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), c.error) << c.name;
    }
  }
}

TEST(EngineTest, ReferenceListLoaderFromEnvironment) {
  // A loader is set up from this variable even for a document without reference lists, so the
  // empty document below is enough to trigger the error.
  ASSERT_EQ(setenv("REFLIST_S3_PATH", "/", 1), 0);
  try {
    Build(Json::object());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(),
              "failed to create reference list loader: invalid REFLIST_S3_PATH: path cannot be "
              "empty");
  }
  // Left set, the variable would make later Build calls in this process fail too.
  unsetenv("REFLIST_S3_PATH");
}

TEST(EngineTest, UnreadableDocument) {
  std::istringstream in("{\"rules\": [");
  EXPECT_THROW(NewEngine(Bg(), in), Error);
  // Valid JSON, but a list where an object is needed.
  std::istringstream list("[]");
  EXPECT_THROW(NewEngine(Bg(), list), Error);
}

TEST(EngineTest, EmptyDocumentHasEveryTypeWithoutGroups) {
  auto engine = Build(Json::object());
  ASSERT_EQ(engine->RuleSets().size(), 5u);
  for (const auto& [type, groups] : engine->RuleSets()) {
    EXPECT_TRUE(groups.empty()) << String(type);
    try {
      engine->RuleSet(type, "default");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), "invalid rule set group default");
    }
  }
  // A type value that the table does not hold must throw as a missing group does.
  EXPECT_THROW(engine->RuleSet(static_cast<RuleSetType>(7), "default"), Error);
  EXPECT_TRUE(engine->ScoreConfig(config::score::Category::kConsistency).empty());
  try {
    engine->Matcher("m1");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "invalid matcher m1");
  }
}

TEST(EngineTest, GroupsAndWiring) {
  Json document = Base();
  // Member names in another case are read; unknown members are ignored.
  document["RuleSets"] = document["ruleSets"];
  // With the usual spelling gone, the rule sets can only come from the renamed member.
  document.erase("ruleSets");
  document["unknownMember"] = 1;
  document["RuleSets"].push_back({{"id", "empty"}, {"ruleIDs", Json::array()}});
  // A search group ID may contain ':', which is refused in a mutation group ID.
  document["searchRuleSetIDs"]["a:b"] = "empty";
  // A transformer may take the output of one defined after it.
  document["transformers"].push_back(Field("early", {{"default", Source("late")}}));
  document["transformers"].push_back(Field("late", {{"default", nullptr}}));
  auto engine = Build(document);

  // A rule set without rules is present but empty, which differs from an absent one.
  EXPECT_FALSE(engine->RuleSet(RuleSetSearch, "a:b").IsAbsent());
  EXPECT_TRUE(engine->RuleSet(RuleSetSearch, "a:b").Rules().empty());
  // Both entries name rs1, yet each rule set reports the type it was filed under.
  for (RuleSetType type : {RuleSetIndex, RuleSetLink}) {
    RuleSet rs = engine->RuleSet(type, "default");
    EXPECT_EQ(rs.Type(), type);
    ASSERT_EQ(rs.Rules().size(), 1u);
    EXPECT_EQ(rs.Rules()[0]->ID(), "rule1");
  }
  // An absent rule set can still be called: each operation below returns an empty result instead
  // of throwing.
  RuleSet dedup = engine->RuleSet(RuleSetDeduplicate, "default");
  EXPECT_TRUE(dedup.IsAbsent());
  JsonInput input("A1", {{"name", "Anna"}});
  EXPECT_TRUE(dedup.Index(Bg(), input).empty());
  EXPECT_TRUE(dedup.Resolve(Bg(), input).values.empty());
  EXPECT_TRUE(dedup.Resolve(Bg(), input).resolvers.empty());
  EXPECT_TRUE(dedup.Matches(index::Index(), index::Index()).empty());
  EXPECT_TRUE(dedup.Rules().empty());
  EXPECT_TRUE(engine->RuleSets().at(RuleSetConsistency).empty());
  EXPECT_NE(engine->Matcher("m1"), nullptr);

  // The identity input pin hands the input's own data to the field transformer.
  EXPECT_EQ(engine->RuleSet(RuleSetIndex, "default").Index(Bg(), input).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"rule1:anna", {"A1"}}}));
}

// r1 resolves "name" to "anna" and r2 resolves "other" to "bob", both aimed at "out". The record
// must end up with "bob", from the later resolver, although no matcher uses r2.
TEST(EngineTest, LaterResolverWithTheSameTargetPathWins) {
  Json document = Base();
  document["transformers"].push_back(Field("f2", {{"default", nullptr}}));
  document["transformers"][1]["attributes"]["path"] = "other";
  document["resolvers"][0]["attributes"] = {{"targetFieldPath", "out"}};
  document["resolvers"].push_back(
      {{"id", "r2"}, {"inputPin", Source("f2")}, {"attributes", {{"targetFieldPath", "out"}}}});
  auto engine = Build(document);
  JsonInput record("A1", {{"name", "Anna"}, {"other", "Bob"}});
  ModifiableInput input(record);
  // The returned index is ignored; the call matters for what it writes through the input into the
  // record.
  engine->RuleSet(RuleSetIndex, "default").Index(Bg(), input);
  EXPECT_EQ(record.Data()["out"], "bob");
}

// Two transformers share the ID f1. The key "rule1:bob" shows that the resolver reads the second,
// with the path "other"; the first would have given "rule1:anna".
TEST(EngineTest, RepeatedTransformerIdUsesTheLastEntry) {
  Json document = Base();
  Json second = Field("f1", {{"default", nullptr}});
  second["attributes"]["path"] = "other";
  document["transformers"].push_back(second);
  auto engine = Build(document);
  JsonInput input("A1", {{"name", "Anna"}, {"other", "Bob"}});
  EXPECT_EQ(engine->RuleSet(RuleSetIndex, "default").Index(Bg(), input).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"rule1:bob", {"A1"}}}));
}

}  // namespace
}  // namespace ozt
