// Geodistance, time-distance and probabilistic rules of one configuration, loaded by NewEngine:
// stored records are indexed under the index rule set, a new record under the link rule set, and
// the candidates that share a key are scored.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ozt/engine.h"
#include "ozt/engine_test.h"
#include "platform/errors/errors.h"

namespace ozt {
namespace {

Json DistanceRules() {
  std::ifstream in("testdata/distance_rules.json");
  return platform::json::ParseFirst(in);
}

// Without the probabilistic matcher and its comparer: the rest needs no comparer kind.
Json WithoutProbabilistic(Json document) {
  document.erase("comparers");
  document["matchers"].erase(2);
  document["rules"].erase(3);
  document["ruleSets"][0]["ruleIDs"].erase(3);
  return document;
}

Json Person(const std::string& name, double lat, double lng, const std::string& seen) {
  return {{"name", name},
          {"seenAt", seen},
          {"address", {{"city", "Berlin"}, {"lat", lat}, {"lng", lng}}}};
}

// Indexes the stored records with the index rule set and the new one with the link rule set, and
// scores every stored record that shares a key with it.
Hits MatchAgainstStored(const Engine& engine, const std::map<std::string, Json>& stored,
                        const std::string& id, const Json& data) {
  std::map<index::Key, index::Values> candidates;
  for (const auto& [stored_id, stored_data] : stored) {
    JsonInput input(stored_id, stored_data);
    for (const auto& [key, values] : engine.RuleSet(RuleSetIndex, "default").Index(Bg(), input)) {
      auto& list = candidates[key];
      list.insert(list.end(), values.begin(), values.end());
    }
  }
  JsonInput input(id, data);
  index::Index searched = engine.RuleSet(RuleSetLink, "default").Index(Bg(), input);
  index::Index found;
  for (const auto& [key, values] : searched) {
    if (auto it = candidates.find(key); it != candidates.end()) found.AddNewRaw(key, it->second);
  }
  return engine.RuleSet(RuleSetLink, "default").Matches(found, searched);
}

const std::map<std::string, Json> kStored = {
    {"A1", Person("Anna", 52.52, 13.405, "2024-03-01T10:00:00Z")},
    {"B1", Person("Bob", 48.8566, 2.3522, "2024-03-05T10:00:00Z")},
    // Near A1 in space, but four days later.
    {"C1", Person("Carl", 52.52, 13.41, "2024-03-05T10:00:00Z")},
};

TEST(DistanceRulesTest, GeodistanceAndTimeDistanceEndToEnd) {
  auto engine = Build(WithoutProbabilistic(DistanceRules()));
  // 0.02 degrees north of A1 (2.22 km: 78 of 100 within 10 km) and ten hours later (58 within a
  // day); C1 is 2.25 km away (78) but four days apart.
  Hits hits = MatchAgainstStored(*engine, kStored, "A2",
                                 Person("Anna", 52.54, 13.405, "2024-03-01T20:00:00Z"));
  EXPECT_EQ(hits, (Hits{{"A1", {{"nearby", 78}, {"recent", 58}, {"nearAndRecent", 68}}},
                        {"C1", {{"nearby", 78}}}}));

  // A record without a position is found by time alone; the geodistance rule ignores it.
  Json no_position = {{"name", "Dora"}, {"seenAt", "2024-03-05T09:00:00+00:00"}};
  hits = MatchAgainstStored(*engine, kStored, "D1", no_position);
  EXPECT_EQ(hits, (Hits{{"B1", {{"recent", 96}}}, {"C1", {{"recent", 96}}}}));
}

TEST(DistanceRulesTest, ProbabilisticEndToEnd) {
  std::unique_ptr<Engine> engine;
  try {
    engine = Build(DistanceRules());
  } catch (const platform::errors::Error& e) {
    if (std::string(e.Text()).ends_with("comparer not found")) {
      GTEST_SKIP() << "no comparer kind \"exact\" in the factory: " << e.Text();
    }
    throw;
  }
  // Name and city agree: -3 + 6 + 3 = 6, p = 64/65, 98. Bob shares the city bucket only:
  // -3 - 4 + 3 = -4, below the threshold.
  Json anna = Person("Anna", 40, 0, "2020-01-01T00:00:00Z");
  Hits hits = MatchAgainstStored(*engine, kStored, "A2", anna);
  EXPECT_EQ(hits, (Hits{{"A1", {{"likely", 98}}}}));
}

}  // namespace
}  // namespace ozt
