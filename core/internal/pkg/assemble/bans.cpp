/*
 * Applies connection bans, which forbid two entities to become one. EnsureAllowedToConnect checks
 * the matches before anything is merged; after a target is chosen, RewriteConnectionBan carries
 * the bans of absorbed entities over to it. Headers must be loaded beforehand, since the bans are
 * read from them.
 */
#include <set>

#include "core/internal/pkg/assemble/steps.h"
#include "platform/log/log.h"

namespace core::assemble {

namespace log = platform::log;

bool EnsureAllowedToConnect(const model::EntityList& matches,
                            const std::vector<plugin_api::Record>& records) {
  // Stops at the first banned pair; with fewer than two matches there is no pair and the result is
  // true.
  for (size_t i = 0; i < matches.size(); ++i) {
    for (size_t j = i + 1; j < matches.size(); ++j) {
      for (const api::ConnectionBan& ban : matches[i]->Header->ConnectionBans) {
        if (ban.Other != matches[j]->ID) continue;
        // The record IDs let an operator find the ignored records and submit them again.
        std::vector<std::string> record_ids;
        record_ids.reserve(records.size());
        for (const plugin_api::Record& record : records) record_ids.push_back(record.ID);
        log::Warn()
            .Field("entityA", matches[i]->ID)
            .Field("entityB", matches[j]->ID)
            .Field("recordIDs", record_ids)
            .Msg(
                "submitted records would connect the entities A and B, ignoring these submitted "
                "records due to an existing connection ban");
        return false;
      }
    }
  }
  return true;
}

model::EntityList RewriteConnectionBan(model::Entity& target, const model::EntityList& obsolete,
                                       const model::EntityList& mentioned) {
  model::EntityList updated;
  if (obsolete.empty() || mentioned.empty()) return updated;
  std::set<std::string> obsolete_ids;
  for (const auto& entity : obsolete) obsolete_ids.insert(entity->ID);
  for (const auto& entity : mentioned) {
    bool changed = false;
    for (api::ConnectionBan& ban : entity->Header->ConnectionBans) {
      // If M bans O and O is absorbed by T, M's ban now names T; otherwise it would point to an
      // entity that is gone.
      if (!obsolete_ids.contains(ban.Other)) continue;
      ban.Other = target.ID;
      changed = true;
    }
    // Added once per entity, however many of its bans changed, so the caller can save just these.
    if (changed) updated.push_back(entity);
  }
  for (const auto& entity : obsolete) AddConnectionBans(target, entity->Header->ConnectionBans);
  return updated;
}

void AddConnectionBans(model::Entity& entity, const model::ConnectionBans& bans) {
  model::ConnectionBans& own = entity.Header->ConnectionBans;
  for (const api::ConnectionBan& ban : bans) {
    bool known = false;
    // Bans are compared by Other alone, so the entity's own ban wins: owning {x} and given {x, y},
    // it gains only y.
    for (const api::ConnectionBan& existing : own) known = known || existing.Other == ban.Other;
    if (!known) own.push_back(ban);
  }
}

}  // namespace core::assemble
