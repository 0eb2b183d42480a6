/*
 * Runs the scoring against stores built from the rules in testdata/rules.json and against
 * hand-written score configurations. The tests of whole answers go through EnrichEntityScores, so
 * failures are seen as a caller sees them: a consistency of -1 and, for an error, one line in the
 * log. The last test calls CreateScoreAttributes and CreateScoreWeights directly to check that
 * both settle a repeated resolver ID in the same way.
 */
#include "core/internal/pkg/search/consistency.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ozt/engine.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::search::consistency_test {
namespace {

using ozt::config::score::AttributeType;
using ozt::config::score::Config;
using platform::json::Json;

Context Ctx() { return Context::Background(); }

// Reads the file again at each call, so a caller may change the result freely. The path is
// relative, so the tests need the directory that holds testdata as their working directory.
Json Rules() {
  std::ifstream in("testdata/rules.json");
  EXPECT_TRUE(in.good());
  return Json::parse(in);
}

std::shared_ptr<client::Store> StoreOf(const Json& rules, plugin_api::Features features = {}) {
  std::istringstream in(rules.dump());
  std::shared_ptr<const ozt::Engine> engine = ozt::NewEngine(Ctx(), in);
  return client::NewStore({client::WithOZTEngine(engine), client::WithSearchRules("default"),
                           client::WithFeatures(features)});
}

plugin_api::Record R(const std::string& id, Json data) {
  plugin_api::Record r;
  r.ID = id;
  r.Data = std::move(data);
  return r;
}

// Three records that agree on their names (1), nearly on their birth dates (0.95), and half on
// their ages (5 and 15: 0.5); a value that is missing or unreadable takes no part.
std::vector<plugin_api::Record> ThreeRecords() {
  return {R("a", {{"name", "Smith"}, {"birth", "2020-01-01"}, {"age", 5.0}}),
          R("b", {{"name", "smith"}, {"birth", "2020-01-01"}, {"age", "many"}}),
          R("c", {{"birth", "2020-01-02"}, {"age", 15.0}})};
}

plugin_api::Features ConsistencyOff() {
  plugin_api::Features features;
  features.EntityConsistency = false;
  return features;
}

// Collects the log lines written while it exists. The callback holds this object's address, so the
// object must stay where it was made, and the destructor has to replace the callback before the
// lines go away.
class LogLines {
 public:
  LogLines() {
    platform::log::SetOutput([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogLines() { platform::log::SetOutput({}); }
  std::vector<std::string> lines;
};

TEST(ConsistencyTest, ScoresOfAnAnswer) {
  auto store = StoreOf(Rules());
  plugin_api::Entity single;
  single.Records = {R("a", {{"name", "Smith"}, {"birth", "2020-01-01"}, {"age", 5.0}})};
  plugin_api::Entity three;
  three.Records = ThreeRecords();
  // Edge scores 100 and 50 give the mean of 1 and 0.5, the 0.75 expected below.
  three.Edges = {"a:0:b:0:byName:100", "b:0:c:0:byName:50"};
  std::vector<plugin_api::Entity> answer = {single, three};

  EnrichEntityScores(Ctx(), *store, answer);
  EXPECT_EQ(answer[0].Score, 1);
  EXPECT_EQ(answer[0].Consistency, 1) << "every attribute has at most one value";
  EXPECT_DOUBLE_EQ(answer[1].Score, 0.75);
  // The terms are 0.25, 0.2375 and 0.25, together 0.7375.
  EXPECT_NEAR(answer[1].Consistency, 0.25 * 1 + 0.25 * 0.95 + 0.5 * 0.5, 1e-9);
}

TEST(ConsistencyTest, ConfigurationsThatGiveNoConsistency) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    plugin_api::Features features;
    std::string logged;  // the error of the log line, empty for none
  };
  const std::vector<Case> cases = {
      {"switched off", [](Json&) {}, ConsistencyOff(), ""},
      {"no scores", [](Json& r) { r.erase("scores"); }, {}, ""},
      {"only zero weights",
       [](Json& r) {
         // Replaces the whole list, so no attribute is left and -1 comes back before a record is
         // resolved.
         r["scores"]["consistency"] = {{{"resolverID", "name"}, {"weight", 0}}};
       },
       {},
       ""},
      {"a weight without type",
       [](Json& r) {
         r["scores"]["consistency"].push_back({{"resolverID", "age"}, {"weight", 1}});
       },
       {},
       "invalid score type "},
      {"a negative weight",
       [](Json& r) { r["scores"]["consistency"][0]["weight"] = -1; },
       {},
       "weight must be 0.0 or above (name)"},
  };
  for (const Case& c : cases) {
    Json rules = Rules();
    c.change(rules);
    auto store = StoreOf(rules, c.features);
    plugin_api::Entity entity;
    entity.Records = ThreeRecords();
    std::vector<plugin_api::Entity> answer = {entity};
    // Made after the store, so only lines written during scoring are caught.
    LogLines log;
    EnrichEntityScores(Ctx(), *store, answer);
    EXPECT_EQ(answer[0].Consistency, -1) << c.name;
    // The records have no edges, so the entity score is 1, and a failed consistency must not
    // change it.
    EXPECT_EQ(answer[0].Score, 1) << c.name;
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines.empty()) << c.name;
    } else {
      ASSERT_EQ(log.lines.size(), 1u) << c.name;
      Json line = Json::parse(log.lines[0]);
      EXPECT_EQ(line["level"], "error") << c.name;
      EXPECT_EQ(line["error"], c.logged) << c.name;
      EXPECT_EQ(line["message"], "failed calculating the consistency score") << c.name;
    }
  }
}

TEST(ConsistencyTest, LaterEntryOfOneResolverReplacesTheEarlier) {
  ScoreAttributes attributes = CreateScoreAttributes({{"age", 1, AttributeType::kText},
                                                      {"age", 2, AttributeType::kNumeric},
                                                      {"x", 0, AttributeType::kNone}});
  ASSERT_EQ(attributes.size(), 1u);
  ozt::resolver::Values values = {{"age", 5.0}};
  // A numeric attribute reads 5 as a number; a text attribute would refuse it.
  attributes.at("age")->Add(values, ozt::resolver::Resolver("age", {}, ""));
  // A second value is needed, as a single one scores 1 and would not show which entry won.
  attributes.at("age")->Add({{"age", 15.0}}, ozt::resolver::Resolver("age", {}, ""));
  EXPECT_DOUBLE_EQ(attributes.at("age")->Score(), 0.5);
  // The later weight replaces the earlier one and is not added to it, so age has 2 and not 3.
  EXPECT_EQ(CreateScoreWeights({{"age", 1, AttributeType::kText},
                                {"age", 2, AttributeType::kNumeric},
                                {"x", 0, AttributeType::kNone}}),
            (std::map<std::string, double>{{"age", 2}}));
}

}  // namespace
}  // namespace core::search::consistency_test
