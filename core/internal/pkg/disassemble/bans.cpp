/*
 * Keeps connection bans in entity headers up to date when an entity is split: the surviving
 * entities are banned from one another, and bans of the old entity pass to the new ones in both
 * directions. Each path ends in AddConnectionBans, which changes the header in place and leaves a
 * ban already held for an ID as it is.
 */
#include <algorithm>

#include "core/internal/pkg/disassemble/internal.h"
#include "core/pkg/e/e.h"

namespace core::disassemble::internal {

void AddConnectionBans(model::Entity& entity, const std::vector<api::ConnectionBan>& bans) {
  model::ConnectionBans& held = entity.Header->ConnectionBans;
  for (const api::ConnectionBan& ban : bans) {
    // CreateConnectionBan hands every entity the full ID list, its own included, and relies on
    // this check to drop it.
    if (ban.Other == entity.ID) continue;
    // held is searched afresh for each ban, so an ID repeated within bans is also added once, with
    // the first one's user and reason.
    const bool known = std::any_of(held.begin(), held.end(), [&](const api::ConnectionBan& b) {
      return b.Other == ban.Other;
    });
    if (!known) held.push_back(ban);
  }
}

void AddConnectionBansByIDs(model::Entity& holder, const std::vector<std::string>& others,
                            const std::string& user, const std::string& reason,
                            platform::timefmt::TimePoint time) {
  std::vector<api::ConnectionBan> bans;
  bans.reserve(others.size());
  for (const std::string& other : others) {
    bans.push_back(
        api::ConnectionBan{.Other = other, .User = user, .Reason = reason, .Time = time});
  }
  AddConnectionBans(holder, bans);
}

void CreateConnectionBan(const plugin_api::dispatcher::DisassembleInput& request,
                         const model::EntityList& surviving) {
  const std::string user = request.Meta ? request.Meta->User : "";
  const std::string reason = request.Meta ? request.Meta->Reason : "";
  const std::vector<std::string> ids = surviving.IDs();
  // Survivors a, b and c each get bans to the other two; a lone survivor gets none.
  for (const auto& entity : surviving) {
    AddConnectionBansByIDs(*entity, ids, user, reason, platform::timefmt::Clock::now());
  }
}

void InheritConnectionBan(const model::Entity& entity, bool survives,
                          const model::EntityList& new_entities,
                          const model::EntityList& mentioned_in_bans) {
  const model::ConnectionBans& bans = entity.Header->ConnectionBans;
  for (const auto& part : new_entities) AddConnectionBans(*part, bans);
  const std::vector<std::string> new_ids = new_entities.IDs();
  for (const auto& banned : mentioned_in_bans) {
    model::ConnectionBans& held = banned->Header->ConnectionBans;
    auto back = std::find_if(held.begin(), held.end(),
                             [&](const api::ConnectionBan& b) { return b.Other == entity.ID; });
    // Bans are expected on both sides, so an entity listed here that does not name the old one
    // breaks that rule and stops the work.
    if (back == held.end()) {
      throw e::Panic().New("could not find connection ban to other: " + entity.ID);
    }
    // Copied because Forget and the additions below change held, after which back may no longer be
    // valid.
    const api::ConnectionBan original = *back;
    // Merges rewrite bans without merging them, so a holder may name the entity more than once:
    // every one of them goes with it, or one would be left naming an entity that is gone.
    if (!survives) held.Forget(entity.ID);
    AddConnectionBansByIDs(*banned, new_ids, original.User, original.Reason, original.Time);
  }
}

}  // namespace core::disassemble::internal
