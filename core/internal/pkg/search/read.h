// Reading stored entities while plans may change them. A plan replaces an entity in steps: it
// saves a new entity file, points the entity row at it, moves the record rows, and last deletes
// the rows of entities merged away and the replaced files. A read that crosses such a change sees
// rows and files of different moments: a record row naming a deleted entity, an entity row naming
// a deleted file, an entity that no longer holds the record that led to it, one record in two
// entities. Each of these is a Raced outcome, and the read is repeated from the start with fresh
// rows, a bounded number of times, so that the answer shows the entities before or after the
// change. Files are opened as soon as their rows are read, with no waiting: a missing file is a
// race at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/internal/pkg/regraph/regraph.h"
#include "core/internal/pkg/search/options.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace core::search::internal {

using platform::context::Context;

// How often a read is tried before the change it keeps meeting is reported as its error.
inline constexpr int kReadAttempts = 5;

// The change that made one attempt of a read inconsistent.
struct Raced {
  platform::errors::Error cause;
};

template <typename T>
using Attempt = std::variant<T, Raced>;

// Pauses 10 ms x n(n+1)/2 after attempt n; throws the context's error when it ends first.
void PauseAfter(const Context& ctx, int attempt);

// Runs attempt until it answers; after kReadAttempts races throws the last race's cause.
template <typename T>
T Consistently(const Context& ctx, const std::function<Attempt<T>()>& attempt) {
  for (int n = 1;; ++n) {
    Attempt<T> outcome = attempt();
    if (T* answer = std::get_if<T>(&outcome)) return std::move(*answer);
    if (n == kReadAttempts) throw std::get<Raced>(outcome).cause;
    PauseAfter(ctx, n);
  }
}

// A per-operation store derived from the base store, with the options' store options; its
// closer registry is closed when the scope ends, whatever way it ends.
class OperationStore {
 public:
  OperationStore(const client::Store& base, const Options& options);
  ~OperationStore();
  OperationStore(const OperationStore&) = delete;
  OperationStore& operator=(const OperationStore&) = delete;
  client::Store& get() const { return *store_; }

 private:
  std::shared_ptr<client::Store> store_;
};

// Opens the entity file of every entity now (replacing the lazily opened one the finder
// attached). A file that cannot be opened, or an entity without a file, is the race it returns.
std::optional<Raced> OpenFiles(const Context& ctx, client::Store& store,
                               const model::EntityList& entities);

// Reads the header of every entity whose graph has no node yet; without the graph's large members
// (edges, cliques, duplicates: model::SkipEdges, which reads them where two nodes are versions of
// one record) when edges are explicitly off.
void ReadHeaders(const Context& ctx, const model::EntityList& entities, const Options& options);

struct VersionFilter {
  // Record ID -> versions that a higher version of the same record outdates in this answer.
  regraph::RecordVersions outdated;
  // A record reference found in the graphs of two entities (met only during a plan's change).
  std::optional<std::string> shared_node;
};
// Walks the graph nodes of every entity, keeping the highest version per record ID.
VersionFilter CreateRecordVersionFilter(const model::EntityList& entities);

// Replaces every entity's records by those of its file.
void ReadRecords(const Context& ctx, const model::EntityList& entities);

}  // namespace core::search::internal
