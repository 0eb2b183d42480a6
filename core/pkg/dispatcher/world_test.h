// The shared in-memory world of the assembly tests (core/internal/pkg/testworld) with an
// in-process dispatcher over its repositories and entity stream: by default one event at a time
// (tests of several workers ask for more).
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/pkg/testworld/world.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "ozt/index/index.h"

namespace core::dispatcher::testing {

using platform::json::Json;

inline Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(60)).first;
}

// A record as a client submits it: no meta.
inline plugin_api::Record Rec(std::string id, std::string first, std::string last,
                              std::string email) {
  return plugin_api::Record{.ID = std::move(id),
                            .Data = Json{{"first", first}, {"last", last}, {"email", email}},
                            .Meta = std::nullopt};
}

class World : public assemble::testing::World {
 public:
  // record_repo, when given, takes the place of the world's record repository in the dispatcher.
  explicit World(std::vector<LocalDispatcherOption> extra = {},
                 std::shared_ptr<client::RecordRepo> record_repo = nullptr) {
    std::vector<LocalDispatcherOption> options{WithEntityStream(stream), WithProcessLimit(1)};
    options.insert(options.end(), extra.begin(), extra.end());
    dispatcher = NewLocalDispatcher(assemble::testing::FixtureEngine(),
                                    Repositories{.entity_repo = entities,
                                                 .record_repo = record_repo ? record_repo : records,
                                                 .index_repo = index,
                                                 .reverse_index_repo = reverse_index,
                                                 .entity_storage_repo = storage,
                                                 .execution_plan_repo = plans},
                                    options);
  }

  // Waits until no event is waiting, held or running.
  // Waits until the queued work is done, or refused (the status then answers the refusal).
  void Settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dispatcher->AcceptingWork() && dispatcher->AssemblyStatus(Ctx()).State !=
                                              plugin_api::dispatcher::AssemblyState::kReady) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("never settled");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Queues the batch through the dispatcher (where the shared world runs it at once).
  void Submit(std::vector<plugin_api::Record> batch) {
    dispatcher->Submit(Ctx(), plugin_api::dispatcher::SubmitInput{.Records = std::move(batch)});
  }

  std::optional<plugin_api::Entity> ByRecord(const std::string& id) {
    return dispatcher->EntityByRecord(Ctx(), {.ID = id, .ConsiderRecords = {}, .Features = {}})
        .Entity;
  }

  // Record IDs of the entity file's records, in file order.
  std::vector<std::string> FileRecordIDs(const model::EntityEntry& row) {
    std::vector<std::string> ids;
    for (const plugin_api::Record& r : Entity(row.ID).records) ids.push_back(r.ID);
    return ids;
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

  std::unique_ptr<LocalDispatcher> dispatcher;
};

}  // namespace core::dispatcher::testing
