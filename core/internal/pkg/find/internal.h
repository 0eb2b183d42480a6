// The finder's steps, shared by its operations. Not part of the package's interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/pkg/find/find.h"
#include "platform/errors/errors.h"

namespace core::find::internal {

// A context with a time-out derived from a parent, cancelled when the scope ends.
class ScopedTimeout {
 public:
  ScopedTimeout(const Context& parent, platform::context::Duration timeout);
  ~ScopedTimeout() { cancel_(); }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  platform::context::CancelFunc cancel_;
};

// The dependency, or common.illegal_state naming what the store lacks.
template <typename T>
T& Need(const std::shared_ptr<T>& dependency, std::string_view what) {
  if (!dependency) {
    throw platform::errors::IllegalState().Newf("the store has no {}", what);
  }
  return *dependency;
}

// Candidate hits of one input: indexed with the rule set, candidates read from the index
// repository with one call, matched against the input's index.
ozt::Hits FindHits(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                   ozt::Input& input);
// As FindHits, the hits grouped.
ozt::HitGroups FindHitGroups(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                             ozt::Input& input);

// A look-up of entity rows by distinct IDs: plain (every ID must exist; it never conflicts) or
// locking (it stops at the first conflict).
using LookupFunc = std::function<client::Locking<std::vector<model::EntityEntry>>(
    const Context&, client::Store&, const std::vector<std::string>&)>;
std::vector<model::EntityEntry> Lookup(const Context& ctx, client::Store& store,
                                       const std::vector<std::string>& ids);
client::Locking<std::vector<model::EntityEntry>> LookupLocked(const Context& ctx,
                                                              client::Store& store,
                                                              const std::vector<std::string>& ids);

struct RecordRoad {
  std::vector<model::EntityEntry> entries;  // the entities' rows
  int64_t count = -1;  // entities before the early page cut; -1 when not paged early
  // The rows of the records asked for, read only for hit scores (options.hit_score).
  std::vector<model::RecordEntry> records;
  // Records whose row named an entity that does not exist (left out by a locking look-up); their
  // rows are dropped, and hits on them lead nowhere.
  std::vector<std::string> stale_records;
};
// Record IDs to the rows of the entities holding them, leaving out ignored entities, paging
// early when only entity IDs decide the page (then options.page is cleared).
client::Locking<RecordRoad> EntriesByRecordIDs(const Context& ctx, client::Store& store,
                                               const std::vector<std::string>& record_ids,
                                               Options& options, const LookupFunc& lookup);
// The rows of the distinct IDs.
client::Locking<std::vector<model::EntityEntry>> EntriesByIDs(const Context& ctx,
                                                              client::Store& store,
                                                              const std::vector<std::string>& ids,
                                                              const LookupFunc& lookup);

// The store's entity of each row, made from the row when the store has none yet.
model::EntityList AsEntities(client::Store& store, const std::vector<model::EntityEntry>& entries);
// Attaches a lazily opened entity file to each entity and registers it for closing.
void OpenEntityFiles(client::Store& store, const model::EntityList& entities);

void EnrichHitScore(const model::EntityList& entities,
                    const std::vector<model::EntityEntry>& entries,
                    const std::vector<model::RecordEntry>& hit_records);

// Sorts by the options' sort field and direction (no field: unchanged).
void SortEntities(model::EntityList& entities, const Options& options);
// Cuts the page when options.page is set; returns the count before the cut.
int64_t Paginate(model::EntityList& entities, const Options& options);
int64_t PaginateEntityIDs(std::vector<std::string>& ids, const Options& options);

}  // namespace core::find::internal
