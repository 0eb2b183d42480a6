// The options that wire the matching engine and its rule sets into a store.
#include "core/pkg/client/store.h"
#include "platform/errors/errors.h"

namespace core::client {

namespace errors = platform::errors;

namespace {

// Rule options depend on WithOZTEngine having been applied to the store earlier; otherwise this
// throws.
const ozt::RuleSetTable& RuleSets(const Store& s) {
  if (!s.dependencies || !s.Deps().ozt_engine) {
    throw errors::Error("no matching engine configured: rule sets need an engine first");
  }
  return s.Deps().ozt_engine->RuleSets();
}

// A type absent from the table reads as an empty group map. The static empty map keeps the
// returned reference valid after the call.
const ozt::RuleSetGroups& Groups(const ozt::RuleSetTable& table, ozt::RuleSetType type) {
  static const ozt::RuleSetGroups kNone;
  auto it = table.find(type);
  return it == table.end() ? kNone : it->second;
}

}  // namespace

StoreOption WithOZTEngine(std::shared_ptr<const ozt::Engine> engine) {
  return [engine](Store& s) { s.Deps().ozt_engine = engine; };
}

StoreOption WithSearchRules(const std::string& group) {
  std::string name = group.empty() ? "default" : group;
  // Lookup waits until the option is applied, so the engine need not exist when the option is
  // built.
  return [name](Store& s) {
    const ozt::RuleSetGroups& search = Groups(RuleSets(s), ozt::RuleSetSearch);
    if (search.empty()) throw errors::Error("expected configuration for SearchRuleSetIDs");
    auto it = search.find(name);
    if (it == search.end()) {
      throw errors::Error("missing default search rule set configuration in SearchRuleSetIDs");
    }
    s.search_rule_set = it->second;
  };
}

StoreOption WithMutatorRules() {
  return [](Store& s) {
    const ozt::RuleSetTable& table = RuleSets(s);
    const ozt::RuleSetGroups& index = Groups(table, ozt::RuleSetIndex);
    const ozt::RuleSetGroups& link = Groups(table, ozt::RuleSetLink);
    const ozt::RuleSetGroups& dedup = Groups(table, ozt::RuleSetDeduplicate);
    if (index.empty()) throw errors::Error("expected configuration for mutationRuleSetGroups");
    RuleSetGroups groups;
    // Index names decide which groups exist: with index {a}, link {a, b} and dedup {a}, only a is
    // built and b is ignored. An index name lacking a link or dedup partner throws.
    for (const auto& [name, index_set] : index) {
      auto l = link.find(name);
      if (l == link.end()) {
        throw errors::Error("missing link rule set configuration in mutationRuleSetGroups");
      }
      auto d = dedup.find(name);
      if (d == dedup.end()) {
        throw errors::Error("missing deduplicate rule set configuration in mutationRuleSetGroups");
      }
      groups[name] = RuleSetGroup{index_set, l->second, d->second};
    }
    // Assigned only once every name has matched, so a throw above leaves the store's earlier
    // groups untouched.
    s.mutation_rule_set_groups = std::move(groups);
  };
}

StoreOption WithConsistencyRules() {
  return [](Store& s) {
    const ozt::RuleSetGroups& consistency = Groups(RuleSets(s), ozt::RuleSetConsistency);
    auto it = consistency.find("default");
    // Unlike the search and mutator options, a missing default gives an empty rule set here
    // instead of an error; a missing engine still throws.
    s.consistency_rule_set = it == consistency.end() ? ozt::RuleSet() : it->second;
  };
}

}  // namespace core::client
