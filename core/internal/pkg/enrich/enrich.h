// Completes entities loaded with only their rows: reads the header and the records from each
// entity's file when they are needed. An entity must not be enriched by two tasks at once.
#pragma once

#include <memory>
#include <vector>

#include "core/pkg/model/entity.h"
#include "platform/context/context.h"

namespace core::enrich {

// For each entity in order whose header graph has no node yet, reads the header from its file
// with the given options. The first failure is thrown; later entities are left alone.
void Header(const platform::context::Context& ctx,
            const std::vector<std::shared_ptr<model::Entity>>& entities,
            const model::DecodeOptions& options = {});

// Replaces each entity's records by those of its file, in file order. A broken record line
// throws the file's e.InvalidJSON error; any other failure e.EnrichRecordsFailed wrapping it. The
// first failure ends the call and leaves that entity's records as they were.
void Records(const platform::context::Context& ctx,
             const std::vector<std::shared_ptr<model::Entity>>& entities);

}  // namespace core::enrich
