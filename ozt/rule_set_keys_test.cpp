// The index keys and values of a fixed set of person records under a frozen copy of the example
// configuration, compared with the texts kept in testdata/keys/keys.jsonl. Stores hold these
// texts, so any change to them (a faster way of building them included) must be seen here.
//
// A change to the keys that is meant (a changed table of names, say) is taken over by running the
// test once with ZB_UPDATE_KEYS=1, which rewrites the expected file, and reviewing its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ozt/engine.h"
#include "ozt/pin/pin.h"
#include "ozt/rule_set.h"

namespace ozt {
namespace {

using Context = platform::context::Context;

constexpr const char* kExpected = "testdata/keys/keys.jsonl";

// The rule-set types in the order a submission indexes a record (core/internal/pkg/preindex),
// then search and consistency.
constexpr RuleSetType kOrder[] = {RuleSetLink, RuleSetDeduplicate, RuleSetIndex, RuleSetSearch,
                                  RuleSetConsistency};

std::unique_ptr<Engine> KeysEngine() {
  std::ifstream in("testdata/keys/rules.json");
  EXPECT_TRUE(in.good());
  return NewEngine(Context::Background(), in);
}

std::vector<JsonInput> KeysRecords() {
  std::ifstream in("testdata/keys/records.json");
  EXPECT_TRUE(in.good());
  const Json all = Json::parse(in);
  std::vector<JsonInput> records;
  for (const Json& r : all) records.emplace_back(r.at("id").get<std::string>(), r.at("data"));
  return records;
}

// One line per key: [record ID, rule-set type, key, [values...]], keys in the index's order.
void AppendLines(const std::string& id, RuleSetType type, const index::Index& idx,
                 std::vector<std::string>& lines) {
  for (const auto& [key, values] : idx) {
    Json list = Json::array();
    for (const index::Value& v : values) list.push_back(v.Text());
    lines.push_back(Json::array({id, std::string(String(type)), key.Text(), list}).dump());
  }
}

// Every record indexed under every rule-set type. With a pool, the types of one record share
// one cache pool, as a submission and the assembly index them; without, each call starts afresh.
std::vector<std::string> IndexLines(const Engine& engine, std::vector<JsonInput>& records,
                                    bool pooled) {
  std::vector<std::string> lines;
  for (JsonInput& record : records) {
    const Context ctx = pooled ? pin::WithCachePool(Context::Background()) : Context::Background();
    for (RuleSetType type : kOrder) {
      const RuleSet rule_set = engine.RuleSet(type, "default");
      if (rule_set.IsAbsent()) continue;
      AppendLines(record.ID(), type, rule_set.Index(ctx, record), lines);
    }
  }
  return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RuleSetKeysTest, PersonRecordsGiveTheStoredKeys) {
  const std::unique_ptr<Engine> engine = KeysEngine();
  std::vector<JsonInput> records = KeysRecords();
  ASSERT_FALSE(records.empty());
  const std::vector<std::string> pooled = IndexLines(*engine, records, true);
  if (const char* update = std::getenv("ZB_UPDATE_KEYS"); update != nullptr && *update == '1') {
    std::ofstream out(kExpected, std::ios::trunc);
    for (const std::string& line : pooled) out << line << '\n';
  }
  const std::vector<std::string> expected = ReadLines(kExpected);
  ASSERT_FALSE(expected.empty()) << "missing " << kExpected;
  // The first differing line names the record, the type and the key.
  const size_t n = std::min(pooled.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(pooled[i], expected[i]) << "line " << i + 1 << " of " << kExpected;
  }
  EXPECT_EQ(pooled.size(), expected.size());
  EXPECT_EQ(IndexLines(*engine, records, false), pooled);
}

}  // namespace
}  // namespace ozt
