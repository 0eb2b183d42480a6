#include "core/internal/pkg/search/answer.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "core/internal/pkg/search/consistency.h"
#include "plugin-api/record_id.h"

namespace core::search {

namespace {

std::string WithoutVersion(const std::string& reference) {
  return plugin_api::ParseRecordID(reference).ID;
}

// Appends the values not yet listed.
void Join(std::vector<std::string>& into, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (std::find(into.begin(), into.end(), v) == into.end()) into.push_back(v);
  }
}

// The score an edge has once listed in the six-field form and read back: its own, unless a
// colon in a record ID or the rule name shifts the fields.
uint8_t ListedEdgeScore(const graph::EdgePtr& edge) {
  const auto [a, b, rule] = edge->ABR();
  auto colons = [](std::string_view s) { return std::count(s.begin(), s.end(), ':'); };
  if (colons(a) <= 1 && colons(b) <= 1 && colons(rule) == 0) return edge->Score();
  return plugin_api::ParseEdge(plugin_api::NewEdge(a, b, rule, edge->Score())).Score;
}

// The entity score (scores::EntityScorer) read from the graph as MapEntity would list it, without
// listing it: the mean of the edges' scores (in 0..1) and of 1 per duplicate; 1 without edges.
double GraphScore(const model::Entity& entity) {
  if (!entity.Header || !entity.Header->Graph) return 1;
  double sum = 0;
  double count = 0;
  for (const graph::EdgePtr& edge : entity.Header->EdgesN(kMaxEdges)) {
    sum += ListedEdgeScore(edge) / 100.0;
    count += 1;
  }
  if (count == 0) return 1;
  for (const auto& [group, originals] : entity.Header->Duplicates()) {
    for (const auto& [original, duplicates] : originals) {
      sum += static_cast<double>(duplicates.size());
      count += static_cast<double>(duplicates.size());
    }
  }
  return sum / count;
}

}  // namespace

plugin_api::Entity MapEntity(const model::Entity& entity, const ozt::Hits* hits, bool links) {
  plugin_api::Entity out;
  out.ID = entity.ID;
  out.HitScore = entity.HitScore;
  out.Records = entity.Records;
  if (hits != nullptr) {
    for (const plugin_api::Record& r : entity.Records) {
      auto found = hits->find(r.IDWithVersion());
      if (found == hits->end()) continue;
      std::vector<std::string>& rules = out.Hits[found->first];
      for (const auto& [rule, score] : found->second) rules.push_back(rule);
    }
  }
  if (links && entity.Header && entity.Header->Graph) {
    for (const graph::EdgePtr& edge : entity.Header->EdgesN(kMaxEdges)) {
      const auto [a, b, rule] = edge->ABR();
      out.Edges.push_back(plugin_api::NewEdge(a, b, rule, edge->Score()));
    }
    for (const auto& [group, originals] : entity.Header->Duplicates()) {
      for (const auto& [original, duplicates] : originals) {
        out.Duplicates[plugin_api::NewDuplicateKey(original, group)] = duplicates;
      }
    }
  }
  return out;
}

void HideRecordVersions(plugin_api::Entity& entity) {
  for (std::string& edge : entity.Edges) {
    const plugin_api::EdgeParts parts = plugin_api::ParseEdge(edge);
    edge = fmt::format("{}:{}:{}", WithoutVersion(parts.A), WithoutVersion(parts.B), parts.Rule);
  }
  plugin_api::Duplicates duplicates;
  for (const auto& [key, values] : entity.Duplicates) {
    const plugin_api::DuplicateKeyParts parts = plugin_api::ParseDuplicateKey(key);
    const std::string id = WithoutVersion(parts.Reference);
    std::vector<std::string> ids;
    for (const std::string& v : values) ids.push_back(WithoutVersion(v));
    Join(duplicates[parts.Group.empty() ? id : fmt::format("{}:{}", parts.Group, id)], ids);
  }
  entity.Duplicates = std::move(duplicates);
  plugin_api::Hits hits;
  for (const auto& [key, rules] : entity.Hits) Join(hits[WithoutVersion(key)], rules);
  entity.Hits = std::move(hits);
}

std::vector<plugin_api::Entity> Answer(const platform::context::Context& ctx,
                                       const client::Store& store,
                                       const model::EntityList& entities, const ozt::Hits* hits) {
  // Edges and duplicates that nobody asked for are not listed: the score is read from the
  // graphs instead, which for a large entity is most of the answer's work.
  const bool listed =
      !(store.features.EntityEdges == false && store.features.EntityDuplicates == false);
  std::vector<plugin_api::Entity> out;
  std::vector<double> scores;
  out.reserve(entities.size());
  for (const auto& entity : entities) {
    if (!entity) continue;
    out.push_back(MapEntity(*entity, hits, listed));
    if (!listed) scores.push_back(GraphScore(*entity));
  }
  EnrichEntityScores(ctx, store, out);
  for (size_t i = 0; i < scores.size(); ++i) out[i].Score = scores[i];
  for (plugin_api::Entity& entity : out) HideRecordVersions(entity);
  return out;
}

}  // namespace core::search
