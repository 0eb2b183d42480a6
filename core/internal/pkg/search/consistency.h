// The scores of the entities in an answer: the entity score (how strongly the records are linked)
// and the consistency score (how well the records agree on the attributes of the configuration's
// "consistency" scores). Scores are computed on the core's forms of the entities, before record
// versions are hidden. A score never fails an answer: a consistency that cannot be computed is -1.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/scores/scorer.h"
#include "core/pkg/client/store.h"
#include "ozt/config/score/score.h"
#include "ozt/resolver/resolver.h"
#include "platform/context/context.h"
#include "plugin-api/entity.h"
#include "plugin-api/record.h"

namespace core::search {

using platform::context::Context;

// The values of one configured attribute across an entity's records, scored by the scorer of
// its type. Values that cannot be read as that type are skipped.
class ScoreAttribute : public scores::Scorer {
 public:
  // Adds the resolver's value from the values of one record.
  virtual void Add(const ozt::resolver::Values& values,
                   const ozt::resolver::Resolver& resolver) = 0;
};

using ScoreAttributes = std::map<std::string, std::shared_ptr<ScoreAttribute>>;  // by resolver ID

// One attribute per entry with a non-zero weight, under its resolver ID (a later entry replaces
// an earlier one). Throws "invalid score type {}" for a weighted entry of another type than text,
// date or numeric.
ScoreAttributes CreateScoreAttributes(const std::vector<ozt::config::score::Config>& configs);
// The weight of every entry whose weight is not 0, by resolver ID.
std::map<std::string, double> CreateScoreWeights(
    const std::vector<ozt::config::score::Config>& configs);

// The weighted average of the attribute scores of the records, each record resolved with the
// store's search rule set. -1 when the store's features switch consistency off explicitly or no
// attribute is configured. Throws the errors of the configuration and the weights.
double CalculateConsistencyScore(const Context& ctx, const client::Store& store,
                                 std::vector<plugin_api::Record>& records);

// Sets Score and Consistency of every entity; a consistency that fails is logged and set to -1.
void EnrichEntityScores(const Context& ctx, const client::Store& store,
                        std::vector<plugin_api::Entity>& entities);

}  // namespace core::search
