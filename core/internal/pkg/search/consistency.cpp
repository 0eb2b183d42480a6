/*
 * Scores each entity of an answer in place. For the consistency, the configured scores become one
 * attribute per resolver ID; each record is resolved with the search rule set, and the values
 * found go to the attribute of their resolver. When all records are in, the attributes serve as
 * the scorers of a weighted average. The attributes and the weights are built separately from the
 * same configuration and must end up with the same names. A std::exception on the way costs an
 * entity its consistency but stops neither its entity score nor the entities after it.
 */
#include "core/internal/pkg/search/consistency.h"

#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/scores/entity_scorer.h"
#include "core/internal/pkg/scores/weighted_average.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace core::search {

namespace {

using ozt::config::score::AttributeType;

// Each attribute skips a missing or null value, and a value it cannot read (one of another type, or
// a text that is no date or number).
class ScoreAttributeText final : public ScoreAttribute {
 public:
  void Add(const ozt::resolver::Values& values, const ozt::resolver::Resolver& resolver) override {
    const ozt::resolver::Json* value = resolver.Find(values);
    if (value == nullptr || !value->is_string()) return;
    std::string text = value->get<std::string>();
    // An empty text is treated like a missing one and never reaches the scorer.
    if (!text.empty()) scorer_.Add(std::move(text));
  }
  double Score() const override { return scorer_.Score(); }

 private:
  scores::TextScorer scorer_;
};

class ScoreAttributeDate final : public ScoreAttribute {
 public:
  void Add(const ozt::resolver::Values& values, const ozt::resolver::Resolver& resolver) override {
    const ozt::resolver::Json* value = resolver.Find(values);
    if (value == nullptr || !value->is_string()) return;
    if (std::optional<ozt::resolver::Instant> date =
            ozt::resolver::TryParseDate(value->get_ref<const std::string&>())) {
      scorer_.Add(*date);
    }
  }
  double Score() const override { return scorer_.Score(); }

 private:
  scores::DateScorer scorer_;
};

class ScoreAttributeNumeric final : public ScoreAttribute {
 public:
  void Add(const ozt::resolver::Values& values, const ozt::resolver::Resolver& resolver) override {
    const ozt::resolver::Json* value = resolver.Find(values);
    if (value == nullptr) return;
    // A float as it is, a text read as one; a value of another type (an integer too) is skipped.
    std::optional<double> number;
    if (value->is_number_float()) {
      number = value->get<double>();
    } else if (value->is_string()) {
      number = platform::text::TryParseFloat(value->get_ref<const std::string&>());
    }
    if (number) scorer_.Add(*number);
  }
  double Score() const override { return scorer_.Score(); }

 private:
  scores::NumericScorer scorer_;
};

}  // namespace

ScoreAttributes CreateScoreAttributes(const std::vector<ozt::config::score::Config>& configs) {
  ScoreAttributes attributes;
  for (const ozt::config::score::Config& config : configs) {
    // Checked before the type, so an entry of weight 0 may have the type kNone without causing an
    // error. A negative weight passes here and is refused later, by NewWeightedAverage.
    if (config.weight == 0) continue;
    switch (config.type) {
      case AttributeType::kText:
        attributes[config.resolver_id] = std::make_shared<ScoreAttributeText>();
        break;
      case AttributeType::kDate:
        attributes[config.resolver_id] = std::make_shared<ScoreAttributeDate>();
        break;
      case AttributeType::kNumeric:
        attributes[config.resolver_id] = std::make_shared<ScoreAttributeNumeric>();
        break;
      case AttributeType::kNone:
        throw platform::errors::Errorf("invalid score type {}",
                                       ozt::config::score::String(config.type));
    }
  }
  return attributes;
}

std::map<std::string, double> CreateScoreWeights(
    const std::vector<ozt::config::score::Config>& configs) {
  std::map<std::string, double> weights;
  for (const ozt::config::score::Config& config : configs) {
    // Has to keep and overwrite entries exactly as CreateScoreAttributes does: a name with a
    // weight but no attribute would make NewWeightedAverage throw. Entries for one ID with weights
    // 1, 2 and 0 leave 2 in this map and the attribute of the second entry in the other.
    if (config.weight != 0) weights[config.resolver_id] = config.weight;
  }
  return weights;
}

double CalculateConsistencyScore(const Context& ctx, const client::Store& store,
                                 std::vector<plugin_api::Record>& records) {
  if (store.features.EntityConsistency == false) return -1;
  std::vector<ozt::config::score::Config> configs;
  if (const auto& engine = store.Deps().ozt_engine) {
    configs = engine->ScoreConfig(ozt::config::score::Category::kConsistency);
  }
  // Built anew for each call, because attributes gather values: shared ones would mix the records
  // of different entities.
  ScoreAttributes attributes = CreateScoreAttributes(configs);
  // Also the way out without an engine, since configs is then empty. Averaging no attributes would
  // give 0, which reads as a score.
  if (attributes.empty()) return -1;

  for (plugin_api::Record& record : records) {
    const matchable::RecordInput input = matchable::Record(record);
    const ozt::Resolved resolved = store.search_rule_set.Resolve(ctx, input);
    for (const ozt::resolver::Resolver& resolver : resolved.resolvers) {
      // Resolvers that no weighted score names are passed over.
      auto it = attributes.find(resolver.ID());
      if (it != attributes.end()) it->second->Add(resolved.values, resolver);
    }
  }

  // The copy shares the attributes under their base type, so these scorers hold the values added
  // above.
  std::map<std::string, std::shared_ptr<const scores::Scorer>> scorers(attributes.begin(),
                                                                       attributes.end());
  return scores::NewWeightedAverage(std::move(scorers), CreateScoreWeights(configs)).Score();
}

void EnrichEntityScores(const Context& ctx, const client::Store& store,
                        std::vector<plugin_api::Entity>& entities) {
  for (plugin_api::Entity& entity : entities) {
    entity.Score = scores::NewEntity(entity).Score();
    try {
      entity.Consistency = CalculateConsistencyScore(ctx, store, entity.Records);
    } catch (const std::exception&) {
      platform::log::Error()
          .Err(platform::errors::FromCurrentException())
          .Msg("failed calculating the consistency score");
      entity.Consistency = -1;
    }
  }
}

}  // namespace core::search
