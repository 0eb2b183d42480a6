#include "core/internal/pkg/find/internal.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "core/pkg/resilience/resilience.h"

namespace core::find {

namespace internal {

ScopedTimeout::ScopedTimeout(const Context& parent, platform::context::Duration timeout)
    : ctx_(parent) {
  auto [ctx, cancel] = platform::context::WithTimeout(parent, timeout);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

ozt::Hits FindHits(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                   ozt::Input& input) {
  ScopedTimeout medium(ctx, resilience::MediumTimeout);
  // A submitted record was indexed before its event was queued.
  const ozt::index::Index* preindexed = preindex::Find(ctx, rule_set, input);
  ozt::index::Index made;
  if (preindexed == nullptr) made = rule_set.Index(medium.ctx(), input);
  const ozt::index::Index& input_index = preindexed != nullptr ? *preindexed : made;
  if (input_index.empty()) return {};

  std::vector<std::string> keys;
  keys.reserve(input_index.size());
  for (const auto& [key, values] : input_index) keys.push_back(key.Text());
  std::vector<client::IndexItem> items =
      Need(store.Deps().index_repo, "index repository").FindAllBy(medium.ctx(), keys);

  ozt::index::Index candidates;
  for (client::IndexItem& item : items) {
    ozt::index::Values values;
    values.reserve(item.Records.size());
    for (std::string& value : item.Records) values.emplace_back(std::move(value));
    candidates.AddNewRaw(ozt::index::Key(std::move(item.MatchingKey)), std::move(values));
  }
  return rule_set.Matches(candidates, input_index);
}

}  // namespace internal

ozt::Hits HitsBetween(const Context& ctx, ozt::Input& a, ozt::Input& b,
                      const ozt::RuleSet& index_rule_set, const ozt::RuleSet& search_rule_set) {
  ozt::index::Index a_index = index_rule_set.Index(ctx, a);
  ozt::index::Index b_index = search_rule_set.Index(ctx, b);
  return search_rule_set.Matches(a_index, b_index);
}

}  // namespace core::find
