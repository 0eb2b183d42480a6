#include "platform/graphql/validation/validate.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

struct TooDeep {};

// Measures how deep a document nests once fragment spreads are followed, without recursing
// deeper than the limit: each field, inline fragment and spread is one level.
class DepthMeter {
 public:
  DepthMeter(const ValidationContext& ctx, int max) : ctx_(ctx), max_(max) {}

  int Set(const language::SelectionSet& set, int level) {
    if (level > max_) throw TooDeep{};
    int best = 0;
    for (const language::Selection& sel : set.selections) {
      int d = 1;
      switch (sel.kind) {
        case language::Selection::Kind::kField:
        case language::Selection::Kind::kInlineFragment:
          if (!sel.selection_set.empty()) d += Set(sel.selection_set, level + 1);
          break;
        case language::Selection::Kind::kFragmentSpread:
          d += Fragment(sel.name.value, level + 1);
          break;
      }
      if (level + d > max_) throw TooDeep{};
      best = std::max(best, d);
    }
    return best;
  }

 private:
  int Fragment(const std::string& name, int level) {
    auto it = memo_.find(name);
    if (it != memo_.end()) return it->second;
    if (!in_progress_.insert(name).second) return 0;  // a cycle: reported by its own rule
    const language::FragmentDefinition* frag = ctx_.Fragment(name);
    int d = frag ? Set(frag->selection_set, level) : 0;
    in_progress_.erase(name);
    memo_[name] = d;
    return d;
  }

  const ValidationContext& ctx_;
  int max_;
  std::map<std::string, int> memo_;
  std::set<std::string> in_progress_;
};

}  // namespace

std::vector<language::GraphQLError> Validate(const type::Schema& schema,
                                             const language::Document& document,
                                             const ValidateOptions& options) {
  ValidationContext ctx(schema, document, options.max_errors);
  try {
    DepthMeter meter(ctx, options.max_depth);
    for (const auto& def : document.definitions) {
      if (const auto* op = std::get_if<language::OperationDefinition>(&def)) {
        meter.Set(op->selection_set, 1);
      } else if (const auto* frag = std::get_if<language::FragmentDefinition>(&def)) {
        meter.Set(frag->selection_set, 1);
      }
    }
  } catch (const TooDeep&) {
    return {language::GraphQLError{
        fmt::format("Document exceeds maximum depth of {}.", options.max_depth), {}, {}, {}}};
  }
  std::vector<std::unique_ptr<Rule>> owned;
  std::vector<Rule*> rules;
  for (const RuleFactory& make : SpecifiedRules()) {
    owned.push_back(make());
    rules.push_back(owned.back().get());
  }
  try {
    Walk(ctx, rules);
  } catch (const ValidationAborted&) {
  }
  return std::move(ctx.errors());
}

}  // namespace platform::graphql::validation
