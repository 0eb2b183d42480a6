// The record rows, keyed by record ID. Implementations are safe for concurrent calls.
#pragma once

#include <string>
#include <vector>

#include "core/pkg/model/entry.h"
#include "platform/context/context.h"

namespace core::client {

using platform::context::Context;

class RecordRepo {
 public:
  virtual ~RecordRepo() = default;
  // Stores the row under its ID, replacing any row with that ID.
  virtual void Create(const Context& ctx, const model::RecordEntry& entry) = 0;
  // Removes the row; a missing row is no error.
  virtual void Delete(const Context& ctx, const std::string& id) = 0;
  // The rows of the IDs that exist, in the order asked; unknown IDs are skipped.
  virtual std::vector<model::RecordEntry> FindAllBy(const Context& ctx,
                                                    const std::vector<std::string>& ids) = 0;
  // Sets Location and Updated, keeping the other fields; creates a missing row (version 0).
  virtual void UpdateLocation(const Context& ctx, const std::string& id,
                              const std::string& location, const std::string& updated) = 0;
};

}  // namespace core::client
