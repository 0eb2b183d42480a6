// Index and match throughput of the matching engine over the test rule configuration
// (ozt/testdata/rules.json): field transformers by path and jq, simple, or-empty and ID-list
// matchers. One iteration is one record indexed, or one candidate record scored.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ozt/engine.h"
#include "ozt/pin/pin.h"

namespace {

using ozt::Json;

const std::filesystem::path kTestdata =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "ozt" / "testdata";

const ozt::Engine& FixtureEngine() {
  static const ozt::Engine* engine = [] {
    setenv("REFLIST_LOCAL_PATH", (kTestdata / "reflists").c_str(), 1);
    std::ifstream in(kTestdata / "rules.json");
    return ozt::NewEngine(platform::context::Context::Background(), in).release();
  }();
  return *engine;
}

std::vector<ozt::JsonInput> Records(size_t n) {
  static const char* kFirst[] = {"Anna", "Bea", "Carl", "Dana", "Emil", "Fay", "Gus", "Hana"};
  static const char* kLast[] = {"Smith", "Meyer", "Novak", "Rossi", "Garcia", "Kowalski"};
  static const char* kCity[] = {"Berlin", "Paris", "Rome", "Madrid"};
  std::vector<ozt::JsonInput> records;
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string first = kFirst[i % 8];
    std::string last = kLast[(i / 8) % 6];
    Json data = {
        {"name", {{"first", first}, {"last", last}}},
        {"contact", {{"email", first + "." + last + std::to_string(i % 97) + "@Example.com"}}},
        {"address", {{"city", kCity[i % 4]}, {"street", "Main Street " + std::to_string(i)}}},
        {"ids", {{"crm", std::to_string(i % 50)}, {"erp", "e:" + std::to_string(i % 7)}}},
    };
    records.emplace_back("R" + std::to_string(i), std::move(data));
  }
  return records;
}

void BM_Index(benchmark::State& state) {
  ozt::RuleSet rule_set =
      FixtureEngine().RuleSet(static_cast<ozt::RuleSetType>(state.range(0)), "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = platform::context::Context::Background();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rule_set.Index(ctx, records[i++ % records.size()]));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(ozt::String(rule_set.Type())));
}
BENCHMARK(BM_Index)->Arg(ozt::RuleSetIndex)->Arg(ozt::RuleSetLink)->Arg(ozt::RuleSetSearch);

// Resolving and indexing the same inputs again under one cache pool, as an assembly run does for
// its records: the value graph computes once per input and rule-set type.
void BM_IndexWithCachePool(benchmark::State& state) {
  ozt::RuleSet rule_set = FixtureEngine().RuleSet(ozt::RuleSetLink, "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
  for (auto& record : records) rule_set.Index(ctx, record);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rule_set.Index(ctx, records[i++ % records.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexWithCachePool);

// One candidate's index scored against one input's index (the pair shares the byName key and, in
// half of the cases, an ID-list key).
void BM_Match(benchmark::State& state) {
  ozt::RuleSet rule_set = FixtureEngine().RuleSet(ozt::RuleSetLink, "default");
  std::vector<ozt::JsonInput> records = Records(1000);
  auto ctx = platform::context::Context::Background();
  std::vector<ozt::index::Index> candidates;
  for (auto& record : records) candidates.push_back(rule_set.Index(ctx, record));
  ozt::JsonInput input("x", records[0].Data());
  ozt::index::Index input_index = rule_set.Index(ctx, input);
  size_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    hits += rule_set.Matches(candidates[i++ % candidates.size()], input_index).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_rate"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Match);

}  // namespace

BENCHMARK_MAIN();
