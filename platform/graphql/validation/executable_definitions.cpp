// Only operations and fragments may appear in a request.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Reports schema, type and directive definitions, each with one error at its own location.
// Operations and fragments match none of the three branches and pass silently. The rule keeps no
// state between calls, so the result for one definition does not depend on those visited before
// it.
class ExecutableDefinitions : public Rule {
 public:
  void EnterDefinition(Ctx& ctx, const language::Definition& def) override {
    if (const auto* s = std::get_if<language::SchemaDefinition>(&def)) {
      ctx.Report("The schema definition is not executable.", {s->loc});
    } else if (const auto* t = std::get_if<language::TypeDefinition>(&def)) {
      ctx.Report(fmt::format("The \"{}\" definition is not executable.", t->name.value), {t->loc});
    } else if (const auto* d = std::get_if<language::DirectiveDefinition>(&def)) {
      ctx.Report(fmt::format("The \"{}\" definition is not executable.", d->name.value), {d->loc});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewExecutableDefinitions() {
  return std::make_unique<ExecutableDefinitions>();
}

}  // namespace platform::graphql::validation
