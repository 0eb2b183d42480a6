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

#include "ozt/comparer/options.h"
#include "ozt/index/index.h"
#include "platform/context/context.h"

namespace ozt::comparer {

// Options and Option (the indexing options a caller may pass to Index) are in options.h.

class Comparer {
 public:
  virtual ~Comparer() = default;
  virtual uint8_t Compare(const std::string& token1, const std::string& token2) const = 0;
  // Plain key texts; the caller escapes and prefixes them.
  virtual std::vector<index::Key> Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const = 0;
  // False when Index reads nothing of the context (the rule-set type, say): its keys then
  // depend on the token and options alone.
  virtual bool IndexReadsContext() const { return true; }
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
