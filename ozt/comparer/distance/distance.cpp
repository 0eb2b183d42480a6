/*
 * Scores a pair of tokens by their edit distance. NewComparer turns the attributes into an
 * algorithm and an allowance, Compare asks that algorithm for a distance and drops the pair when
 * the allowance is exceeded, and ToPercentage sets the rest against the longer token's length.
 * ToPercentage is shared with the dynamicdistance comparer, so a change to its rounding moves the
 * scores of both.
 */
#include "ozt/comparer/distance/distance.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::distance {

using platform::errors::Errorf;

Comparer::Comparer(ozt::distance::Algorithm algorithm, int64_t allowed_distance,
                   std::shared_ptr<const debug::ComparerDebugger> debugger)
    : algorithm_(std::move(algorithm)),
      allowed_distance_(allowed_distance),
      debugger_(std::move(debugger)) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  // Returning here keeps equal tokens away from the algorithm and the debugger.
  if (token1 == token2) return 100;
  // Beyond the allowance the exact distance does not matter: only that it is beyond.
  const int64_t d = algorithm_.Within(token1, token2, allowed_distance_);
  // The lambda holds d and the members by reference, so it may only run while this call is active.
  debugger_->Add([&] {
    return d > allowed_distance_
               ? fmt::format("distance is above {} (the maximum allowed)", allowed_distance_)
               : fmt::format("distance is {} (maximum allowed is {})", d, allowed_distance_);
  });
  // A pair that passes can still score 0: "a" and "b" at distance 2 with an allowance of 2 give (1
  // - 2) / 1.
  if (d > allowed_distance_) return 0;
  return ToPercentage(token1, token2, d);
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& /*token*/,
                                        const std::vector<Option>& /*options*/) const {
  return {index::Key()};
}

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger) {
  const std::string name = attributes.String("algorithm");
  const auto& registry = ozt::distance::Algorithms();
  auto it = registry.find(name);
  if (it == registry.end()) throw Errorf("unknown algorithm {}", name);
  const int64_t allowed = attributes.Int("allowedDistance");
  if (allowed < 0) throw Errorf("allowed distance value cannot be lower than 0");
  return std::make_shared<Comparer>(it->second, allowed, std::move(debugger));
}

uint8_t ToPercentage(const std::string& token1, const std::string& token2, int64_t distance) {
  const size_t longer =
      std::max(platform::utf8::RuneCount(token1), platform::utf8::RuneCount(token2));
  if (longer == 0) return 100;
  // Signed, so that a distance above the length goes negative instead of wrapping around.
  const int64_t l = static_cast<int64_t>(longer);
  const float ratio = static_cast<float>(l - distance) / static_cast<float>(l);
  const float percent = ratio * 100.0f;
  // Must come before the cast, as converting a negative float to uint8_t is undefined.
  if (!(percent > 0.0f)) return 0;
  return static_cast<uint8_t>(std::min(percent, 100.0f));
}

}  // namespace ozt::comparer::distance
