// An in-process dispatcher over the engine of core/testdata/rules.json with in-memory repositories
// the tests can inspect and an entity stream that records its events.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/pkg/entio/entio.h"
#include "core/pkg/api/entity_event.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "ozt/engine.h"
#include "ozt/index/index.h"

namespace core::dispatcher::testing {

using platform::json::Json;

inline Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(60)).first;
}

inline std::shared_ptr<const ozt::Engine> FixtureEngine() {
  static const std::shared_ptr<const ozt::Engine> engine = [] {
    std::ifstream in(ZB_SOURCE_DIR "/core/testdata/rules.json");
    if (!in.good()) throw std::runtime_error("core/testdata/rules.json is missing");
    return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }();
  return engine;
}

inline plugin_api::Record Rec(std::string id, std::string first, std::string last,
                              std::string email) {
  return plugin_api::Record{.ID = std::move(id),
                            .Data = Json{{"first", first}, {"last", last}, {"email", email}},
                            .Meta = std::nullopt};
}

class RecordingStream : public client::Stream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context&, std::shared_ptr<const client::StreamValue> value) override {
    std::lock_guard lock(mu_);
    events_.push_back(dynamic_cast<const core::api::EntityEvent&>(*value));
  }
  std::vector<core::api::EntityEvent> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<core::api::EntityEvent> events_;  // guarded by mu_
};

class World {
 public:
  explicit World(std::vector<std::any> extra = {}) {
    std::vector<std::any> options{client::StoreOption(client::WithEntityRepo(entities)),
                                  client::StoreOption(client::WithRecordRepo(records)),
                                  client::StoreOption(client::WithIndexRepo(index)),
                                  client::StoreOption(client::WithReverseIndexRepo(reverse)),
                                  client::StoreOption(client::WithEntityStorageRepo(storage)),
                                  client::StoreOption(client::WithEntityStream(stream)),
                                  // As the server runs it: events one after another.
                                  WithProcessLimit(1)};
    options.insert(options.end(), extra.begin(), extra.end());
    std::tie(dispatcher, base) = NewInMemoryDispatcher(FixtureEngine(), options);
  }

  // Waits until no event is waiting, held or running.
  void Settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dispatcher->AssemblyStatus(Ctx()).State !=
           plugin_api::dispatcher::AssemblyState::kReady) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("never settled");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Submit(std::vector<plugin_api::Record> batch) {
    dispatcher->Submit(Ctx(), plugin_api::dispatcher::SubmitInput{.Records = std::move(batch)});
  }

  std::optional<plugin_api::Entity> ByRecord(const std::string& id) {
    return dispatcher->EntityByRecord(Ctx(), {.ID = id, .ConsiderRecords = {}, .Features = {}})
        .Entity;
  }

  std::string EntityOfRecord(const std::string& id) {
    auto rows = records->FindAllBy(Ctx(), {id});
    if (rows.empty()) throw std::runtime_error("no record row " + id);
    return rows.front().Location;
  }

  // Record IDs of the entity file's records, in file order.
  std::vector<std::string> FileRecordIDs(const model::EntityEntry& row) {
    auto file = entio::Open(storage, row.S3Key);
    Context ctx = Ctx();
    std::vector<std::string> ids;
    model::RecordSequence seq = file->Records(ctx);
    while (auto r = seq.Next()) ids.push_back(r->ID);
    file->Close();
    return ids;
  }

  std::vector<std::string> LockedEntityRows() {
    std::vector<std::string> locked;
    for (const auto& row : entities->FindAllBy(Ctx(), entities->EntityIDs())) {
      if (!row.Lock.empty()) locked.push_back(row.ID);
    }
    return locked;
  }

  // The entities as sets of record IDs, from their files.
  std::set<std::set<std::string>> Partition() {
    std::set<std::set<std::string>> out;
    for (const auto& row : entities->FindAllBy(Ctx(), entities->EntityIDs())) {
      auto ids = FileRecordIDs(row);
      out.insert(std::set<std::string>(ids.begin(), ids.end()));
    }
    return out;
  }

  std::shared_ptr<client::MemoryEntityRepo> entities = std::make_shared<client::MemoryEntityRepo>();
  std::shared_ptr<client::MemoryRecordRepo> records = std::make_shared<client::MemoryRecordRepo>();
  std::shared_ptr<client::MemoryIndexRepo> index = std::make_shared<client::MemoryIndexRepo>();
  std::shared_ptr<client::MemoryReverseIndexRepo> reverse =
      std::make_shared<client::MemoryReverseIndexRepo>();
  std::shared_ptr<client::MemoryEntityStorageRepo> storage =
      std::make_shared<client::MemoryEntityStorageRepo>();
  std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
  std::shared_ptr<LocalDispatcher> dispatcher;
  std::shared_ptr<client::Store> base;
};

}  // namespace core::dispatcher::testing
