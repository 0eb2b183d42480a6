// Index and match throughput of the matching engine over the test rule configuration
// (ozt/testdata/rules.json): field transformers by path and jq, simple, or-empty and ID-list
// matchers. One iteration is one record indexed, or one candidate record scored.
//
// BM_Person* measure what assembling one submitted record costs the engine under the example
// person rules (examples/person-rules.json): the record indexed under the link, index and
// consistency rule sets in one cache pool, and the candidates stored under its link keys scored
// against it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozt/engine.h"
#include "ozt/pin/pin.h"

namespace {

using ozt::Json;

const std::filesystem::path kRoot = ZB_SOURCE_DIR;
const std::filesystem::path kTestdata = kRoot / "ozt" / "testdata";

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

const ozt::Engine& PersonEngine() {
  static const ozt::Engine* engine = [] {
    std::ifstream in(kRoot / "examples" / "person-rules.json");
    return ozt::NewEngine(platform::context::Context::Background(), in).release();
  }();
  return *engine;
}

// Persons as the load driver submits them: names from small tables (so that names repeat), a
// birth date, an e-mail derived from the name, a US phone and address; every third record
// describes the person before it again from another source, with another phone.
std::vector<ozt::JsonInput> PersonRecords(size_t n) {
  static const char* kFirst[] = {"James",   "Mary",  "Robert", "Patricia",  "John",    "Jennifer",
                                 "Michael", "Linda", "David",  "Elizabeth", "William", "Barbara",
                                 "Richard", "Susan", "Joseph", "Jessica",   "Thomas",  "Sarah"};
  static const char* kLast[] = {"Smith",    "Johnson", "Williams", "Brown",    "Jones",
                                "Garcia",   "Miller",  "Davis",    "Carwood",  "Halberg",
                                "Ostley",   "Pemford", "Rosaker",  "Tornwick", "Lindqvist",
                                "Marhurst", "Kelston", "Dalwin",   "Fenmore",  "Harridge"};
  static const char* kCity[] = {"New York", "Chicago", "Houston", "Phoenix", "Denver", "Austin"};
  std::vector<ozt::JsonInput> records;
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t p = i - (i % 3 == 2 ? 1 : 0);  // the person this record describes
    std::string first = kFirst[p % 18];
    std::string last = kLast[(p / 18) % 20];
    std::string lower = first + "." + last + std::to_string(p % 89);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json data = {
        {"firstName", first},
        {"lastName", last},
        {"dateOfBirth", std::to_string(1940 + p % 60) + "-0" + std::to_string(1 + p % 9) + "-1" +
                            std::to_string(p % 10)},
        {"email", lower + "@example.com"},
        {"phone", "(212) " + std::to_string(200 + i % 800) + "-" + std::to_string(1000 + i % 9000)},
        {"address",
         {{"street", std::to_string(1 + p % 900) + " Main Street"},
          {"postalCode", std::to_string(10001 + p % 40)},
          {"city", kCity[p % 6]},
          {"country", "US"}}},
    };
    records.emplace_back("P" + std::to_string(i), std::move(data));
  }
  return records;
}

// One record indexed as an assembly run does: the link, index and consistency rule sets in one
// cache pool.
void BM_PersonRecordIndex(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  ozt::RuleSet link = engine.RuleSet(ozt::RuleSetLink, "default");
  ozt::RuleSet index = engine.RuleSet(ozt::RuleSetIndex, "default");
  ozt::RuleSet consistency = engine.RuleSet(ozt::RuleSetConsistency, "default");
  std::vector<ozt::JsonInput> records = PersonRecords(20000);
  size_t keys = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto ctx = ozt::pin::WithCachePool(platform::context::Context::Background());
    ozt::JsonInput& record = records[i++ % records.size()];
    keys += link.Index(ctx, record).size();
    keys += index.Index(ctx, record).size();
    keys += consistency.Index(ctx, record).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys"] =
      benchmark::Counter(static_cast<double>(keys) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonRecordIndex);

// The candidates of one record, as the finder reads them from the index store (every stored
// value under each of the record's link keys, the store filled by the index rule set), scored
// against the record's link index.
void BM_PersonMatch(benchmark::State& state) {
  const ozt::Engine& engine = PersonEngine();
  ozt::RuleSet link = engine.RuleSet(ozt::RuleSetLink, "default");
  ozt::RuleSet index = engine.RuleSet(ozt::RuleSetIndex, "default");
  std::vector<ozt::JsonInput> records = PersonRecords(static_cast<size_t>(state.range(0)));
  auto ctx = platform::context::Context::Background();
  std::map<ozt::index::Key, ozt::index::Values> stored;
  for (auto& record : records) {
    for (const auto& [key, values] : index.Index(ctx, record)) {
      ozt::index::Values& list = stored[key];
      list.insert(list.end(), values.begin(), values.end());
    }
  }
  std::vector<std::pair<ozt::index::Index, ozt::index::Index>> cases;
  for (size_t i = 0; i < 200; ++i) {
    ozt::JsonInput input("new" + std::to_string(i), records[i * 7 % records.size()].Data());
    ozt::index::Index input_index = link.Index(ctx, input);
    ozt::index::Index candidates;
    for (const auto& [key, values] : input_index) {
      auto found = stored.find(key);
      if (found != stored.end()) candidates.AddNewRaw(key, found->second);
    }
    cases.emplace_back(std::move(candidates), std::move(input_index));
  }
  size_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& [candidates, input_index] = cases[i++ % cases.size()];
    hits += link.Matches(candidates, input_index).size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PersonMatch)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
