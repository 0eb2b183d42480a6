// The comparer contract: a comparer scores two tokens (0 to 100, 0 meaning no match) and gives the
// index keys under which similar tokens meet. Comparers are built once while the engine is built
// and are read-only afterwards; many tasks use one at once. Failures throw
// platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ozt/index/index.h"
#include "platform/context/context.h"

namespace ozt::comparer {

// The indexing options a caller may pass to Index; every field starts absent and the options are
// applied in the order passed. Only the similarity comparer reads them.
struct Options {
  std::string blocking_strategy;  // "variations" selects variation keys, else shingle keys
  std::optional<int64_t> shingle_size;
  std::vector<std::string> variation_phonetic_algs;
  std::string variation_output_format;
  std::optional<int64_t> variation_max_consonant_deletions;
  std::optional<int64_t> variation_max_consonant_substitutions;
  std::optional<int64_t> variation_max_bigram_transpositions;
  std::optional<int64_t> variation_max_ending_variations;
  std::optional<int64_t> variation_max_keyboard_typos;
  std::optional<bool> variation_enable_plural_singular;
  std::optional<std::map<std::string, std::vector<std::string>>> variation_keyboard_adjacency;
  std::optional<std::map<std::string, std::string>> variation_irregular_plurals;
};

// Sets fields of an Options record.
using Option = std::function<void(Options&)>;

class Comparer {
 public:
  virtual ~Comparer() = default;
  virtual uint8_t Compare(const std::string& token1, const std::string& token2) const = 0;
  // Plain key texts; the caller escapes and prefixes them.
  virtual std::vector<index::Key> Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const = 0;
};

// A comparer that must be asked even for identical tokens.
class MandatoryComparer {
 public:
  virtual ~MandatoryComparer() = default;
  virtual bool IsCompareMandatory() const = 0;
};

// Comparer ID -> comparer; unknown IDs throw (the factory's messages).
using Provider = std::function<std::shared_ptr<const Comparer>(const std::string& id)>;

}  // namespace ozt::comparer
