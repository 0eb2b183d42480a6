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
// BM_OnePerson/<records>: one person submitted record by record (see there).
//
// Persons: a first name from a list of 40, a last name from a list of 40 with a number below 1,000
// (so unrelated batches rarely link), an e-mail of their own and a date of birth; the rules link
// equal names and equal e-mails and deduplicate equal e-mails.
//
// BM_StoredMatch/<stored>: the candidates of one record read from an in-memory index repository
// that holds the index of <stored> records, and scored against the record, as the finder does for
// every submitted record (index look-up of the record's link keys, candidates' values viewed in the
// repository's answer, the link rule set's Matches). The records are the load driver's
// (bench/submit_load.cjs with DUMP=<file>, given here as STORED_RECORDS=<file>); the 200 records
// after the stored ones are matched in turn. cands is the candidate values per record, hits the
// records matched. Under callgrind, --instr-atstart=no counts the matching alone (the repository is
// filled without instrumentation).
//
// BM_StoredIndexWrites/<stored>: the index and reverse-index writes of <stored> driver records
// (STORED_RECORDS as above) into empty in-memory repositories, one key's values per Create and one
// reference's keys per reverse Create, as the index command writes them; the keys are made
// beforehand. Under callgrind, --instr-atstart=no counts the writes alone; heap_per_record is the
// heap the repositories hold (malloc's chunks in use, headers included), per record.
//
// BM_AssembleLoad/<records>/<batch>/<threads>: an empty store is loaded with that many person
// records under the example person configuration (examples/person-rules.json), in batches, by
// that many threads submitting one batch after another (a batch whose entity another thread holds
// locked is submitted again). items_per_second is the whole load; tail_rps the last tenth of it,
// the cost per record once the store is full; rss_per_record the resident memory the load added,
// per record; cpu_rps the records per second of processor time (user and system) of the whole
// process, which a machine busy with other work changes less than wall time. About 80 % of a batch
// are new persons, 10 % exact copies of another record of the batch (duplicates) and 10 % copies
// with another phone number (linked); persons of different batches are all but never alike.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/person_fixture.h"
#include "core/internal/pkg/assemble/process.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/snapshotrepo.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "ozt/pin/pin.h"
#include "platform/log/log.h"
#include "platform/uuid/uuid.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

using platform::context::Context;
using platform::json::Json;

using bench::kRules;

using bench::kFirst;
using bench::kLast;

Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(600)).first;
}

std::shared_ptr<const ozt::Engine> PersonRulesEngine() {
  static const std::shared_ptr<const ozt::Engine> kEngine = [] {
    std::ifstream in(ZB_EXAMPLES_DIR "/person-rules.json");
    if (!in) throw std::runtime_error("cannot read " ZB_EXAMPLES_DIR "/person-rules.json");
    return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }();
  return kEngine;
}

class World {
 public:
  World() {
    std::istringstream in(kRules);
    engine_ = std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }
  explicit World(std::shared_ptr<const ozt::Engine> engine) : engine_(std::move(engine)) {}

  // Assembles the batch; false when another submission held one of its entities.
  bool Submit(const std::vector<plugin_api::Record>& batch) {
    auto store = core::client::NewStore(
        {core::client::WithEntityRepo(entities_), core::client::WithRecordRepo(records_),
         core::client::WithIndexRepo(index_), core::client::WithReverseIndexRepo(reverse_),
         core::client::WithEntityStorageRepo(storage_), core::client::WithExecutionPlanRepo(plans_),
         core::client::WithEntityStream(std::make_shared<core::client::NoopStream>()),
         core::client::WithSnapshotRepo(std::make_shared<core::client::NoopSnapshotRepo>()),
         core::client::WithOZTEngine(engine_), core::client::WithMutatorRules(),
         core::client::WithConsistencyRules()});
    store->Deps().entity_states = entity_states_;  // shared by the runs, as in the server
    const core::execution::AttemptResult result =
        core::assemble::Process(Ctx(), store, batch, platform::uuid::New(), {});
    store->closer_registry.Close();
    return !result.IsLockConflict();
  }

