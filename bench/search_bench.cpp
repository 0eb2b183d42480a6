// The latency of searches by parameters (search::ByParams, as the dispatcher calls it) over an
// in-memory store of 100,000 person records, with 1, 4 and 8 searching threads at once.
//
// The store is seeded directly, as assembly leaves it: about 30 % of the records are noisy
// duplicates of an earlier person (same names, another e-mail), and the records of one name form
// one entity whose file links them pair by pair. A search asks for the first and last name of a
// random stored person: page 1 of 10, sorted by ID, all features on.
//
// Counters: p50_ms and p99_ms are the percentiles of single searches per thread, averaged over
// the threads.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/person_fixture.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/search/search.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/header.h"
#include "ozt/engine.h"
#include "platform/log/log.h"

namespace {

using platform::context::Context;
using platform::json::Json;

using bench::kRules;

// Counts records, not persons: about 70,000 of them start a new person and the rest reuse one.
constexpr int kRecords = 100000;

// The ten minutes start at each call, so a long seeding or benchmark run does not use up the time
// of later calls. The other half of the returned pair is dropped.
Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(600)).first;
}

struct Person {
  std::string first;
  std::string last;
};

// Holds the repositories, the store built on them and the persons to search for. Seed writes
// through the same repositories that the store was given, and afterwards the searching threads see
// the world through const accessors alone.
class World {
 public:
  // The repositories come from their member initialisers and so exist before this body runs. Seed
  // has to come last because it takes the index rule set from base_.
  World() {
    std::istringstream in(kRules);
    std::shared_ptr<const ozt::Engine> engine(ozt::NewEngine(Context::Background(), in));
    base_ = core::client::NewStore(
        {core::client::WithEntityRepo(entities_), core::client::WithRecordRepo(records_),
         core::client::WithIndexRepo(index_), core::client::WithEntityStorageRepo(storage_),
         core::client::WithOZTEngine(engine), core::client::WithMutatorRules(),
         core::client::WithSearchRules("default")});
    Seed();
  }

  const core::client::Store& base() const { return *base_; }
  const std::vector<Person>& persons() const { return persons_; }

 private:
  // Draws the records, groups them by full name, then writes each group as one entity. The seed is
  // fixed and the map iterates in name order, so entity IDs and contents repeat from run to run.
  void Seed() {
    std::mt19937 rng(7);
    std::map<std::string, std::vector<plugin_api::Record>> by_name;
    for (int i = 0; i < kRecords; ++i) {
      Person p;
      // The empty check comes first because the modulo below needs at least one person; the first
      // record is therefore always a new one.
      if (!persons_.empty() && rng() % 100 < 30) {
        p = persons_[rng() % persons_.size()];  // a noisy duplicate of an earlier person
      } else {
        // With 2000 * 5000 = 10 million names, two new persons can still draw the same one. They
        // then fall into one group below, while persons_ lists the name twice.
        p = {fmt::format("first{}", rng() % 2000), fmt::format("last{}", rng() % 5000)};
        persons_.push_back(p);
      }
      plugin_api::Record r;
      r.ID = fmt::format("p{}", i);
      // The e-mail is made from the record ID, so no two records share one and the name alone ties
      // them together.
      r.Data = Json{
          {"first", p.first}, {"last", p.last}, {"email", fmt::format("{}@example.org", r.ID)}};
      r.Meta.emplace();
      by_name[p.first + " " + p.last].push_back(std::move(r));
    }
    // This rule set holds byName and byEmail, so records are indexed for both although searches
    // use byName. at() throws if the configuration has no such group.
    const ozt::RuleSet& index = base_->mutation_rule_set_groups.at("default").Index;
    int n = 0;
    for (auto& [name, records] : by_name) {
      const std::string id = fmt::format("e{}", n++);
      auto header = core::model::NewEntityHeader();
      std::vector<std::string> nodes;
      for (const auto& r : records) nodes.push_back(r.ID);
      header->AddNodes(nodes);
      // Forms a chain: records a, b and c get the edges a-b and b-c, and a single record gets
      // none.
      for (size_t i = 1; i < records.size(); ++i) {
        header->AddEdge(records[i - 1].ID, records[i].ID, "byName", 100);
      }
      platform::json::Writer w;
      header->MarshalJSONTo(w);
      // The file has the header on its first line and then one record per line.
      std::string text = w.Take() + "\n";
      for (const auto& r : records) {
        text += plugin_api::MarshalRecord(r, {.empty_as_null = false}) + "\n";
      }
      const std::string key = "files/" + id;
      auto out = storage_->NewWriter(Ctx(), key);
      out->Write(text);
      // The file is closed before the entity row that names its key is created.
      out->Close();
      entities_->Create(Ctx(), {.ID = id,
                                .S3Key = key,
                                .RecordCount = static_cast<int64_t>(records.size()),
                                .Created = "2024-01-01T00:00:00Z",
                                .Updated = "2024-01-01T00:00:00Z",
                                .Lock = ""});
      for (auto& r : records) {
        // Location is the entity ID, which leads from a record to its entity.
        records_->Create(Ctx(), {.ID = r.ID,
                                 .Version = 0,
                                 .Location = id,
                                 .Created = "2024-01-01T00:00:00Z",
                                 .Updated = "2024-01-01T00:00:00Z"});
        core::matchable::RecordInput input(r);
        for (const auto& [k, values] : index.Index(Ctx(), input).AsStrings()) {
          index_->Create(Ctx(), k, values);
        }
      }
    }
  }

