// A whole in-memory system for assembly tests: the engine of core/testdata/rules.json, every
// repository, a recording entity stream and raw-data queue, and a plan repository that keeps what
// it was asked to delete, so a test can read the plan of a run that succeeded.
#pragma once

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/pkg/assemble/process.h"
#include "core/internal/pkg/entio/entio.h"
#include "core/pkg/api/entity_event.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/snapshotrepo.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "platform/concurrency/mutex.h"
#include "platform/log/log.h"
#include "platform/testing/scoped_env.h"
#include "platform/uuid/uuid.h"

namespace core::assemble::testing {

using platform::json::Json;

// Each call starts a new deadline of 20 seconds, so steps that must share one deadline have to
// keep the returned context in a variable.
inline Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(20)).first;
}

// The rules file is read and built into an engine once per process, on the first call, and the
// same engine is then shared by all worlds. If that first call throws, the static stays
// uninitialised and the next call tries again.
inline std::shared_ptr<const ozt::Engine> FixtureEngine() {
  static const std::shared_ptr<const ozt::Engine> engine = [] {
    std::ifstream in(ZB_SOURCE_DIR "/core/testdata/rules.json");
    if (!in.good()) throw std::runtime_error("core/testdata/rules.json is missing");
    return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }();
  return engine;
}

// A record as the dispatcher hands it over: data and a meta with version 0.
inline plugin_api::Record Rec(std::string id, Json data) {
  plugin_api::Record r{
      .ID = std::move(id), .Data = std::move(data), .Meta = plugin_api::RecordMeta{}};
  // Taken at the time of the call, so two records with equal ID and data can still differ in this
  // field.
  r.Meta->SubmitTimestamp = platform::timefmt::Clock::now();
  return r;
}

// An empty dob leaves the member out of the data altogether, whereas an empty first, last or email
// is stored as an empty string.
inline Json Person(std::string first, std::string last, std::string email, std::string dob = "") {
  Json data{{"first", first}, {"last", last}, {"email", email}};
  if (!dob.empty()) data["dob"] = dob;
  return data;
}

class RecordingStream : public client::Stream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context&, std::shared_ptr<const client::StreamValue> value) override {
    platform::concurrency::MutexLock lock(mu_);
    // The failure comes before the recording, so a failed write leaves no event behind. After
    // FailNextWrites(2), two writes throw and the third is recorded.
    if (failures_ > 0) {
      --failures_;
      throw platform::errors::Error("entity stream is down");
    }
    // Stores a copy of the event, so the list does not depend on the caller's pointer. A value of
    // another type makes the cast throw std::bad_cast.
    events_.push_back(dynamic_cast<const api::EntityEvent&>(*value));
  }
  // Replaces the count and does not add to it, so 0 calls off failures that are still due.
  void FailNextWrites(int n) {
    platform::concurrency::MutexLock lock(mu_);
    failures_ = n;
  }
  // Hands over the events and empties the list under one lock, so a second call returns only what
  // was written in between.
  std::vector<api::EntityEvent> Take() {
    platform::concurrency::MutexLock lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  platform::concurrency::Mutex mu_;
  int failures_ GUARDED_BY(mu_) = 0;
  std::vector<api::EntityEvent> events_ GUARDED_BY(mu_);
};

class RecordingRawDataStream : public client::RawDataStream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context&, const plugin_api::dispatcher::AssembleEvent& event) override {
    platform::concurrency::MutexLock lock(mu_);
    events_.push_back(event);
  }
  // Drains the list as RecordingStream::Take does: a test that needs the events twice must keep
  // the result.
  std::vector<plugin_api::dispatcher::AssembleEvent> Take() {
    platform::concurrency::MutexLock lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  platform::concurrency::Mutex mu_;
  std::vector<plugin_api::dispatcher::AssembleEvent> events_ GUARDED_BY(mu_);
};

