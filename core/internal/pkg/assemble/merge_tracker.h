// The merge function of real assembly runs: it only remembers what is to be merged, and the
// plan's "SAVE_ENTITY" command copies the records from file to file when it runs, so a run reads
// no record of the merged entities.
#pragma once

#include <memory>
#include <vector>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/execution/commands/command.h"

namespace core::assemble {

class MergeTracker {
 public:
  // Remembers the merge, replacing an earlier one; never fails.
  void Track(const Context& ctx, const std::shared_ptr<model::Entity>& target,
             const model::EntityList& sources,
             const std::vector<plugin_api::Record>& additional_records);
  // "SAVE_ENTITY" of the tracked target, copying the sources' stored records and adding the
  // additional records, which move into the command: a second call before the next Track gives
  // a command without them. Calling it before Track is a programming fault
  // (e::BrokenInvariant).
  commands::CommandPtr TakeSaveEntityCommand();

 private:
  std::shared_ptr<model::Entity> target_;               // absent until Track
  model::EntityList sources_;                           // entities whose records are copied
  std::vector<plugin_api::Record> additional_records_;  // the submitted records
};

// A merge function that tracks into the tracker, which must outlive it.
MergeFunc TrackInto(const std::shared_ptr<MergeTracker>& tracker);

}  // namespace core::assemble
