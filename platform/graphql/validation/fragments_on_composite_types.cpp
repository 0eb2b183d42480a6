// Fragments condition only on object, interface or union types.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Looks up the type condition of inline fragments and fragment definitions in the schema and
// reports one that names a type which exists but is not composite, such as a scalar.
class FragmentsOnCompositeTypes : public Rule {
 public:
  void EnterInlineFragment(Ctx& ctx, const language::Selection& sel,
                           const type::NamedType*) override {
    // An inline fragment may omit its type condition, which leaves nothing to check.
    if (!sel.type_condition) return;
    const type::NamedType* t = ctx.schema().FindType(sel.type_condition->value);
    if (t && !t->IsComposite()) {
      ctx.Report(fmt::format("Fragment cannot condition on non composite type \"{}\".", t->name),
                 {sel.type_condition->loc});
    }
  }
  void EnterFragment(Ctx& ctx, const language::FragmentDefinition& f) override {
    const type::NamedType* t = ctx.schema().FindType(f.type_condition.value);
    // A null type means that the schema lacks the name. KnownTypeNames reports that case, so it is
    // passed over here.
    if (t && !t->IsComposite()) {
      ctx.Report(fmt::format("Fragment \"{}\" cannot condition on non composite type \"{}\".",
                             f.name.value, t->name),
                 {f.type_condition.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewFragmentsOnCompositeTypes() {
  return std::make_unique<FragmentsOnCompositeTypes>();
}

}  // namespace platform::graphql::validation