// Keeps the content of every plan it deletes.
class RecordingPlanRepo : public client::ExecutionPlanRepo {
  // Passes on the first half of a write, then fails like a full disk.
  class HalfWriter : public platform::io::WriteCloser {
   public:
    explicit HalfWriter(std::unique_ptr<platform::io::WriteCloser> inner)
        : inner_(std::move(inner)) {}
    void Write(std::string_view data) override {
      // The length is halved rounding down: of 5 bytes 2 get through, of 1 byte none. A reader can
      // thus meet a cut-off plan under this key.
      inner_->Write(data.substr(0, data.size() / 2));
      throw platform::errors::Error("no space left on device");
    }
    void Close() override { inner_->Close(); }

   private:
    std::unique_ptr<platform::io::WriteCloser> inner_;
  };

 public:
  void DeleteAsync(const Context& ctx, const std::string& key) override {
    try {
      // The content must be read before the delete below, after which it may be gone. A plan that
      // cannot be read is not kept, but the delete is still passed on.
      auto reader = inner_.NewReader(ctx, key);
      platform::concurrency::MutexLock lock(mu_);
      // The right side is evaluated first, so a read that throws adds no empty entry for the key.
      // Deleting a key again after a new plan was stored replaces the older copy.
      deleted_[key] = platform::io::ReadAll(*reader);
    } catch (const platform::errors::Error&) {
    }
    inner_.DeleteAsync(ctx, key);
  }
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override {
    return inner_.NewReader(ctx, key);
  }
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context& ctx,
                                                       const std::string& key) override {
    // The inner writer is opened in either case, since a failing writer needs it for its first
    // half. The count drops per writer opened, not per write.
    auto writer = inner_.NewWriter(ctx, key);
    if (failing_writers_ == 0) return writer;
    --failing_writers_;
    return std::make_unique<HalfWriter>(std::move(writer));
  }
  // The next n writers store half of what they are given and then fail.
  void FailNextWriters(int n) { failing_writers_ = n; }
  // Tells by trying to open the plan: a platform error means no, while an exception of another
  // kind reaches the test.
  bool Holds(const std::string& key) {
    try {
      inner_.NewReader(Ctx(), key);
      return true;
    } catch (const platform::errors::Error&) {
      return false;
    }
  }
  // Returns nullopt for a key whose content was never captured by DeleteAsync. The text is parsed
  // anew on each call, so the caller may change the result freely.
  std::optional<Json> Deleted(const std::string& key) {
    platform::concurrency::MutexLock lock(mu_);
    auto it = deleted_.find(key);
    if (it == deleted_.end()) return std::nullopt;
    return Json::parse(it->second);
  }

 private:
  client::MemoryExecutionPlanRepo inner_;
  std::atomic<int> failing_writers_ = 0;
  platform::concurrency::Mutex mu_;
  std::map<std::string, std::string> deleted_ GUARDED_BY(mu_);
};

