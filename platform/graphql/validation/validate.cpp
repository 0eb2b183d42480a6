#include "platform/graphql/validation/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

struct TooDeep {};
struct TooWide {};

// Measures how deep a document nests and how many fields it selects once fragment spreads are
// followed, without recursing deeper than the limit: each field, inline fragment and spread is
// one level. Fragments are measured once (memoised), so the walk is linear in the document.
class DocumentMeter {
 public:
  struct Size {
    int depth = 0;
    long fields = 0;
  };

  DocumentMeter(const ValidationContext& ctx, int max_depth, long max_fields)
      : ctx_(ctx),
        max_depth_(max_depth),
        max_fields_(std::min(max_fields, std::numeric_limits<long>::max() - 1)) {}

  Size Set(const language::SelectionSet& set, int level) {
    if (level > max_depth_) throw TooDeep{};
    Size total;
    for (const language::Selection& sel : set.selections) {
      Size s;
      switch (sel.kind) {
        case language::Selection::Kind::kField:
          if (!sel.selection_set.empty()) s = Set(sel.selection_set, level + 1);
          break;
        case language::Selection::Kind::kInlineFragment:
          s = Set(sel.selection_set, level + 1);
          break;
        case language::Selection::Kind::kFragmentSpread:
          s = Fragment(sel.name.value, level + 1);
          break;
      }
      s.fields += Weight(sel);
      s.depth += 1;
      if (level + s.depth > max_depth_) throw TooDeep{};
      total.depth = std::max(total.depth, s.depth);
      if (s.fields > max_fields_ - total.fields) throw TooWide{};
      total.fields += s.fields;
    }
    return total;
  }

 private:
  // A selection counts once, plus once per value written in its arguments and directives, so
  // that fragments repeating long argument lists are measured by what they cost the rules.
  static long Values(const language::Value& v) {
    long n = 1;
    for (const auto& item : v.list) n += Values(item);
    for (const auto& field : v.fields) n += Values(field.value);
    return n;
  }
  static long Weight(const language::Selection& sel) {
    long n = 1;
    for (const auto& a : sel.arguments) n += Values(a.value);
    for (const auto& d : sel.directives) {
      for (const auto& a : d.arguments) n += Values(a.value);
    }
    return n;
  }

  Size Fragment(const std::string& name, int level) {
    auto it = memo_.find(name);
    if (it != memo_.end()) return it->second;
    if (!in_progress_.insert(name).second) return Size{};  // a cycle: reported by its own rule
    const language::FragmentDefinition* frag = ctx_.Fragment(name);
    Size s = frag ? Set(frag->selection_set, level) : Size{};
    in_progress_.erase(name);
    memo_[name] = s;
    return s;
  }

  const ValidationContext& ctx_;
  int max_depth_;
  long max_fields_;
  std::map<std::string, Size> memo_;
  std::set<std::string> in_progress_;
};

}  // namespace

std::vector<language::GraphQLError> Validate(const type::Schema& schema,
                                             const language::Document& document,
                                             const ValidateOptions& options) {
  ValidationContext ctx(schema, document, options.max_errors);
  try {
    DocumentMeter meter(ctx, options.max_depth, options.max_expanded_selections);
    long total = 0;  // over all operations: each one is walked by the rules and executed
    for (const auto& def : document.definitions) {
      if (const auto* op = std::get_if<language::OperationDefinition>(&def)) {
        long n = meter.Set(op->selection_set, 1).fields;
        if (n > options.max_expanded_selections - total) throw TooWide{};
        total += n;
      } else if (const auto* frag = std::get_if<language::FragmentDefinition>(&def)) {
        meter.Set(frag->selection_set, 1);
      }
    }
  } catch (const TooDeep&) {
    return {language::GraphQLError{
        fmt::format("Document exceeds maximum depth of {}.", options.max_depth), {}, {}, {}}};
  } catch (const TooWide&) {
    return {language::GraphQLError{
        fmt::format("Document has more than {} selections once its fragments are expanded.",
                    options.max_expanded_selections),
        {},
        {},
        {}}};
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
