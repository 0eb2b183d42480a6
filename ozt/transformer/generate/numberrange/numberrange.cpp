/*
 * Checks the bounds and builds the list of texts once, when the strategy is created; the returned
 * function hands out a copy of it per call.
 */
#include "ozt/transformer/generate/numberrange/numberrange.h"

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::generate::numberrange {

using Json = platform::json::Json;

std::function<Json()> NewStrategy(const config::Attributes& attributes) {
  const int64_t min = attributes.Int("min");
  const int64_t max = attributes.Int("max");
  // This must come before the subtraction, which would wrap to a huge span if max were smaller.
  if (max < min) throw platform::errors::Error("min must be less than or equal to max");
  // Counted in unsigned arithmetic: max - min overflows a signed count for wide ranges.
  const uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  // The span is the count less one: 0 to 999999 passes, 0 to 1000000 is refused.
  if (span >= kMaxNumbers) {
    throw platform::errors::Errorf("range from {} to {} holds more than {} numbers", min, max,
                                   kMaxNumbers);
  }
  Json numbers = Json::array();
  for (uint64_t i = 0; i <= span; ++i) {
    numbers.push_back(
        platform::text::FormatInt(static_cast<int64_t>(static_cast<uint64_t>(min) + i)));
  }
  return [numbers = std::move(numbers)] { return numbers; };
}

}  // namespace ozt::transformer::generate::numberrange
