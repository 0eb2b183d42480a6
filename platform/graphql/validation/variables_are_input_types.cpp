// Variables are of input types (scalars, enums, input objects).
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

class VariablesAreInputTypes : public Rule {
 public:
  void EnterVariableDefinition(Ctx& ctx, const language::VariableDefinition& v) override {
    const type::NamedType* t = ctx.schema().FindType(language::InnermostName(*v.type));
    if (t && !t->IsInput()) {
      ctx.Report(fmt::format("Variable \"${}\" cannot be non-input type \"{}\".", v.variable.value,
                             language::TypeString(*v.type)),
                 {v.type->loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewVariablesAreInputTypes() {
  return std::make_unique<VariablesAreInputTypes>();
}

}  // namespace platform::graphql::validation
