// The cost of assembling submitted records through assemble::Process on the in-memory store.
//
// BM_AssembleBatch: batches of 1, 10, 100 and 1,000 generated person records submitted to a store
// that already holds 2,000 of them; the time per record is the inverse of items_per_second. The
// pairwise work inside a batch ("STATIC" edges, one engine comparison per record pair) grows with
// the square of its size.
//
// BM_GrowEntity: one entity grown to 1k and 10k records, then one record that links to it is
// submitted per iteration: how the cost of joining grows with the target's size (its header and
// records are read and written whole by every run).
//
// Persons: a first name from a list of 40, a last name from a list of 40 with a number below 1,000
// (so unrelated batches rarely link), an e-mail of their own and a date of birth; the rules link
// equal names and equal e-mails and deduplicate equal e-mails.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/pkg/assemble/process.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/snapshotrepo.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "platform/log/log.h"
#include "platform/uuid/uuid.h"
#include "bench/person_fixture.h"

namespace {

using platform::context::Context;
using platform::json::Json;

using bench::kRules;

using bench::kFirst;
using bench::kLast;

Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(600)).first;
}

class World {
 public:
  World() {
    std::istringstream in(kRules);
    engine_ = std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }

  void Submit(const std::vector<plugin_api::Record>& batch) {
    auto store = core::client::NewStore(
        {core::client::WithEntityRepo(entities_), core::client::WithRecordRepo(records_),
         core::client::WithIndexRepo(index_), core::client::WithReverseIndexRepo(reverse_),
         core::client::WithEntityStorageRepo(storage_), core::client::WithExecutionPlanRepo(plans_),
         core::client::WithEntityStream(std::make_shared<core::client::NoopStream>()),
         core::client::WithSnapshotRepo(std::make_shared<core::client::NoopSnapshotRepo>()),
         core::client::WithOZTEngine(engine_), core::client::WithMutatorRules()});
    core::assemble::Process(Ctx(), store, batch, platform::uuid::New(), {});
    store->closer_registry.Close();
  }

  plugin_api::Record Person(const std::string& first, const std::string& last) {
    int n = next_id_++;
    plugin_api::Record r;
    r.ID = fmt::format("p{}", n);
    r.Data = Json{{"first", first},
                  {"last", last},
                  {"email", fmt::format("{}@example.org", r.ID)},
                  {"dob", fmt::format("{}-01-01", 1970 + n % 30)}};
    r.Meta.emplace();
    r.Meta->SubmitTimestamp = platform::timefmt::Clock::now();
    return r;
  }

  plugin_api::Record RandomPerson() {
    // A numbered last name makes links between unrelated batches rare.
    return Person(kFirst[rng_() % kFirst.size()],
                  fmt::format("{}{}", kLast[rng_() % kLast.size()], rng_() % 1000));
  }

  std::vector<plugin_api::Record> RandomBatch(int n) {
    std::vector<plugin_api::Record> batch;
    for (int i = 0; i < n; ++i) batch.push_back(RandomPerson());
    return batch;
  }

 private:
  std::shared_ptr<const ozt::Engine> engine_;
  std::shared_ptr<core::client::MemoryEntityRepo> entities_ =
      std::make_shared<core::client::MemoryEntityRepo>();
  std::shared_ptr<core::client::MemoryRecordRepo> records_ =
      std::make_shared<core::client::MemoryRecordRepo>();
  std::shared_ptr<core::client::MemoryIndexRepo> index_ =
      std::make_shared<core::client::MemoryIndexRepo>();
  std::shared_ptr<core::client::MemoryReverseIndexRepo> reverse_ =
      std::make_shared<core::client::MemoryReverseIndexRepo>();
  std::shared_ptr<core::client::MemoryEntityStorageRepo> storage_ =
      std::make_shared<core::client::MemoryEntityStorageRepo>();
  std::shared_ptr<core::client::MemoryExecutionPlanRepo> plans_ =
      std::make_shared<core::client::MemoryExecutionPlanRepo>();
  std::mt19937 rng_{42};
  int next_id_ = 0;
};

void Quiet() {
  platform::log::SetOutput([](std::string_view) {});
}

void BM_AssembleBatch(benchmark::State& state) {
  Quiet();
  const int n = static_cast<int>(state.range(0));
  World world;
  for (int i = 0; i < 20; ++i) world.Submit(world.RandomBatch(100));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<plugin_api::Record> batch = world.RandomBatch(n);
    state.ResumeTiming();
    world.Submit(batch);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AssembleBatch)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every batch of the growth holds one "anchor" person, so all batches join one entity.
void BM_GrowEntity(benchmark::State& state) {
  Quiet();
  const int size = static_cast<int>(state.range(0));
  World world;
  for (int grown = 0; grown < size; grown += 100) {
    std::vector<plugin_api::Record> batch = world.RandomBatch(99);
    batch.push_back(world.Person("anchor", "person"));
    world.Submit(batch);
  }
  for (auto _ : state) {
    state.PauseTiming();
    plugin_api::Record joining = world.Person("anchor", "person");
    state.ResumeTiming();
    world.Submit({joining});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrowEntity)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
