// Introspection queries may not nest the list fields of __Type three deep: such queries cost a
// lot and serve no client.
#include <map>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Walks down from each __schema or __type field, through fragment spreads too, and counts the list
// fields passed on the way. Reaching this count ends the walk with one error for the starting
// field. Results per fragment are remembered with the depth they were found at, so that shared
// fragments are not walked again needlessly.
constexpr int kMaxListsDepth = 3;

class MaxIntrospectionDepth : public Rule {
 public:
  void EnterField(Ctx& ctx, const language::Selection& sel, const type::NamedType*,
                  const type::Field*) override {
    if (sel.name.value != "__schema" && sel.name.value != "__type") return;
    std::map<std::string, int> visited;
    if (CheckSet(ctx, sel.selection_set, visited, 0)) {
      ctx.Report("Maximum introspection depth exceeded", {sel.loc});
    }
  }

 private:
  bool CheckSet(Ctx& ctx, const language::SelectionSet& set, std::map<std::string, int>& visited,
                int depth) {
    for (const auto& child : set.selections) {
      if (Check(ctx, child, visited, depth)) return true;
    }
    return false;
  }

  bool Check(Ctx& ctx, const language::Selection& node, std::map<std::string, int>& visited,
             int depth) {
    if (node.kind == language::Selection::Kind::kFragmentSpread) {
      const std::string& name = node.name.value;
      auto ex = exceeded_.find(name);
      // A fragment that went too deep from depth 1 also does so from depth 1 or 2.
      if (ex != exceeded_.end() && ex->second <= depth) return true;
      auto vi = visited.find(name);
      auto ch = checked_.find(name);
      // The reverse holds for success: a fragment that passed from depth 1 also passes from 0, but
      // must be walked again from 2.
      if ((vi != visited.end() && vi->second >= depth) ||
          (ch != checked_.end() && ch->second >= depth)) {
        return false;
      }
      const language::FragmentDefinition* frag = ctx.Fragment(name);
      if (!frag) return false;
      // Recorded before the descent, so a fragment that spreads itself at the same depth stops
      // here instead of recursing forever.
      visited[name] = depth;
      if (CheckSet(ctx, frag->selection_set, visited, depth)) {
        exceeded_[name] = depth;
        return true;
      }
      checked_[name] = depth;
      return false;
    }
    if (node.kind == language::Selection::Kind::kField &&
        (node.name.value == "fields" || node.name.value == "interfaces" ||
         node.name.value == "possibleTypes" || node.name.value == "inputFields")) {
      // Depth grows along one branch only, as it is passed by value: fields { type { fields { type
      // { fields } } } } reaches 3, while sibling lists do not add up.
      ++depth;
      if (depth >= kMaxListsDepth) return true;
    }
    return CheckSet(ctx, node.selection_set, visited, depth);
  }

  std::map<std::string, int> checked_;
  std::map<std::string, int> exceeded_;
};

}  // namespace

std::unique_ptr<Rule> NewMaxIntrospectionDepth() {
  return std::make_unique<MaxIntrospectionDepth>();
}

}  // namespace platform::graphql::validation
