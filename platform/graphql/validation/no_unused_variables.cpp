// Every variable an operation defines is used (also through its fragments).
#include <fmt/format.h>

#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Gathers, at the end of each operation, the variable names used in it and in the fragments it
// reaches, then reports each definition whose name is not among them. Usage is judged per
// operation: a variable used only by another operation still counts as unused here.
class NoUnusedVariables : public Rule {
 public:
  void LeaveOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    std::set<std::string> used;
    for (const VariableUsage& u : ctx.RecursiveVariableUsages(op)) used.insert(u.node->text);
    for (const auto& v : op.variables) {
      if (used.count(v.variable.value)) continue;
      std::string message = op.name
                                ? fmt::format("Variable \"${}\" is never used in operation \"{}\".",
                                              v.variable.value, op.name->value)
                                : fmt::format("Variable \"${}\" is never used.", v.variable.value);
      ctx.Report(std::move(message), {v.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewNoUnusedVariables() { return std::make_unique<NoUnusedVariables>(); }

}  // namespace platform::graphql::validation
