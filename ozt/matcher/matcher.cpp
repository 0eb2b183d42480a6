/*
 * Turns an absent outcome of IndexOrAbsent into a thrown Error, while an index of nullopt passes
 * through to the caller unchanged.
 */
#include "ozt/matcher/matcher.h"

#include "platform/errors/errors.h"

namespace ozt::matcher {

std::optional<index::Index> Matcher::Index(const platform::context::Context& ctx,
                                           const resolver::Values& values) const {
  IndexOutcome outcome = IndexOrAbsent(ctx, values);
  if (outcome.absent) throw platform::errors::Error(*outcome.absent);
  return std::move(outcome.index);
}

}  // namespace ozt::matcher
