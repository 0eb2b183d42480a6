#include "core/internal/pkg/scores/entity_scorer.h"

#include "platform/errors/errors.h"
#include "plugin-api/record_id.h"

namespace core::scores {

double EntityScorer::Score() const {
  if (entity_.Edges.empty()) return 1;
  double sum = 0;
  double count = 0;
  for (const std::string& edge : entity_.Edges) {
    try {
      sum += plugin_api::ParseEdge(edge).Score / 100.0;
    } catch (const platform::errors::Error&) {
      // An unreadable edge still links two records; it adds no score.
    }
    count += 1;
  }
  // A duplicate counts as a link of score 1.
  for (const auto& [key, duplicates] : entity_.Duplicates) {
    sum += static_cast<double>(duplicates.size());
    count += static_cast<double>(duplicates.size());
  }
  return sum / count;
}

}  // namespace core::scores
