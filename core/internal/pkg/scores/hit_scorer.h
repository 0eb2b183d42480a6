// The hit score of a searched entity E, from 0 to 1:
//   0.65 x h(E) / H + 0.25 x r(E) / R + 0.1 x h(E) / R
// where h(E) is the number of hit records that E holds, H the most hit records any entity holds
// (ignored entities included), r(E) E's record count and R the largest record count among the
// entities loaded. The last term divides by R, not by E's own count. Any of the four being 0 gives
// 0.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pkg/model/entry.h"

namespace core::scores {

class HitScorer {
 public:
  double Score(const std::string& entity_id) const;

 private:
  friend HitScorer NewHitScorer(const std::vector<model::EntityEntry>& entities,
                                const std::vector<model::RecordEntry>& hit_records);

  std::unordered_map<std::string, int64_t> hits_;           // h by entity ID
  std::unordered_map<std::string, int64_t> record_counts_;  // r by entity ID
  int64_t max_hits_ = 0;                                    // H
  int64_t max_record_count_ = 0;                            // R
};

// entities: the entity rows loaded; hit_records: the rows of the hit records.
HitScorer NewHitScorer(const std::vector<model::EntityEntry>& entities,
                       const std::vector<model::RecordEntry>& hit_records);

}  // namespace core::scores
