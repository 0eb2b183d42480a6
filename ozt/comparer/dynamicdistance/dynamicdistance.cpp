/*
 * Scores two tokens by edit distance, with an allowance looked up by the shorter token's length,
 * once an inner comparer has let the pair through. NewComparer checks the range table up front,
 * and Compare relies on that: the table is not empty, starts at length 0 and rises strictly. Index
 * keys and the mandatory flag come from the inner comparer, while the score comes from
 * distance::ToPercentage.
 */
#include "ozt/comparer/dynamicdistance/dynamicdistance.h"

#include <fmt/format.h>

#include <algorithm>

#include "ozt/comparer/distance/distance.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::dynamicdistance {

using platform::errors::Errorf;

Comparer::Comparer(std::shared_ptr<const comparer::Comparer> comp,
                   ozt::distance::Algorithm distance_alg, std::vector<DistanceRange> ranges,
                   std::shared_ptr<const debug::ComparerDebugger> debugger)
    : comp_(std::move(comp)),
      distance_alg_(std::move(distance_alg)),
      ranges_(std::move(ranges)),
      debugger_(std::move(debugger)) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (token1 == token2) return 100;
  // Only a 0 matters here; a higher inner score opens the gate but does not enter the result.
  // Asking first also means that a refused pair never reaches the algorithm, nor its errors.
  if (comp_->Compare(token1, token2) == 0) return 0;
  // Lengths are in characters, not bytes. With a range starting at 5, tokens of 4 and 5 characters
  // still get the allowance of the range before it.
  const int64_t shorter = static_cast<int64_t>(
      std::min(platform::utf8::RuneCount(token1), platform::utf8::RuneCount(token2)));
  int64_t allowed = ranges_.front().allowed_distance;
  for (const DistanceRange& range : ranges_) {
    // The last range that starts at or below the length wins, and stopping early is right only
    // because the ranges rise. With starts 0, 5 and 9, length 7 passes 0 and 5, stops at 9 and
    // keeps the allowance of 5.
    if (range.min_length > shorter) break;
    allowed = range.allowed_distance;
  }
  // Beyond the allowance the exact distance does not matter: only that it is beyond.
  const int64_t d = distance_alg_.Within(token1, token2, allowed);
  // Captures locals by reference, so it must not outlive this call.
  debugger_->Add([&] {
    return d > allowed ? fmt::format("distance is above {} (the maximum allowed)", allowed)
                       : fmt::format("distance is {} (maximum allowed is {})", d, allowed);
  });
  if (d > allowed) return 0;
  return distance::ToPercentage(token1, token2, d);
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const {
  return comp_->Index(ctx, token, options);
}

bool Comparer::IsCompareMandatory() const {
  // A comparer that does not implement MandatoryComparer gives a null pointer here, which counts
  // as not mandatory.
  const auto* mandatory = dynamic_cast<const MandatoryComparer*>(comp_.get());
  return mandatory != nullptr && mandatory->IsCompareMandatory();
}

std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger) {
  // Resolved before the other attributes are read, so an unknown inner comparer is reported ahead
  // of a bad algorithm or range.
  std::shared_ptr<const comparer::Comparer> inner = comparers(attributes.String("comparerID"));

  const std::string alg_name = attributes.String("distanceAlg");
  const auto& registry = ozt::distance::Algorithms();
  auto alg = registry.find(alg_name);
  if (alg == registry.end()) throw Errorf("unknown distance algorithm {}", alg_name);

  std::vector<DistanceRange> ranges;
  for (const config::Attributes& entry : attributes.AttributesSlice("distanceRanges")) {
    DistanceRange range{entry.Int("minLength"), entry.Int("allowedDistance")};
    if (range.min_length < 0) {
      throw Errorf("minimum length value in distance ranges cannot be lower than 0");
    }
    // Equal starts are refused too: of two ranges starting at 3, Compare would always pass over
    // the first.
    if (!ranges.empty() && range.min_length <= ranges.back().min_length) {
      throw Errorf("distance ranges must be sorted incrementally by min length value");
    }
    if (range.allowed_distance < 0) {
      throw Errorf("allowed distance value in distance ranges cannot be lower than 0");
    }
    ranges.push_back(range);
  }
  if (ranges.empty()) throw Errorf("at least one distance range must be provided");
  // A first range starting at 2 would leave lengths 0 and 1 without a range of their own.
  if (ranges.front().min_length != 0) {
    throw Errorf("the minimum length value of the first distance range must be 0");
  }
  return std::make_shared<Comparer>(std::move(inner), alg->second, std::move(ranges),
                                    std::move(debugger));
}

}  // namespace ozt::comparer::dynamicdistance
