#include <span>
#include <string_view>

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

namespace {

// The input's index and the candidates read from the index repository under its keys, with one
// call; nullopt when the input has no keys.
struct Compared {
  ozt::index::Index made;  // the input's index when it was not indexed before
  const ozt::index::Index* input = nullptr;
  std::vector<std::string_view> keys;  // the input's keys, viewing the input's index
  client::IndexItemViews found;        // the candidates' texts
  ozt::index::IndexView candidates;
};

bool ReadCandidates(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                    ozt::Input& input, Compared& out) {
  ScopedTimeout medium(ctx, resilience::MediumTimeout);
  // A submitted record was indexed before its event was queued.
  out.input = preindex::Find(store.preindexed.get(), rule_set, input);
  if (out.input == nullptr) {
    out.made = rule_set.Index(medium.ctx(), input);
    out.input = &out.made;
  }
  if (out.input->empty()) return false;

  out.keys.reserve(out.input->size());
  for (const auto& [key, values] : *out.input) out.keys.emplace_back(key.Text());
  out.found =
      Need(store.Deps().index_repo, "index repository").FindAllViews(medium.ctx(), out.keys);
  for (const client::IndexItemViews::Item& item : out.found.items) {
    out.candidates.Add(out.keys[item.key],
                       std::span<const std::string_view>(out.found.values.data() + item.begin,
                                                         item.end - item.begin));
  }
  return true;
}

}  // namespace

ozt::Hits FindHits(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                   ozt::Input& input) {
  Compared compared;
  if (!ReadCandidates(ctx, store, rule_set, input, compared)) return {};
  return rule_set.Matches(compared.candidates, *compared.input);
}

ozt::HitGroups FindHitGroups(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                             ozt::Input& input) {
  Compared compared;
  if (!ReadCandidates(ctx, store, rule_set, input, compared)) return {};
  return rule_set.MatchGroups(compared.candidates, *compared.input);
}

}  // namespace internal

ozt::Hits HitsBetween(const Context& ctx, ozt::Input& a, ozt::Input& b,
                      const ozt::RuleSet& index_rule_set, const ozt::RuleSet& search_rule_set) {
  ozt::index::Index a_index = index_rule_set.Index(ctx, a);
  ozt::index::Index b_index = search_rule_set.Index(ctx, b);
  return search_rule_set.Matches(a_index, b_index);
}

}  // namespace core::find