  // Submits until no entity of the batch is locked by another submission.
  void SubmitUntilUnlocked(const std::vector<plugin_api::Record>& batch) {
    while (!Submit(batch)) std::this_thread::yield();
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
  std::shared_ptr<core::entitystate::Cache> entity_states_ =
      std::make_shared<core::entitystate::Cache>();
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

// Person records for the example configuration, generated in batches.
class PersonBatches {
 public:
  std::vector<plugin_api::Record> Next(int n) {
    std::vector<plugin_api::Record> batch;
    std::vector<Json> persons;
    for (int i = 0; i < n; ++i) {
      Json data;
      const uint32_t kind = rng_() % 10;
      if (persons.empty() || kind >= 2) {
        data = NewPerson();
        persons.push_back(data);
      } else {
        data = persons[rng_() % persons.size()];
        if (kind == 1) data["phone"] = Phone();
      }
      plugin_api::Record r;
      r.ID = fmt::format("r{}", next_id_++);
      r.Data = std::move(data);
      r.Meta.emplace();
      r.Meta->SubmitTimestamp = platform::timefmt::Clock::now();
      batch.push_back(std::move(r));
    }
    return batch;
  }

 private:
  std::string Phone() { return fmt::format("+1 212 {} {:04}", 200 + rng_() % 800, rng_() % 10000); }

  Json NewPerson() {
    static const std::vector<std::string> kEndings = {"",     "son",  "er",  "man", "ski",
                                                      "berg", "ford", "ton", "ley", "wood"};
    const int person = next_person_++;
    const std::string first = kFirst[rng_() % kFirst.size()];
    const std::string last = kLast[rng_() % kLast.size()] + kEndings[rng_() % kEndings.size()];
    return Json{{"firstName", first},
                {"lastName", last},
                {"dateOfBirth", fmt::format("{}-{:02}-{:02}", 1940 + rng_() % 65, 1 + rng_() % 12,
                                            1 + rng_() % 28)},
                {"email", fmt::format("{}.{}{}@example.org", first, last, person)},
                {"phone", Phone()},
                {"address",
                 {{"country", "US"},
                  {"postalCode", fmt::format("{:05}", rng_() % 100000)},
                  {"lat", 25.0 + (rng_() % 24000) / 1000.0},
                  {"lng", -124.0 + (rng_() % 57000) / 1000.0}}}};
  }

  std::mt19937 rng_{7};
  int next_id_ = 0;
  int next_person_ = 0;
};

// Processor time of this process so far, user and system, in seconds.
double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory of this process in bytes (0 where it cannot be read).
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

void BM_AssembleLoad(benchmark::State& state) {
  Quiet();
  const auto records = static_cast<size_t>(state.range(0));
  const auto batch_size = static_cast<size_t>(state.range(1));
  const auto threads = static_cast<size_t>(state.range(2));
  PersonBatches generator;
  std::vector<std::vector<plugin_api::Record>> batches;
  for (size_t done = 0; done < records; done += batch_size) {
    batches.push_back(generator.Next(static_cast<int>(std::min(batch_size, records - done))));
  }
  const size_t tail_from = batches.size() - std::max<size_t>(1, batches.size() / 10);
  double tail_seconds = 0;
  double rss_per_record = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    const double cpu_before = ProcessorSeconds();
    const double rss_before = ResidentBytes();
    auto world = std::make_unique<World>(PersonRulesEngine());
    std::atomic<size_t> next{0};
    std::atomic<int64_t> tail_start_ns{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (size_t i = next++; i < batches.size(); i = next++) {
          if (i == tail_from) {
            tail_start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
          }
          world->SubmitUntilUnlocked(batches[i]);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    tail_seconds = seconds - static_cast<double>(tail_start_ns.load()) / 1e9;
    cpu_seconds += ProcessorSeconds() - cpu_before;
    rss_per_record = (ResidentBytes() - rss_before) / static_cast<double>(records);
    world.reset();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  size_t tail_records = 0;
  for (size_t i = tail_from; i < batches.size(); ++i) tail_records += batches[i].size();
  state.counters["tail_rps"] = static_cast<double>(tail_records) / tail_seconds;
  state.counters["rss_per_record"] = rss_per_record;
  state.counters["cpu_rps"] = static_cast<double>(state.iterations() * records) / cpu_seconds;
}
BENCHMARK(BM_AssembleLoad)
    ->Args({10'000, 1, 1})
    ->Args({10'000, 100, 1})
    ->Args({10'000, 100, 2})
    ->Args({30'000, 100, 2})
    ->Args({100'000, 100, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The records of STORED_RECORDS as the server takes them: the ID, and the whole object as data,
// with an empty address where it has none. Empty without the file.
std::vector<ozt::JsonInput> DriverRecords(size_t n) {
  std::vector<ozt::JsonInput> records;
  const char* file = std::getenv("STORED_RECORDS");
  if (file == nullptr) return records;
  std::ifstream in(file);
  std::string line;
  while (records.size() < n && std::getline(in, line)) {
    Json data = Json::parse(line);
    if (!data.contains("address")) data["address"] = Json::object();
    std::string id = data["id"].get<std::string>();
    records.emplace_back(std::move(id), std::move(data));
  }
  return records;
}

void BM_StoredMatch(benchmark::State& state) {
  Quiet();
  constexpr size_t kMatched = 200;
  const auto stored = static_cast<size_t>(state.range(0));
  std::vector<ozt::JsonInput> records = DriverRecords(stored + kMatched);
  if (records.size() < stored + kMatched) {
    state.SkipWithError("STORED_RECORDS names no file of enough records");
    return;
  }
  const std::shared_ptr<const ozt::Engine> engine = PersonRulesEngine();
  const ozt::RuleSet index = engine->RuleSet(ozt::RuleSetIndex, "default");
  const ozt::RuleSet link = engine->RuleSet(ozt::RuleSetLink, "default");
  const Context ctx = Context::Background();
  core::client::MemoryIndexRepo repo;
  for (size_t i = 0; i < stored; ++i) {
    for (const auto& [key, values] : index.Index(ozt::pin::WithCachePool(ctx), records[i])) {
      std::vector<std::string> texts;
      texts.reserve(values.size());
      for (const ozt::index::Value& value : values) texts.push_back(value.Text());
      repo.Create(ctx, key.Text(), texts);
    }
  }
  struct Input {
    ozt::index::Index index;
    std::vector<std::string_view> keys;  // views of index's keys
  };
  std::vector<Input> inputs;
  for (size_t i = stored; i < stored + kMatched; ++i) {
    inputs.push_back({link.Index(ozt::pin::WithCachePool(ctx), records[i]), {}});
  }
  for (Input& input : inputs) {
    for (const auto& [key, values] : input.index) input.keys.emplace_back(key.Text());
  }
  size_t candidates = 0;
  size_t hits = 0;
  size_t i = 0;
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) {
    const Input& input = inputs[i++ % inputs.size()];
    const core::client::IndexItemViews answer = repo.FindAllViews(ctx, input.keys);
    ozt::index::IndexView found;
    for (const core::client::IndexItemViews::Item& item : answer.items) {
      candidates += item.end - item.begin;
      found.Add(input.keys[item.key],
                std::span<const std::string_view>(answer.values.data() + item.begin,
                                                  item.end - item.begin));
    }
    hits += link.Matches(found, input.index).size();
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  state.SetItemsProcessed(state.iterations());
  const auto per_record = [&state](size_t n) {
    return static_cast<double>(n) / static_cast<double>(state.iterations());
  };
  state.counters["cands"] = per_record(candidates);
  state.counters["hits"] = per_record(hits);
}
BENCHMARK(BM_StoredMatch)->Arg(10'000)->Arg(100'000)->Iterations(1000);

void BM_StoredIndexWrites(benchmark::State& state) {
  Quiet();
  const auto stored = static_cast<size_t>(state.range(0));
  std::vector<ozt::JsonInput> records = DriverRecords(stored);
  if (records.size() < stored) {
    state.SkipWithError("STORED_RECORDS names no file of enough records");
    return;
  }
  const std::shared_ptr<const ozt::Engine> engine = PersonRulesEngine();
  const ozt::RuleSet index = engine->RuleSet(ozt::RuleSetIndex, "default");
  const Context ctx = Context::Background();
  // Per record: its keys with their values, and its reference with its keys.
  struct Writes {
    std::vector<std::pair<std::string, std::vector<std::string>>> values_by_key;
    std::string ref;
    std::vector<std::string> keys;
  };
  std::vector<Writes> writes;
  writes.reserve(stored);
  for (ozt::JsonInput& record : records) {
    Writes w;
    for (const auto& [key, values] : index.Index(ozt::pin::WithCachePool(ctx), record)) {
      std::vector<std::string> texts;
      texts.reserve(values.size());
      for (const ozt::index::Value& value : values) texts.push_back(value.Text());
      if (w.ref.empty() && !texts.empty()) w.ref = texts.front().substr(0, texts.front().find(':'));
      w.keys.push_back(key.Text());
      w.values_by_key.emplace_back(key.Text(), std::move(texts));
    }
    writes.push_back(std::move(w));
  }
  records.clear();
  size_t keys = 0;
  for (auto _ : state) {
    const size_t heap_before = mallinfo2().uordblks;
    core::client::MemoryIndexRepo repo;
    core::client::MemoryReverseIndexRepo reverse;
    CALLGRIND_START_INSTRUMENTATION;
    for (const Writes& w : writes) {
      for (const auto& [key, values] : w.values_by_key) repo.Create(ctx, key, values);
      reverse.Create(ctx, w.ref, w.keys);
      keys += w.keys.size();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    state.counters["heap_per_record"] =
        static_cast<double>(mallinfo2().uordblks - heap_before) / static_cast<double>(stored);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stored));
  state.counters["keys"] =
      static_cast<double>(keys) / static_cast<double>(state.iterations() * stored);
}
BENCHMARK(BM_StoredIndexWrites)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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

// BM_OnePerson/<records>: one person (same name, birth date and e-mail; another source and phone
// each time) submitted one record per run under the example configuration, until the entity holds
// that many records: every record joins the one large entity. The time is the whole load.
void BM_OnePerson(benchmark::State& state) {
  Quiet();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    World world(PersonRulesEngine());
    for (int i = 0; i < n; ++i) {
      plugin_api::Record r;
      r.ID = fmt::format("r-{}", i);
      r.Data = Json{{"source", fmt::format("source-{}", i)},
                    {"firstName", "Anna"},
                    {"lastName", "Meier"},
                    {"dateOfBirth", "1971-03-04"},
                    {"email", "anna.meier.0@example.org"},
                    {"phone", fmt::format("+41 79 {} {:02} {:02}", 100 + i % 900, 10 + i % 90,
                                          10 + (i / 90) % 90)},
                    {"address", {{"city", "Bern"}, {"country", "CH"}}}};
      r.Meta.emplace();
      r.Meta->SubmitTimestamp = platform::timefmt::Clock::now();
      world.Submit({r});
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OnePerson)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
