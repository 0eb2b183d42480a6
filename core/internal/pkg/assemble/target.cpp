/*
 * Picks the entity that stays when several match, or makes a fresh one. SelectEntity walks the
 * list once and lets CmpBestEntity weigh the best so far against the next: the earlier creation
 * wins, then the higher node count.
 */
#include <optional>
#include <tuple>

#include "core/internal/pkg/assemble/steps.h"
#include "core/pkg/model/location.h"
#include "platform/timefmt/timefmt.h"
#include "platform/uuid/uuid.h"

namespace core::assemble {

namespace {

// Creation times order the candidates as instants: as text, "...41Z" would sort after
// "...41.5Z" and zone offsets would change the order. A text that is no time sorts after every
// time, by its text.
struct CreationKey {
  bool unreadable;
  platform::timefmt::TimePoint instant;
  std::string text;

  // The flag comes first, so readable times precede all others. Their text stays empty, so one
  // instant written in two zones ties and the node count decides.
  auto Tie() const { return std::tie(unreadable, instant, text); }
};

CreationKey CreationOf(const model::Entity& entity) {
  const std::string& text = entity.Header ? entity.Header->Created : std::string();
  try {
    return {false, platform::timefmt::Parse(text), ""};
  } catch (const platform::errors::Error&) {
    return {true, {}, text};
  }
}

size_t NodesOf(const model::Entity& entity) {
  return entity.Header && entity.Header->Graph ? entity.Header->NodeCount() : 0;
}

}  // namespace

int CmpBestEntity(const model::Entity& a, const model::Entity& b) {
  CreationKey created_a = CreationOf(a);
  CreationKey created_b = CreationOf(b);
  if (created_b.Tie() < created_a.Tie()) return 1;
  if (created_a.Tie() < created_b.Tie()) return -1;
  // Equal in both gives -1, also with the arguments swapped, so the first argument wins a full
  // tie.
  return NodesOf(a) < NodesOf(b) ? 1 : -1;
}

std::pair<std::shared_ptr<model::Entity>, model::EntityList> SelectEntity(
    const model::EntityList& entities) {
  // front() needs a non-empty list.
  std::shared_ptr<model::Entity> best = entities.front();
  model::EntityList obsolete;
  for (size_t i = 1; i < entities.size(); ++i) {
    // The best so far is the first argument, so on a full tie the earlier entity stays.
    if (CmpBestEntity(*best, *entities[i]) == 1) {
      obsolete.push_back(best);
      best = entities[i];
    } else {
      obsolete.push_back(entities[i]);
    }
  }
  return {best, obsolete};
}

std::shared_ptr<model::Entity> CreateEntity(bool compressed) {
  auto entity = std::make_shared<model::Entity>();
  entity->ID = platform::uuid::New();
  entity->S3Key = model::NewEntityLocation(entity->ID, 1, compressed);
  entity->Header = model::NewEntityHeader();
  return entity;
}

}  // namespace core::assemble
