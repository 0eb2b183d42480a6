/*
 * Counts the hit rows per entity and notes the record counts once, together with both maxima, so
 * that each later score takes two look-ups and some arithmetic.
 */
#include "core/internal/pkg/scores/hit_scorer.h"

#include <algorithm>

namespace core::scores {

HitScorer NewHitScorer(const std::vector<model::EntityEntry>& entities,
                       const std::vector<model::RecordEntry>& hit_records) {
  HitScorer scorer;
  for (const model::RecordEntry& record : hit_records) {
    // The incremented count is compared at once, so one pass finds the maximum, including entities
    // that were not loaded.
    scorer.max_hits_ = std::max(scorer.max_hits_, ++scorer.hits_[record.Location]);
  }
  for (const model::EntityEntry& entity : entities) {
    scorer.record_counts_[entity.ID] = entity.RecordCount;
    scorer.max_record_count_ = std::max(scorer.max_record_count_, entity.RecordCount);
  }
  return scorer;
}

double HitScorer::Score(const std::string& entity_id) const {
  auto hits_it = hits_.find(entity_id);
  auto count_it = record_counts_.find(entity_id);
  if (hits_it == hits_.end() || count_it == record_counts_.end()) return 0;
  const auto h = static_cast<double>(hits_it->second);
  const auto r = static_cast<double>(count_it->second);
  const auto max_h = static_cast<double>(max_hits_);
  const auto max_r = static_cast<double>(max_record_count_);
  if (max_h == 0 || max_r == 0 || h == 0 || r == 0) return 0;
  const double score = 0.65 * h / max_h + 0.25 * r / max_r + 0.1 * h / max_r;
  // The last term can push the sum above 1: 4 hits with H = 4 and r = R = 1 give 0.65 + 0.25 + 0.4
  // = 1.3.
  return std::clamp(score, 0.0, 1.0);
}

}  // namespace core::scores
