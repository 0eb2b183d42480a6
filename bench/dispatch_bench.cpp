// The dispatcher end to end in process, on the in-memory store, configured as the server runs it
// (events assembled one after another).
//
// BM_AssemblyThroughput/<records>/<batch size>: generated person records are submitted through
// Submit in batches and the clock stops when the assembly status is READY again (nothing waiting,
// held or running); items_per_second is records assembled per second, wall time. The records of
// one submission always join one entity, so a batch of 100 unrelated persons, some of them
// duplicates of earlier ones, merges their entities: with batches of 100 the entities grow with
// the load and every event reads and rewrites ever larger entity files.
//
// BM_ServerAssembly/<persistent>/<records>/<batch size>: the same load through the dispatcher as
// the server program builds it (server::cmd::local::NewDispatcher: process limit 1, the entity
// event fan-out, and with persistent=1 the embedded store in a fresh directory with the record cap
// around it); items_per_second as above, commits_per_record the store's synced writes and commits
// per record assembled.
//
// BM_SearchLatency/<threads>: with 100k records assembled (one submission each), that many tasks
// search by name at once, each for the name of a random generated person; p50_ms and p99_ms are the
// latencies of single Search calls over all tasks.
//
// Persons: a first name from a list of 40 and a last name from a list of 40 followed by the
// person's number, so distinct persons do not link; about 30 % of the records are noisy
// duplicates of an earlier person (same name, an e-mail with a changed letter or in capitals),
// which link to it by name and, for an unchanged e-mail, deduplicate.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/person_fixture.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "ozt/engine.h"
#include "platform/log/log.h"
#include "server/cmd/local/dispatcher.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace {

using platform::context::Context;
using platform::json::Json;
namespace api = plugin_api::dispatcher;

using bench::kRules;

using bench::kFirst;
using bench::kLast;

std::shared_ptr<const ozt::Engine> Engine() {
  static const std::shared_ptr<const ozt::Engine> kEngine = [] {
    std::istringstream in(kRules);
    return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }();
  return kEngine;
}

struct Person {
  std::string first;
  std::string last;
  std::string email;
};

Person PersonNumber(size_t n) {
  Person p{kFirst[n % kFirst.size()], fmt::format("{}{}", kLast[(n / 40) % kLast.size()], n), ""};
  p.email = fmt::format("{}.{}@example.org", p.first, p.last);
  return p;
}

// count records: about 70 % new persons, 30 % noisy duplicates of an earlier one.
std::vector<plugin_api::Record> Generate(size_t count, uint32_t seed, size_t& persons) {
  std::mt19937 random(seed);
  std::vector<plugin_api::Record> records;
  records.reserve(count);
  persons = 0;
  for (size_t i = 0; i < count; ++i) {
    Person p;
    if (persons > 0 && random() % 10 < 3) {
      p = PersonNumber(random() % persons);
      if (random() % 2 == 0) {
        p.email[random() % p.email.find('@')] = 'x';  // a typo
      } else {
        std::transform(p.email.begin(), p.email.end(), p.email.begin(), ::toupper);
      }
    } else {
      p = PersonNumber(persons++);
    }
    records.push_back(
        plugin_api::Record{.ID = fmt::format("rec{}", i),
                           .Data = Json{{"first", p.first}, {"last", p.last}, {"email", p.email}},
                           .Meta = std::nullopt});
  }
  return records;
}

Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::minutes(5)).first;
}

void Settle(api::Dispatcher& d) {
  while (d.AssemblyStatus(Ctx()).State != api::AssemblyState::kReady) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Load(api::Dispatcher& d, const std::vector<plugin_api::Record>& records, size_t batch) {
  for (size_t i = 0; i < records.size(); i += batch) {
    const size_t end = std::min(records.size(), i + batch);
    d.Submit(Ctx(), api::SubmitInput{.Records = {records.begin() + i, records.begin() + end}});
  }
  Settle(d);
}

std::shared_ptr<core::dispatcher::LocalDispatcher> NewDispatcher() {
  return core::dispatcher::NewInMemoryDispatcher(Engine(), {core::dispatcher::WithProcessLimit(1)});
}

void BM_AssemblyThroughput(benchmark::State& state) {
  platform::log::SetMinLevel(platform::log::Level::kWarn);
  const auto count = static_cast<size_t>(state.range(0));
  const auto batch = static_cast<size_t>(state.range(1));
  size_t persons = 0;
  const std::vector<plugin_api::Record> records = Generate(count, 42, persons);
  for (auto _ : state) {
    auto dispatcher = NewDispatcher();
    const auto start = std::chrono::steady_clock::now();
    Load(*dispatcher, records, batch);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_AssemblyThroughput)
    ->Args({10'000, 1})
    ->Args({10'000, 100})
    ->Args({100'000, 1})
    ->Args({100'000, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ServerAssembly(benchmark::State& state) {
  platform::log::SetMinLevel(platform::log::Level::kWarn);
  const bool persistent = state.range(0) != 0;
  const auto count = static_cast<size_t>(state.range(1));
  const auto batch = static_cast<size_t>(state.range(2));
  size_t persons = 0;
  const std::vector<plugin_api::Record> records = Generate(count, 42, persons);
  uint64_t commits = 0;
  for (auto _ : state) {
    server::internal::embedded::testing::TempDir dir;
    server::cmd::local::Args args;
    if (persistent) args.store_dir = dir.path();
    server::cmd::local::Core core = server::cmd::local::NewDispatcher(
        Engine(), server::stream::NewEntityStreamSubscription(), args);
    const uint64_t before = core.store ? core.store->SyncedCommits() : 0;
    const auto start = std::chrono::steady_clock::now();
    Load(*core.backend.dispatcher, records, batch);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (core.store) commits += core.store->SyncedCommits() - before;
    core.backend.drain(Ctx());
  }
  const auto assembled = static_cast<int64_t>(state.iterations() * count);
  state.SetItemsProcessed(assembled);
  if (persistent) {
    state.counters["commits_per_record"] =
        static_cast<double>(commits) / static_cast<double>(assembled);
  }
}
BENCHMARK(BM_ServerAssembly)
    ->Args({0, 10'000, 1})
    ->Args({0, 10'000, 100})
    ->Args({1, 2'000, 1})
    ->Args({1, 10'000, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_SearchLatency(benchmark::State& state) {
  platform::log::SetMinLevel(platform::log::Level::kWarn);
  static size_t persons = 0;
  static const std::shared_ptr<core::dispatcher::LocalDispatcher> kLoaded = [] {
    auto dispatcher = NewDispatcher();
    Load(*dispatcher, Generate(100'000, 42, persons), 1);
    return dispatcher;
  }();
  const auto threads = static_cast<size_t>(state.range(0));
  constexpr size_t kPerThread = 1'000;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::vector<std::vector<double>> per_thread(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::mt19937 random(static_cast<uint32_t>(t + 1));
        for (size_t i = 0; i < kPerThread; ++i) {
          const Person p = PersonNumber(random() % persons);
          api::SearchInput input;
          input.Parameters = Json{{"first", p.first}, {"last", p.last}};
          const auto start = std::chrono::steady_clock::now();
          api::SearchOutput out = kLoaded->Search(Ctx(), input);
          per_thread[t].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
          benchmark::DoNotOptimize(out);
        }
      });
    }
    for (auto& w : workers) w.join();
    for (const auto& l : per_thread) latencies.insert(latencies.end(), l.begin(), l.end());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
}
BENCHMARK(BM_SearchLatency)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
