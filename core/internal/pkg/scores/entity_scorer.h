// How strongly an entity's records are linked: the mean of its edge scores (as fractions of 100),
// every duplicate counting as a link of score 1. An entity without edges scores 1.
#pragma once

#include "core/internal/pkg/scores/scorer.h"
#include "plugin-api/entity.h"

namespace core::scores {

// Borrows the entity: it must outlive the scorer. Edges are read in the core's six-field form; an
// edge that cannot be read counts as a link of score 0.
class EntityScorer final : public Scorer {
 public:
  explicit EntityScorer(const plugin_api::Entity& entity) : entity_(entity) {}
  double Score() const override;

 private:
  const plugin_api::Entity& entity_;
};

inline EntityScorer NewEntity(const plugin_api::Entity& entity) { return EntityScorer(entity); }

}  // namespace core::scores
