// Leaf fields have no selection; object fields must have one.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Checks that a field's selection set fits its type: leaf types must have none, other types need
// one. The innermost named type decides, while the messages show the full type text.
class ScalarLeafs : public Rule {
 public:
  void EnterField(Ctx& ctx, const language::Selection& sel, const type::NamedType*,
                  const type::Field* def) override {
    if (!def) return;
    // List and non-null wrappers are stripped first, so [String!]! is judged as String, a leaf.
    const type::NamedType* t = ctx.schema().FindType(language::InnermostName(*def->type));
    if (!t) return;
    std::string type_text = language::TypeString(*def->type);
    if (t->IsLeaf()) {
      if (!sel.selection_set.empty()) {
        ctx.Report(fmt::format("Field \"{}\" must not have a selection since type \"{}\" has no "
                               "subfields.",
                               sel.name.value, type_text),
                   {sel.selection_set.loc});
      }
    } else if (sel.selection_set.empty()) {
      // Doubled braces are fmt escapes: for a field named pet the hint reads "pet { ... }".
      ctx.Report(fmt::format("Field \"{}\" of type \"{}\" must have a selection of subfields. Did "
                             "you mean \"{} {{ ... }}\"?",
                             sel.name.value, type_text, sel.name.value),
                 {sel.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewScalarLeafs() { return std::make_unique<ScalarLeafs>(); }

}  // namespace platform::graphql::validation
