/*
 * Decides whether a member is skipped, caching the answers of grouped hooks in decisions_.
 */
#include "graph/decoder.h"

namespace graph {

bool Decoder::ShouldSkip(std::string_view tag, const Graph& g) const {
  for (const auto& hook : hooks_) {
    if (hook.tag != tag || !hook.skip) continue;
    bool skip;
    if (hook.once_group.empty()) {
      skip = hook.skip(g);
    } else {
      // The inserted false is a placeholder: the hook runs only on the first insertion, and later
      // calls reuse its answer.
      auto [it, first] = decisions_.try_emplace({&g, hook.once_group}, false);
      if (first) it->second = hook.skip(g);
      skip = it->second;
    }
    if (skip) return true;
  }
  return false;
}

}  // namespace graph
