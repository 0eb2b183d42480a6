#include "core/internal/pkg/cache/entitystate/consistency.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ozt/engine.h"
#include "ozt/input.h"

namespace core::entitystate {
namespace {

using ozt::index::Index;
using platform::json::Json;

const ozt::RuleSet& Rules() {
  static const std::shared_ptr<const ozt::Engine> kEngine = [] {
    std::ifstream in("testdata/rules.json");
    return std::shared_ptr<const ozt::Engine>(
        ozt::NewEngine(platform::context::Context::Background(), in));
  }();
  static const ozt::RuleSet kRules = kEngine->RuleSet(ozt::RuleSetConsistency, "default");
  return kRules;
}

Index IndexOf(const std::string& id, const Json& data) {
  ozt::JsonInput input(id, data);
  return Rules().Index(platform::context::Context::Background(), input);
}

Index FromStrings(const Consistency::StoredIndex& stored) {
  Index idx;
  for (const auto& [key, values] : stored) {
    ozt::index::Values list;
    for (const auto& v : values) list.emplace_back(v);
    idx.AddNewRaw(ozt::index::Key(key), std::move(list));
  }
  return idx;
}

struct Stored {
  std::string id;
  int64_t version;
  Consistency::StoredIndex index;
};

// The entity test as the records are read one by one from the file: the newest version of each
// ID not older than the version seen before, every one of its indexes against every accepted one.
bool Oracle(const std::vector<Stored>& file, const Index& accepted,
            std::map<std::string, int64_t> versions) {
  std::vector<Index> mine;
  std::map<std::string, size_t> at;
  for (const Stored& r : file) {
    auto seen = versions.find(r.id);
    if (seen != versions.end() && seen->second > r.version) continue;
    auto [it, fresh] = at.try_emplace(r.id, mine.size());
    if (fresh) {
      mine.push_back(FromStrings(r.index));
    } else {
      mine[it->second] = FromStrings(r.index);
    }
    versions[r.id] = r.version;
  }
  for (const Index& idx : ozt::index::DedupAppend(std::move(mine), {})) {
    try {
      if (Rules().Matches(idx, accepted).empty()) return false;
    } catch (const platform::errors::Error&) {
      return false;
    }
  }
  return true;
}

// A table of entities drawn from a few values, some near each other, some missing, with repeated
// IDs of several versions: the grouped test answers as the record-by-record test does.
TEST(ConsistencyTest, AnswersAsComparingEveryRecord) {
  const std::vector<std::string> dobs = {"1980-01-01", "1980-01-02", "1975-06-30", ""};
  const std::vector<std::string> emails = {"a@x", "b@x", ""};
  const std::vector<std::string> phones = {"111", "222", "333", ""};
  std::mt19937 rng(7);
  auto pick = [&rng](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  auto person = [&] {
    Json data = Json::object();
    for (auto [field, value] : {std::pair{"dob", pick(dobs)}, std::pair{"email", pick(emails)},
                                std::pair{"phone", pick(phones)}}) {
      if (!value.empty()) data[field] = value;
    }
    return data;
  };
  int agreeing = 0;
  int disagreeing = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<Stored> file;
    Consistency state;
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) {
      std::string id = "r" + std::to_string(rng() % 5);
      int64_t version = static_cast<int64_t>(rng() % 3);
      Stored r{id, version, IndexOf(id, person()).AsStrings()};
      state.Append(r.id, r.version, r.index);
      file.push_back(std::move(r));
    }
    const Index accepted = IndexOf("new", person());
    std::map<std::string, int64_t> versions;
    if (rng() % 2 == 0) versions["r" + std::to_string(rng() % 5)] = static_cast<int64_t>(rng() % 4);
    std::vector<std::string> passed_over;
    for (const auto& [id, version] : versions) {
      if (int64_t held = state.VersionOf(id); held >= 0 && held < version)
        passed_over.push_back(id);
    }
    const bool expected = Oracle(file, accepted, versions);
    EXPECT_EQ(state.AllHit(Rules(), accepted, passed_over), expected) << "round " << round;
    (expected ? agreeing : disagreeing)++;

    // The indexes handed on compare as the records' own do.
    bool from_indexes = true;
    for (const Index& idx : state.Indexes(passed_over)) {
      if (Rules().Matches(idx, accepted).empty()) from_indexes = false;
    }
    EXPECT_EQ(from_indexes, expected) << "round " << round;
  }
  // The table exercises both answers.
  EXPECT_GT(agreeing, 20);
  EXPECT_GT(disagreeing, 20);
}

TEST(ConsistencyTest, NewerVersionReplacesAndOlderIsPassedOver) {
  Consistency state;
  const Json born80 = {{"dob", "1980-01-01"}};
  const Json born75 = {{"dob", "1975-06-30"}};
  state.Append("a", 1, IndexOf("a", born75).AsStrings());
  state.Append("a", 2, IndexOf("a:2", born80).AsStrings());  // counts: the higher version
  state.Append("a", 0, IndexOf("a", born75).AsStrings());    // passed over: older
  EXPECT_EQ(state.VersionOf("a"), 2);
  EXPECT_EQ(state.VersionOf("b"), -1);
  EXPECT_TRUE(state.AllHit(Rules(), IndexOf("new", born80), {}));
  EXPECT_FALSE(state.AllHit(Rules(), IndexOf("new", born75), {}));
  // A newer version submitted elsewhere: the record of "a" is not compared at all.
  EXPECT_TRUE(state.AllHit(Rules(), IndexOf("new", born75), {"a"}));
  EXPECT_TRUE(state.Indexes({"a"}).empty());
}

TEST(ConsistencyTest, UnreadableValueFailsOnlyWhereItIsCompared) {
  Consistency state;
  const Json born80 = {{"dob", "1980-01-01"}, {"email", "a@x"}};
  Consistency::StoredIndex index = IndexOf("a", born80).AsStrings();
  // A value ending in a lone escape cannot be split into parts.
  std::string email_key;
  for (const auto& [key, values] : index) {
    if (key.rfind("dobNearEmail:", 0) == 0) email_key = key;
  }
  ASSERT_FALSE(email_key.empty());
  index[email_key] = {"a:1980\\"};
  state.Append("a", 0, index);
  EXPECT_FALSE(state.AllHit(Rules(), IndexOf("new", born80), {}));
  EXPECT_EQ(Oracle({{"a", 0, index}}, IndexOf("new", born80), {}), false);
  // Without the e-mail the key is not shared and the value is never read.
  EXPECT_TRUE(state.AllHit(Rules(), IndexOf("new", {{"dob", "1980-01-01"}}), {}));
  EXPECT_TRUE(Oracle({{"a", 0, index}}, IndexOf("new", {{"dob", "1980-01-01"}}), {}));
}

TEST(ConsistencyTest, RecordWithoutIndexNeverAgreesAndEmptyStateAlwaysDoes) {
  Consistency empty;
  EXPECT_TRUE(empty.AllHit(Rules(), IndexOf("new", {{"dob", "1980-01-01"}}), {}));
  Consistency bare;
  bare.Append("a", 0, {});
  EXPECT_FALSE(bare.AllHit(Rules(), IndexOf("new", {{"dob", "1980-01-01"}}), {}));
}

}  // namespace
}  // namespace core::entitystate
