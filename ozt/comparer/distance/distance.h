// The "distance" comparer: two tokens match when an edit distance between them stays within a
// fixed allowance; the score is the share of the longer token left unedited. It gives every token
// the one empty key, so it blocks nothing by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/distance/distance.h"

namespace ozt::comparer::distance {

class Comparer : public comparer::Comparer {
 public:
  Comparer(ozt::distance::Algorithm algorithm, int64_t allowed_distance,
           std::shared_ptr<const debug::ComparerDebugger> debugger);

  // Equal tokens 100; otherwise ToPercentage when the distance is within the allowance, else 0.
  // The algorithm's error is thrown.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // One key: the empty text.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }

 private:
  ozt::distance::Algorithm algorithm_;
  int64_t allowed_distance_;  // At least 0.
  std::shared_ptr<const debug::ComparerDebugger> debugger_;
};

// Attributes, in reading order: "algorithm" (a name of ozt::distance::Algorithms, else
// "unknown algorithm {}"), "allowedDistance" (integer, at least 0).
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger);

// (L - d) / L in percent, truncated, with L the longer token's character count, computed in
// single precision; a distance above L gives 0. Two empty tokens (L = 0) are the same: 100.
uint8_t ToPercentage(const std::string& token1, const std::string& token2, int64_t distance);

}  // namespace ozt::comparer::distance
