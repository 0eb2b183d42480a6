// In-memory byte storages for entity files and execution plans.
//
// NewWriter files a new, empty buffer under the key at once (replacing earlier content), so a
// reader opened while the writer is still open sees the bytes written so far. Readers take a
// snapshot. A missing key reads as "no such key found: %s".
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

  // The buffers, shared with the open writers. mu guards the map and the content of every buffer
  // in it (a writer appends under it; a reader copies under it).
  struct State {
    platform::concurrency::SharedMutex mu;
    std::unordered_map<std::string, std::shared_ptr<std::string>> contents
        GUARDED_BY(mu);  // by key
  };

 private:
  std::shared_ptr<State> state_;  // shared with open writers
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
