/*
 * Holds the latest merge between the merge function's call and the moment the plan asks for its
 * save command.
 */
#include "core/internal/pkg/assemble/merge_tracker.h"

#include "core/internal/pkg/execution/commands/file_commands.h"
#include "core/pkg/e/e.h"

namespace core::assemble {

void MergeTracker::Track(const Context&, const std::shared_ptr<model::Entity>& target,
                         const model::EntityList& sources,
                         const std::vector<plugin_api::Record>& additional_records) {
  target_ = target;
  sources_ = sources;
  additional_records_ = additional_records;
}

commands::CommandPtr MergeTracker::TakeSaveEntityCommand() {
  // The target is not reset by taking a command, so this check catches only a call before the
  // first Track.
  if (!target_) throw e::BrokenInvariant("track has to be called before");
  // Only the additional records are moved out; target and sources stay for a further call.
  return commands::SaveEntity(target_, sources_, std::move(additional_records_));
}

MergeFunc TrackInto(const std::shared_ptr<MergeTracker>& tracker) {
  // The function holds its own shared pointer, which keeps the tracker alive as long as the
  // function exists.
  return [tracker](const Context& ctx, const std::shared_ptr<model::Entity>& target,
                   const model::EntityList& sources,
                   const std::vector<plugin_api::Record>& additional_records) {
    tracker->Track(ctx, target, sources, additional_records);
  };
}

}  // namespace core::assemble
