// The record rows, keyed by record ID. Implementations are safe for concurrent calls.
#pragma once

#include <string>
#include <unordered_set>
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

  // What FindAllBy tells of where records are: how many of the IDs have a row, and their rows'
  // distinct locations in the order of the first row naming each.
  struct Locations {
    size_t found = 0;
    std::vector<std::string> distinct;
  };
  // FindAllBy reduced to the rows' locations; a repository may answer it without whole rows.
  virtual Locations FindLocations(const Context& ctx, const std::vector<std::string>& ids) {
    Locations out;
    std::unordered_set<std::string> seen;
    for (model::RecordEntry& row : FindAllBy(ctx, ids)) {
      ++out.found;
      if (seen.insert(row.Location).second) out.distinct.push_back(std::move(row.Location));
    }
    return out;
  }
};

}  // namespace core::client
