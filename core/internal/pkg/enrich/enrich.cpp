/*
 * Fills in the headers or the records of entities from their files, one entity after another, with
 * both functions reaching the file through FileOf and stopping at the first failure.
 */
#include "core/internal/pkg/enrich/enrich.h"

#include "core/pkg/client/storedamage.h"
#include "core/pkg/e/e.h"
#include "platform/errors/errors.h"

namespace core::enrich {

namespace errors = platform::errors;

namespace {

model::File& FileOf(const model::Entity& entity) {
  if (!entity.File) throw errors::Errorf("entity {} has no entity file", entity.ID);
  return *entity.File;
}

void AddRecords(const platform::context::Context& ctx, model::Entity& entity) {
  std::vector<plugin_api::Record> records;
  if (entity.Header && entity.Header->Graph) records.reserve(entity.Header->NodeCount());
  try {
    // FileOf is called inside the try, so a missing file is reported as EnrichRecordsFailed here,
    // while Header lets the plain error through.
    model::RecordSequence seq = FileOf(entity).Records(ctx);
    while (std::optional<plugin_api::Record> r = seq.Next()) records.push_back(std::move(*r));
  } catch (const errors::Error& err) {
    // Damage travels as it is: its text names the file and line, and the worker learns of it.
    if (errors::IsOfType(err, e::InvalidJSON()) || client::IsStoreDamaged(err)) throw;
    throw e::EnrichRecordsFailed().WrapWithoutMessage(err);
  }
  // Assigned only once the sequence has ended without an error, which is what keeps the old list
  // whole when a read breaks off halfway.
  entity.Records = std::move(records);
}

}  // namespace

void Header(const platform::context::Context& ctx,
            const std::vector<std::shared_ptr<model::Entity>>& entities,
            const model::DecodeOptions& options) {
  for (const auto& entity : entities) {
    if (entity->Header && entity->Header->Graph && entity->Header->NodeCount() > 0) continue;
    entity->Header = FileOf(*entity).Header(ctx, options);
  }
}

void Records(const platform::context::Context& ctx,
             const std::vector<std::shared_ptr<model::Entity>>& entities) {
  for (const auto& entity : entities) AddRecords(ctx, *entity);
}

}  // namespace core::enrich
