// In-memory byte storages for entity files and execution plans.
//
// NewWriter files a new, empty buffer under the key at once (replacing earlier content), so a
// reader opened while the writer is still open sees the bytes written so far. Readers take a
// snapshot. A missing key reads as "no such key found: %s".
//
// Every buffer has a lock of its own, and the keys are spread over parts by their hash, each part
// under its own lock: a reader of one file waits neither for the writers of other files nor for a
// table that grows, so reads of stored entities do not queue behind the assembly writing others.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/pkg/client/entitystoragerepo.h"
#include "platform/concurrency/mutex.h"

namespace core::client {

class MemoryByteStorage {
 public:
  MemoryByteStorage() : state_(std::make_shared<State>()) {}
  void DeleteAsync(const std::string& key);
  std::unique_ptr<platform::io::ReadCloser> NewReader(const std::string& key);
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const std::string& key);
  // Files content under the key as it is (spare capacity included), replacing earlier content.
  void Put(const std::string& key, std::string content);

  // One stored file's bytes, shared by the table, its writer and its readers. A writer appends
  // under mu; a reader copies under it.
  struct Buffer {
    platform::concurrency::SharedMutex mu;
    std::string bytes GUARDED_BY(mu);
  };
  // The buffers of the keys whose hash falls in one part.
  struct Part {
    platform::concurrency::SharedMutex mu;
    std::unordered_map<std::string, std::shared_ptr<Buffer>> contents GUARDED_BY(mu);  // by key
  };
  static constexpr size_t kParts = 64;
  struct State {
    Part parts[kParts];
    Part& For(const std::string& key);
  };

 private:
  // Files buf under key, replacing earlier content.
  void Replace(const std::string& key, std::shared_ptr<Buffer> buf);

  std::shared_ptr<State> state_;
};

// One in-memory byte storage behind either storage contract.
template <typename Contract>
class MemoryStorageRepo : public Contract {
 public:
  void DeleteAsync(const Context&, const std::string& key) override { s_.DeleteAsync(key); }
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context&,
                                                      const std::string& key) override {
    return s_.NewReader(key);
  }
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context&,
                                                       const std::string& key) override {
    return s_.NewWriter(key);
  }

 protected:
  MemoryByteStorage& storage() { return s_; }

 private:
  MemoryByteStorage s_;
};

using MemoryEntityStorageRepo = MemoryStorageRepo<EntityStorageRepo>;

// Plans are stored once per event and dropped after it ran: Put keeps the serialised text itself,
// without copying it and without giving back its spare capacity. A subclass that changes
// NewWriter changes Put only when it overrides Put too. The plans end with the process.
class MemoryExecutionPlanRepo : public MemoryStorageRepo<ExecutionPlanRepo> {
 public:
  void Put(const Context&, const std::string& key, std::string text) override {
    storage().Put(key, std::move(text));
  }
  bool OutlivesProcess() const override { return false; }
};

}  // namespace core::client
