// Every selected field is defined on the type it is selected on.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

class FieldsOnCorrectType : public Rule {
 public:
  void EnterField(Ctx& ctx, const language::Selection& sel, const type::NamedType* parent,
                  const type::Field* def) override {
    if (!parent || def) return;
    ctx.Report(
        fmt::format("Cannot query field \"{}\" on type \"{}\".", sel.name.value, parent->name),
        {sel.loc});
  }
};

}  // namespace

std::unique_ptr<Rule> NewFieldsOnCorrectType() { return std::make_unique<FieldsOnCorrectType>(); }

}  // namespace platform::graphql::validation
