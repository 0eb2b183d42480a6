// Test fixtures of this package: an operation store over in-memory repositories, a storage and
// streams that record what they receive and fail on request.
#pragma once

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/errors/errors.h"

namespace core::commands::testing {

// Each call starts a fresh 20-second deadline, so a context made early in a test does not use up
// the time of a later one.
inline platform::context::Context Ctx() {
  return platform::context::WithTimeout(platform::context::Context::Background(),
                                        std::chrono::seconds(20))
      .first;
}

// Keeps each value as the JSON it had when written, so later changes to the value do not show. A
// write with fail set throws before anything is recorded. The atomics let a test set fail or read
// flushes without taking mu_.
class RecordingStream : public client::Stream {
 public:
  void Flush(const platform::context::Context&) override { ++flushes; }
  void Write(const platform::context::Context&,
             std::shared_ptr<const client::StreamValue> value) override {
    if (fail) throw platform::errors::Error("entity stream is down");
    platform::concurrency::MutexLock lock(mu_);
    written_.push_back(value->MarshalJSON());
  }
  std::vector<std::string> Written() {
    // The copy is made under the lock, so the caller may walk it while writes go on.
    platform::concurrency::MutexLock lock(mu_);
    return written_;
  }
  std::atomic<int> flushes{0};
  std::atomic<bool> fail{false};

 private:
  platform::concurrency::Mutex mu_;
  std::vector<std::string> written_ GUARDED_BY(mu_);
};

class RecordingRawDataStream : public client::RawDataStream {
 public:
  void Flush(const platform::context::Context&) override { ++flushes; }
  void Write(const platform::context::Context&,
             const plugin_api::dispatcher::AssembleEvent& event) override {
    if (fail) throw platform::errors::Error("raw-data queue is down");
    platform::concurrency::MutexLock lock(mu_);
    events_.push_back(event);
  }
  // The events written since the last Take.
  std::vector<plugin_api::dispatcher::AssembleEvent> Take() {
    platform::concurrency::MutexLock lock(mu_);
    // Hands the recorded events over and leaves an empty list in one step under the lock, so an
    // event is returned by one Take and no other.
    return std::exchange(events_, {});
  }
  std::atomic<int> flushes{0};
  std::atomic<bool> fail{false};

 private:
  platform::concurrency::Mutex mu_;
  std::vector<plugin_api::dispatcher::AssembleEvent> events_ GUARDED_BY(mu_);
};

inline std::shared_ptr<const ozt::Engine> TestEngine() {
  // Built on the first call and shared by the stores that follow. The rules path is relative, so
  // the tests must run with this package's directory as working directory.
  static std::shared_ptr<const ozt::Engine> engine = [] {
    std::ifstream in("testdata/rules.json");
    return std::shared_ptr<const ozt::Engine>(
        ozt::NewEngine(platform::context::Context::Background(), in));
  }();
  return engine;
}

// Wires a store to in-memory parts and keeps a pointer to each, so a test can set up or inspect
// the very objects the commands use. The parts are created by the member initialisers, before the
// constructor body passes them to NewStore.
struct TestStore {
  std::shared_ptr<client::MemoryEntityRepo> entities = std::make_shared<client::MemoryEntityRepo>();
  std::shared_ptr<client::MemoryRecordRepo> records = std::make_shared<client::MemoryRecordRepo>();
  std::shared_ptr<client::MemoryIndexRepo> index = std::make_shared<client::MemoryIndexRepo>();
  std::shared_ptr<client::MemoryReverseIndexRepo> reverse =
      std::make_shared<client::MemoryReverseIndexRepo>();
  std::shared_ptr<client::MemoryEntityStorageRepo> storage =
      std::make_shared<client::MemoryEntityStorageRepo>();
  std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
  std::shared_ptr<RecordingRawDataStream> raw = std::make_shared<RecordingRawDataStream>();
  std::shared_ptr<client::Store> store;

  TestStore() {
    store =
        client::NewStore({client::WithEntityRepo(entities), client::WithRecordRepo(records),
                          client::WithIndexRepo(index), client::WithReverseIndexRepo(reverse),
                          client::WithEntityStorageRepo(storage), client::WithEntityStream(stream),
                          client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
                          client::WithOZTEngine(TestEngine()), client::WithMutatorRules()});
    // The raw-data stream is set on the finished store's dependencies rather than passed as an
    // option, so this must come before a command that queues events runs.
    store->Deps().raw_data_stream = raw;
  }
};

}  // namespace core::commands::testing
