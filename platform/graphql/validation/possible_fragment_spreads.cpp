// A fragment is spread only where its type can apply.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Reports inline fragments and named spreads whose type condition can never overlap the type in
// scope. Both hooks resolve the condition to a composite type, ask the schema whether it overlaps
// the parent, and report at the selection. No state is kept, so each selection is judged alone.
class PossibleFragmentSpreads : public Rule {
 public:
  void EnterInlineFragment(Ctx& ctx, const language::Selection& sel,
                           const type::NamedType* parent) override {
    // Without a type condition the fragment keeps the parent's type, so there is nothing to
    // compare.
    if (!sel.type_condition || !parent) return;
    const type::NamedType* frag = ctx.CompositeType(sel.type_condition->value);
    if (frag && !ctx.schema().DoTypesOverlap(*frag, *parent)) {
      ctx.Report(fmt::format("Fragment cannot be spread here as objects of type \"{}\" can never "
                             "be of type \"{}\".",
                             parent->name, frag->name),
                 {sel.loc});
    }
  }
  void EnterFragmentSpread(Ctx& ctx, const language::Selection& sel,
                           const type::NamedType* parent) override {
    const language::FragmentDefinition* def = ctx.Fragment(sel.name.value);
    // An undefined fragment has no type condition to test, so its spread passes here without an
    // error.
    if (!def || !parent) return;
    const type::NamedType* frag = ctx.CompositeType(def->type_condition.value);
    if (frag && !ctx.schema().DoTypesOverlap(*frag, *parent)) {
      ctx.Report(fmt::format("Fragment \"{}\" cannot be spread here as objects of type \"{}\" can "
                             "never be of type \"{}\".",
                             sel.name.value, parent->name, frag->name),
                 {sel.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewPossibleFragmentSpreads() {
  return std::make_unique<PossibleFragmentSpreads>();
}

}  // namespace platform::graphql::validation
