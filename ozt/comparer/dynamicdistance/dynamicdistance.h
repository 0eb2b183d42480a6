// The "dynamicdistance" comparer: an edit-distance allowance that grows with the token length, in
// front of another comparer. The inner comparer gates (its 0 is final) and makes the index keys;
// the score is the share of the longer token left unedited.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/distance/distance.h"

namespace ozt::comparer::dynamicdistance {

// From tokens of min_length characters on, allowed_distance edits are allowed.
struct DistanceRange {
  int64_t min_length = 0;
  int64_t allowed_distance = 0;
};

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // ranges: not empty, the first min_length 0, rising strictly by min_length.
  Comparer(std::shared_ptr<const comparer::Comparer> comp, ozt::distance::Algorithm distance_alg,
           std::vector<DistanceRange> ranges,
           std::shared_ptr<const debug::ComparerDebugger> debugger);

  // Equal tokens 100. Otherwise 0 when the inner comparer scores 0; else the allowance of the
  // shorter token's length decides. Errors of the inner comparer and the algorithm are thrown.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The inner comparer's keys.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  // What the inner comparer answers; false when it does not ask to be asked.
  bool IsCompareMandatory() const override;
  bool IndexReadsContext() const override { return comp_->IndexReadsContext(); }

 private:
  std::shared_ptr<const comparer::Comparer> comp_;
  ozt::distance::Algorithm distance_alg_;
  std::vector<DistanceRange> ranges_;
  std::shared_ptr<const debug::ComparerDebugger> debugger_;
};

// Attributes, in reading order: "comparerID" (resolved at once through comparers, whose error is
// passed on), "distanceAlg" (a name of ozt::distance::Algorithms, else
// "unknown distance algorithm {}"), "distanceRanges" (list of objects with the integers
// "minLength" and "allowedDistance"), checked entry by entry and then as a whole.
std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger);

}  // namespace ozt::comparer::dynamicdistance
