// The persistent record repository: one JSON entry per record ID under "record/" + ID, naming
// the entity that holds the record.
//
// Every write of a record entry runs under the store's update lock (RunLocked, kv.h), so that
// UpdateLocation reads and writes the entry in one step; look-ups and Count read one snapshot.
// The context is not consulted.
#pragma once

#include <cstdint>
#include <memory>

#include "core/pkg/client/recordrepo.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class RecordRepo : public core::client::RecordRepo {
 public:
  explicit RecordRepo(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  void Create(const Context& ctx, const core::model::RecordEntry& entry) override;
  void Delete(const Context& ctx, const std::string& id) override;
  std::vector<core::model::RecordEntry> FindAllBy(const Context& ctx,
                                                  const std::vector<std::string>& ids) override;
  void UpdateLocation(const Context& ctx, const std::string& id, const std::string& location,
                      const std::string& updated) override;
  // The number of record entries (one per record ID, whatever its version); steps through every
  // record key.
  int64_t Count(const Context& ctx);

  // The store the rows live in.
  const Store* store() const { return store_.get(); }

 private:
  std::shared_ptr<Store> store_;
};

std::shared_ptr<RecordRepo> NewRecordRepo(std::shared_ptr<Store> store);

}  // namespace server::internal::embedded
