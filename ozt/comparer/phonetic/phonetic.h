// The "phonetic" comparer: tokens with the same phonetic code match, scored from 70 to 100 by how
// close their spellings are; the code is the token's one index key.
#pragma once

#include <memory>
#include <string>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/phonetic/phonetic.h"

namespace ozt::comparer::phonetic {

class Comparer : public comparer::Comparer {
 public:
  explicit Comparer(ozt::phonetic::Algorithm algorithm) : algorithm_(std::move(algorithm)) {}

  // Equal tokens 100; different codes 0; otherwise 70 + round(0.3 * p), p the Levenshtein
  // percentage of the tokens themselves.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // One key: the code, even when empty.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }

 private:
  ozt::phonetic::Algorithm algorithm_;
};

// Attributes: "algorithm" (a name of ozt::phonetic::Algorithms, else "unknown algorithm {}").
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes);

}  // namespace ozt::comparer::phonetic