// The index repository, whose look-ups can be made to fault (an exception that is no Error).
class FaultyIndexRepo : public client::IndexRepo {
 public:
  void Create(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override {
    inner_.Create(ctx, matching_key, values);
  }
  void Delete(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override {
    inner_.Delete(ctx, matching_key, values);
  }
  std::vector<client::IndexItem> FindAllBy(const Context& ctx,
                                           const std::vector<std::string>& matching_keys) override {
    // After FaultAtLookup(3) the counter goes 2, 1, 0: two look-ups pass and the third throws.
    // Later ones take it below 0 and pass again, as do look-ups from the initial 0.
    if (--lookups_until_fault_ == 0) throw std::runtime_error("index fault");
    return inner_.FindAllBy(ctx, matching_keys);
  }
  // The n-th look-up from now faults (n >= 1).
  void FaultAtLookup(int n) { lookups_until_fault_ = n; }

 private:
  client::MemoryIndexRepo inner_;
  std::atomic<int> lookups_until_fault_ = 0;  // counts down; faults when it reaches 0
};

// The command types of a stored plan; a multi-command lists its members in brackets.
inline std::vector<std::string> CommandTypes(const Json& commands) {
  std::vector<std::string> types;
  // Anything but an array, such as null for a plan without commands, gives an empty list.
  if (!commands.is_array()) return types;
  for (const Json& command : commands) {
    std::string type = command.at("type").get<std::string>();
    if (type == "MULTI_COMMAND") {
      std::string members;
      // The recursion keeps nesting visible: a multi-command of A and a multi-command of B becomes
      // "MULTI_COMMAND[A,MULTI_COMMAND[B]]". One without members ends in "[]".
      for (const std::string& member : CommandTypes(command.at("commands"))) {
        members += (members.empty() ? "" : ",") + member;
      }
      type += "[" + members + "]";
    }
    types.push_back(type);
  }
  return types;
}

// What is stored for one entity at the time of reading: its row, and the header and records from
// the file that the row's S3Key names.
struct StoredEntity {
  model::EntityEntry row;
  std::shared_ptr<model::EntityHeader> header;
  std::vector<plugin_api::Record> records;
};

// The repositories and streams live as long as the world, while Submit builds a new store over
// them each time. Later runs therefore find what earlier ones stored, and a test sets up faults or
// reads results through the public fields.
class World {
 public:
  std::shared_ptr<client::Store> RunStore() {
    auto store =
        client::NewStore({client::WithEntityRepo(entities), client::WithRecordRepo(records),
                          client::WithIndexRepo(index), client::WithReverseIndexRepo(reverse_index),
                          client::WithEntityStorageRepo(storage),
                          client::WithExecutionPlanRepo(plans), client::WithEntityStream(stream),
                          client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
                          client::WithOZTEngine(FixtureEngine()), client::WithMutatorRules(),
                          client::WithSettings(settings)});
    store->Deps().raw_data_stream = raw;
    // Read when the store is built, like with_consistency below, so a change takes effect from the
    // next Submit. Unset, the store keeps the cache it was made with.
    if (entity_states) store->Deps().entity_states = entity_states;
    if (with_consistency) store->consistency_rule_set = consistency_rule_set();
    return store;
  }

  static ozt::RuleSet consistency_rule_set() {
    return FixtureEngine()->RuleSet(ozt::RuleSetConsistency, "default");
  }

  // One attempt under the given event plan key (a fresh one by default); returns the key. The
  // store is closed afterwards, as the worker does.
  std::string Submit(const std::vector<plugin_api::Record>& batch, std::string plan_key = "",
                     std::vector<std::string> flags = {}) {
    // A failed Submit throws and returns no key, so a test that wants to retry under the same plan
    // must choose the key itself and pass it both times.
    if (plan_key.empty()) plan_key = platform::uuid::New();
    auto store = RunStore();
    // Set before the run, so the test can look at the store even when Process throws.
    last_store = store;
    try {
      Process(Ctx(), store, batch, plan_key, flags);
    } catch (...) {
      // Closes the store on the failing path too, then lets the exception go on unchanged.
      store->closer_registry.Close();
      throw;
    }
    store->closer_registry.Close();
    return plan_key;
  }

  // The command types of the plan that a successful run executed and deleted.
  std::vector<std::string> PlanOf(const std::string& plan_key) {
    std::optional<Json> plan = plans->Deleted(PlanStorageKey(plan_key));
    // A marker instead of an empty list, so a missing plan cannot be mistaken for a plan with no
    // commands.
    if (!plan) return {"<no plan>"};
    return CommandTypes(plan->at("commands"));
  }
  std::optional<Json> PlanJson(const std::string& plan_key) {
    return plans->Deleted(PlanStorageKey(plan_key));
  }

  std::optional<model::RecordEntry> RecordRow(const std::string& id) {
    auto rows = records->FindAllBy(Ctx(), {id});
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }

  StoredEntity Entity(const std::string& id) {
    auto rows = entities->FindAllBy(Ctx(), {id});
    if (rows.empty()) throw std::runtime_error("no entity row " + id);
    StoredEntity stored{.row = rows.front(), .header = nullptr, .records = {}};
    auto file = entio::Open(storage, stored.row.S3Key);
    // One context serves both reads, so header and records share a deadline, and it outlives the
    // sequence that uses it. The records are drained before the file is closed.
    Context ctx = Ctx();
    stored.header = file->Header(ctx);
    model::RecordSequence seq = file->Records(ctx);
    while (auto r = seq.Next()) stored.records.push_back(std::move(*r));
    file->Close();
    return stored;
  }

  // The entity that holds the record.
  std::string EntityOfRecord(const std::string& record_id) {
    auto row = RecordRow(record_id);
    if (!row) throw std::runtime_error("no record row " + record_id);
    return row->Location;
  }

  // Rewrites an entity's file in place with a changed header.
  void ChangeHeader(const std::string& id,
                    const std::function<void(model::EntityHeader&)>& change) {
    StoredEntity stored = Entity(id);
    // Only the file is written again, under the same S3Key; the entity row and the index stay as
    // they were.
    change(*stored.header);
    std::shared_ptr<model::File> out = entio::Create();
    // Fills the file on a second thread while Save consumes it here. Platform errors are caught
    // inside, because an exception that leaves a thread function ends the process.
    std::thread writer([&] {
      try {
        out->WriteHeader(*stored.header);
        for (const auto& r : stored.records) out->WriteRecord(r);
        out->Close();
      } catch (const platform::errors::Error&) {
      }
    });
    entio::Save(Ctx(), *storage, stored.row.S3Key, *out);
    // The thread uses stored and out by reference, so it must end before they go out of scope.
    writer.join();
  }

  // IDs of the entities whose row carries a lock; an empty result means that no run left one
  // behind.
  std::vector<std::string> LockedEntityRows() {
    std::vector<std::string> locked;
    for (const auto& row : entities->FindAllBy(Ctx(), entities->EntityIDs())) {
      if (!row.Lock.empty()) locked.push_back(row.ID);
    }
    return locked;
  }

  bool with_consistency = false;
  client::Settings settings;  // of every run
  // Shared by the runs when set; else each run has a cache of its own, so none takes anything.
  std::shared_ptr<entitystate::Cache> entity_states;
  std::shared_ptr<client::MemoryEntityRepo> entities = std::make_shared<client::MemoryEntityRepo>();
  std::shared_ptr<client::MemoryRecordRepo> records = std::make_shared<client::MemoryRecordRepo>();
  std::shared_ptr<FaultyIndexRepo> index = std::make_shared<FaultyIndexRepo>();
  std::shared_ptr<client::MemoryReverseIndexRepo> reverse_index =
      std::make_shared<client::MemoryReverseIndexRepo>();
  std::shared_ptr<client::MemoryEntityStorageRepo> storage =
      std::make_shared<client::MemoryEntityStorageRepo>();
  std::shared_ptr<RecordingPlanRepo> plans = std::make_shared<RecordingPlanRepo>();
  std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
  std::shared_ptr<RecordingRawDataStream> raw = std::make_shared<RecordingRawDataStream>();
  // Null until the first Submit; afterwards it keeps the latest store alive, already closed, until
  // the next Submit replaces it.
  std::shared_ptr<client::Store> last_store;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The callback holds this object's address, so the destructor must take it out again. It sets
    // an empty output and not the previous one, so captures must not be nested.
    platform::log::SetOutput([this](std::string_view line) {
      if (line.empty() || line.front() != '{') return;  // the plain metric lines
      platform::concurrency::MutexLock lock(mu_);
      lines_.push_back(Json::parse(line));
    });
  }
  ~LogCapture() { platform::log::SetOutput({}); }
  std::vector<Json> WithMessage(std::string_view message) {
    platform::concurrency::MutexLock lock(mu_);
    std::vector<Json> found;
    for (const Json& line : lines_) {
      // The whole message must match. A line without a message counts as having an empty one.
      if (line.value("message", "") == message) found.push_back(line);
    }
    return found;
  }

 private:
  platform::concurrency::Mutex mu_;
  std::vector<Json> lines_ GUARDED_BY(mu_);
};

using platform::testing::ScopedEnv;

}  // namespace core::assemble::testing
