// The repository writes of assembling records into a new entity, persistent against in-memory,
// for batches of 1 and 100 records: the entity is locked, every record gets its row, three
// matching keys in the index and their reverse pairs, and the entity row is updated and released.
// Like the core, the index pairs are written from one task per matching key and the reverse pairs
// from one task per record, all at once ("parallel"); "serial" makes the same calls one after
// another. Reported per record (items/s); commits_per_record counts the synced commits.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/pkg/client/memory_repos.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/errors/errors.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace {

namespace embedded = server::internal::embedded;
namespace client = core::client;
using platform::context::Context;

constexpr int kKeysPerRecord = 3;

struct Repos {
  std::shared_ptr<client::EntityRepo> entities;
  std::shared_ptr<client::RecordRepo> records;
  std::shared_ptr<client::IndexRepo> index;
  std::shared_ptr<client::ReverseIndexRepo> reverse;
  std::shared_ptr<embedded::Store> store;  // null in memory
};

Repos Memory() {
  return {std::make_shared<client::MemoryEntityRepo>(),
          std::make_shared<client::MemoryRecordRepo>(), std::make_shared<client::MemoryIndexRepo>(),
          std::make_shared<client::MemoryReverseIndexRepo>(), nullptr};
}

Repos Persistent(const std::string& dir) {
  auto store = embedded::Open(dir);
  return {std::make_shared<embedded::EntityRepo>(store),
          std::make_shared<embedded::RecordRepo>(store),
          std::make_shared<embedded::IndexRepo>(store),
          std::make_shared<embedded::ReverseIndexRepo>(store), store};
}

void Assemble(Repos& repos, platform::concurrency::ThreadPool* pool, int64_t batch_no, int batch) {
  const Context ctx = Context::Background();
  std::string entity = "entity-" + std::to_string(batch_no);
  std::string lock = "lock-" + std::to_string(batch_no);
  // Every batch locks an entity of its own: nothing else holds it.
  if (repos.entities->FindLocked(ctx, entity, lock).conflict()) {
    throw platform::errors::Errorf("entity {} is locked", entity);
  }
  std::vector<std::string> ids;
  for (int i = 0; i < batch; ++i)
    ids.push_back("r" + std::to_string(batch_no) + "-" + std::to_string(i));

  std::vector<std::function<void()>> tasks;
  for (const auto& id : ids) {
    tasks.emplace_back([&, id] { repos.records->Create(ctx, {id, 0, entity, "c", "u"}); });
    std::vector<std::string> keys;
    for (int k = 0; k < kKeysPerRecord; ++k) keys.push_back("rule" + std::to_string(k) + ":" + id);
    for (const auto& key : keys) {
      tasks.emplace_back([&, key, id] { repos.index->Create(ctx, key, {id + ":0"}); });
    }
    tasks.emplace_back([&, keys, id] { repos.reverse->Create(ctx, id + ":0", keys); });
  }
  if (pool != nullptr) {
    pool->RunAll(std::move(tasks));
  } else {
    for (auto& task : tasks) task();
  }
  repos.entities->Update(ctx, entity, "files/" + entity + ".jsonl", batch, "u");
  repos.entities->ReleaseLock(ctx, entity);
}

void Run(benchmark::State& state, bool persistent, bool parallel) {
  const int batch = static_cast<int>(state.range(0));
  embedded::testing::TempDir dir;
  Repos repos = persistent ? Persistent(dir.path()) : Memory();
  std::unique_ptr<platform::concurrency::ThreadPool> pool;
  if (parallel) pool = std::make_unique<platform::concurrency::ThreadPool>(16);
  int64_t batches = 0;
  uint64_t commits_before = repos.store ? repos.store->SyncedCommits() : 0;
  for (auto _ : state) Assemble(repos, pool.get(), batches++, batch);
  int64_t records = batches * batch;
  state.SetItemsProcessed(records);
  if (repos.store) {
    state.counters["commits_per_record"] =
        static_cast<double>(repos.store->SyncedCommits() - commits_before) /
        static_cast<double>(records);
  }
}

void BM_MemorySerial(benchmark::State& state) { Run(state, false, false); }
void BM_MemoryParallel(benchmark::State& state) { Run(state, false, true); }
void BM_PersistentSerial(benchmark::State& state) { Run(state, true, false); }
void BM_PersistentParallel(benchmark::State& state) { Run(state, true, true); }

BENCHMARK(BM_MemorySerial)->Arg(1)->Arg(100);
BENCHMARK(BM_MemoryParallel)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_PersistentSerial)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_PersistentParallel)->Arg(1)->Arg(100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
