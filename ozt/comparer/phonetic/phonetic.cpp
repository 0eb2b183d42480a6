/*
 * Compares tokens by phonetic code first and by spelling second, using a code function looked up
 * by name once, at construction. Index returns the same code that Compare tests, so tokens that
 * match also meet under one key.
 */
#include "ozt/comparer/phonetic/phonetic.h"

#include <cmath>

#include "edlib/edlib.h"
#include "ozt/comparer/distance/distance.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::phonetic {

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (token1 == token2) return 100;
  if (algorithm_(token1) != algorithm_(token2)) return 0;
  const uint8_t p =
      distance::ToPercentage(token1, token2, edlib::LevenshteinDistance(token1, token2));
  // For "robert" and "rupert" p is 66, and 0.3 * 66 = 19.8 rounds to 20, giving 90.
  return static_cast<uint8_t>(70 + std::round(0.3 * static_cast<double>(p)));
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& token,
                                        const std::vector<Option>& /*options*/) const {
  return {index::Key(algorithm_(token))};
}

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes) {
  const std::string name = attributes.String("algorithm");
  const auto& registry = ozt::phonetic::Algorithms();
  auto it = registry.find(name);
  if (it == registry.end()) throw platform::errors::Errorf("unknown algorithm {}", name);
  return std::make_shared<Comparer>(it->second);
}

}  // namespace ozt::comparer::phonetic