  std::shared_ptr<core::client::MemoryEntityRepo> entities_ =
      std::make_shared<core::client::MemoryEntityRepo>();
  std::shared_ptr<core::client::MemoryRecordRepo> records_ =
      std::make_shared<core::client::MemoryRecordRepo>();
  std::shared_ptr<core::client::MemoryIndexRepo> index_ =
      std::make_shared<core::client::MemoryIndexRepo>();
  std::shared_ptr<core::client::MemoryEntityStorageRepo> storage_ =
      std::make_shared<core::client::MemoryEntityStorageRepo>();
  std::shared_ptr<core::client::Store> base_;
  std::vector<Person> persons_;
};

// With several threads the first caller builds the world while the others wait, as initialisation
// of a local static is thread-safe. It is deliberately left undeleted, so references to it stay
// valid until the process ends.
World& SharedWorld() {
  static World* world = [] {
    // Set before the world is built, so log output is discarded during seeding as well as during
    // the searches.
    platform::log::SetOutput([](std::string_view) {});
    return new World();
  }();
  return *world;
}

// Sorts the caller's vector in place and picks an element without interpolating. For 200 values
// and q = 0.99, 0.99 * 199 = 197.01 is cut to index 197. q must lie between 0 and 1; no values
// give 0.
double Percentile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// Runs once per thread, with latencies and a generator of its own, so the threads need no lock
// here and ask for different sequences of persons.
void BM_Search(benchmark::State& state) {
  const World& world = SharedWorld();
  std::mt19937 rng(100 + state.thread_index());
  const std::vector<core::search::Option> options = {
      core::search::WithPage(1), core::search::WithPageSize(10),
      core::search::WithSort(std::nullopt), core::search::WithFeatures({})};
  std::vector<double> latencies;
  for (auto _ : state) {
    const Person& p = world.persons()[rng() % world.persons().size()];
    const Json parameters{{"first", p.first}, {"last", p.last}};
    // The clock starts after the person is picked and the parameters are built, so a latency
    // covers the search call with its context. The iteration time of the benchmark includes those
    // steps too.
    const auto start = std::chrono::steady_clock::now();
    core::search::SearchResult found =
        core::search::ByParams(Ctx(), world.base(), parameters, options);
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(found);
  }
  // kAvgThreads divides the sum over the threads by their number, so this is a mean of percentiles
  // and not the percentile of the pooled searches.
  state.counters["p50_ms"] =
      benchmark::Counter(Percentile(latencies, 0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_ms"] =
      benchmark::Counter(Percentile(latencies, 0.99), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is the measure for throughput with several threads. The unit applies to the time
// columns; the two counters stay in milliseconds.
BENCHMARK(BM_Search)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
