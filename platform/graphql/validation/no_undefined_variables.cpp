// Every variable used by an operation (also through its fragments) is defined by it.
#include <fmt/format.h>

#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Compares, at the end of each operation, the variables it defines with those used in it and in
// the fragments it reaches. Each undefined use gets its own error, pointing at the use and at the
// operation. A shared fragment is judged per operation: if A defines $x and B does not, only B is
// reported.
class NoUndefinedVariables : public Rule {
 public:
  void LeaveOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    std::set<std::string> defined;
    for (const auto& v : op.variables) defined.insert(v.variable.value);
    for (const VariableUsage& u : ctx.RecursiveVariableUsages(op)) {
      const std::string& name = u.node->text;
      if (defined.count(name)) continue;
      std::string message =
          op.name ? fmt::format("Variable \"${}\" is not defined by operation \"{}\".", name,
                                op.name->value)
                  : fmt::format("Variable \"${}\" is not defined.", name);
      ctx.Report(std::move(message), {u.node->loc, op.loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewNoUndefinedVariables() { return std::make_unique<NoUndefinedVariables>(); }

}  // namespace platform::graphql::validation
